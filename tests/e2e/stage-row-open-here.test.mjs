// A file or board row dragged from a file tree and dropped on the middle of a view's header of
// the same app ("Open here") opens in that view, in the real window: the boards view shows the
// dropped board, the files view the dropped file, and no view is added.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor } from './lib/harness.mjs';

describe('a row dropped on a view header opens there', { timeout: 120_000 }, () => {
  let app;
  let project;
  let boards;
  let files;

  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const viewCount = () => js('return Object.keys(window.__KIVO_STAGE__.getState().views).length');
  const headerText = (id) => js('return document.querySelector(`[data-view-header="${arguments[0]}"]`)?.textContent ?? ""', id);

  // Drags one row over the middle of a view's header, as the file tree's rows carry themselves,
  // waits for the stage's preview to name what a drop does there, and drops it. The dragover
  // is sent again while waiting, as the engine does while the pointer rests: the stage's row
  // drop code loads with the first one and answers from the next.
  async function dropOnHeader(id, row) {
    await js(`const [id, row] = arguments;
      const header = document.querySelector('[data-view-header="' + id + '"]');
      const r = header.getBoundingClientRect();
      const at = { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
      const dt = new DataTransfer();
      dt.setData("application/x-kivo-files", JSON.stringify([row]));
      const target = document.elementFromPoint(at.clientX, at.clientY);
      window.__rowDrop = { at, dt, target };`, id, row);
    const label = await waitFor(() => js(`const { at, dt, target } = window.__rowDrop;
      target.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: dt, ...at }));
      return document.querySelector("[data-drop-preview]")?.textContent || null;`), { what: 'the drop preview' });
    await js(`const { at, dt, target } = window.__rowDrop;
      delete window.__rowDrop;
      target.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt, ...at }));`);
    return label;
  }

  before(async () => {
    app = await startApp();
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(path.join(project, 'plans'), { recursive: true });
    const board = (text) => JSON.stringify({ nodes: [{ id: 'n1', type: 'text', text, x: 0, y: 0, width: 260, height: 120 }], edges: [] });
    fs.writeFileSync(path.join(project, 'main.canvas'), board('Main board'));
    fs.writeFileSync(path.join(project, 'plans', 'launch.canvas'), board('Launch board'));
    fs.writeFileSync(path.join(project, 'notes.md'), '# Notes\n');
    fs.writeFileSync(path.join(project, 'other.md'), '# Other text dropped here\n');
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    const root = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    assert.equal(root, project);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready()'), { what: 'the board ready' });
    boards = await js('const s = window.__KIVO_STAGE__.getState(); return Object.values(s.views).find((v) => v.app === "boards").id');
    // A files view on notes.md beside the boards view.
    files = await js(`const [root, boards] = arguments; const s = window.__KIVO_STAGE__.getState();
      const id = s.split("right", boards, "files");
      s.setRoot(id, root);
      s.setViewState(id, { byRoot: { [root]: { kind: "file", root, path: "notes.md", canvas: null } } });
      return id;`, project, boards);
    await waitFor(() => js('return !!document.querySelector(`[data-view-header="${arguments[0]}"]`) && !!document.querySelector(`[data-view-header="${arguments[1]}"]`)', boards, files),
      { what: 'both view headers' });
    await waitFor(async () => /notes\.md/.test(await headerText(files)), { what: 'the files view on notes.md' });
    await waitFor(async () => /main/.test(await headerText(boards)), { what: 'the boards view on the main board' });
  });

  after(async () => {
    await app?.stop();
  });

  test('a board row shows its board in the boards view', async () => {
    const before = await viewCount();
    const label = await dropOnHeader(boards, { root: project, path: 'plans/launch.canvas', isDir: false });
    assert.equal(label, 'Open here');
    await waitFor(async () => /launch/.test(await headerText(boards)), { what: 'the boards view header naming the dropped board', timeoutMs: 10_000 });
    await waitFor(() => js('return !![...document.querySelectorAll("[data-testid=board] *")].find((el) => el.textContent === "Launch board")'),
      { what: 'the dropped board\'s card on screen', timeoutMs: 10_000 });
    assert.equal(await js('const v = window.__KIVO_STAGE__.getState().views[arguments[0]]; return v.state.byRoot[v.root].board', boards), 'plans/launch.canvas');
    assert.equal(await viewCount(), before, 'no view is added');
    assert.equal(await js('return window.__KIVO_STAGE__.getState().focused'), boards);
  });

  test('a file row opens its file in the files view', async () => {
    const before = await viewCount();
    const label = await dropOnHeader(files, { root: project, path: 'other.md', isDir: false });
    assert.equal(label, 'Open here');
    await waitFor(async () => /other\.md/.test(await headerText(files)), { what: 'the files view header naming the dropped file', timeoutMs: 10_000 });
    await waitFor(() => js('return !!document.querySelector(`[data-view-frame="${arguments[0]}"]`)?.textContent.includes("Other text dropped here")', files),
      { what: 'the dropped file\'s text in the view', timeoutMs: 10_000 });
    assert.equal(await js('const v = window.__KIVO_STAGE__.getState().views[arguments[0]]; return v.state.byRoot[v.root].path', files), 'other.md');
    assert.equal(await viewCount(), before, 'no view is added');
    assert.equal(await js('return window.__KIVO_STAGE__.getState().focused'), files);
  });
});
