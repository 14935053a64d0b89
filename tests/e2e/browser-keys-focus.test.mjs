// The keyboard follows keyboard actions in the real window: real X key presses of Ctrl+Tab
// move through the tabs one a press, also when the page the last press left holds the
// keyboard as it hides; after the Source dialog, Escape and a click on More act at once; the
// address field, the bookmark screens and the tab search give the keys back as they close.
// Screenshots go to KIVO_E2E_SHOTS when set.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { interfaceFocus, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { openBrowserWindow, typeAddress } from './lib/browser-window.mjs';

describe('keyboard focus after keyboard actions', { timeout: 180_000 }, () => {
  let app;
  let port;
  let close;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const active = () => js(`const v = document.querySelector("[data-browser-view]");
    const st = window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state;
    return st.tabs.map((t) => t.id).indexOf(st.active);`);
  const key = (k) => execFileSync('xdotool', ['key', k]);
  // Where the window's own area starts on the X screen.
  const origin = () => {
    const info = execFileSync('xwininfo', ['-name', 'kivo']).toString();
    return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
  };

  before(async () => {
    ({ app, port, close } = await openBrowserWindow((url) => `<title>P${url}</title><body style="margin:0;background:#ee2222;height:100vh"><h1>${url}</h1></body>`));
    await typeAddress(app, `http://127.0.0.1:${port}/a`);
    // Enter in the address field of a Browser without tabs opens the page, and the page takes the keys.
    await interfaceFocus(app.driver, false, 'the keyboard in the first page after Enter');
    for (const p of ['b', 'c']) {
      key('ctrl+t');
      await waitFor(async () => (await js('return document.activeElement?.matches("[data-browser-address]") ?? false')), { what: 'the new tab\'s address field' });
      execFileSync('xdotool', ['type', '--delay', '20', `127.0.0.1:${port}/${p}`]);
      key('Return');
      await waitFor(async () => (await active()) === ['b', 'c'].indexOf(p) + 1 && (await js(`const v = document.querySelector("[data-browser-view]");
        const st = window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state;
        const t = window.__KIVO_BROWSER__.useBrowser.getState().tabs[st.active]; return !!t && t.url.endsWith("/${p}") && !t.loading;`)), { what: `the page /${p}` });
    }
    // The last page gets the keyboard as a click in it gives it.
    const r = await js('const r = document.querySelector("[data-browser-surface]").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]');
    const [ox, oy] = origin();
    execFileSync('xdotool', ['mousemove', String(Math.round(ox + r[0])), String(Math.round(oy + r[1])), 'click', '1']);
    await interfaceFocus(app.driver, false, 'the keyboard in the page');
  });

  after(async () => {
    await close?.();
  });

  test('each Ctrl+Tab moves to the next tab', async () => {
    assert.equal(await active(), 2);
    for (const expected of [0, 1, 2, 0]) {
      key('ctrl+Tab');
      await waitFor(async () => (await active()) === expected, { what: `tab ${expected} after Ctrl+Tab`, timeoutMs: 5_000 });
    }
    assert.equal(await js('return document.hasFocus()'), true, 'the window keeps the keyboard between presses');
  });

  test('after the Source dialog, a click on More opens its menu at once', async () => {
    key('ctrl+u');
    await waitFor(() => js('return [...document.querySelectorAll("[role=dialog]")].some((d) => d.textContent.includes("Source"))'), { what: 'the Source dialog' });
    shot('keys-source.png');
    key('Escape');
    await waitFor(() => js('return ![...document.querySelectorAll("[role=dialog]")].some((d) => d.textContent.includes("Source"))'), { what: 'the dialog closed by Escape' });
    await painted(app.driver, { what: 'the window without the dialog' });
    const more = await js('const r = document.querySelector(\'[data-browser-view] button[aria-label="More"]\').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]');
    const [ox, oy] = origin();
    execFileSync('xdotool', ['mousemove', String(Math.round(ox + more[0])), String(Math.round(oy + more[1])), 'click', '1']);
    await waitFor(() => js('return !!document.querySelector("[role=menu]")'), { what: 'the More menu after one click', timeoutMs: 5_000 });
    shot('keys-more-after-source.png');
    key('Escape');
  });

  // Each screen opened by its key and left by Escape hands the keyboard back to the page, where
  // the Browser's own keys go on working (Ctrl+F opens the find bar at once).
  test('the page takes the keys back after each screen, and Ctrl+F works next', async () => {
    const focused = (css) => js('return !!document.activeElement?.matches(arguments[0])', css);
    for (const [open, holder, what] of [
      ['ctrl+l', '[data-browser-address]', 'the address field'],
      ['ctrl+d', '[role=dialog] input', 'the bookmark editor'],
      ['ctrl+shift+alt+b', '[role=dialog] input[placeholder="Search bookmarks"]', 'the bookmark manager'],
      ['ctrl+shift+a', '[role=dialog] input', 'the tab search'],
    ]) {
      key(open);
      await waitFor(() => focused(holder), { what: `${what} holding the keys`, timeoutMs: 10_000 });
      key('Escape');
      await interfaceFocus(app.driver, false, `the page holding the keys after ${what}`);
      key('ctrl+f');
      await waitFor(() => focused('input[aria-label="Find in page"]'), { what: `the find bar after ${what}`, timeoutMs: 10_000 });
      key('Escape');
      await interfaceFocus(app.driver, false, `the page after the find bar (${what})`);
    }
  });

  test('an address typed over a shown page takes the page there with the keys', async () => {
    key('ctrl+l');
    await waitFor(() => js('return document.activeElement?.matches("[data-browser-address]") ?? false'), { what: 'the address field by Ctrl+L' });
    execFileSync('xdotool', ['type', '--delay', '20', `127.0.0.1:${port}/typed`]);
    key('Return');
    await waitFor(() => js(`const v = document.querySelector("[data-browser-view]");
      const st = window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state;
      const t = window.__KIVO_BROWSER__.useBrowser.getState().tabs[st.active]; return !!t && t.url.endsWith("/typed") && !t.loading;`), { what: 'the typed page' });
    await interfaceFocus(app.driver, false, 'the typed page holding the keys');
    key('ctrl+f');
    await waitFor(() => js('return !!document.activeElement?.matches(\'input[aria-label="Find in page"]\')'), { what: 'the find bar from the typed page', timeoutMs: 10_000 });
    key('Escape');
    await interfaceFocus(app.driver, false, 'the typed page after the find bar');
  });

  test('Escape in a new tab\'s address field leaves the keys with the view: Ctrl+L works next', async () => {
    key('ctrl+t');
    await waitFor(() => js('return document.hasFocus() && (document.activeElement?.matches("[data-browser-address]") ?? false)'), { what: 'the new tab\'s address field' });
    key('Escape');
    // The view itself holds the keys, or the new tab's blank page while it still loads.
    await waitFor(() => js('return !document.hasFocus() || (document.activeElement?.matches("[data-browser-view]") ?? false)'), { what: 'the view or its page holding the keys' });
    key('ctrl+l');
    await waitFor(() => js('return document.activeElement?.matches("[data-browser-address]") ?? false'), { what: 'the address field again by Ctrl+L' });
    key('Escape');
    key('ctrl+w');
    await waitFor(async () => (await js('const v = document.querySelector("[data-browser-view]"); return window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state.tabs.length')) === 3, { what: 'the blank tab closed by Ctrl+W' });
  });

  test('a load that ends on an error page leaves the keys with the view: Ctrl+L works next', async () => {
    key('ctrl+l');
    await waitFor(() => js('return document.hasFocus() && (document.activeElement?.matches("[data-browser-address]") ?? false)'), { what: 'the address field' });
    // The engine refuses port 1 (a restricted port): the load ends on an error page.
    execFileSync('xdotool', ['type', '--delay', '20', '127.0.0.1:1/']);
    key('Return');
    await waitFor(() => js(`const v = document.querySelector("[data-browser-view]");
      const st = window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state;
      const t = window.__KIVO_BROWSER__.useBrowser.getState().tabs[st.active]; return !!t && !t.loading && !!t.loadError;`), { what: 'the error page' })
      .catch(async (e) => {
        throw new Error(`${e.message}: ${await js(`const v = document.querySelector("[data-browser-view]");
          const st = window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state;
          return JSON.stringify({ field: document.querySelector("[data-browser-address]")?.value, active: st.active, tab: window.__KIVO_BROWSER__.useBrowser.getState().tabs[st.active] ?? null, focused: document.activeElement?.outerHTML.slice(0, 120) })`)}`);
      });
    await waitFor(() => js('return document.hasFocus() && (document.activeElement?.matches("[data-browser-view]") ?? false)'), { what: 'the view holding the keys' });
    shot('keys-error-page.png');
    // The find bar closed on a page that has no page of its own to take the keys back.
    key('ctrl+f');
    await waitFor(() => js('return document.activeElement?.matches(\'input[aria-label="Find in page"]\') ?? false'), { what: 'the find bar on the error page' });
    key('Escape');
    await waitFor(() => js('return document.activeElement?.matches("[data-browser-view]") ?? false'), { what: 'the view holding the keys after the find bar' });
    key('ctrl+l');
    await waitFor(() => js('return document.activeElement?.matches("[data-browser-address]") ?? false'), { what: 'the address field by Ctrl+L on the error page' });
    key('Escape');
  });

  // Last: Settings takes the Browser's place, so the Browser is gone from the window after it.
  test('"Browser settings…" chosen by keys gives Settings the keyboard, and Escape closes it', async () => {
    const more = await js('const r = document.querySelector(\'[data-browser-view] button[aria-label="More"]\').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]');
    const [ox, oy] = origin();
    execFileSync('xdotool', ['mousemove', String(Math.round(ox + more[0])), String(Math.round(oy + more[1])), 'click', '1']);
    await waitFor(() => js('return !!document.querySelector("[role=menu]")'), { what: 'the More menu' });
    for (let i = 0; i < 60 && !(await js('return (document.activeElement?.textContent ?? "").startsWith("Browser settings")')); i++) key('Down');
    key('Return');
    await waitFor(() => js('return document.hasFocus() && !!document.activeElement?.closest("[data-settings-app]") && document.activeElement.getAttribute("aria-current") === "page"'), { what: 'the keys on the Browser section of Settings' });
    shot('keys-settings-from-more.png');
    key('Escape');
    await waitFor(() => js('return !document.querySelector("[data-settings-app]")?.getClientRects().length'), { what: 'Settings closed by Escape' });
  });
});
