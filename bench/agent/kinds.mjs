// Five kinds of agent task through `kivo mcp` against the same task done with plain commands,
// in one run, the two sides in turn, round after round (medians of time; characters of the
// answers the agent reads):
//
// - files-git: open a project, list it, read five files, search a word, write a file, run a
//   command in a terminal and read its code, check git status — against ls, cat, grep, a shell
//   and git.
// - test-fix: run the project's failing test with `terminal_run`, read the code, write the fix,
//   run the test again — against sh, cat and a write.
// - board: build a board of the repository's folders and files — against ls and a .canvas
//   JSON file written by hand.
// - form: read a web form, fill it in and send it, the server checking what it got — against
//   curl reading the page and posting the form.
// - pull: read a pull request on the fake code host: the facts `pulls.get` gives (title,
//   description, author, branches, head and base commits, reviewers and their verdicts,
//   labels, assignees, checks) and its diff. The kivo side reads `pulls_inbox` to find it,
//   the pulls catalogue, `pulls.get` and `pulls.diff`; the plain side reads the same facts with
//   curl on the host's REST API, as GitHub documents it: the pull request (GET …/pulls/7), its
//   reviews (…/pulls/7/reviews), its head's check runs (…/commits/{head}/check-runs) and
//   statuses (…/commits/{head}/status), and its diff (…/pulls/7 as the diff media type).
//
// The kivo side reads the catalogue where the agent needs it (an action that is no typed tool
// is looked up with `kivo_actions {area}` before its first use in the task); the tool list
// itself is read once per session and is not counted. The run also prints what the task reads
// with one `kivo_actions {prefix: "<id>"}` per action run through kivo_run instead. The waits the actions have (a
// terminal's idle wait, the agent cursor's pause in a tab the user sees) count as they come:
// the cursor pauses 360 ms before each type and click in every tab that is shown, off-screen
// headless windows included, and skips it only in a hidden tab, so the form's figure holds
// 3 × 360 ms more in a round whose tab is the one shown; a kind names its fixed waits and the
// run prints what they alone cost.
//
// --before BIN: another build of kivo (the tree before a change) runs the same kivo side in
// every round as well, in turn with this build and the plain commands, so that a change is
// read against the build before it under the same load; its medians and the ratio of the two
// builds are printed per kind (and per step with --steps).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { Client, StdioClientTransport, link, load, median, repo } from '../lib/headless.mjs';

const e2e = path.join(repo, 'tests/e2e');
const { startApp, waitFor, gitIn } = await import(pathToFileURL(path.join(e2e, 'lib/harness.mjs')));
const { openClone, servedTopic } = await import(pathToFileURL(path.join(e2e, 'lib/pulls.mjs')));
const { defaultState, pr7, startGithub } = await import(pathToFileURL(path.join(repo, 'tests/fakes/github.mjs')));

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : dflt;
};
const ROUNDS = Number(opt('rounds', 5));
const BEFORE = args.includes('--before') ? path.resolve(opt('before', '')) : null;
const ONLY = opt('kind', 'all');
const GOALS = { time: 3, chars: 1.3 };
const TOKEN = 'ghp-bench-agent-kinds-0123456789';
const now = () => Number(process.hrtime.bigint()) / 1e6;
const textOf = (r) => r.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

// The form's site: the form, and what it was sent.
const sent = [];
const FORM = '<!doctype html><title>Contact</title><h1>Contact us</h1><form method="post" action="/send">'
  + '<label>Name <input name="name"></label><label>Email <input name="email" type="email"></label>'
  + '<button>Send</button></form>';
const site = http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/send') {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      sent.push(Object.fromEntries(new URLSearchParams(body)));
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><title>Thanks</title><p>Thanks, we got it.</p>');
    });
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(FORM);
});
await new Promise((r) => site.listen(0, '127.0.0.1', r));
const formUrl = `http://127.0.0.1:${site.address().port}/contact`;

const gh = await startGithub();
const host = `127.0.0.1:${gh.port}`;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-kinds-'));
// Each build of kivo: its application, and the agent's connection through its own `kivo mcp`.
const builds = [];
let gitEnv;
const cleanup = async () => {
  for (const b of builds) {
    await b.client?.close().catch(() => {});
    await b.app.stop();
  }
  await gh.close();
  site.close();
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
};

