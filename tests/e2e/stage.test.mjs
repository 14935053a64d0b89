// The stage in the real view: splitting views, the frames and headers they get, and a
// view moved by dragging its header to an edge of the stage with the real pointer.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { findFiles, invokeOk, settle, startApp, waitFor } from './lib/harness.mjs';
import { frames, painted } from './lib/paint.mjs';

// A wait that timed out names what the window held then: the focused view, the board its pane
// shows, the shown workspace and the projects' order, activity and first listed paths.
const SEEN = `const s = window.__KIVO_STAGE__.getState(); const p = window.__KIVO_STORES__.useProjects.getState();
  return { view: s.views[s.focused], board: window.__KIVO_BOARDS__.focused(), dirty: window.__KIVO_BOARDS__.dirty(),
    workspace: window.__KIVO_WORKSPACES__?.useWorkspaces.getState().current ?? null, active: p.activeRoot, order: p.order,
    listed: Object.values(p.items).map((i) => [i.root, i.loading, i.files.slice(0, 10).map((f) => f.path)]) };`;
const naming = (driver) => async (e) => { throw new Error(`${e.message}; the window held ${JSON.stringify(await driver.executeScript(SEEN))}`); };
// Until the window shows its first workspace, that workspace's mount takes over the stage and the
// active project: a test about boards acts once the window is there, as a person would.
const workspaceShown = (driver) => waitFor(() => driver.executeScript('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
  + ' return !!window.__KIVO_STORES__ && !!window.__KIVO_BOARDS__ && !!s && s.current !== null && !!document.querySelector("[data-view-header]")'), { what: 'the window to show a workspace' });

