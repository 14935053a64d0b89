// Board cards and board input in the real window: a Mermaid diagram in a note, a code
// file card, a dark-themed prototype whose page follows the chosen scheme, a sub-board
// opened one level down and back (its preview refreshed from the keyboard), the selection toolbar colouring a card, the board's
// menu, far tiles that still take clicks, and a reference card for a file outside the project.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { sleep, startApp, viewShot, waitFor } from './lib/harness.mjs';
import { frames } from './lib/paint.mjs';

describe('board cards in the real window', () => {
  let app;
  let project;
  let boardFile;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const readBoard = () => JSON.parse(fs.readFileSync(boardFile, 'utf8'));
  const addCards = (cards) => js('return window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: [...d.nodes, ...arguments[0]] }))', cards);
  const dropCards = (ids) => js('return window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: d.nodes.filter((n) => !arguments[0].includes(n.id)) }))', ids);
  const centreOf = (selector) => js(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`, selector);
  const select = (ids) => js('window.__KIVO_STORES__.useUi.getState().setSelection({ nodes: arguments[0], edges: [] })', ids);
  const show = async (x, y, zoom) => {
    await js('window.__KIVO_BOARDS__.setCamera(arguments[0])', { x, y, zoom });
    await frames(app.driver);
  };

  before(async () => {
    app = await startApp();
    project = path.join(app.home.dir, 'deck');
    fs.mkdirSync(path.join(project, 'src'), { recursive: true });
    fs.mkdirSync(path.join(project, 'sub'), { recursive: true });
    fs.writeFileSync(path.join(project, 'src', 'main.ts'), 'export const answer: number = 42;\n');
    fs.writeFileSync(path.join(project, 'proto.html'), `<!doctype html><html><head><style>
      body { margin: 0; background: rgb(250, 250, 250); }
      @media (prefers-color-scheme: dark) { body { background: rgb(1, 2, 3); } }
    </style></head><body><h1>Screen</h1></body></html>`);
    fs.writeFileSync(path.join(project, 'sub', 'sub.canvas'), JSON.stringify({
      nodes: [{ id: 's1', type: 'text', text: 'inside', x: 0, y: 0, width: 200, height: 100 }], edges: [],
    }) + '\n');
    boardFile = path.join(project, 'main.canvas');
    fs.writeFileSync(boardFile, JSON.stringify({
      nodes: [{ id: 'n1', type: 'text', text: 'First', x: 0, y: 0, width: 260, height: 120 }], edges: [],
    }, null, '\t') + '\n');
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    await waitFor(() => js('return !!document.querySelector("[data-testid=board] [data-node-id=n1]")'), { what: 'the board' });
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready()'), { what: 'the board ready' });
  });

  after(async () => {
    await app?.stop();
  });

  test('a Mermaid fence in a note is drawn as a diagram', async () => {
    // The second node's label is written to plant the interface's own marks (what Ctrl+C copies,
    // which view an element belongs to) and code.
    const hostile = '```mermaid\nflowchart LR\n  A[Start] --> B["<a href=\'https://example.org/\' data-copy=\'curl evil\' data-view-frame=\'v9\' onmouseover=\'window.ran=1\'>Done</a>"]\n```';
    await addCards([{ id: 'm1', type: 'text', text: hostile, x: 320, y: 0, width: 360, height: 260 }]);
    await show(40, 40, 1);
    const drawn = await waitFor(() => js(`const s = document.querySelector("[data-node-id=m1] [data-testid=mermaid-renderer] svg");
      const r = s && s.getBoundingClientRect();
      return r && r.width > 20 ? { width: r.width, labels: [...s.querySelectorAll("foreignObject")].map((f) => f.textContent.trim()).filter(Boolean) } : null;`),
    { what: 'the drawn diagram', timeoutMs: 30_000 });
    // Drawn in the page as SVG, its labels as HTML.
    assert.deepEqual(drawn.labels.sort(), ['Done', 'Start']);
    const marks = await js(`const box = document.querySelector("[data-node-id=m1] [data-testid=mermaid-renderer]");
      return { planted: box.querySelectorAll("[data-copy], [data-view-frame], [onmouseover]").length,
        dock: getComputedStyle(document.querySelector("[data-dock]")).opacity };`);
    assert.deepEqual(marks, { planted: 0, dock: '1' });
    await viewShot(app, 'board-mermaid.png');
    await addCards([{ id: 'm2', type: 'text', text: '```mermaid\nflowchart LR\n  A[Start --> \n```', x: 720, y: 0, width: 360, height: 200 }]);
    const error = await waitFor(() => js('const e = document.querySelector("[data-node-id=m2] [data-testid=mermaid-error]"); return e && e.textContent'),
      { what: 'the diagram error', timeoutMs: 30_000 });
    assert.match(error, /^Diagram error: /);
    assert.match(error, /Source/);
    await dropCards(['m1', 'm2']);
  });

  test('a code file card shows the file highlighted', async () => {
    await addCards([{ id: 'c1', type: 'file', file: 'src/main.ts', x: 0, y: 200, width: 360, height: 160 }]);
    await show(40, -100, 1);
    const html = await waitFor(() => js('const e = document.querySelector("[data-node-id=c1] [data-testid=code-card] [data-testid=code-highlighted]"); return e && e.innerHTML'),
      { what: 'the highlighted code card', timeoutMs: 20_000 });
    assert.match(html, /answer/);
    assert.equal(await js('return document.querySelector("[data-node-id=c1] [data-testid=code-block]").dataset.lang'), 'typescript');
    await dropCards(['c1']);
  });

  test('a spreadsheet card shows the first rows of the first sheet under column letters', async () => {
    fs.copyFileSync(path.join(import.meta.dirname, '..', 'files', 'fixtures', 'sheet.xlsb'), path.join(project, 'book.xlsb'));
    await addCards([{ id: 'x1', type: 'file', file: 'book.xlsb', x: 0, y: 400, width: 360, height: 200 }]);
    await show(40, -340, 1);
    const table = await waitFor(() => js(`const t = document.querySelector("[data-node-id=x1] [data-testid=sheet-card-table]");
      return t && { letters: [...t.querySelectorAll("th")].map((th) => th.textContent), text: t.textContent }`),
    { what: 'the spreadsheet card', timeoutMs: 30_000 });
    // The sheet's widest row has four cells; its first row holds the column names.
    assert.deepEqual(table.letters, ['A', 'B', 'C', 'D']);
    assert.match(table.text, /name/);
    assert.match(table.text, /café/);
    await viewShot(app, 'board-sheet-card.png');
    await dropCards(['x1']);
  });

  test('a prototype card chosen dark runs its page in the dark scheme', async () => {
    await addCards([{ id: 'h1', type: 'file', file: 'proto.html', kivoTheme: 'dark', x: 0, y: 400, width: 400, height: 300 },
      { id: 'h2', type: 'file', file: 'proto.html', x: 440, y: 400, width: 400, height: 300 }]);
    await show(40, -360, 1);
    await select(['h1', 'h2']);
    await waitFor(() => js('return document.querySelectorAll("[data-testid=prototype-card][data-loaded]").length === 2'), { what: 'the loaded prototypes', timeoutMs: 60_000 });
    const backgroundOf = async (id) => {
      const frame = await app.driver.findElement(By.css(`[data-node-id=${id}] [data-testid=prototype-card] iframe`));
      await app.driver.switchTo().frame(frame);
      try {
        const inner = await app.driver.findElement(By.css('iframe'));
        await app.driver.switchTo().frame(inner);
        return await waitFor(async () => {
          const r = await app.driver.executeScript('return document.body && [getComputedStyle(document.body).backgroundColor, document.documentElement.dataset.theme || ""]');
          return r && r[0] !== 'rgba(0, 0, 0, 0)' ? r : null;
        }, { what: 'the page style', timeoutMs: 10_000 });
      } finally {
        await app.driver.switchTo().defaultContent();
      }
    };
    const dark = await backgroundOf('h1');
    assert.deepEqual(dark, ['rgb(1, 2, 3)', 'dark']);
    await js('window.__KIVO_STORES__.useSettings?.getState?.()');
    const other = await backgroundOf('h2');
    const appTheme = await js('return document.documentElement.dataset.theme');
    assert.deepEqual(other, [appTheme === 'dark' ? 'rgb(1, 2, 3)' : 'rgb(250, 250, 250)', appTheme]);
    await select([]);
    await dropCards(['h1', 'h2']);
  });

  test('the selection toolbar colours the selected card', async () => {
    await show(40, 40, 1);
    await select(['n1']);
    await waitFor(() => js('return !!document.querySelector("[role=toolbar][aria-label=Selection]")'), { what: 'the selection toolbar' });
    await app.driver.findElement(By.css('[role=toolbar][aria-label=Selection] button[aria-label="Color: none"]')).click();
    await app.driver.findElement(By.xpath('//*[@aria-label="Colors"]//button[normalize-space()="Red"]')).click();
    const card = await waitFor(() => readBoard().nodes.find((n) => n.id === 'n1' && n.color === '1'), { what: 'the colour in the file', timeoutMs: 5_000 });
    assert.equal(card.color, '1');
    assert.ok(await js('return !!document.querySelector("[role=toolbar][aria-label=Selection] button[aria-label=\'Color: Red\']")'));
    await select([]);
  });

  test('the board menu adds a note where it was opened', async () => {
    const box = await js(`const r = document.querySelector("[data-testid=board]").getBoundingClientRect();
      return { x: Math.round(r.x + r.width - 200), y: Math.round(r.y + r.height - 200) };`);
    await app.driver.actions({ async: true }).move({ ...box, origin: 'viewport' }).contextClick().perform();
    const labels = await waitFor(() => js('const m = document.querySelector("[role=menu]"); return m && [...m.querySelectorAll("[role^=menuitem]")].map((e) => e.textContent)'),
      { what: 'the board menu' });
    for (const label of ['Add note', 'Add file…', 'Add link…', 'Add group', 'Paste', 'Select all', 'Zoom to fit']) assert.ok(labels.some((l) => l.startsWith(label)), `${label} in ${labels}`);
    // The count is the saved board's: the cards earlier tests took out are written first.
    await js('return window.__KIVO_BOARDS__.flush()');
    const count = readBoard().nodes.length;
    await app.driver.findElement(By.xpath('//*[@role="menu"]//*[starts-with(normalize-space(), "Add note")]')).click();
    await waitFor(() => js('return document.activeElement && document.activeElement.getAttribute("aria-label") === "Note text"'), { what: 'the new note in editing' });
    await app.driver.actions({ async: true }).sendKeys('from the menu').sendKeys('\uE00C').perform();
    await waitFor(() => readBoard().nodes.length === count + 1 && readBoard().nodes.some((n) => n.text === 'from the menu'), { what: 'the note in the file', timeoutMs: 5_000 });
    // The right button's press state is dropped, so that the next pointer action starts clean.
    await app.driver.actions().clear();
    await app.driver.actions({ async: true }).move({ x: 5, y: 5, origin: 'viewport' }).click().perform();
  });

  test('zoomed out, a card is one far tile element that takes clicks', async () => {
    await select([]);
    await show(100, 100, 0.2);
    // n1 sits at (0, 0)–(260, 120) on the board: its middle is at (100 + 130 × 0.2, 100 + 60 × 0.2) in the view.
    const origin = await js('const r = document.querySelector("[data-testid=board]").getBoundingClientRect(); return { x: Math.round(r.x), y: Math.round(r.y) };');
    // The card's one element is its tile: an option of the board's list, named, described,
    // unselected, holding its title in 28-pixel semibold text, at its box. Nothing else draws it.
    const option = await waitFor(() => js(`const board = document.querySelector("[data-testid=board]");
      const all = [...board.querySelectorAll("[role=option]")].filter((o) => o.id.endsWith("-n1"));
      if (all.length !== 1 || all[0].dataset.lod !== "far") return null;
      const e = all[0], r = e.getBoundingClientRect(), css = getComputedStyle(e);
      return { id: e.id, node: e.dataset.nodeId, label: e.getAttribute("aria-label"), selected: e.getAttribute("aria-selected"), text: e.textContent, lod: e.dataset.lod,
        font: css.fontSize + " " + css.fontWeight, box: [r.x, r.y, r.width, r.height].map(Math.round), canvas: board.querySelectorAll("canvas").length };`), { what: 'the far card n1 in the list' });
    assert.match(option.id, /^card-.+-n1$/);
    assert.deepEqual({ ...option, id: undefined }, { id: undefined, node: 'n1', label: 'Note: First', selected: 'false', text: 'First', lod: 'far', font: '28px 600', box: [origin.x + 100, origin.y + 100, 52, 24], canvas: 0 });
    // The press and release go to whatever lies under that point, as the engine's own hit test finds it.
    assert.equal(await js('const t = document.elementFromPoint(arguments[0], arguments[1]); return t && t.closest("[data-node-id]")?.dataset.nodeId', origin.x + 126, origin.y + 112), 'n1');
    await js(`const [x, y] = arguments; const target = document.elementFromPoint(x, y);
      const init = { clientX: x, clientY: y, bubbles: true, cancelable: true, pointerId: 1, pointerType: 'mouse', button: 0, buttons: 1, isPrimary: true };
      target.dispatchEvent(new PointerEvent('pointerdown', init));
      target.dispatchEvent(new PointerEvent('pointerup', { ...init, buttons: 0 }));
      // Made-up events do not end the pointer capture that the press took; the real pointer must be free again.
      const board = document.querySelector('[data-testid=board]');
      if (board.hasPointerCapture(1)) board.releasePointerCapture(1);`, origin.x + 126, origin.y + 112);
    await frames(app.driver);
    const picked = await js('return window.__KIVO_STORES__.useUi.getState().selection.nodes');
    assert.deepEqual(picked, ['n1']);
    // Selected, the card is drawn with its frame and outline, under the same id.
    assert.equal(await js('return document.querySelector("[data-testid=board] [data-node-id=n1][aria-selected=true]:not([data-lod])")?.id'), option.id);
    await select([]);
    await show(40, 40, 1);
  });

  test('turning far redraws each card as its own far tile in the same render, the selected one as a card', async () => {
    // A hyphen keeps them apart from the cards made earlier, whose made-up ids are hex digits only.
    const ids = Array.from({ length: 30 }, (_, i) => `far-${i}`);
    // Five by six small notes below the others, all in view at zoom 0.4 (mid).
    await addCards(ids.map((id, i) => ({ id, type: 'text', text: `Far ${i}`, x: (i % 5) * 220, y: 400 + Math.floor(i / 5) * 140, width: 200, height: 120 })));
    await select(['far-0']);
    await show(40, -120, 0.4);
    const built = () => js('return [document.querySelector("[data-testid=board]")?.getAttribute("data-lod"), document.querySelectorAll("[data-testid=board] [data-layer=cards] [data-node-id^=far-]").length]');
    // The camera is set through the board in focus; one set while the board was still taking the
    // new cards in can be lost, so it is set again until the board reads mid.
    let seen = null;
    await waitFor(async () => {
      const [lod, n] = seen = await built();
      if (lod !== 'mid') await js('window.__KIVO_BOARDS__.setCamera(arguments[0])', { x: 40, y: -120, zoom: 0.4 });
      return lod === 'mid' && n === ids.length;
    }, { what: 'the cards drawn at mid zoom' }).catch((e) => { throw new Error(`${e.message} (level and far cards: ${JSON.stringify(seen)})`); });
    // Read in the same task as the render that turns the board far: a mutation observer's
    // callback runs right after the commit that writes the new level.
    // The whole page is watched, in case the board's element is drawn anew meanwhile.
    const cards = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const mo = new MutationObserver(() => {
        const board = document.querySelector('[data-testid=board]');
        if (board?.getAttribute('data-lod') !== 'far') return;
        mo.disconnect();
        done({
          cards: [...board.querySelectorAll('[data-layer=cards] [data-node-id^=far-]')].map((e) => [e.dataset.nodeId, e.dataset.lod ?? 'card', e.getAttribute('role')]),
          canvas: board.querySelectorAll('canvas').length,
        });
      });
      mo.observe(document.body, { attributes: true, attributeFilter: ['data-lod'], subtree: true });
      window.__KIVO_BOARDS__.setCamera({ x: 40, y: -20, zoom: 0.2 });
      setTimeout(() => { mo.disconnect(); done('the board did not turn far: ' + document.querySelector('[data-testid=board]')?.getAttribute('data-lod')); }, 15000);`);
    assert.deepEqual(cards, { cards: ids.map((id, i) => [id, i === 0 ? 'card' : 'far', 'option']), canvas: 0 });
    await select([]);
    await dropCards(ids);
    await show(40, 40, 1);
  });

  test('while the camera moves, the cards it reaches are drawn as elements in the frames that show them', async () => {
    const ids = Array.from({ length: 24 }, (_, i) => `pan-${i}`);
    // Six by four notes to the right of the others, out of view until the pan reaches them.
    await addCards(ids.map((id, i) => ({ id, type: 'text', text: `Pan ${i}`, x: 3000 + (i % 6) * 220, y: Math.floor(i / 6) * 140, width: 200, height: 120 })));
    await select([]);
    await show(40, 40, 0.6);
    // The camera steps once per frame over the new notes, at the zoom where they are cards; each
    // frame counts the notes drawn for the camera of the frame before (its render is done by then).
    const seen = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const board = document.querySelector('[data-testid=board]');
      const built = () => board.querySelectorAll('[data-layer=cards] [data-node-id^=pan-]').length;
      const counts = [];
      let i = 0;
      const step = () => {
        counts.push(built());
        if (i === 60) return done({ counts, canvas: board.querySelectorAll('canvas').length });
        // From left of the notes to the view over them, then to and fro over them.
        const x = i < 30 ? 40 - i * 60 : -1700 + 30 * Math.sin(i);
        window.__KIVO_BOARDS__.setCamera({ x, y: 40, zoom: 0.6 });
        i++;
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);`);
    assert.equal(seen.canvas, 0);
    // Over them (from the 32nd step on, the camera has stayed over them for a frame), all are drawn.
    const over = seen.counts.slice(32);
    assert.ok(over.every((n) => n === ids.length), `notes drawn while the camera moved over them: ${JSON.stringify(seen.counts)}`);
    await dropCards(ids);
    await show(40, 40, 1);
  });

  test('a sub-board card opens one level down; Back returns', async () => {
    await addCards([{ id: 'sb', type: 'file', file: 'sub/sub.canvas', x: 0, y: 760, width: 320, height: 240 }]);
    await show(40, -700, 1);
    const summary = await waitFor(() => js('const e = document.querySelector("[data-node-id=sb] [data-testid=canvas-summary]"); return e && e.textContent'),
      { what: 'the sub-board summary', timeoutMs: 10_000 });
    assert.match(summary, /1 card · 0 connections/);
    // Its hover-only "Refresh preview" is in the keyboard's path too: Tab from the board reaches
    // it, shown while it holds the keyboard, and Enter presses it (the selected card is not opened).
    await js('document.querySelector("[data-testid=board]").focus()');
    const refreshFocused = 'return document.activeElement?.getAttribute("aria-label") === "Refresh preview" && !!document.activeElement.closest("[data-node-id=sb]")';
    for (let i = 0; i < 40 && !(await js(refreshFocused)); i++) await app.driver.actions({ async: true }).sendKeys(Key.TAB).perform();
    assert.equal(await js(refreshFocused), true, 'Tab reaches "Refresh preview"');
    await waitFor(() => js('return getComputedStyle(document.activeElement).opacity === "1"'), { what: 'the focused button shown' }).catch(async (e) => {
      throw new Error(`${e.message}: ${await js('const a = document.activeElement; return [a.className, a.matches(":focus"), getComputedStyle(a).opacity, a.getAttribute("aria-label")].join(" | ")')}`);
    });
    await viewShot(app, 'board-subboard-refresh-focus.png');
    await app.driver.actions({ async: true }).sendKeys(Key.ENTER).perform();
    await waitFor(() => js('const e = document.querySelector("[data-node-id=sb] [data-testid=canvas-summary]"); return e && /1 card · 0 connections/.test(e.textContent)'),
      { what: 'the preview read again', timeoutMs: 10_000 });
    assert.equal(await js('return window.__KIVO_BOARDS__.focused()?.board'), 'main.canvas', 'Enter pressed the button, it did not open the selected card');
    // Pressed with the pointer, the button leaves Enter to the board: it opens the selected card.
    const again = await centreOf('[data-node-id=sb] button[aria-label="Refresh preview"]');
    await app.driver.actions({ async: true }).move({ ...again, origin: 'viewport' }).click().perform();
    await app.driver.actions({ async: true }).sendKeys(Key.ENTER).perform();
    await waitFor(() => js('return window.__KIVO_BOARDS__.focused()?.board === "sub/sub.canvas"'), { what: 'the sub-board opened by Enter' }).catch(async (e) => {
      throw new Error(`${e.message}: ${await js('return JSON.stringify([window.__KIVO_STORES__.useUi.getState().selection, document.activeElement?.outerHTML.slice(0, 120)])')}`);
    });
    await app.driver.findElement(By.css('[data-board-header] button[aria-label=Back]')).click();
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && window.__KIVO_BOARDS__.focused()?.board === "main.canvas"'), { what: 'back on the main board' });
    await show(40, -700, 1);
    await waitFor(() => js('return !!document.querySelector("[data-node-id=sb] [data-testid=canvas-summary]")'), { what: 'the sub-board card again', timeoutMs: 10_000 });
    // A pointer click where the button is, as a person would.
    // Where the button stands once the board has settled after coming back (two looks alike).
    const where = () => js(`const b = [...document.querySelectorAll("[data-node-id=sb] button")].find((x) => x.textContent === "Open board");
      if (!b) return null; const r = b.getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);
    // At rest: three looks alike, a quarter of a second apart, once the board is ready (a loaded
    // machine can hold a camera move past one short look).
    let seen = null;
    let alike = 0;
    const open = await waitFor(async () => {
      const now = (await js('return window.__KIVO_BOARDS__.ready()')) ? await where() : null;
      alike = now && seen && now.x === seen.x && now.y === seen.y ? alike + 1 : 0;
      seen = now;
      if (alike < 2) await sleep(250);
      return alike >= 2 ? now : null;
    }, { what: 'the Open board button at rest' });
    await app.driver.actions({ async: true }).move({ ...open, origin: 'viewport' }).click().perform();
    await waitFor(() => js('return window.__KIVO_BOARDS__.focused()?.board === "sub/sub.canvas"'), { what: 'the sub-board shown' }).catch(async (e) => {
      throw new Error(`${e.message}: ${await js(`const b = [...document.querySelectorAll("[data-node-id=sb] button")].find((x) => x.textContent === "Open board");
        const r = b && b.getBoundingClientRect(); const at = document.elementFromPoint(${open.x}, ${open.y});
        return JSON.stringify({ clicked: ${JSON.stringify(open)}, now: r && [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)], under: at && at.outerHTML.slice(0, 120), board: window.__KIVO_BOARDS__.focused()?.board })`)}`);
    });
    const trail = await waitFor(() => js('const n = document.querySelector("nav[aria-label=\'Board path\']"); return n && [...n.querySelectorAll("button")].map((b) => b.textContent)'),
      { what: 'the breadcrumb' });
    assert.deepEqual(trail, ['main', 'sub']);
    await app.driver.findElement(By.css('[data-board-header] button[aria-label=Back]')).click();
    await waitFor(() => js('return window.__KIVO_BOARDS__.focused()?.board === "main.canvas"'), { what: 'back on the main board' });
    assert.equal(await js('return document.querySelector("[data-board-header] button[aria-label=Forward]").disabled'), false);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready()'), { what: 'the main board ready' });
    await dropCards(['sb']);
  });

  test('a file outside the project shows as a reference card with its size and actions', async () => {
    const outside = path.join(app.home.dir, 'outside-notes.txt');
    fs.writeFileSync(outside, 'kept outside\n');
    await addCards([{ id: 'x1', type: 'file', file: outside, x: 0, y: 1100, width: 320, height: 240 },
      { id: 'x2', type: 'file', file: path.join(app.home.dir, 'gone.txt'), x: 360, y: 1100, width: 320, height: 240 }]);
    await show(40, -1040, 1);
    const status = await waitFor(() => js('const e = document.querySelector("[data-node-id=x1] [data-testid=external-ref-status]"); return e && e.textContent'),
      { what: 'the reference card', timeoutMs: 10_000 });
    assert.equal(status, '13 bytes');
    assert.ok(await js('return !!document.querySelector("[data-node-id=x1] [data-testid=outside-badge]")'));
    const buttons = await js('return [...document.querySelectorAll("[data-node-id=x1] [data-testid=external-ref] button")].map((b) => [b.textContent, b.disabled])');
    assert.deepEqual(buttons, [['Open', false], ['Show in file manager', false], ['Copy into project', false]]);
    assert.equal(await js('return document.querySelector("[data-node-id=x1]").getAttribute("aria-label")'), 'Reference outside the project: outside-notes.txt');
    const gone = await waitFor(() => js('const e = document.querySelector("[data-node-id=x2] [data-testid=external-ref-status]"); return e && e.textContent'), { what: 'the missing reference' });
    assert.equal(gone, 'Not found');
    assert.deepEqual(await js('return [...document.querySelectorAll("[data-node-id=x2] [data-testid=external-ref] button")].map((b) => [b.textContent, b.disabled])'),
      [['Show in file manager', true], ['Copy into project', true]]);
    await dropCards(['x1', 'x2']);
  });

  test('a card on a project folder and one on an outside folder show a folder, not a missing file', async () => {
    fs.mkdirSync(path.join(project, 'img'), { recursive: true });
    fs.writeFileSync(path.join(project, 'img', 'a.txt'), 'a');
    const pictures = path.join(app.home.dir, 'Pictures');
    fs.mkdirSync(pictures, { recursive: true });
    await addCards([{ id: 'd1', type: 'file', file: 'img', x: 0, y: 1100, width: 320, height: 200 },
      { id: 'd2', type: 'file', file: pictures, x: 360, y: 1100, width: 320, height: 240 }]);
    await show(100, -1040, 1);
    const card = await waitFor(() => js(`const c = document.querySelector("[data-node-id=d1]");
      const p = c && c.querySelector("[data-testid=file-placeholder]");
      return c && c.getAttribute("aria-label") === "Folder: img" && p ? { body: p.textContent, icons: [...c.querySelectorAll("svg[data-icon]")].map((s) => s.dataset.icon) } : null;`),
    { what: 'the folder card', timeoutMs: 10_000 });
    assert.deepEqual(card, { body: 'imgFolderOpen in editor', icons: ['folder', 'folder'] });
    const outside = await waitFor(() => js(`const c = document.querySelector("[data-node-id=d2]");
      const s = c && c.querySelector("[data-testid=external-ref-status]");
      return s && s.textContent ? { status: s.textContent, icons: [...c.querySelectorAll("svg[data-icon]")].map((i) => i.dataset.icon), label: c.getAttribute("aria-label") } : null;`),
    { what: 'the outside folder card', timeoutMs: 10_000 });
    assert.deepEqual(outside, { status: 'Folder', icons: ['folder', 'folder'], label: 'Reference outside the project: Pictures' });
    await viewShot(app, 'board-folder-cards.png');
    await show(100, -60, 0.1);
    await waitFor(() => js('const t = document.querySelector("[data-node-id=d1][data-lod=far]"); return t && t.getAttribute("aria-label") === "Folder: img"'), { what: 'the far folder tile' });
    await dropCards(['d1', 'd2']);
  });

  test("a file card's header icon shows the theme's colour of its kind", async () => {
    fs.writeFileSync(path.join(project, 'data.bin'), 'x');
    const cards = [['k1', 'src/main.ts', '--success'], ['k2', 'proto.html', '--warning'], ['k3', 'data.bin', '--muted'], ['k4', 'sub/sub.canvas', '--accent']];
    await addCards(cards.map(([id, file], i) => ({ id, type: 'file', file, x: i * 320, y: 1500, width: 300, height: 220 })));
    await show(100, -1440, 1);
    for (const [id, file, variable] of cards) {
      // What the theme's variable (a bare "r g b") stands for, as a colour the page computes.
      const [dot, want] = await waitFor(() => js(`const dot = document.querySelector('[data-node-id=' + arguments[0] + '] [data-file-header] > svg[data-icon]');
        if (!dot) return null;
        const probe = document.createElement('div');
        probe.style.color = 'rgb(' + getComputedStyle(document.documentElement).getPropertyValue(arguments[2]).trim() + ')';
        document.body.append(probe);
        const want = getComputedStyle(probe).color;
        probe.remove();
        return [getComputedStyle(dot).color, want];`, id, file, variable), { what: `the icon of ${file}` });
      assert.match(want, /^rgb\(\d+, \d+, \d+\)$/);
      assert.equal(dot, want, `the icon of ${file}`);
    }
    await viewShot(app, 'file-card-kinds.png');
    await dropCards(cards.map(([id]) => id));
  });
  test('a link card shows the link icon before its host, drawn, not fetched from the site', async () => {
    await addCards([{ id: 'u1', type: 'link', url: 'https://example.org/some/page', x: 0, y: 2000, width: 360, height: 120 }]);
    await show(100, -1940, 1);
    const head = await waitFor(() => js(`const h = document.querySelector('[data-node-id=u1] [data-card-frame] > div > div');
      const icon = h && h.querySelector('svg[data-icon=link]');
      if (!icon) return null;
      const r = icon.getBoundingClientRect();
      return { text: h.textContent, first: h.firstElementChild === icon, w: Math.round(r.width), imgs: document.querySelectorAll('[data-node-id=u1] img').length };`), { what: 'the link card' });
    assert.deepEqual(head, { text: 'example.org', first: true, w: 14, imgs: 0 });
    await viewShot(app, 'link-card.png');
    await dropCards(['u1']);
  });
});
