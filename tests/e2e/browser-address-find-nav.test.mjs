// The address box, the find bar and the navigation buttons of a Browser view as a person uses
// them in the real window (openbox over Xvfb, real X keys and pointer): addresses the browser
// refuses, a suggestion chosen by the arrow keys, a page's window.open with and without a click, find over a page that changes under the bar, and Back, Forward, Stop and
// Reload while a page is still loading from a server that holds its answer.
// Screenshots go to KIVO_E2E_SHOTS when set.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { interfaceFocus, invokeOk, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { openBrowserWindow, recordToasts, typeAddress } from './lib/browser-window.mjs';

const FULL = 'margin:0;height:100vh;font-size:32px';

describe('address box, find bar and navigation buttons in the real window', { timeout: 300_000 }, () => {
  let app;
  let port;
  let close;
  const asked = [];
  // The text the find page shows; the page polls for it and reports each version it shows.
  let findText = 'kiwi kiwi kiwi';
  let findVersion = 0;
  // Answers held back until the test lets them go: a page that is still loading.
  const held = [];
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const key = (k) => execFileSync('xdotool', ['key', k]);
  const typeKeys = (text) => execFileSync('xdotool', ['type', '--delay', '20', text]);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const page = (p) => `http://127.0.0.1:${port}${p}`;
  const activeTab = () => js(`const v = document.querySelector("[data-browser-view]");
    const st = window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state;
    return st.active ? window.__KIVO_BROWSER__.useBrowser.getState().tabs[st.active] ?? null : null;`);
  const viewTabs = () => js(`const v = document.querySelector("[data-browser-view]");
    return window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state.tabs.map((t) => t.id);`);
  const addressValue = () => js('return document.querySelector("[data-browser-address]")?.value ?? null');
  const button = (label) => js(`const b = document.querySelector('[data-browser-view] [role=toolbar] button[aria-label="${label}"]');
    return b ? { disabled: b.disabled, title: b.title } : null;`);
  // A real click in the middle of the page surface.
  const clickPage = async () => {
    const r = await js('const r = document.querySelector("[data-browser-surface]").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]');
    const info = execFileSync('xwininfo', ['-name', 'kivo']).toString();
    const ox = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]);
    const oy = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]);
    execFileSync('xdotool', ['mousemove', String(Math.round(ox + r[0])), String(Math.round(oy + r[1])), 'click', '1']);
  };
  const focusAddress = async () => {
    key('ctrl+l');
    await waitFor(() => js('return document.activeElement?.matches("[data-browser-address]") ?? false'), { what: 'the address field holding the keys' });
  };
  // Leaves only the active tab open, so that each test starts from one tab.
  const onlyActive = async () => {
    const keep = (await activeTab()).id;
    for (const t of (await invokeOk(app.driver, 'browser_state', {})).tabs) if (t.id !== keep) await invokeOk(app.driver, 'browser_tab_close', { id: t.id });
    await waitFor(async () => (await viewTabs()).length === 1, { what: 'one tab in the view' });
  };

  before(async () => {
    ({ app, port, close } = await openBrowserWindow((url) => {
      asked.push(url);
      const p = url.split('?')[0];
      if (p === '/a') return `<title>Page A</title><body style="${FULL};background:#e22">Page A</body>`;
      if (p === '/b') return `<title>Page B</title><body style="${FULL};background:#22e">Page B</body>`;
      if (p === '/child') return `<title>child</title><body style="${FULL};background:#2c2">child</body>`;
      // Opens a window when clicked anywhere; /open-later opens one on its own, 12 s after it
      // loaded, when the focus the page got with its load no longer counts as the user's doing.
      if (p === '/open') return `<title>open</title><body style="${FULL};background:#0aa"><script>document.onclick = () => window.open("/child")</script></body>`;
      if (p === '/open-later') return `<title>open-later</title><body style="${FULL};background:#a0a"><script>setTimeout(() => { window.open("/child"); fetch("/opened-later"); }, 12000)</script></body>`;
      // Shows the text the test sets, and tells the server each version it shows and each key it gets.
      if (p === '/find') {
        return `<title>find</title><body style="${FULL};background:#fff"><div id="t"></div><script>
          let seen = -1;
          onkeydown = (e) => fetch("/key?k=" + encodeURIComponent(e.key));
          setInterval(async () => {
            const r = await (await fetch("/find-state")).json();
            if (r.v === seen) return;
            seen = r.v;
            document.getElementById("t").textContent = r.text;
            fetch("/shown?v=" + r.v);
          }, 100);
        </script></body>`;
      }
      if (p === '/find-state') return JSON.stringify({ v: findVersion, text: findText });
      // Held until the test lets it go.
      if (p === '/slow') return new Promise((resolve) => held.push(() => resolve(`<title>slow</title><body style="${FULL};background:#888">slow</body>`)));
      return '<title>other</title>';
    }));
    await recordToasts(app.driver);
    await typeAddress(app, page('/a'));
    await interfaceFocus(app.driver, false, 'the page holding the keys');
  });

  after(async () => {
    for (const release of held.splice(0)) release();
    await close?.();
  });

  test('Enter on an address the browser refuses shows why, loads nothing and gives the field its address back', async () => {
    const tab = await activeTab();
    for (const [typed, why] of [
      ['javascript:alert(1)', 'javascript: links are not opened in the built-in browser'],
      ['file:///etc/passwd', 'file: links are not opened in the built-in browser'],
      ['chrome://settings', 'chrome: links are not opened in the built-in browser'],
      ['about:config', 'about: links are not opened in the built-in browser'],
      // Looks like a host, but its port cannot be read: the parser's own words.
      ['example.com:99999', 'invalid port number'],
    ]) {
      await focusAddress();
      typeKeys(typed);
      key('Return');
      // Each refusal is a toast of its own (a toast's text also holds its icon and close mark).
      await waitFor(() => js('return window.__toasts.some((t) => t.includes(arguments[0]))', why), { what: `the refusal of ${typed}`, timeoutMs: 10_000 });
      await waitFor(async () => (await addressValue()) === page('/a'), { what: `the field showing the page's address again after ${typed}` });
      if (typed === 'javascript:alert(1)') shot('address-refused.png');
      const now = await activeTab();
      assert.equal(now.id, tab.id, 'no other tab');
      assert.equal(now.url, page('/a'));
      assert.equal(now.title, 'Page A');
    }
    assert.equal((await invokeOk(app.driver, 'browser_state', {})).tabs.length, 1, 'nothing opened');
    assert.ok(!asked.some((u) => /passwd|config|settings|99999/.test(u)), 'nothing asked of the server');
  });

  test('a suggestion chosen with the arrow keys is where Enter goes: a history row loads its page, a tab row switches to the tab', async () => {
    const options = () => js('return [...document.querySelectorAll("[data-browser-suggestions] [role=option]")].map((o) => ({ kind: o.dataset.suggestionKind, text: o.textContent }))');
    // Moves the highlight with Down to the first row of `kind`, then presses Enter.
    const choose = async (kind) => {
      const rows = await waitFor(async () => {
        const r = await options();
        return r.some((o) => o.kind === kind) ? r : null;
      }, { what: `a ${kind} row for page B` });
      assert.equal(rows[0].kind, 'search', `the typed words come first as a search: ${JSON.stringify(rows)}`);
      const at = rows.findIndex((o) => o.kind === kind);
      for (let i = 0; i <= at; i++) key('Down');
      await waitFor(() => js('return document.querySelectorAll("[data-browser-suggestions] [role=option]")[arguments[0]]?.getAttribute("aria-selected") === "true"', at),
        { what: `the ${kind} row highlighted` });
      shot(`address-suggestion-${kind}.png`);
      key('Return');
    };
    // Page B, visited once and left again, is in the history the suggestions read.
    const first = await typeAddress(app, page('/b'));
    await typeAddress(app, page('/a'));
    // Every address typed here is a typed visit: page A's first, typed into the view before it
    // had a tab, and the two typed over a page since.
    const counts = async () => {
      const rows = (await invokeOk(app.driver, 'browser_history', { query: {} })).visits;
      return [page('/a'), page('/b')].map((u) => rows.find((v) => v.url === u)).map((v) => v && [v.visits, v.typed]);
    };
    await waitFor(async () => JSON.stringify(await counts()) === JSON.stringify([[2, 2], [1, 1]]), { what: 'the typed visits', timeoutMs: 10_000 })
      .catch(async () => assert.deepEqual(await counts(), [[2, 2], [1, 1]]));
    await interfaceFocus(app.driver, false, 'page A holding the keys');
    await focusAddress();
    typeKeys('Page B');
    await choose('history');
    await waitFor(async () => {
      const t = await activeTab();
      return t.id === first && t.url === page('/b') && !t.loading;
    }, { what: 'page B from the history row' });
    await waitFor(async () => (await addressValue()) === page('/b') && !(await js('return !!document.querySelector("[data-browser-suggestions]")')), { what: 'the list closed' });

    // In a new tab, the same words offer the tab that shows page B.
    key('ctrl+t');
    await waitFor(() => js('return document.activeElement?.matches("[data-browser-address]") ?? false'), { what: 'the new tab\'s address field' });
    const blank = (await activeTab()).id;
    typeKeys('Page B');
    await choose('tab');
    await waitFor(async () => (await activeTab())?.id === first, { what: 'the tab of page B active again' });
    const left = (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === blank);
    assert.equal(left.url, 'about:blank', 'the new tab went nowhere');
    assert.ok(!asked.some((u) => u.includes('Page')), 'the typed words were not sent anywhere as an address');
    await invokeOk(app.driver, 'browser_tab_close', { id: blank });
    await onlyActive();
  });

  test('window.open after a click opens a tab; without a click it is blocked and the notice offers to open it', async () => {
    const opener = await typeAddress(app, page('/open'));
    await painted(app.driver, { what: 'the page shown' });
    await clickPage();
    const added = await waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id !== opener && t.url === page('/child')),
      { what: 'the tab of the clicked window.open', timeoutMs: 15_000 });
    assert.equal(added.openedBy, 'page');
    await waitFor(async () => (await viewTabs()).includes(added.id), { what: 'the tab in the view' });
    await invokeOk(app.driver, 'browser_tab_close', { id: added.id });

    // Time itself is tested here: a window the page asks for 12 s after the user last did
    // anything in it is the page's own doing, past the 10 s a gesture counts.
    const quiet = await typeAddress(app, page('/open-later'));
    await waitFor(() => asked.includes('/opened-later'), { what: 'the page asking for its window', timeoutMs: 30_000 });
    const notice = `Blocked a pop-up from 127.0.0.1:${port}`;
    await waitFor(() => js('return window.__toasts.some((t) => t.includes(arguments[0]))', notice), { what: 'the blocked pop-up notice', timeoutMs: 10_000 });
    shot('window-open-blocked.png');
    assert.equal((await invokeOk(app.driver, 'browser_state', {})).tabs.filter((t) => t.url === page('/child')).length, 0, 'no tab for the blocked window');
    // The notice's Open opens it right after its opener.
    await js(`const t = [...document.querySelectorAll('[data-toast]')].find((e) => e.textContent.includes(arguments[0]));
      [...t.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Open').click();`, notice);
    const opened = await waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.url === page('/child')), { what: 'the pop-up opened from the notice' });
    await waitFor(async () => {
      const ids = await viewTabs();
      return ids.indexOf(opened.id) === ids.indexOf(quiet) + 1;
    }, { what: 'the opened pop-up right after its opener' });
    await onlyActive();
  });

  test('find keeps its count right while the page gains and loses matches, and Escape gives the page the keys', async () => {
    await typeAddress(app, page('/find'));
    const shown = (v) => waitFor(() => asked.includes(`/shown?v=${v}`), { what: `the page showing version ${v}` });
    await shown(0);
    await interfaceFocus(app.driver, false, 'the find page holding the keys');
    key('ctrl+f');
    await waitFor(() => js('return document.activeElement?.matches(\'input[aria-label="Find in page"]\') ?? false'), { what: 'the find field' });
    const status = () => js('return document.querySelector("[data-browser-find-status]")?.textContent');
    typeKeys('kiwi');
    await waitFor(async () => (await status()) === '1 of 3', { what: '1 of 3' });
    key('Return');
    await waitFor(async () => (await status()) === '2 of 3', { what: '2 of 3' });

    // Two more matches on the page: the next step counts them.
    findText = 'kiwi kiwi kiwi kiwi kiwi';
    await shown(++findVersion);
    key('Return');
    await waitFor(async () => (await status()) === '3 of 5', { what: '3 of 5 once the page has five' });
    key('shift+Return');
    await waitFor(async () => (await status()) === '2 of 5', { what: 'back to 2 of 5' });

    // All gone: the step says so.
    findText = 'nothing here';
    await shown(++findVersion);
    key('Return');
    await waitFor(async () => (await status()) === 'No matches', { what: 'no matches once the page has none' });
    assert.equal(await js('return document.querySelector(\'input[aria-label="Find in page"]\').className.includes("danger")'), true, 'the field in the danger colour');

    // And back: a step finds them again without typing anew.
    findText = 'kiwi and kiwi';
    await shown(++findVersion);
    key('Return');
    await waitFor(async () => (await status()) === '1 of 2', { what: '1 of 2 once the page has two' });
    key('shift+Return');
    await waitFor(async () => (await status()) === '2 of 2', { what: 'a step back wraps to 2 of 2' });
    shot('find-changed-page.png');

    key('Escape');
    await waitFor(() => js('return !document.querySelector("[data-browser-find]")'), { what: 'the find bar closed' });
    await interfaceFocus(app.driver, false, 'the page holding the keys after Escape');
    // The page takes the keyboard as the bar goes; a key pressed before it has it is pressed again.
    const from = asked.length;
    await waitFor(() => {
      if (asked.slice(from).includes('/key?k=x')) return true;
      key('x');
      return false;
    }, { what: 'a key reaching the page' });
  });

  test('while a page loads, Stop stands in for Reload and ends the load; Back and Forward follow the history', async () => {
    // A new tab, with no history behind it.
    key('ctrl+t');
    await waitFor(() => js('return document.activeElement?.matches("[data-browser-address]") ?? false'), { what: 'the new tab\'s address field' });
    typeKeys(page('/a'));
    key('Return');
    await waitFor(async () => {
      const t = await activeTab();
      return t?.url === page('/a') && !t.loading;
    }, { what: 'page A in the new tab' });
    await onlyActive();
    await waitFor(async () => (await button('Reload')) !== null, { what: 'Reload' });
    assert.deepEqual(await button('Reload'), { disabled: false, title: 'Reload (Ctrl+R)' });
    // Back leads to the new tab's start page.
    assert.deepEqual(await button('Back'), { disabled: false, title: 'Back (Ctrl+[)' });
    assert.deepEqual(await button('Forward'), { disabled: true, title: 'Forward (Ctrl+])' });

    // The load of /slow is held by the server: the toolbar shows Stop.
    await focusAddress();
    typeKeys(page('/slow'));
    key('Return');
    await waitFor(async () => (await activeTab())?.loading && (await button('Stop')) !== null, { what: 'Stop while loading' });
    assert.deepEqual(await button('Stop'), { disabled: false, title: 'Stop' });
    assert.equal(await button('Reload'), null, 'no Reload while loading');
    shot('nav-loading-stop.png');
    await js('document.querySelector(\'[data-browser-view] [role=toolbar] button[aria-label="Stop"]\').click()');
    await waitFor(async () => !(await activeTab()).loading && (await button('Reload')) !== null, { what: 'Reload again once stopped' });
    assert.equal((await button('Reload')).disabled, false);
    shot('nav-stopped.png');
    for (const release of held.splice(0)) release();

    // A page that loads to its end: Back is there, and leads back while the next load is held.
    await typeAddress(app, page('/b'));
    await waitFor(async () => (await button('Back'))?.disabled === false, { what: 'Back enabled after a second page' });
    await focusAddress();
    typeKeys(page('/slow'));
    key('Return');
    await waitFor(async () => (await activeTab())?.loading, { what: 'the held load' });
    assert.equal((await button('Back')).disabled, false, 'Back stays usable while a page loads');
    await js('document.querySelector(\'[data-browser-view] [role=toolbar] button[aria-label="Back"]\').click()');
    await waitFor(async () => {
      const t = await activeTab();
      return !t.loading && t.title === 'Page A' && t.url === page('/a');
    }, { what: 'back to page A while /slow was held', timeoutMs: 15_000 });
    await waitFor(async () => (await button('Forward'))?.disabled === false, { what: 'Forward enabled after Back' });
    await js('document.querySelector(\'[data-browser-view] [role=toolbar] button[aria-label="Forward"]\').click()');
    await waitFor(async () => {
      const t = await activeTab();
      return !t.loading && t.url === page('/b');
    }, { what: 'forward to page B', timeoutMs: 15_000 });
    for (const release of held.splice(0)) release();

    // Reload while loading is Stop's place: Ctrl+R reloads the page and the held answer comes.
    await focusAddress();
    typeKeys(page('/slow'));
    key('Return');
    await waitFor(async () => (await activeTab())?.loading, { what: 'another held load' });
    // The tab loads from the moment Enter is taken; the server holds the request only once it
    // has come, and a release before that would let nothing go.
    await waitFor(() => held.length > 0, { what: 'the server holding /slow' });
    for (const release of held.splice(0)) release();
    await waitFor(async () => {
      const t = await activeTab();
      return !t.loading && t.title === 'slow';
    }, { what: 'the slow page once let go' });
    await interfaceFocus(app.driver, false, 'the slow page holding the keys');
    const from = asked.length;
    key('ctrl+r');
    await waitFor(async () => (await activeTab())?.loading && (await button('Stop')) !== null, { what: 'Stop during the reload' });
    assert.ok(asked.slice(from).includes('/slow'), 'the reload asked for the page again');
    for (const release of held.splice(0)) release();
    await waitFor(async () => !(await activeTab()).loading && (await button('Reload')) !== null, { what: 'Reload after the reload' });
  });
});
