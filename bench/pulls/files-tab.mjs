// The Files tab of a pull request with 5,000 changed files, its changed-files column shown as
// the tree with half the files viewed, against the same tab with the column as the list grouped
// by folder and no file viewed, in one real window driven through WebDriver:
//
// - a GitHub fake on 127.0.0.1 serves the pull request (5,000 files in 50 folders of 10
//   sub-folders each) and the git repository by smart HTTP; the user's project is a clone of
//   it, so the Files tab diffs in the clone ("local diff"): both sides show the same diff and
//   the same listed files, and differ only in the column's form and the viewed marks (the
//   host's, read with the files);
// - first paint: from opening the pull request on its Files tab (the Pull Requests view on its
//   home) to the first frame after every listed file's row and the diff's rows are in the page;
// - memory: PSS of the application with its web processes once the tab is shown and idle,
//   less the same just before it was opened, each the median of five readings; every such
//   sample is taken in a freshly started application on the same home, so that the
//   collector's timing after the other side plays no part.
//
// Rounds alternate the two sides; medians are compared. Goals: first paint and memory at most
// 1.3x.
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
const SETTLE_MS = 2500; // idle this long before memory is read
const GOALS = { paint: 1.3, memory: 1.3 };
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

// Runs `action` in the page and answers the ms to the first frame after `ready` matches and
// `files` changed files are listed.
function firstPaint(action, ready, files) {
  return app.driver.executeAsyncScript(`const [action, ready, files, done] = arguments;
    const t0 = performance.now();
    new Function(action)();
    const look = () => requestAnimationFrame(() => {
      if (!document.querySelector(ready) || document.querySelectorAll('[data-pr-file]').length < files) return look();
      requestAnimationFrame(() => done(performance.now() - t0));
    });
    look();`, action, ready, files);
}

