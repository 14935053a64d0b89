// Local dictation in the real window from a fresh HOME, as a new user meets it: Settings ›
// Dictation downloads a model from a loopback model host (the test's model table names the
// synthetic tiny model, its digest computed here), shows the download's progress, checks the
// file and shows it "in use" although another model is recommended; the dock's Dictate then
// records the speech sample from a microphone fed by the test and the local engine's text
// lands in a text field — the same text whisper.cpp's own command-line tool of this tree
// answers for the same model and sample.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { By } from 'selenium-webdriver';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { buildDir, freshHome, invokeOk, repoRoot, screenShot, startApp, waitFor } from './lib/harness.mjs';
import { JFK, PERIOD_BYTES, addScratchNote, asMicFrames, chooseTestMicrophone, wavSamples } from './lib/mic.mjs';

describe('local dictation with a downloaded model', { timeout: 300_000 }, () => {
  let app;
  let host;
  let fifoFd;
  let feeder;
  let model;
  let releaseRest;
  const gate = new Promise((resolve) => { releaseRest = resolve; });
  let servedHalf = false;
  const requests = [];
  const queue = [];
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-voice-local-'));

  before(async () => {
    const modelFile = path.join(work, 'tiny.bin');
    execFileSync('python3', [path.join(repoRoot, 'tests/voice/fixtures/make_tiny_model.py'), modelFile]);
    model = fs.readFileSync(modelFile);
    // The model host: the tiny model under the base model's file name, its first half at once
    // and the rest once the test has seen the progress; nothing else (the voice-activity model
    // is missing, which its silent download shrugs off).
    host = http.createServer((req, res) => {
      requests.push(req.url);
      if (req.url !== '/models/ggml-base-q5_1.bin') {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': model.length });
      // The first half in pieces, as a network brings them, so that progress is reported.
      const half = Math.floor(model.length / 2);
      const piece = 128 * 1024;
      let at = 0;
      const next = () => {
        if (at >= half) {
          servedHalf = true;
          gate.then(() => res.end(model.subarray(half)));
          return;
        }
        const end = Math.min(half, at + piece);
        res.write(model.subarray(at, end), () => setTimeout(next, 40));
        at = end;
      };
      next();
    });
    await new Promise((r) => host.listen(0, '127.0.0.1', r));
    const base = `http://127.0.0.1:${host.address().port}/models`;
    const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
    // The product's five rows with the base model's row pointing at the tiny model; the others
    // are never fetched.
    const row = (id, label, file, bytes, digest, tier, summary, ramMb) => ({ id, label, file, bytes, sha256: digest, tier, summary, ramMb, url: base });
    const table = {
      models: [
        row('large-v3-turbo-q5_0', 'Whisper large-v3 turbo (q5)', 'ggml-large-v3-turbo-q5_0.bin', 574041195, '0'.repeat(64), 'recommended', 'Near large-v3 accuracy at several times the speed. Best default.', 900),
        row('large-v3-turbo-q8_0', 'Whisper large-v3 turbo (q8)', 'ggml-large-v3-turbo-q8_0.bin', 874188075, '0'.repeat(64), 'accurate', 'Turbo with lighter quantization: a little more accurate, a little slower.', 1200),
        row('large-v3-q5_0', 'Whisper large-v3 (q5)', 'ggml-large-v3-q5_0.bin', 1081140203, '0'.repeat(64), 'accurate', 'Most accurate for rare languages and heavy accents; 3–4× slower than turbo.', 1900),
        row('small-q5_1', 'Whisper small (q5)', 'ggml-small-q5_1.bin', 190085487, '0'.repeat(64), 'fast', 'Fast on older CPUs without a GPU; noticeably weaker on jargon and mixed languages.', 500),
        row('base-q5_1', 'Whisper base (q5)', 'ggml-base-q5_1.bin', model.length, sha(model), 'fast', 'Tiny and instant, for low-end machines; English-centric quality.', 250),
      ],
      vad: row('silero-vad', 'Silero VAD v6.2.0', 'ggml-silero-v6.2.0.bin', 885098, '0'.repeat(64), 'fast', 'Voice activity detection', 10),
    };
    const tableFile = path.join(work, 'models.json');
    fs.writeFileSync(tableFile, JSON.stringify(table));

    const h = freshHome();
    const fifo = path.join(h.dir, 'mic.fifo');
    execFileSync('mkfifo', [fifo]);
    fifoFd = fs.openSync(fifo, fs.constants.O_RDWR | fs.constants.O_NONBLOCK);
    feeder = setInterval(() => {
      const chunk = queue.length ? queue[0] : Buffer.alloc(PERIOD_BYTES);
      try {
        fs.writeSync(fifoFd, chunk);
        if (queue.length) queue.shift();
      } catch { /* full while nobody reads: kept for the next turn */ }
    }, 20);
    const pcm = (name) => `pcm.${name} {\n  type file\n  slave.pcm "null"\n  file "/dev/null"\n  infile "${fifo}"\n`
      + '  format "raw"\n  hint { show on description "Test microphone" }\n}\n';
    fs.writeFileSync(path.join(h.home, '.asoundrc'), pcm('!default') + pcm('testmic'));
    // A visible window: the microphone is never opened in a headless run.
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0', KIVO_VOICE_MODELS: tableFile } });
  });

  after(async () => {
    clearInterval(feeder);
    releaseRest();
    if (fifoFd !== undefined) fs.closeSync(fifoFd);
    await app?.stop();
    host?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  test('Settings › Dictation downloads and checks the model, shows it in use, and the dock dictates with it', async () => {
    await waitFor(() => js('return !!document.querySelector("[data-dock-dictate]")'), { what: "the dock's Dictate button" });
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings/voice"])');
    await waitFor(() => js('return document.querySelectorAll("[data-voice-model]").length === 5'), { what: 'the model catalogue' });
    const rowOf = (id) => `document.querySelector("[data-voice-model='${id}']")`;
    assert.equal(await js(`return ${rowOf('base-q5_1')}.dataset.installed`), 'false');
    await js(`${rowOf('large-v3-q5_0')}.scrollIntoView({ block: "start" })`);
    screenShot(app, 'voice-local-1-catalogue.png');

    await app.driver.findElement(By.css("[data-voice-model='base-q5_1'] button:not([aria-label])")).click();
    await waitFor(() => servedHalf, { what: 'half the model served' });
    const progress = await waitFor(() => js(`const p = ${rowOf('base-q5_1')}.querySelector("progress"); return p && p.value > 0 ? p.value : null`),
      { what: 'the download progress' });
    assert.ok(progress > 0 && progress < 100, `progress ${progress}`);
    assert.match(await js(`return ${rowOf('base-q5_1')}.textContent`), /MB \/ \d+ MB/);
    screenShot(app, 'voice-local-2-downloading.png');
    releaseRest();

    await waitFor(() => js(`return ${rowOf('base-q5_1')}.dataset.installed === "true"`), { what: 'the model installed' });
    // Nothing chosen and the recommended model missing: the downloaded one is in use.
    assert.match(await js(`return ${rowOf('base-q5_1')}.textContent`), /· in use/);
    assert.equal(await js(`return ${rowOf('base-q5_1')}.querySelector("input[type=radio]").checked`), true);
    assert.equal(await js(`return ${rowOf('large-v3-turbo-q5_0')}.textContent.includes("in use")`), false);
    assert.equal(await js(`return ${rowOf('large-v3-turbo-q5_0')}.textContent.includes("Recommended here")`), true);
    assert.deepEqual(requests.filter((u) => u.includes('base')), ['/models/ggml-base-q5_1.bin']);
    // Proven by its digest: the marker beside the file spares the check at the first load.
    const models = path.join(app.home.home, '.local/share/com.tarnwick.kivo/voice/models');
    assert.ok(fs.existsSync(path.join(models, 'ggml-base-q5_1.bin.verified')), fs.readdirSync(models).join(', '));
    screenShot(app, 'voice-local-3-in-use.png');
    await chooseTestMicrophone(app.driver);

    // A text field with the caret after "Note:", then the dock's Dictate and the whole sample.
    await addScratchNote(app.driver, 'Note:', 'width:480px;height:140px;font-size:18px');
    await app.driver.findElement(By.css('[data-dock-dictate]')).click();
    await waitFor(() => js('return document.querySelector("[data-dictation-indicator]")?.dataset.dictationIndicator === "recording"'),
      { what: 'the indicator recording' });
    const speech = asMicFrames(wavSamples(JFK));
    for (let at = 0; at + PERIOD_BYTES <= speech.length; at += PERIOD_BYTES) queue.push(speech.subarray(at, at + PERIOD_BYTES));
    await waitFor(() => queue.length === 0, { what: 'the speech played', timeoutMs: 120_000 });
    screenShot(app, 'voice-local-4-recording.png');
    await app.driver.findElement(By.xpath('//button[normalize-space()="Insert"]')).click();
    await waitFor(() => js('return !document.querySelector("[data-dictation-indicator]")'), { what: 'the dictation ended', timeoutMs: 120_000 });
    const landed = await js('return document.querySelector("textarea[aria-label=\'Scratch note\']").value');
    screenShot(app, 'voice-local-5-inserted.png');

    // whisper.cpp's own tool, same tree, model, sample and decoding settings.
    const threads = Math.min(8, os.availableParallelism());
    const cli = execFileSync(path.join(buildDir, 'kivo-whisper-cli'),
      ['-m', path.join(work, 'tiny.bin'), '-f', JFK, '-l', 'auto', '-t', String(threads), '-bs', '5', '-nt', '-sns', '-np'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
    assert.ok(cli.length > 0, 'whisper-cli transcribed something');
    assert.equal(landed, `Note: ${cli}`, `the window's last words: ${await js('return document.body.innerText.slice(-400)')}`);
  });
});

// The same models for a coding agent through `kivo mcp`: the catalogue with the model in use,
// a download from the model host, a refused one, and a deletion.
describe('dictation models for an agent', { timeout: 180_000 }, () => {
  let app;
  let host;
  let client;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-voice-agent-'));
  const textOf = (r) => r.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
  const mcp = async (action, args = {}) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    return { isError: r.isError === true, text: textOf(r) };
  };
  const ok = async (action, args) => {
    const r = await mcp(action, args);
    assert.equal(r.isError, false, r.text);
    return JSON.parse(r.text);
  };

  before(async () => {
    const modelFile = path.join(work, 'tiny.bin');
    execFileSync('python3', [path.join(repoRoot, 'tests/voice/fixtures/make_tiny_model.py'), modelFile]);
    const model = fs.readFileSync(modelFile);
    host = http.createServer((req, res) => {
      if (req.url !== '/m/ggml-tiny-test.bin') {
        res.writeHead(404);
        return res.end();
      }
      res.writeHead(200, { 'content-length': model.length });
      res.end(model);
    });
    await new Promise((r) => host.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${host.address().port}/m`;
    const row = (id, file, bytes, sha256) => ({ id, label: `${id} model`, file, bytes, sha256, tier: 'fast', summary: '', ramMb: 10, url });
    fs.writeFileSync(path.join(work, 'models.json'), JSON.stringify({
      models: [
        row('big', 'ggml-big-test.bin', 1000, '0'.repeat(64)),
        row('tiny', 'ggml-tiny-test.bin', model.length, crypto.createHash('sha256').update(model).digest('hex')),
      ],
      vad: row('silero-vad', 'ggml-vad-test.bin', 10, '0'.repeat(64)),
    }));
    app = await startApp({ control: { enabled: true, external: true, confirm: 'none' }, env: { KIVO_VOICE_MODELS: path.join(work, 'models.json') } });
    const controlDir = path.join(app.home.headlessHome, 'control');
    client = new Client({ name: 'e2e-voice-models', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), stderr: 'pipe' }));
    await waitFor(async () => !(await mcp('voice.models')).text.includes('not available'), { what: 'the voice actions offered' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    host?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  test('voice.models, voice.modelDownload, voice.modelCancel and voice.modelDelete act on the models', async () => {
    const before = await ok('voice.models');
    assert.deepEqual(before.models.map((m) => [m.id, m.installed]), [['big', false], ['tiny', false]]);
    assert.equal(before.inUse, before.recommended, 'nothing installed: the recommended id');
    const refused = await mcp('voice.modelDownload', { model: 'big' });
    assert.equal(refused.isError, true);
    assert.match(refused.text, /download failed: HTTP 404 Not Found/);
    // An id outside the catalogue is the back end's to refuse, in its own words; a cancel
    // (which changes nothing there) names the catalogue's ids.
    for (const [action, model, words] of [
      ['voice.modelDownload', 'nope', 'unknown model: nope'],
      ['voice.modelDelete', 'nope', 'unknown model: nope'],
      ['voice.modelDelete', '', 'unknown model: '],
      ['voice.modelCancel', 'nope', 'no model nope: one of big, tiny'],
      ['voice.modelCancel', ' ', 'model is required (voice.models lists them)'],
    ]) {
      const unknown = await mcp(action, { model });
      assert.equal(unknown.isError, true, `${action} ${model}: ${unknown.text}`);
      assert.ok(unknown.text.includes(words), `${action} ${model}: ${unknown.text}`);
    }
    const got = await waitFor(async () => {
      const r = await ok('voice.modelDownload', { model: 'tiny' });
      return r.state === 'done' ? r : (await ok('voice.models')).models.find((m) => m.id === 'tiny').installed ? r : null;
    }, { what: 'the tiny model downloaded' });
    assert.equal(got.model, 'tiny');
    const after = await ok('voice.models');
    assert.equal(after.models.find((m) => m.id === 'tiny').installed, true);
    assert.equal(after.inUse, 'tiny', 'the only installed model is in use');
    assert.deepEqual(await ok('voice.modelCancel', { model: 'tiny' }), { model: 'tiny', cancelled: false });
    const deleted = await ok('voice.modelDelete', { model: 'tiny' });
    assert.equal(deleted.deleted, true);
    assert.equal((await ok('voice.models')).models.find((m) => m.id === 'tiny').installed, false);
    assert.equal((await invokeOk(app.driver, 'voice_catalog', {})).models[1].installed, false);
  });
});
