// The save status of a text file in the files view's focus pane, right after the status line:
// wide, and in a view so narrow that its header holds none of its tools (they all go into the
// More actions menu) it stays in sight, saying "Unsaved" while typing and "Saved" once the text
// is on disk. The real window.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { openFilesProject, pageClick, startApp, viewShot, waitFor } from './lib/harness.mjs';

describe('the save status in a narrow focus header', { timeout: 180_000 }, () => {
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const row = (p) => `[data-app-body=files] [role=tree] [data-path="${p}"]`;

  before(async () => {
    app = await startApp();
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'todo.txt'), 'first\n');
    await openFilesProject(app, project, 'todo.txt');
  });

  after(async () => {
    await app?.stop();
  });

  // Where the badge is drawn, and whether it is what the page shows at its middle: a badge cut
  // away by the header's clipping row is there in the page but not on the screen.
  const badge = () => js(`
    const b = document.querySelector("[data-app-body=files] [data-testid=save-status]");
    if (!b) return null;
    const r = b.getBoundingClientRect();
    const header = b.closest("header").getBoundingClientRect();
    const hit = r.width > 0 ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
    const line = document.querySelector("[data-app-body=files] [data-testid=status-line]");
    const afterLine = b.closest("[data-header-keep]")?.previousElementSibling === line && r.left >= line.getBoundingClientRect().right;
    return { text: b.textContent, shown: !!hit && b.contains(hit), inside: r.left >= header.left && r.right <= header.right && r.width > 0, afterLine,
      width: Math.round(header.width), overflowed: document.querySelectorAll("[data-app-body=files] header [data-overflowed]").length,
      tools: document.querySelectorAll("[data-app-body=files] header [data-file-tools] button").length,
      more: !!document.querySelector("[data-app-body=files] header [data-header-more]") };`);

  test('typing shows "Unsaved", then "Saved" once on disk, while the narrow header cuts away all its tools', async () => {
    await pageClick(app.driver, row('todo.txt'));
    await waitFor(() => js('return !!document.querySelector("[data-app-body=files] [data-testid=text-editor]")'), { what: 'the editor' });
    // Wide, the header reads in its order: the title, the status line, the save status right
    // after it, the viewer's and the host's actions, Open in editor, the reveal entry and Close.
    const wide = await waitFor(() => js(`
      const header = document.querySelector("[data-app-body=files] header");
      const badge = header?.querySelector("[data-testid=save-status]");
      if (!badge || badge.textContent !== "Saved") return null;
      const named = (el) => el.dataset.testid || el.getAttribute("aria-label") || el.textContent.trim();
      const items = [...header.querySelectorAll("[data-testid=file-title], [data-testid=status-line], [data-testid=save-status], button:not([data-testid=back-to-board])")]
        .filter((el) => !el.hasAttribute("data-overflowed") && el.getBoundingClientRect().width > 0);
      const lefts = items.map((el) => el.getBoundingClientRect().left);
      return { names: items.map(named), inOrder: lefts.every((x, i) => i === 0 || x >= lefts[i - 1]) };`), { what: 'the wide header' });
    await viewShot(app, 'wide-saved.png');
    assert.ok(wide.inOrder, JSON.stringify(wide));
    // A plain UTF-8 text has an empty status line: it takes no room and is not listed.
    assert.deepEqual(wide.names.filter((n) => n !== 'status-line'), ['file-title', 'save-status', 'More', 'add-to-board', 'Open in editor', 'Show in file manager', 'Close'], JSON.stringify(wide));
    // A second view beside the files view takes half of the stage, and the window is made
    // narrower until the focus pane's header holds none of its tools: the row of tools is then
    // cut away whole, and what stood in it is gone from the screen.
    let first = null;
    await js('const s = window.__KIVO_STAGE__.getState(); s.addView("boards", { root: arguments[0], at: { target: Object.keys(s.views).find((id) => s.views[id].app === "files"), side: "right" } })', project);
    for (const width of [1000, 860, 740, 640]) {
      await app.driver.manage().window().setRect({ width, height: 800 });
      await waitFor(() => js('return Math.abs(window.outerWidth - arguments[0]) < 40', width), { what: `the window at ${width} px` });
      first = await waitFor(async () => {
        const b = await badge();
        return b && b.text === 'Saved' ? b : null;
      }, { what: 'the save status' });
      // The header's tools are measured again a frame after the resize.
      await waitFor(async () => (first = await badge()).more && first.overflowed === first.tools, { what: 'every tool in the More actions menu', timeoutMs: 1_500 }).catch(() => {});
      if (first.more && first.overflowed === first.tools) break;
    }
    assert.ok(first.more && first.tools > 0 && first.overflowed === first.tools, JSON.stringify(first));
    assert.ok(first.shown && first.inside, `the save status is not on the screen: ${JSON.stringify(first)}`);
    assert.ok(first.afterLine, `the save status is not right after the status line: ${JSON.stringify(first)}`);

    await js('const el = document.querySelector("[data-app-body=files] [data-testid=text-editor]"); el.focus(); el.setSelectionRange(el.value.length, el.value.length);');
    const area = await app.driver.findElement(By.css('[data-app-body=files] [data-testid=text-editor]'));
    await area.sendKeys('second');
    const unsaved = await waitFor(async () => {
      const b = await badge();
      return b && b.text === 'Unsaved' ? b : null;
    }, { what: 'the Unsaved status', timeoutMs: 5_000 });
    assert.ok(unsaved.shown && unsaved.inside, `"Unsaved" is not on the screen: ${JSON.stringify(unsaved)}`);
    await viewShot(app, 'narrow-unsaved.png');

    const file = path.join(project, 'todo.txt');
    await waitFor(() => fs.readFileSync(file, 'utf8') === 'first\nsecond', { what: 'the autosave', timeoutMs: 10_000 });
    const saved = await waitFor(async () => {
      const b = await badge();
      return b && b.text === 'Saved' ? b : null;
    }, { what: 'the Saved status', timeoutMs: 5_000 });
    assert.ok(saved.shown && saved.inside, `"Saved" is not on the screen: ${JSON.stringify(saved)}`);
    await viewShot(app, 'narrow-saved.png');
  });
});
