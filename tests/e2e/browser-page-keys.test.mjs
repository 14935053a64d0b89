// Keys and links of a page in the real window, pressed and clicked with real X input: the keys a
// page may use for itself (find, view source) reach the page first and the browser takes them
// only when the page let them pass; the keys taken before the page (the palette) never reach
// it; a web app's page keeps the tab keys; a link out of the tab's scope leaves the tab, one
// the page's own handler takes stays the page's. The events carry their members in the order
// the interface is promised: "browser:tab" in the tab record's own order, "browser:key" and
// "browser:window-key" tab first.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { interfaceFocus, invokeOk, sleep, waitFor } from './lib/harness.mjs';
import { openBrowserWindow, typeAddress } from './lib/browser-window.mjs';

const TAB_KEYS = ['id', 'window', 'session', 'url', 'title', 'loading', 'canGoBack', 'canGoForward', 'zoom', 'openedBy',
  'crashed', 'agent', 'scope', 'chromeless', 'favicon', 'loadError', 'dialog', 'asleep', 'waking', 'keepAwake',
  'emulation', 'audible', 'muted', 'camera', 'microphone', 'pinned', 'contentType', 'passkey'];

describe('a page\'s keys and links in the real window', { timeout: 240_000 }, () => {
  let app;
  let port;
  let close;
  const seen = [];
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const key = (k) => execFileSync('xdotool', ['key', k]);
  const events = (name) => js('return window.__ev.filter((e) => e[0] === arguments[0]).map((e) => e.slice(1))', name);
  let tab;
  // A point of the page's area on the X screen, by its share of the area's width and height.
  const at = async (fx, fy) => js(`const r = document.querySelector("[data-browser-surface]").getBoundingClientRect();
    return [Math.round(window.screenX + r.left + r.width * arguments[0]), Math.round(window.screenY + r.top + r.height * arguments[1])];`, fx, fy);
  const click = async (fx, fy) => {
    const [x, y] = await at(fx, fy);
    execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
  };
  const intoPage = async () => {
    await click(0.5, 0.9);
    await interfaceFocus(app.driver, false, 'the keyboard in the page').catch(async (e) => {
      throw new Error(`${e.message}: ${await js('return JSON.stringify({ active: document.activeElement?.outerHTML.slice(0, 200), view: window.__KIVO_STAGE__.getState().views[document.querySelector("[data-browser-view]").dataset.browserView].state })')}`);
    });
  };

  before(async () => {
    ({ app, port, close } = await openBrowserWindow((url) => {
      seen.push(url);
      if (url === '/keys') {
        // Links in the top half (one out of the tab's scope, one a page router takes), the rest
        // of the page free to click into.
        return `<title>Keys</title><body style="margin:0;height:100vh;background:#e22">
          <a id="out" href="http://localhost:${port}/away" style="display:block;height:25vh;background:#2e2">away</a>
          <a id="routed" href="http://localhost:${port}/routed" style="display:block;height:25vh;background:#22e">routed</a>
          <script>
            addEventListener("keydown", (e) => {
              if (!e.ctrlKey) return;
              if (e.code === "KeyF") { e.preventDefault(); fetch("/took-f"); }
              if (e.code === "KeyU") fetch("/saw-u");
              if (e.code === "KeyK") fetch("/saw-k");
            });
            document.getElementById("routed").addEventListener("click", (e) => { e.preventDefault(); fetch("/routed-by-page"); });
          </script></body>`;
      }
      if (url === '/app/') {
        return `<title>App</title><body style="margin:0;height:100vh;background:#e2e"><script>
          addEventListener("keydown", (e) => { if (e.ctrlKey || e.altKey) fetch("/app-saw-" + (e.ctrlKey ? "ctrl-" : "alt-") + e.code); });
        </script></body>`;
      }
      return `<title>P${url}</title><body style="margin:0;height:100vh;background:#888">${url}</body>`;
    }));
    await js(`window.__ev = [];
      for (const n of ['browser:tab', 'browser:key', 'browser:window-key'])
        window.__KIVO_INTERNALS__.listen(n, (e) => window.__ev.push([n, Object.keys(e.payload), e.payload]));`);
    // A tab kept to its own origin, shown in the Browser view beside a first one.
    const base = `http://127.0.0.1:${port}`;
    await typeAddress(app, `${base}/first`);
    const opened = await invokeOk(app.driver, 'browser_tab_open', { args: { url: `${base}/keys`, scope: { origin: base } } });
    tab = opened.id;
    // Listed in the view as the view lists a tab it opens, and shown.
    await js(`const v = document.querySelector("[data-browser-view]").dataset.browserView;
      const stage = window.__KIVO_STAGE__.getState();
      const t = arguments[0];
      stage.setViewState(v, { tabs: [...stage.views[v].state.tabs, { id: t.id, url: t.url, title: t.title, session: t.session }], active: t.id });`, opened);
    await waitFor(async () => {
      const t = await js('return window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]] ?? null', tab);
      return t && !t.loading && t.title === 'Keys' ? t : null;
    }, { what: 'the page' });
    await intoPage();
  });

  after(async () => {
    await close?.();
  });

  test('"browser:tab" lists the record\'s members in its own order', async () => {
    const records = (await events('browser:tab')).filter(([, p]) => p.id === tab);
    assert.ok(records.length > 0);
    for (const [keys] of records) {
      assert.deepEqual(keys.slice(0, 15), TAB_KEYS.slice(0, 15));
      assert.deepEqual(keys, TAB_KEYS.filter((k) => keys.includes(k)), 'the optional members keep their places too');
    }
  });

  test('Ctrl+F the page takes stays the page\'s; Ctrl+U it lets pass opens the source, after the page saw it', async () => {
    key('ctrl+f');
    await waitFor(() => seen.includes('/took-f'), { what: 'the page\'s own Ctrl+F' });
    await sleep(1000);
    assert.deepEqual((await events('browser:key')).filter(([, p]) => p.tab === tab), [], 'no browser key for a key the page took');
    assert.equal(await js('return !!document.querySelector(\'input[aria-label="Find in page"]\')'), false, 'no find bar');

    key('ctrl+u');
    const got = await waitFor(async () => (await events('browser:key')).find(([, p]) => p.tab === tab && p.key === 'view-source') ?? null,
      { what: 'the source key' });
    await waitFor(() => js('return [...document.querySelectorAll("[role=dialog]")].some((d) => d.textContent.includes("Source"))'), { what: 'the Source dialog' });
    key('Escape');
    await waitFor(() => js('return ![...document.querySelectorAll("[role=dialog]")].some((d) => d.textContent.includes("Source"))'), { what: 'the dialog closed' });
    await intoPage();
    assert.deepEqual(got[0], ['tab', 'key']);
    assert.ok(seen.includes('/saw-u'), 'the page had the key first');
  });

  test('Ctrl+K is the browser\'s before the page sees it, told tab first', async () => {
    key('ctrl+k');
    const got = await waitFor(async () => (await events('browser:key')).find(([, p]) => p.tab === tab && p.key === 'palette') ?? null,
      { what: 'the palette key' });
    await waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().paletteOpen'), { what: 'the palette' });
    key('Escape');
    await waitFor(async () => !(await js('return window.__KIVO_STORES__.useUi.getState().paletteOpen')), { what: 'the palette to close' });
    await intoPage();
    assert.deepEqual(got[0], ['tab', 'key']);
    assert.ok(!seen.includes('/saw-k'), 'the page never saw it');
  });

  test('a window key pressed in the page is told with the tab, the key and the window, in that order', async () => {
    key('ctrl+alt+o');
    const got = await waitFor(async () => (await events('browser:window-key')).find(([, p]) => p.tab === tab && p.key === 'overview') ?? null,
      { what: 'the overview key' });
    await js('window.__KIVO_STAGE__.getState().closeOverview()');
    await intoPage();
    assert.deepEqual(got[0], ['tab', 'key', 'window']);
  });

  test('a link the page routes itself stays in the page; one out of the scope leaves the tab', async () => {
    const recent = async () => (await invokeOk(app.driver, 'browser_links_recent', {})).map((l) => l.url);
    await click(0.5, 0.375);
    await waitFor(() => seen.includes('/routed-by-page'), { what: 'the page\'s own handler' });
    await sleep(1000);
    assert.ok(!(await recent()).some((u) => u.endsWith('/routed')), 'the page\'s link was not sent out');
    assert.ok(!seen.includes('/routed'));

    await click(0.5, 0.125);
    await waitFor(async () => (await recent()).includes(`http://localhost:${port}/away`), { what: 'the link out of the scope' });
    const shown = await js('return window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]].url', tab);
    assert.equal(shown, `http://127.0.0.1:${port}/keys`, 'the tab itself stays where it was');
  });

  // Last: the app's page is left over the Browser view.
  test('in a web app\'s page, Ctrl+Tab and Alt+1 are the page\'s', async () => {
    const base = `http://127.0.0.1:${port}`;
    const webapp = await invokeOk(app.driver, 'webapps_install',
      { args: { startUrl: `${base}/app/`, scope: `${base}/app/`, name: 'Keys app', icon: 'data:image/png;base64,AAAAAAAA' } });
    const appTab = (await invokeOk(app.driver, 'webapps_open', { id: webapp.id })).id;
    await waitFor(() => seen.includes('/app/'), { what: 'the app\'s page' });
    await invokeOk(app.driver, 'browser_tab_show', { args: { id: appTab, x: 40, y: 120, w: 600, h: 300, visible: true, focus: true } });
    const [x, y] = await js('return [Math.round(window.screenX + 340), Math.round(window.screenY + 270)]');
    execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
    await interfaceFocus(app.driver, false, 'the keyboard in the app\'s page');
    key('alt+1');
    await waitFor(() => seen.includes('/app-saw-alt-Digit1'), { what: 'the page\'s own Alt+1' });
    key('ctrl+Tab');
    await waitFor(() => seen.includes('/app-saw-ctrl-Tab'), { what: 'the page\'s own Ctrl+Tab' });
    await sleep(500);
    assert.deepEqual((await events('browser:key')).filter(([, p]) => p.tab === appTab).map(([, p]) => p.key), []);
  });
});
