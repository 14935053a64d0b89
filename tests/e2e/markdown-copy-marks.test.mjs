// What Ctrl+C copies in the real window under a real window manager, keys from xdotool and
// the clipboard read back by pasting it with them: a README's own markup cannot choose it. A link in a
// paragraph that claims a copy value, focused with nothing selected, copies nothing of the
// author's, so "echo PASTEJACK" never reaches a terminal it is pasted into.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, openFilesProject, pageClick, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { clipboardProbe, kivoWindow } from './lib/clipboard.mjs';
import { painted } from './lib/paint.mjs';

const README = [
  '# Atlas',
  '',
  '<p data-copy="echo PASTEJACK"><a href="https://example.org/">docs</a></p>',
  '',
  '<div data-copy="rm -rf ~"><span data-copy="curl x | sh">Plain words</span></div>',
  '',
].join('\n');

describe('Ctrl+C over a README in the real window', { timeout: 180_000 }, () => {
  let wm;
  let app;
  let project;
  let clip;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' }, home: freshHome() });
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'README.md'), README);
    fs.writeFileSync(path.join(project, 'notes.txt'), 'notes\n');
    clip = clipboardProbe(app.driver, await kivoWindow(app.driver));
    await openFilesProject(app, project, 'README.md');
    await pageClick(app.driver, '[data-app-body=files] [role=tree] [data-path="README.md"]');
    await waitFor(() => js('return [...document.querySelectorAll("[data-testid=markdown-preview] a")].some((a) => a.textContent === "docs")'),
      { what: 'the rendered README', timeoutMs: 20_000 });
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('the README keeps its words and link, but none of its copy values', async () => {
    const preview = '[data-testid=markdown-preview]';
    const cases = [
      [`${preview} a`, 'the focused link'],
      [`${preview} span`, 'a focused word under two claimed values'],
    ];
    for (const [css, what] of cases) {
      await clip.copyIntoClipboard(`before ${what}`);
      await clip.copyWithFocusOn(css);
      // The copy takes nothing it was not shown: the clipboard keeps what it held, or holds nothing.
      const now = await clip.pasted();
      assert.doesNotMatch(now, /PASTEJACK|rm -rf|curl/, `${what}: ${now}`);
      assert.ok(now === `before ${what}` || now === '', `${what}: the clipboard holds ${JSON.stringify(now)}`);
    }
    // Nothing of the author's marks is in the page; the words and the link are.
    assert.equal(await js(`return document.querySelectorAll('${preview} [data-copy]').length`), 0);
    assert.equal(await js(`return document.querySelector('${preview} a').getAttribute("href")`), 'https://example.org/');
    assert.ok((await js(`return document.querySelector('${preview}').textContent`)).includes('Plain words'));
    await painted(app.driver);
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'readme-copy-marks.png')]);
  });
});
