// 64 outside agents call `terminal.list` in a loop; meanwhile a trivial page script runs every
// 100 ms and its round trip is timed. Phase one: no pause. Phase two: the window pauses and
// resumes all agents every second, so every call in a paused second is refused and filed as an
// activity entry the window hears of. Same run, same callers, same amount of work; prints the
// medians and 95th percentiles of both phases and their ratio (goal: median ratio at most 2).
import path from 'node:path';
import { sleep, startApp } from '../../tests/e2e/lib/harness.mjs';
import { connectAgent } from '../../tests/e2e/lib/rpc.mjs';

const CALLERS = Number(process.env.KIVO_BENCH_CALLERS || 64);
const PHASE_MS = Number(process.env.KIVO_BENCH_PHASE_MS || 8000);

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

const app = await startApp({ control: { enabled: true, external: true, confirm: 'none' } });
const callers = [];
let running = true;
try {
  const controlDir = path.join(app.home.headlessHome, 'control');
  for (let i = 0; i < CALLERS; i++) callers.push(await connectAgent(controlDir, { client: `bench-${i}` }));
  const loops = callers.map(async (rpc) => {
    while (running) {
      try { await rpc.call('terminal.list'); } catch { /* answered late: go on */ }
    }
  });
  const phase = async (toggle) => {
    if (toggle) {
      await app.driver.executeScript(`let paused = false;
        window.__benchToggle = setInterval(() => { paused = !paused; window.__KIVO_INTERNALS__.invoke("control_pause", { paused }).catch(() => {}); }, 1000);`);
    }
    const times = [];
    const until = Date.now() + PHASE_MS;
    while (Date.now() < until) {
      const t0 = performance.now();
      await app.driver.executeScript('return 1');
      times.push(performance.now() - t0);
      await sleep(100);
    }
    if (toggle) {
      await app.driver.executeScript(`clearInterval(window.__benchToggle);
        return window.__KIVO_INTERNALS__.invoke("control_pause", { paused: false })`);
    }
    return times;
  };
  await sleep(1000);
  const plain = await phase(false);
  const toggled = await phase(true);
  running = false;
  await Promise.race([Promise.all(loops), sleep(5000)]);
  const m0 = quantile(plain, 0.5), m1 = quantile(toggled, 0.5);
  console.log(`page_script steady median_ms=${m0.toFixed(1)} p95_ms=${quantile(plain, 0.95).toFixed(1)} max_ms=${Math.max(...plain).toFixed(1)} n=${plain.length}`);
  console.log(`page_script pause-toggling median_ms=${m1.toFixed(1)} p95_ms=${quantile(toggled, 0.95).toFixed(1)} max_ms=${Math.max(...toggled).toFixed(1)} n=${toggled.length}`);
  console.log(`page_script ratio=${(m1 / m0).toFixed(2)} p95_ratio=${(quantile(toggled, 0.95) / quantile(plain, 0.95)).toFixed(2)} (goal: median ratio <= 2)`);
} finally {
  running = false;
  for (const c of callers) c.close();
  await app.stop();
}
