// The read-only text view in a visible window, with the real X pointer and keys (xdotool): a
// drag over the text selects it (the line numbers stay out), and Ctrl+Alt-click on an address
// in the text copies it with the notice "Link copied" — for a short file drawn whole and for a
// long one drawn as a list of rows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openFilesProject, pageClick, startApp, waitFor } from './lib/harness.mjs';

const xdo = (...args) => execFileSync('xdotool', args);

// The X window of the visible kivo window, found once by its first title: an open file names it
// after the file.
let windowId = null;
function windowArea() {
  windowId ??= execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'kivo']).toString().trim().split('\n')[0];
  const info = execFileSync('xwininfo', ['-id', windowId]).toString();
  return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
}
const URL = 'https://example.com/docs/start';

describe('the read-only text view takes real selections and link clicks', { timeout: 240_000 }, () => {
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const KEEP = `document.querySelectorAll('[data-toast]').forEach((t) => { window.__toasts[t.dataset.toastId] ??= t.textContent; });`;
  const copies = async () => (await js(`${KEEP} return Object.values(window.__toasts)`)).filter((t) => t.includes('Link copied')).length;

  // The window point [x, y] of the `at`-th character of `needle` in the view's text.
  const pointOf = (needle, at) => waitFor(() => js(`
    const host = document.querySelector("[data-testid=code-view]");
    if (!host) return null;
    const walker = document.createTreeWalker(host, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const i = n.nodeValue.indexOf(arguments[0]);
      if (i < 0 || n.parentElement.closest("[aria-hidden=true]")) continue;
      const r = document.createRange();
      r.setStart(n, i + arguments[1]);
      r.setEnd(n, i + arguments[1] + 1);
      // A range just after a line break may also hold a box at the end of the line before it.
      const boxes = [...r.getClientRects()].filter((x) => x.width > 0);
      const b = boxes[boxes.length - 1];
      if (!b) return null;
      return [b.left + b.width / 2, b.top + b.height / 2];
    }
    return null;`, needle, at), { what: `"${needle}" drawn` });

  const moveTo = ([x, y]) => {
    const [ox, oy] = windowArea();
    xdo('mousemove', String(Math.round(ox + x)), String(Math.round(oy + y)));
  };

  async function open(rel, tier) {
    const row = `[data-app-body=files] [role=tree] [data-path="${rel}"]`;
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row), { what: `${rel} in the tree` });
    await pageClick(app.driver, row);
    assert.equal(await waitFor(() => js('return document.querySelector("[data-testid=code-view]")?.dataset.tier ?? null')), tier);
  }

  async function dragSelects(from, to, want) {
    await js('getSelection().removeAllRanges()');
    // Measured once the rows stand still (a loaded machine may still be drawing them).
    let start = await pointOf(from, 0);
    for (let i = 0; i < 20; i++) {
      await new Promise((r) => setTimeout(r, 150));
      const again = await pointOf(from, 0);
      if (again[0] === start[0] && again[1] === start[1]) break;
      start = again;
    }
    // Pressed a little before the first letter, so that the selection takes all of it.
    moveTo([start[0] - 4, start[1]]);
    xdo('mousedown', '1');
    let end = await pointOf(to, to.length - 1);
    for (let i = 0; i < 20; i++) {
      await new Promise((r) => setTimeout(r, 100));
      const again = await pointOf(to, to.length - 1);
      if (again[0] === end[0] && again[1] === end[1]) break;
      end = again;
    }
    moveTo([end[0] - 20, end[1]]);
    moveTo(end);
    xdo('mouseup', '1');
    const got = await waitFor(() => js('const t = getSelection().toString(); return t || null'), { what: 'a selection' });
    assert.match(got, want);
    assert.doesNotMatch(got, /\d/, 'the line numbers are left out of the selection');
  }

  async function ctrlAltClickCopies() {
    const before = await copies();
    moveTo(await pointOf('example.com/docs', 4));
    xdo('keydown', 'ctrl', 'keydown', 'alt', 'click', '1', 'keyup', 'alt', 'keyup', 'ctrl');
    await waitFor(async () => (await copies()) > before, { what: '"Link copied"' });
    await js('getSelection().removeAllRanges()');
  }

  before(async () => {
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!window.__KIVO_STORES__'), { what: 'the window stores' });
    windowArea();
    project = path.join(app.home.dir, 'notes');
    fs.mkdirSync(project, { recursive: true });
    // Latin-1 text: shown read-only, whole.
    fs.writeFileSync(path.join(project, 'caf\u00e9.txt'), Buffer.from(`Caf\u00e9 notes\nRead ${URL} first.\nThen the rest of the day.\n`, 'latin1'));
    // Over 1 MiB: a virtual list of rows.
    const filler = 'plain filler text for a long file, line after line\n';
    fs.writeFileSync(path.join(project, 'long.txt'),
      `Long notes begin here\nRead ${URL} first.\nThen the rest of the day.\n${filler.repeat(Math.ceil(1_100_000 / filler.length))}`);
    await openFilesProject(app, project, 'long.txt');
    await js(`window.__toasts = {}; new MutationObserver(() => { ${KEEP} }).observe(document.body, { childList: true, subtree: true });`);
  });

  after(async () => {
    await app?.stop();
  });

  test('a text drawn whole', async () => {
    await open('caf\u00e9.txt', 'normal');
    await dragSelects('Read', 'the rest', /Read https:\/\/example\.com\/docs\/start first\.\nThen the re/);
    await ctrlAltClickCopies();
  });

  test('a long text drawn as rows', async () => {
    await open('long.txt', 'big');
    await dragSelects('Read', 'first', /Read https:\/\/example\.com\/docs\/start fir/);
    await ctrlAltClickCopies();
  });
});
