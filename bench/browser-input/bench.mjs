// A coding agent acting in pages over MCP: kivo's input actions through `kivo mcp` against
// Playwright's MCP server on Debian's chromium, on the same local pages in one run. Click,
// type, select and fill alternate between the two servers (median, 95th percentile and
// answer bytes side by side; Playwright appends a page snapshot to its answers), then each
// side runs the same scripted tasks once: a login, a filtering combobox, an upload, a drag
// reorder, text that comes late and a link that opens a new window.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { waitForEndpoint } from '../lib/control.mjs';
import { startHeadless } from '../lib/headless.mjs';
import { inputPages } from '../../tests/e2e/lib/input-pages.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const mods = path.join(repo, 'tests/e2e/node_modules');
const sdk = path.join(mods, '@modelcontextprotocol/sdk/dist/esm');
const { Client } = await import(pathToFileURL(path.join(sdk, 'client/index.js')));
const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'client/stdio.js')));

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : dflt;
};
const CALLS = opt('calls', 30);
const WARMUP = opt('warmup', 3);
const TIME_GOAL = 1.5;
const BYTES_GOAL = 0.3;

const buildDir = process.env.KIVO_BUILD_DIR || path.join(repo, 'build');
const link = path.join(buildDir, 'kivo');
const chromium = process.env.KIVO_BENCH_CHROMIUM || '/usr/bin/chromium';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const textOf = (r) => r.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

const pages = await inputPages(path.join(repo, 'ui/node_modules'));
const url = (p) => `http://127.0.0.1:${pages.port}${p}`;

const kivoApp = startHeadless('kivo-bench-browser-input-');
const { dir, controlDir } = kivoApp;
const project = path.join(dir, 'project');
fs.mkdirSync(project);
const file = path.join(project, 'report.bin');
fs.writeFileSync(file, Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 37) % 256)));
const clients = [];
const cleanup = async () => {
  for (const c of clients) await c.close().catch(() => {});
  pages.server.close();
  await kivoApp.stop();
};
process.on('SIGINT', async () => { await cleanup(); process.exit(130); });

async function connect(name, command, commandArgs, extraEnv) {
  const client = new Client({ name, version: '1' });
  await client.connect(new StdioClientTransport({ command, args: commandArgs, env: { ...process.env, ...extraEnv }, cwd: dir, stderr: 'ignore' }));
  clients.push(client);
  return client;
}

