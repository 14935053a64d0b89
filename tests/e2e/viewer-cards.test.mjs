// Viewer cards and live prototypes in the real window: a video's system thumbnail
// from the thumbnail cache, the placeholder for audio, a notebook's first cells, a font,
// a 3D model's picture and its live viewer; a prototype laid out on a device and fitted
// to it, switched to dark, following links to other cards or offering to add the page,
// and listing its missing files and errors.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { findDir, startApp, viewShot, waitFor } from './lib/harness.mjs';
import { frames, painted } from './lib/paint.mjs';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==', 'base64');

// A tetrahedron as ASCII STL.
const STL = `solid t
facet normal 0 0 -1
 outer loop
  vertex 0 0 0
  vertex 1 0 0
  vertex 0 1 0
 endloop
endfacet
facet normal 0 -1 0
 outer loop
  vertex 0 0 0
  vertex 0 0 1
  vertex 1 0 0
 endloop
endfacet
facet normal -1 0 0
 outer loop
  vertex 0 0 0
  vertex 0 1 0
  vertex 0 0 1
 endloop
endfacet
facet normal 1 1 1
 outer loop
  vertex 1 0 0
  vertex 0 0 1
  vertex 0 1 0
 endloop
endfacet
endsolid t
`;

// One line and one circle as a DXF drawing.
const DXF = ['0', 'SECTION', '2', 'ENTITIES', '0', 'LINE', '8', '0', '10', '0.0', '20', '0.0', '11', '10.0', '21', '10.0',
  '0', 'CIRCLE', '8', '0', '10', '5.0', '20', '5.0', '40', '3.0', '0', 'ENDSEC', '0', 'EOF', ''].join('\n');

const notebook = (n) => JSON.stringify({
  cells: Array.from({ length: n }, (_, i) => ({ cell_type: 'markdown', source: [`Cell number ${i + 1}`], metadata: {} })),
  metadata: {}, nbformat: 4, nbformat_minor: 5,
});

// The thumbnail cache's name for a file: SHA-256 over its path, modification time, size and size bucket.
function thumbKey(file, bucket) {
  const st = fs.statSync(file, { bigint: true });
  const parts = [Buffer.from(fs.realpathSync(file))];
  const le = (v, n) => {
    const b = Buffer.alloc(n);
    if (n === 8) b.writeBigUInt64LE(BigInt(v));
    else b.writeUInt32LE(Number(v));
    return b;
  };
  parts.push(le(st.mtimeNs & 0xffffffffffffffffn, 8), le(0n, 8), le(st.size, 8), le(bucket, 4));
  return crypto.createHash('sha256').update(Buffer.concat(parts)).digest('hex');
}

