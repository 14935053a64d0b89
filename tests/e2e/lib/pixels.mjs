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

// The colours of the screen pixels at `points` ([[x, y], …]), read from one picture of the
// screen, so that they all show the same moment (and one `import` serves them all).
export function pixelsAt(points) {
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  const x0 = Math.min(...xs);
  const y0 = Math.min(...ys);
  const w = Math.max(...xs) - x0 + 1;
  const h = Math.max(...ys) - y0 + 1;
  const out = execFileSync('import', ['-window', 'root', '-crop', `${w}x${h}+${x0}+${y0}`, '+repage', '-depth', '8', 'txt:-'], { maxBuffer: 256 << 20 }).toString();
  const at = new Map();
  for (const m of out.matchAll(/^(\d+),(\d+):\s*\((\d+),(\d+),(\d+)/gm)) at.set(`${m[1]},${m[2]}`, [Number(m[3]), Number(m[4]), Number(m[5])]);
  return points.map(([x, y]) => at.get(`${x - x0},${y - y0}`) ?? null);
}
