// The interface's base in the real view: the welcome screen of a fresh start (with a
// screenshot of the real window), projects and their file trees opened through the
// back end's commands and kept current from outside changes, settings shared between
// windows, toasts and keyboard-opened context menus.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { invoke, sleep, startApp, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { connectAgent } from './lib/rpc.mjs';

// How soon a file created outside must show in the tree: the watcher settles bursts for
// 200 ms and the tree refreshes 150 ms later, about 350 ms in all; the rest is room for a
// loaded machine.
const OUTSIDE_CHANGE_MS = 800;

describe('the interface base in the real window', () => {
  let app;
  let project;

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(path.join(project, 'src'), { recursive: true });
    fs.writeFileSync(path.join(project, 'README.md'), '# atlas\n');
    fs.writeFileSync(path.join(project, 'src', 'main.ts'), 'export {};\n');
  });

  after(async () => {
    await app?.stop();
  });

  // Headless windows sit off-screen, so the window the user sees is checked in a visible run.
  test('the real window shows the welcome screen on the display', async () => {
    const visible = await startApp({ env: { KIVO_HEADLESS: '0' } });
    try {
      await waitFor(() => visible.driver.executeScript(
        'const e = document.querySelector("[data-testid=welcome] h1"); return e && e.textContent'), { what: 'the welcome screen' });
      await painted(visible.driver);
      const shot = path.join(process.env.KIVO_E2E_SHOTS || visible.home.dir, 'welcome.png');
      execFileSync('import', ['-window', 'root', shot]);
      // The painted page has its text and accent colours on the background, not one flat colour.
      const colours = Number(execFileSync('identify', ['-format', '%k', shot]).toString());
      assert.ok(colours > 16, `the screenshot has only ${colours} colours`);
    } finally {
      await visible.stop();
    }
  });

  // The files app's tree of the project.
  const TREE = '[data-app-body=files] [role=tree]';
  const query = (css) => app.driver.executeScript(
    'const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);

  test('a fresh start shows the welcome screen', async () => {
    const heading = await waitFor(() => query('[data-testid="welcome"] h1'), { what: 'the welcome screen' });
    assert.equal(heading, 'Think in boards, keep it in your repo');
    assert.equal(await app.driver.executeScript('return document.title'), 'kivo');
    const theme = await app.driver.executeScript('return document.documentElement.dataset.theme');
    assert.ok(theme === 'dark' || theme === 'light', `data-theme is ${theme}`);
  });

  test('a window on the welcome screen loads the Markdown renderer and the HTML sanitiser at once, with nothing opened', async () => {
    // Loaded ahead, the first card or preview that needs them finds them ready.
    await waitFor(() => app.driver.executeScript('return window.__KIVO_STORES__?.markdownReady?.() === true'),
      { what: 'the Markdown renderer and the sanitiser loaded', timeoutMs: 10_000 });
    assert.ok(await query('[data-testid="welcome"] h1'), 'still on the welcome screen');
    assert.deepEqual(await app.driver.executeScript('return window.__KIVO_STORES__.useProjects.getState().order'), []);
  });

  test('the embedded typefaces are what the window draws with, and their licences are served', async () => {
    // The page embeds Inter in 400, 500 and 600 and JetBrains Mono in 400, and no other face.
    const declared = await app.driver.executeScript(`
      return [...new Set([...document.fonts].map((f) => f.family.replace(/"/g, '') + ' ' + f.weight))].sort();`);
    assert.deepEqual(declared, ['Inter 400', 'Inter 500', 'Inter 600', 'JetBrains Mono 400']);
    // Faces load on demand: ask for the ones the welcome screen uses, then check they came from
    // the page's own assets.
    const faces = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      Promise.all(['400 13px Inter', '600 13px Inter', '400 13px "JetBrains Mono"'].map((f) => document.fonts.load(f, 'Aa')))
        .then(() => done([...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '') + ' ' + f.weight)),
              (e) => done(String(e)));`);
    assert.ok(Array.isArray(faces), `loading the faces failed: ${faces}`);
    for (const want of ['Inter 400', 'Inter 600', 'JetBrains Mono 400']) assert.ok(faces.includes(want), `${want} not loaded: ${faces}`);
    const family = await app.driver.executeScript('return getComputedStyle(document.body).fontFamily');
    assert.match(family, /^"?Inter"?,/);
    // The embedded face comes first, then the system's own fonts.
    const mono = await app.driver.executeScript('return getComputedStyle(document.documentElement).getPropertyValue("--font-mono")');
    assert.equal(mono.replace(/"/g, '').trim(), 'JetBrains Mono, ui-monospace, SFMono-Regular, DejaVu Sans Mono, Liberation Mono, monospace');
    // The drawing viewer embeds Noto Sans Symbols, so its licence is served with Inter's.
    for (const [file, name] of [['/fonts/OFL-Inter.txt', 'Inter'], ['/fonts/OFL-NotoSansSymbols.txt', 'Noto']]) {
      const text = await app.driver.executeAsyncScript(
        'fetch(arguments[0]).then((r) => r.text()).then(arguments[1], (e) => arguments[1](String(e)))', file);
      assert.match(text, /SIL Open Font License/, `${file}: ${text.slice(0, 80)}`);
      assert.match(text, new RegExp(name));
    }
  });

  test('a document element without data-theme shows the dark variant', async () => {
    const look = () => app.driver.executeScript(`
      const root = getComputedStyle(document.documentElement);
      const welcome = document.querySelector('[data-testid="welcome"]');
      return { theme: document.documentElement.getAttribute('data-theme'), app: root.getPropertyValue('--app').trim(),
        fg: root.getPropertyValue('--fg').trim(), scheme: root.colorScheme, display: root.display,
        body: getComputedStyle(document.body).backgroundColor, shown: !!welcome && welcome.getClientRects().length > 0 };`);
    // The theme store also sets the scheme on the element itself; the style sheet's is read here.
    const [theme, scheme] = await app.driver.executeScript(`const el = document.documentElement;
      const was = [el.getAttribute('data-theme'), el.style.colorScheme]; el.style.colorScheme = ''; return was;`);
    try {
      await app.driver.executeScript('document.documentElement.removeAttribute("data-theme")');
      assert.deepEqual(await look(), { theme: null, app: '14 15 17', fg: '230 232 235', scheme: 'dark', display: 'block',
        body: 'rgb(14, 15, 17)', shown: true });
      await app.driver.executeScript('document.documentElement.setAttribute("data-theme", "light")');
      assert.deepEqual(await look(), { theme: 'light', app: '244 245 247', fg: '22 25 30', scheme: 'light', display: 'block',
        body: 'rgb(244, 245, 247)', shown: true });
    } finally {
      await app.driver.executeScript(`document.documentElement.setAttribute('data-theme', arguments[0]);
        document.documentElement.style.colorScheme = arguments[1];`, theme, scheme);
    }
  });

  test('the first screen is laid out with its own faces already loaded', async () => {
    // A face still loading at the first layout is drawn with a stand-in first and laid out
    // again; the page loads the first screen's faces as its code starts, and they are in by the
    // time the boot has ended and the stage is drawn (the boot does not wait for them).
    await waitFor(() => app.driver.executeScript('return window.__KIVO_STEPS__?.has("interactive") === true'),
      { what: 'the interactive first screen' });
    const seen = await app.driver.executeScript(`
      return {
        inter: [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Inter' && f.status === 'loaded'
          && f.unicodeRange.toUpperCase().startsWith('U+0-FF,')).map((f) => f.weight).sort(),
        family: getComputedStyle(document.body).fontFamily,
      };`);
    assert.deepEqual(seen.inter, ['400', '500', '600']);
    // Only families a Linux desktop can have come before the generic one.
    assert.equal(seen.family.replace(/"/g, ''), 'Inter, system-ui, Noto Sans, sans-serif');
  });

  test('every character the first screen draws is in one of the page\'s own faces', async () => {
    // A character none of the embedded faces has sends the engine down the font stack to the
    // desktop's fonts, a series of font configuration look-ups for each size it is drawn at,
    // while the first screen is laid out.
    await waitFor(() => app.driver.executeScript('return window.__KIVO_STEPS__?.has("interactive") === true'),
      { what: 'the interactive first screen' });
    const missing = await app.driver.executeScript(`
      const ranges = [...document.fonts].flatMap((f) => f.unicodeRange.split(',').map((r) => {
        const [a, b] = r.trim().replace(/^U\\+/i, '').split('-').map((h) => parseInt(h, 16));
        return [a, b ?? a];
      }));
      const covered = (c) => ranges.some(([a, b]) => c >= a && c <= b);
      const out = [];
      const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const el = n.parentElement;
        if (!el || el.getClientRects().length === 0 || getComputedStyle(el).visibility !== 'visible') continue;
        for (const ch of n.data) {
          if (/\\s/.test(ch) || covered(ch.codePointAt(0))) continue;
          out.push(ch + ' in ' + el.tagName.toLowerCase() + (el.getAttribute('aria-label') ? ' "' + el.getAttribute('aria-label') + '"' : ''));
        }
      }
      return [...new Set(out)];`);
    assert.deepEqual(missing, []);
  });

  test('the window starts without the HTTP and zip libraries, which come with their first use', async () => {
    // Loading them and the libraries they bring (TLS, LDAP, SSH, the cryptography library, …)
    // is a cost every start paid for requests and archives the first screen never has.
    await waitFor(() => app.driver.executeScript('return window.__KIVO_STEPS__?.has("interactive") === true'),
      { what: 'the interactive first screen' });
    const { pid } = JSON.parse(fs.readFileSync(path.join(app.home.headlessHome, 'headless.json'), 'utf8'));
    const maps = fs.readFileSync(`/proc/${pid}/maps`, 'utf8');
    assert.equal(maps.includes('/libcurl.so'), false, 'libcurl was loaded with the window');
    assert.equal(maps.includes('/libzip.so'), false, 'libzip was loaded with the window');
  });

  test('opening a folder adds the project and lists its file tree', async () => {
    const root = await app.driver.executeAsyncScript(`
      const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
    assert.equal(root, project);
    await app.driver.executeScript('window.__KIVO_STAGE__.getState().openApp("files")');
    await waitFor(() => query(`${TREE} [data-path="README.md"]`), { what: 'the README row' });
    assert.equal(await query(`[data-project-tab="${project}"]`), 'atlas');
    const rows = await app.driver.executeScript(
      'return [...document.querySelectorAll(arguments[0])].map((e) => e.dataset.path)', `${TREE} [data-path]`);
    assert.deepEqual([...rows].sort(), ['README.md', 'src']);
    // The settings store saves the recent list after its quiet period.
    const recent = await waitFor(async () => (await invoke(app.driver, 'settings_load')).value?.recentWorkspaces,
      { what: 'the recent list to be saved' });
    assert.deepEqual(recent, [project]);
  });

  test('the window shows a workspace that keeps its projects and its session', async () => {
    const toasts = await app.driver.executeScript(
      'return window.__KIVO_STORES__.useUi.getState().toasts.filter((t) => t.kind === "error").map((t) => t.message)');
    assert.deepEqual(toasts, []);
    const docs = await waitFor(async () => {
      const d = (await invoke(app.driver, 'ws_load')).value;
      const id = d.catalog?.order?.[0];
      return id && d.catalog.items[id].projects.includes(project) && d.session?.windows?.main ? d : null;
    }, { what: 'the project in the workspace and the window in the session' });
    const id = docs.catalog.order[0];
    assert.equal(docs.session.windows.main.workspace, id);
    const presence = (await invoke(app.driver, 'ws_presence')).value;
    assert.equal(presence.main?.shown, id);
  });

  test('a file created outside appears in the tree', async () => {
    const t0 = Date.now();
    fs.writeFileSync(path.join(project, 'notes.md'), 'outside\n');
    await waitFor(() => query(`${TREE} [data-path="notes.md"]`),
      { timeoutMs: OUTSIDE_CHANGE_MS, what: 'notes.md in the tree' });
    console.log(`outside change shown after ${Date.now() - t0} ms`);
  });

  test('Shift+F10 opens the context menu of the focused tree row', async () => {
    await app.driver.executeScript('document.querySelector(arguments[0]).focus()', `${TREE} [data-path="README.md"]`);
    const { Key } = await import('selenium-webdriver');
    await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
    const items = await waitFor(() => app.driver.executeScript(
      'const m = document.querySelector("[role=menu][data-overlay]"); return m && [...m.querySelectorAll("[role=menuitem]")].map((e) => e.textContent)'),
    { what: 'the row menu' });
    // The files tree's row menu for a file: opening first, the trash last.
    assert.match(items[0], /^Open/);
    assert.ok(items.some((t) => t.startsWith('Copy relative path')), items.join(' | '));
    assert.match(items.at(-1), /^Move to Trash/);
    const focusedInMenu = await app.driver.executeScript('return document.activeElement.getAttribute("role")');
    assert.equal(focusedInMenu, 'menuitem');
    // A toast that comes while a menu is open lies above it, as above every other layer.
    await app.driver.executeScript('window.__KIVO_STORES__.toast("Copied", "success", undefined, { duration: 5000 })');
    await waitFor(() => query('[data-toast="success"]'), { what: 'the toast' });
    const layers = await app.driver.executeScript(`const z = (el) => Number(getComputedStyle(el).zIndex);
      return [z(document.querySelector("[role=menu][data-overlay]")), z(document.querySelector("[data-testid=toasts]"))]`);
    assert.ok(layers[1] > layers[0], `toasts ${layers[1]} over the menu ${layers[0]}`);
    assert.equal(layers[0], 200, 'a menu is a fixed layer at stacking level 200');
    await app.driver.executeScript('const ui = window.__KIVO_STORES__.useUi.getState(); for (const t of ui.toasts) ui.dismissToast(t.id)');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await app.driver.executeScript('return document.querySelector("[role=menu]") === null')),
      { what: 'the menu to close' });
  });

  test('a toast appears and leaves after its duration', async () => {
    await app.driver.executeScript('window.__KIVO_STORES__.toast("Saved the plan", "success", undefined, { duration: 800 })');
    const text = await waitFor(() => query('[data-toast="success"]'), { what: 'the toast' });
    assert.match(text, /Saved the plan/);
    await waitFor(async () => (await query('[data-toast="success"]')) === null, { timeoutMs: 5_000, what: 'the toast to leave' });
  });

  test('a theme patched from one window switches the other, and the first ignores its own echo', async () => {
    const rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    try {
      // A new window saves its settings once as it opens the workspace's projects (its recent
      // projects); that save carries the whole stored document to every window. It must be in
      // before the patch below, or it would bring the patched theme to this window as well.
      await app.driver.executeScript(`window.__settingsFrom = [];
        window.__KIVO_INTERNALS__.listen("settings:changed", (e) => window.__settingsFrom.push(e?.payload?.origin ?? null));`);
      const created = await invoke(app.driver, 'window_new', { options: { label: 'w2', focus: false } });
      assert.ok(created.ok, created.error);
      const snapshot = async () => (await rpc.call('state.snapshot', {}, { window: 'w2' })).result;
      const before = await waitFor(snapshot, { what: 'window w2 to answer' });
      await waitFor(() => app.driver.executeScript('return window.__settingsFrom.includes("w2")'), { what: 'window w2 to save its settings as it opens' });
      const mainTheme = await app.driver.executeScript('return document.documentElement.dataset.theme');
      assert.equal(before.theme, mainTheme);
      const next = mainTheme === 'dark' ? 'light' : 'dark';
      // The patch is sent by window "main" itself, not through its settings store: its own
      // echo must leave the store (and so the page) as it was.
      const patched = await invoke(app.driver, 'settings_patch', { patch: { theme: next } });
      assert.ok(patched.ok, patched.error);
      await waitFor(async () => (await snapshot())?.theme === next, { timeoutMs: 5_000, what: `w2 to show ${next}` });
      // Kept: the echo that must change nothing in this window has no event of its own here.
      await sleep(300);
      assert.equal(await app.driver.executeScript('return document.documentElement.dataset.theme'), mainTheme);
    } finally {
      rpc.close();
    }
  });
  // Runs after the theme test, which opened window w2.
  test('closing one of two regular windows removes it from the saved session', async () => {
    const session = async () => (await invoke(app.driver, 'ws_load')).value?.session;
    await waitFor(async () => (await session())?.windows?.w2, { what: 'w2 to save its session' });
    const closed = await invoke(app.driver, 'window_close', { label: 'w2' });
    assert.ok(closed.ok, closed.error);
    await waitFor(async () => !(await invoke(app.driver, 'window_list')).value?.some((w) => w.label === 'w2'), { what: 'w2 to close' });
    const after = await session();
    assert.equal(after.windows.w2, undefined);
    assert.ok(after.windows.main, 'the main window keeps its session');
  });

  test('a window opened with projects makes the root its request names first active, and none when that root did not open', async () => {
    const other = path.join(app.home.dir, 'borealis');
    fs.mkdirSync(other, { recursive: true });
    fs.writeFileSync(path.join(other, 'notes.md'), '# borealis\n');
    const rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    try {
      const cases = [
        { label: 'w5', init: { projects: [project, other], activeRoot: other }, active: other },
        // The focus names a folder that is not there: the request's activeRoot does not stand in.
        { label: 'w6', init: { projects: [project, other], focus: path.join(app.home.dir, 'gone'), activeRoot: other }, active: 'not other' },
      ];
      for (const c of cases) {
        const created = await invoke(app.driver, 'window_new', { options: { label: c.label, focus: false, init: c.init } });
        assert.ok(created.ok, created.error);
        const shot = await waitFor(async () => {
          const s = (await rpc.call('state.snapshot', {}, { window: c.label })).result;
          return s && s.projects?.length === 2 ? s : null;
        }, { what: `${c.label} to open both projects`, timeoutMs: 15_000 });
        await sleep(500);
        const { activeRoot } = (await rpc.call('state.snapshot', {}, { window: c.label })).result;
        if (c.active === other) assert.equal(activeRoot, other, c.label);
        else assert.notEqual(activeRoot, other, `${c.label}: ${JSON.stringify(shot.projects)}`);
        const closed = await invoke(app.driver, 'window_close', { label: c.label });
        assert.ok(closed.ok, closed.error);
      }
    } finally {
      rpc.close();
    }
  });
});
