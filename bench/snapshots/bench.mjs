// Page outlines for agents: Kivo's browser.snapshot through `kivo mcp` against Playwright
// MCP's browser_snapshot on Debian's chromium, on the same local pages (a form, a
// 2,000-row table, an article, a page with frames, a single-page app after a route change).
// Prints the characters of each outline (÷4 ≈ tokens) side by side, Kivo also in interactive
// mode and as a diff, and the median and p95 latency of each over the same number of calls,
// then the reading tasks (a price, an article, a link) on both.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startHeadless } from '../lib/headless.mjs';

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
const CALLS = opt('calls', 50);
const CHARS_GOAL = 0.8;
const LATENCY_GOAL = 1.5;
const buildDir = process.env.KIVO_BUILD_DIR || path.join(repo, 'build');
const link = path.join(buildDir, 'kivo');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((s.length - 1) * p))];
};

// The pages, served by one local server to both browsers.
const rows = Array.from({ length: 2000 }, (_, i) => `<tr><td>Item ${i + 1}</td><td>${(i * 7) % 1000} units</td><td><a href="/item/${i + 1}">open</a></td></tr>`).join('');
const para = 'The committee met on Tuesday to discuss the harbour works, which have run late since spring. ';
const PAGES = {
  '/form.html': `<title>Checkout</title><body><h1>Checkout</h1><form><label>Name <input name="n"></label><label>Email <input type="email" name="e"></label>
    <label>Country <select name="c"><option>Norway</option><option>Chile</option></select></label><label><input type="checkbox"> Keep me posted</label>
    <p>Total price: <b id="price">€42.50</b></p><button>Pay now</button><button type="button">Cancel</button></form></body>`,
  '/table.html': `<title>Stock</title><body><h1>Stock</h1><table><tr><th>Name</th><th>Count</th><th>Link</th></tr>${rows}</table></body>`,
  '/article.html': `<title>Harbour works</title><body><nav><a href="/">Home</a> <a href="/news">News</a></nav><article><h1>Harbour works run late</h1>
    ${Array.from({ length: 12 }, (_, i) => `<p>${para.repeat(3)} Paragraph ${i + 1}.</p>`).join('')}<p>Read the <a href="/report.pdf">full report</a>.</p></article>
    <footer>© Town paper</footer></body>`,
  '/frames.html': `<title>Frames</title><body><h1>Frames</h1><iframe title="Inner" src="/inner.html"></iframe><iframe title="Other" src="/inner.html?2"></iframe></body>`,
  '/inner.html': '<body><p>Inside the frame</p><button>Inner button</button></body>',
  '/inner.html?2': '<body><p>Second frame</p><a href="/x">a link</a></body>',
  '/spa.html': `<title>App</title><body><nav><a href="#/a" id="ta">Alpha</a> <a href="#/b" id="tb">Beta</a></nav><main id="v"></main><script>
    const show = () => { const b = location.hash === '#/b'; document.getElementById('v').innerHTML = b
      ? '<h2>Beta view</h2><ul>' + Array.from({length: 30}, (_, i) => '<li><button>Task ' + i + '</button></li>').join('') + '</ul>'
      : '<h2>Alpha view</h2><p>Welcome</p>'; };
    addEventListener('hashchange', show); show(); history.pushState({}, '', '#/b'); show();</script></body>`,
};
const server = http.createServer((req, res) => {
  const body = PAGES[req.url];
  res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(body ?? '');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

// One kivo with outside agents allowed, in a fresh home.
const kivoApp = startHeadless('kivo-bench-snap-');
const { controlDir } = kivoApp;
const env = { ...kivoApp.env, KIVO_CONTROL_DIR: controlDir };
let kivo, pw;
const cleanup = async () => {
  await kivo?.close().catch(() => {});
  await pw?.close().catch(() => {});
  server.close();
  await kivoApp.stop();
};
process.on('SIGINT', async () => { await cleanup(); process.exit(130); });

const textOf = (r) => r.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
try {
  kivo = new Client({ name: 'bench-snapshots', version: '1.0.0' });
  await kivo.connect(new StdioClientTransport({ command: link, args: ['mcp'], env, stderr: 'ignore' }));
  const run = async (action, a) => {
    const r = await kivo.callTool({ name: 'kivo_run', arguments: { action, args: a } });
    if (r.isError) throw new Error(`${action}: ${textOf(r)}`);
    return JSON.parse(textOf(r));
  };
  for (let i = 0; ; i++) {
    try {
      await run('browser.tabs', {});
      break;
    } catch (e) {
      if (i > 120) throw e;
      await sleep(500);
    }
  }
  pw = new Client({ name: 'bench-snapshots-pw', version: '1.0.0' });
  await pw.connect(new StdioClientTransport({
    command: process.execPath,
    args: [path.join(mods, '@playwright/mcp/cli.js'), '--executable-path', '/usr/bin/chromium', '--headless', '--isolated', '--no-sandbox'],
    env: { ...env }, stderr: 'ignore',
  }));
  const pwCall = async (name, a) => textOf(await pw.callTool({ name, arguments: a }));

  console.log(`page          kivo chars  interactive  diff   playwright  ratio   kivo ms (med/p95)  playwright ms (med/p95)  latency ratio`);
  let ok = true;
  const tasks = [];
  for (const p of ['/form.html', '/table.html', '/article.html', '/frames.html', '/spa.html']) {
    const tab = (await run('browser.open', { url: base + p, session: { kind: 'clean' } })).tab;
    await run('browser.wait', { tab, timeoutMs: 10000 });
    await pwCall('browser_navigate', { url: base + p });
    const k = (await run('browser.snapshot', { tab })).result.snapshot;
    const inter = (await run('browser.snapshot', { tab, mode: 'interactive' })).result.snapshot;
    await run('browser.snapshot', { tab, diff: true });
    const diff = (await run('browser.snapshot', { tab, diff: true })).result.snapshot;
    const ps = await pwCall('browser_snapshot', {});
    if (process.env.KIVO_BENCH_DUMP) {
      // Both outlines side by side, to see where the characters go.
      const name = p.slice(1, -5);
      fs.writeFileSync(path.join(process.env.KIVO_BENCH_DUMP, `${name}.kivo.txt`), k);
      fs.writeFileSync(path.join(process.env.KIVO_BENCH_DUMP, `${name}.playwright.txt`), ps);
    }
    const kt = [], pt = [];
    for (let i = 0; i < CALLS; i++) {
      let t = performance.now();
      await run('browser.snapshot', { tab });
      kt.push(performance.now() - t);
      t = performance.now();
      await pwCall('browser_snapshot', {});
      pt.push(performance.now() - t);
    }
    const ratio = k.length / ps.length;
    const lat = pct(kt, 0.5) / pct(pt, 0.5);
    if (ratio > CHARS_GOAL || lat > LATENCY_GOAL) ok = false;
    console.log(`${p.padEnd(14)}${String(k.length).padStart(10)}  ${String(inter.length).padStart(11)}  ${String(diff.length).padStart(5)}  ${String(ps.length).padStart(10)}  ${ratio.toFixed(2).padStart(5)}   ${pct(kt, 0.5).toFixed(1).padStart(7)} / ${pct(kt, 0.95).toFixed(1).padStart(7)}  ${pct(pt, 0.5).toFixed(1).padStart(9)} / ${pct(pt, 0.95).toFixed(1).padStart(7)}       ${lat.toFixed(2)}`);
    if (p === '/form.html') {
      const f = await run('browser.find', { tab, query: '€' });
      tasks.push(['price', f.result.matches.some((m) => m.text.includes('€42.50')), ps.includes('€42.50')]);
    }
    if (p === '/table.html') {
      // One row's count out of 2,000: kivo finds it; Playwright's agent reads the whole outline.
      const t = performance.now();
      const f = await run('browser.find', { tab, query: 'Item 1234', limit: 1 });
      const ms = performance.now() - t;
      const chars = JSON.stringify(f.result).length;
      console.log(`table price   kivo find ${chars} chars ${ms.toFixed(1)} ms | playwright snapshot ${ps.length} chars ${pct(pt, 0.5).toFixed(1)} ms | ${(chars / ps.length).toFixed(3)}× chars, ${(ms / pct(pt, 0.5)).toFixed(2)}× time (≤ 0.5×)`);
      tasks.push(['table', JSON.stringify(f.result).includes('Item 1234'), ps.includes('Item 1234')]);
    }
    if (p === '/article.html') {
      const r = await run('browser.read', { tab, mode: 'article' });
      tasks.push(['article', r.result.text.includes('Paragraph 12.') && !r.result.text.includes('Town paper'), ps.includes('Paragraph 12.')]);
      const l = await run('browser.links', { tab });
      tasks.push(['link', l.result.links.some((x) => x.href.endsWith('/report.pdf')), ps.includes('full report') && ps.includes('report.pdf')]);
    }
    await run('browser.close', { tab });
  }
  for (const [name, k, p] of tasks) {
    console.log(`task ${name.padEnd(8)} kivo ${k ? 'ok' : 'FAILED'}  playwright ${p ? 'ok' : 'FAILED'}`);
    if (!k) ok = false;
  }
  console.log(ok ? 'goals met' : 'goals missed');
  process.exitCode = ok ? 0 : 1;
} finally {
  await cleanup();
}
