// Windows pages ask for, in the real application: without the user's gesture a pop-up is
// blocked and the window says so; after a real click it becomes a tab, or, when the page asks
// for a size, a window of its own at that size, which the page can close again. A form posted
// into a new window keeps what it sends: it opens in a pop-up the engine loads with the body.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { invoke, invokeOk, sleep, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';
import { painted } from './lib/paint.mjs';
import { startPageServer } from './lib/pages.mjs';

// A browser tab's pop-up is titled after the site it shows and the opener's site.
const POPUPNAME = '^127\\.0\\.0\\.1 — 127\\.0\\.0\\.1$';

// The X windows whose name matches, with their sizes.
function windowsNamed(name) {
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--name', name]).toString().split('\n').filter(Boolean);
  } catch {
    return [];
  }
  return ids.map((id) => {
    const out = execFileSync('xdotool', ['getwindowgeometry', id]).toString();
    const m = out.match(/Geometry: (\d+)x(\d+)/);
    return { id, width: m ? Number(m[1]) : 0, height: m ? Number(m[2]) : 0 };
  });
}

describe('page-requested windows in the real application', { timeout: 240_000 }, () => {
  let app;
  let pages;
  const sent = [];
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    pages = await startPageServer({
      // Opens a window when clicked anywhere: the address and the features come in the query.
      '/pop.html': (req) => {
        const q = new URL(req.url, 'http://x').searchParams;
        return `<title>pop</title><body style="margin:0;width:100vw;height:100vh;background:#fa0"><script>
          document.onclick = () => window.open(${JSON.stringify(q.get('u') ?? '/child.html')}, '_blank', ${JSON.stringify(q.get('f') ?? '')});
        </script></body>`;
      },
      '/nogesture.html': '<title>nogesture</title><script>window.open("/child.html")</script>',
      '/nogesture-signin.html': (req) => `<title>nogesture</title><script>window.open("http://ann:secret@${req.headers.host}/child.html")</script>`,
      '/child.html': '<title>child</title><body style="background:#08f">child</body>',
      // Forms and a link into a new window, each sent when the page is clicked anywhere.
      '/form.html': (req) => {
        const q = new URL(req.url, 'http://x').searchParams;
        const method = q.get('m');
        const target = q.get('t') ?? '_blank';
        return `<title>form</title><body style="margin:0;width:100vw;height:100vh;background:#fa0">
          <form id=f method=${method} action="/sent.html" target="${target}"><input name=q value="hi there"><input name=n value=7></form>
          <script>document.onclick = () => f.submit();</script></body>`;
      },
      '/noopener.html': '<title>noopener</title><body style="margin:0"><a href="/child.html" target="_blank" rel="noopener" style="display:block;width:100vw;height:100vh;background:#fa0">go</a></body>',
      // Keeps what a form posts, then closes its window.
      '/sent.html': (req, res) => {
        let body = '';
        req.on('data', (c) => { body += c; });
        req.on('end', () => {
          sent.push({ method: req.method, url: req.url, body });
          res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
          res.end('<title>sent</title><body style="background:#0f8">sent<script>setTimeout(() => window.close(), 2500)</script></body>');
        });
        return true;
      },
      '/closing.html': '<title>closing</title><body style="background:#0f8"><script>console.log("said in the pop-up", location.pathname); setTimeout(() => window.close(), 2000)</script></body>',
      '/staying.html': '<title>staying</title><body style="background:#f08"><input id="f" value="ab" autofocus style="position:fixed;left:0;top:0;width:100%;height:100%;font-size:12px"></body>',
    });
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await js(`window.__seen = [];
      for (const name of ['browser:window-blocked', 'browser:open'])
        window.__KIVO_INTERNALS__.listen(name, (e) => window.__seen.push({ name, payload: e && e.payload !== undefined ? e.payload : e }));`);
    // A Browser view: its background shows the window's notices.
    const dock = await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="browser"]' }))[0], { what: 'the dock button' });
    await dock.click();
    await waitFor(() => js('return "__KIVO_BROWSER__" in window'), { what: 'the browser background' });
  });

  after(async () => {
    await app?.stop();
    pages?.close();
  });

  const seen = (name) => js('return window.__seen.filter((e) => e.name === arguments[0]).map((e) => e.payload)', name);
  const loaded = (id, title) => waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === id && !t.loading && t.title === title),
    { what: `tab ${id} loaded` });

  // Opens `url` in a tab shown over the interface; answers a function that clicks in it.
  async function shownTab(url, title) {
    const tab = await openListedTab(app.driver, { url });
    await loaded(tab.id, title);
    const where = await js('return [window.screenX, window.screenY]');
    const rect = { x: 40, y: 120, w: 300, h: 200 };
    await invokeOk(app.driver, 'browser_tab_show', { args: { id: tab.id, ...rect, visible: true, focus: true } });
    // The view is placed with the window's next frames; a click after them lands in the page.
    await painted(app.driver, { what: 'the tab shown' });
    const click = () => execFileSync('xdotool', ['mousemove', String(where[0] + rect.x + 150), String(where[1] + rect.y + 100), 'click', '1']);
    return { tab, click };
  }

  test('window.open without a gesture is blocked, reported to the window and told in a notice', async () => {
    const tab = await openListedTab(app.driver, { url: pages.url('/nogesture.html') });
    const blocked = await waitFor(async () => (await seen('browser:window-blocked')).find((p) => p.tab === tab.id), { what: 'browser:window-blocked' });
    assert.equal(blocked.url, pages.url('/child.html'));
    const notice = await waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message).find((m) => m.startsWith("Blocked a pop-up"))'),
      { what: 'the notice', timeoutMs: 10_000 });
    assert.equal(notice, `Blocked a pop-up from 127.0.0.1:${pages.port}`);
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'popup-blocked.png')]);
    assert.equal((await invokeOk(app.driver, 'browser_state', {})).tabs.length, 1, 'no tab for the blocked window');
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
    // An address with a password is told (and kept) without it.
    const signin = await openListedTab(app.driver, { url: pages.url('/nogesture-signin.html') });
    const told = await waitFor(async () => (await seen('browser:window-blocked')).find((p) => p.tab === signin.id), { what: 'the second browser:window-blocked' });
    assert.equal(told.url, `http://ann@127.0.0.1:${pages.port}/child.html`);
    await invokeOk(app.driver, 'browser_tab_close', { id: signin.id });
  });

  test('after a click, window.open without features opens a tab of the page', async () => {
    const { tab, click } = await shownTab(pages.url('/pop.html'), 'pop');
    click();
    const opened = await waitFor(async () => (await seen('browser:open')).find((p) => p.openerTab === tab.id), { what: 'browser:open', timeoutMs: 15_000 });
    assert.equal(opened.tab.url, pages.url('/child.html'));
    assert.equal(opened.tab.openedBy, 'page');
    assert.equal(opened.select, true);
    assert.equal(opened.reveal, false);
    assert.deepEqual(windowsNamed(' — 127\\.0\\.0\\.1$'), [], 'no pop-up window');
    await invokeOk(app.driver, 'browser_tab_close', { id: opened.tab.id });
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('after a click, window.open with width=500,height=600 opens a 500 × 600 window that window.close() closes', async () => {
    const query = `?u=${encodeURIComponent('/closing.html')}&f=${encodeURIComponent('width=500,height=600')}`;
    const { tab, click } = await shownTab(pages.url(`/pop.html${query}`), 'pop');
    const tabsBefore = (await invokeOk(app.driver, 'browser_state', {})).tabs.length;
    click();
    const [win] = await waitFor(() => { const w = windowsNamed(POPUPNAME); return w.length ? w : null; },
      { what: 'the pop-up window', timeoutMs: 15_000 });
    assert.equal(win.width, 500);
    assert.equal(win.height, 600);
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'popup-window.png')]);
    assert.equal((await invokeOk(app.driver, 'browser_state', {})).tabs.length, tabsBefore, 'the pop-up is no tab');
    await waitFor(() => windowsNamed(POPUPNAME).length === 0, { what: 'the pop-up closed by its page', timeoutMs: 15_000 });
    // The pop-up's page carried its tab's page helper: what it logged is in the tab's console.
    const lines = await invokeOk(app.driver, 'browser_console', { id: tab.id });
    assert.ok(lines.some((r) => r.level === 'log' && r.text === 'said in the pop-up /closing.html'), JSON.stringify(lines));
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  for (const target of ['_blank', 'results']) test(`a form posted into a new window (target ${target}) opens in a pop-up that sends its fields once; the opener stays`, async () => {
    const { tab, click } = await shownTab(pages.url(`/form.html?m=post&t=${target}`), 'form');
    const tabsBefore = (await invokeOk(app.driver, 'browser_state', {})).tabs.length;
    sent.length = 0;
    click();
    await waitFor(() => windowsNamed(POPUPNAME).length === 1, { what: 'the pop-up window', timeoutMs: 15_000 });
    await waitFor(() => sent.length > 0, { what: 'the form sent' });
    await sleep(800);  // the answer painted in the pop-up for the picture
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'popup-posted.png')]);
    await waitFor(() => windowsNamed(POPUPNAME).length === 0, { what: 'the pop-up closed by its page', timeoutMs: 15_000 });
    assert.deepEqual(sent, [{ method: 'POST', url: '/sent.html', body: 'q=hi+there&n=7' }], 'one post with the fields, nothing sent again');
    const state = await invokeOk(app.driver, 'browser_state', {});
    assert.equal(state.tabs.length, tabsBefore, 'no tab for the posted window');
    assert.equal(state.tabs.find((t) => t.id === tab.id).url, pages.url(`/form.html?m=post&t=${target}`), 'the opener stays where it was');
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('a form posted from inside a pop-up into a new window opens a further pop-up that sends it once', async () => {
    const query = `?u=${encodeURIComponent('/form.html?m=post')}&f=${encodeURIComponent('width=500,height=600')}`;
    const { tab, click } = await shownTab(pages.url(`/pop.html${query}`), 'pop');
    const tabsBefore = (await invokeOk(app.driver, 'browser_state', {})).tabs.length;
    sent.length = 0;
    click();
    const [win] = await waitFor(() => { const w = windowsNamed(POPUPNAME); return w.length ? w : null; },
      { what: 'the pop-up with the form', timeoutMs: 15_000 });
    await sleep(800);  // its form page loaded before the click
    execFileSync('xdotool', ['mousemove', '--window', win.id, '200', '200', 'click', '1']);
    await waitFor(() => sent.length > 0, { what: 'the form sent' });
    await waitFor(() => windowsNamed(POPUPNAME).length === 2, { what: 'the further pop-up', timeoutMs: 15_000 });
    await waitFor(() => windowsNamed(POPUPNAME).length === 1, { what: 'the further pop-up closed by its page', timeoutMs: 15_000 });
    assert.deepEqual(sent, [{ method: 'POST', url: '/sent.html', body: 'q=hi+there&n=7' }]);
    assert.equal((await invokeOk(app.driver, 'browser_state', {})).tabs.length, tabsBefore, 'no tab for the posted window');
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
    await waitFor(() => windowsNamed(POPUPNAME).length === 0, { what: 'the pop-ups closed with their tab', timeoutMs: 15_000 });
  });

  // Windows that send no body keep their road: a new tab of the page at the address.
  for (const [name, page, title, address] of [
    ['a form sent by GET into a new window', '/form.html?m=get', 'form', '/sent.html?q=hi+there&n=7'],
    ['a link with rel=noopener', '/noopener.html', 'noopener', '/child.html'],
  ]) {
    test(`after a click, ${name} opens a tab at its address`, async () => {
      const { tab, click } = await shownTab(pages.url(page), title);
      sent.length = 0;
      click();
      const opened = await waitFor(async () => (await seen('browser:open')).find((p) => p.openerTab === tab.id), { what: 'browser:open', timeoutMs: 15_000 });
      assert.equal(opened.tab.url, pages.url(address));
      assert.equal(opened.tab.openedBy, 'page');
      assert.deepEqual(windowsNamed(' — 127\\.0\\.0\\.1$'), [], 'no pop-up window');
      if (address.startsWith('/sent.html')) {
        await waitFor(() => sent.length > 0, { what: 'the form sent' });
        assert.deepEqual(sent, [{ method: 'GET', url: address, body: '' }]);
      }
      assert.equal((await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab.id).url, pages.url(page), 'the opener stays where it was');
      await invokeOk(app.driver, 'browser_tab_close', { id: opened.tab.id });
      await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
    });
  }

  test('the pop-up the user is in answers where dictation goes, and Ctrl+W there closes it and leaves its tab open', async () => {
    const query = `?u=${encodeURIComponent('/staying.html')}&f=${encodeURIComponent('width=520,height=560')}`;
    const { tab, click } = await shownTab(pages.url(`/pop.html${query}`), 'pop');
    click();
    const [win] = await waitFor(() => { const w = windowsNamed(POPUPNAME); return w.length ? w : null; },
      { what: 'the pop-up window', timeoutMs: 15_000 });
    assert.equal(win.width, 520);
    await sleep(1500);  // three sweeps: it stays while its page does not close it
    assert.equal(windowsNamed(POPUPNAME).length, 1, 'still open');
    // A real click into the pop-up gives it the keyboard, then the key.
    execFileSync('xdotool', ['mousemove', '--window', win.id, '100', '100', 'click', '1']);
    execFileSync('xdotool', ['windowfocus', '--sync', win.id]);
    execFileSync('xdotool', ['key', 'End']);
    // The pop-up is the active window: where dictated text would go is asked of its page (its
    // field, caret after "ab" once the key has moved it there), not of the tab's, and nothing
    // is typed into the tab.
    const target = await waitFor(async () => { const t = await invokeOk(app.driver, 'browser_dictation_target', { tab: tab.id }); return t?.prev === 'b' ? t : null; },
      { what: 'the pop-up field as the dictation target' });
    assert.deepEqual(target, { prev: 'b', frame: false });
    assert.equal(await invokeOk(app.driver, 'browser_dictation_insert', { tab: tab.id, text: 'x', since: Date.now() }), false);
    // An agent's eval for the pop-up goes to the pop-up's page as a page call, and its answer
    // is that call's, not a refusal about frames, which it never named.
    const evaluated = await invoke(app.driver, 'browser_agent', { args: { action: { action: 'eval', tab: `${tab.id}.popup1`, expression: '1 + 1' }, by: 'e2e' } });
    const said = JSON.stringify(evaluated);
    assert.ok(!said.includes('frame'), said);
    assert.match(said, new RegExp(`pop-up ${tab.id}\\.popup1 |"result":"2"`), said);
    execFileSync('xdotool', ['key', 'ctrl+w']);
    await waitFor(() => windowsNamed(POPUPNAME).length === 0, { what: 'the pop-up closed', timeoutMs: 10_000 });
    const t = (await invokeOk(app.driver, 'browser_state', {})).tabs.find((x) => x.id === tab.id);
    assert.ok(t, 'the tab itself stays open');
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });
});