async function startBuild(name, bin, mcpCommand, mcpArgs) {
  const app = await startApp({ control: { enabled: true, external: true, confirm: 'none' }, ...(bin ? { bin } : {}) });
  const b = { name, app, client: null };
  builds.push(b);
  // The pull request the agent reads, on the fake host, and the clone as the active project.
  if (builds.length === 1) {
    const { base, head } = servedTopic(app, gh);
    const diff = 'diff --git a/README.md b/README.md\n--- a/README.md\n+++ b/README.md\n@@ -1 +1,3 @@\n # orbit\n+\n+Now with tabs.\n';
    gh.github = { ...defaultState(), token: TOKEN, prs: {
      'o/r#7': pr7({ title: 'Teach the parser tabs', headSha: head, baseSha: base, diff, reviewRequested: ['octocat'] }),
    } };
  }
  await openClone(app, host, TOKEN);
  b.client = new Client({ name: 'bench-agent-kinds', version: '1' });
  await b.client.connect(new StdioClientTransport({ command: mcpCommand, args: mcpArgs,
    env: { ...process.env, HOME: app.home.home, KIVO_CONTROL_DIR: path.join(app.home.headlessHome, 'control') }, stderr: 'ignore' }));
  await waitFor(async () => {
    const s = (await b.client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
    return s?.running === true && s.windows?.length > 0;
  }, { what: `the window attached (${name})` });
  await b.client.listTools();
  return b;
}

try {
  await startBuild('kivo', null, link, ['mcp']);
  if (BEFORE) await startBuild('before', BEFORE, BEFORE, ['mcp']);
} catch (e) {
  console.error(`bench: ${e.stack ?? e.message}`);
  await cleanup();
  process.exit(1);
}
// The plain commands run with the first build's home, as its projects are made.
gitEnv = { ...process.env, HOME: builds[0].app.home.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };

// One side's record of a task: its steps, their time and the characters read.
function recorder() {
  const steps = [];
  return {
    steps,
    add(step, ms, chars) { steps.push({ step, ms, chars }); },
    get chars() { return steps.reduce((n, s) => n + s.chars, 0); },
  };
}

// The kivo side's calls, each recorded.
function kivoSide(rec, client) {
  const tool = async (name, a, label = name) => {
    const t0 = now();
    const r = await client.callTool({ name, arguments: a });
    const text = textOf(r);
    rec.add(label, now() - t0, text.length);
    if (r.isError) throw new Error(`${label}: ${text}`);
    if (process.env.BENCH_SHOW) console.log(`--- ${label}\n${text}`);
    try { return JSON.parse(text); } catch { return text; }
  };
  return { tool, run: (action, a) => tool('kivo_run', { action, args: a }, action), catalogue: (area) => tool('kivo_actions', { area }, `kivo_actions ${area}`) };
}

// The plain side's commands, each recorded with what it printed. They run as child processes
// without blocking this process, which also serves the form's site and the fake code host.
function plainSide(rec, cwd) {
  return (label, cmd, a, input) => new Promise((resolve, reject) => {
    const t0 = now();
    const child = spawn(cmd, a, { cwd, env: gitEnv });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (status) => {
      const out = stdout + (status ? `${stderr}exit ${status}\n` : '');
      rec.add(label, now() - t0, out.length);
      resolve({ status, out });
    });
    // A command that reads nothing may be gone before its input is closed.
    child.stdin.on('error', () => {});
    if (input) child.stdin.end(input);
    else child.stdin.end();
  });
}

