// What a page asks the person at the visible window, and what ends a load, in the real
// application: a confirm() is the engine's own dialog (no second form of kivo's beside it) and
// the page sees the answer given there; an agent's refused answer is not told as given; a
// notification request waits for the question's answer and gets it without a reload; a
// background tab's location request is asked once the tab is shown; a stop answers a waiting
// browser.wait at once; a download typed into a blank tab a link opened closes that tab.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { openBrowserWindow, openListedTab, typeAddress } from './lib/browser-window.mjs';
import { invoke, invokeOk, sleep, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';

const pages = {
  '/confirm.html': `<title>ask</title><body style="margin:0;height:100vh;background:#9cf"><script>
    addEventListener('load', () => setTimeout(() => { document.title = confirm('Go on?') ? 'yes' : 'no'; }, 300));
  </script></body>`,
  '/notify.html': `<title>notify</title><body style="margin:0;height:100vh;background:#fa0"><script>
    window.kept = Math.random();
    document.onclick = () => Notification.requestPermission().then((r) => { document.title = 'notify ' + r + ' ' + window.kept; });
  </script></body>`,
  '/where.html': `<title>where</title><script>
    addEventListener('load', () => setTimeout(() => navigator.geolocation.getCurrentPosition(
      () => { document.title = 'where granted'; },
      (e) => { document.title = 'where ' + (e.code === 1 ? 'denied' : 'granted'); }), 300));
  </script>`,
  '/plain.html': '<title>plain</title>',
};

describe('what pages ask, and stopped loads, in the visible window', { timeout: 240_000 }, () => {
  let w;
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const url = (p) => `http://127.0.0.1:${w.port}${p}`;
  const tabs = async () => (await invokeOk(app.driver, 'browser_state', {})).tabs;
  const tabOf = async (id) => (await tabs()).find((t) => t.id === id);
  const activeTab = () => js(`const v = document.querySelector("[data-browser-view]");
    return v ? window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state?.active ?? null : null;`);
  const openHere = async (p) => {
    const id = await activeTab();
    await invokeOk(app.driver, 'browser_navigate', { id, input: url(p) });
    await waitFor(async () => {
      const t = await tabOf(id);
      return t && !t.loading && t.url === url(p) ? t : null;
    }, { what: p });
    return id;
  };
  // The engine's own dialog is recorded nowhere; what waits on the page is told it holds the page.
  const heldBy = (id, dialog) => waitFor(async () => {
    const r = await invoke(app.driver, 'browser_agent', { args: { action: { action: 'wait', tab: id, text: 'never there', timeoutMs: 300 }, by: 'e2e' } });
    return !r.ok && String(r.error).includes(`the page shows ${dialog} and waits for it`) ? true : null;
  }, { what: `the page held by ${dialog}` });
  const question = (words) => js(`const d = [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].find((e) => e.textContent.includes(arguments[0]));
    return d ? d.textContent : null;`, words);
  const press = (label) => js(`[...document.querySelectorAll('[role=dialog] button, [role=alertdialog] button')].find((b) => b.textContent.trim() === arguments[0]).click();`, label);
  // The middle of the page area on the screen.
  const pageMiddle = () => js(`const r = document.querySelector('[data-browser-page]')?.getBoundingClientRect() ?? { left: 0, top: 120, width: 400, height: 300 };
    return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];`);

  before(async () => {
    w = await openBrowserWindow(() => '');
    // The slow page never answers: the server keeps it open.
    w.server.removeAllListeners('request');
    w.server.on('request', (req, res) => {
      const p = new URL(req.url, 'http://x').pathname;
      if (p.startsWith('/slow')) return;
      if (p.startsWith('/file/')) {
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Disposition': 'attachment; filename="typed.bin"' });
        res.end('typed');
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(pages[p] ?? '<title>missing</title>');
    });
    app = w.app;
    // The view's first tab, on a plain page.
    await typeAddress(app, url('/plain.html'));
  });

  after(async () => {
    await w?.close();
  });

  test('a confirm() shows the engine\'s dialog alone, and the page sees the answer given there', async () => {
    const id = await activeTab();
    await invokeOk(app.driver, 'browser_navigate', { id, input: url('/confirm.html') });
    await heldBy(id, 'a confirm “Go on?”');
    assert.equal((await tabOf(id)).dialog ?? null, null, 'no dialog recorded for kivo to answer');
    // A form of kivo's own would be drawn by the next frames.
    await painted(app.driver, { what: 'the window over the dialog' });
    assert.equal(await js('return document.querySelectorAll("[data-page-dialog]").length'), 0, 'no form of kivo\'s over the page');
    // The engine's dialog holds the keyboard: Enter is its OK.
    const [x, y] = await pageMiddle();
    execFileSync('xdotool', ['mousemove', String(x), String(y - 200)]);
    execFileSync('xdotool', ['key', 'Return']);
    const answered = await waitFor(async () => {
      const t = await tabOf(id);
      return t && t.title !== 'ask' ? t : null;
    }, { what: 'the page\'s answer' });
    assert.equal(answered.title, 'yes');
    assert.equal(answered.dialog ?? null, null);
  });

  test('an agent\'s answer to a dialog is refused with what holds the page, directly', async () => {
    const id = await activeTab();
    await invokeOk(app.driver, 'browser_navigate', { id, input: url('/confirm.html?agent') });
    await heldBy(id, 'a confirm “Go on?”');
    const r = await js(`return new Promise((done) => window.__KIVO_INTERNALS__.invoke('browser_agent', { args: { action: { action: 'dialog', tab: arguments[0], accept: true }, by: 'e2e' } })
      .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message || e) })));`, id);
    assert.equal(r.ok, false);
    // Told what holds the page, not that no dialog is open: the engine's own confirm is up.
    assert.match(r.e, /^the page shows a confirm “Go on\?” and waits for it; page dialogs cannot be answered on Linux/);
    // What the agent tried is on the tab, last: the refusal is the agent's answer alone, with
    // no failure note after it.
    const t = await tabOf(id);
    assert.equal(t.agent.log.at(-1), "Answer the page's dialog: OK", JSON.stringify(t.agent));
    assert.equal(t.agent.last, "Answer the page's dialog: OK");
    // A wait for a dialog ends at once with the one that is up, and says who can answer it.
    const waited = await invoke(app.driver, 'browser_agent', { args: { action: { action: 'wait', tab: id, dialog: true, timeoutMs: 5000 }, by: 'e2e' } });
    assert.equal(waited.ok, true, JSON.stringify(waited));
    const seen = (typeof waited.value === 'string' ? JSON.parse(waited.value) : waited.value).result;
    assert.equal(seen.ok, true);
    assert.deepEqual([seen.dialog.kind, seen.dialog.message], ['confirm', 'Go on?']);
    assert.match(seen.dialog.note, /^the page shows a confirm “Go on\?” and waits for it; page dialogs cannot be answered on Linux/);
    execFileSync('xdotool', ['key', 'Escape']);
    await waitFor(async () => ((await tabOf(id))?.title === 'no' ? true : null), { what: 'the page\'s cancel' });
  });

  test('a notification request is refused at once while the user is asked; allowing it reloads the page, whose next request is granted', async () => {
    const id = await openHere('/notify.html');
    const [x, y] = await pageMiddle();
    execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
    const text = await waitFor(() => question('notifications'), { what: 'the question' });
    assert.match(text, /Allow 127\.0\.0\.1:\d+ to use notifications\?/);
    // The words are the same for every kind of question, the page's reload named last.
    assert.match(text, /kivo remembers your choice for 127\.0\.0\.1:\d+ in this session \(Settings › Browser & links lists and resets it\)\. Allowing reloads the page\./);
    // The page is answered before the user: a request nobody decided yet is refused now.
    const refused = await waitFor(async () => {
      const t = await tabOf(id);
      return t && t.title.startsWith('notify ') ? t : null;
    }, { what: 'the page refused while the question is open' });
    assert.match(refused.title, /^notify denied 0\.\d+/);
    const before = refused.title.split(' ')[2];
    await press('Allow');
    // The allowance reloads the page: a new document, which has asked for nothing yet.
    await waitFor(async () => ((await tabOf(id))?.title === 'notify' ? true : null), { what: 'the page reloaded' });
    const [x2, y2] = await pageMiddle();
    execFileSync('xdotool', ['mousemove', String(x2), String(y2), 'click', '1']);
    const granted = await waitFor(async () => {
      const t = await tabOf(id);
      return t && t.title.startsWith('notify granted') ? t : null;
    }, { what: 'the renewed request granted from the saved decision' });
    assert.notEqual(granted.title.split(' ')[2], before, 'another document asked');
    assert.equal(await question('notifications'), null, 'no second question');
  });

  test('a background tab asking for the location gets the answer once shown', async () => {
    const front = await activeTab();
    const back = await openListedTab(app.driver, { url: url('/where.html') });
    // Whatever opened it, the front tab stays the one on screen.
    await js(`const v = document.querySelector("[data-browser-view]").dataset.browserView;
      window.__KIVO_STAGE__.getState().setViewState(v, { active: arguments[0] });`, front);
    // The engine holds a hidden page's request until the page is shown.
    await waitFor(async () => ((await tabOf(back.id))?.loading === false ? true : null), { what: 'the background page' });
    // Shown as the view shows a tab it lists.
    await js(`const v = document.querySelector("[data-browser-view]").dataset.browserView;
      const stage = window.__KIVO_STAGE__.getState();
      const t = arguments[0];
      const tabs = stage.views[v].state.tabs;
      stage.setViewState(v, { tabs: tabs.some((x) => x.id === t.id) ? tabs : [...tabs, { id: t.id, url: t.url, title: t.title, session: t.session }], active: t.id });`, back);
    const text = await waitFor(() => question('your location'), { what: 'the location question', timeoutMs: 20_000 });
    assert.match(text, /Allow 127\.0\.0\.1:\d+ to use your location\?/);
    // Asked by the tab now shown, the question reads as any other: no words name the tab.
    assert.match(text, /Allow 127\.0\.0\.1:\d+ to use your location\?[^]*?In the browser session “Default”\. kivo remembers your choice for 127\.0\.0\.1:\d+ in this session \(Settings › Browser & links lists and resets it\)\. Allowing reloads the page\./);
    await press("Don't allow");
    await waitFor(async () => ((await tabOf(back.id))?.title === 'where denied' ? true : null), { what: 'the page\'s refusal' });
  });

  test('a stop answers a waiting browser.wait at once with "the load was stopped"', async () => {
    const id = await openHere('/plain.html');
    await invokeOk(app.driver, 'browser_navigate', { id, input: url('/slow.html') });
    await waitFor(async () => ((await tabOf(id))?.loading ? true : null), { what: 'the slow load' });
    await js(`window.__waited = null;
      window.__KIVO_INTERNALS__.invoke('browser_agent', { args: { action: { action: 'wait', tab: arguments[0], timeoutMs: 60000 }, by: 'e2e' } })
        .then((v) => { window.__waited = { ok: true, v }; }, (e) => { window.__waited = { ok: false, e: String(e && e.message || e) }; });`, id);
    // A wait that did not wait would answer at once; nothing marks that it has not.
    await sleep(500);
    assert.equal(await js('return window.__waited'), null, 'the wait waits');
    await invokeOk(app.driver, 'browser_go', { id, what: 'stop' });
    const waited = await waitFor(() => js('return window.__waited'), { what: 'the wait\'s answer', timeoutMs: 5000 });
    assert.equal(waited.ok, false, JSON.stringify(waited));
    assert.match(waited.e, /the load was stopped/);
    const t = await waitFor(async () => {
      const now = await tabOf(id);
      return now && !now.loading ? now : null;
    }, { what: 'the tab stopped' });
    assert.equal(t.loadError ?? null, null, 'a stop is not shown as a failure');
  });

  test('a reload of a tab whose first load failed loads its address afresh', async () => {
    for (const what of ['reload', 'hardReload']) {
      // A port nothing listens on yet: the first load fails on a blank view.
      const later = http.createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end('<title>up now</title>'); });
      await new Promise((r) => later.listen(0, '127.0.0.1', r));
      const port = later.address().port;
      await new Promise((r) => later.close(r));
      const address = `http://127.0.0.1:${port}/back.html`;
      try {
        const { id } = await invokeOk(app.driver, 'browser_link_open', { args: { url: address, target: 'builtin', session: null, source: 'ui' } });
        await waitFor(async () => {
          const t = await tabOf(id);
          return t && !t.loading && t.loadError ? true : null;
        }, { what: `the failed first load (${what})` });
        await new Promise((r) => later.listen(port, '127.0.0.1', r));
        await invokeOk(app.driver, 'browser_go', { id, what });
        const t = await waitFor(async () => {
          const now = await tabOf(id);
          return now && !now.loading && now.title === 'up now' ? now : null;
        }, { what: `the page after ${what}` });
        assert.equal(t.loadError ?? null, null);
        assert.equal(t.url, address);
      } finally {
        later.close();
      }
    }
  });

  test('a download typed into a blank tab a link opened closes that tab', async () => {
    // A tab a link opened, on an address nothing answers.
    const opened = await invokeOk(app.driver, 'browser_link_open', { args: { url: 'http://127.0.0.1:9/', target: 'builtin', session: null, source: 'ui' } });
    const id = opened.id;
    // It shows no page of its own: the load failed on a blank view.
    await waitFor(async () => {
      const t = await tabOf(id);
      return t && !t.loading && (await activeTab()) === id && (t.url === 'about:blank' || t.loadError) ? true : null;
    }, { what: 'the failed tab' });
    const field = await app.driver.findElement({ css: '[data-browser-address]' });
    await field.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await field.sendKeys(url('/file/typed.bin'), Key.ENTER);
    await waitFor(async () => ((await invokeOk(app.driver, 'browser_downloads', {})).find((r) => r.name === 'typed.bin' && r.state === 'done') ?? null), { what: 'the download' });
    // A tab a link opened that shows no page and has no history was there only for the
    // download: it closes once the download started.
    await waitFor(async () => ((await tabOf(id)) ? null : true), { what: 'the blank tab closed', timeoutMs: 10_000 });
  });
});
