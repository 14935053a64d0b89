// Project tabs in view headers and the project menu in the real window: the empty window's
// "Open folder", one tab per project with its title, picking and arrow keys, reordering by
// dragging a tab (the workspace follows), the context items, and Shift+Ctrl+O opening the
// filterable menu whose Enter shows the highlighted project.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { freshHome, invoke, invokeOk, settle, startApp, startWindowManager, viewShot, waitFor } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';
import { dragWithPointer } from './lib/drag.mjs';
import { painted } from './lib/paint.mjs';

const ok = invokeOk;

const booted = (driver) => waitFor(() => driver.executeScript(
  'const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
  + ' return !!s && s.rev >= 0 && s.current !== null && document.querySelector("[data-view-header]") !== null'),
{ what: 'the window to show a workspace' });

const tabs = (d) => d.executeScript(
  'return [...document.querySelectorAll("[data-project-tab]")].filter((t) => t.closest("[data-view-header]"))'
  + '.map((t) => ({ root: t.dataset.projectTab, selected: t.getAttribute("aria-selected") === "true", title: t.title, label: t.getAttribute("aria-label") }))');
// The session is written 400 ms after the last change; the rest is room for a loaded machine.
const SESSION_WRITE_MS = 1_200;
const projects = (d) => d.executeScript('const s = window.__KIVO_STORES__.useProjects.getState(); return { order: s.order, active: s.activeRoot }');
const shots = process.env.KIVO_E2E_SHOTS;