const FILES = {
  'README.md': '# Orchard\n\nA small service that counts apples.\n',
  'package.json': '{\n  "name": "orchard",\n  "version": "1.0.0"\n}\n',
  'src/count.sh': 'count() { echo "$@" | tr " " "\\n" | grep -c "^apple$"; }\n',
  'src/util/strings.sh': 'upper() { echo "$1" | tr a-z A-Z; }\n',
  'docs/design.md': '# Design\n\nCounting is done in one pass over the basket.\n',
  'docs/notes.md': 'Remember: pears are not apples.\n',
  'test.sh': '. src/count.sh\nn=$(count apple pear apple)\nif [ "$n" != 2 ]; then echo "FAIL: count gave $n, not 2"; exit 1; fi\necho "ok: 2 apples"\n',
};
const READS = ['README.md', 'package.json', 'src/count.sh', 'docs/notes.md', 'docs/design.md'];
let projects = 0;
function makeProject(broken) {
  const root = path.join(dir, `orchard-${++projects}`);
  for (const [rel, text] of Object.entries(FILES)) {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  }
  // The broken count matches "apples" too: the test fails with 1, not 2.
  if (broken) fs.writeFileSync(path.join(root, 'src/count.sh'), 'count() { echo "$@" | tr " " "\\n" | grep -c "^apple$" | sed s/2/1/; }\n');
  const git = gitIn(root, builds[0].app.home.home);
  git('init', '-q', '-b', 'main');
  git('add', '.');
  git('-c', 'user.name=B', '-c', 'user.email=b@example.com', 'commit', '-q', '-m', 'start');
  return fs.realpathSync(root);
}
const FIXED = 'count() { echo "$@" | tr " " "\\n" | grep -c "^apple$"; }\n';

// The board's cards: one per folder and file of the listing, folders linked to their files,
// as board.edit's operations.
function boardOps(paths) {
  const ops = [];
  const folders = [...new Set(paths.map((p) => path.dirname(p)).filter((d) => d !== '.'))];
  folders.forEach((f, i) => ops.push({ op: 'add_node', node: { id: `d${i}`, type: 'text', text: `${f}/`, x: i * 260, y: 0, width: 220, height: 60 } }));
  paths.forEach((p, i) => {
    ops.push({ op: 'add_node', node: { id: `f${i}`, type: 'file', file: p, x: (i % 4) * 260, y: 120 + Math.floor(i / 4) * 100, width: 220, height: 80 } });
    const d = folders.indexOf(path.dirname(p));
    if (d >= 0) ops.push({ op: 'add_edge', edge: { id: `e${i}`, fromNode: `d${d}`, toNode: `f${i}` } });
  });
  return ops;
}
// The same board as a .canvas file.
function canvasOf(ops) {
  return JSON.stringify({ nodes: ops.filter((o) => o.node).map((o) => o.node), edges: ops.filter((o) => o.edge).map((o) => o.edge) }, null, 1);
}
const listed = (text) => text.split('\n').map((l) => l.trim()).filter((l) => l && !l.endsWith('/') && !l.includes(' '));

