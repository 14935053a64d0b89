// Settings › Dictation as a new user meets it in the real window (fresh HOME, no model
// downloaded): its place in the settings list, every row's title and hint, the choices of each
// list, the model list with its sizes and badges, the cloud providers' rows, which change with
// the provider chosen, and an API key saved to the system keyring (a real Secret Service on
// the test's bus) and removed; the shortcut recorder's hints and refusals. In background mode
// the microphone is refused.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { By, Key } from 'selenium-webdriver';
import { freshHome, startApp, waitFor } from './lib/harness.mjs';
import { startKeyring } from './lib/keyring.mjs';
import { painted } from './lib/paint.mjs';

describe('the dictation settings screen', { timeout: 120_000 }, () => {
  let app;
  let keyring;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const screenText = () => js('return document.querySelector("div[data-settings-section=voice]")?.innerText ?? ""');
  const optionsOf = (label) =>
    js('return [...document.querySelectorAll(`select[aria-label="${arguments[0]}"] option`)].map((o) => o.textContent)', label);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const has = (text, wanted, where) => {
    // The screen's text as it reads, lines joined; each wanted text stands in it whole.
    const flat = text.replace(/\s+/g, ' ');
    for (const w of wanted) assert.ok(flat.includes(w), `${where}: missing ${JSON.stringify(w)}\nin ${flat}`);
  };

  before(async () => {
    keyring = await startKeyring();
    const h = freshHome();
    // A microphone that is there (ALSA's null device), so that a start meets the missing model.
    fs.writeFileSync(path.join(h.home, '.asoundrc'), 'pcm.!default { type null }\n');
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0' } });
    fs.mkdirSync(process.env.KIVO_E2E_SHOTS || app.home.dir, { recursive: true });
    await waitFor(() => js('return !!document.querySelector("[data-dock-dictate]")'), { what: "the dock's Dictate button" });
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings/voice"])');
    await waitFor(() => js('return document.querySelectorAll("[data-voice-model]").length === 5'), { what: 'the model catalogue' });
  });

  after(async () => {
    await app?.stop();
    await keyring?.stop();
  });

  test('the local engine: intro, rows, hints, choices and the model list of a computer with no model yet', async () => {
    const nav = await js(`return [...document.querySelectorAll("button, a")].map((b) => b.textContent.trim())
      .filter((t) => ["Code hosting", "Dictation", "Projects"].includes(t))`);
    assert.deepEqual(nav.slice(0, 3), ['Code hosting', 'Dictation', 'Projects']);
    has(await screenText(), [
      'Dictate into the terminal or any text field: press Alt+Z (tap to start and stop, or hold to talk) or the microphone at the bottom of the dock. Speech is recognized on this computer by default — free, private, works offline.',
      'GENERAL', 'Dictation', 'The shortcut and the dock button.',
      'Shortcut', 'Works everywhere in kivo: the terminal, editors, the free layout and web pages (Browser tabs, web apps), where the text is typed into the focused field.',
      'Click, then press the keys. Modifiers alone work too (Ctrl+Alt, right Alt).',
      'Shortcut behaviour', 'Tap or hold: a tap starts and the next tap stops; holding it talks until you let go.',
      'SPEECH RECOGNITION', 'Engine', 'On this computer with Whisper (whisper.cpp). Audio never leaves the machine and is never stored.',
      'On this computer', 'Cloud API',
      'Download a speech model to start dictating. ',
      ' is recommended for this computer.',
      'The official whisper.cpp models from their model host, checked with SHA-256 and kept in ',
      'Downloads resume after an interruption; the first one also fetches a 0.9 MB voice-activity model that keeps pauses from turning into made-up text.',
      'LANGUAGES', 'Language', 'Automatic detects the language of each dictation. Pick one to force it.',
      'Languages you dictate in', 'Optional. Automatic detection then chooses only among these — no more Russian heard as Ukrainian. English terms inside other languages stay in English either way.',
      'VOCABULARY', 'Your terms', 'Names, libraries, commands and jargon spelled the way you want them written — one per line or comma-separated. They are given to the model as a hint, so “use effect” comes out as useEffect. Keep it to the words that matter (about 100).',
      '0 terms',
      'Project vocabulary', 'Also use .kivo/vocabulary.txt of the open project — commit it to share the team\'s jargon.',
      'TEXT', 'Live preview', 'Shows the words as you speak (local engine). Text is inserted when you finish.',
      'Remove filler words', 'Drops “um”, “uh”, “э-э” and similar.',
      'Terminal: press Enter after the text', 'Off: the text is typed at the prompt and you review it before sending. On: it runs / is sent right away.',
      'MICROPHONE', 'Input device', 'Microphone access', 'If nothing is recorded, check the microphone in your system privacy / sound settings.',
      'Open privacy settings',
    ], 'the local screen');
    assert.deepEqual(await optionsOf('Shortcut behaviour'), ['Tap or hold', 'Tap to start / stop', 'Hold to talk']);
    const languages = await optionsOf('Language');
    assert.deepEqual(languages, ['Automatic', 'English', 'Russian', 'Ukrainian', 'German', 'French', 'Spanish', 'Italian', 'Portuguese',
      'Polish', 'Dutch', 'Turkish', 'Czech', 'Swedish', 'Finnish', 'Hebrew', 'Arabic', 'Hindi', 'Chinese', 'Japanese', 'Korean', 'Kazakh', 'Belarusian']);
    // A stored language that is not offered stays choosable by its code; a fixed language hides
    // the list of languages detection chooses among.
    await js(`const st = window.__KIVO_STORES__.useSettings.getState();
      st.update((s) => ({ voice: { ...(s.voice ?? {}), language: 'eo' } }));`);
    await waitFor(async () => (await optionsOf('Language'))[1] === 'Language code \u201ceo\u201d', { what: 'the extra language choice' });
    assert.ok(!(await screenText()).includes('Languages you dictate in'));
    await js(`const st = window.__KIVO_STORES__.useSettings.getState();
      st.update((s) => ({ voice: { ...(s.voice ?? {}), language: 'auto' } }));`);
    await waitFor(async () => (await screenText()).includes('Languages you dictate in'), { what: 'the languages list back' });
    assert.match((await optionsOf('Microphone'))[0], /^System default/);
    assert.equal(await js('return document.querySelector("textarea[aria-label=\'Dictation vocabulary\']").spellcheck'), false);
    assert.ok(await js('return !!document.querySelector("button[aria-label=\'Refresh microphones\']") || [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Refresh microphones")'));

    // The five models, in the catalogue's order, each with its summary, size, memory, badge and action.
    const rows = await js(`return [...document.querySelectorAll("[data-voice-model]")].map((r) => r.innerText.replace(/\\s+/g, " ").trim())`);
    const want = [
      ['Whisper large-v3 turbo (q5)', 'Near large-v3 accuracy at several times the speed. Best default.', '574 MB · ~900 MB RAM'],
      ['Whisper large-v3 turbo (q8)', 'Turbo with lighter quantization: a little more accurate, a little slower.', '874 MB · ~1.2 GB RAM', 'More accurate'],
      ['Whisper large-v3 (q5)', 'Most accurate for rare languages and heavy accents; 3–4× slower than turbo.', '1.08 GB · ~1.9 GB RAM', 'More accurate'],
      ['Whisper small (q5)', 'Fast on older CPUs without a GPU; noticeably weaker on jargon and mixed languages.', '190 MB · ~500 MB RAM'],
      ['Whisper base (q5)', 'Tiny and instant, for low-end machines; English-centric quality.', '60 MB · ~250 MB RAM', 'Faster'],
    ];
    assert.equal(rows.length, want.length);
    rows.forEach((row, i) => {
      for (const piece of [...want[i], 'Download']) assert.ok(row.includes(piece), `model row ${i}: missing ${piece} in ${row}`);
    });
    // Exactly one model is recommended for this computer, badged so in place of its tier.
    assert.equal(rows.filter((r) => r.includes('Recommended here')).length, 1, rows.join('\n'));
    // No model is downloaded: none can be chosen.
    const radios = await js('return [...document.querySelectorAll("input[type=radio][name=voice-model]")].map((r) => [r.getAttribute("aria-label"), r.disabled])');
    assert.deepEqual(radios, want.map(([label]) => [`Use ${label}`, true]));
    await painted(app.driver);
    shot('voice-settings-screen-local.png');

    // Dictating before any model is downloaded names the model to download and offers the settings.
    const recommended = want.find((_, i) => rows[i].includes('Recommended here'))[0];
    await app.driver.findElement(By.css('[data-dock-dictate]')).click();
    const refusal = `${recommended} is not downloaded yet \u2014 download it in Settings \u203a Dictation`;
    await waitFor(async () => (await js('return document.body.innerText')).includes(refusal), { what: refusal });
    assert.ok(!(await js('return document.body.innerText')).includes(`Dictation failed: ${refusal}`), 'shown as it is');
    assert.ok(await js('return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Open Dictation settings")'));
    assert.equal(await js('return document.querySelector("[data-dock-dictate]").dataset.dockDictate'), 'idle');
  });

  test('the cloud engine: each provider brings its note, its models and its key row', async () => {
    await app.driver.findElement(By.xpath('//button[normalize-space()="Cloud API"]')).click();
    await waitFor(() => js('return !!document.querySelector("select[aria-label=\'Cloud provider\']")'), { what: 'the provider choice' });
    assert.deepEqual(await optionsOf('Cloud provider'), ['Groq', 'OpenAI', 'Custom (OpenAI-compatible)']);
    const providers = [
      {
        value: 'groq',
        texts: ['A cloud service with your own API key. Audio of each dictation is sent to the provider; nothing is stored by kivo.',
          'Provider', 'Whisper large-v3 on Groq hardware: very fast, about $0.04 per hour of audio, free tier available.',
          'API key', 'Stored in the system keyring, never in settings files.', 'Get a key',
          'Model', 'Leave as default unless you need another model.'],
        models: ['whisper-large-v3-turbo', 'whisper-large-v3'],
        key: 'Groq API key',
      },
      {
        value: 'openai',
        texts: ['gpt-4o-transcribe: strong on accents and mixed languages. Uses the OpenAI key from Settings › AI if you do not add one here.',
          'Stored in the system keyring, never in settings files.', 'Get a key', 'Leave as default unless you need another model.'],
        models: ['gpt-4o-transcribe', 'gpt-4o-mini-transcribe', 'whisper-1'],
        key: 'OpenAI API key',
      },
      {
        value: 'custom',
        texts: ['Any server with POST /audio/transcriptions — a self-hosted faster-whisper / whisper.cpp server, LocalAI, a company gateway.',
          'Base URL', 'The API root; kivo calls {base}/audio/transcriptions.',
          'Stored in the system keyring, never in settings files. Optional for servers without authentication.',
          'The model name your server expects.'],
        models: null,
        key: 'Custom (OpenAI-compatible) API key',
      },
    ];
    for (const p of providers) {
      await app.driver.findElement(By.css(`select[aria-label="Cloud provider"] option[value="${p.value}"]`)).click();
      await waitFor(async () => (await js('return document.querySelector("select[aria-label=\'Cloud provider\']").value')) === p.value,
        { what: `the provider ${p.value}` });
      await waitFor(async () => (await screenText()).replace(/\s+/g, ' ').includes(p.texts[0].replace(/\s+/g, ' ')), { what: `the ${p.value} rows` });
      has(await screenText(), p.texts, p.value);
      if (p.models) assert.deepEqual(await optionsOf('Cloud model'), p.models);
      else assert.equal(await js('return document.querySelector("input[aria-label=\'Cloud model\']")?.placeholder'), 'whisper-1');
      const field = await js('return (({ type, placeholder, autocomplete }) => ({ type, placeholder, autocomplete }))(document.querySelector(`input[aria-label="${arguments[0]}"]`))', p.key);
      assert.deepEqual(field, { type: 'password', placeholder: 'Paste key', autocomplete: 'off' }, p.value);
      const save = await js('return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Save")?.disabled');
      assert.equal(save, true, 'Save waits for a key');
      const link = await js('return [...document.querySelectorAll("button, a")].some((b) => b.textContent.trim() === "Get a key")');
      assert.equal(link, p.value !== 'custom', `${p.value}: the key page link`);
    }
    await painted(app.driver);
    shot('voice-settings-screen-cloud.png');

    // A key is saved to the secret store and removed again; the screen says which.
    await app.driver.findElement(By.css('select[aria-label="Cloud provider"] option[value="groq"]')).click();
    const field = await waitFor(() => app.driver.findElement(By.css('input[aria-label="Groq API key"]')), { what: 'the Groq key field' });
    await field.sendKeys('  gsk-e2e-not-a-real-key  ');
    await app.driver.findElement(By.xpath('//button[normalize-space()="Save"]')).click();
    const body = () => js('return document.body.innerText');
    await waitFor(async () => (await body()).includes('Groq key saved in the system keyring'), { what: 'the saved message' });
    assert.equal(keyring.lookup('voice.groq'), 'gsk-e2e-not-a-real-key', 'the trimmed key in the system keyring');
    await waitFor(async () => (await screenText()).includes('Key saved'), { what: 'Key saved' });
    assert.ok(await js('return window.__KIVO_STORES__.useSettings.getState().secrets.includes("voice.groq")'), 'stored under voice.groq');
    assert.ok(!(await screenText()).includes('gsk-e2e'), 'the key is not shown');
    await app.driver.findElement(By.xpath('//button[normalize-space()="Remove"]')).click();
    await waitFor(async () => (await body()).includes('Groq key removed'), { what: 'the removed message' });
    await waitFor(async () => !!(await js('return document.querySelector("input[aria-label=\'Groq API key\']")')), { what: 'the key form back' });
    assert.equal(await js('return window.__KIVO_STORES__.useSettings.getState().secrets.includes("voice.groq")'), false);
    assert.equal(keyring.lookup('voice.groq'), null, 'gone from the keychain');
  });

  test('the shortcut recorder: its hints, the keys it refuses with their reasons, a key it takes, its caution, and Reset', async () => {
    const recorder = await app.driver.findElement(By.css('[data-hotkey-recorder]'));
    const hint = () => js('return document.querySelector("[data-hotkey-hint]").textContent');
    const stored = () => js('return window.__KIVO_STORES__.useSettings.getState().settings.voice?.hotkey ?? null');
    const keys = () => app.driver.actions();
    await js('arguments[0].scrollIntoView({ block: "center" })', recorder);
    await recorder.click();
    await waitFor(async () => (await recorder.getAttribute('aria-pressed')) === 'true', { what: 'recording' });
    await waitFor(async () => (await recorder.getText()) === 'Press the new shortcut…', { what: 'the recorder asking for keys' });
    await waitFor(async () => (await hint()) === 'A combination (Alt+Z, Ctrl+Alt+D) or modifiers alone, held and let go (Ctrl+Alt, right Alt). Esc cancels.', { what: 'the recording hint' });
    const refused = [
      [() => keys().sendKeys('a'), 'A alone would block typing — hold Alt or Ctrl with it, use F1–F12, or press and release modifiers alone'],
      [() => keys().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL), 'Ctrl+K: Ctrl shortcuts are app commands — add Alt (Ctrl+Alt+…), or press modifiers alone'],
      [() => keys().keyDown(Key.CONTROL).sendKeys('`').keyUp(Key.CONTROL), 'Ctrl+` is a kivo shortcut (Settings › Shortcuts)'],
      [() => keys().keyDown(Key.ALT).sendKeys(Key.ARROW_LEFT).keyUp(Key.ALT),
        'Alt+ArrowLeft: Alt + arrows move the caret by word in text fields and move terminals and dock icons in kivo — pick another key'],
    ];
    for (const [press, text] of refused) {
      await press().perform();
      await waitFor(async () => (await hint()) === text, { what: text });
      assert.equal(await recorder.getAttribute('aria-pressed'), 'true', 'still recording after a refusal');
    }
    await painted(app.driver);
    shot('voice-settings-recorder.png');
    // A function key alone is taken: recording ends and the settings hold it.
    await keys().sendKeys(Key.F8).perform();
    await waitFor(async () => (await recorder.getAttribute('aria-pressed')) === 'false', { what: 'recording ended' });
    await waitFor(async () => (await stored()) === 'F8', { what: 'F8 stored' });
    await waitFor(async () => (await recorder.getText()) === 'F8', { what: 'F8 shown' });
    await waitFor(async () => (await hint()) === 'Click, then press the keys. Modifiers alone work too (Ctrl+Alt, right Alt).', { what: 'the plain hint' });
    // A shortcut that desktops often take is kept, with a caution under it.
    await recorder.click();
    await keys().keyDown(Key.ALT).sendKeys(' ').keyUp(Key.ALT).perform();
    await waitFor(async () => (await stored()) === 'Alt+Space', { what: 'Alt+Space stored' });
    await waitFor(async () => (await hint()) === 'GNOME and KDE open the window menu (or KRunner) with Alt+Space.', { what: 'the caution' });
    // Reset goes back to the default, which is stored as no choice.
    const reset = await app.driver.findElement(By.xpath('//button[normalize-space()="Reset"]'));
    assert.equal(await reset.getAttribute('title'), 'Back to Alt+Z');
    await reset.click();
    await waitFor(async () => (await stored()) === '', { what: 'the default stored as empty' });
    await waitFor(async () => (await recorder.getText()) === 'Alt+Z', { what: 'Alt+Z shown' });
    await waitFor(async () => (await app.driver.findElements(By.xpath('//button[normalize-space()="Reset"]'))).length === 0, { what: 'Reset gone' });
  });
});

describe('dictation in background mode', { timeout: 60_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  before(async () => { app = await startApp(); });
  after(async () => { await app?.stop(); });

  test('the dock button is refused the microphone, said in a message with the way to its settings and on standard error', async () => {
    assert.equal(await js('return !!window.__KIVO_HEADLESS__'), true, 'a background-mode window');
    const button = await waitFor(async () => (await app.driver.findElements(By.css('[data-dock-dictate]')))[0], { what: "the dock's Dictate button" });
    await js('arguments[0].click()', button);
    const toast = await waitFor(async () => {
      const t = await js('return document.body.innerText');
      return t.includes('kivo runs in background mode (KIVO_HEADLESS): no microphone') ? t : null;
    }, { what: 'the refusal shown' });
    assert.ok(toast.includes('Microphone settings'), 'the message offers the microphone settings');
    assert.ok(!toast.includes('Dictation failed:'), 'a microphone refusal is shown as it is');
    await waitFor(() => app.output().includes('kivo headless: not doing using the microphone\n'), { what: 'the line on standard error' });
    assert.equal(await js('return document.querySelector("[data-dictation-indicator]")'), null, 'back to idle');
  });
});
