// The notification claim handed over in the real windows: the main window holds it and has
// told the inbox as it was; a second window shows a Pull Requests view, whose inbox already
// lists a new review request the main window never told. When the main window closes, the
// second one takes the claim over at once and tells that review request on the desktop.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { defaultState, pr7, startGithub } from '../fakes/github.mjs';
import { interfaceFocus, invoke, invokeOk, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { watchNotifications } from './lib/notifications.mjs';

const TOKEN = 'ghp-e2e-notify-handover-0123456789';

describe('the notification claim when its window closes', { timeout: 150_000 }, () => {
  let app;
  let gh;
  let wm;
  let monitor;
  let other;
  const xdo = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();
  const key = (n) => `127.0.0.1:${gh.port}/o/r#${n}`;
  const searches = (from) => gh.journal.slice(from).filter((r) => r.path.endsWith('/graphql') && r.body.includes('search(query: $q0')).length;

  before(async () => {
    gh = await startGithub();
    gh.github = { ...defaultState(), token: TOKEN, prs: {
      'o/r#5': pr7({ title: 'Fix the login redirect', updatedAt: '2026-03-02T10:00:00Z', reviewRequested: ['octocat'] }),
    } };
    wm = await startWindowManager();
    monitor = await watchNotifications();
    app = await startApp({ env: { KIVO_HEADLESS: '0', KIVO_SECRETS_BACKEND: 'file' } });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://127.0.0.1:${gh.port}`, token: TOKEN, username: null, org: null });
  });

  after(async () => {
    other?.kill();
    monitor?.stop();
    await app?.stop();
    await gh?.close();
    wm?.kill();
  });

  test('the window left takes the claim over and tells what the closed one had not', async () => {
    // The main window holds the claim.
    assert.equal((await invoke(app.driver, 'pr_notify_claim')).value, true);
    // A second window opens at once, so that its notifier's clock runs beside the main
    // window's: it says where it is to the others as it starts, and looks 15 s later.
    await app.driver.executeScript(`window.__w2Started = null;
      window.__KIVO_INTERNALS__.listen('pulls-presence', (e) => { if (e.payload?.origin === 'w2' && window.__w2Started === null) window.__w2Started = Date.now(); });`);
    await invokeOk(app.driver, 'window_new', { options: { label: 'w2', x: 900, y: 40, focus: false } });
    const w2Started = await waitFor(() => app.driver.executeScript('return window.__w2Started'), { timeoutMs: 30_000, what: 'the second window\'s notifier' });
    // The main window's notifier's first look tells nothing and keeps the inbox as it is now.
    await waitFor(async () => {
      const st = (await invoke(app.driver, 'kv_load', { key: 'pulls-notify' })).value;
      return st?.snap?.prs?.[key(5)] ? st : null;
    }, { timeoutMs: 40_000, what: 'the main window\'s first look at the inbox' });

    // A review request arrives; the second window shows a Pull Requests view (from the menu,
    // with the window in front), which reads the inbox.
    gh.github.prs['o/r#8'] = pr7({ title: 'Add login page', updatedAt: new Date(Date.now() + 2000).toISOString().replace(/\.\d+Z$/, 'Z'), reviewRequested: ['octocat'] });
    const from = gh.journal.length;
    await invokeOk(app.driver, 'window_focus', { label: 'w2' });
    // The menu's pick goes to the window in front, which the window manager makes so in its own time.
    await waitFor(async () => (await invokeOk(app.driver, 'window_list')).find((w) => w.label === 'w2')?.focused || null, { what: 'the second window in front' });
    await invokeOk(app.driver, 'app_menu_pick', { id: 'app_pulls' });
    await waitFor(() => searches(from) > 0 || null, { timeoutMs: 30_000, what: 'the second window reading the inbox' });
    // The second window's notifier has looked too (15 s after it started) and was refused. Its
    // delay is the product's own clock and a refusal leaves no trace, so the test outwaits it.
    await sleep(Math.max(0, w2Started + 17_000 - Date.now()));
    assert.equal((await invoke(app.driver, 'kv_load', { key: 'pulls-notify' })).value.snap.prs[key(8)], undefined,
      'only the window holding the claim keeps the inbox it told');
    assert.equal(monitor.text().split('member=Notify').length - 1, 0);

    // Nobody looks at kivo: the news has to reach the desktop.
    other = spawn('xmessage', ['-name', 'elsewhere', 'elsewhere'], { stdio: 'ignore' });
    const otherId = await waitFor(() => { try { return xdo('search', '--onlyvisible', '--name', 'elsewhere').split('\n')[0]; } catch { return null; } },
      { what: 'the other window' });
    xdo('windowactivate', '--sync', otherId);
    await interfaceFocus(app.driver, false, 'the window in the background');
    await invoke(app.driver, 'window_close', { label: 'main' }).catch(() => {});
    const call = await waitFor(() => {
      const t = monitor.text();
      const at = t.indexOf('member=Notify');
      // The monitor writes a call's arguments after its header, the expiry time last.
      return at >= 0 && /\n\s*int32 -?\d+/.test(t.slice(at)) && t.slice(at);
    }, { timeoutMs: 40_000, what: 'a Notify call on the bus from the second window' });
    assert.match(call, /string "r #8 · Add login page"/);
    assert.match(call, /string "Your review was requested"/);
    assert.doesNotMatch(call, /Fix the login redirect/);
  });
});
