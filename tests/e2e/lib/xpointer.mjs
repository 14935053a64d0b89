// The real X pointer over the visible kivo window: xdotool moves and clicks it at points of
// the window's own area, which starts inside the window manager's frame (xwininfo's absolute
// corner; the page's window.screenY counts from the frame).
import { execFileSync } from 'node:child_process';
import { waitFor } from './harness.mjs';

// The screen position of the visible kivo window's own area. Its title names the project
// when one is open, so it is found by the word "kivo".
export function windowArea() {
  const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'kivo']).toString().trim().split('\n')[0];
  const info = execFileSync('xwininfo', ['-id', id]).toString();
  return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
}

// The middle of the element `css` finds, in the window's coordinates, once it has a size.
export function middleOf(driver, css) {
  return waitFor(() => driver.executeScript(`const el = document.querySelector(arguments[0]); if (!el) return null;
    const r = el.getBoundingClientRect(); return r.width > 0 ? [r.left + r.width / 2, r.top + r.height / 2] : null;`, css), { what: css });
}

// Moves the pointer to the element `where` names (a CSS selector) or to a point [x, y] of the window.
export async function pointAt(driver, where) {
  const at = typeof where === 'string' ? await middleOf(driver, where) : where;
  const [ox, oy] = windowArea();
  execFileSync('xdotool', ['mousemove', String(Math.round(ox + at[0])), String(Math.round(oy + at[1]))]);
}

// A real click of the first button on the element or point.
export async function realClick(driver, where) {
  await pointAt(driver, where);
  execFileSync('xdotool', ['click', '1']);
}