describe('the stage in the real window', () => {
  let app;

  before(async () => {
    app = await startApp();
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]")'),
      { what: 'the stage' });
  });

  after(async () => {
    await app?.stop();
  });

  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const frames = () => js('return [...document.querySelectorAll("[data-view-frame]")].map((e) => e.dataset.viewFrame)');
  const rectOf = (id) => js(`const r = document.querySelector('[data-view-frame="' + arguments[0] + '"]').getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };`, id);

  // A point on the empty middle of a view's header strip, in viewport pixels.
  const slotPoint = (id) => js(`const r = document.querySelector('[data-view-header="' + arguments[0] + '"] [data-view-header-slot="center"]').getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`, id);

  test('a fresh window shows one boards view filling the window with the welcome screen', async () => {
    assert.deepEqual(await frames(), ['boards']);
    assert.equal(await js('return document.querySelector("[data-stage]").dataset.stage'), 'single-board');
    assert.ok(await js('return !!document.querySelector("[data-view-frame=boards] [data-testid=welcome]")'));
    assert.ok(await js('return !!document.querySelector("[data-view-header=boards][data-view-header-floating]")'));
  });

  test('with the side panel open, the floating header starts 8 px right of the panel', async () => {
    const left = () => js('return Math.round(document.querySelector("[data-view-header=boards][data-view-header-floating]").getBoundingClientRect().left)');
    assert.equal(await left(), 68);
    await js('window.__KIVO_STAGE__.getState().openInPanel("settings")');
    const right = await waitFor(() => js('const r = window.__KIVO_STAGE__.getState().panelRect; return r && Math.round(r.x + r.w)'), { what: 'the panel measured' });
    await waitFor(async () => ((await left()) === right + 8 ? true : null), { what: `the header at ${right + 8}` });
    await js('window.__KIVO_STAGE__.getState().setPanel(null)');
    await waitFor(async () => ((await left()) === 68 ? true : null), { what: 'the header back beside the dock' });
  });

  test('splitting a view twice gives three frames side by side, each with a header and a body', async () => {
    await js('const s = window.__KIVO_STAGE__.getState(); s.split("right"); s.split("right");');
    const ids = await waitFor(async () => { const f = await frames(); return f.length === 3 && f; }, { what: 'three frames' });
    assert.equal(await js('return document.querySelector("[data-stage]").dataset.stage'), 'sheets');
    assert.equal(await js('return document.querySelector("[data-stage]").dataset.stageViews'), '3');
    for (const id of ids) {
      assert.ok(await js('return !!document.querySelector(`[data-view-header="${arguments[0]}"][data-view-header-strip]`)', id), `header of ${id}`);
      assert.ok(await js('return !!document.querySelector(`[data-view-frame="${arguments[0]}"] [data-app-body="${arguments[0]}"]`)', id), `body of ${id}`);
    }
    const rects = await Promise.all(ids.map(rectOf));
    rects.sort((a, b) => a.x - b.x);
    for (let i = 1; i < rects.length; i++) {
      assert.ok(rects[i].x >= rects[i - 1].x + rects[i - 1].w, 'frames do not overlap');
      assert.ok(Math.abs(rects[i].h - rects[0].h) < 1, 'frames share the height');
    }
    assert.equal(await js('return document.querySelectorAll("[data-stage-splitter]").length'), 2);
  });

  test('each frame of several is a card with a shadow, one without blur, which costs no repaint time', async () => {
    // Every layer of each frame's shadow: [x, y, blur] in pixels (the colour first, as the engine writes it).
    const layers = await js(`return [...document.querySelectorAll("[data-view-frame]")].map((f) => {
      const s = getComputedStyle(f).boxShadow;
      return s === "none" ? [] : s.split(/,(?![^(]*\\))/).map((l) => l.replace(/rgba?\\([^)]*\\)/, "").trim().split(/\\s+/).slice(0, 3).map(parseFloat));
    });`);
    assert.equal(layers.length, 3);
    for (const l of layers) {
      assert.ok(l.length > 0 && l.some(([, y]) => y > 0), `a shadow below the frame: ${JSON.stringify(layers)}`);
      assert.ok(l.every(([, , blur]) => blur === 0), `no blur: ${JSON.stringify(layers)}`);
    }
  });

  test('the focused frame\'s accent ring turns neutral while the window has no focus', async () => {
    const id = await js('return window.__KIVO_STAGE__.getState().focused');
    const accented = () => js('return document.querySelector(`[data-view-frame="${arguments[0]}"]`).classList.contains("border-accent")', id);
    assert.equal(await accented(), true);
    await js('window.dispatchEvent(new Event("blur"))');
    await waitFor(async () => ((await accented()) === false ? true : null), { what: 'a neutral ring' });
    await js('window.dispatchEvent(new Event("focus"))');
    await waitFor(async () => ((await accented()) === true ? true : null), { what: 'the accent back' });
  });

  test('a right click on an app\'s content in a header keeps the view menu away; one on the strip opens it', async () => {
    const id = await js('return window.__KIVO_STAGE__.getState().focused');
    const menu = () => js('return [...document.querySelectorAll("[role=menu] [role=menuitem]")].map((e) => e.textContent)');
    const rightClick = (css) => js(`const el = document.querySelector(arguments[0]); const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.x + r.width / 2, clientY: r.y + r.height / 2 }));`, css);
    await js(`const b = document.createElement("button"); b.id = "e2e-slot-content"; b.textContent = "App"; b.type = "button";
      document.querySelector('[data-view-header="' + arguments[0] + '"] [data-view-header-slot="center"]').appendChild(b);`, id);
    await rightClick('#e2e-slot-content');
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await menu(), []);
    await js('document.getElementById("e2e-slot-content").remove()');
    await rightClick(`[data-view-header="${id}"] [data-view-header-slot="center"]`);
    const items = await waitFor(async () => { const l = await menu(); return l.length > 0 ? l : null; }, { what: 'the view menu' });
    assert.ok(items.length > 0);
    await app.driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => ((await menu()).length === 0 ? true : null), { what: 'the menu to close' });
  });

  test('a view header dragged to the bottom edge moves the view into a full-width row there', async () => {
    const ids = await js('return window.__KIVO_STAGE__.getState().tree.children.map((c) => c.view)');
    const moved = ids[0];
    const grab = await slotPoint(moved);
    const box = await js('return window.__KIVO_STAGE__.getState().box');
    const target = { x: Math.round(box.x + box.w / 2), y: Math.round(box.y + box.h - 8) };
    const start = await rectOf(moved);
    await app.driver.actions({ async: true })
      .move({ ...grab, origin: 'viewport' }).press()
      .move({ x: grab.x + 10, y: grab.y + 10, origin: 'viewport' })
      .move({ x: target.x, y: target.y - 40, origin: 'viewport', duration: 100 })
      .move({ x: target.x, y: target.y, origin: 'viewport', duration: 100 })
      .perform();
    const preview = await waitFor(() => js('const e = document.querySelector("[data-drop-preview]"); return e && e.dataset.dropPreview'),
      { what: 'the drop preview', timeoutMs: 5_000 });
    assert.equal(preview, 'edge-bottom');
    await app.driver.actions({ async: true }).release().perform();
    await waitFor(() => js('return document.querySelector("[data-drop-preview]") === null'), { what: 'the preview to go' });
    const tree = await js('return window.__KIVO_STAGE__.getState().tree');
    assert.equal(tree.kind, 'split');
    assert.equal(tree.dir, 'col');
    assert.equal(tree.children.at(-1).view, moved);
    const after = await rectOf(moved);
    assert.ok(after.y > start.y + 100, `the view moved down (${start.y} -> ${after.y})`);
    assert.ok(after.w > start.w * 2, `the view spans the width (${start.w} -> ${after.w})`);
    assert.equal((await frames()).length, 3);
  });

  test('a press that moves less than the threshold drops nothing', async () => {
    const before = await js('return JSON.stringify(window.__KIVO_STAGE__.getState().tree)');
    const id = await js('return window.__KIVO_STAGE__.getState().tree.children[0].children?.[0]?.view ?? window.__KIVO_STAGE__.getState().tree.children[0].view');
    const grab = await slotPoint(id);
    await app.driver.actions({ async: true }).move({ ...grab, origin: 'viewport' }).press()
      .move({ x: grab.x + 2, y: grab.y + 1, origin: 'viewport' }).release().perform();
    await frames(app.driver);
    assert.equal(await js('return JSON.stringify(window.__KIVO_STAGE__.getState().tree)'), before);
  });

  test('zooming a view hides the others and restoring brings them back', async () => {
    const id = await js('return window.__KIVO_STAGE__.getState().focused');
    await app.driver.findElement({ css: `[data-view-header="${id}"] [data-control="zoom"]` }).click();
    await waitFor(() => js('return window.__KIVO_STAGE__.getState().maximized === arguments[0]', id), { what: 'the zoom' });
    const shown = await js('return [...document.querySelectorAll("[data-view-frame]")].filter((e) => getComputedStyle(e).display !== "none").map((e) => e.dataset.viewFrame)');
    assert.deepEqual(shown, [id]);
    await app.driver.findElement({ css: `[data-view-header="${id}"] [data-control="restore"]` }).click();
    await waitFor(() => js('return window.__KIVO_STAGE__.getState().maximized === null'), { what: 'the restore' });
    if (process.env.KIVO_E2E_SHOTS) {
      await painted(app.driver);
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'stage.png')]);
      assert.ok(fs.existsSync(path.join(process.env.KIVO_E2E_SHOTS, 'stage.png')));
    }
  });

  test('header actions that do not fit move into "More actions" and run from its menu; the window controls stay', async () => {
    // More actions in a header's right slot than the view has room for, as an app with many
    // buttons would put there: half as many again as the frame's width holds.
    const id = await js('return window.__KIVO_STAGE__.getState().focused');
    const count = Math.ceil((await rectOf(id)).w / 48 * 1.5);
    await js(`const slot = document.querySelector('[data-view-header="' + arguments[0] + '"] [data-view-header-slot="right"]');
      const box = document.createElement('span'); box.id = 'e2e-extra'; box.style.display = 'flex';
      for (let i = 1; i <= arguments[1]; i++) {
        const b = document.createElement('button'); b.type = 'button'; b.textContent = 'Act' + i; b.setAttribute('aria-label', 'Extra ' + i);
        b.style.width = '48px'; b.style.flexShrink = '0'; b.onclick = () => { window.__e2eExtra = i; }; box.appendChild(b);
      }
      slot.appendChild(box);`, id, count);
    const more = await waitFor(() => js('const m = document.querySelector(`[data-view-header="${arguments[0]}"] [data-header-more]`); return m && Number(m.dataset.headerMore)', id),
      { what: 'the More actions button' });
    const state = await js(`const h = document.querySelector('[data-view-header="' + arguments[0] + '"]');
      const frame = h.closest('[data-view-frame]').getBoundingClientRect();
      const slot = h.querySelector('[data-view-header-slot="right"]').getBoundingClientRect();
      const btn = h.querySelector('[data-header-more]').getBoundingClientRect();
      const controls = h.querySelector('[data-window-controls]').getBoundingClientRect();
      const hidden = [...h.querySelectorAll('#e2e-extra button')].filter((b) => b.hasAttribute('data-overflowed'));
      const fitting = [...h.querySelectorAll('#e2e-extra button')].filter((b) => !b.hasAttribute('data-overflowed'));
      return { frameRight: frame.right, slotRight: slot.right, btnLeft: btn.left, controlsRight: controls.right, label: h.querySelector('[data-header-more]').getAttribute('aria-label'),
        hidden: hidden.map((b) => b.getAttribute('aria-label')), lastFitRight: fitting.length ? fitting.at(-1).getBoundingClientRect().right : slot.left };`, id);
    assert.ok(more > 0 && more < count, `some but not all actions hidden: ${more}`);
    assert.equal(state.hidden.length, more);
    assert.equal(state.label, `More actions (${more})`);
    assert.deepEqual(state.hidden, Array.from({ length: more }, (_, k) => `Extra ${count - more + 1 + k}`));
    assert.ok(state.lastFitRight <= state.slotRight + 0.5, 'the last action shown is whole');
    assert.ok(state.slotRight <= state.btnLeft + 0.5, 'the button comes after the slot');
    assert.ok(state.controlsRight <= state.frameRight + 0.5, 'the window controls stay inside the frame');
    await app.driver.findElement({ css: `[data-view-header="${id}"] [data-header-more]` }).click();
    const last = state.hidden.at(-1);
    const entry = await waitFor(async () => (await app.driver.findElements({ xpath: `//*[starts-with(@role, "menuitem")][contains(., "${last}")]` }))[0] ?? null,
      { what: `the menu entry ${last}` });
    if (process.env.KIVO_E2E_SHOTS) fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, 'header-more.png'), await app.driver.takeScreenshot(), 'base64');
    await entry.click();
    await waitFor(() => js('return window.__e2eExtra === arguments[0]', count), { what: 'the hidden action run' });
    await js('document.getElementById("e2e-extra").remove()');
    await waitFor(() => js('return !document.querySelector(`[data-view-header="${arguments[0]}"] [data-header-more]`)', id), { what: 'the button gone' });
  });

  test('an app header in the side panel is one 40 px bar: icon, project tabs, title, the app\'s actions, the controls; it keeps room for kept content and opens the panel menu', async () => {
    const root = path.join(app.home.dir, 'projects', 'repo');
    fs.mkdirSync(root, { recursive: true });
    execFileSync('git', ['init', '-q', root]);
    await settle(app.driver, '(p) => window.__KIVO_STORES__.useProjects.getState().addProject(p)', root);
    await js('window.__KIVO_STAGE__.getState().openInPanel("git")');
    const bar = '[data-app-panel] [data-app-header="panel"]';
    await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-view-header-slot="right"] [data-git-view-header]\')', bar),
      { what: 'the source control actions in the panel header' });
    const parts = await js(`const bar = document.querySelector(arguments[0]);
      const kids = [...bar.children];
      const at = (sel) => kids.findIndex((k) => k.matches(sel) || !!k.querySelector(sel));
      return { height: bar.getBoundingClientRect().height, tabs: at('[data-project-tabs]'), title: at('[data-app-header-title]'),
        center: at('[data-view-header-slot="center"]'), right: at('[data-view-header-slot="right"]'), controls: at('[data-window-controls="panel"]'),
        titleText: bar.querySelector('[data-app-header-title]').textContent };`, bar);
    assert.equal(parts.height, 40);
    assert.ok(parts.tabs >= 0 && parts.tabs < parts.title && parts.title < parts.center && parts.center < parts.right && parts.right < parts.controls,
      `bar order: ${JSON.stringify(parts)}`);
    assert.match(parts.titleText, /^\/?\s*\S/);
    // Content marked to be kept holds at least min(10rem, 40%) of the bar when something wide that
    // gives way (a long title) crowds the bar, as far as the parts that cannot give way (the icon,
    // the selected project tab's least width, the controls) leave it room; without the mark the
    // centre slot gives way to nothing. Against a part that cannot give way the kept content
    // yields too, rather than push the window controls further out of the bar.
    const widths = await js(`const slot = document.querySelector(arguments[0] + ' [data-view-header-slot="center"]');
      const bar = slot.parentElement;
      const wide = document.createElement('span'); wide.id = 'e2e-wide'; wide.style.cssText = 'flex: 0 10000 2000px; min-width: 0';
      bar.insertBefore(wide, slot);
      const without = slot.getBoundingClientRect().width;
      const keep = document.createElement('div'); keep.setAttribute('data-header-keep', ''); keep.id = 'e2e-keep'; slot.appendChild(keep);
      const kept = slot.getBoundingClientRect().width;
      const inner = bar.clientWidth - parseFloat(getComputedStyle(bar).paddingLeft) - parseFloat(getComputedStyle(bar).paddingRight);
      const items = [...bar.children].filter((c) => getComputedStyle(c).display !== 'none');
      const least = (c) => { const st = getComputedStyle(c); return parseFloat(st.flexShrink) === 0 ? c.getBoundingClientRect().width : parseFloat(st.minWidth) || 0; };
      const room = inner - items.filter((c) => c !== slot).reduce((n, c) => n + least(c), 0) - parseFloat(getComputedStyle(bar).columnGap) * (items.length - 1);
      wide.style.cssText = 'flex: none; width: 2000px';
      const fixed = slot.getBoundingClientRect().width;
      wide.remove();
      return { without, kept, fixed, room, want: Math.min(160, 0.4 * inner, room) };`, bar);
    assert.equal(widths.without, 0, 'without kept content the centre slot gives way');
    assert.ok(Math.abs(widths.kept - widths.want) < 1.5, `kept content holds ${widths.kept}px, want ${widths.want}px (${widths.room}px beside the parts that cannot give way)`);
    assert.equal(widths.fixed, 0, 'beside a part that cannot give way the kept content yields');
    await js('document.getElementById("e2e-keep").remove()');
    // With the kept content gone every action fits again and the overflow button goes.
    await waitFor(() => js('return !document.querySelector(arguments[0] + " [data-header-more]")', bar), { what: 'all panel actions shown' });
    if (process.env.KIVO_E2E_SHOTS) fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, 'panel-header.png'), await app.driver.takeScreenshot(), 'base64');
    // A right click on the bar's title opens the panel's view menu.
    await app.driver.actions().contextClick(await app.driver.findElement({ css: `${bar} [data-app-header-title]` })).perform();
    await waitFor(async () => (await app.driver.findElements({ xpath: '//*[starts-with(@role, "menuitem")][contains(., "Swap with main window") or contains(., "Open in main window")]' }))[0] ?? null,
      { what: 'the panel view menu' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await js('window.__KIVO_STAGE__.getState().setPanel(null)');
  });
});