const KINDS = {
  'files-git': {
    async kivo(k, root) {
      await k.catalogue('files');
      await k.tool('project_open', { path: root });
      await k.run('files.list', { root });
      for (const f of READS) await k.run('files.read', { root, path: f });
      await k.tool('files_search', { root, query: 'pears' });
      await k.run('files.write', { root, path: 'docs/todo.md', content: 'Count pears too.\n' });
      const ran = await k.tool('terminal_run', { root, command: "sh -c 'exit 3'" });
      await k.tool('git_status', { project: root });
      if (ran.exitCode !== 3) throw new Error(`exit code ${ran.exitCode}`);
      return ran.id;
    },
    async plain(p) {
      await p('ls', 'ls', ['-R']);
      for (const f of READS) await p('cat', 'cat', [f]);
      await p('grep', 'grep', ['-rn', '--exclude-dir=.git', 'pears', '.']);
      await p('write', 'sh', ['-c', 'cat > "$1"', 'sh', 'docs/todo.md'], 'Count pears too.\n');
      const r = await p('sh', 'sh', ['-c', 'exit 3']);
      if (r.status !== 3) throw new Error(`exit code ${r.status}`);
      await p('git', 'git', ['status', '--porcelain']);
    },
    project: () => makeProject(false),
  },
  'test-fix': {
    async kivo(k, root) {
      await k.tool('project_open', { path: root });
      const failed = await k.tool('terminal_run', { root, command: 'sh test.sh' });
      if (failed.exitCode !== 1) throw new Error(`the test did not fail: ${JSON.stringify(failed)}`);
      await k.catalogue('files');
      await k.run('files.read', { root, path: 'src/count.sh' });
      await k.run('files.write', { root, path: 'src/count.sh', content: FIXED });
      const passed = await k.tool('terminal_run', { root, id: failed.id, command: 'sh test.sh' });
      if (passed.exitCode !== 0) throw new Error(`the test still fails: ${JSON.stringify(passed)}`);
      return failed.id;
    },
    async plain(p) {
      const failed = await p('test', 'sh', ['test.sh']);
      if (failed.status !== 1) throw new Error('the test did not fail');
      await p('cat', 'cat', ['src/count.sh']);
      await p('write', 'sh', ['-c', 'cat > "$1"', 'sh', 'src/count.sh'], FIXED);
      const passed = await p('test', 'sh', ['test.sh']);
      if (passed.status !== 0) throw new Error('the test still fails');
    },
    project: () => makeProject(true),
  },
  board: {
    async kivo(k, root) {
      await k.tool('project_open', { path: root });
      await k.catalogue('files');
      const list = await k.run('files.list', { root });
      const paths = listed(list);
      await k.catalogue('boards');
      await k.run('board.create', { root, path: 'map.canvas' });
      const edited = await k.tool('board_edit', { root, board: 'map.canvas', summary: 'Map the repository', ops: boardOps(paths) });
      // The board is written to disk as the boards view saves it: checked outside the timing.
      return { check: () => waitFor(() => {
        try {
          return JSON.parse(fs.readFileSync(path.join(root, 'map.canvas'), 'utf8')).nodes.length >= Object.keys(FILES).length;
        } catch { return false; }
      }, { timeoutMs: 20_000, what: `the board on disk (${JSON.stringify(edited).slice(0, 200)})` }) };
    },
    async plain(p, root) {
      const out = (await p('find', 'find', ['.', '-path', './.git', '-prune', '-o', '-type', 'f', '-print'])).out;
      const paths = out.split('\n').filter(Boolean).map((l) => l.replace(/^\.\//, '')).sort();
      await p('write', 'sh', ['-c', 'cat > "$1"', 'sh', 'map.canvas'], canvasOf(boardOps(paths)));
      const onDisk = JSON.parse(fs.readFileSync(path.join(root, 'map.canvas'), 'utf8'));
      if (onDisk.nodes.length < Object.keys(FILES).length) throw new Error('the board is short');
    },
    project: () => makeProject(false),
  },
  form: {
    // The browser's own fixed waits in this task: a click that opened nothing looks again for a
    // blocked window 150 ms later (a form sent to the same tab is no link to route, so it looks).
    fixedWaits: [{ ms: 150, what: "the click's second look for a blocked window" }],
    async kivo(k) {
      const before = sent.length;
      const opened = await k.tool('browser_open', { url: formUrl, session: { kind: 'clean' } });
      await k.tool('browser_snapshot', { tab: opened.tab });
      await k.tool('browser_type', { tab: opened.tab, selector: 'input[name=name]', value: 'Ada' });
      await k.tool('browser_type', { tab: opened.tab, selector: 'input[name=email]', value: 'ada@example.test' });
      await k.tool('browser_click', { tab: opened.tab, text: 'Send' });
      await k.tool('browser_wait', { tab: opened.tab, text: 'Thanks' });
      if (sent.length !== before + 1 || sent.at(-1).email !== 'ada@example.test') throw new Error(`the form was not sent: ${JSON.stringify(sent)}`);
      return { tab: opened.tab };
    },
    async plain(p) {
      const before = sent.length;
      await p('curl', 'curl', ['-s', formUrl]);
      await p('curl', 'curl', ['-s', '-d', 'name=Ada', '--data-urlencode', 'email=ada@example.test', formUrl.replace('/contact', '/send')]);
      if (sent.length !== before + 1) throw new Error('the form was not sent');
    },
  },
  pull: {
    async kivo(k) {
      const inbox = await k.tool('pulls_inbox', {});
      const key = inbox.sections.flatMap((s) => s.items).find((i) => /#7$/.test(i.key))?.key;
      if (!key) throw new Error('no pull request #7 in the inbox');
      await k.catalogue('pulls');
      await k.run('pulls.get', { key });
      await k.run('pulls.diff', { key });
    },
    async plain(p) {
      const auth = ['-s', '-H', `Authorization: Bearer ${TOKEN}`];
      const api = `http://${host}/api/v3/repos/o/r`;
      const pull = JSON.parse((await p('curl pull', 'curl', [...auth, `${api}/pulls/7`])).out);
      if (!pull.title || !pull.head?.sha) throw new Error(`the pull request answered no title or head: ${JSON.stringify(pull)}`);
      await p('curl reviews', 'curl', [...auth, `${api}/pulls/7/reviews`]);
      await p('curl check-runs', 'curl', [...auth, `${api}/commits/${pull.head.sha}/check-runs`]);
      await p('curl status', 'curl', [...auth, `${api}/commits/${pull.head.sha}/status`]);
      await p('curl diff', 'curl', [...auth, '-H', 'Accept: application/vnd.github.diff', `${api}/pulls/7`]);
    },
  },
};

// With --steps, each kivo step also gets the application's own time of its call (from receiving
// it to answering, the window's page included), read from the audit ring outside the timing:
// what a step costs beyond it is the way through `kivo mcp` and the control connection.
const STEPS = args.includes('--steps');
// A catalogue read by area is the application's app.help.
const actionOf = (step) => (step.startsWith('kivo_actions') ? 'app.help' : step.includes('.') ? step : step.replace('_', '.'));
async function appTimes(client, steps) {
  const r = await client.callTool({ name: 'kivo_run', arguments: { action: 'control.audit', args: { limit: 60 } } });
  let entries;
  try { entries = JSON.parse(textOf(r)); } catch { return; }
  if (!Array.isArray(entries)) entries = entries.entries ?? [];
  entries = entries.filter((e) => e.action !== 'control.audit');
  // The steps' own entries are the last ones, in the same order.
  for (let i = steps.length - 1, j = entries.length - 1; i >= 0; --i) {
    const want = actionOf(steps[i].step);
    if (!want) continue;
    while (j >= 0 && entries[j].action !== want) --j;
    if (j < 0) break;
    steps[i].app = entries[j--].ms;
  }
}

async function once(kind, side) {
  const rec = recorder();
  const task = KINDS[kind];
  const build = builds.find((b) => b.name === side);
  if (build) {
    const { client } = build;
    const k = kivoSide(rec, client);
    // The project is made before the clock starts, as for the plain side: its git commands
    // (init, add, commit) are the task's setting, not the agent's work.
    const root = task.project ? task.project() : null;
    const t0 = now();
    const made = await task.kivo(k, root);
    const ms = now() - t0;
    if (STEPS) await appTimes(client, rec.steps);
    // What the task left open goes outside the timing: its terminal, its tab.
    if (typeof made === 'string') await client.callTool({ name: 'terminal_close', arguments: { id: made } });
    if (made?.check) await made.check();
    if (made?.tab) await client.callTool({ name: 'kivo_run', arguments: { action: 'browser.close', args: { tab: made.tab } } });
    return { ms, chars: rec.chars, steps: rec.steps };
  }
  const root = task.project ? task.project() : dir;
  const t1 = now();
  await task.plain(plainSide(rec, root), root);
  return { ms: now() - t1, chars: rec.chars, steps: rec.steps };
}

const f = (x) => x.toFixed(1);
console.log(`agent task kinds, ${ROUNDS} rounds after one warm-up, sides in turn; load ${load()}${BEFORE ? `; against the build before ${BEFORE}` : ''}`);
try {
  for (const kind of Object.keys(KINDS)) {
    if (ONLY !== 'all' && ONLY !== kind) continue;
    const sides = ['kivo', ...(BEFORE ? ['before'] : []), 'plain'];
    const runs = Object.fromEntries(sides.map((s) => [s, []]));
    for (let r = 0; r <= ROUNDS; ++r) {
      // Each side goes first, in the middle and last as often as the others.
      const order = sides.map((_, i) => sides[(i + r) % sides.length]);
      for (const side of order) {
        const got = await once(kind, side);
        if (r > 0) runs[side].push(got);
      }
    }
    const { kivo, plain } = runs;
    const km = median(kivo.map((x) => x.ms));
    const pm = median(plain.map((x) => x.ms));
    const kc = kivo.at(-1).chars;
    const pc = plain.at(-1).chars;
    const tr = km / pm;
    const cr = kc / pc;
    console.log(`agent_kind ${kind.padEnd(9)} kivo median_ms=${f(km)} chars=${kc} | plain median_ms=${f(pm)} chars=${pc} | time_ratio=${tr.toFixed(2)} (goal <= ${GOALS.time}) ${tr <= GOALS.time ? 'ok' : 'MISSED'} chars_ratio=${cr.toFixed(2)} (goal <= ${GOALS.chars}) ${cr <= GOALS.chars ? 'ok' : 'MISSED'}`);
    // What the catalogue reads cost of it, and the task without them.
    const cat = (x, key) => x.steps.filter((st) => st.step.startsWith('kivo_actions')).reduce((n, st) => n + st[key], 0);
    const kcBare = kc - cat(kivo.at(-1), 'chars');
    const kmBare = median(kivo.map((x) => x.ms - cat(x, 'ms')));
    console.log(`agent_kind ${kind.padEnd(9)} without_catalogue kivo median_ms=${f(kmBare)} chars=${kcBare} | time_ratio=${(kmBare / pm).toFixed(2)} chars_ratio=${(kcBare / pc).toFixed(2)}`);
    // The same task had the agent looked up only the actions it runs through kivo_run, each
    // with `kivo_actions {prefix: "<id>"}` (read once each, outside the timing), instead of
    // the area maps: what an agent that already knows the ids would read.
    const looked = [...new Set(kivo.at(-1).steps.map((st) => st.step).filter((st) => st.includes('.') && !st.startsWith('kivo_actions')))];
    if (looked.length && kivo.at(-1).steps.some((st) => st.step.startsWith('kivo_actions'))) {
      let prefixChars = 0;
      for (const id of looked) prefixChars += textOf(await builds[0].client.callTool({ name: 'kivo_actions', arguments: { prefix: id } })).length;
      console.log(`agent_kind ${kind.padEnd(9)} with_prefix_reads kivo chars=${kcBare + prefixChars} (prefix reads ${prefixChars}: ${looked.join(', ')}) | chars_ratio=${((kcBare + prefixChars) / pc).toFixed(2)}`);
    }
    if (BEFORE) {
      const bm = median(runs.before.map((x) => x.ms));
      const bBare = median(runs.before.map((x) => x.ms - cat(x, 'ms')));
      console.log(`agent_kind ${kind.padEnd(9)} before median_ms=${f(bm)} chars=${runs.before.at(-1).chars} time_ratio=${(bm / pm).toFixed(2)} without_catalogue=${(bBare / pm).toFixed(2)} | kivo/before=${(km / bm).toFixed(3)}`);
    }
    // Fixed waits the actions must have: what they cost alone against the plain commands.
    for (const w of KINDS[kind].fixedWaits ?? []) {
      console.log(`agent_kind ${kind.padEnd(9)} fixed_wait ms=${w.ms} (${w.what}) alone=${(w.ms / pm).toFixed(2)}x the plain commands | without it time_ratio=${((km - w.ms) / pm).toFixed(2)}`);
    }
    if (STEPS) {
      for (const side of sides)
        runs[side][0].steps.forEach((st, i) => {
          const app = runs[side].map((x) => x.steps[i].app).filter((v) => typeof v === 'number');
          console.log(`agent_kind_step ${kind} ${side} ${st.step} median_ms=${f(median(runs[side].map((x) => x.steps[i].ms)))}${app.length ? ` app_ms=${f(median(app))}` : ''} chars=${runs[side].at(-1).steps[i].chars}`);
        });
    }
  }
  console.log(`load at the end ${load()}`);
  await cleanup();
} catch (e) {
  console.error(`bench: ${e.stack ?? e.message}`);
  await cleanup();
  process.exit(1);
}
