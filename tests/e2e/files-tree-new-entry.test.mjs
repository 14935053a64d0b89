// Naming a new entry in the files tree of the real window, with three projects open: "New
// file…" puts the naming row in the folder last selected in the tree, even when that folder's
// project section and the folders above it were closed since, and Escape typed in the tree's
// fields (the naming row, the filter) is theirs: it leaves the shown file open. Keys are
// WebDriver's.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { openFilesProject, pageClick, sleep, startApp, waitFor } from './lib/harness.mjs';

describe('naming a new entry in the files tree', { timeout: 180_000 }, () => {
  let app;
  const roots = {};
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const tree = (root) => `[data-app-body=files] [role=tree][data-root=${JSON.stringify(root)}]`;
  const row = (root, p) => `${tree(root)} [data-path=${JSON.stringify(p)}]`;
  const header = (root) => `${tree(root)} [data-testid=project-header]`;
  const exists = (css) => js('return !!document.querySelector(arguments[0])', css);
  const shownTitle = () => js('return document.querySelector("[data-app-body=files] [data-testid=file-title]")?.title ?? null');
  const press = (...keys) => app.driver.actions().sendKeys(...keys).perform();

  before(async () => {
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    for (const name of ['alpha', 'beta', 'gamma']) roots[name] = path.join(app.home.dir, name);
    fs.mkdirSync(roots.alpha, { recursive: true });
    fs.writeFileSync(path.join(roots.alpha, 'todo.txt'), 'first\n');
    fs.mkdirSync(path.join(roots.beta, 'src', 'deep'), { recursive: true });
    fs.writeFileSync(path.join(roots.beta, '.env'), 'KEY=1\n');
    fs.writeFileSync(path.join(roots.beta, 'src', 'deep', 'leaf.ts'), 'export {};\n');
    // Folders sorting before src, enough that src is below the fold once the tree is scrolled
    // back to its top.
    for (let i = 0; i < 60; i++) fs.mkdirSync(path.join(roots.beta, `box-${String(i).padStart(2, '0')}`));
    fs.mkdirSync(roots.gamma, { recursive: true });
    fs.writeFileSync(path.join(roots.gamma, 'readme.md'), '# Gamma\n');

    await openFilesProject(app, roots.alpha, 'todo.txt');
    for (const name of ['beta', 'gamma']) {
      const got = await app.driver.executeAsyncScript(`
        const [dir, done] = arguments;
        window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, roots[name]);
      assert.equal(got, roots[name]);
    }
    await waitFor(() => js('return document.querySelectorAll("[data-app-body=files] [data-testid=project-header]").length === 3'), { what: 'three project sections' });
  });

  after(async () => {
    await app?.stop();
  });

  const openSection = async (root) => {
    if ((await js('return document.querySelector(arguments[0]).getAttribute("aria-expanded")', header(root))) !== 'true') await pageClick(app.driver, header(root));
    await waitFor(async () => (await js('return document.querySelector(arguments[0]).getAttribute("aria-expanded")', header(root))) === 'true', { what: 'the open section' });
  };
  const clickRow = async (root, p) => {
    await waitFor(() => exists(row(root, p)), { what: `${p} in the tree` });
    await pageClick(app.driver, row(root, p));
  };
  const showTodo = async () => {
    await openSection(roots.alpha);
    await clickRow(roots.alpha, 'todo.txt');
    await waitFor(async () => (await shownTitle()) === 'todo.txt', { what: 'todo.txt shown' });
  };

  test('"New file…" opens the selected folder\'s closed section and folders, and the row names the file there', async () => {
    // The first project's file is shown; the selection is then a folder deep in the second
    // project, and "Collapse all" closes its folders and its section again.
    await showTodo();
    await openSection(roots.beta);
    await clickRow(roots.beta, 'src');
    await clickRow(roots.beta, 'src/deep');
    await waitFor(() => exists(row(roots.beta, 'src/deep/leaf.ts')), { what: 'src/deep open' });
    await pageClick(app.driver, '[data-app-body=files] button[aria-label="Collapse all"]');
    await waitFor(async () => !(await exists(row(roots.beta, 'src'))), { what: 'the section closed' });
    assert.equal(await shownTitle(), 'todo.txt');

    await pageClick(app.driver, '[data-app-body=files] button[aria-label="New file…"]');
    const placed = await waitFor(() => js(`
      const input = document.querySelector("[data-testid=new-entry-row] input");
      if (!input) return null;
      const tree = input.closest("[role=tree]");
      const folder = tree.querySelector('[data-path="src/deep"]');
      const r = input.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { root: tree.dataset.root, label: input.getAttribute("aria-label"), focused: document.activeElement === input,
        open: tree.querySelector("[data-testid=project-header]").getAttribute("aria-expanded"),
        afterFolder: !!folder && !!(folder.compareDocumentPosition(input) & Node.DOCUMENT_POSITION_FOLLOWING)
          && !!(input.compareDocumentPosition(tree.querySelector('[data-path="src/deep/leaf.ts"]')) & Node.DOCUMENT_POSITION_FOLLOWING),
        inSight: !!hit && (hit === input || input.contains(hit)) };`), { what: 'the naming row' });
    assert.deepEqual(placed, { root: roots.beta, label: 'New file name', focused: true, open: 'true', afterFolder: true, inSight: true });

    await press('made.txt', Key.ENTER);
    await waitFor(() => fs.existsSync(path.join(roots.beta, 'src', 'deep', 'made.txt')), { what: 'src/deep/made.txt on disk' });
    await waitFor(async () => (await shownTitle()) === 'src/deep/made.txt', { what: 'the new file shown' });
    assert.equal(fs.existsSync(path.join(roots.alpha, 'made.txt')), false);
  });

  test('Escape in the naming row cancels it, and Escape in the filter, and the shown file stays', async () => {
    await showTodo();
    // A file of the first project selected: the row comes in its root.
    await pageClick(app.driver, '[data-app-body=files] button[aria-label="New file…"]');
    await waitFor(() => js('const el = document.querySelector("[data-testid=new-entry-row] input"); return !!el && document.activeElement === el'), { what: 'the naming row focused' });
    await press('never.txt');
    await waitFor(() => js('return document.querySelector("[data-testid=new-entry-row] input")?.value === "never.txt"'), { what: 'the name typed' });
    await press(Key.ESCAPE);
    await waitFor(async () => !(await exists('[data-testid=new-entry-row]')), { what: 'the row cancelled' });
    await sleep(400);
    assert.equal(await shownTitle(), 'todo.txt', 'Escape in the naming row closed the shown file');
    for (const name of Object.keys(roots)) assert.equal(fs.existsSync(path.join(roots[name], 'never.txt')), false, `never.txt made in ${name}`);

    await js('document.querySelector("[data-testid=files-filter]").focus()');
    await press('todo');
    await waitFor(() => js('return document.querySelector("[data-testid=files-filter]").value === "todo"'), { what: 'the filter typed' });
    await press(Key.ESCAPE);
    await sleep(400);
    assert.equal(await shownTitle(), 'todo.txt', 'Escape in the filter closed the shown file');

    // Out of the fields, Escape still closes the file.
    await js('document.activeElement?.blur()');
    await press(Key.ESCAPE);
    await waitFor(async () => (await shownTitle()) === null, { what: 'the file closed by Escape' });
  });
});
