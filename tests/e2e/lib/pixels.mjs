// Screen pixels of the real window: one pixel of the root window read with `import`, at a
// point given in the window's own coordinates (its origin from `xdotool getwindowgeometry`).
import { execFileSync } from 'node:child_process';

// The screen position of the visible X window whose title is `title` (the first one found).
export function windowOrigin(title) {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).toString().trim().split('\n');
  const out = execFileSync('xdotool', ['getwindowgeometry', ids[0]]).toString();
  const m = out.match(/Position:\s*(-?\d+),(-?\d+)/);
  if (!m) throw new Error(`no position for the window ${title}: ${out}`);
  return [Number(m[1]), Number(m[2])];
}

// The colour [r, g, b] of the screen pixel at (x, y), or null.
export function pixelAt(x, y) {
  const out = execFileSync('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']).toString();
  const m = out.match(/\((\d+),(\d+),(\d+)/);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

// The colour at (x, y) of the window titled `title`, in that window's coordinates.
export function windowPixel(title, x, y) {
  const [ox, oy] = windowOrigin(title);
  return pixelAt(ox + x, oy + y);
}
