// A file picked in the palette while no view on the stage can show it: with only a terminal
// on the stage the window opens the files app, whose new view shows the file and takes the
// window's focus over.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { startApp, viewShot, waitFor, waitForWorkspace } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';

describe('a palette file row with no view to show it', { timeout: 180_000 }, () => {
  let app;
  let rpc;
  let proj;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shownApps = () => js(`const s = window.__KIVO_STAGE__.getState();
    const ids = []; const walk = (t) => { if (!t) return; if (t.kind === 'view') ids.push(t.view); else (t.children ?? []).forEach(walk); };
    walk(s.tree); if (s.panel) ids.push(s.panel);
    return ids.map((id) => s.views[id]?.app);`);

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    proj = path.join(app.home.dir, 'proj');
    fs.mkdirSync(proj, { recursive: true });
    fs.writeFileSync(path.join(proj, 'hello-note.txt'), 'routed to a files view\n');
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!window.__KIVO_STAGE__'), { what: 'the window stores' });
    // The terminal the test puts on the stage would be dropped by a mount still to come.
    await waitForWorkspace(app);
    rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    await waitFor(async () => (await rpc.call('app.windows')).result?.length > 0, { what: 'an attached window' });
    const r = await rpc.call('project.open', { path: proj });
    assert.equal(r.error, undefined, JSON.stringify(r.error));
    await waitFor(() => js(`const p = window.__KIVO_STORES__.useProjects.getState().items[arguments[0]];
      return !!p && !p.loading && p.files.some((f) => f.path === 'hello-note.txt');`, proj), { what: 'the listing of the project' });
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
  });

  test('with only a terminal on the stage, the files app opens on the picked file', async () => {
    await js(`const st = () => window.__KIVO_STAGE__.getState();
      st().addView('terminal');
      for (const id of Object.keys(st().views)) if (st().views[id].app !== 'terminal') st().closeView(id);
      if (st().panel) st().setPanel(null);`);
    await waitFor(async () => JSON.stringify(await shownApps()) === '["terminal"]', { what: 'a stage of one terminal' });

    await js('document.activeElement && document.activeElement.blur()');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return document.activeElement && document.activeElement.dataset.testid === "palette-input"'),
      { what: 'the palette input', timeoutMs: 10_000 });
    await app.driver.actions().sendKeys('hello-note').perform();
    const item = `file:${proj}//hello-note.txt`;
    await waitFor(() => js(`const list = document.querySelector('[data-testid=palette] [role=listbox]');
      const first = list?.querySelector('[role=option][data-index="0"]');
      return !!first && list.getAttribute('aria-busy') !== 'true' && first.dataset.item === arguments[0];`, item), { what: 'the file row first' });
    await app.driver.actions().sendKeys(Key.ENTER).perform();

    await waitFor(async () => (await shownApps()).includes('files'), { what: 'a files view to open', timeoutMs: 10_000 });
    const shows = await waitFor(() => js(`const s = window.__KIVO_STAGE__.getState();
      const v = Object.values(s.views).find((x) => x.app === 'files');
      const t = v?.state?.byRoot?.[arguments[0]];
      return t && t.path === 'hello-note.txt' && window.__KIVO_STORES__.useUi.getState().focus === null ? t.path : null;`, proj),
    { what: 'the files view to take the file', timeoutMs: 10_000 });
    assert.equal(shows, 'hello-note.txt');
    await waitFor(() => js(`const t = document.querySelector("[data-testid=file-title]");
      return t?.title === "hello-note.txt" && document.querySelector("[data-testid=text-editor]")?.value === "routed to a files view\\n";`),
    { what: 'the file in the editor', timeoutMs: 20_000 });
    assert.ok((await shownApps()).includes('terminal'), 'the terminal stays');
    await viewShot(app, 'palette-file-focus.png');
  });
});
