// Send feedback from the dock, in a visible window under a real window manager (openbox) with
// a real pointer click (xdotool): the page it opens is on screen, in a Browser view, even when
// the window's Browser view had been hidden before. Screenshots go to KIVO_E2E_SHOTS.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { realClick as clickAt } from './lib/xpointer.mjs';

describe('Send feedback shows the page it opens', { timeout: 180_000 }, () => {
  let wm;
  let app;
  const shots = () => process.env.KIVO_E2E_SHOTS || os.tmpdir();
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(shots(), name)]);
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const realClick = (css) => clickAt(app.driver, css);
  // The Browser view the window shows (on the stage or in the panel), with its active tab's address.
  const shownBrowser = () => js(`const s = window.__KIVO_STAGE__.getState();
    const on = (id) => s.panel === id || JSON.stringify(s.tree).includes(JSON.stringify(id));
    const v = Object.values(s.views).find((x) => x.app === "browser" && on(x.id));
    const el = v && document.querySelector('[data-browser-view="' + v.id + '"]');
    if (!v || !el || !el.getClientRects().length) return null;
    const t = v.state?.active && window.__KIVO_BROWSER__?.useBrowser.getState().tabs[v.state.active];
    return t ? t.url : null;`);

  before(async () => {
    wm = await startWindowManager();
    // The feedback page lies on the internet: its load goes to a closed local port instead
    // (the driver's own plain-http connection is left alone).
    const proxy = 'http://127.0.0.1:9';
    app = await startApp({ env: { KIVO_HEADLESS: '0', https_proxy: proxy, HTTPS_PROXY: proxy } });
    await waitFor(() => js('return !!document.querySelector("[data-dock] [data-app=feedback]")'), { what: 'the dock' });
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('from the dock, with the Browser view hidden before', async () => {
    // A Browser view that the user hid: the window keeps it, off the screen.
    await realClick('[data-dock] [data-app="browser"]');
    await waitFor(() => js('return !!document.querySelector("[data-browser-address]")'), { what: 'the Browser view' });
    await js('const s = window.__KIVO_STAGE__.getState(); const v = Object.values(s.views).find((x) => x.app === "browser"); s.hideView(v.id);');
    await waitFor(async () => (await shownBrowser()) === null && !(await js('return !!document.querySelector("[data-browser-address]")')), { what: 'the Browser view hidden' });
    await realClick('[data-dock] [data-app="feedback"]');
    // A picture of the screen as it was, when the page never shows.
    const url = await waitFor(shownBrowser, { what: 'the feedback page on screen' }).catch((e) => { shot('feedback-not-shown.png'); throw e; });
    assert.match(url, /^https:\/\/kivo\.app\/feedback\?from=app/);
    await painted(app.driver, { what: 'the feedback page' });
    shot('feedback-shown.png');
  });
});
