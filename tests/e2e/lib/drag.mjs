// Drags with the real pointer (xdotool) under Xvfb, as a hand does: press, a few small
// moves past the drag threshold, a steady path to the target, a settle there, release.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, sleep } from './harness.mjs';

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

export async function dragWithPointer(from, to) {
  xdo('mousemove', from.x, from.y);
  await sleep(150);
  xdo('mousedown', 1);
  await sleep(100);
  for (let i = 1; i <= 5; i++) {
    xdo('mousemove', from.x - 3 * i, from.y + i);
    await sleep(50);
  }
  const steps = 24;
  for (let i = 1; i <= steps; i++) {
    xdo('mousemove', Math.round(from.x + ((to.x - from.x) * i) / steps), Math.round(from.y + ((to.y - from.y) * i) / steps));
    await sleep(40);
  }
  for (let i = 0; i < 4; i++) {
    xdo('mousemove', to.x + (i % 2), to.y);
    await sleep(80);
  }
  xdo('mouseup', 1);
}

// How far the window's interface lies from the screen's origin, read from where a real pointer
// move over the dock lands in it (the window frame's size is not known beforehand).
export async function pointerOffset(driver) {
  const js = (code, ...args) => driver.executeScript(code, ...args);
  await js('window.__pointerSeen = null; document.addEventListener("mousemove", (e) => { window.__pointerSeen = [e.clientX, e.clientY]; }, { capture: true });');
  const guess = await js('const b = document.querySelector("[data-dock]").getBoundingClientRect(); return [Math.round(window.screenX + b.x + b.width / 2), Math.round(window.screenY + b.y + b.height / 2)];');
  xdo('mousemove', guess[0], guess[1]);
  await sleep(100);
  await js('window.__pointerSeen = null');
  xdo('mousemove', guess[0] + 1, guess[1] + 1);
  let seen = null;
  for (let i = 0; i < 50 && !seen; i++) {
    seen = await js('return window.__pointerSeen');
    if (!seen) await sleep(100);
  }
  if (!seen) throw new Error('the pointer never reached the window');
  return [guess[0] + 1 - seen[0], guess[1] + 1 - seen[1]];
}
