// A person's walk through the real window under a real window manager (openbox): the Files
// panel is widened by its edge and shows a README as text, a new terminal is ready to type
// into at once, and the narrow views keep their tools apart and inside. Each step leaves a
// screenshot of the screen (KIVO_E2E_SHOTS, else the run's own folder).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freshHome, startApp, startWindowManager, waitFor, waitForSteady } from './lib/harness.mjs';
import { frames, painted } from './lib/paint.mjs';

describe('a person\'s walk through the window', { timeout: 240_000 }, () => {
  let wm;
  let app;
  let d;
  let project;
  const js = (code, ...args) => d.executeScript(code, ...args);
  // How many colours the page shows in the top row (18 px) of the element: text drawn in it is antialiased.
  const drawnColours = async (css) => {
    const r = await js('const e = document.querySelector(arguments[0]); if (!e) return null; const b = e.getBoundingClientRect(); return { x: Math.round(b.x), y: Math.round(b.y), w: Math.round(b.width) };', css);
    if (!r) return 0;
    const file = path.join(app.home.dir, 'page.png');
    fs.writeFileSync(file, await d.takeScreenshot(), 'base64');
    return Number(execFileSync('convert', [file, '-crop', `${r.w}x18+${r.x}+${r.y}`, '+repage', '-format', '%k', 'info:']).toString());
  };
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);

  before(async () => {
    wm = await startWindowManager();
    const home = freshHome();
    app = await startApp({ home, env: { KIVO_HEADLESS: '0' } });
    d = app.driver;
    project = path.join(home.dir, 'walk');
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'README.md'),
      '# Walk project\n\nThis readme has a paragraph of ordinary words that wrap between words, never inside them.\n');
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-stage]")'), { what: 'the stage' });
    const root = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    assert.equal(root, project);
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('the Files panel widens and narrows by its edge, and a README in it reads as text with its tools inside', async () => {
    await waitFor(() => js(`if (document.querySelector("[data-app-panel] [data-app-body=files] [role=tree] [data-path='README.md']")) return true;
      window.__KIVO_STAGE__.getState().openInPanel("files", { root: arguments[0] }); return false;`, project), { what: 'the files panel' });
    const panelWidth = () => js('const p = document.querySelector("[data-app-panel]"); return p.hidden ? 0 : Math.round(p.getBoundingClientRect().width)');
    const start = await panelWidth();
    // The tree stands beside the file, so the panel opens in its wide form.
    assert.ok(start >= 900, `the files panel opens wide (${start} px)`);
    const edge = await (await d.findElement({ css: '[data-app-panel-resizer]' })).getRect();
    const y = Math.round(edge.y + 300);
    const inner = await js('return window.innerWidth');
    const drag = async (dx) => {
      const from = Math.round((await (await d.findElement({ css: '[data-app-panel-resizer]' })).getRect()).x + 5);
      const to = Math.max(1, Math.min(inner - 2, from + dx));
      await d.actions({ async: true }).move({ x: from, y }).press().move({ x: Math.round((from + to) / 2), y }).move({ x: to, y }).release().perform();
    };
    // A real press on the edge, then a drag: the panel stays and follows the pointer, never below the app's least width.
    for (const [dx, want] of [[-200, start - 200], [120, start - 80], [-2000, 260]]) {
      await drag(dx);
      await waitFor(async () => Math.abs((await panelWidth()) - want) <= 2, { what: `the panel ${want} px wide`, timeoutMs: 3_000 })
        .catch(async (e) => { e.message += ` (it is ${await panelWidth()} px)`; throw e; });
    }
    // Widened again to a size the file side has room in, and the README opened by a click in the tree.
    await drag(400);
    await waitFor(async () => (await panelWidth()) >= 640, { what: 'the panel widened again', timeoutMs: 3_000 });
    await (await d.findElement({ css: "[data-app-panel] [role=tree] [data-path='README.md']" })).click();
    const layout = await waitFor(() => js(`const panel = document.querySelector("[data-app-panel]").getBoundingClientRect();
      const para = [...document.querySelectorAll("[data-app-panel] p")].find((p) => p.textContent.includes("ordinary words"));
      const bar = document.querySelector("[data-app-panel] [data-file-toolbar]");
      if (!para || !bar) return null;
      const tools = [...bar.querySelectorAll("button, [role=tab], [role=radio]")].map((b) => b.getBoundingClientRect()).filter((r) => r.width > 0);
      return { panelRight: panel.right, para: para.getBoundingClientRect().width, toolsRight: Math.max(...tools.map((r) => r.right)),
        barRight: bar.getBoundingClientRect().right };`), { what: 'the README in the panel' });
    shot('walk-files-panel.png');
    assert.ok(layout.para >= 200, `the README's text has room to wrap between words (${layout.para} px)`);
    assert.ok(layout.toolsRight <= layout.panelRight + 0.5, `the file's tools stay inside the panel (${layout.toolsRight} > ${layout.panelRight})`);
    assert.ok(layout.barRight <= layout.panelRight + 0.5, 'the toolbar ends inside the panel');
  });

  test('a new terminal takes the keyboard and shows its prompt at once, from the "+" of the strip', async () => {
    const jsAsync = (code, ...args) => d.executeAsyncScript(code, ...args);
    const tabs = () => jsAsync(`const done = arguments[arguments.length - 1];
      window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); done(s.order.map((id) => ({ id, status: s.tabs[id].status }))); });`);
    const screen = (id) => jsAsync(`const [id, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ screenText }) => done(screenText(id)));`, id);
    await js('const s = window.__KIVO_STAGE__.getState(); s.setPanel(null);');
    // The terminal app opens in the side panel while the stage holds no terminal view.
    await waitFor(() => js(`if (document.querySelector(":is([data-stage], [data-app-panel]) [data-testid=terminal-view]")) return true;
      window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
    await waitFor(async () => (await tabs()).some((t) => t.status === 'running'), { what: 'the first terminal' });
    const first = (await tabs()).map((t) => t.id);
    await (await d.findElement({ css: '[data-testid=terminal-view] button[aria-label="New terminal"]' })).click();
    const added = await waitFor(async () => (await tabs()).find((t) => !first.includes(t.id) && t.status === 'running'), { what: 'the new terminal', timeoutMs: 10_000 });
    // Without any click into it: the keyboard is in the new terminal's screen and its prompt is drawn.
    await waitFor(() => js(`const a = document.activeElement; const scr = document.querySelector("[data-testid=terminal-view] [data-terminal-screen]") ?? document.querySelector("[data-testid=terminal-view] .xterm");
      return !!a && !!a.closest(".xterm") && !!a.closest("[data-testid=terminal-view]");`), { what: 'the keyboard in the new terminal', timeoutMs: 5_000 })
      .catch(async (e) => { e.message += ` (focus on ${await js('const a = document.activeElement; return a ? a.outerHTML.slice(0, 160) : null')})`; throw e; });
    await waitFor(async () => (await screen(added.id)).trim().length > 0, { what: 'the prompt', timeoutMs: 5_000 });
    // Drawn, not only held in the buffer: the first row of the screen shows more than its background and cursor.
    await waitFor(async () => (await drawnColours('[data-testid=terminal-view] .xterm-screen')) > 8, { what: 'the prompt drawn on the screen', timeoutMs: 3_000 });
    shot('walk-new-terminal.png');
    await d.actions({ async: true }).sendKeys('echo walk-$((6*7))\n').perform();
    await waitFor(async () => (await screen(added.id)).includes('walk-42'), { what: 'the typed command run in the new terminal', timeoutMs: 10_000 });
    assert.equal((await tabs()).length, first.length + 1, 'typing opened no other terminal');
    shot('walk-typed.png');
  });

  test('narrow views keep their tools apart and inside, chips end in an ellipsis, and settings stack instead of squeezing', async () => {
    const other = path.join(app.home.dir, 'a-second-project-with-a-long-name');
    fs.mkdirSync(other);
    fs.writeFileSync(path.join(project, 'plan.canvas'), JSON.stringify({ nodes: [{ id: 'n1', type: 'text', text: 'A note', x: 40, y: 40, width: 200, height: 100 }], edges: [] }));
    await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, other);
    await js('const s = window.__KIVO_STAGE__.getState(); s.setPanel(null); window.__KIVO_STORES__.useProjects.getState().activate(arguments[0]);', project);
    await waitFor(() => js('return (window.__KIVO_STORES__.useProjects.getState().items[arguments[0]]?.files ?? []).some((f) => f.path === "plan.canvas")', project),
      { what: 'the board file listed' });
    // Four views side by side: the boards view, files, a terminal and settings, each about a quarter of the window.
    await js(`const st = window.__KIVO_STAGE__; for (const id of Object.keys(st.getState().views)) if (st.getState().views[id].app !== "boards") st.getState().closeView(id);
      if (!Object.values(st.getState().views).some((v) => v.app === "boards")) st.getState().addView("boards");`);
    await waitFor(() => js('return !!window.__KIVO_BOARDS__'), { what: 'the boards area' });
    await js('window.__KIVO_BOARDS__.show(arguments[0], "plan.canvas")', project);
    await waitFor(() => js('return !!document.querySelector("[data-node-id=n1]")'), { what: 'the board shown' });
    await js(`const st = window.__KIVO_STAGE__; const b = Object.values(st.getState().views).find((v) => v.app === "boards").id;
      const f = st.getState().split("right", b, "files"); const t = st.getState().split("right", f, "terminal"); st.getState().split("right", t, "settings");
      window.__KIVO_STORES__.useUi.getState().setSettingsSection("general");`);
    await waitFor(() => js('return document.querySelectorAll("[data-view-header]").length >= 4 && !!document.querySelector("[data-settings-section-body], [data-settings-section=general]")'),
      { what: 'four views with settings' });
    // A click on the card selects it and shows its action bar.
    await js('const st = window.__KIVO_STAGE__; st.getState().focus(Object.values(st.getState().views).find((v) => v.app === "boards").id);');
    await waitFor(() => js('const s = window.__KIVO_STAGE__.getState(); return s.views[s.focused]?.app === "boards"'), { what: 'the board focused' });
    await frames(d);
    await js('document.querySelector("[data-board-zoom] button[aria-label=\'Zoom to fit\']").click()');
    await waitFor(() => js(`const r = document.querySelector("[data-board-pane] [data-node-id=n1]")?.getBoundingClientRect();
      const p = document.querySelector("[data-board-pane]").getBoundingClientRect();
      return !!r && r.left >= p.left && r.right <= p.right;`), { what: 'the card in view', timeoutMs: 5_000 });
    // Zoom to fit moves the camera over several frames: the card is pressed where it comes to rest.
    const at = await waitForSteady(() => js('const r = document.querySelector("[data-board-pane] [data-node-id=n1]")?.getBoundingClientRect(); return r ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + 15) } : null;'),
      { forMs: 150, timeoutMs: 5_000, what: 'the card at rest' });
    await d.actions({ async: true }).move({ x: at.x, y: at.y }).press().release().perform();
    await waitFor(() => js('return !!document.querySelector("[data-selection-toolbar]")'), { what: 'the card\'s action bar', timeoutMs: 5_000 })
      .catch(async (e) => { shot('walk-narrow-no-bar.png'); e.message += JSON.stringify(await js('return [document.activeElement?.outerHTML.slice(0,200), window.__KIVO_STORES__.useUi.getState().selection, window.__KIVO_STAGE__.getState().focused, document.querySelector("[data-board-pane]")?.outerHTML.slice(0,200)]')); throw e; });
    await painted(d);
    shot('walk-narrow-views.png');
    const problems = await js(`
      const out = [];
      const box = (e) => e.getBoundingClientRect();
      const meets = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
      const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
      const shown = (e) => { const r = box(e); return r.width > 0 && r.height > 0 && !e.closest("[data-overflowed]") && getComputedStyle(e).visibility !== "hidden"; };
      const pane = document.querySelector("[data-board-pane]");
      const tools = document.querySelector("[data-board-tools]"), zoom = document.querySelector("[data-board-zoom]");
      if (meets(box(tools), box(zoom))) out.push("the zoom group lies over the board tools");
      for (const b of [...tools.querySelectorAll("button"), ...zoom.querySelectorAll("button")])
        if (!inside(box(b), box(pane))) out.push("cut at the board's edge: " + (b.getAttribute("aria-label") || b.textContent));
      // The card's action bar is one row 36 px high inside the board; buttons past its width are
      // reached by scrolling the bar.
      const bar = document.querySelector("[data-selection-toolbar]");
      if (!inside(box(bar), box(pane))) out.push("the card's action bar is cut at the board's edge");
      if (Math.round(box(bar).height) !== 36) out.push("the card's action bar is not one row 36 px high: " + box(bar).height);
      if (bar.scrollWidth > bar.clientWidth + 1 && getComputedStyle(bar).overflowX !== "auto") out.push("the card's action bar hides buttons past its edge");
      for (const h of document.querySelectorAll("[data-view-header]")) {
        const buttons = [...h.querySelectorAll("button")].filter(shown).filter((b) => !b.closest("[role=tablist]"));
        for (let i = 0; i < buttons.length; i++) for (let j = i + 1; j < buttons.length; j++)
          if (!buttons[i].contains(buttons[j]) && !buttons[j].contains(buttons[i]) && meets(box(buttons[i]), box(buttons[j])))
            out.push("header buttons overlap: " + (buttons[i].getAttribute("aria-label") || buttons[i].textContent) + " / " + (buttons[j].getAttribute("aria-label") || buttons[j].textContent));
        for (const tab of [...h.querySelectorAll("[data-project-tab]")].filter((t) => getComputedStyle(t).visibility !== "hidden")) {
          const name = [...tab.querySelectorAll("span")].find((x) => x.className.includes("truncate"));
          const list = tab.closest("[role=tablist]");
          // A tab the list scrolls past its edge is cut by the list itself; only a tab the list
          // shows whole must keep its name inside it.
          if (!inside(box(tab), box(list))) continue;
          if (name && box(name).width > 0 && !inside(box(name), box(tab))) out.push("a project chip cuts its name: " + name.textContent);
          if (name && name.scrollWidth > name.clientWidth + 1 && getComputedStyle(name).textOverflow !== "ellipsis") out.push("a cut chip has no ellipsis");
        }
      }
      return out;`);
    assert.deepEqual(problems, []);

    const settingsProblems = async () => js(`
      const out = [];
      const body = document.querySelector("[data-settings-section-body]")?.closest("[data-app-columns], [data-column-content]") ?? document.querySelector("[data-settings-section-body]");
      const scroller = [...document.querySelectorAll("[data-app-body] *")].filter((e) => e.closest("[data-settings-section-body], [data-settings-section]"));
      const section = document.querySelector("[data-settings-section-body], section[data-settings-section]");
      for (let e = section; e && !e.matches("[data-app-body]"); e = e.parentElement)
        if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== "visible") out.push("scrolls sideways: " + (e.getAttribute("data-settings-section-body") ?? e.tagName) + " by " + (e.scrollWidth - e.clientWidth) + " px: "
          + [...e.querySelectorAll("*")].filter((x) => x.getBoundingClientRect().right > e.getBoundingClientRect().right + 1).slice(0, 3).map((x) => x.tagName + "." + String(x.className).slice(0, 40) + " " + x.textContent.slice(0, 30)).join(" | "));
      for (const row of section.querySelectorAll("[data-settings-row]")) {
        const text = row.firstElementChild.getBoundingClientRect().width, whole = row.getBoundingClientRect().width;
        if (text < Math.min(200, whole - 1)) out.push("squeezed: " + row.dataset.settingsRow + " " + Math.round(text) + " of " + Math.round(whole) + " px");
      }
      for (const t of section.querySelectorAll("*")) if (t.children.length === 0 && t.getBoundingClientRect().right > section.getBoundingClientRect().right + 1) out.push("past the edge: " + t.textContent.slice(0, 40));
      return [...new Set(out)];`);
    for (const sec of ['general', 'agentControl', 'updates']) {
      await js('window.__KIVO_STORES__.useUi.getState().setSettingsSection(arguments[0])', sec);
      await waitFor(() => js('return !!document.querySelector("[data-settings-section-body=" + arguments[0] + "], section[data-settings-section=" + arguments[0] + "]")', sec),
        { what: `the ${sec} section` });
      await painted(d);
      shot(`walk-narrow-settings-${sec}.png`);
      assert.deepEqual(await settingsProblems(), [], `the ${sec} section in a narrow view`);
    }
  });
});
