// The inbox as a new user meets it, in the real window: a GitHub and a GitLab account on fakes
// of their hosts, GitLab rate-limited. The inbox lists what waits for review with a banner for
// the account that could not be read; a pull request updated since the user looked carries an
// unread dot until it is opened; one window claims the notifications, and a new review
// request, with the window in the background, gives one desktop notification; three at once
// give one that counts them; a pull request told on the desktop that comes on screen in the
// other window has its notice withdrawn. A project whose
// repository lives on a host without an account gets a button to connect that host.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { defaultState as githubState, pr7, startGithub } from '../fakes/github.mjs';
import { defaultState as gitlabState, mr7, startGitlab } from '../fakes/gitlab.mjs';
import { buildDir, clickWhenReady, freshHome, gitIn, interfaceFocus, invoke, invokeOk, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { pressRefresh } from './lib/pulls.mjs';
import { connectAgent } from './lib/rpc.mjs';
import { watchNotifications } from './lib/notifications.mjs';

const GH_TOKEN = 'ghp-e2e-inbox-0123456789';
const GL_TOKEN = 'glpat-e2e-inbox-0123456789abcdef';
const RESET = Math.floor(Date.now() / 1000) + 3600;

describe('the inbox of every account in the real window', { timeout: 150_000 }, () => {
  let app;
  let gh;
  let gl;
  let wm;
  let monitor;
  let other;
  let ghAccount;
  let glAccount;
  let started;
  let controlDir;
  let rpc;
  let server;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const jsAsync = (code, ...args) => app.driver.executeAsyncScript(code, ...args);
  const text = (css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const xdo = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();
  const ghKey = (n) => `127.0.0.1:${gh.port}/o/r#${n}`;
  // The user's "Refresh"; the window's own, which nobody asked for, is `quietRefresh`.
  const refresh = () => pressRefresh(app.driver);
  const quietRefresh = () => jsAsync(`const done = arguments[arguments.length - 1];
    window.__KIVO_PULLS__().then((p) => p.refreshInbox()).then(() => done(true), (e) => done(String(e)));`);

  before(async () => {
    if (process.env.KIVO_E2E_SHOTS) fs.mkdirSync(process.env.KIVO_E2E_SHOTS, { recursive: true });
    gh = await startGithub();
    gl = await startGitlab();
    gh.github = { ...githubState(), token: GH_TOKEN, prs: {
      'o/r#5': pr7({ title: 'Fix the login redirect', updatedAt: '2026-03-02T10:00:00Z', reviewRequested: ['octocat'] }),
      'o/r#6': pr7({ title: 'Draft: new settings page', updatedAt: '2026-03-01T10:00:00Z', author: 'octocat', draft: true }),
    } };
    gl.gitlab = { ...gitlabState(), token: GL_TOKEN, mrs: { 'g/sub/app!7': mr7({ reviewerLogins: ['alice'] }) } };
    wm = await startWindowManager();
    monitor = await watchNotifications();
    // An agent's control channel, through which the second window is told to show a pull request.
    const home = freshHome();
    controlDir = path.join(home.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true, confirm: 'none' }));
    app = await startApp({ env: { KIVO_HEADLESS: '0', KIVO_SECRETS_BACKEND: 'file' }, home });
    started = Date.now();
    ghAccount = await invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://127.0.0.1:${gh.port}`, token: GH_TOKEN, username: null, org: null });
    glAccount = await invokeOk(app.driver, 'pr_account_add_token', { kind: 'gitlab', host: `http://127.0.0.1:${gl.port}`, token: GL_TOKEN, username: null, org: null });
    gl.gitlab.rateLimited = RESET;
    // A project to open the app in: a repository of its own whose only remote is on a host with
    // no account.
    const project = path.join(app.home.dir, 'site');
    fs.mkdirSync(project);
    gitIn(project, app.home.home)('init', '-q', '-b', 'main');
    gitIn(project, app.home.home)('remote', 'add', 'origin', 'https://git.example.org/team/site.git');
    await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await jsAsync(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
  });

  after(async () => {
    rpc?.close();
    server?.kill();
    other?.kill();
    monitor?.stop();
    await app?.stop();
    await gh?.close();
    await gl?.close();
    wm?.kill();
  });

  test('pr_inbox answers every account, the rate-limited one with its error', async () => {
    const inbox = await invokeOk(app.driver, 'pr_inbox', { scope: { kind: 'all' }, force: false });
    assert.deepEqual(inbox.accounts, [{ accountId: ghAccount.id }, { accountId: glAccount.id, error: `rate:${RESET}:HTTP 429: Retry later` }]);
    assert.deepEqual(inbox.sections.map((s) => [s.id, s.total, s.truncated, s.items.map((i) => i.key)]), [
      ['needsReview', 1, false, [ghKey(5)]],
      ['returned', 0, false, []],
      ['approved', 0, false, []],
      ['waiting', 0, false, []],
      ['drafts', 1, false, [ghKey(6)]],
    ]);
    const row = inbox.sections[0].items[0];
    assert.equal(row.accountId, ghAccount.id);
    assert.equal(row.title, 'Fix the login redirect');
    assert.equal(row.updatedAt, '2026-03-02T10:00:00Z');
    assert.ok(inbox.fetchedAt > Date.now() - 60_000);
  });

  test('the app shows "Needs my review (1)" and the rate-limit banner', async () => {
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    // With a project open the app starts on the project's side; these rows are in the review inbox.
    await click('[data-pulls-mode="inbox"]', 'the review inbox');
    // The one open project's repository is on no account's host: "All" has nothing to show.
    await waitFor(async () => /No pull requests in your open projects\.Show everywhere/.test(await text('[data-pulls-inbox]') ?? ''),
      { what: 'the empty "All" scope', timeoutMs: 20_000 });
    await click('[data-inbox-scope="everywhere"]', 'the Everywhere chip');
    const header = await waitFor(async () => {
      const t = await text('[data-inbox-section="needsReview"] > button');
      return t === 'Needs my review (1)' ? t : null;
    }, { what: '"Needs my review (1)"', timeoutMs: 20_000 });
    assert.equal(header, 'Needs my review (1)');
    // Every section in its order, "Approved" folded at first, an empty open one saying so.
    assert.deepEqual(await js(`return [...document.querySelectorAll('[data-inbox-section] > button')]
      .map((b) => [b.textContent, b.getAttribute('aria-expanded')])`), [
      ['Needs my review (1)', 'true'], ['Returned to me (0)', 'true'], ['Approved (0)', 'false'],
      ['Waiting for review (0)', 'true'], ['Drafts (1)', 'true']]);
    assert.equal(await text('[data-inbox-section="returned"] > div'), 'Nothing here.');
    assert.equal(await js('return document.querySelector(arguments[0]).querySelector("span[title]").title', `[data-pr-row="${ghKey(5)}"]`),
      'Not in an open project');
    assert.equal(await text('[data-inbox-mark-all]'), 'Mark all as read');
    const banner = await text(`[data-inbox-account-error="${glAccount.id}"]`);
    const resumes = new Date(RESET * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
    assert.equal(banner, `127.0.0.1:${gl.port}: rate limit · resumes ${resumes}`);
    assert.equal(await text('[data-inbox-section="drafts"] > button'), 'Drafts (1)');
    // The project's repository is on a host no account serves: the inbox offers to connect it.
    const connect = await waitFor(() => text('[data-inbox-unknown-host="git.example.org"]'), { what: 'the offer to connect git.example.org' });
    assert.equal(connect, "Connect git.example.org to see 1 repo's merge requests");
    // The accounts were new: nothing they had is unread.
    assert.equal(await js('return document.querySelector(arguments[0])?.dataset.unread', `[data-pr-row="${ghKey(5)}"]`), 'false');
    // The dock's button counts what waits for review.
    const badge = await js(`return [...document.querySelectorAll('[data-badge="main"]')].map((b) => b.textContent)`);
    assert.ok(badge.includes('1'), `dock badges: ${badge}`);
    shot('pulls-inbox.png');
  });

  test('a pull request updated since it was seen is unread until it is opened', async () => {
    gh.github.prs['o/r#5'].updatedAt = new Date(Date.now() + 1000).toISOString().replace(/\.\d+Z$/, 'Z');
    await refresh();
    const dot = `[data-pr-row="${ghKey(5)}"]`;
    await waitFor(async () => (await js('return document.querySelector(arguments[0])?.dataset.unread', dot)) === 'true', { what: 'the unread dot' });
    shot('pulls-inbox-unread.png');
    await click(dot, 'the #5 row');
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `[data-pr-tab="${ghKey(5)}"]`), { what: 'the #5 tab' });
    const seen = await waitFor(async () => {
      const doc = (await invoke(app.driver, 'pr_seen_get')).value;
      return doc?.seen?.[ghKey(5)]?.u === gh.github.prs['o/r#5'].updatedAt ? doc : null;
    }, { what: 'the seen mark of #5' });
    assert.equal(seen.v, 1);
    assert.ok(seen.baselinedAt[ghAccount.id] > 0);
    assert.equal(seen.baselinedAt[glAccount.id], undefined, 'an account whose inbox failed is not baselined');
    // Back in the inbox the dot is gone.
    await click('[data-strip-tab="home"]', 'the list tab');
    await waitFor(async () => (await js('return document.querySelector(arguments[0])?.dataset.unread', dot)) === 'false', { what: 'the read row' });
  });

  test('Alt+Enter on an inbox row opens it behind (shown, as none was in front), and Enter in front', async () => {
    const tabs = () => js('return [...document.querySelectorAll("[data-pr-tab]")].map((t) => t.dataset.prTab)');
    const home = () => js('return document.querySelector("[data-strip-tab=home]").getAttribute("aria-selected")');
    const row = `[data-pulls-inbox] [data-pr-row="${ghKey(6)}"]`;
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row), { what: 'the #6 row' });
    await js('document.querySelector(arguments[0]).focus()', row);
    await app.driver.actions().keyDown(Key.ALT).sendKeys(Key.ENTER).keyUp(Key.ALT).perform();
    await waitFor(async () => (await tabs()).includes(ghKey(6)), { what: 'the tab of #6' });
    // With no pull request in front, the one opened behind is the one shown.
    await waitFor(async () => (await js('return document.querySelector(arguments[0])?.getAttribute("aria-selected")', `[data-pr-tab="${ghKey(6)}"]`)) === 'true',
      { what: '#6 shown, as no tab was in front' });
    await click('[data-strip-tab="home"]', 'the inbox tab');
    await waitFor(async () => (await home()) === 'true', { what: 'the inbox in front again' });
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row), { what: 'the #6 row again' });
    await js('document.querySelector(arguments[0]).focus()', row);
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(async () => (await js('return document.querySelector(arguments[0])?.getAttribute("aria-selected")', `[data-pr-tab="${ghKey(6)}"]`)) === 'true',
      { what: '#6 in front' });
    await click(`[aria-label="Close r #6"]`, 'the close button of #6');
    await waitFor(async () => !(await tabs()).includes(ghKey(6)), { what: 'the tab of #6 closed' });
    await click('[data-strip-tab="home"]', 'the list tab');
  });

  test('one window claims the notifications; a new review request in the background is pushed, and a failed push is retried with back-off', async () => {
    // A second window: its notifier asks too and is refused while this one lives.
    await invokeOk(app.driver, 'window_new', { options: { label: 'w2', x: 900, y: 40, focus: false } });
    // The first window's notifier looks 15 s after the start: it claims and checks the open
    // tab (#5), but leaves the inbox to this window, which polls it on screen with the focus
    // (the notifier, started by then, has heard this window's inbox). Its delay is the
    // product's own clock, so the test lets it run down.
    await sleep(Math.max(0, started + 10_000 - Date.now()));
    await refresh();
    const before = gh.journal.length;
    const asked = () => gh.journal.slice(before).filter((r) => r.path.endsWith('/graphql')).map((r) => JSON.parse(r.body).query);
    assert.ok(Date.now() < started + 15_000, 'the notifier has not looked yet');
    await waitFor(() => asked().some((q) => q.includes('pullRequest(number')) || null, { timeoutMs: 30_000, what: 'the notifier checking the open tab' });
    assert.ok(!asked().some((q) => q.includes('search(query')), 'no inbox fetch of its own');
    assert.equal((await invoke(app.driver, 'pr_notify_claim')).value, true);
    gh.github.prs['o/r#8'] = pr7({ title: 'Add login page', updatedAt: new Date(Date.now() + 2000).toISOString().replace(/\.\d+Z$/, 'Z'), reviewRequested: ['octocat'] });
    other = spawn('xmessage', ['-name', 'elsewhere', 'elsewhere'], { stdio: 'ignore' });
    const otherId = await waitFor(() => { try { return xdo('search', '--onlyvisible', '--name', 'elsewhere').split('\n')[0]; } catch { return null; } },
      { what: 'the other window' });
    xdo('windowactivate', '--sync', otherId);
    await interfaceFocus(app.driver, false, 'the window in the background');
    await refresh();
    const call = await waitFor(() => {
      const t = monitor.text();
      const at = t.indexOf('member=Notify');
      // The monitor writes a call's arguments after its header, the expiry time last.
      return at >= 0 && /\n\s*int32 -?\d+/.test(t.slice(at)) && t.slice(at);
    }, { timeoutMs: 15_000, what: 'a Notify call on the bus' });
    assert.match(call, /string "r #8 · Add login page"/);
    assert.match(call, /string "Your review was requested"/);
    // The test's bus has no notification server, so that call failed: the next delivery tries
    // once more, and after a second failure the one after it waits (two deliveries later).
    const calls = () => monitor.text().split('member=Notify').length - 1;
    await refresh();
    await waitFor(() => calls() === 2 || null, { timeoutMs: 10_000, what: 'the retried Notify' });
    await refresh();
    // A held-back delivery makes no call, and nothing marks that: the test rests a moment.
    await sleep(1500);
    assert.equal(calls(), 2, 'held back after the second failure');
    // The notifier's state is stored: the snapshot holds #8, and the untold event is not marked sent.
    const stored = await waitFor(async () => {
      const st = (await invoke(app.driver, 'kv_load', { key: 'pulls-notify' })).value;
      return st?.snap?.prs?.[ghKey(8)] ? st : null;
    }, { what: 'the stored notifier state' });
    assert.equal(stored.v, 1);
    assert.ok(!Object.keys(stored.sent).some((id) => id.startsWith(`${ghKey(8)}|`)));
    shot('pulls-inbox-notified.png');
    assert.equal((await invoke(app.driver, 'pr_notify_claim')).value, true, 'the first window keeps its claim');
  });
  test("a new comment on the user's own pull request is told with its text", async () => {
    // #8 is octocat's own now; hubot comments, and the inbox counts one more.
    const pr = gh.github.prs['o/r#8'];
    pr.author = 'octocat';
    pr.comments += 1;
    (pr.posted ??= []).push({ id: 'IC_reply', author: { login: 'hubot', avatarUrl: 'https://avatars.example/hubot.png' },
      body: 'Looks   good\n now', createdAt: new Date().toISOString().replace(/\.\d+Z$/, 'Z'), lastEditedAt: null,
      url: 'https://github.example/o/r/pull/8#IC_reply', viewerCanUpdate: false, viewerCanDelete: false });
    await refresh();
    const told = await waitFor(() => monitor.text().split('member=Notify').slice(1).find((t) => t.includes('hubot: Looks good now')) ?? null,
      { timeoutMs: 15_000, what: 'the comment on the bus' });
    assert.match(told, /string "r #8 · Add login page"/);
  });

  test('three pull requests asking for the user in one delivery make one notice that counts them', async () => {
    const at = new Date(Date.now() + 3000).toISOString().replace(/\.\d+Z$/, 'Z');
    for (const n of [11, 12, 13]) gh.github.prs[`o/r#${n}`] = pr7({ title: `Change ${n}`, updatedAt: at, reviewRequested: ['octocat'] });
    const before = monitor.text().length;
    await refresh();
    const told = await waitFor(() => {
      const t = monitor.text().slice(before);
      const m = /string "(\d+) pull requests need you"/.exec(t);
      return m ? { count: Number(m[1]), text: t } : null;
    }, { timeoutMs: 15_000, what: 'the combined notice on the bus' });
    // The three new ones, and any earlier notice still waiting for its next try.
    assert.ok(told.count >= 3, told.text);
    const body = /need you"\n\s*string "([^"]*)"/.exec(told.text)[1];
    for (const n of [11, 12, 13]) assert.ok(body.split(', ').includes(`r #${n}`), body);
    assert.equal(body.split(', ').length, told.count, body);
    // One notice for all of them, not one per pull request.
    await sleep(500);
    assert.equal(monitor.text().slice(before).split('member=Notify').length - 1, 1, monitor.text().slice(before));
  });

  test('a refresh nobody asked for within 30 s of the last asks no host; the user\'s "Refresh" does', async () => {
    // The inbox's questions: GitHub's searches and everything GitLab hears (it only lists).
    const searches = () => gh.journal.filter((r) => r.path.endsWith('/graphql') && JSON.parse(r.body).query.includes('search(query')).length;
    const asked = () => searches() + gl.journal.length;
    await refresh();
    const at = Date.now();
    const [hosts, searched] = [asked(), searches()];
    assert.equal(await quietRefresh(), true);
    assert.equal(await quietRefresh(), true);
    // A question to a host would follow the refresh at once; nothing marks that none does.
    await sleep(500);
    assert.ok(Date.now() - at < 30_000);
    assert.equal(asked(), hosts, 'no inbox question to either host');
    await refresh();
    assert.ok(searches() > searched, 'the pressed refresh searched the inbox again');
  });

  test('a pull request told on the desktop that comes on screen in the other window has its notice withdrawn', async () => {
    // A notification server from now on: a notice it showed can be withdrawn. This window,
    // holding the claim, tells #8 on the desktop under the pull request's notice key, as its
    // notifier does.
    server = spawn(path.join(buildDir, 'kivo-notify-server'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    server.stdout.on('data', (d) => { out += d; });
    await waitFor(() => out.startsWith('ready\n') || out.startsWith('error'), { timeoutMs: 10_000, what: 'the notification server' });
    assert.ok(out.startsWith('ready'), out);
    await invokeOk(app.driver, 'notify_user', { title: 'r #8 · Add login page', body: 'Your review was requested', key: `pr:${ghKey(8)}`, terminalId: `pr:${ghKey(8)}` });
    await waitFor(() => out.includes('"summary":"r #8 · Add login page"') || null, { what: 'the notice shown' });
    const before = monitor.text().length;
    const closes = () => monitor.text().slice(before).split('member=CloseNotification').length - 1;
    // The second window shows #8 to the user, as an agent asks it to: the notice pushed from
    // this window goes.
    rpc = await connectAgent(controlDir);
    const shown = await rpc.call('pulls.open', { key: ghKey(8) }, { window: 'w2' });
    assert.equal(shown.result?.shown, true, JSON.stringify(shown));
    await waitFor(() => closes() > 0 || null, { timeoutMs: 15_000, what: 'the notice withdrawn on the bus' });
    await sleep(500);
    assert.equal(closes(), 1, monitor.text().slice(before));
    shot('pulls-inbox-withdrawn.png');
  });
});
