// An installed app's view names itself in its header as the dock does, in the real window: in
// the side panel and in the main window its header shows the app's own picture (or its letter)
// with the mark that tells two installations of one site apart, where other views show their
// glyph.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { invokeOk, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { endSiteWindow, png, startSiteWindow } from './lib/webapp-site.mjs';

describe('a web app view\'s header', { timeout: 100_000 }, () => {
  let app;
  let site;
  let wm;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const q = async (css, what = css) => waitFor(async () => (await app.driver.findElements({ css }))[0], { what });
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  // What an icon shows: its picture or letter, and its mark (the header's window controls have glyphs of their own).
  const iconOf = (css) => js(`const box = document.querySelector(arguments[0]);
    if (!box) return null;
    const img = box.querySelector('[data-webapp-icon]');
    const mark = box.querySelector('[data-webapp-mark]');
    return { picture: img ? img.getAttribute('src') : null, letter: img ? null : (box.querySelector('svg text')?.textContent ?? null),
      mark: mark ? mark.getAttribute('aria-label') : null, glyph: [...box.querySelectorAll('[data-glyph]')].find((g) => !g.closest('[data-control]'))?.getAttribute('data-glyph') ?? null }`, css);

  before(async () => {
    ({ site, wm, app } = await startSiteWindow());
  });

  after(() => endSiteWindow({ site, wm, app }));

  test('shows the app\'s icon with its mark, in the panel and in the main window', async () => {
    const picture = `data:image/png;base64,${png(64, [0x20, 0x80, 0xe0]).toString('base64')}`;
    // Two installations of one site: each carries a mark of its own.
    const mail = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/`, name: 'Fixture Mail', icon: picture } });
    const second = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/inbox`, name: 'Second Mail', icon: picture } });
    const ws = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    for (const a of [mail, second]) await invokeOk(app.driver, 'ws_catalog_member_op', { id: ws, op: { kind: 'webApps', op: 'add', value: a.id } });
    for (const entry of [mail, second]) {
      const dock = `[data-dock] [data-app="web:${entry.id}"]`;
      await (await q(dock, `${entry.name} in the dock`)).click();
      await q(`[data-webapp-view="${entry.id}"]`, `${entry.name}'s view`);
      const inDock = await waitFor(async () => ((await iconOf(dock))?.mark ? iconOf(dock) : null), { what: `${entry.name}'s mark in the dock` });
      assert.ok(inDock.picture || inDock.letter, JSON.stringify(inDock).slice(0, 300));
      // The panel's header: the app's icon as the dock shows it, no stand-in glyph.
      const panel = '[data-app-panel] [data-app-header="panel"]';
      await waitFor(async () => (await js('return document.querySelector(arguments[0])?.textContent.includes(arguments[1])', panel, entry.name)) || null,
        { what: `the panel showing ${entry.name}` });
      assert.deepEqual(await iconOf(panel), inDock, `${entry.name} in the panel`);
      await painted(app.driver);
      shot(`webapp-view-header-panel-${entry.name.split(' ')[0].toLowerCase()}.png`);
    }
    // In the main window the view's header leads with the same icon.
    await (await q('[data-app-panel] [data-control="open"]', 'Open in main window')).click();
    const lead = `[data-view-frame="web:${second.id}"] [data-view-header-lead]`;
    const onStage = await waitFor(async () => {
      const found = await iconOf(lead);
      return found && !found.glyph ? found : null;
    }, { what: 'the view on the stage with its icon' });
    assert.deepEqual(onStage, await iconOf(`[data-dock] [data-app="web:${second.id}"]`));
    await painted(app.driver);
    shot('webapp-view-header-stage.png');
  });
});
