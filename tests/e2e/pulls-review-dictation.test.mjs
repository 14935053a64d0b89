// Dictation into a pull request's text boxes in the real window (a visible window, the GitHub
// fake on loopback, the cloud engine pointed at a loopback fake of the transcription service,
// the test microphone): a new line comment, a reply in a conversation, the review summary,
// a comment on the whole pull request and the description editor each take the transcript
// at their caret by the spacing rule, keep the keyboard, and hold the text in their own state
// (the next key typed follows it, a comment's draft on disk has it). Escape while dictating ends the
// dictation alone: the box stays open with its text and the keyboard.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { By } from 'selenium-webdriver';

import { pr7 } from '../fakes/github.mjs';
import { freshHome, invokeOk, sleep, waitFor } from './lib/harness.mjs';
import { JFK, TEST_MIC_ID, asMicFrames, testMicrophone, wavSamples } from './lib/mic.mjs';
import { painted } from './lib/paint.mjs';
import { commentOnRow, openGithubFiles } from './lib/review.mjs';

const TOKEN = 'ghp-e2e-review-dictation-0123456789';
const SAID = 'and so my fellow Americans';

describe('dictation into the boxes of a pull request', { timeout: 240_000 }, () => {
  let app;
  let gh;
  let key;
  let server;
  let mic;
  let posts = 0;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  // A click on `css` in the page: the pull request's pane is narrow, and its top slides away
  // while the diff is read, so a driver's click can find what it opens the boxes by out of sight.
  const click = async (css, what) => {
    const el = await waitFor(async () => (await app.driver.findElements({ css }))[0], { what });
    await js('arguments[0].scrollIntoView({ block: "center" }); arguments[0].click();', el);
  };
  const play = (speech) => mic.play(speech);
  const speech = () => asMicFrames(wavSamples(JFK).subarray(0, 16000 * 2 * 2));
  const phase = () => js('return document.querySelector("[data-dictation-indicator]")?.dataset.dictationIndicator ?? "idle"');
  // The dictation shortcut tapped as a person does: Alt, then Z, then Alt let go.
  const tap = async () => {
    execFileSync('xdotool', ['keydown', 'alt']);
    await sleep(60);
    execFileSync('xdotool', ['key', 'z']);
    await sleep(60);
    execFileSync('xdotool', ['keyup', 'alt']);
  };
  const box = (css) => js(`const b = document.querySelector(arguments[0]);
    return b ? { value: b.value, caret: b.selectionStart, focused: document.activeElement === b } : null;`, css);
  // Gives the box `css` the keyboard with `before` typed by real keys and the caret `back`
  // characters before its end.
  const prepare = async (css, before, back) => {
    await waitFor(() => js('const b = document.querySelector(arguments[0]); if (!b) return false; b.focus(); return document.activeElement === b', css),
      { what: `the box ${css} holding the keyboard` });
    await js('const b = document.querySelector(arguments[0]); b.select();', css);
    execFileSync('xdotool', ['key', 'BackSpace']);
    execFileSync('xdotool', ['type', '--delay', '20', before]);
    await waitFor(async () => (await box(css))?.value === before, { what: `${JSON.stringify(before)} typed into ${css}` });
    for (let i = 0; i < back; i++) execFileSync('xdotool', ['key', 'Left']);
    await waitFor(async () => (await box(css)).caret === before.length - back, { what: 'the caret in its place' });
  };

  before(async () => {
    server = http.createServer((req, res) => {
      req.resume();
      req.on('end', () => {
        posts++;
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ text: ` ${SAID} ` }));
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const h = freshHome();
    mic = testMicrophone(h);
    const settings = path.join(h.home, '.config', 'com.tarnwick.kivo', 'settings.json');
    fs.mkdirSync(path.dirname(settings), { recursive: true });
    fs.writeFileSync(settings, JSON.stringify({ voice: { engine: 'cloud', cloudProvider: 'custom', cloudBaseUrl: `http://127.0.0.1:${server.address().port}/v1`, device: TEST_MIC_ID } }));
    ({ gh, key, app } = await openGithubFiles({ token: TOKEN, pr: pr7({ files: 1, threads: 1, comments: 0 }), start: { home: h, env: { KIVO_HEADLESS: '0', KIVO_SECRETS_BACKEND: 'file' } } }));
    await waitFor(() => js('return !!document.querySelector("[data-dock-dictate]") && document.hasFocus()'), { what: 'the window with its Dictate button, holding the keyboard' });
  });

  after(async () => {
    mic?.close();
    await app?.stop();
    await gh?.close();
    server?.close();
  });

  // Each box: how it opens, where it is, the text typed first, how far the caret goes back,
  // how the dictation starts and what the box holds afterwards.
  const cases = [
    { name: 'a new comment on a line', open: () => commentOnRow(app, 'add', 'new'), css: '[data-testid=pr-composer] [data-testid=pr-composer-body]',
      before: 'Why', back: 0, start: 'key', after: `Why ${SAID}`,
      // The draft on disk holds the dictated text too.
      check: () => waitFor(async () => (await invokeOk(app.driver, 'pr_outbox_list', { key })).some((e) => e.body === `Why ${SAID}!`),
        { what: 'the draft kept with the dictated text' }) },
    { name: 'a reply in a conversation', open: async () => {
      // The box holds one draft at a time: the new comment (kept on disk, checked above) goes first.
      await click('[data-testid=pr-composer] [data-testid=pr-composer-cancel]', 'Cancel of the new comment');
      await waitFor(() => js('return !document.querySelector("[data-testid=pr-composer]")'), { what: 'the new comment\'s box closed' });
      await click('[data-testid=pr-review-area] [data-thread] [data-testid=pr-thread-reply]', 'Reply');
    },
      css: '[data-testid=pr-review-area] [data-thread] [data-testid=pr-composer-body]', before: 'Yes (see)', back: 4, start: 'button', after: `Yes (${SAID}see)` },
    { name: 'the review summary', open: async () => {}, css: '[data-testid=pr-review-summary]', before: 'Fine, ok', back: 3, start: 'key', after: `Fine, ${SAID} ok` },
    { name: 'a comment on the whole pull request', open: async () => {
      await click('[data-pr-detail] [data-pr-detail-tab=overview]', 'the Overview tab');
      await click('[data-testid=pr-comment-box-open]', 'the comment box');
    }, css: '[data-testid=pr-comment-box] [data-testid=pr-comment-box-body]', before: 'Thanks', back: 0, start: 'key', after: `Thanks ${SAID}` },
    { name: 'the description editor', open: async () => {}, // opened by the Escape test before it
      css: '[data-description-editor] textarea[aria-label=Description]', before: 'Adds it.', back: 0, start: 'button', after: `Adds it. ${SAID}` },
  ];

  const dictates = (c) =>
    test(`${c.name}: the transcript lands at the caret and the box keeps the keyboard (started by ${c.start === 'key' ? 'Alt+Z' : 'the dock button'})`, async () => {
      await c.open();
      await prepare(c.css, c.before, c.back);
      const sent = posts;
      if (c.start === 'key') await tap();
      else await app.driver.findElement(By.css('[data-dock-dictate]')).click();
      await waitFor(async () => (await phase()) === 'recording', { what: 'the indicator recording' });
      const label = await js('return document.querySelector("[data-dictation-indicator] [role=status]").textContent');
      assert.ok(label.startsWith('Dictating into '), label);
      await play(speech());
      await tap();
      await waitFor(async () => (await box(c.css))?.value === c.after && (await phase()) === 'idle',
        { what: `the transcript in ${c.name}`, timeoutMs: 20_000 });
      assert.equal(posts, sent + 1);
      const after = await box(c.css);
      assert.deepEqual(after, { value: c.after, caret: c.after.length - c.back, focused: true }, `${c.name} keeps the keyboard with the caret after the text`);
      // The box's own state holds the text: the next key typed goes after it and stays.
      execFileSync('xdotool', ['type', '!']);
      const typed = c.after.slice(0, c.after.length - c.back) + '!' + c.after.slice(c.after.length - c.back);
      await waitFor(async () => (await box(c.css))?.value === typed, { what: `the next key after the transcript in ${c.name}` });
      await sleep(300);
      assert.equal((await box(c.css)).value, typed, `${c.name} keeps the dictated text over its next drawing`);
      await c.check?.();
      await painted(app.driver);
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, `pr-dictation-${cases.indexOf(c)}.png`)]);
    });
  for (const c of cases.slice(0, -1)) dictates(c);

  test('Escape while dictating into the unchanged description editor ends the dictation alone: the editor stays open with its text and keyboard', async () => {
    // Unchanged, the editor closes on its own Escape: the dictation's Escape must not reach it.
    await click('[data-pr-edit-text]', 'Edit title and description');
    const css = '[data-description-editor] textarea[aria-label=Description]';
    const before = await waitFor(async () => await box(css), { what: 'the description editor open' });
    await js('const b = document.querySelector(arguments[0]); b.focus(); b.selectionStart = b.selectionEnd = b.value.length;', css);
    const sent = posts;
    await tap();
    await waitFor(async () => (await phase()) === 'recording', { what: 'the indicator recording' });
    await play(speech());
    execFileSync('xdotool', ['key', 'Escape']);
    await waitFor(async () => (await phase()) === 'idle', { what: 'the dictation cancelled' });
    // Kept: an editor that closes on the same key does so at once, and a late transcript would
    // land by now; a pause shows neither happens.
    await sleep(800);
    assert.deepEqual(await box(css), { value: before.value, caret: before.value.length, focused: true });
    assert.equal(posts, sent, 'nothing sent to the service');
  });

  dictates(cases.at(-1));


});
