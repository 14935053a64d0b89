import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';
const FRAMES = Number(process.env.FR || 30);
const CSS = process.env.CSS || '';
const VIEWS = Number(process.env.VIEWS || 12);
const NOFIT = !!process.env.NOFIT;
const SCRIPT = `
const [views, frames, css, nofit, done] = arguments;
const useStage = window.__KIVO_STAGE__;
(async () => {
  const raf0 = window.requestAnimationFrame.bind(window); let rafT = 0;
  window.requestAnimationFrame = (cb) => raf0((t) => { const a = performance.now(); try { cb(t); } finally { rafT += performance.now() - a; } });
  if (css) { const st = document.createElement('style'); st.textContent = css; document.head.appendChild(st); }
  document.querySelector('[data-canvas-toggle]').click();
  await new Promise((r) => setTimeout(r, 300));
  for (let i = 1; i < views; i++) useStage.getState().addView('boards');
  await new Promise((r) => setTimeout(r, 500));
  if (!nofit) document.querySelector('[data-canvas-fit]').click();
  await new Promise((r) => setTimeout(r, 500));
  const shown = document.querySelectorAll('[data-view-frame]').length;
  const far = document.querySelectorAll('[data-view-frame][data-far]').length;
  const k = useStage.getState().canvas.cam.k;
  const stage = document.querySelector('[data-stage]');
  const box = useStage.getState().box;
  const times = []; let js = 0; rafT = 0;
  let last = performance.now();
  for (let i = 0; i < frames; i++) {
    await new Promise((r) => requestAnimationFrame(() => { const t0 = performance.now(); r(); }));
    const now = performance.now();
    times.push(now - last);
    last = now;
    const x = box.x + box.w * (0.3 + 0.4 * ((i % 40) / 40));
    const y = box.y + box.h / 2;
    const zoom = i % 4 === 0;
    const dir = Math.floor(i / 40) % 2 ? 1 : -1;
    const t1 = performance.now();
    stage.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, clientX: x, clientY: y,
      deltaX: zoom ? 0 : 6 * dir, deltaY: zoom ? 8 * dir : 4, deltaMode: 0, ctrlKey: zoom }));
    js += performance.now() - t1;
  }
  done({ shown, far, k, js: js / frames, raf: rafT / frames, times: times.slice(5) });
})().catch((e) => done({ error: String(e) }));
`;
const env = {KIVO_HEADLESS: '0'};
if (process.env.COMP) env.WEBKIT_DISABLE_COMPOSITING_MODE = process.env.COMP;
const app = await startApp({ env });
try {
  await waitFor(() => app.driver.executeScript('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-canvas-toggle]")'), { what: 'the stage' });
  await app.driver.manage().setTimeouts({ script: 200_000 });
  const r = await app.driver.executeAsyncScript(SCRIPT, VIEWS, FRAMES, CSS, NOFIT);
  if (r.error) throw new Error(r.error);
  const s = [...r.times].sort((a,b)=>a-b);
  if (process.env.SHOW) console.log(r.times.map(Math.round).join(" "));
  console.log(JSON.stringify({views: r.shown, far: r.far, k: r.k, js: r.js.toFixed(2), raf: r.raf.toFixed(2), median: s[Math.floor(s.length/2)], max: s.at(-1)}));
} finally { await app.stop(); }