describe('project tabs and the project menu', { timeout: 180_000 }, () => {
  let app;
  let roots;
  before(async () => {
    app = await startApp();
    await booted(app.driver);
    roots = ['one', 'two', 'three'].map((n) => path.join(app.home.dir, 'projects', n));
    for (const r of roots) fs.mkdirSync(r, { recursive: true });
  });
  after(async () => {
    await app?.stop();
  });

  test('an empty window offers "Open folder"', async () => {
    const d = app.driver;
    const chip = await waitFor(() => d.findElement({ css: '[data-view-header] [data-project-chip]' }), { what: 'the project chip' });
    assert.match(await chip.getText(), /Open folder$/);
    assert.equal(await chip.getAttribute('title'), 'Open a project folder (Ctrl+O)');
  });

  test('one tab per project, picked by click and moved between by arrow keys', async () => {
    const d = app.driver;
    for (const r of roots) await settle(d, '(p) => window.__KIVO_STORES__.useProjects.getState().addProject(p)', r);
    const list = await waitFor(async () => {
      const t = await tabs(d);
      return t.length === 3 ? t : null;
    }, { what: 'three tabs' });
    assert.deepEqual(list.map((t) => t.root), roots);
    assert.equal(list[0].title, `one\n${roots[0]}\nCtrl+1`);
    assert.equal(list[2].label, 'three');
    assert.deepEqual(list.filter((t) => t.selected).map((t) => t.root), [roots[2]], 'the last opened project is selected');
    const button = await d.findElement({ css: '[data-view-header] [data-project-chip]' });
    assert.equal(await button.getAttribute('title'), 'All projects, recent folders, open folder (Ctrl+Shift+O)');

    await d.findElement({ css: `[data-view-header] [data-project-tab="${roots[0]}"]` }).click();
    await waitFor(async () => (await projects(d)).active === roots[0], { what: 'the first project to become active' });
    assert.equal((await tabs(d)).find((t) => t.selected)?.root, roots[0]);

    // Left from the first tab wraps to the last; Home goes back to the first.
    await d.actions({ async: true }).sendKeys(Key.ARROW_LEFT).perform();
    assert.equal(await d.executeScript('return document.activeElement.dataset.projectTab'), roots[2]);
    await d.actions({ async: true }).sendKeys(Key.HOME).perform();
    assert.equal(await d.executeScript('return document.activeElement.dataset.projectTab'), roots[0]);
  });

  test('dragging a tab onto another moves the project to that tab\'s place, and the workspace follows', async () => {
    const d = app.driver;
    const dropTab = (from, to) => d.executeScript(`const from = document.querySelector('[data-view-header] [data-project-tab="' + arguments[0] + '"]');
      const to = document.querySelector('[data-view-header] [data-project-tab="' + arguments[1] + '"]');
      const dt = new DataTransfer();
      from.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: dt }));
      to.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
      to.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
      from.dispatchEvent(new DragEvent('dragend', { bubbles: true, cancelable: true, dataTransfer: dt, clientX: 10, clientY: 10, screenX: 50, screenY: 50 }));`,
    from, to);
    // Rightward the dragged project lands after the target (onto its right-hand neighbour too),
    // leftward before it: either way it takes the target's index.
    const drops = [
      [0, 1, [1, 0, 2], 'onto its right-hand neighbour'],
      [1, 2, [0, 2, 1], 'onto the last tab'],
      [2, 0, [2, 0, 1], 'onto the first tab'],
    ];
    let dropped = 0;
    for (const [from, to, want, what] of drops) {
      dropped = Date.now();
      await dropTab(roots[from], roots[to]);
      await waitFor(async () => JSON.stringify((await projects(d)).order) === JSON.stringify(want.map((i) => roots[i])),
        { what: `the project dragged ${what} to take its place` });
    }
    const id = await d.executeScript('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    // The workspace's record is written after the window's 400 ms of quiet, not whenever.
    await waitFor(async () => JSON.stringify((await ok(d, 'ws_catalog_load')).items[id].projects) === JSON.stringify([roots[2], roots[0], roots[1]]),
      { what: 'the catalogue to follow', timeoutMs: SESSION_WRITE_MS });
    const written = Date.now() - dropped;
    console.log(`the moved tab was written after ${written} ms`);
    assert.ok(written <= SESSION_WRITE_MS, `written ${written} ms after the drop`);
    assert.deepEqual((await tabs(d)).map((t) => t.root), [roots[2], roots[0], roots[1]]);
  });

  test('a right click offers the project context items', async () => {
    const d = app.driver;
    const tab = await d.findElement({ css: `[data-view-header] [data-project-tab="${roots[1]}"]` });
    await d.executeScript(`const r = arguments[0].getBoundingClientRect();
      arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.x + 10, clientY: r.y + 8 }))`, tab);
    const labels = await waitFor(async () => {
      const items = await d.executeScript('return [...document.querySelectorAll(\'[role="menu"] [role="menuitem"]\')].map((e) => e.textContent)');
      return items.length > 0 ? items : null;
    }, { what: 'the context menu' });
    // With one workspace the last item closes the project rather than removing it from "Default".
    assert.deepEqual(labels, ['Open in new window', 'Show in file manager', 'Add to workspace…', 'Move to new workspace in new window', 'Close project']);
    // The menu is named after the project it acts on.
    const named = await d.executeScript('return document.querySelector(\'[role="menu"]\').getAttribute("aria-label")');
    assert.equal(named, 'two');
    // The workspace rows draw their icons: layers for the sub-list, an x to close the project.
    const icons = await d.executeScript(`return Object.fromEntries([...document.querySelectorAll('[role="menu"] [role="menuitem"]')]
      .filter((e) => ['Add to workspace…', 'Close project'].includes(e.textContent)).map((e) => [e.textContent, e.querySelector('svg')?.dataset.icon ?? null]))`);
    assert.deepEqual(icons, { 'Add to workspace…': 'layers', 'Close project': 'x' });
    // "Add to workspace…" opens its rows as a list of their own at the same place.
    await d.executeScript(`[...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((e) => e.textContent === 'Add to workspace…').click()`);
    await waitFor(async () => JSON.stringify(await d.executeScript(
      'return [...document.querySelectorAll(\'[role="menu"] [role="menuitem"]\')].map((e) => e.textContent)')) === JSON.stringify(['New workspace…']),
    { what: 'the sub-list with "New workspace…"' });
    await d.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await d.findElements({ css: '[role="menu"]' })).length === 0, { what: 'the context menu to close' });
  });

  test('Shift+Ctrl+O opens the project menu; a query and Enter show that project in the view', async () => {
    const d = app.driver;
    await d.findElement({ css: '[data-testid="kivo-root"]' }).click().catch(() => {});
    await d.executeScript('document.activeElement && document.activeElement.blur && document.activeElement.blur()');
    await d.actions({ async: true }).keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('o').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    const menu = await waitFor(() => d.findElement({ css: '[data-project-menu]' }), { what: 'the project menu' });
    const input = await menu.findElement({ css: 'input' });
    assert.equal(await input.getAttribute('placeholder'), 'Switch project…');
    assert.equal(await d.executeScript('return document.activeElement === arguments[0]', input), true, 'the filter has the focus');
    const rows = await d.executeScript('return [...document.querySelectorAll("[data-project-menu] [data-project-row]")].map((r) => r.dataset.projectRow)');
    assert.deepEqual(rows, [roots[2], roots[0], roots[1]]);
    assert.ok((await menu.getText()).includes('Enter shows it in this view · the other views keep theirs · drag to reorder'));
    // The window is off the screen: its view is captured once it has drawn a frame.
    await viewShot(app, 'project-menu.png');

    await input.sendKeys('zzz');
    await waitFor(async () => (await menu.getText()).includes('No project matches “zzz”.'), { what: 'the empty result' });
    await input.sendKeys(Key.ESCAPE);
    assert.equal(await input.getAttribute('value'), '', 'Escape clears the query first');
    await input.sendKeys('two');
    await waitFor(async () => (await d.findElements({ css: '[data-project-menu] [data-project-row]' })).length === 1, { what: 'one row' });
    await input.sendKeys(Key.ENTER);
    await waitFor(async () => (await d.findElements({ css: '[data-project-menu]' })).length === 0, { what: 'the menu to close' });
    await waitFor(async () => (await projects(d)).active === roots[1], { what: 'the picked project to become active' });
    const focused = await d.executeScript('const s = window.__KIVO_STAGE__.getState(); return s.views[s.focused].root');
    assert.equal(focused, roots[1], 'the focused view shows the picked project');

    // The button toggles the menu too, and Escape with an empty query closes it.
    await d.findElement({ css: '[data-view-header] [data-project-chip]' }).click();
    const again = await waitFor(() => d.findElement({ css: '[data-project-menu] input' }), { what: 'the menu again' });
    await again.sendKeys(Key.ESCAPE);
    await waitFor(async () => (await d.findElements({ css: '[data-project-menu]' })).length === 0, { what: 'Escape to close the menu' });
  });

  test("closing a row's context menu with Escape leaves the project menu's keys working in its filter", async () => {
    const d = app.driver;
    await d.findElement({ css: '[data-view-header] [data-project-chip]' }).click();
    const input = await waitFor(() => d.findElement({ css: '[data-project-menu] input' }), { what: 'the project menu' });
    const highlighted = () => d.executeScript('return document.querySelector("[data-project-menu] [data-highlighted]")?.dataset.projectRow ?? null');
    const order = await d.executeScript('return [...document.querySelectorAll("[data-project-menu] [data-project-row]")].map((r) => r.dataset.projectRow)');
    const at = order.indexOf(await highlighted());
    assert.ok(at >= 0, 'a project row is highlighted at open');
    // A right press takes the keyboard off the filter; the row then gets the context-menu
    // event alone, as from a real right button (WebDriver's right click adds a primary click).
    const row = await d.findElement({ css: `[data-project-menu] [data-project-row="${order[(at + 1) % order.length]}"]` });
    await d.executeScript(`document.activeElement.blur(); const r = arguments[0].getBoundingClientRect();
      arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.x + 20, clientY: r.y + 8 }))`, row);
    await waitFor(() => d.findElement({ css: '[role="menu"] [role="menuitem"]' }), { what: 'the row menu' });
    await d.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await d.findElements({ css: '[role="menu"]' })).length === 0, { what: 'the row menu to close' });
    assert.equal(await d.findElements({ css: '[data-project-menu]' }).then((m) => m.length), 1, 'the project menu stays open');
    assert.equal(await d.executeScript('return document.activeElement === arguments[0]', input), true, 'the filter has the keyboard');
    await d.actions({ async: true }).sendKeys(Key.ARROW_DOWN).perform();
    await waitFor(async () => (await highlighted()) === order[(at + 1) % order.length], { what: 'Down to move the highlight' });
    await d.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await d.findElements({ css: '[data-project-menu]' })).length === 0, { what: 'Escape to close the project menu' });
  });

  test("a published pull request shows as a chip on its project's tab", async () => {
    const d = app.driver;
    await d.executeScript(`window.__KIVO_STORES__.useProjectPulls.setState({ pulls: {} });
      window.__KIVO_STORES__.useProjects.getState().activate(arguments[0]);`, roots[1]);
    const setProjectPulls = (map) => d.executeScript('window.__KIVO_STORES__.useProjectPulls.setState({ pulls: arguments[0] })', map);
    await setProjectPulls({ [roots[1]]: { key: 'forge:acme/two#7', state: 'open', draft: true, title: 'Draft the plan', number: 7 } });
    const chip = await waitFor(() => d.executeScript(`const c = document.querySelector('[data-view-header] [data-project-tab="' + arguments[0] + '"] [data-project-pr]');
      return c && { key: c.dataset.projectPr, state: c.dataset.prState, title: c.title, shown: c.getBoundingClientRect().width > 0 };`, roots[1]),
    { what: 'the pull request chip' });
    assert.deepEqual(chip, { key: 'forge:acme/two#7', state: 'draft', title: 'PR #7 · draft — Draft the plan', shown: true });
    if (shots) fs.writeFileSync(path.join(shots, 'project-tab-pull.png'), await d.takeScreenshot(), 'base64');
    await setProjectPulls({});
    await waitFor(async () => (await d.executeScript('return document.querySelectorAll("[data-project-pr]").length')) === 0, { what: 'the chip to go' });
  });

  test('a files view in the side panel picks its project from the tabs of the panel header', async () => {
    const d = app.driver;
    const id = await d.executeScript('return window.__KIVO_STAGE__.getState().openInPanel("files")');
    assert.ok(id, 'a files view in the panel');
    const panelTabs = () => d.executeScript('return [...document.querySelectorAll("[data-app-panel] [data-app-header=panel] [data-project-tab]")].map((t) => t.dataset.projectTab)');
    const shown = await waitFor(async () => { const t = await panelTabs(); return t.length === 3 ? t : null; }, { what: 'the panel tabs' });
    assert.deepEqual([...shown].sort(), [...roots].sort());
    // The panel's pick moves only the panel's view: the window's project and the focused stage
    // view stay where they were.
    const stageView = () => d.executeScript('const s = window.__KIVO_STAGE__.getState(); return { id: s.focused, root: s.views[s.focused]?.root ?? null }');
    const before = { active: (await projects(d)).active, view: await stageView() };
    const pick = roots.find((r) => r !== before.active && r !== before.view.root);
    // The strip's tabs settle into place as the panel opens: the click waits until the tab is where the pointer lands.
    const tab = await d.findElement({ css: `[data-app-panel] [data-project-tab="${pick}"]` });
    await waitFor(() => d.executeScript('const r = arguments[0].getBoundingClientRect(); return arguments[0].contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2))', tab),
      { what: 'the tab to take the pointer' });
    await tab.click();
    await waitFor(() => d.executeScript('return window.__KIVO_STAGE__.getState().views[arguments[0]].root === arguments[1]', id, pick),
      { what: 'the panel view on the picked project' });
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await projects(d)).active, before.active, 'the active project stays');
    assert.deepEqual(await stageView(), before.view, 'the focused stage view stays on its project');
    // Off the screen, the view is captured once it has drawn a frame (a bare capture waits for one
    // that an idle page never draws).
    await viewShot(app, 'panel-tabs.png');
    await d.executeScript('window.__KIVO_STAGE__.getState().setPanel(null)');
  });
});