describe('a scrolled stage in the real window', () => {
  let app;

  before(async () => {
    // Shown on the screen when screenshots are asked for, so that they show the real window.
    app = await startApp({ env: { KIVO_HEADLESS: process.env.KIVO_SHOT_DIR ? '0' : '1' } });
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]")'),
      { what: 'the stage' });
  });

  after(async () => {
    await app?.stop();
  });

  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => {
    if (process.env.KIVO_SHOT_DIR) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_SHOT_DIR, `${name}.png`)]);
  };

  test('four views on a scrollable stage get a minimap, a scrollbar and the hint; the thumb scrolls', async () => {
    await js(`const s = window.__KIVO_STAGE__.getState(); s.setMode("scroll");
      for (let i = 0; i < 3; i++) { const st = window.__KIVO_STAGE__.getState(); st.split("right", st.focused, "terminal"); }`);
    await waitFor(() => js('return document.querySelectorAll("[data-view-frame]").length === 4'), { what: 'four frames' });
    // Each split focused its new view and brought it into sight: the last one is fully shown.
    await waitFor(() => js(`const s = window.__KIVO_STAGE__.getState();
      const f = document.querySelector('[data-view-frame="' + s.focused + '"]')?.getBoundingClientRect();
      const box = document.querySelector("[data-stage]").getBoundingClientRect();
      return s.scroll.x > 0 && !!f && f.left >= box.left - 1 && f.right <= box.right + 1`), { what: 'the last split view in sight' });
    await waitFor(() => js('return !!document.querySelector("[data-stage-minimap]")'), { what: 'the minimap' });
    assert.equal(await js('return document.querySelectorAll("[data-minimap-view]").length'), 4);
    assert.ok(await js('return !!document.querySelector("[data-stage-scrollbar=x] [data-thumb]")'));
    assert.match(await js('return document.querySelector("[data-stage-hint]")?.textContent ?? ""'), /scroll moves the stage · Ctrl\+Alt\+O overview/);
    // Every view of a fresh window without folders offers to open one in its header.
    assert.ok(await js('return document.querySelectorAll("[data-view-header] [data-project-chip]").length >= 3'));
    await js('window.__KIVO_STAGE__.getState().scrollTo({ x: 0, y: 0 })');
    const thumb = await app.driver.findElement({ css: '[data-stage-scrollbar=x] [data-thumb]' });
    await app.driver.actions({ async: true }).move({ origin: thumb }).press().move({ origin: thumb, x: 200, y: 0 }).release().perform();
    const x = await waitFor(async () => { const v = await js('return window.__KIVO_STAGE__.getState().scroll.x'); return v > 0 && v; }, { what: 'a scroll' });
    assert.ok(x > 200, `the content moved further than the thumb (${x})`);
    // Only a window on the screen paints: the picture is taken of that one alone.
    if (process.env.KIVO_SHOT_DIR) await painted(app.driver);
    shot('stage-scroll-minimap');
  });

  test('the overview shows every view; clicking one closes it and focuses that view', async () => {
    await js('window.__KIVO_STAGE__.getState().openOverview()');
    await waitFor(() => js('return !!document.querySelector("[data-stage-overview]")'), { what: 'the overview' });
    const ids = await js('return [...document.querySelectorAll("[data-overview-view]")].map((e) => e.dataset.overviewView)');
    assert.equal(ids.length, 4);
    // Each option's chip shows the app's mark, the one its view's header shows, before the app's title.
    const chips = await js(`const markOf = (el) => el?.querySelector(":scope > span[aria-hidden].w-5")?.innerHTML ?? null;
      return [...document.querySelectorAll("[data-overview-view]")].map((e) => {
        const chip = e.firstElementChild;
        const header = document.querySelector('[data-view-frame="' + e.dataset.overviewView + '"] [data-view-header] span[aria-hidden].w-5');
        return [chip.lastChild.textContent, markOf(chip) !== null && markOf(chip) === header?.innerHTML]; })`);
    assert.deepEqual(chips, [['Boards', true], ['Terminal', true], ['Terminal', true], ['Terminal', true]]);
    if (process.env.KIVO_SHOT_DIR) await painted(app.driver);
    shot('stage-overview');
    const target = ids[0] === (await js('return window.__KIVO_STAGE__.getState().focused')) ? ids[1] : ids[0];
    await app.driver.findElement({ css: `[data-overview-view="${target}"]` }).click();
    await waitFor(() => js('return window.__KIVO_STAGE__.getState().overview === null'), { what: 'the overview to close' });
    assert.equal(await js('return window.__KIVO_STAGE__.getState().focused'), target);
    assert.equal(await js('return !!document.querySelector("[data-stage-overview]")'), false);
  });

  test('a view dragged below another column is previewed where it lands: half the stage high', async () => {
    // The overview's pick may still be scrolling its view into sight: the stage is put back at
    // its start once that has ended.
    await waitFor(async () => {
      await js('window.__KIVO_STAGE__.getState().scrollTo({ x: 0, y: 0 })');
      await frames(app.driver);
      return js('const s = window.__KIVO_STAGE__.getState().scroll; return s.x === 0 && s.y === 0');
    }, { what: 'the stage at its start' });
    // The first two columns narrowed to 500 px, so that both show.
    await js('const st = () => window.__KIVO_STAGE__.getState(); for (const i of [0, 1]) st().resize([], i, 500 - st().box.w)');
    await frames(app.driver);
    const ids = await js('return window.__KIVO_STAGE__.getState().tree.children.map((c) => c.view)');
    const [target, moved] = ids;
    const box = await js('return window.__KIVO_STAGE__.getState().box');
    // Rectangles in the stage's content: as drawn, plus the stage's scroll at that moment.
    const inContent = (sel) => js(`const e = document.querySelector(arguments[0]); if (!e) return null;
      const r = e.getBoundingClientRect(); const s = window.__KIVO_STAGE__.getState().scroll;
      return { x: Math.round(r.x + s.x), y: Math.round(r.y + s.y), w: Math.round(r.width), h: Math.round(r.height) };`, sel);
    const grab = await js(`const r = document.querySelector('[data-view-header="' + arguments[0] + '"] [data-view-header-slot="center"]').getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`, moved);
    const t = await inContent(`[data-view-frame="${target}"]`);
    // The lower part of the target, outside its middle and outside the stage's edge band.
    const to = { x: Math.round(t.x + t.w / 2), y: Math.round(box.y + box.h - 60) };
    await app.driver.actions({ async: true })
      .move({ ...grab, origin: 'viewport' }).press()
      .move({ x: grab.x - 10, y: grab.y + 10, origin: 'viewport' })
      .move({ x: to.x, y: to.y - 40, origin: 'viewport', duration: 100 })
      .move({ ...to, origin: 'viewport', duration: 100 })
      .perform();
    await waitFor(() => js('return document.querySelector("[data-drop-preview]")?.dataset.dropPreview ?? null'), { what: 'the drop preview', timeoutMs: 5_000 });
    assert.equal(await js('return document.querySelector("[data-drop-preview]").dataset.dropPreview'), 'bottom');
    // The preview moves into place over 100 ms.
    let preview = null;
    await waitFor(async () => {
      const now = await inContent('[data-drop-preview]');
      const still = preview && JSON.stringify(now) === JSON.stringify(preview);
      preview = now;
      return still ? now : (await new Promise((r) => setTimeout(r, 60)), null);
    }, { what: 'the preview to settle' });
    await app.driver.actions({ async: true }).release().perform();
    await waitFor(() => js('return document.querySelector("[data-drop-preview]") === null'), { what: 'the preview to go' });
    await frames(app.driver);
    const landed = await inContent(`[data-view-frame="${moved}"]`);
    assert.deepEqual(landed, preview, 'the view lands where the preview showed it');
    assert.ok(Math.abs(landed.h - box.h / 2) <= 1, `the view starts half the stage high (${landed.h} of ${box.h})`);
    assert.ok(Math.abs(landed.w - t.w) <= 1, `as wide as the column it joined (${landed.w}, ${t.w})`);
  });
});

