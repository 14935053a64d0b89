// Renaming boards in the real window: a bundle board renamed through the boards tree's row
// menu takes its folder along, and the tree, the pane showing it and the card that points at
// it follow; a board whose extension is written in capitals is listed and renamed like any
// other; a board renamed in the files tree keeps the pane showing it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor } from './lib/harness.mjs';

describe('renaming a board from the boards tree', () => {
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const board = (nodes) => JSON.stringify({ nodes, edges: [] }) + '\n';
  const rows = () => js('return [...document.querySelectorAll("[data-board-row]")].map((r) => r.dataset.boardRow + "=" + r.dataset.rowLabel)');
  const dialogText = () => js('return [...document.querySelectorAll("[role=dialog],[role=alertdialog]")].map((d) => d.textContent + " / " + (d.querySelector("input")?.value ?? "")).join(" | ")');
  const toasts = () => js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message)');
  const shown = () => js('return window.__KIVO_BOARDS__.focused()?.board ?? null');
  const showRow = async (board) => {
    await js('document.querySelector(`[data-board-row="${arguments[0]}"]`).click()', board);
    await waitFor(async () => (await shown()) === board && (await js('return window.__KIVO_BOARDS__.ready()')), { what: `${board} shown` });
  };
  // The prompt a row menu's Rename… opens, with the keyboard in its field.
  const renamePrompt = (title) => waitFor(async () => {
    const ok = await js(`const d = [...document.querySelectorAll("[role=dialog]")].find((x) => x.textContent.includes(arguments[0]));
      const el = d?.querySelector("input");
      return !!el && document.activeElement === el;`, title);
    return ok ? app.driver.switchTo().activeElement() : null;
  }, { what: `the prompt "${title}"` }).catch(async (e) => {
    throw new Error(`${e.message}: ${await dialogText()}`);
  });
  const treeMenuItem = async (board, label) => {
    await js('document.querySelector(`[data-board-row="${arguments[0]}"]`).focus()', board);
    await app.driver.actions().keyDown('\uE008').sendKeys('\uE03A').keyUp('\uE008').perform();
    const item = await waitFor(() => js('return [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.includes(arguments[0])) ?? null', label), { what: `the ${label} item` });
    await js('arguments[0].click()', item);
  };

  before(async () => {
    app = await startApp();
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(path.join(project, 'Plan'), { recursive: true });
    fs.writeFileSync(path.join(project, 'top.canvas'), board([{ id: 'f1', type: 'file', file: 'Plan/Plan.canvas', x: 0, y: 0, width: 300, height: 200 }]));
    fs.writeFileSync(path.join(project, 'Plan', 'Plan.canvas'), board([{ id: 't1', type: 'text', text: 'inside the plan', x: 0, y: 0, width: 200, height: 100 }]));
    fs.writeFileSync(path.join(project, 'Plan', 'notes.canvas'), board([]));
    fs.writeFileSync(path.join(project, 'zz.CANVAS'), board([]));
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && window.__KIVO_BOARDS__.focused()?.board === "top.canvas"'), { what: 'the top board shown' });
    // The boards column, shown the way its dock button does it.
    await js(`const st = window.__KIVO_STORES__.useStage.getState();
      const id = Object.keys(st.views).find((k) => st.views[k].app === "boards");
      if (!document.querySelector("[data-board-row]")) { st.focus?.(id); window.__KIVO_STORES__.useStage.getState().toggleApp("boards"); }`);
    await waitFor(() => js('return !!document.querySelector("[data-board-row=\'Plan/Plan.canvas\']")'), { what: 'the bundle in the tree' });
  });

  after(async () => {
    await app?.stop();
  });

  test('a board named with a capital extension is a row of the tree, named without it', async () => {
    const listed = await waitFor(async () => {
      const r = await rows();
      return r.some((x) => x.startsWith('zz.CANVAS=')) ? r : null;
    }, { what: 'zz.CANVAS in the tree' }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await rows())}`);
    });
    assert.ok(listed.includes('zz.CANVAS=zz'), JSON.stringify(listed));
  });

  test('Rename… on a bundle renames its folder and board; the tree, the pane and the linking card follow', async () => {
    await showRow('Plan/Plan.canvas');
    await treeMenuItem('Plan/Plan.canvas', 'Rename…');
    const field = await renamePrompt('Rename sub-board');
    assert.equal(await field.getAttribute('value'), 'Plan');
    await js('arguments[0].select()', field);
    await field.sendKeys('Roadmap', '\uE007');
    await waitFor(() => fs.existsSync(path.join(project, 'Roadmap', 'Roadmap.canvas')), { what: 'Roadmap/Roadmap.canvas on disk', timeoutMs: 10_000 }).catch(async (e) => {
      throw new Error(`${e.message}: dialogs ${await dialogText()} toasts ${JSON.stringify(await toasts())}`);
    });
    assert.equal(fs.existsSync(path.join(project, 'Plan')), false);
    assert.ok(fs.existsSync(path.join(project, 'Roadmap', 'notes.canvas')));
    assert.equal(await dialogText(), '');
    await waitFor(async () => (await shown()) === 'Roadmap/Roadmap.canvas', { what: 'the pane on the renamed board' }).catch(async (e) => {
      throw new Error(`${e.message}: ${await shown()}`);
    });
    await waitFor(async () => {
      const r = await rows();
      return r.includes('Roadmap/Roadmap.canvas=Roadmap') && !r.some((x) => x.startsWith('Plan/')) ? r : null;
    }, { what: 'the renamed row in the tree' }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await rows())}`);
    });
    // The card of the board above points at the new path, on disk too.
    await waitFor(() => JSON.parse(fs.readFileSync(path.join(project, 'top.canvas'), 'utf8')).nodes[0].file === 'Roadmap/Roadmap.canvas',
      { what: 'top.canvas relinked', timeoutMs: 10_000 });
  });

  test('Rename… on a board with a capital extension gives it the new name and a plain extension, then one in other letter case', async () => {
    await showRow('zz.CANVAS');
    await treeMenuItem('zz.CANVAS', 'Rename…');
    const field = await renamePrompt('Rename board');
    assert.equal(await field.getAttribute('value'), 'zz');
    await js('arguments[0].select()', field);
    await field.sendKeys('Later', '\uE007');
    await waitFor(() => fs.existsSync(path.join(project, 'Later.canvas')), { what: 'Later.canvas on disk', timeoutMs: 10_000 }).catch(async (e) => {
      throw new Error(`${e.message}: dialogs ${await dialogText()} toasts ${JSON.stringify(await toasts())}`);
    });
    assert.equal(fs.existsSync(path.join(project, 'zz.CANVAS')), false);
    await waitFor(async () => (await shown()) === 'Later.canvas', { what: 'the pane on Later.canvas' });
    await waitFor(async () => ((await rows()).includes('Later.canvas=Later') ? true : null), { what: 'the renamed row' });
    // A name that differs only in letter case is a rename too.
    await treeMenuItem('Later.canvas', 'Rename…');
    const again = await renamePrompt('Rename board');
    await js('arguments[0].select()', again);
    await again.sendKeys('later', '\uE007');
    await waitFor(() => fs.readdirSync(project).includes('later.canvas') && !fs.readdirSync(project).includes('Later.canvas'), { what: 'later.canvas on disk', timeoutMs: 10_000 }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(fs.readdirSync(project))} dialogs ${await dialogText()} toasts ${JSON.stringify(await toasts())}`);
    });
    await waitFor(async () => (await shown()) === 'later.canvas', { what: 'the pane on later.canvas' });
  });

  test('a board renamed in the files tree keeps the pane that shows it', async () => {
    await showRow('top.canvas');
    await js(`const s = window.__KIVO_STAGE__.getState();
      const boards = Object.keys(s.views).find((k) => s.views[k].app === "boards");
      s.split("right", boards, "files");`);
    const fileRow = '[data-app-body=files] [role=tree] [data-path="top.canvas"]';
    await waitFor(() => js('return !!document.querySelector(arguments[0])', fileRow), { what: 'top.canvas in the files tree' });
    await js(`const el = document.querySelector(arguments[0]);
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.x + 20, clientY: r.y + r.height / 2 }));`, fileRow);
    const item = await waitFor(() => js('return [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.includes("Rename…")) ?? null'), { what: 'the files tree\'s Rename…' });
    await js('arguments[0].click()', item);
    const field = await renamePrompt('Rename file');
    await js('arguments[0].select()', field);
    await field.sendKeys('start.canvas', '\uE007');
    await waitFor(() => fs.existsSync(path.join(project, 'start.canvas')), { what: 'start.canvas on disk', timeoutMs: 10_000 }).catch(async (e) => {
      throw new Error(`${e.message}: dialogs ${await dialogText()} toasts ${JSON.stringify(await toasts())}`);
    });
    await waitFor(async () => (await shown()) === 'start.canvas', { what: 'the pane on start.canvas' }).catch(async (e) => {
      throw new Error(`${e.message}: ${await shown()}`);
    });
    await waitFor(async () => {
      const r = await rows();
      return r.includes('start.canvas=start') && !r.some((x) => x.startsWith('top.canvas=')) ? true : null;
    }, { what: 'the boards tree on start.canvas' }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await rows())}`);
    });
  });
});
