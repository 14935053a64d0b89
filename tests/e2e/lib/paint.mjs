// Waiting for what a screenshot shows to be on the screen, instead of a fixed pause.
import { execFileSync } from 'node:child_process';
import { waitFor } from './harness.mjs';

// Resolves once the page has no finite animation or transition running (an entrance, a fade)
// and has then painted twice: the first animation frame comes before the paint of the changed
// page, the second only after that paint was handed on. A round trip to the X server follows,
// so that the window's picture of the frame has reached it before the screen is read.
export async function painted(driver, { what = 'the page painted' } = {}) {
  await waitFor(() => driver.executeScript(`return document.getAnimations().every((a) => {
      const t = a.effect && a.effect.getComputedTiming();
      return a.playState !== 'running' || !t || t.endTime === Infinity;
    })`), { what: `${what} (animations ended)` });
  await frames(driver);
  execFileSync('xdotool', ['getmouselocation']);
}

// Resolves after the page's next two animation frames: whatever a synchronous change asked to be
// drawn (a camera, a selection) has been rendered by then.
export function frames(driver) {
  return driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
}
