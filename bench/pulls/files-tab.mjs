// The Files tab of a pull request with 5,000 changed files against the source-control app's
// diff view of the same diff, in one real window driven through WebDriver:
//
// - a GitHub fake on 127.0.0.1 serves the pull request (5,000 files in its list) and the git
//   repository by smart HTTP; the user's project is a clone of it, so the Files tab diffs in
//   the clone ("local diff") and the source-control app shows the head commit, whose parent
//   is the base: both show the same 5,000-file diff (about 1.6 MB of text);
// - first paint: from the click on the Files tab (the pull request open on its Overview tab)
//   or from opening the commit's diff in the source-control view, to the first frame after
//   the diff's rows are in the page;
// - memory: PSS of the application with its web processes once the diff is shown and idle,
//   less the same just before it was opened (the app on screen without the diff), each the
//   median of five readings; every such sample is taken in a freshly started application on
//   the same home, so that the collector's timing after the other side's diff plays no part;
// - scroll: the diff scrolled by 90 px a frame for 240 frames; the mean and the slowest frame
//   interval.
//
// Rounds alternate the two sides; medians are compared. Goals: first paint and memory at most
// 1.3x, scroll frame time at most 1.2x.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { defaultState, pr7, startGithub } from '../../tests/fakes/github.mjs';
import { binary, gitIn, invokeOk, sleep, startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';
import { processTree, pssKb } from '../lib/procmem.mjs';

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : dflt;
};
const ROUNDS = Number(opt('rounds', 5));
const FILES = Number(opt('files', 5000));
const FRAMES = 240;
const SETTLE_MS = 2500; // idle this long before memory is read
const GOALS = { paint: 1.3, memory: 1.3, scroll: 1.2 };
const TOKEN = 'ghp-bench-files-tab-0123456789';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-files-tab-'));
const gh = await startGithub();
const host = `127.0.0.1:${gh.port}`;
const key = `${host}/o/r#7`;
let app = await startApp();
const js = (code, ...a) => app.driver.executeScript(code, ...a);
const home = app.home.home;
const appHome = app.home;

// The application's own processes (the UI and its web processes), found by its home.
function appPids() {
  const own = fs.realpathSync(binary);
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readlinkSync(`/proc/${name}/exe`) !== own) continue;
      if (!fs.readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue;
      return processTree(Number(name));
    } catch { /* ended meanwhile, or not ours */ }
  }
  throw new Error('the application process was not found');
}

// The application's PSS, the median of a few readings (the engine's collector runs at its own times).
async function appPss() {
  const seen = [];
  for (let i = 0; i < 5; i += 1) {
    seen.push(pssKb(appPids()));
    await sleep(300);
  }
  return median(seen);
}

// Runs `action` in the page and answers the ms to the first frame after `ready` matches.
function firstPaint(action, ready) {
  return app.driver.executeAsyncScript(`const [action, ready, done] = arguments;
    const t0 = performance.now();
    new Function(action)();
    const look = () => requestAnimationFrame(() => {
      if (!document.querySelector(ready)) return look();
      requestAnimationFrame(() => done(performance.now() - t0));
    });
    look();`, action, ready);
}

// Scrolls the element by 90 px a frame; answers the mean and the slowest frame interval.
function scrollFrames(box) {
  return app.driver.executeAsyncScript(`const [box, frames, done] = arguments;
    const el = document.querySelector(box);
    el.scrollTop = 0;
    const at = [];
    const step = (t) => {
      at.push(t);
      if (at.length > frames) {
        const d = at.slice(1).map((x, i) => x - at[i]);
        return done({ mean: d.reduce((a, b) => a + b, 0) / d.length, max: Math.max(...d), end: el.scrollTop });
      }
      el.scrollTop += 90;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);`, box, FRAMES);
}

