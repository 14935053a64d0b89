// A visible window (openbox over Xvfb) with a Browser view opened from the dock, and a local
// server answering its pages with `answer(path)` as HTML (or a promise of it). `home` starts the window on a home
// made beforehand; `server` and `wm` are for a test that starts the window again itself.
import http from 'node:http';
import { By, Key } from 'selenium-webdriver';
import { startApp, startWindowManager, waitFor } from './harness.mjs';

export async function openBrowserWindow(answer, { home } = {}) {
  const server = http.createServer((req, res) => {
    // An answer may come later (a promise), for a page that is to load slowly.
    void Promise.resolve(answer(req.url)).then((body) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(body);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const wm = await startWindowManager();
  const app = await startApp({ env: { KIVO_HEADLESS: '0' }, home });
  const has = (css) => app.driver.executeScript('return !!document.querySelector(arguments[0])', css);
  await waitFor(() => has('[data-dock]'), { what: 'the dock' });
  await (await app.driver.findElement(By.css('[data-dock] [data-app="browser"]'))).click();
  await waitFor(() => has('[data-browser-address]'), { what: 'the address bar' });
  return {
    app,
    port: server.address().port,
    server,
    wm,
    async close() {
      await app.stop();
      server.close();
      wm.kill();
    },
  };
}

// Types `url` into the Browser view's address bar and presses Enter; answers the id of the
// view's active tab once it shows that address and has finished loading.
export async function typeAddress(app, url) {
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  await app.driver.actions().clear();
  const field = await app.driver.findElement({ css: '[data-browser-address]' });
  await field.click();
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
  await field.sendKeys(url, Key.ENTER);
  return waitFor(async () => {
    const t = await js(`const v = document.querySelector("[data-browser-view]");
      const active = v && window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state?.active;
      return active ? window.__KIVO_BROWSER__.useBrowser.getState().tabs[active] ?? null : null;`);
    return t && t.url === url && !t.loading ? t.id : null;
  }, { what: `page ${url}` });
}

/**
 * Keeps the text of every toast the window shows from now on in `window.__toasts`, in order,
 * each once: a toast can come and go between two reads of the page.
 */
export async function recordToasts(driver) {
  await driver.executeScript(`window.__toasts = [];
    new MutationObserver(() => document.querySelectorAll('[data-toast]').forEach((t) => {
      if (!window.__toasts.includes(t.textContent)) window.__toasts.push(t.textContent);
    })).observe(document.body, { childList: true, subtree: true });`);
}

// Lists a tab record in a Browser view the way the interface lists a tab it opens in the
// background: at the end of the view's list, leaving the view's selection alone. The place is
// the Browser view on screen, else a hidden Browser view made for such tabs, which puts no page
// on screen that the test does not show itself. A tab some Browser view lists already stays
// where it is. (Page code: run in the window.)
const LIST_TAB = `(tab) => {
  const stage = window.__KIVO_STAGE__.getState();
  const browsers = Object.values(stage.views).filter((v) => v.app === 'browser');
  if (browsers.some((v) => (v.state?.tabs ?? []).some((t) => t.id === tab.id))) return;
  const entry = { id: tab.id, url: tab.url, title: tab.title, session: tab.session };
  const shown = document.querySelector('[data-browser-view]')?.dataset.browserView;
  const into = shown ?? browsers.find((v) => v.id === window.__kivoListedTabsView)?.id;
  if (into) {
    const st = stage.views[into].state ?? {};
    stage.setViewState(into, { tabs: [...(st.tabs ?? []), entry], active: st.active ?? null });
  } else {
    window.__kivoListedTabsView = stage.addHiddenView('browser', { state: { tabs: [entry], active: null } });
  }
}`;

/**
 * Opens a tab with the back end's `browser_tab_open` (`args` as that command takes them) and
 * lists it in a Browser view (see LIST_TAB), in the same turn of the window as the answer. A
 * window's browser closes a tab that no view takes within its settle time, so a test's tab must
 * have a place too. Answers the command's reply; a refused open throws, as `invokeOk` does.
 */
export async function openListedTab(driver, args) {
  const r = await driver.executeAsyncScript(`
    const [args, done] = arguments;
    const list = ${LIST_TAB};
    window.__KIVO_INTERNALS__.invoke('browser_tab_open', { args }).then((tab) => {
      list(tab);
      done({ ok: true, value: tab });
    }, (e) => done({ ok: false, error: typeof e === 'string' ? e : (e && e.message) || String(e) }));
  `, args);
  if (!r.ok) throw new Error(`browser_tab_open: ${r.error}`);
  return r.value;
}

/** Lists tab records the back end answered (a restore, say) in a Browser view, as `openListedTab` does. */
export async function listTabs(driver, tabs) {
  await driver.executeScript(`const list = ${LIST_TAB}; for (const tab of arguments[0]) list(tab);`, tabs);
}
