// Dictation in the real window, as a new user would (a visible window, fresh HOME, the
// private bus): the settings list the model catalogue with the seeded model present; with
// the cloud engine pointed at a loopback fake of the transcription service in Settings ›
// Dictation, the dock's "Dictate" shows the indicator and the transcript of what the
// microphone heard lands in a text area by the spacing rule; Alt+Z held and released does the
// same from the keyboard; a transcription the service fails is offered again, and Retry sends
// the kept recording. The microphone is a file PCM
// of the test's .asoundrc reading a FIFO the test writes speech into.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { By, Key } from 'selenium-webdriver';
import { freshHome, openSettingsSection, sleep, startApp, waitFor, waitForSteady } from './lib/harness.mjs';
import { JFK, addScratchNote, asMicFrames, chooseTestMicrophone, testMicrophone, wavSamples } from './lib/mic.mjs';
import { painted } from './lib/paint.mjs';

describe('dictation in the real window', { timeout: 240_000 }, () => {
  let app;
  let server;
  let mic;
  const play = (speech) => mic.play(speech);
  const posts = [];
  const pageKeys = [];
  // How many of the next transcription requests the fake service fails.
  let failures = 0;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    server = http.createServer((req, res) => {
      // The page of the browser tab, which reports every key and input it sees.
      if (req.method === 'GET' && req.url === '/page') {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        res.end(`<title>Key log</title><body style="margin:0;background:#ffeecc;height:100vh">
          <input id="f" aria-label="Page field" style="font-size:30px;width:80%;margin:40px">
          <script>
            const log = (what) => fetch('/page-key?' + encodeURIComponent(what));
            addEventListener('keydown', (e) => { if (!/^(Alt|Control|Shift|Meta)/.test(e.code)) log('down ' + e.code); }, true);
            addEventListener('input', (e) => log('input ' + e.target.value), true);
          </script></body>`);
        return;
      }
      if (req.method === 'GET' && req.url.startsWith('/page-key?')) {
        pageKeys.push(decodeURIComponent(req.url.slice('/page-key?'.length)));
        res.end();
        return;
      }
      if (req.method !== 'POST') {
        // The tab strip asks for the page's icon: there is none.
        res.writeHead(404);
        res.end();
        return;
      }
      const parts = [];
      req.on('data', (c) => parts.push(c));
      req.on('end', () => {
        posts.push({ url: req.url, type: req.headers['content-type'], body: Buffer.concat(parts) });
        if (failures > 0) {
          failures--;
          res.writeHead(500, { 'content-type': 'application/json' });
          res.end(JSON.stringify({ error: { message: 'overloaded' } }));
          return;
        }
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ text: ' and so my fellow Americans ' }));
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));

    const h = freshHome();
    mic = testMicrophone(h);
    // The base model "downloaded" before: a file of the catalogue's exact size.
    const models = path.join(h.home, '.local/share/com.tarnwick.kivo/voice/models');
    fs.mkdirSync(models, { recursive: true });
    const fd = fs.openSync(path.join(models, 'ggml-base-q5_1.bin'), 'w');
    fs.ftruncateSync(fd, 59707625);
    fs.closeSync(fd);
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0' } });
  });

  after(async () => {
    mic?.close();
    await app?.stop();
    server?.close();
  });

  test('the settings list the catalogue and the cloud fake transcribes a dictation into a text area', async () => {
    const shots = process.env.KIVO_E2E_SHOTS || app.home.dir;
    fs.mkdirSync(shots, { recursive: true });
    await waitFor(() => js('return !!document.querySelector("[data-dock-dictate]")'), { what: "the dock's Dictate button" });
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings/voice"])');
    await waitFor(() => js('return document.querySelectorAll("[data-voice-model]").length === 5'), { what: 'the model catalogue' });
    assert.equal(await js('return document.querySelector("[data-voice-model=\'base-q5_1\']").dataset.installed'), 'true');
    assert.equal(await js('return document.querySelector("[data-voice-model=\'small-q5_1\']").dataset.installed'), 'false');
    execFileSync('import', ['-window', 'root', path.join(shots, 'voice-settings.png')]);

    // Cloud service, custom server on loopback.
    await app.driver.findElement(By.xpath('//button[normalize-space()="Cloud API"]')).click();
    const provider = await waitFor(() => app.driver.findElement(By.css('select[aria-label="Cloud provider"]')), { what: 'the provider choice' });
    await provider.findElement(By.css('option[value="custom"]')).click();
    const url = await waitFor(() => app.driver.findElement(By.css('input[aria-label="Base URL"]')), { what: 'the base URL field' });
    await url.sendKeys(`http://127.0.0.1:${server.address().port}/v1`);
    await waitFor(async () => (await url.getAttribute('value')).endsWith('/v1'), { what: 'the base URL typed' });
    await painted(app.driver);
    execFileSync('import', ['-window', 'root', path.join(shots, 'voice-settings-cloud.png')]);
    // The microphone list names the test microphone.
    const mics = await js('return [...document.querySelectorAll("select[aria-label=Microphone] option")].map((o) => o.textContent)');
    assert.ok(mics.includes('Test microphone'), `microphones: ${mics}`);
    // "System default" first, naming the default device, which is listed by its name too.
    assert.match(mics[0], /^System default/);
    const named = /^System default \((.*)\)$/.exec(mics[0]);
    if (named) assert.ok(mics.slice(1).includes(named[1]), `microphones: ${mics}`);
    await js('document.querySelector("select[aria-label=Microphone]").scrollIntoView({ block: "center" })');
    await painted(app.driver);
    execFileSync('import', ['-window', 'root', path.join(shots, 'voice-settings-microphone.png')]);
    await chooseTestMicrophone(app.driver);

    // A text area with the caret after "Note:", then the dock's Dictate.
    await addScratchNote(app.driver, 'Note:');
    await app.driver.findElement(By.css('[data-dock-dictate]')).click();
    await waitFor(() => js('return document.querySelector("[data-dictation-indicator]")?.dataset.dictationIndicator === "recording"'),
      { what: 'the indicator recording' });
    const speech = asMicFrames(wavSamples(JFK).subarray(0, 16000 * 2 * 3));
    await play(speech);
    await painted(app.driver);
    execFileSync('import', ['-window', 'root', path.join(shots, 'voice-indicator.png')]);
    // What the indicator and the dock button say while recording into the note.
    const shown = await js(`const panel = document.querySelector("[data-dictation-indicator]");
      const buttons = [...panel.querySelectorAll("button")].map((b) => [b.textContent.trim(), b.title]);
      const dock = document.querySelector("[data-dock-dictate]");
      return { status: panel.querySelector("[role=status]").textContent, line: panel.querySelector("[title^='Microphone: ']")?.textContent,
        device: panel.querySelector("[title^='Microphone: ']")?.title, buttons, hint: panel.querySelector("[data-dictation-hint]")?.textContent,
        dock: [dock.getAttribute("aria-label"), dock.getAttribute("aria-pressed"), dock.title] };`);
    assert.deepEqual(shown, {
      status: 'Dictating into Scratch note',
      line: '\u2192 Scratch note',
      device: shown.device,
      buttons: [['Insert', 'Insert (Alt+Z)'], ['Cancel dictation (Esc)', 'Cancel (Esc)']],
      hint: 'Alt+Z or Insert to finish \u00b7 Esc to cancel \u00b7 hold Alt+Z to talk',
      dock: ['Stop dictation', 'true', 'Stop dictation (Alt+Z)'],
    });
    // The line names the microphone that records, as the capture named it.
    assert.match(shown.device, /^Microphone: \S/);
    await app.driver.findElement(By.xpath('//button[normalize-space()="Insert"]')).click();
    try {
      await waitFor(() => js('return document.querySelector("textarea[aria-label=\'Scratch note\']").value === "Note: and so my fellow Americans"'),
        { what: 'the transcript in the text area' });
    } catch (e) {
      execFileSync('import', ['-window', 'root', path.join(shots, 'voice-failed.png')]);
      e.message += `\nthe text area holds ${JSON.stringify(await js('return document.querySelector("textarea[aria-label=\'Scratch note\']").value'))}`
        + `, the window shows ${JSON.stringify(await js('return document.body.innerText.slice(-600)'))}, posts ${posts.length}`;
      throw e;
    }
    assert.equal(await js('return document.querySelector("[data-dictation-indicator]")'), null);
    assert.equal(posts.length, 1);
    assert.equal(posts[0].url, '/v1/audio/transcriptions');
    assert.match(posts[0].type, /^multipart\/form-data; boundary=kivovoice[0-9a-f]{16}$/);
    assert.ok(posts[0].body.includes('filename="dictation.wav"'));
    execFileSync('import', ['-window', 'root', path.join(shots, 'voice-inserted.png')]);
  });

  test('holding Alt+Z for a moment dictates and releasing it inserts', async () => {
    await js(`const t = document.querySelector("textarea[aria-label='Scratch note']");
      t.value = 'Then';
      t.focus();
      t.selectionStart = t.selectionEnd = t.value.length;`);
    // As a person does it: Alt first, then Z (sent together, Z can arrive before the server has
    // taken Alt and types a "z").
    await js(`window.__altDown = false;
      window.addEventListener('keydown', (e) => { if (e.key === 'Alt') window.__altDown = true; }, { capture: true, once: true });`);
    execFileSync('xdotool', ['keydown', 'alt']);
    await waitFor(() => js('return window.__altDown'), { what: 'the window holding Alt' });
    execFileSync('xdotool', ['keydown', 'z']);
    try {
      await waitFor(() => js('return document.querySelector("[data-dictation-indicator]")?.dataset.dictationIndicator === "recording"'),
        { what: 'the indicator recording while Alt+Z is held' });
      const speech = asMicFrames(wavSamples(JFK).subarray(0, 16000 * 2 * 2));
      await play(speech);
      // Kept: the capture reads the microphone at the sound card's pace and tells nothing about
      // the last periods it has taken in, so the key stays held for that long after the speech.
      await sleep(400);
    } finally {
      execFileSync('xdotool', ['keyup', 'z']);
      execFileSync('xdotool', ['keyup', 'alt']);
    }
    await waitFor(() => js('return document.querySelector("textarea[aria-label=\'Scratch note\']").value === "Then and so my fellow Americans"'),
      { what: 'the transcript after releasing Alt+Z' });
    assert.equal(posts.length, 2);
  });

  test('in a browser tab whose page logs keys, Alt+Z reaches the window, the page sees nothing and the text is copied; Dictate, Insert, Retry and the button\'s menu leave the page the keyboard', async () => {
    const port = server.address().port;
    await app.driver.findElement(By.css('[data-dock] [data-app="browser"]')).click();
    const address = await waitFor(async () => (await app.driver.findElements(By.css('[data-browser-address]')))[0], { what: 'the address bar' });
    await address.click();
    await address.sendKeys(`http://127.0.0.1:${port}/page`, Key.ENTER);
    await waitFor(() => js(`const v = document.querySelector("[data-browser-view]");
      const st = window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state;
      const id = st.active ?? st.tabs[0]?.id; return window.__KIVO_BROWSER__.useBrowser.getState().tabs[id]?.title === "Key log";`), { what: 'the page loaded' });
    // The earlier tests' text area floats over the window, and the page makes room for it: it
    // goes first, so that the click below reaches the page's field.
    await js('document.querySelector("textarea[aria-label=\'Scratch note\']")?.remove()');
    // The page gets the keyboard from a click into its field, as a person gives it; typing shows it has it.
    const [x, y] = await js(`const r = document.querySelector("[data-browser-surface]").getBoundingClientRect();
      return [Math.round(window.screenX + r.left + 120), Math.round(window.screenY + r.top + 60)];`);
    execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
    // Typed until the page has the keyboard: the first q can come before the click gave it.
    await waitFor(() => {
      if (pageKeys.includes('input q')) return true;
      execFileSync('xdotool', ['type', 'q']);
      return false;
    }, { what: 'the page typing a q' });
    // The page reports each key as it comes: the last q's own reports (its key going up, a q
    // typed while the first was on its way) may still be on their way.
    await waitForSteady(() => pageKeys.length, { forMs: 500, what: 'the page\'s reports of the q' });
    pageKeys.length = 0;

    // A tap starts dictation into the page, a second tap ends it.
    const tap = async () => {
      // The pauses are a person's pace between the keys: the page's native view takes them and
      // reports nothing the test could wait for (that it sees nothing is what is checked).
      execFileSync('xdotool', ['keydown', 'alt']);
      await sleep(60);
      execFileSync('xdotool', ['key', 'z']);
      await sleep(60);
      execFileSync('xdotool', ['keyup', 'alt']);
    };
    await tap();
    await waitFor(() => js('return document.querySelector("[data-dictation-indicator]")?.dataset.dictationIndicator === "recording"'),
      { what: 'the indicator recording after Alt+Z in the page' });
    assert.match(await js('return document.querySelector("[data-dictation-indicator]").textContent'), /Web page/);
    const speech = asMicFrames(wavSamples(JFK).subarray(0, 16000 * 2 * 2));
    await play(speech);
    await tap();
    const copied = 'No text field is focused in the page — the dictation was copied to the clipboard. Press Ctrl+V to paste it.';
    await waitFor(() => js('return document.body.innerText.includes(arguments[0])', copied), { what: 'the page dictation copied' });
    await painted(app.driver, { what: "the notice's entrance" });
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'voice-page.png')]);
    assert.equal(posts.length, 3);
    assert.deepEqual(pageKeys, [], 'the page saw the dictation keys');
    // What was dictated waits on the clipboard: pasted into the page, it lands.
    execFileSync('xdotool', ['key', 'ctrl+v']);
    await waitFor(() => pageKeys.some((k) => k.includes('and so my fellow Americans')), { what: 'the dictation pasted into the page' });

    // Held over a dictation, the shortcut repeats: the repeats stay away from the page as its
    // first press does.
    await waitForSteady(() => pageKeys.length, { forMs: 500, what: 'the page\'s reports of the paste' });
    pageKeys.length = 0;
    execFileSync('xdotool', ['keydown', 'alt']);
    await sleep(60);
    execFileSync('xdotool', ['keydown', 'z']);
    try {
      await waitFor(() => js('return document.querySelector("[data-dictation-indicator]")?.dataset.dictationIndicator === "recording"'),
        { what: 'the indicator recording while Alt+Z is held in the page' });
      await play(speech);
      // Held well past the keyboard's repeat delay, so that the key repeats.
      await sleep(1200);
    } finally {
      execFileSync('xdotool', ['keyup', 'z']);
      execFileSync('xdotool', ['keyup', 'alt']);
    }
    await waitFor(() => posts.length === 4, { what: 'the held dictation transcribed' });
    await waitForSteady(() => pageKeys.length, { forMs: 500, what: 'the page\'s reports after the hold' });
    assert.deepEqual(pageKeys, [], 'the page saw the held shortcut');

    // The dock's Dictate and the indicator's Insert pressed with the mouse leave the keyboard
    // with the page: the dictation is meant for the page, and the paste its notice asks for
    // lands there.
    const click = async (css) => {
      const [cx, cy] = await js(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
        return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];`, css);
      execFileSync('xdotool', ['mousemove', String(cx), String(cy), 'click', '1']);
    };
    await click('[data-dock-dictate]');
    await waitFor(() => js('return document.querySelector("[data-dictation-indicator]")?.dataset.dictationIndicator === "recording"'),
      { what: 'the indicator recording after a click on Dictate' });
    assert.match(await js('return document.querySelector("[data-dictation-indicator] [role=status]").textContent'), /^Dictating into Web page/);
    await play(speech);
    await painted(app.driver);
    await click('[data-dictation-indicator] button[title^="Insert"]');
    await waitFor(() => posts.length === 5, { what: 'the clicked dictation transcribed' });
    await waitFor(() => js('return !document.querySelector("[data-dictation-indicator]") && document.body.innerText.includes(arguments[0])', copied),
      { what: 'the clicked dictation copied' });
    pageKeys.length = 0;
    execFileSync('xdotool', ['key', 'ctrl+v']);
    await waitFor(() => pageKeys.some((k) => k.startsWith('input ') && k.includes('Americansand so my fellow Americans')),
      { what: 'the clicked dictation pasted into the page' });

    // A failed transcription's Retry, clicked in its message, gives the page its keyboard back too.
    failures = 1;
    await tap();
    await waitFor(() => js('return document.querySelector("[data-dictation-indicator]")?.dataset.dictationIndicator === "recording"'),
      { what: 'the indicator recording for the retried dictation' });
    await play(speech);
    await tap();
    await waitFor(() => js('return [...document.querySelectorAll("[data-toast] button")].some((b) => b.textContent.trim() === "Retry")'),
      { what: 'the failure with its Retry' });
    await painted(app.driver);
    const [rx, ry] = await js(`const b = [...document.querySelectorAll("[data-toast] button")].find((b) => b.textContent.trim() === "Retry");
      const r = b.getBoundingClientRect(); return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];`);
    execFileSync('xdotool', ['mousemove', String(rx), String(ry), 'click', '1']);
    await waitFor(() => posts.length === 7, { what: 'the retry sent' });
    await waitFor(() => js('return document.body.innerText.includes(arguments[0])', copied), { what: 'the retried dictation copied' });
    pageKeys.length = 0;
    execFileSync('xdotool', ['key', 'ctrl+v']);
    await waitFor(() => pageKeys.some((k) => k.startsWith('input ') && k.split('and so my fellow Americans').length === 4),
      { what: 'the retried dictation pasted into the page' });

    // Started from the button's menu, the dictation is meant for the page as well, which has
    // the keyboard back: Escape cancels it without reaching the page, and typing goes on there.
    const point = (css) => js(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];`, css);
    const [dx, dy] = await point('[data-dock-dictate]');
    execFileSync('xdotool', ['mousemove', String(dx), String(dy), 'click', '3']);
    await waitFor(() => js('return [...document.querySelectorAll("[role=menu] [role=menuitem]")].some((b) => b.textContent.startsWith("Start dictation"))'),
      { what: "the Dictate button's menu" });
    await js(`[...document.querySelectorAll("[role=menu] [role=menuitem]")].find((b) => b.textContent.startsWith("Start dictation")).setAttribute("data-menu-start", "")`);
    await painted(app.driver);
    const [sx, sy] = await point('[data-menu-start]');
    execFileSync('xdotool', ['mousemove', String(sx), String(sy), 'click', '1']);
    await waitFor(() => js('return document.querySelector("[data-dictation-indicator]")?.dataset.dictationIndicator === "recording"'),
      { what: 'the indicator recording after Start dictation in the menu' });
    assert.match(await js('return document.querySelector("[data-dictation-indicator] [role=status]").textContent'), /^Dictating into Web page/);
    pageKeys.length = 0;
    execFileSync('xdotool', ['key', 'Escape']);
    await waitFor(() => js('return !document.querySelector("[data-dictation-indicator]")'), { what: 'the Escape cancelling the dictation' });
    execFileSync('xdotool', ['type', 'w']);
    await waitFor(() => pageKeys.some((k) => k.startsWith('input ') && k.endsWith('w')), { what: 'typing in the page after the menu' });
    assert.ok(!pageKeys.includes('down Escape'), 'the page saw the Escape');
  });

  test('dictating into a terminal pastes the text at its prompt without pressing Enter', async () => {
    const jsAsync = (code, ...args) => app.driver.executeAsyncScript(code, ...args);
    // A project of its own, so that the terminal has a folder to start in.
    const project = fs.mkdtempSync(path.join(app.home.dir, 'project-'));
    await jsAsync(`const [root, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ projects }) => projects.getState().open(root)).then(() => done(true), (e) => done(String(e)));`, project);
    await waitFor(() => js(`if (document.querySelector("[data-testid=terminal-view]")) return true;
      window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
    const screenEl = await waitFor(async () => (await app.driver.findElements(By.css('[data-testid=terminal-screen]')))[0], { what: 'the terminal' });
    const tabId = await waitFor(() => jsAsync(`const done = arguments[arguments.length - 1];
      window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); const t = s.order.map((id) => s.tabs[id]).find((t) => t.status === "running"); done(t ? t.id : null); });`),
      { what: 'a running shell' });
    const screenText = () => jsAsync(`const [id, done] = arguments; window.__KIVO_TERMINALS__().then(({ screenText }) => done(screenText(id)));`, tabId);
    // The text area of the earlier tests goes first, so that nothing else can be the target;
    // the dictation starts once the terminal holds the keyboard, however long a loaded
    // machine takes to give it.
    await js('document.querySelector("textarea[aria-label=\'Scratch note\']")?.remove()');
    await screenEl.click();
    await waitFor(() => js('const a = document.activeElement; return !!a && !!a.closest("[data-terminal-view], .xterm");'),
      { what: 'the terminal holding the keyboard' });
    await app.driver.findElement(By.css('[data-dock-dictate]')).click();
    await waitFor(() => js('return document.querySelector("[data-dictation-indicator]")?.dataset.dictationIndicator === "recording"'),
      { what: 'the indicator recording for the terminal' });
    assert.match(await js('return document.querySelector("[data-dictation-indicator]").textContent'), /Terminal/);
    const speech = asMicFrames(wavSamples(JFK).subarray(0, 16000 * 2 * 2));
    await play(speech);
    await app.driver.findElement(By.xpath('//button[normalize-space()="Insert"]')).click();
    await waitFor(async () => (await screenText()).includes('and so my fellow Americans'), { what: 'the transcript at the prompt' });
    await painted(app.driver);
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'voice-terminal.png')]);
    // Not sent: the shell did not answer the line with "command not found". Kept as a pause: a
    // line the shell never runs has no event to wait for.
    await sleep(500);
    assert.doesNotMatch(await screenText(), /not found/);
  });
  test("the dock button's menu opens at the pointer, and its tooltip stands back while it is open", async () => {
    const shots = process.env.KIVO_E2E_SHOTS || app.home.dir;
    await waitFor(() => js('return document.querySelector("[data-dock-dictate]")?.dataset.dockDictate === "idle"'), { what: 'dictation idle' });
    assert.equal(await js('return document.querySelector("[data-dock-dictate]").title'), 'Dictate (Alt+Z)');
    await app.driver.actions().contextClick(app.driver.findElement(By.css('[data-dock-dictate]'))).perform();
    const entries = await waitFor(async () => {
      const l = await js('return [...document.querySelectorAll("[role=menu] [role=menuitem]")].map((b) => b.textContent.trim())');
      return l.length ? l : null;
    }, { what: "the Dictate button's menu" });
    assert.deepEqual(entries, ['Start dictationAlt+Z', 'Turn dictation offHides this button and the hotkey', 'Dictation settings…']);
    assert.equal(await js('return document.querySelector("[data-dock-dictate]").hasAttribute("title")'), false);
    execFileSync('import', ['-window', 'root', path.join(shots, 'voice-dock-menu.png')]);
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return !document.querySelector("[role=menu]") && !!document.querySelector("[data-dock-dictate]").title'), { what: 'the menu closed' });
    // The settings' list of keys names the dictation keys in a group of their own.
    await openSettingsSection(app.driver, 'shortcuts');
    const rows = await js(`return [...document.querySelectorAll('[data-settings-section-body=shortcuts] section[aria-label=Dictation] dl > div')]
      .map((r) => [r.querySelector('dt').textContent, r.querySelector('kbd').textContent])`);
    assert.deepEqual(rows, [['Dictate: tap to start / stop, hold to talk (Settings \u203a Dictation)', 'Alt+Z'], ['Cancel dictation', 'Esc while dictating']]);
    await js("document.querySelector('[data-settings-section-body=shortcuts] section[aria-label=Dictation]').scrollIntoView()");
    execFileSync('import', ['-window', 'root', path.join(shots, 'voice-shortcut-list.png')]);
  });

  test('a transcription the service fails is offered again: Retry sends the same recording and inserts its text', async () => {
    // The settings are on screen now: a note of its own above them takes the text.
    await js(`document.querySelectorAll("textarea[aria-label='Scratch note']").forEach((t) => t.remove())`);
    await addScratchNote(app.driver, 'Again');
    const before = posts.length;
    failures = 1;
    await app.driver.findElement(By.css('[data-dock-dictate]')).click();
    await waitFor(() => js('return document.querySelector("[data-dictation-indicator]")?.dataset.dictationIndicator === "recording"'),
      { what: 'the indicator recording' });
    const speech = asMicFrames(wavSamples(JFK).subarray(0, 16000 * 2 * 2));
    await play(speech);
    await app.driver.findElement(By.xpath('//button[normalize-space()="Insert"]')).click();
    const failed = 'Dictation failed: transcription failed (HTTP 500 Internal Server Error): overloaded';
    await waitFor(async () => (await js('return document.body.innerText')).includes(failed), { what: 'the failure with its Retry' });
    assert.equal(await js('return document.querySelector("textarea[aria-label=\'Scratch note\']").value'), 'Again', 'nothing inserted yet');
    await painted(app.driver);
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'voice-retry.png')]);
    await js(`document.querySelector("textarea[aria-label='Scratch note']").focus()`);
    await app.driver.findElement(By.xpath('//button[normalize-space()="Retry"]')).click();
    await waitFor(() => js('return document.querySelector("textarea[aria-label=\'Scratch note\']").value === "Again and so my fellow Americans"'),
      { what: 'the retried transcript inserted' });
    // The same recording went out twice; the failure message is gone.
    assert.equal(posts.length, before + 2);
    // The WAV part, without the boundary that ends the body (each request draws its own).
    const wav = (p) => p.body.subarray(p.body.indexOf('RIFF'), p.body.lastIndexOf('\r\n--'));
    assert.ok(wav(posts[before]).equals(wav(posts[before + 1])), 'the retry sent the kept recording');
    await waitFor(async () => !(await js('return document.body.innerText')).includes(failed), { what: 'the failure message dismissed' });
  });

  test('a microphone that sends only silence is warned of while recording, and finishing says nothing was recorded', async () => {
    // The test's microphone delivers exact zeros whenever no speech is queued.
    await js(`document.querySelectorAll("textarea[aria-label='Scratch note']").forEach((t) => t.remove())`);
    await addScratchNote(app.driver, 'Quiet');
    const before = posts.length;
    await app.driver.findElement(By.css('[data-dock-dictate]')).click();
    const warning = 'The microphone sends only silence \u2014 kivo may not have microphone access.';
    await waitFor(async () => ((await js('return document.querySelector("[data-dictation-indicator]")?.innerText')) ?? '').includes(warning),
      { what: 'the silence warning in the indicator' });
    const panel = await js(`const p = document.querySelector("[data-dictation-indicator]");
      return { status: p.querySelector("[role=status]").textContent, privacy: [...p.querySelectorAll("button")].some((b) => b.textContent.trim() === "Open privacy settings"),
        hint: !!p.querySelector("[data-dictation-hint]") };`);
    assert.deepEqual(panel, { status: `Dictating into Scratch note. ${warning}`, privacy: true, hint: false });
    await painted(app.driver);
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'voice-silence.png')]);
    await app.driver.findElement(By.xpath('//button[normalize-space()="Insert"]')).click();
    await waitFor(async () => (await js('return document.body.innerText')).includes('Nothing was recorded \u2014 check microphone access.'),
      { what: 'the nothing-recorded message' });
    assert.ok(await js('return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Open Dictation settings")'), 'the way to the settings');
    assert.equal(posts.length, before, 'silence is not sent to the service');
    assert.equal(await js('return document.querySelector("textarea[aria-label=\'Scratch note\']").value'), 'Quiet');
  });

  test('Escape while dictating throws the dictation away: nothing is sent or inserted', async () => {
    await js(`document.querySelectorAll("textarea[aria-label='Scratch note']").forEach((t) => t.remove())`);
    await addScratchNote(app.driver, 'Kept');
    const before = posts.length;
    await app.driver.findElement(By.css('[data-dock-dictate]')).click();
    await waitFor(() => js('return document.querySelector("[data-dictation-indicator]")?.dataset.dictationIndicator === "recording"'),
      { what: 'the indicator recording' });
    const speech = asMicFrames(wavSamples(JFK).subarray(0, 16000 * 2 * 2));
    await play(speech);
    // As a person presses it: the key reaches the window through the display server.
    execFileSync('xdotool', ['key', 'Escape']);
    await waitFor(() => js('return !document.querySelector("[data-dictation-indicator]")'), { what: 'the indicator gone' });
    assert.equal(await js('return document.querySelector("[data-dock-dictate]").dataset.dockDictate'), 'idle');
    // Kept: a cancelled dictation has nothing to wait for; a late transcript would land by now.
    await sleep(800);
    assert.equal(posts.length, before, 'nothing sent to the service');
    assert.equal(await js('return document.querySelector("textarea[aria-label=\'Scratch note\']").value'), 'Kept');
  });
  test("Escape while dictating into a dialog's field cancels the dictation alone: the dialog stays open with its text", async () => {
    await js(`document.querySelectorAll("textarea[aria-label='Scratch note']").forEach((t) => t.remove())`);
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return document.activeElement?.dataset.testid === "palette-input"'), { what: 'the palette' });
    await app.driver.actions().sendKeys('New workspace').perform();
    await waitFor(() => js('return document.querySelector("[role=option][aria-selected=true]")?.textContent.startsWith("New workspace")'), { what: 'New workspace… chosen' });
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(() => js('const i = document.querySelector("[role=dialog] input"); return !!i && document.activeElement === i'), { what: "the dialog's name field" });
    const name = await js('const i = document.querySelector("[role=dialog] input"); i.selectionStart = i.selectionEnd = i.value.length; return i.value');
    const before = posts.length;
    execFileSync('xdotool', ['keydown', 'alt']);
    await sleep(60);
    execFileSync('xdotool', ['key', 'z']);
    await sleep(60);
    execFileSync('xdotool', ['keyup', 'alt']);
    await waitFor(() => js('return document.querySelector("[data-dictation-indicator]")?.dataset.dictationIndicator === "recording"'),
      { what: 'the indicator recording for the dialog' });
    execFileSync('xdotool', ['key', 'Escape']);
    await waitFor(() => js('return !document.querySelector("[data-dictation-indicator]")'), { what: 'the dictation cancelled' });
    // Kept: a dialog that closes on the same key does so at once; a pause shows it stays.
    await sleep(300);
    assert.deepEqual(await js('const i = document.querySelector("[role=dialog] input"); return i ? [i.value, document.activeElement === i] : null'), [name, true]);
    assert.equal(posts.length, before);
    await painted(app.driver);
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'voice-dialog-escape.png')]);
    // The next Escape is the dialog's own.
    execFileSync('xdotool', ['key', 'Escape']);
    await waitFor(() => js('return !document.querySelector("[role=dialog]")'), { what: 'the dialog closed by its Escape' });
  });
});
