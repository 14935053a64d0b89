// The board's bottom overlays in the real window: the tools bar sits in the middle of the part of
// the pane it floats over (the zoom bar at the right does not pull it aside); a view with no room
// for a zoom bar's width on each side of the tools puts the zoom bar on a row above, and the tools
// stay centred below it, inside the pane and never under the zoom bar.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, viewShot, waitFor, waitForSteady } from './lib/harness.mjs';

describe('the board tools bar is centred on its pane', { timeout: 180_000 }, () => {
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  // The boxes of the pane, the free part of it the bars float over (right of a column covering it),
  // the tools bar, the zoom bar and every button of both; and the tools bar's width on one row.
  const boxes = () => js(`
    const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width }; };
    const pane = document.querySelector("[data-board-pane]");
    const bars = pane.querySelector("[data-board-bars]");
    const tools = pane.querySelector("[data-board-tools]");
    const cover = parseFloat(getComputedStyle(bars).getPropertyValue("--column-cover")) || 0;
    const p = box(pane);
    const st = getComputedStyle(tools);
    const oneRow = [...tools.children].reduce((a, e) => a + e.getBoundingClientRect().width, 0) + parseFloat(st.columnGap) * (tools.children.length - 1)
      + parseFloat(st.paddingLeft) + parseFloat(st.paddingRight) + parseFloat(st.borderLeftWidth) + parseFloat(st.borderRightWidth);
    return { pane: p, free: { left: p.left + cover + 12, right: p.right - 12 }, tools: box(tools), oneRow,
      zoom: box(pane.querySelector("[data-board-zoom]")), buttons: [...bars.querySelectorAll("button")].map(box) };`);
  const centre = (b) => (b.left + b.right) / 2;
  const meets = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

  before(async () => {
    app = await startApp();
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'plan.canvas'), `${JSON.stringify({ nodes: [{ id: 'n1', type: 'text', text: 'A note', x: 0, y: 0, width: 260, height: 120 }], edges: [] })}\n`);
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!window.__KIVO_STAGE__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    await waitFor(() => js('return (window.__KIVO_STORES__.useProjects.getState().items[arguments[0]]?.files ?? []).some((f) => f.path === "plan.canvas")', project),
      { what: 'the board file listed' });
    await js(`const st = window.__KIVO_STAGE__; st.getState().setPanel(null);
      for (const id of Object.keys(st.getState().views)) if (st.getState().views[id].app !== "boards") st.getState().closeView(id);
      if (!Object.values(st.getState().views).some((v) => v.app === "boards")) st.getState().addView("boards");`);
    await waitFor(() => js('return !!window.__KIVO_BOARDS__'), { what: 'the boards area' });
    await js('window.__KIVO_BOARDS__.show(arguments[0], "plan.canvas")', project);
    await waitFor(() => js('return !!document.querySelector("[data-board-pane] [data-node-id=n1]") && !!document.querySelector("[data-board-tools]")'), { what: 'the board shown' });
  });

  after(async () => {
    await app?.stop();
  });

  // Views put to the right of the boards view, one after the other, making it narrower each time.
  const CASES = [
    { name: 'the boards view alone', add: [], row: true },
    { name: 'beside a files view', add: ['files'] },
    { name: 'beside a files view and a terminal', add: ['terminal'] },
    { name: 'a quarter of the window', add: ['settings'], row: false },
  ];
  for (const c of CASES) {
    test(`${c.name}: the tools centred, the zoom bar at the right beside or above them, all inside`, async () => {
      const before = await js('return document.querySelectorAll("[data-view-header]").length');
      await js(`const st = window.__KIVO_STAGE__; let at = Object.values(st.getState().views).find((v) => v.app === "boards").id;
        const leaves = []; const walk = (n) => n.kind === "view" ? leaves.push(n.view) : n.children.forEach(walk); walk(st.getState().tree);
        at = leaves[leaves.length - 1];
        for (const app of arguments[0]) at = st.getState().split("right", at, app);
        st.getState().focus(Object.values(st.getState().views).find((v) => v.app === "boards").id);`, c.add);
      await waitFor(async () => (await js('return document.querySelectorAll("[data-view-header]").length')) === before + c.add.length, { what: 'the views side by side' });
      const b = await waitForSteady(boxes, { forMs: 400, what: 'the bars settled' });
      await viewShot(app, `board-bars-${c.add.length ? c.add.join('-') : 'alone'}.png`);
      const info = JSON.stringify({ before, ...b });
      const free = b.free.right - b.free.left;
      const row = free >= b.oneRow + 2 * (b.zoom.width + 8);
      if (c.row !== undefined) assert.equal(row, c.row, `the pane's width makes this case (${info})`);
      assert.ok(Math.abs(centre(b.tools) - centre(b.free)) <= 1, `tools centred: ${centre(b.tools)} against ${centre(b.free)} (${info})`);
      assert.ok(!meets(b.tools, b.zoom), `the zoom bar lies over the tools (${info})`);
      assert.ok(b.free.right - b.zoom.right <= 1, `the zoom bar at the right (${info})`);
      if (row) {
        assert.ok(Math.abs(b.zoom.bottom - b.tools.bottom) <= 1, `the zoom bar on the tools' row (${info})`);
        assert.ok(Math.abs(b.tools.width - b.oneRow) <= 1, `the tools on one row (${info})`);
      } else assert.ok(b.zoom.bottom <= b.tools.top + 0.5, `the zoom bar above the tools (${info})`);
      for (const r of b.buttons) assert.ok(r.left >= b.pane.left - 0.5 && r.right <= b.pane.right + 0.5, `a button cut at the pane's edge (${JSON.stringify(r)})`);
    });
  }
});
