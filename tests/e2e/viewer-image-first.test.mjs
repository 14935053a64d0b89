// An image the web view cannot decode, opened as the first image of a fresh window: the view
// must still say it cannot show it, though the image's failure may come while the view is
// still being put on screen, before it listens for it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { openFilesProject, pageClick, startApp, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';

describe('the first image of a window', { timeout: 120_000 }, () => {
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  async function shoot(name) {
    await painted(app.driver);
    const file = path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, `${name}.png`);
    execFileSync('import', ['-window', 'root', file]);
    return file;
  }

  before(async () => {
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    project = path.join(app.home.dir, 'pics');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'README.md'), '# Pictures\n');
    // The PNG signature, then 40 bytes of noise: the sniff sees a PNG, the web view fails at once.
    fs.writeFileSync(path.join(project, 'junk.png'), Buffer.from(
      '89504e470d0a1a0aca7329e6542d11bccf8ce83ca828069872b591339a97ed35a2cdc2899e74314e12c72f96d554e0d6', 'hex'));
    await openFilesProject(app, project, 'README.md');
  });

  after(async () => {
    await app?.stop();
  });

  test('an undecodable PNG opened first shows the placeholder that says so, and no size', async () => {
    await pageClick(app.driver, '[data-app-body=files] [role=tree] [data-path="junk.png"]');
    const text = await waitFor(() => js('return document.querySelector("[data-testid=file-placeholder]")?.textContent || null'), { what: 'the placeholder', timeoutMs: 15_000 })
      .catch(async (e) => {
        await shoot('image-first-failed');
        throw e;
      });
    assert.equal(text, "junk.pngThis image type can't be shown hereOpen in editor");
    assert.equal(await js('return !!document.querySelector("[data-testid=image-view] img")'), false);
    assert.equal(await js('return document.querySelector("[data-testid=status-line]")?.textContent ?? ""'), '');
    await shoot('image-first-undecodable');
  });
});