// The selected tab in headers of every width: it keeps its least width, whole and readable,
// and no button of the header is drawn over a tab, in the main window (a single board's floating
// pills, the strips of two and three views side by side) and in the side panel, with one, three
// and eight projects open, long and short names, a pull request chip and a terminal badge.
describe("the selected tab's least width in the window's headers", { timeout: 300_000 }, () => {
  let app;
  const names = ['workspace-with-a-long-name', 'ab', 'web', 'infrastructure-and-deployment', 'x', 'documentation-site', 'api', 'mobile-client-application'];
  let roots;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  before(async () => {
    app = await startApp();
    await booted(app.driver);
    roots = names.map((n) => path.join(app.home.dir, 'projects', n));
    for (const r of roots) fs.mkdirSync(r, { recursive: true });
  });
  after(async () => {
    await app?.stop();
  });

  // Every header of the window with its selected tab, its tab list, the tabs shown, and the other
  // parts of the header that are drawn: buttons (the app's actions not moved into "More actions",
  // the menu button, the window controls) and the title; each as much of it as is drawn. `floor`
  // is the least width the header holds all of its parts in: those that give way (the title, the
  // slots, the other tabs) at none, the project tabs at their least width, the rest as they are.
  const headers = () => js(`const box = (e) => { const r = e.getBoundingClientRect(); return { l: r.left, r: r.right, t: r.top, b: r.bottom, w: r.width }; };
    const seen = (e) => { const b = box(e);
      for (let a = e.parentElement; a && !a.matches('[data-view-frame], [data-app-panel], body'); a = a.parentElement) {
        const cs = getComputedStyle(a); const r = a.getBoundingClientRect();
        if (cs.overflowX !== 'visible') { b.l = Math.max(b.l, r.left); b.r = Math.min(b.r, r.right); }
        if (cs.overflowY !== 'visible') { b.t = Math.max(b.t, r.top); b.b = Math.min(b.b, r.bottom); }
      }
      b.w = Math.max(0, b.r - b.l); return b; };
    const drawn = (e) => { const r = seen(e); return r.w > 0 && r.b > r.t && getComputedStyle(e).visibility !== 'hidden' && !e.closest('[data-overflowed]'); };
    const items = (e) => [...e.children].flatMap((c) => { const d = getComputedStyle(c).display; return d === 'none' ? [] : d === 'contents' ? items(c) : [c]; });
    const floor = (e) => { const cs = getComputedStyle(e); const kids = items(e);
      const least = (c) => c.matches('[data-project-tabs]') ? parseFloat(getComputedStyle(c).minWidth)
        : c.matches('[data-view-header-title], [data-app-header-title], [data-view-header-slot]') ? 0
        : c.parentElement.matches('[data-view-header-floating]') ? floor(c) : c.getBoundingClientRect().width;
      return kids.reduce((n, c) => n + least(c), 0) + (parseFloat(cs.columnGap) || 0) * Math.max(0, kids.length - 1)
        + [cs.paddingLeft, cs.paddingRight, cs.borderLeftWidth, cs.borderRightWidth].reduce((n, v) => n + (parseFloat(v) || 0), 0); };
    // A header the side panel lies over is not looked at: the stage's, behind a panel that leaves
    // the stage a sliver at the window's edge (a single board's pills are then placed there).
    const uncovered = (h) => { const t = h.querySelector('[role=tablist] [aria-selected=true]'); if (!t) return true;
      const r = t.getBoundingClientRect();
      if (r.left + 4 >= innerWidth || h.getBoundingClientRect().width < 48) return false;
      return document.elementFromPoint(r.left + 4, r.top + r.height / 2)?.closest('[data-view-header], [data-app-header]') === h; };
    return [...document.querySelectorAll('[data-view-header], [data-app-panel] [data-app-header=panel]')].filter((h) => drawn(h) && h.querySelector('[role=tablist]') && uncovered(h)).map((h) => {
      const list = h.querySelector('[role=tablist]');
      const tab = list.querySelector('[data-project-tab][aria-selected=true]');
      const name = tab?.querySelector('.truncate');
      return {
        where: h.dataset.viewHeader ? 'view ' + h.dataset.viewHeader : 'panel',
        header: box(h),
        floor: floor(h),
        list: seen(list),
        selected: tab && { ...box(tab), least: parseFloat(getComputedStyle(tab).minWidth), drawn: seen(tab), name: seen(name).w, nameCut: name.scrollWidth > name.clientWidth, root: tab.dataset.projectTab },
        tabs: [...list.querySelectorAll('[data-project-tab]')].filter(drawn).map(seen),
        others: [...h.querySelectorAll('button, [data-view-header-title], [data-app-header-title]')].filter((e) => !list.contains(e) && drawn(e))
          .map((e) => ({ what: e.getAttribute('aria-label') || e.dataset.control || e.textContent.trim().slice(0, 30), ...seen(e), whole: box(e) })),
      };
    });`);
  const overlap = (a, b) => Math.min(a.r, b.r) - Math.max(a.l, b.l) > 0.5 && Math.min(a.b, b.b) - Math.max(a.t, b.t) > 0.5;

  const check = async (label, { least, root, whole = false }) => {
    // The header lays out over a frame or two after a change of width or of the views.
    await painted(app.driver);
    await new Promise((r) => setTimeout(r, 150));
    const all = await waitFor(async () => {
      const h = await headers();
      return h.length > 0 && h.every((x) => x.selected) ? h : null;
    }, { what: `${label}: headers with a selected tab` });
    for (const h of all) {
      const at = `${label}, ${h.where} (${Math.round(h.header.w)} px)`;
      const t = h.selected;
      if (t.root === root) assert.ok(Math.abs(t.least - least) < 0.5, `${at}: the least width is ${t.least} px, not ${least}`);
      assert.ok(t.w >= t.least - 0.5, `${at}: the selected tab is ${t.w} px, narrower than its least ${t.least} px`);
      // Whatever the width, nothing of the header is drawn over a tab or over another part.
      for (const o of h.others) {
        for (const tab of h.tabs) assert.ok(!overlap(o, tab), `${at}: "${o.what}" ${JSON.stringify(o)} is drawn over a tab ${JSON.stringify(tab)}`);
        assert.ok(!overlap(o, h.list), `${at}: "${o.what}" is drawn over the tab list`);
      }
      for (const [i, a] of h.others.entries()) {
        for (const b of h.others.slice(i + 1)) assert.ok(!overlap(a, b), `${at}: "${a.what}" and "${b.what}" are drawn over each other`);
      }
      // A header with room for its parts shows the selected tab whole, its name, and every button
      // it keeps (the app's other actions are in "More actions") inside the header.
      if (h.header.w < h.floor - 0.5) continue;
      assert.ok(Math.abs(t.drawn.w - t.w) < 0.5 && t.l >= h.list.l - 0.5 && t.r <= h.list.r + 0.5, `${at}: the selected tab shows whole in its list: ${JSON.stringify(t)} in ${JSON.stringify(h.list)}`);
      assert.ok(t.l >= h.header.l - 0.5 && t.r <= h.header.r + 0.5, `${at}: the selected tab lies inside its header`);
      assert.ok(t.name > 8, `${at}: its name shows (${t.name} px)`);
      // A name shorter than 2.75rem shows whole at the least width.
      if (t.root === root && whole) assert.ok(!t.nameCut, `${at}: the short name shows whole`);
      for (const o of h.others) {
        if (!o.whole || o.whole.r <= h.header.r + 0.5) continue;
        assert.fail(`${at}: "${o.what}" is pushed out of the header (${o.whole.r} > ${h.header.r}) though it has room for its parts (${h.floor} px)`);
      }
    }
    assert.ok(all.some((h) => h.selected.root === root), `${label}: a header shows ${root} selected`);
    return all;
  };

  const terminalJs = (body, ...args) => app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.__KIVO_TERMINALS__().then((t) => (${body})(t, ...[...arguments].slice(0, -1))).then(done, (e) => done(String(e)));`, ...args);
  // What the least width comes to here: the name's characters in the selected tab's font, at most 2.75rem.
  const expectedLeast = (chars, { pull, badge }) => js(`const tab = document.querySelector('[data-project-tab][aria-selected=true]');
    const probe = document.createElement('span'); probe.style.cssText = 'position:absolute;visibility:hidden;width:1ch';
    tab.append(probe); const ch = probe.getBoundingClientRect().width; probe.remove();
    const rem = parseFloat(getComputedStyle(document.documentElement).fontSize);
    return Math.min(arguments[0] * ch, 2.75 * rem) + (1.75 + (arguments[1] ? 1.125 : 0) + (arguments[2] ? 1.5 : 0)) * rem;`, chars, pull, badge);

  test('at 1280, 800 and 640 px, in the strips and in the side panel, with 1, 3 and 8 projects', async () => {
    const d = app.driver;
    const open = async (n) => {
      for (const r of roots.slice(0, n)) await settle(d, '(p) => window.__KIVO_STORES__.useProjects.getState().addProject(p)', r);
      await waitFor(async () => (await js('return window.__KIVO_STORES__.useProjects.getState().order.length')) === n, { what: `${n} projects` });
    };
    const layouts = {
      // The view the window starts with, alone on the stage.
      alone: { views: 1, make: async () => {} },
      // Two views side by side, each about half of the stage.
      pair: { views: 2, make: async () => js('const st = window.__KIVO_STAGE__.getState(); st.split("right", st.focused, "terminal")') },
      // Three views side by side.
      three: {
        views: 3,
        make: async () => js(`const st = () => window.__KIVO_STAGE__.getState();
          const t = st().split("right", st().focused, "terminal");
          st().split("right", t, "git");`),
      },
      // A files view in the side panel beside the stage.
      panel: { views: 1, make: async () => js('window.__KIVO_STAGE__.getState().openInPanel("files")') },
    };
    const kept = await js('return Object.keys(window.__KIVO_STAGE__.getState().views)');
    const undo = () => js(`const st = () => window.__KIVO_STAGE__.getState(); st().setPanel(null);
      for (const id of Object.keys(st().views)) if (!arguments[0].includes(id)) st().closeView(id);`, kept);
    // A terminal of the project that asks its user a question: the project's tab gets a badge.
    let asking = null;
    const badge = async (root, on) => {
      if (asking && (!on || asking.root !== root)) {
        await terminalJs('({ store }, id) => store.getState().close(id)', asking.id);
        await waitFor(async () => !(await js('return !!document.querySelector(\'[data-project-tab="\' + arguments[0] + \'"] [data-tone]\')', asking.root)),
          { what: 'the badge to go', timeoutMs: 20_000 });
        asking = null;
      }
      if (on && !asking) {
        const id = await terminalJs('({ store }, root, command) => store.getState().create(root, { command, unseen: true })', root,
          String.raw`printf '\033]7501;state=blocked:kind=question:id=b70\007'`);
        asking = { id, root };
      }
      await waitFor(async () => (await js('return !!document.querySelector(\'[data-project-tab="\' + arguments[0] + \'"] [data-tone]\')', root)) === on,
        { what: on ? 'the terminal badge' : 'the badge to go', timeoutMs: 20_000 });
    };
    const pull = (root, on) => js('window.__KIVO_STORES__.useProjectPulls.setState({ pulls: arguments[1] ? { [arguments[0]]: { key: "forge:acme/b70#3", state: "open", draft: false, title: "Narrow headers", number: 3 } } : {} })', root, on);

    const cases = [
      { count: 1, root: 0 },
      { count: 3, root: 1 },
      { count: 3, root: 0, pull: true, badge: true },
      { count: 8, root: 3, pull: true },
      { count: 8, root: 1, badge: true },
      { count: 8, root: 7, pull: true, badge: true },
    ];
    for (const c of cases) {
      await open(c.count);
      const root = roots[c.root];
      const name = names[c.root];
      await js('window.__KIVO_STORES__.useProjects.getState().activate(arguments[0])', root);
      await pull(root, !!c.pull);
      await badge(root, !!c.badge);
      for (const [layout, { make, views }] of Object.entries(layouts)) {
        // Laid out in a wide window, then narrowed.
        await d.manage().window().setRect({ width: 1280, height: 700 });
        await waitFor(async () => Math.abs((await js('return innerWidth')) - 1280) < 40, { what: 'the window at 1280 px' });
        await make();
        assert.equal(await js('return document.querySelectorAll("[data-view-frame]").length'), views, `${layout}: the views on the stage`);
        // 640 px is the least the window is made; its views and the side panel are narrower still.
        for (const width of [1280, 800, 640]) {
          await d.manage().window().setRect({ width, height: 700 });
          await waitFor(async () => Math.abs((await js('return innerWidth')) - width) < 40, { what: `the window at ${width} px` });
          await js('window.__KIVO_STORES__.useProjects.getState().activate(arguments[0])', root);
          const label = `${c.count} projects, ${name}${c.pull ? ' with a pull request' : ''}${c.badge ? ' with a badge' : ''}, ${layout}, ${width} px`;
          await painted(d);
          const least = await expectedLeast([...name].length, c);
          await viewShot(app, `least-${c.count}-${name.slice(0, 6)}${c.pull ? '-pr' : ''}${c.badge ? '-badge' : ''}-${layout}-${width}.png`);
          const seen = await check(label, { least, root, whole: name.length <= 2 });
          console.log(`${label}: ${seen.map((h) => `${h.where} ${Math.round(h.header.w)} px (parts ${Math.round(h.floor)} px), tab ${Math.round(h.selected.w)} of ${Math.round(h.selected.least)}${h.others.filter((o) => o.whole.r > h.header.r + 0.5).map((o) => ' CUT ' + o.what).join('')}`).join('; ')}`);
        }
        await undo();
      }
    }
    await badge(roots[cases.at(-1).root], false);
    await pull(null, false);
  });

  test('in a strip too short for its tabs the arrow keys, Home and End reach every tab, each shown as it takes the focus', async () => {
    const d = app.driver;
    for (const r of roots) await settle(d, '(p) => window.__KIVO_STORES__.useProjects.getState().addProject(p)', r);
    await waitFor(async () => (await js('return window.__KIVO_STORES__.useProjects.getState().order.length')) === roots.length, { what: 'all projects open' });
    await d.manage().window().setRect({ width: 800, height: 700 });
    await waitFor(async () => Math.abs((await js('return innerWidth')) - 800) < 40, { what: 'the window at 800 px' });
    const kept = await js('return Object.keys(window.__KIVO_STAGE__.getState().views)');
    const terminal = await js('const st = window.__KIVO_STAGE__.getState(); return st.split("right", st.focused, "terminal")');
    const order = await js('return window.__KIVO_STORES__.useProjects.getState().order');
    await js('window.__KIVO_STAGE__.getState().focus(arguments[0]); window.__KIVO_STORES__.useProjects.getState().activate(arguments[1])', terminal, order.at(-1));
    await painted(d);
    await new Promise((r) => setTimeout(r, 150));
    const header = `[data-view-header="${terminal}"]`;
    // Where the focused tab is: its project, whether it is drawn, and how much of it the list shows.
    const focusedTab = () => js(`const t = document.activeElement; const list = t?.closest('[role=tablist]');
      if (!t?.dataset.projectTab || !list?.closest(arguments[0])) return null;
      const a = t.getBoundingClientRect(); const b = list.getBoundingClientRect();
      return { root: t.dataset.projectTab, visibility: getComputedStyle(t).visibility, shown: Math.min(a.right, b.right) - Math.max(a.left, b.left), width: a.width };`, header);
    const fit = await js(`const list = document.querySelector(arguments[0] + ' [role=tablist]'); const b = list.getBoundingClientRect();
      return [...list.querySelectorAll('[data-project-tab]')].filter((t) => { const r = t.getBoundingClientRect(); return r.left >= b.left - 0.5 && r.right <= b.right + 0.5; }).length;`, header);
    assert.ok(fit < order.length, `the strip shows ${fit} of ${order.length} tabs whole: it is short enough for the test`);
    await viewShot(app, 'short-strip-before-keys.png');
    await js('document.querySelector(arguments[0]).focus()', `${header} [data-project-tab][aria-selected=true]`);
    // From the selected last tab: ArrowRight wraps to the first.
    const steps = [['ArrowRight', order[0]], ['ArrowRight', order[1]], ['End', order.at(-1)], ['Home', order[0]], ['ArrowLeft', order.at(-1)], ['ArrowLeft', order.at(-2)]];
    const KEYS = { ArrowRight: Key.ARROW_RIGHT, ArrowLeft: Key.ARROW_LEFT, Home: Key.HOME, End: Key.END };
    for (const [name, want] of steps) {
      const key = KEYS[name];
      await d.actions({ async: true }).sendKeys(key).perform();
      const at = await waitFor(async () => {
        const f = await focusedTab();
        return f && f.root === want && f.shown >= Math.min(f.width, 24) - 0.5 ? f : null;
      }, { what: `the focus on ${path.basename(want)}, shown in its list`, timeoutMs: 3_000 }).catch(async () => focusedTab());
      assert.equal(at?.root, want, `after ${name} the focus is on ${want}: ${JSON.stringify(at)}`);
      assert.notEqual(at.visibility, 'hidden', 'the focused tab is drawn');
      assert.ok(at.shown > 0, `the focused tab shows in its list: ${JSON.stringify(at)}`);
    }
    await viewShot(app, 'short-strip-after-keys.png');
    await js(`const st = () => window.__KIVO_STAGE__.getState();
      for (const id of Object.keys(st().views)) if (!arguments[0].includes(id)) st().closeView(id);`, kept);
  });
});

// Two real windows side by side under a window manager: a tab pressed in the first and
// released over the second, with the real pointer, hands the project to the second window.
describe('a project tab dragged to another window', { timeout: 180_000 }, () => {
  let wm;
  let app;
  let rpc;
  let project;
  const xdo = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();

  before(async () => {
    wm = await startWindowManager();
    // A visible run keeps its control files where a user's would be, under the fresh home.
    const home = freshHome();
    const controlDir = path.join(home.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
    app = await startApp({ home, env: { KIVO_HEADLESS: '0' } });
    await booted(app.driver);
    rpc = await connectAgent(controlDir);
    project = path.join(home.dir, 'projects', 'voyager');
    fs.mkdirSync(project, { recursive: true });
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
    wm?.kill();
  });

  test('the other window takes the project', async () => {
    const d = app.driver;
    // The first window on the left half of the screen, the second on the right.
    const main = await waitFor(() => xdo('search', '--onlyvisible', '--name', '^kivo$').split('\n')[0], { what: 'the X window' });
    xdo('windowsize', main, 860, 700);
    xdo('windowmove', main, 0, 0);
    await ok(d, 'window_new', { options: { label: 'w2', x: 1000, y: 40, focus: false } });
    const snapshot = async () => (await rpc.call('state.snapshot', {}, { window: 'w2' })).result;
    await waitFor(snapshot, { what: 'window w2 to answer' });
    assert.deepEqual((await snapshot()).projects ?? [], []);

    const root = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    assert.equal(root, project);
    // The tab where it stays: the same place over two frames (the header lays out as it fills).
    const tabAt = () => d.executeScript(`const t = document.querySelector('[data-view-header] [data-project-tab]');
      if (!t) return null;
      const r = t.getBoundingClientRect();
      return { x: Math.round(window.screenX + r.x + r.width / 2), y: Math.round(window.screenY + (window.outerHeight - window.innerHeight) + r.y + r.height / 2) };`);
    const from = await waitFor(async () => {
      const a = await tabAt();
      await painted(d);
      const b = await tabAt();
      return a && b && a.x === b.x && a.y === b.y && b;
    }, { what: 'the project tab' });
    const to = { x: 1300, y: 400 };
    await dragWithPointer(from, to);
    if (shots) execFileSync('import', ['-window', 'root', path.join(shots, 'project-tab-to-window.png')]);
    const w2 = await waitFor(async () => {
      const s = await snapshot();
      return s?.projects?.some((p) => (p.root ?? p) === project) ? s : null;
    }, { what: 'window w2 to take the project', timeoutMs: 15_000 });
    assert.ok(w2.projects.length >= 1);
  });
});
