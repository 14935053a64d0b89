// A pop-up window a page opens after the user's click (window.open with width and height),
// from the call to the pop-up page's first painted frame, through kivo (the window routing,
// the pop-up registry, its window and related view, shown once the page is ready) against a
// bare WebKitGTK program (bare_popup.c) answering the same request with a related view in a
// new GTK window. Both open from a real click (xdotool) on the opener page: the engine takes
// about 85 ms longer over a clicked open than over one from a script call. The bare program
// realizes its hidden pop-up window one main-loop turn after making it, as kivo does. The
// page measures both alike: the time between its window.open call and the second animation frame of the pop-up's page (the first one after a painted frame),
// put into its title. The sides alternate, one open each per round, the first round of each
// left out as warm-up; medians compared. Goal: kivo at most 1.3x the bare program.
import { execFileSync, spawn } from 'node:child_process';
import http from 'node:http';
import os from 'node:os';
import readline from 'node:readline';
import { invokeOk, sleep, startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';
import { openListedTab } from '../../tests/e2e/lib/browser-window.mjs';

const argv = process.argv.slice(2);
const arg = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : fallback;
};
const ROUNDS = Number(arg('rounds', 9));
const GOAL = 1.3;
const BARE = { x: 1200, y: 300 };  // where bare_popup.c puts its opener's window

const pages = {
  '/opener.html': `<title>ready</title><body style="margin:0;width:100vw;height:100vh;background:#fa0"><script>
    let t0 = 0, w = null, n = 0;
    window.addEventListener('message', (e) => {
      if (!e.data || typeof e.data.painted !== 'number') return;
      n++;
      document.title = 'paint ' + n + ' ' + (e.data.painted - t0).toFixed(1);
      setTimeout(() => { if (w) w.close(); w = null; }, 50);
    });
    function openOne() {
      t0 = performance.timeOrigin + performance.now();
      w = window.open('/child.html?' + n, '_blank', 'width=500,height=600');
    }
    document.onclick = openOne;
  </script></body>`,
  '/child.html': `<title>child</title><body style="margin:0;background:#08f;color:#fff;font:20px sans-serif">pop-up<script>
    requestAnimationFrame(() => requestAnimationFrame(() =>
      opener.postMessage({ painted: performance.timeOrigin + performance.now() }, '*')));
  </script></body>`,
};
const server = http.createServer((req, res) => {
  const body = pages[req.url.split('?')[0]];
  res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(body ?? 'missing');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = (p) => `http://127.0.0.1:${server.address().port}${p}`;

// The bare program: one line in opens one window; one line out per painted pop-up.
const bare = spawn(process.env.KIVO_BENCH_BARE_POPUP, [url('/opener.html')],
  { env: { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' }, stdio: ['pipe', 'pipe', 'inherit'] });
const bareLines = [];
readline.createInterface({ input: bare.stdout }).on('line', (l) => bareLines.push(l));
const parse = (title) => Number(title.split(' ')[2]);

const app = await startApp({ env: { KIVO_HEADLESS: '0' } });
try {
  const js = (code, ...a) => app.driver.executeScript(code, ...a);
  // Listed in a Browser view as it opens, as the window closes a tab no view takes.
  const tab = await openListedTab(app.driver, { url: url('/opener.html') });
  const title = async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab.id)?.title ?? '';
  await waitFor(async () => (await title()) === 'ready', { what: 'the opener page' });
  const where = await js('return [window.screenX, window.screenY]');
  const rect = { x: 40, y: 120, w: 400, h: 300 };
  await invokeOk(app.driver, 'browser_tab_show', { args: { id: tab.id, ...rect, visible: true, focus: true } });
  await sleep(800);
  await waitFor(() => bareLines.length === 0 && bare.exitCode === null, { what: 'the bare program' });
  await sleep(1500);  // the bare opener page loads meanwhile

  const kivoMs = [], bareMs = [];
  for (let i = 0; i <= ROUNDS; i++) {
    execFileSync('xdotool', ['mousemove', String(where[0] + rect.x + 200), String(where[1] + rect.y + 150), 'click', '1']);
    const shown = await waitFor(async () => { const t = await title(); return t.startsWith(`paint ${i + 1} `) ? t : null; },
      { what: `kivo's pop-up ${i + 1}`, timeoutMs: 15_000, intervalMs: 10 });
    await sleep(700);  // its page closes it; the registry forgets it within a sweep
    bare.stdin.write('\n');
    await waitFor(() => bareLines.filter((l) => l === 'raised').length === i + 1, { what: 'the bare window raised', intervalMs: 5 });
    execFileSync('xdotool', ['mousemove', String(BARE.x + 300), String(BARE.y + 200), 'click', '1']);
    const line = await waitFor(() => bareLines.find((l) => l.startsWith(`paint ${i + 1} `)) ?? null,
      { what: `the bare pop-up ${i + 1}`, timeoutMs: 15_000, intervalMs: 5 });
    await sleep(700);
    if (i === 0) continue;  // warm-up
    kivoMs.push(parse(shown));
    bareMs.push(parse(line));
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  const k = median(kivoMs), b = median(bareMs);
  console.log(JSON.stringify({ rounds: ROUNDS, kivoMs, bareMs, load: os.loadavg().map((x) => x.toFixed(1)) }));
  console.log(`pop-up to first paint: kivo ${k.toFixed(1)} ms, bare program ${b.toFixed(1)} ms, ratio ${(k / b).toFixed(2)}x (goal <= ${GOAL}x) ${k / b <= GOAL ? 'PASS' : 'FAIL'}`);
} finally {
  await app.stop();
  bare.stdin.end();
  bare.kill();
  server.close();
}
