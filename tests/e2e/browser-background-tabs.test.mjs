// Tabs an agent opens behind the one the Browser shows, in the real window through `kivo mcp`:
// each has the tab area's size and a hidden document, its viewport is read and clicked in
// like the shown tab's, and none of them shows over the interface or catches its clicks. A
// long list there that renders only the rows in view is scrolled through step by step. An
// address with a password that a clean session opens keeps the password out of the answers.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freshHome, screenShot, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';
import { pixelsAt } from './lib/pixels.mjs';
import { connectMcp } from './lib/mcp.mjs';

// A page of one colour with a fixed header, a button under that header and one below it; it
// counts the clicks it receives.
const page = (colour) => `<title>${colour}</title><body style="margin:0;background:${colour}">`
  + '<header style="position:fixed;top:0;left:0;right:0;height:40px;z-index:1;background:#333;color:#fff">top</header>'
  + '<button id="under" style="position:absolute;top:10px;left:300px">under</button>'
  + '<button id="b" style="margin-top:60px" onclick="this.textContent=\'pressed\'">press</button>'
  + '<script>window.clicks = 0; addEventListener("click", () => { window.clicks++; });</script></body>';
// A list of 3000 rows that draws only the rows in view, again at each scroll event.
const longList = `<title>List</title><body><div id="v" style="height:300px;overflow:auto"><div id="pad" style="position:relative;height:${3000 * 24}px"></div></div>
<script>const v = document.getElementById('v'), pad = document.getElementById('pad');
function draw() { const first = Math.floor(v.scrollTop / 24); pad.replaceChildren();
  for (let i = first; i < Math.min(3000, first + 14); i++) { const d = document.createElement('div');
    d.style.cssText = 'position:absolute;top:' + (i * 24) + 'px;height:24px'; d.textContent = 'Item ' + i; pad.appendChild(d); } }
v.addEventListener('scroll', draw); draw();</script></body>`;
const BLUE = 'rgb(0, 0, 255)';
const RED = 'rgb(255, 0, 0)';

