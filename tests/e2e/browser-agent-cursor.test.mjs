// The agent cursor as the user sees it: a visible window under a real window manager (openbox),
// a coding agent hovering a button of a browser tab through `kivo mcp`, and the screen itself
// read back with `import -window root`. The cursor's blue is nowhere on the screen before the
// agent acts and sits on the button after it; a file from outside the projects waits on the
// question card, on the same screen, until the user allows it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { freshHome, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { startPageServer } from './lib/pages.mjs';
import { windowOrigin } from './lib/pixels.mjs';

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
// The cursor's fill, and how far a screen pixel may stray from it (its edges blend).
const CURSOR = [0x4f, 0x8c, 0xff];
const NEAR = 24;

// The screen as rows of RGB bytes, with its size.
function screen(file) {
  execFileSync('import', ['-window', 'root', file]);
  const raw = execFileSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: 64 * 1024 * 1024 });
  const size = execFileSync('identify', ['-format', '%w %h', file]).toString().trim().split(' ').map(Number);
  return { raw, w: size[0], h: size[1] };
}

// The screen pixels of the cursor's blue inside the box [x0, y0, x1, y1] (the whole screen without one).
function bluePixels(s, box = [0, 0, s.w, s.h]) {
  const points = [];
  for (let y = Math.max(0, box[1]); y < Math.min(s.h, box[3]); y++) {
    for (let x = Math.max(0, box[0]); x < Math.min(s.w, box[2]); x++) {
      const i = (y * s.w + x) * 3;
      if (Math.abs(s.raw[i] - CURSOR[0]) <= NEAR && Math.abs(s.raw[i + 1] - CURSOR[1]) <= NEAR && Math.abs(s.raw[i + 2] - CURSOR[2]) <= NEAR)
        points.push([x, y]);
    }
  }
  return points;
}

describe('the agent cursor in a visible window', { timeout: 180_000 }, () => {
  let wm;
  let app;
  let pages;
  let client;
  let outside;
  const shots = () => process.env.KIVO_E2E_SHOTS || os.tmpdir();
  const mcp = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    assert.equal(r.isError === true, false, `${action}: ${textOf(r)}`);
    return JSON.parse(textOf(r));
  };

  before(async () => {
    fs.mkdirSync(shots(), { recursive: true });
    wm = await startWindowManager();
    pages = await startPageServer({
      '/act.html': `<title>Act</title><body style="margin:0;background:#fff;font:16px sans-serif">
<button id="go" style="position:absolute;left:260px;top:220px;width:180px;height:60px;background:#eee;border:1px solid #999">Send report</button></body>`,
      '/file.html': '<title>File</title><body><label>Attachment <input type="file" id="f"></label></body>',
    });
    // A visible run keeps its control channel in the user's data folder.
    const h = freshHome();
    const controlDir = path.join(h.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0' } });
    client = new Client({ name: 'e2e-agent-cursor', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), stderr: 'pipe' }));
    await waitFor(async () => {
      const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
    await waitFor(async () => ((await client.callTool({ name: 'kivo_run', arguments: { action: 'browser.tabs', args: {} } })).isError ? null : true),
      { what: 'the browser actions offered' });
  });

  after(async () => {
    if (outside) fs.rmSync(outside, { recursive: true, force: true });
    await client?.close().catch(() => {});
    await app?.stop();
    pages?.close();
    wm?.kill();
  });

  test('hovering a button puts the blue cursor on it, on the screen', async () => {
    const { tab } = await mcp('browser.open', { url: pages.url('/act.html'), session: { kind: 'clean' } });
    await mcp('browser.wait', { tab, selector: '#go' });
    // The Browser view in front, showing the agent's tab.
    const inFront = await app.driver.executeScript(`const s = window.__KIVO_STAGE__.getState();
      const v = Object.values(s.views).find((x) => x.app === 'browser');
      return !!v && !v.hiddenAt && (s.focused === v.id || s.panel === v.id);`);
    if (!inFront) await (await waitFor(async () => (await app.driver.findElements(By.css('[data-dock] [data-app="browser"]')))[0], { what: 'the dock button' })).click();
    await mcp('browser.select', { tab });
    await waitFor(async () => ((await mcp('browser.eval', { tab, expression: 'document.visibilityState' })).result.result === '"visible"' ? true : null),
      { what: 'the tab on screen' });
    // The notice that the agent uses the browser has a blue mark of its own: it is put away
    // so that only the cursor can be blue on the screen.
    await app.driver.executeScript('window.__KIVO_STORES__.useUi.setState({ toasts: [] })');
    await painted(app.driver, { what: 'the tab on screen' });
    const before = screen(path.join(shots(), 'agent-cursor-before.png'));
    assert.equal(bluePixels(before).length, 0, 'no cursor before the agent acts');

    const hovered = await mcp('browser.hover', { tab, selector: '#go' });
    assert.equal(hovered.result.input, 'dom');
    // The cursor glides to the element; its move takes about a third of a second.
    await sleep(900);
    const shot = path.join(shots(), 'agent-cursor.png');
    const after = screen(shot);
    const blue = bluePixels(after);
    assert.ok(blue.length > 40, `the cursor's blue on the screen (${blue.length} pixels)`);
    // Where the button is on the screen: the page's own box of it, moved by the tab view's
    // place in the window and the window's place on the screen.
    const rect = JSON.parse((await mcp('browser.eval', { tab, expression: 'JSON.stringify(document.getElementById("go").getBoundingClientRect())' })).result.result);
    const box = JSON.parse(typeof rect === 'string' ? rect : JSON.stringify(rect));
    const [wx, wy] = windowOrigin('kivo');
    const xs = blue.map((p) => p[0]);
    const ys = blue.map((p) => p[1]);
    const spot = [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
    // The cursor's tip sits in the middle of the button: its blue lies within the button's
    // size of the spot, below and right of the window's corner.
    assert.ok(spot[0] > wx + box.left && spot[1] > wy + box.top, `the cursor at ${spot} lies inside the window past the button's page offset`);
    assert.ok(spot[2] - spot[0] < box.width + 40 && spot[3] - spot[1] < box.height + 40, `one small spot: ${spot}`);
  });

  test('a file from outside the projects waits for the user on a question card the screen shows', async () => {
    outside = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-cursor-outside-')));
    const file = path.join(outside, 'invoice.pdf');
    fs.writeFileSync(file, '%PDF-1.4 not really\n');
    const { tab } = await mcp('browser.open', { url: pages.url('/file.html'), session: { kind: 'clean' } });
    await mcp('browser.wait', { tab, selector: '#f' });
    const pending = client.callTool({ name: 'kivo_run', arguments: { action: 'browser.upload', args: { tab, selector: '#f', files: [file] } } });
    const card = await waitFor(async () => (await app.driver.findElements(By.css('.kivo-agent-card[data-action="browser.upload"]')))[0] ?? null,
      { timeoutMs: 15_000, what: 'the question card' });
    assert.ok((await card.getText()).includes(file));
    await painted(app.driver, { what: 'the question card' });
    screen(path.join(shots(), 'agent-upload-question.png'));
    await (await card.findElement(By.xpath('.//button[text()="Allow"]'))).click();
    const answer = await pending;
    assert.equal(answer.isError === true, false, textOf(answer));
    assert.deepEqual(JSON.parse(textOf(answer)).result.files, ['invoice.pdf']);
    assert.equal((await mcp('browser.eval', { tab, expression: 'document.getElementById("f").files[0].size' })).result.result, String(fs.statSync(file).size));
  });
});