await waitForEndpoint(controlDir);
const kivo = await connect('bench-kivo', link, ['mcp'], { KIVO_CONTROL_DIR: controlDir });
for (let i = 0; ; i++) {
  const s = (await kivo.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
  if (s?.running && s.windows?.length) break;
  if (i > 300) throw new Error('the kivo window never attached');
  await sleep(100);
}
for (let i = 0; ; i++) {
  const r = await kivo.callTool({ name: 'kivo_run', arguments: { action: 'browser.tabs', args: {} } });
  if (!r.isError) break;
  if (i > 100) throw new Error('the browser actions were never offered');
  await sleep(100);
}
await kivo.callTool({ name: 'project_open', arguments: { path: project } });
const run = async (action, a) => {
  const r = await kivo.callTool({ name: 'kivo_run', arguments: { action, args: a } });
  if (r.isError) throw new Error(`${action}: ${textOf(r)}`);
  return textOf(r);
};
const kOpen = async (p) => {
  const tab = JSON.parse(await run('browser.open', { url: url(p), session: { kind: 'clean' } })).tab;
  await run('browser.wait', { tab, selector: 'body' });
  return tab;
};

const pw = await connect('bench-playwright', process.execPath,
  [path.join(mods, '@playwright/mcp/cli.js'), '--executable-path', chromium, '--headless', '--isolated', '--no-sandbox'], {});
const tool = async (name, a) => {
  const r = await pw.callTool({ name, arguments: a });
  if (r.isError) throw new Error(`${name}: ${textOf(r)}`);
  return textOf(r);
};

// The timed actions, on one page each side.
const kTab = await kOpen('/bench.html');
// The Browser view shows the first tab it gets; another tab in front keeps the measured one
// off screen, where the agent cursor's pause (which lets a user watch the agent act) is skipped.
const kFront = await kOpen('/login.html');
await run('browser.select', { tab: kFront });
const kHidden = await run('browser.eval', { tab: kTab, expression: 'document.visibilityState' });
await tool('browser_navigate', { url: url('/bench.html') });
const KINDS = ['click', 'type', 'select', 'fill'];
const sides = {
  kivo: {
    click: () => run('browser.click', { tab: kTab, selector: '#count' }),
    type: () => run('browser.type', { tab: kTab, selector: '#note', value: 'hello there' }),
    select: () => run('browser.selectOption', { tab: kTab, selector: '#size', values: ['Large'] }),
    fill: () => run('browser.fill', { tab: kTab, fields: [{ selector: '#first', value: 'Ada' }, { selector: '#last', value: 'Lovelace' }] }),
  },
  playwright: {
    click: () => tool('browser_click', { element: 'Count', target: '#count' }),
    type: () => tool('browser_type', { element: 'Note', target: '#note', text: 'hello there' }),
    select: () => tool('browser_select_option', { element: 'Size', target: '#size', values: ['Large'] }),
    fill: () => tool('browser_fill_form', { fields: [
      { name: 'First', target: '#first', type: 'textbox', value: 'Ada' },
      { name: 'Last', target: '#last', type: 'textbox', value: 'Lovelace' }] }),
  },
};
const times = { kivo: {}, playwright: {} };
const bytes = { kivo: {}, playwright: {} };
// Playwright's answers name the page snapshot they took in a file of the client's folder
// ("### Snapshot" and a link) instead of carrying it; its options have no way to put it back
// into the answer. What an agent reads to see the page after the action is the answer plus
// that file, so both are counted here, beside the answer alone. Its type and fill answers
// take no snapshot at all in this version, so an agent asks for one to see what the action
// did: for those the answer is counted with the page snapshot taken right after it (outside
// the timing), which is the snapshot the goal's baseline appends.
const linked = {};
const linkedSnapshotBytes = (answer) => {
  const m = /### Snapshot\s*\n-\s*\[[^\]]*\]\(([^)]+)\)/.exec(answer);
  if (!m) return 0;
  try {
    return fs.statSync(path.resolve(dir, m[1])).size;
  } catch {
    return 0;
  }
};
for (const s of ['kivo', 'playwright']) for (const k of KINDS) times[s][k] = [];
for (let i = 0; i < WARMUP + CALLS; i++) {
  for (const side of i % 2 ? ['playwright', 'kivo'] : ['kivo', 'playwright']) {
    for (const kind of KINDS) {
      const t = process.hrtime.bigint();
      const answer = await sides[side][kind]();
      const ms = Number(process.hrtime.bigint() - t) / 1e6;
      if (i >= WARMUP) times[side][kind].push(ms);
      bytes[side][kind] = Buffer.byteLength(answer);
      // KIVO_BENCH_SHOW=1 prints one answer of each action on each side, to see what the bytes are.
      if (process.env.KIVO_BENCH_SHOW && i === WARMUP) console.log(`--- ${side} ${kind}\n${answer}`);
      if (side === 'playwright') {
        let snapshot = linkedSnapshotBytes(answer);
        if (!snapshot && !/### Snapshot/.test(answer)) snapshot = Buffer.byteLength(await tool('browser_snapshot', {}));
        linked[kind] = Buffer.byteLength(answer) + snapshot;
      }
    }
  }
}

// The scripted tasks: each answers whether it did what a user wanted.
const attempt = async (fn) => {
  try {
    return (await fn()) === true;
  } catch (e) {
    return `no (${String(e.message).slice(0, 100)})`;
  }
};
const posted = async (user) => {
  for (let i = 0; i < 50; i++) {
    if (pages.posts.some((p) => p.path === '/login' && p.body.startsWith(`user=${user}&`))) return true;
    await sleep(100);
  }
  return false;
};
const uploaded = async (count) => {
  for (let i = 0; i < 50; i++) {
    if (pages.uploads.length >= count && Buffer.compare(pages.uploads[count - 1].bytes, fs.readFileSync(file)) === 0) return true;
    await sleep(100);
  }
  return false;
};
const kEval = async (tab, expression) => JSON.parse(JSON.parse(await run('browser.eval', { tab, expression })).result.result);
const pEval = async (fn) => {
  const t = await tool('browser_evaluate', { function: fn });
  const m = /### Result\s*\n(?:```\w*\n)?([^\n]*)/.exec(t);
  return m ? JSON.parse(m[1]) : null;
};
const tasks = {
  login: {
    kivo: async () => {
      const tab = await kOpen('/login.html');
      await run('browser.fill', { tab, fields: [{ selector: '#user', value: 'kivo' }, { selector: '#pass', value: 'pw1' }] });
      await run('browser.click', { tab, text: 'Sign in' });
      return posted('kivo');
    },
    playwright: async () => {
      await tool('browser_navigate', { url: url('/login.html') });
      await tool('browser_fill_form', { fields: [{ name: 'User', target: '#user', type: 'textbox', value: 'pw' },
        { name: 'Password', target: '#pass', type: 'textbox', value: 'pw1' }] });
      await tool('browser_click', { element: 'Sign in', target: 'button' });
      return posted('pw');
    },
  },
  combobox: {
    kivo: async () => {
      const tab = await kOpen('/combo.html');
      const r = JSON.parse(await run('browser.selectOption', { tab, selector: '#country', values: ['Norway'] })).result;
      return r.matched === true && (await kEval(tab, 'document.getElementById("country").value')) === 'Norway';
    },
    playwright: async () => {
      await tool('browser_navigate', { url: url('/combo.html') });
      await tool('browser_type', { element: 'Country', target: '#country', text: 'Nor' });
      await tool('browser_wait_for', { text: 'Norway' });
      await tool('browser_click', { element: 'Norway', target: '#lb [role=option]' });
      return (await pEval('() => document.getElementById("country").value')) === 'Norway';
    },
  },
  upload: {
    kivo: async () => {
      const tab = await kOpen('/upload.html');
      const before = pages.uploads.length;
      await run('browser.upload', { tab, selector: '#file', files: [file] });
      return uploaded(before + 1);
    },
    playwright: async () => {
      await tool('browser_navigate', { url: url('/upload.html') });
      const before = pages.uploads.length;
      await tool('browser_click', { element: 'file', target: '#file' });
      await tool('browser_file_upload', { paths: [file] });
      return uploaded(before + 1);
    },
  },
  drag: {
    kivo: async () => {
      const tab = await kOpen('/sort.html');
      await run('browser.drag', { tab, from: { selector: '#list li:nth-child(3)' }, to: { selector: '#list li:nth-child(1)' } });
      return (await kEval(tab, '[...document.querySelectorAll("li")].map((l) => l.textContent).join()')) === 'Charlie,Alpha,Bravo';
    },
    playwright: async () => {
      await tool('browser_navigate', { url: url('/sort.html') });
      await tool('browser_drag', { startElement: 'Charlie', startTarget: '#list li:nth-child(3)', endElement: 'Alpha', endTarget: '#list li:nth-child(1)' });
      return (await pEval('() => [...document.querySelectorAll("li")].map((l) => l.textContent).join()')) === 'Charlie,Alpha,Bravo';
    },
  },
  delayed: {
    kivo: async () => {
      const tab = await kOpen('/late.html');
      await run('browser.wait', { tab, text: 'Ready' });
      await run('browser.click', { tab, text: 'Ready' });
      return (await kEval(tab, 'window.done === true')) === true;
    },
    playwright: async () => {
      await tool('browser_navigate', { url: url('/late.html') });
      await tool('browser_wait_for', { text: 'Ready' });
      await tool('browser_click', { element: 'Ready', target: '#late' });
      return (await pEval('() => window.done === true')) === true;
    },
  },
  newWindow: {
    // An agent's click is no user gesture, so kivo blocks the window the link asks for and its
    // answer names the address with the hint to open it: the agent does as the hint says.
    kivo: async () => {
      const tab = await kOpen('/links.html');
      const clicked = JSON.parse(await run('browser.click', { tab, text: 'Open report' }));
      if (process.env.KIVO_BENCH_SHOW) console.log('--- kivo newWindow click', JSON.stringify(clicked));
      const address = clicked.result?.blockedPopups?.[0];
      if (!address) return false;
      await run('browser.open', { url: address });
      return (await run('browser.tabs', {})).includes('/report.html');
    },
    playwright: async () => {
      await tool('browser_navigate', { url: url('/links.html') });
      await tool('browser_click', { element: 'Open report', target: 'a' });
      await sleep(500);
      return (await tool('browser_tabs', { action: 'list' })).includes('/report.html');
    },
  },
};
const outcomes = {};
for (const [name, t] of Object.entries(tasks)) outcomes[name] = { kivo: await attempt(t.kivo), playwright: await attempt(t.playwright) };
await cleanup();

let ok = true;
console.log(`input actions over MCP, ${CALLS} calls each (after ${WARMUP} warm-up), alternating; kivo's tab: ${JSON.parse(kHidden).result.result}`);
console.log('action   kivo median  p95      bytes | playwright median  p95      bytes (+ its snapshot) | time ratio (≤ 1.5×)  bytes ratio (≤ 0.3×) of the answer / of answer + its snapshot');
for (const kind of KINDS) {
  const k = times.kivo[kind];
  const p = times.playwright[kind];
  const ratio = median(k) / median(p);
  const bratio = bytes.kivo[kind] / bytes.playwright[kind];
  const lratio = bytes.kivo[kind] / linked[kind];
  // The goal reads Playwright's answer with its snapshot (the linked file, or the one asked after).
  const pass = ratio <= TIME_GOAL && lratio <= BYTES_GOAL;
  ok &&= pass;
  console.log(`${kind.padEnd(8)} ${median(k).toFixed(1).padStart(8)} ms ${quantile(k, 0.95).toFixed(1).padStart(7)} ms ${String(bytes.kivo[kind]).padStart(6)} | ` +
    `${median(p).toFixed(1).padStart(14)} ms ${quantile(p, 0.95).toFixed(1).padStart(7)} ms ${String(bytes.playwright[kind]).padStart(6)} (${linked[kind]}) | ` +
    `${ratio.toFixed(2)}×  ${bratio.toFixed(2)}× / ${lratio.toFixed(2)}× ${pass ? 'ok' : 'MISSED'}`);
}
console.log('task       kivo | playwright');
for (const [name, o] of Object.entries(outcomes)) {
  const missed = o.playwright === true && o.kivo !== true;
  ok &&= !missed;
  console.log(`${name.padEnd(10)} ${o.kivo === true ? 'yes' : o.kivo} | ${o.playwright === true ? 'yes' : o.playwright}${missed ? '  MISSED' : ''}`);
}
process.exit(ok ? 0 : 1);
