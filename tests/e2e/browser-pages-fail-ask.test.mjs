// Pages that fail or ask, as a person meets them in the visible window: a site whose
// certificate the engine does not accept shows the failure panel with the engine's reason, a
// page whose web process dies shows "The page crashed" with the page's title and a Reload that
// brings the page back, and the location question of the page on screen names the site and
// the session without pointing at another tab.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { openBrowserWindow, typeAddress } from './lib/browser-window.mjs';
import { descendants, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';

const PAGES = {
  '/geo': '<title>Where</title><button style="width:100%;height:100vh" onclick="navigator.geolocation.getCurrentPosition(() => document.title = \'got\', (e) => document.title = \'refused \' + e.code)">where</button>',
};

// The application's own process in a visible run (no headless record names it): the one
// kivo-desktop whose home is the test's.
function appPid(home) {
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/comm`, 'utf8').trim() !== 'kivo-desktop') continue;
      if (fs.readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return Number(name);
    } catch { /* ended meanwhile, or not ours */ }
  }
  return null;
}

// The engine's web processes below the application, oldest first (their names are cut to 15
// characters). The oldest is the window's own interface, which loads before any page.
function webProcesses(root) {
  const started = (pid) => Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[19]);
  return descendants(root).filter((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces'); } catch { return false; }
  }).sort((a, b) => started(a) - started(b));
}

describe('pages that fail or ask in the visible window', { timeout: 180_000 }, () => {
  let w;
  let app;
  let tls;
  let certDir;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const panel = () => js('const p = document.querySelector("[data-browser-panel]"); return p ? { title: p.querySelector("h2")?.textContent, text: p.innerText, buttons: [...p.querySelectorAll("button")].map((b) => b.textContent) } : null');
  const tabOf = (id) => js('return window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]] ?? null', id);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const newTab = async () => {
    await (await app.driver.findElement({ css: '[data-browser-address]' })).click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return !!document.querySelector("[data-browser-start]")'), { what: 'a new tab' });
  };

  before(async () => {
    certDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-cert-'));
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'key.pem', '-out', 'cert.pem',
      '-days', '1', '-subj', '/CN=127.0.0.1'], { cwd: certDir, stdio: 'pipe' });
    tls = https.createServer({ key: fs.readFileSync(path.join(certDir, 'key.pem')), cert: fs.readFileSync(path.join(certDir, 'cert.pem')) },
      (req, res) => res.end('<title>Signed by nobody</title>'));
    await new Promise((r) => tls.listen(0, '127.0.0.1', r));
    w = await openBrowserWindow((u) => PAGES[u] ?? '<title>Green page</title><body style="margin:0;background:#00ff00;height:100vh">green</body>');
    app = w.app;
  });

  after(async () => {
    await w?.close();
    tls?.close();
    if (certDir) fs.rmSync(certDir, { recursive: true, force: true });
  });

  test('a certificate the engine does not accept: the failure panel with its reason and Retry', async () => {
    const url = `https://127.0.0.1:${tls.address().port}/`;
    const field = await app.driver.findElement({ css: '[data-browser-address]' });
    await field.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await field.sendKeys(url, Key.ENTER);
    const shown = await waitFor(panel, { what: 'the failure panel' });
    assert.equal(shown.title, `Couldn't open 127.0.0.1:${tls.address().port}`);
    assert.equal(await js('return document.querySelector("[data-browser-error-url]")?.textContent'), url);
    assert.match(await js('return document.querySelector("[data-browser-error-text]")?.textContent'), /TLS|certificate/i);
    assert.deepEqual(shown.buttons, ['Retry', 'Hand to agent']);
    shot('browser-failed-tls.png');
  });

  test('a page whose web process dies shows "The page crashed" with its title; Reload loads it again', async () => {
    await newTab();
    const id = await typeAddress(app, `http://127.0.0.1:${w.port}/green`);
    await waitFor(async () => (await tabOf(id))?.title === 'Green page' || null, { what: 'the page titled' });
    const pid = appPid(app.home.home);
    assert.ok(pid, 'the application process');
    // Every page's process, none of the window's own interface.
    const pages = webProcesses(pid).slice(1);
    assert.ok(pages.length > 0, 'a web process of the page');
    for (const p of pages) process.kill(p, 'SIGKILL');

    const crashed = await waitFor(async () => {
      const t = await tabOf(id);
      return t?.crashed ? t : null;
    }, { what: 'the tab marked crashed' });
    assert.equal(crashed.loading, false);
    assert.equal(crashed.title, 'Green page');
    const shown = await waitFor(async () => {
      const p = await panel();
      return p?.title === 'The page crashed' ? p : null;
    }, { what: 'the crash panel' });
    assert.match(shown.text, /Green page/);
    assert.deepEqual(shown.buttons, ['Reload']);
    shot('browser-page-crashed.png');

    await js('[...document.querySelectorAll("[data-browser-panel] button")].find((b) => b.textContent === "Reload").click()');
    const back = await waitFor(async () => {
      const t = await tabOf(id);
      return t && !t.crashed && !t.loading && t.title === 'Green page' ? t : null;
    }, { what: 'the page loaded again' });
    assert.equal(back.loadError, undefined);
    await waitFor(async () => (await panel()) === null || null, { what: 'the crash panel gone' });
    shot('browser-page-reloaded.png');
  });

  test('an address kivo does not open: a new tab shows the panel naming it, a live page stays on screen with its address', async () => {
    const refused = 'http://kivoasset.localhost/';
    const active = () => js(`const v = document.querySelector("[data-browser-view]");
      const id = v && window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state?.active;
      return id ? window.__KIVO_BROWSER__.useBrowser.getState().tabs[id] ?? null : null;`);
    const typeRefused = async () => {
      const field = await app.driver.findElement({ css: '[data-browser-address]' });
      await field.click();
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
      await field.sendKeys(refused, Key.ENTER);
    };
    // A new, empty tab: nothing else to show, so the refusal is the tab's failure, under the
    // address that was refused.
    await newTab();
    await typeRefused();
    const shown = await waitFor(panel, { what: 'the failure panel' });
    assert.equal(shown.title, "Couldn't open kivoasset.localhost");
    assert.equal(await js('return document.querySelector("[data-browser-error-url]")?.textContent'), refused);
    assert.equal(await js('return document.querySelector("[data-browser-error-text]")?.textContent'), 'kivo does not open this address in its browser');
    const failed = await active();
    assert.equal(failed.url, refused);
    assert.equal(failed.loading, false);
    shot('browser-refused-new-tab.png');

    // A tab showing a page: the page stays, the tab names it again and shows no failure.
    await newTab();
    const page = `http://127.0.0.1:${w.port}/green`;
    const id = await typeAddress(app, page);
    await typeRefused();
    const back = await waitFor(async () => {
      const t = await tabOf(id);
      return t && !t.loading && t.url === page ? t : null;
    }, { what: 'the tab back on its page' });
    assert.equal(back.loadError, undefined);
    // Later records change nothing: no failure comes after the page's address.
    await new Promise((r) => setTimeout(r, 500));
    assert.equal((await tabOf(id)).loadError, undefined);
    assert.equal((await tabOf(id)).url, page);
    assert.equal(await panel(), null);
    assert.equal(await js('return document.querySelector("[data-browser-address]").value'), page);
    shot('browser-refused-live-page.png');
  });

  test('the page on screen asks for the location: the question names the site and the session; "Don\'t allow" answers the page', async () => {
    await newTab();
    const id = await typeAddress(app, `http://127.0.0.1:${w.port}/geo`);
    await painted(app.driver, { what: 'the page shown' });
    const [x, y] = await js(`const r = document.querySelector("[data-browser-surface]").getBoundingClientRect();
      return [Math.round(window.screenX + r.x + r.width / 2), Math.round(window.screenY + r.y + r.height / 2)]`);
    execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
    const host = `127.0.0.1:${w.port}`;
    const question = await waitFor(() => js(`const d = [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].find((e) => e.textContent.includes('your location'));
      return d ? { title: d.querySelector('h2, [data-dialog-title]')?.textContent ?? null, text: d.innerText, buttons: [...d.querySelectorAll('button')].map((b) => b.textContent.trim()) } : null`),
    { what: 'the location question' });
    assert.match(question.text, new RegExp(`Allow ${host.replace(/\./g, '\\.')} to use your location\\?`));
    // The asking tab is the one on screen: nothing says it comes from another tab.
    assert.match(question.text, new RegExp(`^Allow [^\\n]+\\n+In the browser session “Default”\\. kivo remembers your choice for ${host.replace(/\./g, '\\.')} in this session \\(Settings › Browser & links lists and resets it\\)\\. Allowing reloads the page\\.`));
    assert.doesNotMatch(question.text, /From the tab/);
    // The question's own two answers are its only buttons: no "Cancel" beside them.
    assert.deepEqual(question.buttons, ["Don't allow", 'Allow']);
    shot('browser-location-question.png');
    // Esc leaves the question unanswered: the page is refused, and nothing is remembered, so
    // the next request asks again.
    await js(`const d = [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].find((e) => e.textContent.includes('your location'));
      const b = d.querySelector('button'); b.focus();
      b.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));`);
    await waitFor(async () => (await tabOf(id))?.title === 'refused 1' || null, { what: 'the page told no after Esc' });
    const permissions = async () =>
      JSON.parse(await js('return window.__KIVO_INTERNALS__.invoke("browser_permissions", { session: arguments[0] }).then((v) => JSON.stringify(v))', (await tabOf(id)).session));
    assert.deepEqual(await permissions(), []);
    // The engine keeps a page's refusal for that page: a new load of it asks again.
    await typeAddress(app, `http://127.0.0.1:${w.port}/geo`);
    await waitFor(async () => { const t = await tabOf(id); return t && !t.loading && t.title === 'Where' ? t : null; }, { what: 'the page loaded again' });
    await painted(app.driver, { what: 'the page shown again' });
    execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
    await waitFor(() => js(`return [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].some((e) => e.textContent.includes('your location')) || null`),
      { what: 'the location question asked again' });
    await js(`[...document.querySelectorAll('[role=dialog] button, [role=alertdialog] button')].find((b) => b.textContent.trim() === "Don't allow").click()`);
    // The waiting request gets the refusal where it asked (code 1: permission denied).
    await waitFor(async () => (await tabOf(id))?.title === 'refused 1' || null, { what: 'the page told no' });
    // "Don't allow" is remembered.
    await waitFor(async () => (await permissions()).some((r) => r.allow === false && r.kind === 'geolocation') || null, { what: 'the refusal remembered' });
  });
});
