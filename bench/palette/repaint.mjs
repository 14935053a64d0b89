// What one frame costs the page's thread for the area it paints again, in the real window with
// the palette open over the stage: a style change that repaints an element and nothing else
// (its background by one step of colour, a faint outline) is made in a frame's callback, and
// the time runs until the page's next task, the frame's paint done. Cases: a 2 px element (the
// frame's own cost), the palette's box, the box with one part of what it draws left out by a
// style sheet, and the whole window (the palette's full-window layer). Prints the median and
// the 90th percentile of FRAMES frames a case, in PASSES passes.
import { createRequire } from 'node:module';
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';

const { Key } = createRequire(new URL('../../tests/e2e/package.json', import.meta.url))('selenium-webdriver');
const argv = process.argv.slice(2);
const FRAMES = Number(argv[argv.indexOf('--frames') + 1] || 0) || 40;
const PASSES = Number(argv[argv.indexOf('--passes') + 1] || 0) || 2;
const BOX = '[data-testid=palette]';
const CASES = [
  ['a 2 px element', 'dot', ''],
  ['the box', BOX, ''],
  ['the box, the backdrop not dimmed', BOX, '[data-testid=palette-layer]{background:transparent!important}'],
  ['the box, the stage under it not drawn', BOX, '[data-stage]{visibility:hidden}'],
  ['the box, square and not clipping', BOX, `${BOX}{border-radius:0!important;overflow:visible!important}`],
  ['the box, its list not drawn', BOX, `${BOX} [role=listbox]{visibility:hidden}`],
  ['the box, its rows\' texts not drawn', BOX, `${BOX} [role=option] span{visibility:hidden}`],
  ['the box, without its shadow', BOX, `[data-image-shadow]{display:none!important} ${BOX}{box-shadow:none!important}`],
  ['the whole window', '[data-testid=palette-layer]', ''],
];

// Runs in the page: FRAMES frames that each repaint `target`; answers each frame's time (ms).
const REPAINT = `
const [target, css, frames, done] = arguments;
let sheet = document.getElementById('bench-repaint');
if (!sheet) { sheet = document.createElement('style'); sheet.id = 'bench-repaint'; document.head.appendChild(sheet); }
sheet.textContent = css;
let el = document.querySelector(target);
if (target === 'dot') {
  el = document.getElementById('bench-dot') ?? document.body.appendChild(Object.assign(document.createElement('div'), { id: 'bench-dot' }));
  el.style.cssText = 'position:fixed;left:0;top:0;width:2px;height:2px;z-index:9999;pointer-events:none';
}
const was = el.style.cssText;
const times = [];
let i = 0;
const frame = () => requestAnimationFrame(() => {
  const t = performance.now();
  el.style.outline = i % 2 ? '1px solid rgb(1 2 3 / 0.01)' : '1px solid rgb(3 2 1 / 0.01)';
  el.style.outlineOffset = '-1px';
  el.style.backgroundColor = i % 2 ? 'rgb(30 33 38)' : 'rgb(31 33 38)';
  const next = () => {
    window.removeEventListener('message', next);
    times.push(performance.now() - t);
    if (++i < frames) setTimeout(frame, 30);
    else { el.style.cssText = was; sheet.textContent = ''; done(times); }
  };
  window.addEventListener('message', next);
  setTimeout(() => window.postMessage('bench-repaint', '*'), 0);
});
frame();
`;

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const app = await startApp({ env: { KIVO_HEADLESS: '0', WEBKIT_DISABLE_COMPOSITING_MODE: undefined } });
try {
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  await waitFor(() => js('return !!document.querySelector("[data-stage]")'), { what: 'the stage' });
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
  await waitFor(() => js(`return document.querySelectorAll('${BOX} [role=option]').length > 10`), { what: 'the palette rows' });
  await app.driver.manage().setTimeouts({ script: 120_000 });
  const size = await js(`const r = document.querySelector('${BOX}').getBoundingClientRect(); return [r.width, r.height, innerWidth, innerHeight];`);
  console.log(`the box ${size[0]}x${size[1]} px in a window of ${size[2]}x${size[3]} px`);
  const got = CASES.map(() => []);
  for (let pass = 0; pass < PASSES; pass++) {
    for (const [k, [, target, css]] of CASES.entries()) got[k].push(...(await app.driver.executeAsyncScript(REPAINT, target, css, FRAMES)));
  }
  const median = (k) => sorted(got[k])[got[k].length >> 1];
  for (const [k, [name]] of CASES.entries()) {
    const s = sorted(got[k]);
    console.log(`  ${name}: median ${median(k).toFixed(1)} ms, 90th percentile ${s[Math.floor(s.length * 0.9)].toFixed(1)} ms`);
  }
  // Each pixel painted again, the 2 px frame's own cost taken off: alike for the box and the
  // whole window when the paint costs by its area rather than by what it draws.
  const perPixel = (k, px) => ((median(k) - median(0)) * 1e6) / px;
  const box = perPixel(1, size[0] * size[1]);
  const all = perPixel(CASES.length - 1, size[2] * size[3]);
  console.log(`per pixel painted again: the box ${box.toFixed(1)} ns, the whole window ${all.toFixed(1)} ns; ratio ${(all / box).toFixed(2)}`);
} finally {
  await app.stop();
}