try {
  // The host's repository: a base of FILES small files in nested folders and a head that
  // changes one line in each.
  const work = path.join(dir, 'work');
  const fileOf = (i) => path.join('src', `pkg${i % 50}`, `part${Math.floor(i / 50) % 10}`, `file${i}.ts`);
  for (let i = 0; i < Math.min(FILES, 500); i += 1) fs.mkdirSync(path.join(work, path.dirname(fileOf(i))), { recursive: true });
  const git = gitIn(work, home);
  git('init', '-q', '-b', 'main');
  git('config', 'user.name', 'Bench');
  git('config', 'user.email', 'bench@example.test');
  const body = (i, changed) => Array.from({ length: 8 }, (_, l) => (l === 3 && changed ? `export const v${i} = ${i + 1};` : `// line ${l} of ${i}`)).join('\n') + '\n';
  for (let i = 0; i < FILES; i += 1) fs.writeFileSync(path.join(work, fileOf(i)), body(i, false));
  git('add', '-A');
  git('commit', '-qm', 'Base');
  const base = git('rev-parse', 'HEAD').trim();
  git('checkout', '-qb', 'topic');
  for (let i = 0; i < FILES; i += 1) fs.writeFileSync(path.join(work, fileOf(i)), body(i, true));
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
  gh.viewed ??= new Map();
  gh.github = { ...defaultState(), token: TOKEN, prs: { 'o/r#7': pr7({ title: 'Change every file', files: FILES, filePath: fileOf, threads: 0, comments: 0, headSha: head, baseSha: base }) } };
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

  // The listed files' paths (the host lists the first ones only), half of which the tree side has viewed.
  const paths = (await invokeOk(app.driver, 'pr_files', { key })).map((f) => f.path);
  const half = new Set(paths.filter((_, i) => i % 2 === 0));

  // One view fills the stage: the Pull Requests view on its home, the project's pull request
  // opened from there.
  const home_ = { tabs: [], active: null, recent: [], scope: { kind: 'all' }, mode: 'inbox', ui: {} };
  const opened = { tabs: [key], active: key, recent: [key], scope: { kind: 'all' }, mode: 'inbox',
    ui: { [key]: { tab: 'files', file: null, scroll: {}, reviewedHead: head } } };
  const only = () => js(`const [root, state] = arguments;
    const st = window.__KIVO_STORES__.useStage.getState();
    for (const id of Object.keys(st.views)) st.closeView(id);
    const id = window.__KIVO_STORES__.useStage.getState().addView('pulls', { root, state });
    window.__KIVO_STORES__.useStage.getState().toggleMaximize(id);
    return id;`, clone, home_);
  const PR_VIEW = '[data-pr-detail] [data-testid="diff-view"]';

  async function side(form) {
    gh.viewed.set('o/r#7', form === 'tree' ? new Set(half) : new Set());
    await js('return window.__KIVO_STORES__.useSettings.getState().update({ pullsFilesView: arguments[0] })', form);
    const id = await only();
    await waitFor(() => js('return !!document.querySelector("[data-pulls-app]")'), { what: 'the Pull Requests view' });
    await sleep(SETTLE_MS);
    const before = await appPss();
    const paint = await firstPaint(`window.__KIVO_STORES__.useStage.getState().setViewState(${JSON.stringify(id)}, ${JSON.stringify(opened)})`,
      `${PR_VIEW} [data-line]`, listed);
    const source = await js(`return document.querySelector('[data-pr-detail] [data-diff-source]')?.textContent`);
    if (source !== 'local diff') throw new Error(`the Files tab diffed ${source}, not in the clone`);
    const shown = await js('return [document.querySelectorAll("[data-pr-folder]").length, document.querySelector("[data-pr-viewed-progress] span")?.textContent]');
    const want = form === 'tree' ? `${half.size} / ${listed} viewed` : `0 / ${listed} viewed`;
    if (shown[1] !== want) throw new Error(`the ${form} side shows "${shown[1]}", not "${want}"`);
    await sleep(SETTLE_MS);
    const memory = (await appPss()) - before;
    return { paint, memory, folders: shown[0] };
  }

  // Once each first: the clone fetches the pull request's head, and both sides warm up.
  console.error('files tab: warming up');
  const folders = { tree: (await side('tree')).folders, list: (await side('list')).folders };
  const lines = await js(`return document.querySelector('${PR_VIEW}').scrollHeight / 18`);

  const tree = [];
  const list = [];
  for (let r = 0; r < ROUNDS; r += 1) {
    console.error(`files tab: round ${r + 1} of ${ROUNDS}`);
    tree.push(await side('tree'));
    list.push(await side('list'));
  }
  // Memory, each sample in a fresh application.
  for (let r = 0; r < ROUNDS; r += 1) {
    console.error(`files tab: memory round ${r + 1} of ${ROUNDS}`);
    await restart();
    tree[r].memory = (await side('tree')).memory;
    await restart();
    list[r].memory = (await side('list')).memory;
  }
  const load = os.loadavg().map((x) => x.toFixed(1)).join(' ');
  const show = (side, f) => side.map((x) => f(x).toFixed(1)).join(',');
  const report = (name, f, unit, goal) => {
    const a = median(tree.map(f));
    const b = median(list.map(f));
    const ratio = a / b;
    console.log(`files_tab_${name} tree median_${unit}=${a.toFixed(1)} runs=[${show(tree, f)}]`);
    console.log(`files_tab_${name} list median_${unit}=${b.toFixed(1)} runs=[${show(list, f)}]`);
    console.log(`files_tab_${name} ratio=${ratio.toFixed(3)} (goal <= ${goal}: ${ratio <= goal ? 'met' : 'missed'})`);
  };
  console.log(`files tab: ${FILES} files (${listed} listed: ${folders.tree} folder rows in the tree with ${half.size} viewed, ${folders.list} in the list with none), ${Math.round(lines)} diff rows, ${ROUNDS} rounds alternating (memory in fresh applications), load average ${load}`);
  report('first_paint', (x) => x.paint, 'ms', GOALS.paint);
  report('memory', (x) => x.memory / 1024, 'mb', GOALS.memory);
} finally {
  await app.stop();
  await gh.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