describe('the stage across a restart', () => {
  test('the tree survives a SIGTERM and a restart', async () => {
    let app = await startApp();
    const home = app.home;
    try {
      const js = (code) => app.driver.executeScript(code);
      await waitFor(() => js('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]")'), { what: 'the stage' });
      // A quit round waits only for windows that declared themselves ready (after their first
      // screen painted); a change made before that is not asked for at the quit signal.
      await waitFor(() => js('return window.__KIVO_STEPS__?.has("quit-ready") === true'), { what: 'the window taking part in quit rounds' });
      await js('const s = window.__KIVO_STAGE__.getState(); s.split("right"); s.split("bottom");');
      const tree = await js('return JSON.stringify(window.__KIVO_STAGE__.getState().tree)');
      const focused = await js('return window.__KIVO_STAGE__.getState().focused');
      // The stage is written at the quit signal even before its quiet time has passed.
      await app.terminate();
      app = await startApp({ home });
      await waitFor(() => app.driver.executeScript('return document.querySelectorAll("[data-view-frame]").length === 3'),
        { what: 'three frames after the restart' });
      assert.equal(await app.driver.executeScript('return JSON.stringify(window.__KIVO_STAGE__.getState().tree)'), tree);
      assert.equal(await app.driver.executeScript('return window.__KIVO_STAGE__.getState().focused'), focused);
    } finally {
      await app.stop();
    }
  });

  test('a project opens on the board it showed last, also after a restart', async () => {
    let app = await startApp();
    const home = app.home;
    const board = (nodes) => JSON.stringify({ nodes, edges: [] }) + '\n';
    const atlas = path.join(home.dir, 'atlas');
    const harbor = path.join(home.dir, 'harbor');
    fs.mkdirSync(path.join(atlas, 'plans'), { recursive: true });
    fs.mkdirSync(harbor, { recursive: true });
    // The shallowest board is the project's default; the deeper one is the one shown last.
    fs.writeFileSync(path.join(atlas, 'home.canvas'), board([{ id: 'h', type: 'text', text: 'Home', x: 0, y: 0, width: 200, height: 100 }]));
    fs.writeFileSync(path.join(atlas, 'plans', 'deep.canvas'), board([{ id: 'd', type: 'text', text: 'Deep', x: 0, y: 0, width: 200, height: 100 }]));
    fs.writeFileSync(path.join(harbor, 'dock.canvas'), board([{ id: 'k', type: 'text', text: 'Dock', x: 0, y: 0, width: 200, height: 100 }]));
    const open = (dir) => app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, dir);
    const shown = () => app.driver.executeScript('const f = window.__KIVO_BOARDS__?.focused(); return f ? f.root + "//" + f.board : null;');
    try {
      await workspaceShown(app.driver);
      assert.equal(await open(atlas), atlas);
      await app.driver.executeScript('window.__KIVO_BOARDS__.show(arguments[0], "plans/deep.canvas")', atlas);
      await waitFor(async () => (await shown()) === `${atlas}//plans/deep.canvas`, { what: 'the deep board shown' });
      assert.equal(await open(harbor), harbor);
      await app.driver.executeScript('window.__KIVO_STORES__.useProjects.getState().activate(arguments[0])', harbor);
      await waitFor(async () => (await shown()) === `${harbor}//dock.canvas`, { what: 'the other project on its board' }).catch(naming(app.driver));
      // The session is written at the quit signal even before its quiet time has passed.
      await app.terminate();
      app = await startApp({ home });
      await waitFor(async () => (await shown()) === `${harbor}//dock.canvas`, { what: 'the same board after the restart' });
      await workspaceShown(app.driver);
      await app.driver.executeScript('window.__KIVO_STORES__.useProjects.getState().activate(arguments[0])', atlas);
      await waitFor(async () => (await shown()) === `${atlas}//plans/deep.canvas`, { what: 'the first project on the board it showed last' });
    } finally {
      await app.stop();
    }
  });

  test('each boards view comes back on the board its saved record names', async () => {
    let app = await startApp();
    const home = app.home;
    const board = (text) => JSON.stringify({ nodes: [{ id: 'n', type: 'text', text, x: 0, y: 0, width: 200, height: 100 }], edges: [] }) + '\n';
    const atlas = path.join(home.dir, 'atlas');
    fs.mkdirSync(path.join(atlas, 'plans'), { recursive: true });
    fs.writeFileSync(path.join(atlas, 'home.canvas'), board('Home'));
    fs.writeFileSync(path.join(atlas, 'plans', 'deep.canvas'), board('Deep'));
    const js = (code, ...args) => app.driver.executeScript(code, ...args);
    const shown = () => js('const f = window.__KIVO_BOARDS__?.focused(); return f ? f.root + "//" + f.board : null;');
    const showIn = async (view, rel) => {
      await js('window.__KIVO_STAGE__.getState().focus(arguments[0])', view);
      await waitFor(() => js('return window.__KIVO_STAGE__.getState().focused === arguments[0]', view), { what: `${view} focused` });
      if (rel) await js('window.__KIVO_BOARDS__.show(arguments[0], arguments[1])', atlas, rel);
    };
    // The boards views of the saved arrangement: id, project and the board the record names.
    const saved = async () => {
      const d = await invokeOk(app.driver, 'ws_load');
      return Object.values(d.session.arrangements ?? {}).flatMap((slot) => slot?.main?.stage?.views ?? [])
        .filter((v) => v.app === 'boards').map((v) => [v.id, v.root, v.state?.board ?? null, v.state?.trail ?? null]).sort();
    };
    try {
      await workspaceShown(app.driver);
      const opened = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, atlas);
      assert.equal(opened, atlas);
      const first = await js('return window.__KIVO_STAGE__.getState().focused');
      await showIn(first, 'home.canvas');
      await waitFor(async () => (await shown()) === `${atlas}//home.canvas`, { what: 'the first view on home' }).catch(naming(app.driver));
      const second = await js('return window.__KIVO_STAGE__.getState().split("right")');
      await showIn(second, 'plans/deep.canvas');
      await waitFor(async () => (await shown()) === `${atlas}//plans/deep.canvas`, { what: 'the second view on deep' }).catch(naming(app.driver));
      // The board opened without a way down to it gets the trail from home, which links to it.
      const want = [[first, atlas, 'home.canvas', []], [second, atlas, 'plans/deep.canvas', ['home.canvas']]].sort();
      await waitFor(async () => (JSON.stringify(await saved()) === JSON.stringify(want) ? true : null), { what: 'each view saved with its board' })
        .catch(async (e) => { throw new Error(`${e.message}; saved ${JSON.stringify(await saved())}`); });
      await app.terminate();
      // The views' own per-project memory is taken out of the stored session: what brings each
      // view back on its board is the board its record names.
      const file = findFiles(home.dir, 'workspace-session.json').find((f) => path.basename(path.dirname(f)) === 'store');
      assert.ok(file, 'the session is stored');
      const strip = (x) => {
        if (Array.isArray(x)) x.forEach(strip);
        else if (x && typeof x === 'object') {
          if (x.app === 'boards' && x.state && typeof x.state === 'object') delete x.state.byRoot;
          Object.values(x).forEach(strip);
        }
      };
      const stored = JSON.parse(fs.readFileSync(file, 'utf8'));
      strip(stored);
      fs.writeFileSync(file, JSON.stringify(stored));
      app = await startApp({ home });
      await workspaceShown(app.driver);
      for (const [view, rel] of [[first, 'home.canvas'], [second, 'plans/deep.canvas']]) {
        await showIn(view, null);
        await waitFor(async () => (await shown()) === `${atlas}//${rel}`, { what: `${view} back on ${rel}` }).catch(naming(app.driver));
      }
    } finally {
      await app.stop();
    }
  });
});