describe('tabs an agent opens in the background', { timeout: 240_000 }, () => {
  let wm;
  let app;
  let site;
  let client;
  let call;
  let ok;
  const tabs = [];
  const url = (p) => `http://127.0.0.1:${site.port}${p}`;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  // The value of an expression in a tab's page (the answer holds its JSON text).
  const evaluate = async (tab, expression) => JSON.parse((await ok('browser.eval', { tab, expression })).result.result);
  const windowOrigin = () => {
    const info = execFileSync('xwininfo', ['-name', 'kivo']).toString();
    return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
  };
  const surfaceRect = () => js('const r = document.querySelector("[data-browser-surface]").getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height };');

  before(async () => {
    site = await startPageServer({ '/one.html': page(BLUE), '/two.html': page(RED), '/three.html': page(RED), '/list.html': longList });
    wm = await startWindowManager();
    // A real window: its control channel is where a desktop session keeps it.
    const h = freshHome();
    const controlDir = path.join(h.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0' } });
    ({ client, call, ok } = await connectMcp(controlDir, 'e2e-background-tabs'));
    await waitFor(async () => ((await call('browser.tabs', {})).isError ? null : true), { what: 'the browser actions offered' });
    for (const p of ['/one.html', '/two.html', '/three.html']) {
      const { tab } = await ok('browser.open', { url: url(p), session: { kind: 'clean' } });
      await ok('browser.wait', { tab, selector: '#b' });
      tabs.push(tab);
      // The window has no Browser view: its first tab is shown by selecting it, which opens one,
      // and the later tabs go into that view behind it.
      if (tabs.length === 1) {
        await ok('browser.select', { tab });
        // A tab opened later starts at the size the window's tab area was last shown at, so the
        // next opens wait until the first is shown there.
        await waitFor(async () => (await evaluate(tab, 'document.visibilityState')) === 'visible' || null, { what: 'the first tab shown' });
      }
    }
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    site?.close();
    wm?.kill();
  });

  test('each later tab has the shown tab\'s size and a hidden document', async () => {
    const [w, h, state] = await evaluate(tabs[0], '[innerWidth, innerHeight, document.visibilityState]');
    assert.equal(state, 'visible', 'the first tab is the one the Browser shows');
    assert.ok(w >= 200 && h >= 150, `the shown tab has the tab area's size: ${w} × ${h}`);
    for (const tab of tabs.slice(1))
      assert.deepEqual(await evaluate(tab, '[innerWidth, innerHeight, document.visibilityState]'), [w, h, 'hidden'], tab);
  });

  test('a background tab\'s viewport is read and clicked in as the shown tab\'s is', async () => {
    const tab = tabs[2];
    const { result } = await ok('browser.snapshot', { tab, viewportOnly: true });
    assert.match(result.snapshot, /- banner \[ref=e\d+\]/, 'the fixed header is in the viewport, not hidden');
    assert.match(result.snapshot, /- button "press" \[ref=e\d+\]/);
    assert.doesNotMatch(result.snapshot, /\[hidden\]/);
    const { result: free } = await ok('browser.inspect', { tab, selector: '#b' });
    assert.equal(free.inViewport, true);
    assert.ok(free.box.w > 0 && free.box.h > 0, JSON.stringify(free.box));
    const { result: under } = await ok('browser.inspect', { tab, selector: '#under' });
    assert.match(under.coveredBy, /^banner “top”/);
    const { result: clicked } = await ok('browser.click', { tab, selector: '#b' });
    assert.match(clicked.clicked, /pressed/);
    assert.equal(await evaluate(tab, 'document.getElementById("b").textContent'), 'pressed');
  });

  test('the window shows the shown tab only, and a click in it reaches that tab', async () => {
    const r = await surfaceRect();
    const [ox, oy] = windowOrigin();
    // Below the pages' header: the shown page is blue there, the background ones red.
    const points = [];
    for (let i = 1; i < 8; i++) for (let j = 1; j < 6; j++) points.push([Math.round(ox + r.x + (r.w * i) / 8), Math.round(oy + r.y + 80 + ((r.h - 100) * j) / 6)]);
    const colours = await waitFor(() => {
      const seen = pixelsAt(points);
      return seen.every((c) => c && c[2] > 200 && c[0] < 60) && seen;
    }, { what: 'the shown blue page under the whole tab area', timeoutMs: 10_000 }).catch(() => pixelsAt(points));
    screenShot(app, 'background-tabs.png');
    assert.deepEqual(colours.filter((c) => !(c && c[2] > 200 && c[0] < 60)), [], 'no pixel of a background page shows');
    const before = await evaluate(tabs[0], 'window.clicks');
    const [x, y] = points[points.length - 1];
    execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
    await waitFor(async () => (await evaluate(tabs[0], 'window.clicks')) === before + 1, { what: 'the real click in the shown tab', timeoutMs: 10_000 });
    for (const tab of tabs.slice(1)) assert.equal(await evaluate(tab, 'window.clicks'), tab === tabs[2] ? 1 : 0, `no click reached ${tab}`);
    // The interface above the tab area, where the background tabs would lie if they showed.
    const field = await js('const r = document.querySelector("[data-browser-address]").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];');
    execFileSync('xdotool', ['mousemove', String(Math.round(ox + field[0])), String(Math.round(oy + field[1])), 'click', '1']);
    await waitFor(() => js('return document.activeElement?.matches("[data-browser-address]") ?? false'), { what: 'the address field clicked', timeoutMs: 10_000 });
  });

  test('a list in a background tab draws its next rows at every step of a scroll search', async () => {
    const { tab } = await ok('browser.open', { url: url('/list.html'), session: { kind: 'clean' } });
    await ok('browser.wait', { tab, text: 'Item 0' });
    assert.equal(await evaluate(tab, 'document.visibilityState'), 'hidden');
    const { result: found } = await ok('browser.scroll', { tab, selector: '#v', until: { text: 'Item 700' }, maxSteps: 100 });
    assert.equal(found.name, 'Item 700', JSON.stringify(found));
    // A search of the whole step limit ends with its own answer, well within the call's limit.
    const { result: missing } = await ok('browser.scroll', { tab, selector: '#v', until: { text: 'Item 9999' }, maxSteps: 100 });
    assert.deepEqual([missing.found, missing.steps, missing.hint], [null, 100, 'not found after 100 steps (maxSteps)'], JSON.stringify(missing));
    await ok('browser.close', { tab });
  });

  test('an address with a password keeps the password out of error texts and answers', async () => {
    // Port 1 is one the engine never connects to: the load fails at once, naming the address.
    const opened = await ok('browser.open', { url: 'http://user:secretpw@127.0.0.1:1/', session: { kind: 'clean' } });
    assert.match(opened.error, /^could not load http:\/\/user@127\.0\.0\.1:1\/: /);
    const moved = await call('browser.navigate', { tab: tabs[1], url: 'http://user:secretpw@127.0.0.1:1/x' });
    assert.equal(moved.isError, true);
    assert.match(moved.text, /could not load http:\/\/user@127\.0\.0\.1:1\/x: /);
    const listed = await call('browser.tabs', {});
    for (const text of [JSON.stringify(opened), moved.text, listed.text]) assert.doesNotMatch(text, /secretpw/);
  });
});
