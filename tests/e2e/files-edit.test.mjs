// Working on files in the files app's real view: files dragged onto the text editor become
// links (copied in from other programs, linked in place from the tree), a long read-only
// Markdown text scrolls with its preview, new files are made from the dialog and the
// tree's menu, renames reach the disk, typing is saved on its own and an outside change
// under unsaved edits stops the saving. Drags use the real pointer and the real X
// drag-and-drop protocol; keys are WebDriver's.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { openFilesProject, pageClick, sleep, startApp, waitFor } from './lib/harness.mjs';
import { frames, painted } from './lib/paint.mjs';
import { dragSourceAt, dragWithPointer, requireDragSource } from './lib/drag.mjs';

const PNG_1PX = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

// A draft is saved 700 ms after the last key; the rest is room for a loaded machine.
const AUTOSAVE_LATEST_MS = 1_600;

describe('editing files in the real window', { timeout: 240_000 }, () => {
  let app;
  let project;
  let source;
  const shots = () => process.env.KIVO_E2E_SHOTS || app.home.dir;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const row = (p) => `[data-app-body=files] [role=tree] [data-path="${p}"]`;

  before(async () => {
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(path.join(project, 'notes'), { recursive: true });
    fs.mkdirSync(path.join(project, 'src'), { recursive: true });
    fs.mkdirSync(path.join(project, 'docs'), { recursive: true });
    fs.writeFileSync(path.join(project, 'notes', 'journal.md'), '# Journal\n\nToday:\n');
    fs.writeFileSync(path.join(project, 'src', 'main.ts'), 'import "./x";\n');
    fs.writeFileSync(path.join(project, 'docs', 'guide.md'), '# Guide\n');
    fs.writeFileSync(path.join(project, 'todo.txt'), 'first\n');
    fs.writeFileSync(path.join(project, 'old-name.txt'), 'keep me\n');
    fs.writeFileSync(path.join(project, 'bytes.bin'), Buffer.from([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 65]));
    // Over 20,000 lines: opened read-only, with the preview beside it.
    const long = [];
    for (let s = 0; s < 420; s++) {
      long.push(`## Section ${s}`, '');
      for (let i = 0; i < 47; i++) long.push(`Line ${i} of section ${s}.`);
      long.push('');
    }
    fs.writeFileSync(path.join(project, 'docs', 'long.md'), long.join('\n') + '\n');

    await openFilesProject(app, project, 'todo.txt');
  });

  after(async () => {
    if (source) try { source.kill('SIGKILL'); } catch { /* gone */ }
    await app?.stop();
  });

  const click = (css) => pageClick(app.driver, css);

  async function open(rel) {
    const dir = rel.includes('/') ? rel.slice(0, rel.lastIndexOf('/')) : null;
    if (dir && !(await js('return !!document.querySelector(arguments[0])', row(rel)))) await click(row(dir));
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row(rel)), { what: `${rel} in the tree` });
    await click(row(rel));
    await waitFor(() => js(`const t = document.querySelector("[data-testid=file-title]"); return t && t.title === arguments[0]`, rel), { what: `${rel} in the focus view` });
  }

  async function contextMenu(css) {
    await js(`
      const el = document.querySelector(arguments[0]);
      el.scrollIntoView({ block: "center" });
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.x + 20, clientY: r.y + r.height / 2 }));`, css);
    return waitFor(() => js('return [...document.querySelectorAll("[role=menuitem]")].map((e) => e.textContent.trim())'), { what: 'the row menu' });
  }

  async function pickItem(label) {
    await js(`
      const item = [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.trim().startsWith(arguments[0]));
      if (!item) throw new Error("no menu item " + arguments[0]);
      item.click();`, label);
  }

  // The screen position of an element's centre, for the real pointer.
  function screenPoint(css) {
    return js(`
      const el = document.querySelector(arguments[0]);
      const r = el.getBoundingClientRect();
      return { x: Math.round(window.screenX + r.x + Math.min(60, r.width / 2)), y: Math.round(window.screenY + (window.outerHeight - window.innerHeight) + r.y + r.height / 2) };`, css);
  }

  async function shoot(name) {
    await painted(app.driver);
    const file = path.join(shots(), `${name}.png`);
    execFileSync('import', ['-window', 'root', file]);
    return file;
  }

  const toasts = () => js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message)');
  const editorValue = () => js('return document.querySelector("[data-testid=text-editor]")?.value ?? null');

  test('a file dragged from another program onto a Markdown editor brings nothing; dropped bytes are copied into attachments and linked; Undo takes both back', async () => {
      await open('notes/journal.md');
      await waitFor(() => editorValue(), { what: 'the editor' });
      await js('const el = document.querySelector("[data-testid=text-editor]"); el.focus(); el.setSelectionRange(el.value.length, el.value.length);');
      const outside = path.join(app.home.dir, 'pictures');
      fs.mkdirSync(outside, { recursive: true });
      const picture = path.join(outside, 'chart.png');
      fs.writeFileSync(picture, PNG_1PX);

      // From another program the engine hands the page only the file's address, and no path
      // of a drop is looked up on this platform: nothing is copied, the text stays.
      const target = await screenPoint('[data-testid=text-editor]');
      const win = await js('return { x: window.screenX, y: window.screenY, w: window.innerWidth }');
      const at = { x: win.x + win.w + 160, y: win.y + 100 };
      source = spawn(requireDragSource(), [String(at.x), String(at.y), picture], { stdio: ['ignore', 'pipe', 'pipe'] });
      let said = '';
      source.stdout.on('data', (d) => { said += d; });
      source.stderr.on('data', (d) => { said += d; });
      await waitFor(() => said.includes('ready'), { what: 'the drag source', timeoutMs: 10_000 });
      await dragSourceAt(source, { x: at.x + 40, y: at.y + 30 });
      await js('window.__dropped = 0; window.addEventListener("drop", () => { window.__dropped++; }, true);');
      const before = await editorValue();
      await dragWithPointer({ x: at.x + 40, y: at.y + 30 }, target);
      await waitFor(() => js('return window.__dropped > 0'), { what: `the drop (drag source said: ${said.trim()})`, timeoutMs: 10_000 });
      await sleep(1500);
      source.kill('SIGKILL');
      source = null;
      const copy = path.join(project, 'notes', 'attachments', 'chart.png');
      assert.equal(fs.existsSync(copy), false);
      assert.equal(await editorValue(), before);
      assert.ok((await toasts()).includes('Nothing to insert — the drop carried no files, links or text'), JSON.stringify(await toasts()));

      // A drop that carries the file itself, as the page sees a file dropped from its own
      // chooser or another page: its bytes are read and written into attachments/.
      await js(`const [b64] = arguments;
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const dt = new DataTransfer();
        dt.items.add(new File([bytes], "chart.png", { type: "image/png" }));
        const el = document.querySelector("[data-testid=text-editor]");
        for (const type of ["dragenter", "dragover", "drop"])
          el.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));`, PNG_1PX.toString('base64'));
      try {
        await waitFor(() => fs.existsSync(copy), { what: 'the copy in notes/attachments/', timeoutMs: 15_000 });
      } catch (e) {
        e.message += `\n--- toasts: ${JSON.stringify(await toasts())}\n--- editor: ${JSON.stringify(await editorValue())}`;
        throw e;
      }
      assert.deepEqual(fs.readFileSync(copy), PNG_1PX);
      assert.ok(fs.existsSync(picture), 'the original stays');
      await waitFor(async () => (await editorValue()) === '# Journal\n\nToday:\n![chart.png](attachments/chart.png)', { what: 'the link at the caret' });
      assert.ok((await toasts()).includes('Copied chart.png into notes/attachments/'));
      await waitFor(() => fs.readFileSync(path.join(project, 'notes', 'journal.md'), 'utf8').includes('![chart.png](attachments/chart.png)'),
        { what: 'the link saved', timeoutMs: 5000 });
      await shoot('files-editor-drop');

      await js(`
        const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Undo" && b.closest(".kivo-toast-in")?.textContent.includes("Copied chart.png"));
        button.click();`);
      await waitFor(async () => (await editorValue()) === '# Journal\n\nToday:\n', { what: 'the link taken back' });
      await waitFor(() => !fs.existsSync(copy), { what: 'the copy in the trash', timeoutMs: 10_000 });
      await waitFor(() => fs.readFileSync(path.join(project, 'notes', 'journal.md'), 'utf8') === '# Journal\n\nToday:\n', { what: 'the undone text saved', timeoutMs: 5000 });
    });

  test('a row of the tree dragged onto a source file inserts its path from the file\'s folder, copying nothing', async () => {
    await open('src/main.ts');
    await waitFor(() => editorValue(), { what: 'the editor' });
    await js('const el = document.querySelector("[data-testid=text-editor]"); el.focus(); el.setSelectionRange(el.value.length, el.value.length);');
    if (!(await js('return !!document.querySelector(arguments[0])', row('docs/guide.md')))) await click(row('docs'));
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row('docs/guide.md')), { what: 'docs/guide.md in the tree' });
    const from = await screenPoint(row('docs/guide.md'));
    const to = await screenPoint('[data-testid=text-editor]');
    await dragWithPointer(from, to);
    await waitFor(async () => (await editorValue()) === 'import "./x";\n../docs/guide.md', { what: 'the path at the caret', timeoutMs: 10_000 });
    assert.equal(fs.existsSync(path.join(project, 'src', 'attachments')), false, 'nothing is copied');
    assert.equal(fs.readFileSync(path.join(project, 'docs', 'guide.md'), 'utf8'), '# Guide\n', 'the file stays where it is');
  });

  test('a long Markdown text opens read-only beside its preview, and the two scroll together', async () => {
    await open('docs/long.md');
    assert.equal(await waitFor(() => js('return document.querySelector("[data-testid=code-view]")?.dataset.tier')), 'big');
    await waitFor(() => js('return document.querySelectorAll("[data-testid=markdown-preview] h2").length > 400'), { what: 'the rendered preview', timeoutMs: 30_000 });
    assert.match(await js('return document.querySelector("[data-testid=status-line]").textContent'), /read-only/);
    // A long text is indexed in a task of its own after the view is up: its rows come a moment later.
    await waitFor(() => js('return !!document.querySelector("[data-testid=code-scroll] [data-line]")'), { what: 'the source rows' });
    // The user scrolls the source to the heading of section 200 (its line counted from 0).
    const line = 200 * 50;
    const scrollSource = `
      const el = document.querySelector("[data-testid=code-scroll]");
      el.dispatchEvent(new WheelEvent("wheel", { bubbles: true, deltaY: 100 }));
      el.scrollTop = 12 + arguments[0] * 20;`;
    await js(scrollSource, line);
    // While the source's rows are still being laid out the scroll may not reach the line yet;
    // the user scrolls there again, as a person would, until the preview follows.
    const seen = await waitFor(() => js(`
      const pane = document.querySelector("[data-testid=markdown-preview]");
      if (pane.scrollTop < 100) {
        const el = document.querySelector("[data-testid=code-scroll]");
        const target = 12 + arguments[0] * 20;
        el.dispatchEvent(new WheelEvent("wheel", { bubbles: true, deltaY: 100 }));
        el.scrollTop = Math.abs(el.scrollTop - target) <= 1 ? target - 2 : target;
        return null;
      }
      const top = pane.getBoundingClientRect().top;
      const h = [...pane.querySelectorAll("h2")].find((e) => e.textContent === "Section 200");
      return { offset: Math.round(h.getBoundingClientRect().top - top), height: pane.clientHeight };`, line), { what: 'the preview to follow', timeoutMs: 10_000 });
    assert.ok(Math.abs(seen.offset) < 40, `Section 200 sits ${seen.offset} px from the preview's top`);
    await shoot('files-markdown-readonly-sync');
    // Scrolled to its end, the source takes the preview to its end too.
    await js(`
      const el = document.querySelector("[data-testid=code-scroll]");
      el.dispatchEvent(new WheelEvent("wheel", { bubbles: true, deltaY: 100 }));
      el.scrollTop = el.scrollHeight;`);
    await waitFor(() => js(`const p = document.querySelector("[data-testid=markdown-preview]"); return p.scrollTop >= p.scrollHeight - p.clientHeight - 2;`),
      { what: 'the preview at its end', timeoutMs: 10_000 });
  });

  test('Alt+Ctrl+N asks for a path in the selected folder and opens the new file', async () => {
    await click(row('docs'));
    await js('document.activeElement?.blur?.()');
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('n').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
    const field = await waitFor(() => js('return document.querySelector("[data-testid=new-file-path]")?.value ?? null'), { what: 'the new-file dialog' });
    assert.equal(field, 'docs/');
    assert.ok(await js('return document.body.innerText.includes("New file in project") && document.body.innerText.includes("Path in atlas")'));
    await app.driver.actions().sendKeys('plan.canvas').perform();
    assert.equal(await waitFor(() => js('const s = document.querySelector("[data-testid=new-file-status]").textContent; return s || null')), 'Starts as an empty board.');
    await js('const el = document.querySelector("[data-testid=new-file-path]"); el.focus(); el.setSelectionRange(5, el.value.length);');
    await app.driver.actions().sendKeys('today.md').perform();
    await waitFor(() => js('return document.querySelector("[data-testid=new-file-full-path]").textContent === arguments[0]', `${project}/docs/today.md`), { what: 'the full path' });
    await shoot('files-new-file-dialog');
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(() => fs.existsSync(path.join(project, 'docs', 'today.md')), { what: 'docs/today.md on disk' });
    await waitFor(() => js(`const t = document.querySelector("[data-testid=file-title]"); return t && t.title === "docs/today.md"`), { what: 'the new file shown' });
    assert.equal(await js('return !!document.querySelector("[data-testid=new-file-path]")'), false, 'the dialog is gone');
  });

  test('New file here… in a file\'s menu names a file in that file\'s folder and opens it', async () => {
    if (!(await js('return !!document.querySelector(arguments[0])', row('docs/guide.md')))) await click(row('docs'));
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row('docs/guide.md')), { what: 'docs/guide.md in the tree' });
    const items = await contextMenu(row('docs/guide.md'));
    assert.ok(items.includes('New file here…'), `menu: ${items.join(' | ')}`);
    await pickItem('New file here…');
    await waitFor(() => js('return !!document.querySelector("[data-testid=new-entry-row] input")'), { what: 'the naming row' });
    assert.equal(await js('return document.querySelector("[data-testid=new-entry-row] input").getAttribute("aria-label")'), 'New file name');
    await app.driver.actions().sendKeys('faq.md').sendKeys(Key.ENTER).perform();
    await waitFor(() => fs.existsSync(path.join(project, 'docs', 'faq.md')), { what: 'docs/faq.md on disk' });
    await waitFor(() => js(`const t = document.querySelector("[data-testid=file-title]"); return t && t.title === "docs/faq.md"`), { what: 'the new file shown' });
  });

  test('Rename… in the tree\'s menu asks for the new name and renames the file on disk', async () => {
    await contextMenu(row('old-name.txt'));
    await pickItem('Rename…');
    // The prompt starts with the name's stem selected, so typing replaces the stem only.
    let sel;
    try {
      sel = await waitFor(() => js(`
        const dialog = [...document.querySelectorAll("[role=dialog]")].find((d) => d.textContent.includes("Rename file"));
        const el = dialog?.querySelector("input");
        return el && document.activeElement === el ? [el.value, el.selectionStart, el.selectionEnd] : null;`), { what: 'the rename prompt' });
    } catch (e) {
      e.message += `\n--- dialogs: ${await js('return [...document.querySelectorAll("[role=dialog],[role=alertdialog]")].map((d) => d.getAttribute("role") + ": " + d.textContent.slice(0, 80)).join(" | ")')} focus: ${await js('return (document.hasFocus() ? "window focused, " : "window not focused, ") + (document.activeElement?.outerHTML.slice(0, 200) ?? "none")')}`;
      throw e;
    }
    assert.deepEqual(sel, ['old-name.txt', 0, 8]);
    await app.driver.actions().sendKeys('new-name').perform();
    await waitFor(() => js(`const d = [...document.querySelectorAll("[role=dialog]")].find((x) => x.textContent.includes("Rename file"));
      return d?.querySelector("input")?.value === "new-name.txt";`), { what: 'the new name typed' });
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    try {
      await waitFor(() => fs.existsSync(path.join(project, 'new-name.txt')), { what: 'new-name.txt on disk', timeoutMs: 10_000 });
    } catch (e) {
      e.message += `\n--- dialog: ${await js('return [...document.querySelectorAll("[role=dialog]")].map((d) => d.textContent + " / " + d.querySelector("input")?.value).join(" | ")')} toasts: ${JSON.stringify(await toasts())} focus: ${await js('return document.activeElement?.outerHTML.slice(0, 160)')}`;
      throw e;
    }
    assert.equal(fs.existsSync(path.join(project, 'old-name.txt')), false);
    assert.equal(fs.readFileSync(path.join(project, 'new-name.txt'), 'utf8'), 'keep me\n');
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row('new-name.txt')), { what: 'the renamed row' });
  });

  test('typing is on disk about 700 ms later; an outside write under unsaved edits stops autosave and says so', async () => {
    await open('todo.txt');
    await waitFor(() => editorValue(), { what: 'the editor' });
    const file = path.join(project, 'todo.txt');
    await js('const el = document.querySelector("[data-testid=text-editor]"); el.focus(); el.setSelectionRange(el.value.length, el.value.length);');
    const area = await app.driver.findElement(By.css('[data-testid=text-editor]'));
    await area.sendKeys('second');
    const typed = Date.now();
    await frames(app.driver);
    assert.equal(fs.readFileSync(file, 'utf8'), 'first\n', 'not saved while typing goes on');
    try {
      await waitFor(() => fs.readFileSync(file, 'utf8') === 'first\nsecond', { what: 'the autosave', timeoutMs: AUTOSAVE_LATEST_MS });
    } catch (e) {
      e.message += `\n--- editor: ${JSON.stringify(await editorValue())} on disk: ${JSON.stringify(fs.readFileSync(file, 'utf8'))} status: ${await js('return document.querySelector("[data-testid=save-status]")?.outerHTML')}`;
      throw e;
    }
    const took = Date.now() - typed;
    assert.ok(took >= 600 && took <= AUTOSAVE_LATEST_MS, `saved after ${took} ms`);

    await area.sendKeys(' and third');
    fs.writeFileSync(file, 'changed elsewhere\n');
    const bar = await waitFor(() => js('return document.querySelector("[data-testid=conflict-bar]")?.textContent ?? null'), { what: 'the conflict bar', timeoutMs: 10_000 });
    assert.match(bar, /^This file changed on disk\. Autosave is paused\./);
    // Kept: a paused autosave is a write that does not come, and no event stands for it; the
    // pause is longer than the autosave's own delay.
    await sleep(1200);
    assert.equal(fs.readFileSync(file, 'utf8'), 'changed elsewhere\n', 'the outside change is not overwritten');
    assert.equal(await editorValue(), 'first\nsecond and third', 'the edits stay');
    await shoot('files-conflict');
  });

  test('Alt+Enter on a row adds the file as a card to the board of its project beside the tree', async () => {
    await js('window.__KIVO_STAGE__.getState().addView("boards", { root: arguments[0], at: { target: Object.keys(window.__KIVO_STAGE__.getState().views).find((id) => id.startsWith("files")), side: "right" } })', project);
    const made = await app.driver.executeAsyncScript(`
      const [root, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().createCanvas(root, "plan.canvas").then(done, (e) => done(String(e)));`, project);
    assert.equal(made, 'plan.canvas');
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row('todo.txt')), { what: 'the files tree beside the board' });
    const board = path.join(project, 'plan.canvas');
    let pressed = 0;
    await waitFor(async () => {
      const doc = JSON.parse(fs.readFileSync(board, 'utf8'));
      if (doc.nodes.some((n) => n.type === 'file' && n.file === 'new-name.txt')) return true;
      // Pressed again only when the board has not taken the card in a while.
      if (Date.now() - pressed > 3000) {
        await js(`const el = document.querySelector(arguments[0]); el.focus();
          el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", altKey: true, bubbles: true, cancelable: true }));`, row('new-name.txt'));
        pressed = Date.now();
      }
      return false;
    }, { what: 'the file card saved in the board', timeoutMs: 30_000 });
    await js('window.__KIVO_STORES__.useUi.getState().setSelection({ nodes: [], edges: [] })');
    await open('new-name.txt');
    assert.equal(await waitFor(() => js('return document.querySelector("[data-testid=add-to-board]")?.textContent ?? null')), 'On board');
    // Opened from the tree beside the board, the file's card there is selected.
    const card = JSON.parse(fs.readFileSync(board, 'utf8')).nodes.find((n) => n.type === 'file' && n.file === 'new-name.txt');
    assert.deepEqual(await js('return window.__KIVO_STORES__.useUi.getState().selection.nodes'), [card.id]);
    await open('todo.txt');
    assert.equal(await waitFor(() => js('const b = document.querySelector("[data-testid=add-to-board]"); return b && !b.disabled ? b.textContent : null')), 'Add to board');
    await shoot('files-add-to-board');
    // A board file clicked in the tree opens in the board pane, not in the files view.
    fs.writeFileSync(path.join(project, 'other.canvas'), JSON.stringify({ nodes: [], edges: [] }) + '\n');
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row('other.canvas')), { what: 'the new board in the tree' });
    assert.equal((await contextMenu(row('other.canvas')))[0], 'Open board');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await click(row('other.canvas'));
    await waitFor(() => js('return window.__KIVO_BOARDS__.focused()?.board === "other.canvas"'), { what: 'the board pane on other.canvas' });
    assert.equal(await js('return document.querySelector("[data-testid=file-title]")?.title ?? null'), 'todo.txt', 'the files view kept its file');
  });

  test('a 17-byte file opened as hex shows two rows', async () => {
    await open('bytes.bin');
    await waitFor(() => js('return !!document.querySelector("[data-testid=file-info]")'), { what: 'the file info card' });
    await click('[aria-label=More]');
    await waitFor(() => js('return [...document.querySelectorAll("[role=menuitem]")].some((e) => e.textContent.trim() === "Open as hex")'), { what: 'the Open as hex entry' });
    await pickItem('Open as hex');
    const rows = await waitFor(() => js(`
      const rows = [...document.querySelectorAll("[data-testid=hex-view] [data-hex-row]")].map((r) => r.textContent);
      return rows.length === 2 && rows[1].includes("A") ? rows : null;`), { what: 'the hex rows' });
    assert.match(rows[0], /^00000000 {2}00 01 02 03 04 05 06 07 {2}08 09 0a 0b 0c 0d 0e 0f {2}\.{16}$/);
    assert.match(rows[1], /^00000010 {2}41 {46} {2}A$/);
    assert.equal(await js('return document.querySelector("[data-testid=status-line]").textContent'), '17 bytes · read-only');
  });
});
