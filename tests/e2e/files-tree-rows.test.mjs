// The rows of the files tree in the real window: each level sorted folders first, then by name
// with letter case and accents aside and digit runs by their value, on a machine whose locale
// is the bare C one (the runner sets LANG=C.UTF-8, where the page's default collation is byte
// order); rows indented by their depth; folders with a closed or open folder icon and files
// with the icon and colour of their kind.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openFilesProject, pageClick, screenShot, startApp, startWindowManager, waitFor } from './lib/harness.mjs';

describe('the rows of the files tree', { timeout: 180_000 }, () => {
  let wm;
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const row = (p) => `[data-app-body=files] [role=tree] [data-path="${p}"]`;
  // Each listed row: path, left padding, icon name and the icon's colour.
  const rows = () => js(`return [...document.querySelectorAll("[data-app-body=files] [role=tree] [role=treeitem]")].map((r) => {
    const icon = r.querySelector("[data-icon]");
    return { path: r.getAttribute("data-path"), pad: getComputedStyle(r).paddingLeft,
      icon: icon ? icon.getAttribute("data-icon") : null, color: icon ? getComputedStyle(icon).color : null };
  });`);

  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    project = path.join(app.home.dir, 'mixed');
    for (const d of ['Textures', 'a', 'a/inner', 'Bin']) fs.mkdirSync(path.join(project, d), { recursive: true });
    for (const f of ['Zeta.md', 'apple.txt', 'Banana.ts', 'émile.md', 'file10.txt', 'file2.txt', 'Plan.canvas', 'page.html', 'logo.png', 'LICENSE',
      'a/Beta.md', 'a/alpha.md', 'a/inner/deep.ts', 'Textures/wood.png']) fs.writeFileSync(path.join(project, f), f.endsWith('.canvas') ? '{"nodes":[],"edges":[]}\n' : 'x\n');
    await openFilesProject(app, project, 'apple.txt');
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('each level is in reading order whatever the letter case, and rows step in by their depth', async () => {
    await pageClick(app.driver, row('a'));
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row('a/inner')), { what: 'a opened' });
    await pageClick(app.driver, row('a/inner'));
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row('a/inner/deep.ts')), { what: 'a/inner opened' });
    screenShot(app, 'files-tree-rows.png');
    const shown = await rows();
    assert.deepEqual(shown.map((r) => r.path), [
      'a', 'a/inner', 'a/inner/deep.ts', 'a/alpha.md', 'a/Beta.md', 'Bin', 'Textures',
      'apple.txt', 'Banana.ts', 'émile.md', 'file2.txt', 'file10.txt', 'LICENSE', 'logo.png', 'page.html', 'Plan.canvas', 'Zeta.md',
    ]);
    const pad = Object.fromEntries(shown.map((r) => [r.path, r.pad]));
    assert.deepEqual([pad['apple.txt'], pad.a, pad['a/inner'], pad['a/alpha.md'], pad['a/inner/deep.ts']], ['6px', '6px', '18px', '18px', '30px']);
  });

  test('folders show a closed or open folder icon, files the icon and colour of their kind', async () => {
    const shown = Object.fromEntries((await rows()).map((r) => [r.path, r]));
    assert.equal(shown.a.icon, 'folder-open');
    assert.equal(shown.Bin.icon, 'folder');
    assert.equal(shown.Textures.icon, 'folder');
    const kinds = { 'Zeta.md': 'markdown', 'Banana.ts': 'code', 'logo.png': 'image', 'page.html': 'html', 'Plan.canvas': 'canvas', 'LICENSE': 'other' };
    for (const [p, kind] of Object.entries(kinds)) assert.equal(shown[p].icon, `file-${kind}`, p);
    // One kind, one colour; the kinds apart from each other.
    assert.equal(shown['a/alpha.md'].color, shown['Zeta.md'].color);
    const colours = new Set(Object.keys(kinds).map((p) => shown[p].color));
    assert.equal(colours.size, Object.keys(kinds).length, JSON.stringify(Object.keys(kinds).map((p) => [p, shown[p].color])));
    for (const p of Object.keys(kinds)) assert.ok(shown[p].color && shown[p].color !== 'rgba(0, 0, 0, 0)', p);
  });
});