describe('a narrow files view', () => {
  test('fills with its tree while it shows no file, and its placeholder wraps whole phrases beside the tree once the tree docks', async () => {
    const app = await startApp();
    try {
      const d = app.driver;
      await waitFor(() => d.executeScript('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
        + ' return !!s && s.current !== null && !!document.querySelector("[data-view-header]")'), { what: 'the window to show a workspace' });
      const project = path.join(app.home.dir, 'narrow');
      fs.mkdirSync(project, { recursive: true });
      fs.writeFileSync(path.join(project, 'notes.md'), '# notes\n');
      const root = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
      assert.equal(root, project);
      // Three views side by side leave the files view a third of the window: too narrow for the
      // tree beside content, so the tree fills the view while no file is shown.
      const terminal = await d.executeScript('const s = window.__KIVO_STAGE__.getState(); const a = s.split("right", s.focused, "files"); return window.__KIVO_STAGE__.getState().split("right", a, "terminal");');
      const narrow = await waitFor(() => d.executeScript(`const view = document.querySelector('[data-app-body=files]');
        const col = view && view.querySelector('[data-column-state]');
        return col && view.querySelector('[role=treeitem][data-path="notes.md"]') ? { state: col.getAttribute('data-column-state'), width: col.getBoundingClientRect().width, view: view.getBoundingClientRect().width, placeholder: !!view.querySelector('[data-files-placeholder]') } : null;`),
      { what: 'the files tree' });
      assert.ok(narrow.view < 420, `the files view is narrow (${narrow.view} px)`);
      assert.deepEqual([narrow.state, narrow.placeholder, Math.abs(narrow.width - narrow.view) <= 1], ['fill', false, true]);
      if (process.env.KIVO_E2E_SHOTS) fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, 'files-narrow.png'), await d.takeScreenshot(), 'base64');
      // With the terminal gone the view has room: the tree docks and the placeholder shows beside it.
      await d.executeScript('window.__KIVO_STAGE__.getState().closeView(arguments[0])', terminal);
      const box = await waitFor(() => d.executeScript(`const el = document.querySelector('[data-files-placeholder] span:last-child');
        const view = document.querySelector('[data-app-body=files]');
        if (!el || !view) return null;
        const r = el.getBoundingClientRect();
        const col = view.querySelector('[data-column-state]');
        return { lines: Math.round(r.height / parseFloat(getComputedStyle(el).lineHeight)), width: r.width, column: col && col.getAttribute('data-column-state'), icon: !!document.querySelector('[data-files-placeholder] svg') };`),
      { what: 'the files placeholder' });
      assert.deepEqual([box.column, box.icon], ['docked', true]);
      assert.ok(box.lines <= 4, `${box.lines} lines in ${box.width} px`);
      if (process.env.KIVO_E2E_SHOTS) fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, 'files-wide.png'), await d.takeScreenshot(), 'base64');
    } finally {
      await app.stop();
    }
  });
});