describe('viewer cards and live prototypes in the real window', () => {
  let app;
  let project;
  let boardFile;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const readBoard = () => JSON.parse(fs.readFileSync(boardFile, 'utf8'));
  const addCards = (cards) => js('return window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: [...d.nodes, ...arguments[0]] }))', cards);
  const dropCards = (ids) => js('return window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: d.nodes.filter((n) => !arguments[0].includes(n.id)) }))', ids);
  const select = (ids) => js('window.__KIVO_STORES__.useUi.getState().setSelection({ nodes: arguments[0], edges: [] })', ids);
  const selection = () => js('return window.__KIVO_STORES__.useUi.getState().selection.nodes');
  const show = async (x, y, zoom) => {
    await js('window.__KIVO_BOARDS__.setCamera(arguments[0])', { x, y, zoom });
    await frames(app.driver);
  };
  const nodeInFile = (id) => readBoard().nodes.find((n) => n.id === id);
  // Runs `code` inside the page of a prototype card (two frames down: the shell, then the page), once
  // the page is there; the frames are looked up afresh on every try, as the card may draw them again.
  const inPage = (id, code) => waitFor(async () => {
    try {
      const frame = (await app.driver.findElements(By.css(`[data-node-id=${id}] [data-testid=prototype-frame]`)))[0];
      if (!frame) return null;
      await app.driver.switchTo().frame(frame);
      const inner = (await app.driver.findElements(By.css('iframe')))[0];
      if (!inner) return null;
      await app.driver.switchTo().frame(inner);
      if (!(await app.driver.executeScript('return document.readyState === "complete" && !!document.body'))) return null;
      return { value: await app.driver.executeScript(code) };
    } catch {
      return null;
    } finally {
      await app.driver.switchTo().defaultContent();
    }
  }, { what: `the page of ${id}`, timeoutMs: 30_000 }).then((r) => r.value);

  // Clicks a link in a card's page until `done` holds: a page that is still being swapped
  // for a fresh build may miss the first click.
  const clickUntil = async (id, anchor, done, what) => {
    let clicked = 0;
    return waitFor(async () => {
      const v = await done();
      if (v) return v;
      // Clicked again only when two seconds have brought nothing, as a person would.
      if (Date.now() - clicked > 2000) {
        await inPage(id, `document.getElementById(${JSON.stringify(anchor)}).click()`);
        clicked = Date.now();
      }
      return null;
    }, { what, timeoutMs: 30_000 });
  };

  before(async () => {
    app = await startApp();
    project = path.join(app.home.dir, 'viewers');
    fs.mkdirSync(path.join(project, 'media'), { recursive: true });
    fs.mkdirSync(path.join(project, 'site'), { recursive: true });
    fs.writeFileSync(path.join(project, 'media', 'clip.mp4'), Buffer.from([0, 0, 0, 0x18, 0x66, 0x74, 0x79, 0x70, 0x6d, 0x70, 0x34, 0x32, 0, 0, 0, 0]));
    fs.writeFileSync(path.join(project, 'media', 'song.mp3'), Buffer.from([0x49, 0x44, 0x33, 3, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0]));
    fs.writeFileSync(path.join(project, 'media', 'part.stl'), STL);
    fs.writeFileSync(path.join(project, 'media', 'plan.dxf'), DXF);
    fs.writeFileSync(path.join(project, 'nb.ipynb'), notebook(9));
    fs.writeFileSync(path.join(project, 'site', 'a.html'), `<!doctype html><html><head><title>Page A</title>
      <link rel="stylesheet" href="missing.css">
      <style>body { background: rgb(250, 250, 250); } @media (prefers-color-scheme: dark) { body { background: rgb(1, 2, 3); } }</style>
      </head><body><a id="to-b" href="b.html">B</a> <a id="to-c" href="c.html">C</a> <a id="out" href="../../../../etc/x.html">out</a>
      <script>console.error("boom")</script></body></html>`);
    fs.writeFileSync(path.join(project, 'site', 'b.html'), '<!doctype html><html><head><title>Page B</title></head><body><a id="to-a" href="a.html">A</a></body></html>');
    fs.writeFileSync(path.join(project, 'site', 'c.html'), '<html><body><p>plain page</p></body></html>');
    boardFile = path.join(project, 'main.canvas');
    fs.writeFileSync(boardFile, JSON.stringify({ nodes: [{ id: 'n1', type: 'text', text: 'Start', x: -400, y: -300, width: 200, height: 100 }], edges: [] }, null, '\t') + '\n');
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    await waitFor(() => js('return !!document.querySelector("[data-testid=board] [data-node-id=n1]")'), { what: 'the board' });
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready()'), { what: 'the board ready' });
  });

  after(async () => {
    await app?.stop();
  });

  test('a video shows its system thumbnail once the cache has one; audio shows the placeholder', async () => {
    await show(40, 40, 1);
    await addCards([{ id: 'v1', type: 'file', file: 'media/clip.mp4', x: 0, y: 0, width: 320, height: 240 },
      { id: 'a1', type: 'file', file: 'media/song.mp3', x: 360, y: 0, width: 320, height: 240 }]);
    await waitFor(() => js('return !!document.querySelector("[data-node-id=v1] [data-testid=file-placeholder]")'), { what: 'the video without a thumbnail' });
    await waitFor(() => js('return !!document.querySelector("[data-node-id=a1] [data-testid=file-placeholder]")'), { what: 'the audio placeholder' });
    // The first ask made the cache folder; a thumbnail put there is what the system would have made.
    const cache = await waitFor(() => findDir(app.home.dir, 'thumbnails') ?? findDir(app.home.headlessHome, 'thumbnails'), { what: 'the thumbnail cache' });
    fs.writeFileSync(path.join(cache, `${thumbKey(path.join(project, 'media', 'clip.mp4'), 512)}.png`), PNG);
    await dropCards(['v1']);
    await addCards([{ id: 'v2', type: 'file', file: 'media/clip.mp4', x: 0, y: 0, width: 320, height: 240 }]);
    const width = await waitFor(() => js(`const i = document.querySelector("[data-node-id=v2] [data-testid=quicklook-card] img");
      return i && i.complete && i.naturalWidth > 0 ? i.naturalWidth : null;`), { what: 'the system thumbnail' });
    assert.equal(width, 2);
    assert.equal(await js('return !!document.querySelector("[data-node-id=a1] [data-testid=quicklook-card]")'), false);
    await dropCards(['v2', 'a1']);
  });

  test('a notebook card shows its first six cells; a font card shows the face', async () => {
    await show(40, 40, 1);
    const cards = [{ id: 'nb', type: 'file', file: 'nb.ipynb', x: 0, y: 0, width: 360, height: 600 }];
    const font = ['/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', '/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf'].find((f) => fs.existsSync(f));
    if (font) {
      fs.copyFileSync(font, path.join(project, 'face.ttf'));
      cards.push({ id: 'ft', type: 'file', file: 'face.ttf', x: 400, y: 0, width: 360, height: 300 });
    }
    await addCards(cards);
    const text = await waitFor(() => js('const e = document.querySelector("[data-node-id=nb] [data-testid=notebook-card]"); return e && /Cell number 6/.test(e.textContent) ? e.textContent : null'),
      { what: 'the notebook card', timeoutMs: 20_000 });
    assert.doesNotMatch(text, /Cell number 7/);
    if (font) await waitFor(() => js('const c = document.querySelector("[data-node-id=ft] [data-testid=font-card][data-state=ready]"); return c && c.textContent.includes("Aa") && !!c.querySelector("[data-testid=font-card-family]")?.textContent.trim()'), { what: 'the font card', timeoutMs: 20_000 });
    await dropCards(cards.map((c) => c.id));
  });

  test('a 3D model shows a picture; selected, it can be explored live and stopped', async () => {
    await show(40, 40, 1);
    await addCards([{ id: 'md', type: 'file', file: 'media/part.stl', x: 0, y: 0, width: 360, height: 300 }]);
    // Either the snapshot renderer drew it, or (without graphics) the placeholder names the kind and size.
    const shown = await waitFor(() => js(`const c = document.querySelector("[data-node-id=md] [data-testid=model-card]");
      if (!c || c.querySelector("[data-testid=model-card-pending]")) return null;
      const s = c.querySelector("[data-testid=model-snapshot]");
      if (s) return s.complete && s.naturalWidth > 0 ? "snapshot " + s.naturalWidth : null;
      const p = c.querySelector("[data-testid=file-placeholder]");
      return p ? "placeholder " + p.textContent : null;`), { what: 'the model picture', timeoutMs: 60_000 });
    assert.match(shown, new RegExp(`^(snapshot 512|placeholder .*STL · ${STL.length < 1024 ? `${STL.length} B` : `${(STL.length / 1024).toFixed(1)} KB`})`));
    await select(['md']);
    const interact = await waitFor(async () => (await app.driver.findElements(By.xpath('//*[@data-node-id="md"]//button[normalize-space()="Interact"]')))[0] ?? null, { what: 'the Interact button' });
    await interact.click();
    await waitFor(() => js('return !!document.querySelector("[data-node-id=md] [data-testid=model-card-live]")'), { what: 'the live viewer' });
    // A wheel inside the live viewer is the viewer's: the board does not move.
    const camera = () => js(`const l = document.querySelector("[data-testid=board] [data-board-layer]"); return l.style.transform;`);
    const before = await camera();
    await js(`const el = document.querySelector("[data-node-id=md] [data-testid=model-card-live]").firstElementChild ?? document.querySelector("[data-node-id=md] [data-testid=model-card-live]");
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new WheelEvent("wheel", { bubbles: true, cancelable: true, deltaY: 120, deltaMode: 0, clientX: r.x + r.width / 2, clientY: r.y + r.height / 2 }));`);
    await frames(app.driver);
    assert.equal(await camera(), before);
    // The same wheel on the card's header pans the board.
    await js(`const el = document.querySelector("[data-node-id=md]");
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new WheelEvent("wheel", { bubbles: true, cancelable: true, deltaY: 120, deltaMode: 0, clientX: r.x + 10, clientY: r.y + 10 }));`);
    await waitFor(async () => (await camera()) !== before, { what: 'the board panned by a wheel outside the viewer' });
    await show(40, 40, 1);
    await (await app.driver.findElement(By.xpath('//*[@data-node-id="md"]//button[normalize-space()="Stop interacting"]'))).click();
    await waitFor(() => js('return !document.querySelector("[data-node-id=md] [data-testid=model-card-live]")'), { what: 'the live viewer closed' });
    // The card ceasing to be active closes the live viewer too.
    const again = () => app.driver.findElements(By.xpath('//*[@data-node-id="md"]//button[normalize-space()="Interact"]'));
    await (await waitFor(async () => (await again())[0] ?? null, { what: 'Interact again' })).click();
    await waitFor(() => js('return !!document.querySelector("[data-node-id=md] [data-testid=model-card-live]")'), { what: 'the live viewer again' });
    await select([]);
    await waitFor(() => js('return !document.querySelector("[data-node-id=md] [data-testid=model-card-live]")'), { what: 'the live viewer closed with the selection' });
    assert.equal((await again()).length, 0);
    await dropCards(['md']);
  });

  test('a DXF drawing gets a picture drawn by the drawing viewer, one snapshot at a time', async () => {
    await show(40, 40, 1);
    await addCards([{ id: 'dx', type: 'file', file: 'media/plan.dxf', x: 0, y: 0, width: 360, height: 300 }]);
    const src = await waitFor(() => js(`const c = document.querySelector("[data-node-id=dx] [data-testid=model-card]");
      if (!c || c.querySelector("[data-testid=model-card-pending]")) return null;
      const s = c.querySelector("[data-testid=model-snapshot]");
      if (s) return s.complete && s.naturalWidth > 0 ? "snapshot " + s.naturalWidth : null;
      const p = c.querySelector("[data-testid=file-placeholder]");
      return p ? "placeholder " + p.textContent : null;`), { what: 'the drawing picture', timeoutMs: 60_000 });
    assert.equal(src, 'snapshot 512');
    await dropCards(['dx']);
  });

  test('a prototype on a mobile preset is laid out 390 wide; Fit card to device makes the whole screen show; a plain page offers no theme', async () => {
    await show(40, 40, 1);
    await addCards([{ id: 'pm', type: 'file', file: 'site/c.html', kivoViewport: 'mobile', x: 0, y: 0, width: 400, height: 640 }]);
    await select(['pm']);
    const badge = await waitFor(() => js('const b = document.querySelector("[data-node-id=pm] [data-testid=device-badge]"); return b && b.textContent'), { what: 'the device badge', timeoutMs: 30_000 });
    assert.match(badge, /^Mobile · 390 · 10[0-9]%$/);
    assert.equal(await js('return !!document.querySelector("[data-node-id=pm] [role=radiogroup][aria-label=\'Prototype theme\']")'), false);
    const frameWidth = await waitFor(() => js('return document.querySelector("[data-node-id=pm] [data-testid=prototype-frame]")?.offsetWidth ?? null'), { what: 'the prototype frame' });
    assert.equal(frameWidth, 390);
    await waitFor(() => js('return !!document.querySelector("[data-node-id=pm] [data-testid=prototype-card][data-loaded]")'), { what: 'the page loaded', timeoutMs: 30_000 });
    assert.equal(await inPage('pm', 'return window.innerWidth'), 390);
    const { bodyW, bodyH } = await js('const b = document.querySelector("[data-node-id=pm] [data-testid=prototype-card]"); return { bodyW: b.offsetWidth, bodyH: b.offsetHeight }');
    await (await app.driver.findElement(By.css('[data-node-id=pm] button[title="Resize the card to the whole mobile screen"]'))).click();
    const want = Math.round((bodyW * 844) / 390) + (640 - bodyH);
    await waitFor(() => nodeInFile('pm')?.height === want, { what: `the card ${want} high in the file` });
    const shownRows = await js('const b = document.querySelector("[data-node-id=pm] [data-testid=prototype-card]"); return b.offsetHeight * 390 / b.offsetWidth');
    assert.ok(Math.abs(shownRows - 844) < 2, `device rows shown ${shownRows}`);
    // Back to fitting the card: the preset goes from the file.
    await (await app.driver.findElement(By.css('[data-node-id=pm] [role=radio][title="Fit: lay out at the card width"]'))).click();
    await waitFor(() => nodeInFile('pm') && !('kivoViewport' in nodeInFile('pm')), { what: 'the preset removed' });
    await select([]);
    await dropCards(['pm']);
  });

  test('choosing Dark switches a page that follows its scheme in CSS; its missing file and errors show on the badge', async () => {
    await show(40, 40, 1);
    await js('window.__KIVO_STORES__.useSettings?.getState?.()');
    await addCards([{ id: 'pa', type: 'file', file: 'site/a.html', kivoTheme: 'light', x: 0, y: 0, width: 420, height: 320 }]);
    await select(['pa']);
    await waitFor(() => js('return !!document.querySelector("[data-node-id=pa] [data-testid=prototype-card][data-loaded]")'), { what: 'the page loaded', timeoutMs: 30_000 });
    const bg = () => inPage('pa', 'return getComputedStyle(document.body).backgroundColor');
    assert.equal(await bg(), 'rgb(250, 250, 250)');
    await (await app.driver.findElement(By.css('[data-node-id=pa] [role=radio][title="Preview: Dark"]'))).click();
    await waitFor(() => nodeInFile('pa')?.kivoTheme === 'dark', { what: 'the dark theme saved' });
    await waitFor(async () => (await bg()) === 'rgb(1, 2, 3)', { what: 'the page in dark' });
    assert.equal(await inPage('pa', 'return document.documentElement.dataset.theme'), 'dark');
    const badge = await waitFor(() => js('const b = document.querySelector("[data-node-id=pa] [data-testid=prototype-problems]"); return b && /error/.test(b.textContent) ? [b.textContent, b.title] : null'),
      { what: 'the problems badge', timeoutMs: 20_000 });
    assert.match(badge[0], /^1 missing file · \d+ errors?: /);
    assert.match(badge[1], /Missing file: site\/missing\.css/);
    assert.match(badge[1], /boom/);
    // The group's buttons read their choices; the first one lets the page follow the app again.
    const choices = await js('return [...document.querySelectorAll("[data-node-id=pa] [role=radiogroup][aria-label=\'Prototype theme\'] [role=radio]")].map((b) => [b.textContent, b.title])');
    assert.deepEqual(choices, [['Follow app theme', 'Preview: Follow app theme'], ['Light', 'Preview: Light'], ['Dark', 'Preview: Dark']]);
    await viewShot(app, 'prototype-theme.png');
    await (await app.driver.findElement(By.css('[data-node-id=pa] [role=radio][title="Preview: Follow app theme"]'))).click();
    await waitFor(() => nodeInFile('pa') && !('kivoTheme' in nodeInFile('pa')), { what: 'the theme removed' });
    await select([]);
    await dropCards(['pa']);
  });

  test('a link to a page on the board selects its card; a link to another page offers to add it; a link climbing out of the project stays inside it', async () => {
    await show(40, 40, 1);
    await addCards([{ id: 'la', type: 'file', file: 'site/a.html', x: 0, y: 0, width: 420, height: 320 },
      { id: 'lb', type: 'file', file: 'site/b.html', x: 480, y: 0, width: 420, height: 320 }]);
    await select(['la']);
    await waitFor(() => js('return !!document.querySelector("[data-node-id=la] [data-testid=prototype-card][data-loaded]")'), { what: 'page A loaded', timeoutMs: 30_000 });
    await clickUntil('la', 'to-b', async () => JSON.stringify(await selection()) === '["lb"]', 'card B selected');
    await select(['la']);
    await waitFor(() => js('return !!document.querySelector("[data-node-id=la] [data-testid=prototype-card][data-loaded]")'), { what: 'page A again', timeoutMs: 30_000 });
    await waitFor(() => readBoard().nodes.some((n) => n.id === 'lb'), { what: 'the cards saved' });
    const before = readBoard().nodes.length;
    // A link climbing above the project stays inside it: the page offered is the project's own etc/x.html.
    await clickUntil('la', 'out', () => js('return window.__KIVO_STORES__.useUi.getState().toasts.some((t) => t.message === "Link to x.html")'), 'the offer for x.html');
    await js(`const s = window.__KIVO_STORES__.useUi.getState();
      s.toasts.find((t) => t.message === "Link to x.html").action.run();`);
    await waitFor(() => readBoard().nodes.some((n) => /x\.html$/.test(n.file ?? '')), { what: 'the x.html card' });
    const outCard = readBoard().nodes.find((n) => /x\.html$/.test(n.file ?? ''));
    assert.equal(outCard.file, 'etc/x.html');
    await dropCards([outCard.id]);
    await waitFor(() => readBoard().nodes.length === before, { what: 'the x.html card gone' });
    await js('const s = window.__KIVO_STORES__.useUi.getState(); for (const t of s.toasts) s.dismissToast(t.id);');
    await show(40, 40, 1);
    await select(['la']);
    const add = await clickUntil('la', 'to-c', async () => (await app.driver.findElements(By.xpath('//button[normalize-space()="Add to board"]')))[0] ?? null, 'the Add to board offer');
    assert.equal(await js('return window.__KIVO_STORES__.useUi.getState().toasts.some((t) => t.message === "Link to c.html")'), true);
    await add.click();
    await waitFor(() => readBoard().nodes.some((n) => n.file === 'site/c.html'), { what: 'the page added to the board file' });
    assert.equal(readBoard().nodes.length, before + 1);
    const added = readBoard().nodes.find((n) => n.file === 'site/c.html');
    assert.deepEqual(await selection(), [added.id]);
    await select([]);
    await dropCards(['la', 'lb', added.id]);
  });

  test('a note draws its images from the web, plain http too', async () => {
    let asked = 0;
    const server = http.createServer((req, res) => {
      asked++;
      res.writeHead(200, { 'content-type': 'image/png' });
      res.end(PNG);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const url = `http://127.0.0.1:${server.address().port}/logo.png`;
      await show(40, 40, 1);
      await addCards([{ id: 'web', type: 'text', text: `# Logo\n\n![logo](${url})`, x: 0, y: 0, width: 320, height: 240 }]);
      // The window's image policy admits http: images, so the note's host is asked.
      await waitFor(() => js('return [...document.querySelectorAll("[data-node-id=web] img")].some((i) => (i.getAttribute("src") ?? "").includes("127.0.0.1"))'), { what: 'the picture drawn' });
      await waitFor(() => asked > 0, { what: 'the web host asked for the picture' });
      assert.equal(await js('return !!document.querySelector("[data-node-id=web] [data-testid=remote-images]")'), false);
      await dropCards(['web']);
    } finally {
      server.close();
    }
  });

  test('the empty pane of a project without boards takes drops: marked while something is over it, a dropped text explained', async () => {
    const bare = path.join(app.home.dir, 'bare');
    fs.mkdirSync(bare, { recursive: true });
    fs.writeFileSync(path.join(bare, 'readme.md'), '# bare\n');
    await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, bare);
    const title = await waitFor(() => js('const e = document.querySelector("[data-testid=empty-pane]"); return e && /No boards in bare yet/.test(e.textContent) ? e.textContent : null'),
      { what: 'the empty pane of the bare project' });
    assert.match(title, /Create a board to start/);
    const fire = (type) => js(`const dt = new DataTransfer(); dt.setData("text/plain", "just words");
      const pane = document.querySelector("[data-testid=empty-pane]");
      const r = pane.getBoundingClientRect();
      pane.dispatchEvent(new DragEvent(arguments[0], { bubbles: true, cancelable: true, dataTransfer: dt, clientX: r.x + 20, clientY: r.y + 20 }));`, type);
    await fire('dragenter');
    await fire('dragover');
    await waitFor(() => js('return document.querySelector("[data-testid=empty-pane]").hasAttribute("data-drop-target")'), { what: 'the pane marked as a drop target' });
    await fire('drop');
    await waitFor(() => js('return !document.querySelector("[data-testid=empty-pane]").hasAttribute("data-drop-target")'), { what: 'the mark gone after the drop' });
    await waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().toasts.some((t) => t.message === "Drop a folder to open it")'), { what: 'the drop explained' });
  });

  test('the empty pane covers its section out of the flow, whichever project is active', async () => {
    const roots = [];
    for (const name of ['plain-one', 'plain-two']) {
      const dir = path.join(app.home.dir, name);
      fs.mkdirSync(path.join(dir, 'notes'), { recursive: true });
      fs.writeFileSync(path.join(dir, 'notes', `${name}.md`), `# ${name}\n`);
      roots.push(await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, dir));
    }
    // The pane's box, its section's and the section's column, with how the pane is placed.
    const boxes = () => js(`const pane = document.querySelector("[data-testid=empty-pane]");
      if (!pane || !/No boards in/.test(pane.textContent)) return null;
      const section = pane.parentElement;
      const r = (e) => { const b = e.getBoundingClientRect(); return [b.x, b.y, b.width, b.height]; };
      return { text: pane.textContent, position: getComputedStyle(pane).position, pane: r(pane), section: r(section), column: r(section.parentElement) };`);
    let first = null;
    for (const [i, dir] of [...roots, roots[0]].entries()) {
      const name = path.basename(dir);
      await js('window.__KIVO_STORES__.useProjects.getState().activate(arguments[0])', dir);
      const b = await waitFor(async () => {
        const got = await boxes();
        return got && got.text.includes(`No boards in ${name} yet`) ? got : null;
      }, { what: `the empty pane of ${name}` });
      assert.equal(b.position, 'absolute', 'the pane is out of the flow');
      assert.deepEqual(b.pane, b.section, 'the pane covers its section');
      assert.deepEqual(b.section, b.column, 'the section fills its column without the pane in its flow');
      assert.ok(b.pane[2] > 300 && b.pane[3] > 300, `the pane has the view's size: ${b.pane}`);
      if (i === 0) first = b.pane;
      else assert.deepEqual(b.pane, first, 'the pane keeps its box when another project is active');
    }
  });

  test('the cards as a person sees them', async () => {
    const visible = await startApp({ env: { KIVO_HEADLESS: '0' } });
    try {
      const dir = path.join(visible.home.dir, 'look');
      fs.mkdirSync(path.join(dir, 'site'), { recursive: true });
      for (const f of ['site/a.html', 'site/b.html', 'site/c.html', 'nb.ipynb']) fs.copyFileSync(path.join(project, f), path.join(dir, f));
      fs.writeFileSync(path.join(dir, 'part.stl'), STL);
      fs.writeFileSync(path.join(dir, 'plan.dxf'), DXF);
      fs.writeFileSync(path.join(dir, 'look.canvas'), JSON.stringify({ nodes: [
        { id: 'p1', type: 'file', file: 'site/a.html', kivoViewport: 'mobile', kivoTheme: 'dark', x: 0, y: 0, width: 300, height: 420 },
        { id: 'p2', type: 'file', file: 'site/c.html', x: 340, y: 0, width: 360, height: 260 },
        { id: 'nb', type: 'file', file: 'nb.ipynb', x: 740, y: 0, width: 320, height: 420 },
        { id: 'md', type: 'file', file: 'part.stl', x: 340, y: 300, width: 360, height: 240 },
        { id: 'dx', type: 'file', file: 'plan.dxf', x: 740, y: 460, width: 320, height: 240 },
      ], edges: [] }, null, '\t') + '\n');
      await waitFor(() => visible.driver.executeScript('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
      await visible.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, dir);
      const shot = path.join(process.env.KIVO_E2E_SHOTS || visible.home.dir, 'viewer-cards.png');
      try {
        await waitFor(() => visible.driver.executeScript('return document.querySelectorAll("[data-testid=board] [role=option]").length >= 5'), { what: 'the cards on screen' });
        await visible.driver.executeScript('window.__KIVO_BOARDS__.setCamera({ x: 120, y: 80, zoom: 1 })');
        await visible.driver.executeScript('window.__KIVO_STORES__.useUi.getState().setSelection({ nodes: ["p1"], edges: [] })');
        await waitFor(() => visible.driver.executeScript('return !!document.querySelector("[data-node-id=p1] [data-testid=prototype-card][data-loaded]") && !!document.querySelector("[data-node-id=p1] [data-testid=device-badge]")'),
          { what: 'the prototype on its device', timeoutMs: 30_000 });
        await waitFor(() => visible.driver.executeScript('return !document.querySelector("[data-node-id=md] [data-testid=model-card-pending]") && !document.querySelector("[data-node-id=dx] [data-testid=model-card-pending]") && !!document.querySelector("[data-node-id=nb] [data-testid=notebook-card]")'),
          { what: 'the model and notebook cards', timeoutMs: 60_000 });
        await painted(visible.driver);
      } finally {
        execFileSync('import', ['-window', 'root', shot]);
      }
      const colours = Number(execFileSync('identify', ['-format', '%k', shot]).toString());
      assert.ok(colours > 16, `the screenshot has only ${colours} colours`);
    } finally {
      await visible.stop();
    }
  });
});