try {
  // The host's repository: a base of FILES small files and a head that changes one line in each.
  const work = path.join(dir, 'work');
  fs.mkdirSync(path.join(work, 'src'), { recursive: true });
  const git = gitIn(work, home);
  git('init', '-q', '-b', 'main');
  git('config', 'user.name', 'Bench');
  git('config', 'user.email', 'bench@example.test');
  const body = (i, changed) => Array.from({ length: 8 }, (_, l) => (l === 3 && changed ? `export const v${i} = ${i + 1};` : `// line ${l} of ${i}`)).join('\n') + '\n';
  for (let i = 0; i < FILES; i += 1) fs.writeFileSync(path.join(work, 'src', `file${i}.ts`), body(i, false));
  git('add', '-A');
  git('commit', '-qm', 'Base');
  const base = git('rev-parse', 'HEAD').trim();
  git('checkout', '-qb', 'topic');
  for (let i = 0; i < FILES; i += 1) fs.writeFileSync(path.join(work, 'src', `file${i}.ts`), body(i, true));
  git('commit', '-qam', 'Change every file');
  const head = git('rev-parse', 'HEAD').trim();
  git('checkout', '-q', 'main');
  const served = path.join(dir, 'served');
  fs.mkdirSync(path.join(served, 'o'), { recursive: true });
  gitIn(dir, home)('clone', '-q', '--bare', work, path.join(served, 'o/r.git'));
  const bare = gitIn(path.join(served, 'o/r.git'), home);
  bare('update-ref', 'refs/pull/7/head', head);
  bare('update-ref', '-d', 'refs/heads/topic');
  gh.git = { root: served, down: false };
  gh.github = { ...defaultState(), token: TOKEN, prs: { 'o/r#7': pr7({ title: 'Change every file', files: FILES, threads: 0, comments: 0, headSha: head, baseSha: base }) } };
  const clone = path.join(dir, 'project');
  // Asynchronously: the fake that serves the clone answers from this process.
  await promisify(execFile)('git', ['clone', '-q', `http://${host}/o/r.git`, clone],
    { env: { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' } });

  // The account and the project, in the application as it is now.
  const prepare = async () => {
    await app.driver.manage().setTimeouts({ script: 300_000 });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://${host}`, token: TOKEN, username: null, org: null });
    await waitFor(async () => (await invokeOk(app.driver, 'ws_load'))?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, clone);
    await waitFor(async () => (await js('return window.__KIVO_STORES__.useProjects.getState().activeRoot')) === clone, { what: 'the project' });
  };
  // A freshly started application on the same home.
  const restart = async () => {
    await app.stop();
    app = await startApp({ home: appHome });
    await prepare();
  };
  await prepare();
  gh.recording = false;
  // The host lists the first files of a very large pull request only; the list shows as many.
  const listed = (await invokeOk(app.driver, 'pr_files', { key })).length;

  // One view at a time fills the stage: the pull request on its Overview tab, or the source-control view.
  const only = (app_, state) => js(`const [app, root, state] = arguments;
    const st = window.__KIVO_STORES__.useStage.getState();
    for (const id of Object.keys(st.views)) st.closeView(id);
    const id = window.__KIVO_STORES__.useStage.getState().addView(app, { root, state });
    window.__KIVO_STORES__.useStage.getState().toggleMaximize(id);
    return id;`, app_, clone, state);
  const pullsState = { tabs: [key], active: key, recent: [key], scope: { kind: 'all' }, mode: 'inbox',
    ui: { [key]: { tab: 'overview', file: null, scroll: {}, reviewedHead: head } } };
  const target = { root: clone, repo: '', spec: { kind: 'commit', sha: head, path: null }, title: 'Change every file' };
  const PR_VIEW = '[data-pr-detail] [data-testid="diff-view"]';
  const GIT_VIEW = '[data-testid="diff-pane"] [data-testid="diff-view"]';

  async function prSide() {
    await only('pulls', pullsState);
    await waitFor(() => js('return document.querySelectorAll("[data-pr-file]").length === arguments[0]', listed), { what: 'the changed files listed', timeoutMs: 60_000 })
      .catch(async (e) => {
        e.message += `: ${await js('return document.querySelectorAll("[data-pr-file]").length')} listed; the stage shows ${String(await js('return document.querySelector("[data-stage]")?.textContent')).slice(0, 400)}`;
        throw e;
      });
    await waitFor(() => js('return !!document.querySelector(\'[data-pr-detail-tab="files"]\')'), { what: 'the detail' });
    await sleep(SETTLE_MS);
    const before = await appPss();
    const paint = await firstPaint('document.querySelector(\'[data-pr-detail-tab="files"]\').click()', `${PR_VIEW} [data-line]`);
    const source = await js(`return document.querySelector('[data-pr-detail] [data-diff-source]')?.textContent`);
    if (source !== 'local diff') throw new Error(`the Files tab diffed ${source}, not in the clone`);
    await sleep(SETTLE_MS);
    const memory = (await appPss()) - before;
    const scroll = await scrollFrames(PR_VIEW);
    return { paint, memory, scroll };
  }

  async function gitSide() {
    const id = await only('git', { byRoot: { [clone]: { repo: '', diff: null } } });
    await waitFor(() => js('return document.body.textContent.includes("Select a changed file or a commit to see its diff here.")'), { what: 'the source-control view' });
    await sleep(SETTLE_MS);
    const before = await appPss();
    const paint = await firstPaint(`const st = window.__KIVO_STORES__.useStage.getState();
      st.setViewState(${JSON.stringify(id)}, { byRoot: { ${JSON.stringify(clone)}: { repo: '', diff: ${JSON.stringify(target)} } } });`, `${GIT_VIEW} [data-line]`);
    await sleep(SETTLE_MS);
    const memory = (await appPss()) - before;
    const scroll = await scrollFrames(GIT_VIEW);
    return { paint, memory, scroll };
  }

  // Once each first: the clone fetches the pull request's head, and both sides warm up.
  console.error('files tab: warming up');
  await prSide();
  const lines = await js(`return document.querySelector('${PR_VIEW}').scrollHeight / 18`);
  await gitSide();
  const gitLines = await js(`return document.querySelector('${GIT_VIEW}').scrollHeight / 18`);
  if (Math.abs(lines - gitLines) > FILES) throw new Error(`the two views differ: ${lines} and ${gitLines} rows`);

  const pr = [];
  const sc = [];
  for (let r = 0; r < ROUNDS; r += 1) {
    console.error(`files tab: round ${r + 1} of ${ROUNDS}`);
    pr.push(await prSide());
    sc.push(await gitSide());
  }
  // Memory, each sample in a fresh application.
  for (let r = 0; r < ROUNDS; r += 1) {
    console.error(`files tab: memory round ${r + 1} of ${ROUNDS}`);
    await restart();
    pr[r].memory = (await prSide()).memory;
    await restart();
    sc[r].memory = (await gitSide()).memory;
  }
  const load = os.loadavg().map((x) => x.toFixed(1)).join(' ');
  const show = (side, f) => side.map((x) => f(x).toFixed(1)).join(',');
  const report = (name, f, unit, goal) => {
    const a = median(pr.map(f));
    const b = median(sc.map(f));
    const ratio = a / b;
    console.log(`files_tab_${name} pulls median_${unit}=${a.toFixed(1)} runs=[${show(pr, f)}]`);
    console.log(`files_tab_${name} source-control median_${unit}=${b.toFixed(1)} runs=[${show(sc, f)}]`);
    console.log(`files_tab_${name} ratio=${ratio.toFixed(3)} (goal <= ${goal}: ${ratio <= goal ? 'met' : 'missed'})`);
  };
  console.log(`files tab: ${FILES} files (${listed} in the list), ${Math.round(lines)} diff rows, ${ROUNDS} rounds alternating (memory in fresh applications), load average ${load}`);
  report('first_paint', (x) => x.paint, 'ms', GOALS.paint);
  report('memory', (x) => x.memory / 1024, 'mb', GOALS.memory);
  report('scroll_frame', (x) => x.scroll.mean, 'ms', GOALS.scroll);
  report('scroll_slowest', (x) => x.scroll.max, 'ms', Infinity);
} finally {
  await app.stop();
  await gh.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
