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