describe('a boards view whose board moves', () => {
  test('follows a rename in the files view and one made by another program, and lets go of a deleted board', async () => {
    const app = await startApp();
    try {
      const d = app.driver;
      const project = path.join(app.home.dir, 'moving');
      fs.mkdirSync(path.join(project, 'plans'), { recursive: true });
      const board = JSON.stringify({ nodes: [{ id: 'n', type: 'text', text: 'Plan', x: 0, y: 0, width: 200, height: 100 }], edges: [] }) + '\n';
      fs.writeFileSync(path.join(project, 'plans', 'a.canvas'), board);
      await workspaceShown(d);
      const root = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
      assert.equal(root, project);
      const shown = () => d.executeScript('const f = window.__KIVO_BOARDS__.focused(); return f ? f.board : null;');
      await waitFor(async () => (await shown()) === 'plans/a.canvas', { what: 'the board shown' });
      // The watcher's reports to the page, so that the test knows when the rename below has been told.
      await d.executeScript(`window.__fsChanges = [];
        window.__KIVO_INTERNALS__.listen('fs:changed', (e) => window.__fsChanges.push(e && e.payload !== undefined ? e.payload : e));`);
      // A folder renamed through the files view's path.
      const renamed = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__KIVO_STORES__.useProjects.getState().renamePath(arguments[0], 'plans', 'ideas').then(done, (e) => done(String(e)));`, project);
      assert.equal(renamed, true);
      await waitFor(async () => (await shown()) === 'ideas/a.canvas', { what: 'the view to follow the renamed folder' });
      // Renamed by another program once the watcher has told the page of the folder's own change:
      // the change brings one new board.
      await waitFor(() => d.executeScript(`return window.__fsChanges.some((c) => c.rescan
        || (c.paths ?? []).some((p) => /(^|\\/)(plans|ideas)(\\/|$)/.test(p)))`), { what: 'the folder\'s rename told to the page', timeoutMs: 15_000 });
      fs.renameSync(path.join(project, 'ideas', 'a.canvas'), path.join(project, 'ideas', 'b.canvas'));
      await waitFor(async () => (await shown()) === 'ideas/b.canvas', { what: 'the view to follow the outside rename', timeoutMs: 15_000 });
      // Deleted by another program: the view stays on the project without a board.
      fs.rmSync(path.join(project, 'ideas', 'b.canvas'));
      await waitFor(() => d.executeScript(`const s = window.__KIVO_STAGE__.getState(); const v = s.views[s.focused];
        return !window.__KIVO_BOARDS__.focused() && v.root === arguments[0];`, project), { what: 'the view to let go of the deleted board', timeoutMs: 15_000 }).catch(naming(d));
    } finally {
      await app.stop();
    }
  });
});

describe('the last board per project in two workspaces', () => {
  test('each workspace remembers its own last board of a shared project', async () => {
    const app = await startApp();
    try {
      const d = app.driver;
      const board = (text) => JSON.stringify({ nodes: [{ id: 'n', type: 'text', text, x: 0, y: 0, width: 200, height: 100 }], edges: [] }) + '\n';
      const alpha = path.join(app.home.dir, 'alpha');
      const gamma = path.join(app.home.dir, 'gamma');
      fs.mkdirSync(path.join(alpha, 'plans'), { recursive: true });
      fs.mkdirSync(gamma, { recursive: true });
      fs.writeFileSync(path.join(alpha, 'home.canvas'), board('Home'));
      fs.writeFileSync(path.join(alpha, 'plans', 'deep.canvas'), board('Deep'));
      fs.writeFileSync(path.join(gamma, 'g.canvas'), board('G'));
      await waitFor(() => d.executeScript('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
        + ' return !!s && s.current !== null && !!window.__KIVO_BOARDS__ && !!document.querySelector("[data-view-header]")'), { what: 'the window to show a workspace' });
      const open = (dir) => d.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, dir);
      const activate = (dir) => d.executeScript('window.__KIVO_STORES__.useProjects.getState().activate(arguments[0])', dir);
      const shown = () => d.executeScript('const f = window.__KIVO_BOARDS__.focused(); return f ? f.root + "//" + f.board : null;');
      const switchTo = (id) => d.executeAsyncScript(`const done = arguments[arguments.length - 1];
        Promise.resolve(window.__KIVO_WORKSPACES__.switchTo(arguments[0])).then(() => done(true), (e) => done(String(e)));`, id);
      const first = await d.executeScript('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');

      assert.equal(await open(alpha), alpha);
      await d.executeScript('window.__KIVO_BOARDS__.show(arguments[0], "plans/deep.canvas")', alpha);
      await waitFor(async () => (await shown()) === `${alpha}//plans/deep.canvas`, { what: 'the deep board' });
      assert.equal(await open(gamma), gamma);
      await activate(gamma);
      await waitFor(async () => (await shown()) === `${gamma}//g.canvas`, { what: 'the other project' });

      const second = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__KIVO_WORKSPACES__.createWorkspace({ name: "Second", show: false }).then(done, (e) => done(String(e)));`);
      assert.match(second, /^w-/);
      assert.equal(await switchTo(second), true);
      await waitFor(() => d.executeScript('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current === arguments[0]', second), { what: 'the second workspace' });
      // The same folder in the second workspace starts on its default board: the first workspace's memory stays there.
      assert.equal(await open(alpha), alpha);
      await activate(alpha);
      await waitFor(async () => (await shown()) === `${alpha}//home.canvas`, { what: 'the default board in the second workspace' });

      assert.equal(await switchTo(first), true);
      await waitFor(() => d.executeScript('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current === arguments[0]', first), { what: 'the first workspace again' });
      await activate(alpha);
      await waitFor(async () => (await shown()) === `${alpha}//plans/deep.canvas`, { what: 'the first workspace\'s last board of the shared project' });
    } finally {
      await app.stop();
    }
  });
});
