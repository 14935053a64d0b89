// Drags with the real pointer (xdotool) under Xvfb, as a hand does: press, a few small
// moves past the drag threshold, a steady path to the target, a settle there, release.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, sleep, waitFor } from './harness.mjs';

// A small X client that offers the paths it is given as a drag source (for drops from
// another desktop program).
export const dragSource = path.join(buildDir, 'kivo-drag-source');

// The drag source, failing the test that needs it when the build left it out.
export function requireDragSource() {
  if (!fs.existsSync(dragSource)) throw new Error(`${dragSource} is missing: scripts/build builds it with the application`);
  return dragSource;
}

export function xdo(...args) {
  execFileSync('xdotool', args.map(String));
}

// Resolves once a shown window of the drag source's holds `at` on the screen: it says "ready"
// when shown, but the window manager may still be mapping or placing it then, and a press
// that lands on anything else starts no drag.
export function dragSourceAt(source, at) {
  const out = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  return waitFor(() => out('search', '--onlyvisible', '--pid', source.pid).split('\n').filter(Boolean).some((win) => {
    const g = /Position: (-?\d+),(-?\d+)[^]*Geometry: (\d+)x(\d+)/.exec(out('getwindowgeometry', win));
    const [x, y, w, h] = g ? g.slice(1).map(Number) : [];
    return g && at.x >= x && at.x < x + w && at.y >= y && at.y < y + h;
  }), { what: `the drag source's window shown under ${at.x},${at.y}`, timeoutMs: 10_000 });
}

// The pauses between moves are the hand's pace, which is the input itself: a drag between two
// programs is a conversation (enter, position, status) carried by the moves, and moves sent
// back to back are merged into one before either side has answered.
// `whileOver`, when given, runs with the button still held over the target, before the release.
export async function dragWithPointer(from, to, whileOver) {
  execFileSync('xdotool', ['mousemove', '--sync', String(from.x), String(from.y)]);
  // A rest before the press, as a hand gives: the press is not taken as part of a fling.
  await sleep(150);
  xdo('mousedown', 1);
  // The press held a moment before moving, so the source sees a press and then a drag.
  await sleep(100);
  for (let i = 1; i <= 5; i++) {
    xdo('mousemove', from.x - 3 * i, from.y + i);
    // Small moves at a hand's pace past the drag threshold.
    await sleep(50);
  }
  const steps = 24;
  for (let i = 1; i <= steps; i++) {
    xdo('mousemove', Math.round(from.x + ((to.x - from.x) * i) / steps), Math.round(from.y + ((to.y - from.y) * i) / steps));
    // The steady path's pace: each step is its own position for the target to answer.
    await sleep(40);
  }
  for (let i = 0; i < 4; i++) {
    xdo('mousemove', to.x + (i % 2), to.y);
    // The settle over the target, long enough for it to say it takes the drop.
    await sleep(80);
  }
  try {
    await whileOver?.();
  } finally {
    xdo('mouseup', 1);
  }
}

// How far the window's interface lies from the screen's origin, read from where a real pointer
// move over the dock lands in it (the window frame's size is not known beforehand).
export async function pointerOffset(driver) {
  const js = (code, ...args) => driver.executeScript(code, ...args);
  await js(`window.__pointerSeen = null;
    if (!window.__pointerWatched) document.addEventListener('mousemove', (e) => { window.__pointerSeen = [(window.__pointerSeen ?? []).at(-1), [e.clientX, e.clientY]].filter(Boolean); }, { capture: true });
    window.__pointerWatched = true;`);
  const guess = await js('const b = document.querySelector("[data-dock]").getBoundingClientRect(); return [Math.round(window.screenX + b.x + b.width / 2), Math.round(window.screenY + b.y + b.height / 2)];');
  // Two moves a pixel apart, the last one onto the guess: the last two points the page saw are
  // those two once they differ by exactly that pixel, whatever earlier moves still arrive. A
  // pair merged into one move on the way is sent again.
  const seen = await waitFor(async () => {
    const last = await js('return window.__pointerSeen');
    if (last && last.length === 2 && last[0][0] - last[1][0] === 1 && last[0][1] - last[1][1] === 1) return last[1];
    xdo('mousemove', guess[0] + 1, guess[1] + 1);
    xdo('mousemove', guess[0], guess[1]);
    return null;
  }, { what: 'the pointer in the window', timeoutMs: 5_000 });
  return [guess[0] - seen[0], guess[1] - seen[1]];
}
