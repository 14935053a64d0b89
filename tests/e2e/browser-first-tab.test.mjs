// A window with no Browser view and no web app runs the browser's background from its start
// (the web apps' background starts it) without opening a Browser view. The first tab the back
// end opens for an agent and one opened right after it open no Browser view either: they load
// and answer the agent off screen, and the Browser the user opens later takes both.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { execFile } from 'node:child_process';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { sleep, startApp, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';

const startPages = () => startPageServer({ '*': (req) => `<title>${req.url.slice(1)}</title><body>${req.url}</body>` });

describe('an agent\'s first tabs in a window without a Browser view', { timeout: 120_000 }, () => {
  let app;
  let pages;
  let controlDir;
  const url = (p) => `http://127.0.0.1:${pages.port}/${p}`;
  const kivo = (args) => new Promise((resolve) => {
    execFile(kivoLink, args, { env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), timeout: 60_000 }, (e, out, err) =>
      resolve({ code: e ? (e.code ?? 1) : 0, out, err }));
  });
  const windowTab = (id) => app.driver.executeScript(
    'const t = window.__KIVO_BROWSER__?.useBrowser.getState().tabs[arguments[0]]; return t ? { title: t.title } : null', id);
  const viewTabs = () => app.driver.executeScript(`
    const s = window.__KIVO_STAGE__?.getState?.() ?? null;
    if (!s) return null;
    return Object.values(s.views ?? {}).filter((v) => v.app === 'browser').flatMap((v) => (v.state?.tabs ?? []).map((t) => t.id ?? t));`);

  before(async () => {
    pages = await startPages();
    app = await startApp({ control: { enabled: true, external: true } });
    controlDir = path.join(app.home.headlessHome, 'control');
    await waitFor(() => app.driver.executeScript('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
  });

  after(async () => {
    await app?.stop();
    pages?.close();
  });

  test('the background runs with no Browser view; an agent\'s tabs open none, and go into the Browser opened later', async () => {
    await waitFor(() => app.driver.executeScript('return "__KIVO_BROWSER__" in window'), { what: 'the browser background' });
    // Well past the window's idle-time starts: still no Browser view.
    await sleep(4000);
    assert.equal(await app.driver.executeScript('return !!document.querySelector("[data-browser-view]")'), false);
    const [first, second] = await Promise.all([
      kivo(['browser.open', `url=${url('one')}`, 'session={"kind":"clean"}', '--json']),
      kivo(['browser.open', `url=${url('two')}`, 'session={"kind":"clean"}', '--json']),
    ]);
    assert.equal(first.code, 0, first.err);
    assert.equal(second.code, 0, second.err);
    const tabs = [JSON.parse(first.out).tab, JSON.parse(second.out).tab];
    for (const [i, tab] of tabs.entries())
      await waitFor(async () => ((await windowTab(tab))?.title === ['one', 'two'][i] ? true : null), { what: `tab ${i + 1} in the window's store` });
    // The dock says an agent uses them from the moment they were opened.
    const dock = () => app.driver.executeScript('return document.querySelector(\'[data-dock] [data-app="browser"]\')?.getAttribute("aria-description") ?? null');
    const said = await waitFor(async () => (/is using 2 tabs/.test((await dock()) ?? '') ? dock() : null), { what: 'the dock to count the agent\'s tabs' });
    assert.match(said, /is using 2 tabs/);
    // Past the orphan watcher's settle time: no view was made for them, none took them, and
    // the pages answer the agent where they are.
    await sleep(3000);
    assert.deepEqual(await viewTabs(), []);
    assert.equal(await app.driver.executeScript('return !!document.querySelector("[data-browser-view]")'), false);
    const read = await kivo(['browser.read', `tab=${tabs[1]}`, '--json']);
    assert.equal(read.code, 0, read.err);
    assert.match(JSON.parse(read.out).result.text, /\/two/);
    // The Browser the user opens takes both, once each.
    await app.driver.executeScript('window.__KIVO_STORES__.useStage.getState().openApp("browser")');
    const placed = await waitFor(async () => {
      const ids = await viewTabs();
      return ids && tabs.every((t) => ids.includes(t)) ? ids : null;
    }, { what: 'both tabs in the Browser view' });
    assert.deepEqual(placed.filter((id) => tabs.includes(id)).sort(), [...tabs].sort());
  });
});
