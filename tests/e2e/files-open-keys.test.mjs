// Keys typed into another field while a file opens: the editor mounts when the file's text has
// arrived, and must not take the keyboard from the field then, or the rest of the typing goes
// into the file, which saves it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openFilesProject, pageClick, startApp } from './lib/harness.mjs';

describe('keys typed while a file opens', { timeout: 120_000 }, () => {
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const FILES = 6;
  before(async () => {
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    project = path.join(app.home.dir, 'notes');
    fs.mkdirSync(project, { recursive: true });
    // Large enough to take a moment to arrive, small enough for the editor.
    for (let i = 0; i < FILES; i++) fs.writeFileSync(path.join(project, `f${i}.txt`), `line ${i}\n`.repeat(15_000));
    await openFilesProject(app, project, 'f0.txt');
  });
  after(async () => app?.stop());

  test('stay in the filter field the user went to, and never reach the file', async () => {
    const filter = 'input[aria-label="Filter files"]';
    for (let i = 0; i < FILES; i++) {
      await pageClick(app.driver, `[data-app-body=files] [role=tree] [data-path="f${i}.txt"]`);
      await js('document.querySelector(arguments[0]).focus();', filter);
      const field = await app.driver.switchTo().activeElement();
      // One key at a time, as a person types, while the file is opening.
      for (const ch of 'qqqqqqqq') await field.sendKeys(ch);
      // Past the editor's autosave delay.
      await new Promise((r) => setTimeout(r, 1200));
      const typed = await js('return document.querySelector(arguments[0]).value', filter);
      const onDisk = fs.readFileSync(path.join(project, `f${i}.txt`), 'utf8');
      assert.equal(onDisk.includes('q'), false, `f${i}.txt was changed by keys typed into the filter`);
      assert.equal(typed, 'qqqqqqqq', `opening f${i}.txt`);
      // An empty filter again, so that the next file is in the tree.
      await js(`const f = document.querySelector(arguments[0]);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(f, "");
        f.dispatchEvent(new Event("input", { bubbles: true }));`, filter);
    }
  });
});
