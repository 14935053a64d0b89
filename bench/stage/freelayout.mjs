// Scripted pan and zoom of the free layout in the real view: a stage with 12 views against
// the same script on a stage with one view, in one run. Prints the median frame times,
// their ratio (goal: at most 1.5) and the longest frame of each (goal: none over 50 ms).
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';

const FRAMES = Number(process.env.KIVO_BENCH_FRAMES || 60);
// Frames recorded after the views switch from cards back to live content.
const SWITCH_FRAMES = 30;

// Runs in the page: enters the free layout with `views` views, then for FRAMES animation
// frames sends one wheel event per frame to the stage (pans, and every fourth a Ctrl-wheel
// zoom in or out around a moving point) and records the time between frames.
const SCRIPT = `
const [views, frames, SWITCH_FRAMES, done] = arguments;
const useStage = window.__KIVO_STAGE__;
(async () => {
  const s = useStage.getState();
  document.querySelector('[data-canvas-toggle]').click();
  await new Promise((r) => setTimeout(r, 300));
  for (let i = 1; i < views; i++) useStage.getState().addView('boards');
  await new Promise((r) => setTimeout(r, 500));
  document.querySelector('[data-canvas-fit]').click();
  await new Promise((r) => setTimeout(r, 500));
  const shown = document.querySelectorAll('[data-view-frame]').length;
  const stage = document.querySelector('[data-stage]');
  const box = useStage.getState().box;
  const times = [];
  let last = performance.now();
  for (let i = 0; i < frames; i++) {
    await new Promise((r) => requestAnimationFrame(r));
    const now = performance.now();
    times.push(now - last);
    last = now;
    const x = box.x + box.w * (0.3 + 0.4 * ((i % 40) / 40));
    const y = box.y + box.h / 2;
    const zoom = i % 4 === 0;
    const dir = Math.floor(i / 40) % 2 ? 1 : -1;
    stage.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, clientX: x, clientY: y,
      deltaX: zoom ? 0 : 6 * dir, deltaY: zoom ? 8 * dir : 4, deltaMode: 0, ctrlKey: zoom }));
  }
  // The level-of-detail switch: zoomed far out every view is a card; zooming back in
  // around the middle turns them all live again. The frames right after are recorded.
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  document.querySelector('[data-canvas-fit]').click();
  await sleep(500);
  const zoomTo = (k) => {
    const c = useStage.getState().canvas;
    const b = useStage.getState().box;
    const wx = (b.w / 2 - c.cam.x) / c.cam.k;
    const wy = (b.h / 2 - c.cam.y) / c.cam.k;
    useStage.setState({ canvas: { ...c, cam: { x: b.w / 2 - k * wx, y: b.h / 2 - k * wy, k } } });
  };
  const fitK = useStage.getState().canvas.cam.k;
  zoomTo(0.3);
  await sleep(600);
  const cards = Object.keys(useStage.getState().far).length;
  const switchTimes = [];
  await new Promise((r) => requestAnimationFrame(r));
  last = performance.now();
  zoomTo(Math.min(1, Math.max(0.55, fitK)));
  for (let i = 0; i < SWITCH_FRAMES; i++) {
    await new Promise((r) => requestAnimationFrame(r));
    const now = performance.now();
    switchTimes.push(now - last);
    last = now;
  }
  const liveAfter = views - Object.keys(useStage.getState().far).length;
  done({ shown, times: times.slice(5), cards, liveAfter, switchTimes });
})().catch((e) => done({ error: String(e) }));
`;

async function measure(views) {
  // Shown on screen: a window placed off-screen gets no animation frames.
  const app = await startApp({ env: { KIVO_HEADLESS: '0' } });
  try {
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-canvas-toggle]")'), { what: 'the stage' });
    await app.driver.manage().setTimeouts({ script: 120_000 });
    const r = await app.driver.executeAsyncScript(SCRIPT, views, FRAMES, SWITCH_FRAMES);
    if (r.error) throw new Error(r.error);
    return r;
  } finally {
    await app.stop();
  }
}

const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

const many = await measure(12);
const one = await measure(1);
const m12 = median(many.times);
const m1 = median(one.times);
console.log(`free layout pan/zoom: ${many.shown} views median frame ${m12.toFixed(2)} ms (longest ${Math.max(...many.times).toFixed(1)} ms)`);
console.log(`free layout pan/zoom: ${one.shown} view  median frame ${m1.toFixed(2)} ms (longest ${Math.max(...one.times).toFixed(1)} ms)`);
console.log(`ratio ${(m12 / m1).toFixed(2)} (goal <= 1.5); frames over 50 ms with 12 views: ${many.times.filter((t) => t > 50).length}`);
const longest = (a) => Math.max(...a);
const switchLong = many.switchTimes.filter((t) => t > 50).length;
console.log(`cards to live: ${many.cards} cards, ${many.liveAfter} live after ${SWITCH_FRAMES} frames; longest frame during the switch ${longest(many.switchTimes).toFixed(1)} ms with 12 views, ${longest(one.switchTimes).toFixed(1)} ms with one; frames over 50 ms: ${switchLong} (goal: none) — ${switchLong === 0 ? 'met' : 'missed'}`);
