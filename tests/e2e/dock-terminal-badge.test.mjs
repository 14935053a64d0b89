// The Terminal dock button counts the window's terminals: the window loads no terminal code
// for it at start, and the count follows the first terminal opened.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { sleep, startApp, waitFor } from './lib/harness.mjs';

describe('the Terminal dock badge', { timeout: 120_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const jsAsync = (code, ...args) => app.driver.executeAsyncScript(code, ...args);
  const description = () => js('return document.querySelector(\'[data-dock] [data-app="terminal"]\')?.getAttribute("aria-description") ?? null');

  before(async () => {
    app = await startApp();
    const project = path.join(app.home.dir, 'proj');
    fs.mkdirSync(project);
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector(\'[data-dock] [data-app="terminal"]\')'), { what: 'the dock' });
    const added = await jsAsync(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(() => done(true), (e) => done(String(e)));`, project);
    assert.equal(added, true);
  });

  after(async () => {
    await app?.stop();
  });

  test('no terminal, no count; the first terminal view brings its count', async () => {
    // A count would come on its own once the window had settled; nothing marks that none does.
    await sleep(3000);
    assert.equal(await description(), null);
    await (await app.driver.findElement({ css: '[data-dock] [data-app="terminal"]' })).click();
    await waitFor(() => js('return !!document.querySelector("[data-testid=terminal-view]")'), { what: 'the terminal view' });
    const said = await waitFor(async () => ((await description())?.includes('1 terminal open') ? await description() : null), { what: 'the count on the dock button' });
    assert.match(said, /1 terminal open/);
  });
});
