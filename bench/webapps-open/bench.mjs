// Opening an installed web app from the dock against opening the same address in a browser
// tab of the same application: from the click on the app's dock entry (or the call that opens
// the tab) until its page has loaded and the tab host reports it, in one visible kivo under
// the test display. The app side also mounts its view each time, so the ratio errs against it.
// Runs alternate between the two sides; the medians are compared (goal: at most 1.1×).
import http from 'node:http';
import { startApp, invokeOk, sleep, waitFor } from '../../tests/e2e/lib/harness.mjs';
import { openListedTab } from '../../tests/e2e/lib/browser-window.mjs';

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : dflt;
};
const RUNS = opt('runs', 10);
const WARMUP = opt('warmup', 2);
const GOAL = 1.1;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const page = `<!doctype html><title>Bench Mail</title><h1>Inbox</h1>${'<p>Some message text in the list.</p>'.repeat(50)}`;
const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(page);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const start = `http://127.0.0.1:${server.address().port}/app/`;

const app = await startApp({ env: { KIVO_HEADLESS: '0' } });
try {
  const js = (code, ...a) => app.driver.executeScript(code, ...a);
  const made = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: start, name: 'Bench Mail' } });
  // The dock offers the apps of the shown workspace: the app joins it as an install from the window would.
  const ws = await waitFor(() => js('const w = window.__KIVO_WORKSPACES__; return (w && w.useWorkspaces.getState().current) || null'), { what: 'the shown workspace' });
  await invokeOk(app.driver, 'ws_catalog_member_op', { id: ws, op: { kind: 'webApps', op: 'add', value: made.id } });
  // The times the tab host reports a finished load, by tab, as the window hears them.
  await js(`window.__loaded = {};
    window.__KIVO_INTERNALS__.listen('browser:tab', (e) => { const t = e.payload ?? e;
      if (!t || t.loading !== false || !t.url) return;
      const key = t.session?.kind === 'app' ? 'app:' + t.id : t.id;
      if (!window.__loaded[key]) window.__loaded[key] = performance.now(); });`);
  const entry = await waitFor(async () => (await app.driver.findElements({ css: `[data-dock] [data-app="web:${made.id}"]` }))[0], { what: 'the dock entry' });
  const loadedAfter = async (t0, tab) => waitFor(async () => {
    const at = await js('return window.__loaded[arguments[0]] ?? null', tab);
    return at === null ? null : at - t0;
  }, { what: 'the page loaded', timeoutMs: 30_000 });

  const openApp = async () => {
    const t0 = await js('return performance.now()');
    await entry.click();
    const ms = await waitFor(async () => {
      const at = await js('const k = Object.keys(window.__loaded).find((x) => x.startsWith("app:")); const v = k ? window.__loaded[k] : null; if (k) delete window.__loaded[k]; return v;');
      return at === null ? null : at - t0;
    }, { what: 'the app page loaded', timeoutMs: 30_000 });
    await js(`const s = window.__KIVO_STAGE__.getState(); for (const id of Object.keys(s.views)) if (s.views[id].app === arguments[0]) s.forgetView(id);`, `web:${made.id}`);
    await invokeOk(app.driver, 'webapps_close', { id: made.id });
    return ms;
  };
  const openTab = async () => {
    const t0 = await js('return performance.now()');
    // Listed in a Browser view as it opens, as the window closes a tab no view takes.
    const tab = await openListedTab(app.driver, { url: start });
    const ms = await loadedAfter(t0, tab.id);
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
    return ms;
  };
  const times = { app: [], tab: [] };
  for (let i = 0; i < WARMUP + RUNS; i++) {
    for (const side of i % 2 ? ['tab', 'app'] : ['app', 'tab']) {
      const ms = side === 'app' ? await openApp() : await openTab();
      if (i >= WARMUP) times[side].push(ms);
      await sleep(300);
    }
  }
  const a = median(times.app);
  const t = median(times.tab);
  console.log(`web app from the dock ${a.toFixed(1)} ms · browser tab ${t.toFixed(1)} ms · ratio ${(a / t).toFixed(2)} (goal ≤ ${GOAL})`);
  console.log(a / t <= GOAL ? 'goal met' : 'goal missed');
} finally {
  await app.stop();
  server.close();
}
