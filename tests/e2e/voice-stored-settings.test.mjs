// Dictation settings as a file written by an older version holds them, read by the running
// window: unknown words, bad language codes, repeated codes and terms and an over-long
// vocabulary read as their defaults and limits in Settings › Dictation, and the first change
// there writes the whole normalised object back (version 2, keys of its own kept). A
// dictation that cannot open the microphone offers "Microphone settings" in its toast, which
// shows the microphone row of Settings › Dictation; on this computer a missing model is named
// before the microphone is tried.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { By } from 'selenium-webdriver';
import { freshHome, startApp, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';

describe('stored dictation settings in the real window', { timeout: 180_000 }, () => {
  let app;
  let settingsFile;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const stored = () => JSON.parse(fs.readFileSync(settingsFile, 'utf8')).voice;

  before(async () => {
    const h = freshHome();
    // A microphone that cannot be opened: its file PCM reads a FIFO path that is not there.
    fs.writeFileSync(path.join(h.home, '.asoundrc'),
      `pcm.!default {\n  type file\n  slave.pcm "null"\n  file "/dev/null"\n  infile "${path.join(h.dir, 'missing', 'mic')}"\n  format "raw"\n}\n`);
    settingsFile = path.join(h.home, '.config', 'com.tarnwick.kivo', 'settings.json');
    fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
    fs.writeFileSync(settingsFile, JSON.stringify({
      voice: {
        engine: 'cloud',
        language: 'English',
        languages: ['en', 'EN', 'en', 'deu', 'german'],
        vocabulary: `Kafka, kafka\n# a comment\ngRPC,, \n${'w'.repeat(25_000)}`,
        mode: 'sometimes',
        hotkey: 'Ctrl+Shift+Space',
        partials: true,
        olderKey: 'kept',
      },
    }));
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0' } });
  });

  after(async () => {
    await app?.stop();
  });

  test('an older file reads normalised in Settings and the first change writes it back whole', async () => {
    await waitFor(() => js('return !!document.querySelector("[data-dock-dictate]")'), { what: "the dock's Dictate button" });
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings/voice"])');
    const provider = await waitFor(() => app.driver.findElement(By.css('select[aria-label="Cloud provider"]')), { what: 'the provider choice' });
    assert.equal(await provider.getAttribute('value'), 'groq');
    assert.equal(await js('return document.querySelector("[data-settings-app]").innerText.includes("Language code")'), false,
      'a language that is no code is offered as one');
    const vocabulary = await app.driver.findElement(By.css("textarea[aria-label=\"Dictation vocabulary\"]"));
    assert.equal((await vocabulary.getAttribute('value')).length, 20_000);
    const text = await js('return document.querySelector("[data-settings-app]").innerText');
    assert.match(text, /Alt\+Z/, 'the old default shortcut of an old file reads as the new default');
    assert.match(text, /\b3 terms\b/, 'Kafka and kafka are one term');
    assert.equal(await js('return document.querySelector("select[aria-label=\'Shortcut behaviour\']").value'), 'auto');
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'voice-stored-settings.png')]);

    // The file is untouched until a change: reading it writes nothing.
    assert.equal(stored().language, 'English');
    await app.driver.findElement(By.css('button[role=switch][aria-label="Live preview"]')).click();
    await waitFor(() => stored().partials === false, { what: 'the change stored' });
    const v = stored();
    assert.deepEqual(
      { version: v.version, cloudProvider: v.cloudProvider, language: v.language, languages: v.languages, mode: v.mode, hotkey: v.hotkey, vocabulary: v.vocabulary.length, olderKey: v.olderKey, engine: v.engine },
      { version: 2, cloudProvider: 'groq', language: 'auto', languages: ['en', 'deu'], mode: 'auto', hotkey: '', vocabulary: 20_000, olderKey: 'kept', engine: 'cloud' });
  });

  test('a microphone that does not open offers Microphone settings, which shows the microphone row', async () => {
    const shots = process.env.KIVO_E2E_SHOTS || app.home.dir;
    await app.driver.findElement(By.css('[data-dock-dictate]')).click();
    const button = await waitFor(() => app.driver.findElement(By.xpath('//button[normalize-space()="Microphone settings"]')), { what: 'the toast' });
    // Nothing here counts as a microphone: the start's own words, with the way to the microphone row beside them.
    assert.ok((await js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message)')).includes('no microphone found'));
    // Settings is open at the top of its page, far from the microphone row.
    await js('document.querySelector("select[aria-label=Microphone]").closest(".overflow-y-auto").scrollTop = 0');
    execFileSync('import', ['-window', 'root', path.join(shots, 'voice-mic-toast.png')]);
    const shown = () => js(`const select = document.querySelector("select[aria-label=Microphone]");
      const box = select.closest(".overflow-y-auto").getBoundingClientRect();
      const row = select.getBoundingClientRect();
      return row.top >= box.top && row.bottom <= box.bottom`);
    assert.equal(await shown(), false);
    await button.click();
    await waitFor(shown, { what: 'the microphone row on screen' });
    assert.ok((await js('return document.body.innerText')).includes('A remembered device that is unplugged falls back to the system default.'));
    await painted(app.driver);
    execFileSync('import', ['-window', 'root', path.join(shots, 'voice-mic-settings.png')]);
  });

  test('on this computer, with no microphone and no model, the start names the model to download', async () => {
    await app.driver.findElement(By.xpath('//button[normalize-space()="On this computer"]')).click();
    await waitFor(() => stored().engine === 'local', { what: 'the local engine stored' });
    const toasts = () => js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => ({ id: t.id, message: t.message }))');
    const seen = new Set((await toasts()).map((t) => t.id));
    await app.driver.findElement(By.css('[data-dock-dictate]')).click();
    // The model is looked up before the microphone is opened.
    const added = await waitFor(async () => {
      const now = (await toasts()).filter((t) => !seen.has(t.id)).map((t) => t.message);
      return now.length ? now : null;
    }, { what: 'the start\'s answer' });
    assert.equal(added.length, 1, added.join(' | '));
    assert.match(added[0], / is not downloaded yet \u2014 download it in Settings \u203a Dictation$/);
  });
});
