// The shell's own commands that pages are granted run in the real window, called through the
// page's own bridge: every granted name has a body, and each answers what the page asks of it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { invoke, invokeOk, repoRoot, startApp, waitFor } from './lib/harness.mjs';

// Every command the pages of the application may call, by component.
const GRANTED = {
  app: ['bundle_type', 'identifier', 'name', 'register_listener', 'remove_listener', 'supports_multiple_windows',
    'version', 'shell_version'],
  event: ['emit', 'emit_to', 'listen', 'unlisten'],
  image: ['from_bytes', 'from_path', 'new', 'rgba', 'size'],
  menu: ['append', 'create_default', 'get', 'insert', 'is_checked', 'is_enabled', 'items', 'new', 'popup', 'prepend',
    'remove', 'remove_at', 'set_accelerator', 'set_as_app_menu', 'set_as_help_menu_for_nsapp', 'set_as_window_menu',
    'set_as_windows_menu_for_nsapp', 'set_checked', 'set_enabled', 'set_icon', 'set_text', 'text'],
  path: ['basename', 'dirname', 'extname', 'is_absolute', 'join', 'normalize', 'resolve', 'resolve_directory'],
  resources: ['close'],
  tray: ['get_by_id', 'new', 'remove_by_id', 'set_icon', 'set_icon_as_template', 'set_icon_with_as_template', 'set_menu',
    'set_show_menu_on_left_click', 'set_temp_dir_path', 'set_title', 'set_tooltip', 'set_visible'],
  webview: ['get_all_webviews', 'internal_toggle_devtools', 'webview_position', 'webview_size'],
  window: ['activity_name', 'available_monitors', 'current_monitor', 'cursor_position', 'get_all_windows',
    'inner_position', 'inner_size', 'internal_toggle_maximize', 'is_always_on_top', 'is_closable', 'is_decorated',
    'is_enabled', 'is_focused', 'is_fullscreen', 'is_maximizable', 'is_maximized', 'is_minimizable', 'is_minimized',
    'is_resizable', 'is_visible', 'monitor_from_point', 'outer_position', 'outer_size', 'primary_monitor',
    'scale_factor', 'scene_identifier', 'theme', 'title', 'close', 'destroy', 'set_focus', 'set_theme', 'set_title',
    'start_dragging', 'toggle_maximize', 'unminimize'],
  dialog: ['message', 'open', 'save'],
  opener: ['open_url', 'reveal_item_in_dir'],
};

// Calls that would end the window or change it for the calls after them.
const LEFT_OUT = new Set(['plugin:window|close', 'plugin:window|destroy', 'plugin:webview|internal_toggle_devtools',
  'plugin:window|toggle_maximize', 'plugin:window|internal_toggle_maximize', 'plugin:window|start_dragging']);

describe('the shell commands pages are granted', () => {
  let app;
  before(async () => {
    app = await startApp();
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__;'), { what: 'the bridge' });
  });
  after(async () => { await app?.stop(); });

  const call = (name, args) => invoke(app.driver, name, args);
  const ok = (name, args) => invokeOk(app.driver, name, args);

  test('every granted name has a body: none is answered as unknown', async () => {
    const names = Object.entries(GRANTED).flatMap(([c, list]) => list.map((n) => `plugin:${c}|${n}`));
    assert.equal(names.length, 105);
    const unknown = [];
    for (const name of names) {
      if (LEFT_OUT.has(name)) continue;
      const r = await call(name, {});
      if (!r.ok && /not found$|not allowed by ACL$/.test(r.error)) unknown.push(`${name}: ${r.error}`);
    }
    assert.deepEqual(unknown, []);
  });

  test('names the table does not grant are still refused', async () => {
    for (const name of ['plugin:window|set_size', 'plugin:path|temp_dir', 'plugin:tray|set_icon_size',
      'plugin:opener|open_path', 'plugin:webview|set_webview_zoom']) {
      assert.deepEqual(await call(name, {}), { ok: false, error: `Command ${name} not allowed by ACL` });
    }
  });

  test('the application tells its package, its shell and that it keeps many windows', async () => {
    // A program run from its build folder came from no package.
    assert.equal(await ok('plugin:app|bundle_type'), null);
    assert.equal(await ok('plugin:app|supports_multiple_windows'), true);
    assert.equal(await ok('plugin:app|shell_version'), '1.1.3');
    assert.equal(await ok('plugin:app|identifier'), 'com.tarnwick.kivo');
    const id = await ok('plugin:app|register_listener', { event: 'back-button' });
    assert.equal(typeof id, 'number');
    assert.equal(await ok('plugin:app|remove_listener', { event: 'back-button', id }), null);
  });

  test('paths are joined, split and normalised as written', async () => {
    const cases = [
      ['join', { paths: ['/srv', 'docs/../notes', 'day.md'] }, '/srv/notes/day.md'],
      ['join', { paths: ['a', '/b', 'c'] }, '/b/c'],
      ['basename', { path: '/srv/notes/day.md' }, 'day.md'],
      ['basename', { path: '/srv/notes/day.md', ext: '.md' }, 'day'],
      ['basename', { path: '/srv/notes/' }, 'notes'],
      ['dirname', { path: '/srv/notes/day.md' }, '/srv/notes'],
      ['dirname', { path: 'day.md' }, '.'],
      ['extname', { path: '/srv/notes/day.tar.gz' }, 'gz'],
      ['is_absolute', { path: '/srv' }, true],
      ['is_absolute', { path: 'srv/x' }, false],
      ['normalize', { path: 'a/./b/../c/' }, 'a/c'],
      ['normalize', { path: '/../x' }, '/x'],
    ];
    for (const [cmd, args, want] of cases) assert.deepEqual(await ok(`plugin:path|${cmd}`, args), want, `${cmd} ${JSON.stringify(args)}`);
    const refusals = [
      ['basename', { path: '/' }, '/ has no last component'],
      ['dirname', { path: '/' }, '/ has no parent folder'],
      ['extname', { path: '/home/u/.bashrc' }, '/home/u/.bashrc has no extension'],
      ['resolve_directory', { directory: 'home', path: '../other' }, '../other does not lie inside the home folder'],
      ['resolve_directory', { directory: 'attic' }, 'unknown folder attic'],
    ];
    for (const [cmd, args, text] of refusals) assert.deepEqual(await call(`plugin:path|${cmd}`, args), { ok: false, error: text });
    // resolve starts from the program's current folder.
    const resolved = await ok('plugin:path|resolve', { paths: ['x', '..', 'y'] });
    assert.ok(path.isAbsolute(resolved) && resolved.endsWith('/y'), resolved);
  });

  test('the platform folders are the ones the back end uses', async () => {
    const home = await ok('path_home');
    assert.equal(await ok('plugin:path|resolve_directory', { directory: 'home' }), home);
    assert.equal(await ok('plugin:path|resolve_directory', { directory: 'home', path: 'notes/a.md' }), `${home}/notes/a.md`);
    const config = await ok('plugin:path|resolve_directory', { directory: 'config' });
    assert.equal(await ok('plugin:path|resolve_directory', { directory: 'appConfig' }), `${config}/com.tarnwick.kivo`);
  });

  test('monitors, the pointer and the window marks come from the display', async () => {
    const current = await ok('plugin:window|current_monitor');
    assert.ok(current && current.size.width > 0 && current.size.height > 0, JSON.stringify(current));
    assert.equal(current.scaleFactor, 1);
    assert.deepEqual(await ok('plugin:window|primary_monitor'), current);
    const all = await ok('plugin:window|available_monitors');
    assert.deepEqual(all, [current]);
    assert.deepEqual(await ok('plugin:window|monitor_from_point', { x: current.position.x + 5, y: current.position.y + 5 }), current);
    assert.equal(await ok('plugin:window|monitor_from_point', { x: -99999, y: -99999 }), null);
    const cursor = await ok('plugin:window|cursor_position');
    assert.equal(typeof cursor.x, 'number');
    assert.equal(typeof cursor.y, 'number');
    const marks = {};
    for (const n of ['is_always_on_top', 'is_closable', 'is_enabled', 'is_maximizable', 'is_minimizable', 'activity_name',
      'scene_identifier']) marks[n] = await ok(`plugin:window|${n}`);
    assert.deepEqual(marks, { is_always_on_top: false, is_closable: true, is_enabled: true, is_maximizable: true,
      is_minimizable: true, activity_name: null, scene_identifier: null });
    assert.deepEqual(await call('plugin:window|current_monitor', { label: 'nowhere' }), { ok: false, error: 'window not found: nowhere' });
  });

  test('images are made from pixels, bytes and files, read back and let go', async () => {
    const pixels = [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 0];
    const rid = await ok('plugin:image|new', { rgba: pixels, width: 2, height: 2 });
    assert.deepEqual(await ok('plugin:image|size', { rid }), { width: 2, height: 2 });
    assert.deepEqual((await ok('plugin:image|rgba', { rid })).bytes, pixels);
    assert.deepEqual(await call('plugin:image|new', { rgba: pixels, width: 3, height: 2 }),
      { ok: false, error: '16 bytes do not fill a 3×2 image, which takes 24' });
    const png = path.join(repoRoot, 'icons', '32x32.png');
    const fromFile = await ok('plugin:image|from_path', { path: png });
    assert.deepEqual(await ok('plugin:image|size', { rid: fromFile }), { width: 32, height: 32 });
    const fromBytes = await ok('plugin:image|from_bytes', { bytes: [...fs.readFileSync(png)] });
    assert.deepEqual(await ok('plugin:image|rgba', { rid: fromBytes }), await ok('plugin:image|rgba', { rid: fromFile }));
    const notImage = await call('plugin:image|from_bytes', { bytes: [1, 2, 3] });
    assert.match(notImage.error, /^the bytes are no image/);
    assert.equal(await ok('plugin:resources|close', { rid }), null);
    assert.deepEqual(await call('plugin:image|size', { rid }), { ok: false, error: `resource ${rid} is no image` });
    assert.deepEqual(await call('plugin:resources|close', { rid }), { ok: false, error: `no resource ${rid}` });
  });

  test('menus hold their items in order, with texts, marks and lookups by id', async () => {
    const [menu, menuId] = await ok('plugin:menu|new', { kind: 'Menu', options: { id: 'bar',
      items: [{ id: 'open', text: 'Open' }, { id: 'wrap', text: 'Wrap lines', checked: true }] } });
    assert.equal(menuId, 'bar');
    const [save] = await ok('plugin:menu|new', { kind: 'MenuItem', options: { id: 'save', text: 'Save', accelerator: 'CmdOrCtrl+S' } });
    assert.equal(await ok('plugin:menu|append', { rid: menu, kind: 'Menu', items: [[save, 'MenuItem']] }), null);
    const [first] = await ok('plugin:menu|new', { kind: 'MenuItem', options: { id: 'new', text: 'New' } });
    await ok('plugin:menu|prepend', { rid: menu, kind: 'Menu', items: [[first, 'MenuItem']] });
    const ids = async () => (await ok('plugin:menu|items', { rid: menu, kind: 'Menu' })).map(([, id, kind]) => `${id}:${kind}`);
    assert.deepEqual(await ids(), ['new:MenuItem', 'open:MenuItem', 'wrap:Check', 'save:MenuItem']);
    const [wrap] = await ok('plugin:menu|get', { rid: menu, kind: 'Menu', id: 'wrap' });
    assert.equal(await ok('plugin:menu|is_checked', { rid: wrap, kind: 'Check' }), true);
    await ok('plugin:menu|set_checked', { rid: wrap, kind: 'Check', checked: false });
    assert.equal(await ok('plugin:menu|is_checked', { rid: wrap, kind: 'Check' }), false);
    assert.deepEqual(await call('plugin:menu|is_checked', { rid: save, kind: 'MenuItem' }), { ok: false, error: 'a MenuItem has no check mark' });
    await ok('plugin:menu|set_text', { rid: save, kind: 'MenuItem', text: 'Save all' });
    assert.equal(await ok('plugin:menu|text', { rid: save, kind: 'MenuItem' }), 'Save all');
    await ok('plugin:menu|set_enabled', { rid: save, kind: 'MenuItem', enabled: false });
    assert.equal(await ok('plugin:menu|is_enabled', { rid: save, kind: 'MenuItem' }), false);
    assert.deepEqual(await call('plugin:menu|set_accelerator', { rid: save, kind: 'MenuItem', accelerator: 'Ctrl+' }),
      { ok: false, error: 'Ctrl+ is no accelerator' });
    assert.equal(await ok('plugin:menu|get', { rid: menu, kind: 'Menu', id: 'missing' }), null);
    const removed = await ok('plugin:menu|remove_at', { rid: menu, kind: 'Menu', position: 0 });
    assert.deepEqual(removed, [first, 'new', 'MenuItem']);
    await ok('plugin:menu|remove', { rid: menu, kind: 'Menu', item: [save, 'MenuItem'] });
    assert.deepEqual(await ids(), ['open:MenuItem', 'wrap:Check']);
    // A headless run shows no native menu, and says so.
    assert.equal(await ok('plugin:menu|popup', { rid: menu, kind: 'Menu' }), null);
    await waitFor(() => /kivo headless: not doing showing a menu/.test(app.output()), { what: 'the skipped menu' });
    const [def] = await ok('plugin:menu|create_default');
    assert.deepEqual((await ok('plugin:menu|items', { rid: def, kind: 'Menu' })).map(([, , kind]) => kind), ['Submenu', 'Submenu']);
    assert.equal(await ok('plugin:menu|set_as_app_menu', { rid: menu, kind: 'Menu' }), null);
    assert.deepEqual(await ok('plugin:menu|set_as_app_menu', { rid: def, kind: 'Menu' }), [menu, 'bar']);
  });

  test('tray icons are found by their id until they are removed', async () => {
    const [image] = [await ok('plugin:image|new', { rgba: [0, 0, 0, 255], width: 1, height: 1 })];
    const [tray, id] = await ok('plugin:tray|new', { options: { id: 'status', tooltip: 'kivo', icon: image } });
    assert.equal(id, 'status');
    assert.equal(await ok('plugin:tray|get_by_id', { id: 'status' }), tray);
    assert.deepEqual(await call('plugin:tray|new', { options: { id: 'status' } }), { ok: false, error: 'a tray icon status exists already' });
    assert.equal(await ok('plugin:tray|set_tooltip', { rid: tray, tooltip: 'busy' }), null);
    assert.equal(await ok('plugin:tray|set_visible', { rid: tray, visible: false }), null);
    assert.equal(await ok('plugin:tray|remove_by_id', { id: 'status' }), null);
    assert.equal(await ok('plugin:tray|get_by_id', { id: 'status' }), null);
    assert.deepEqual(await call('plugin:tray|set_title', { rid: tray, title: 'x' }), { ok: false, error: `resource ${tray} is no tray icon` });
  });

  test('reveal_item_in_dir takes existing absolute paths and skips the file manager when headless', async () => {
    assert.deepEqual(await call('plugin:opener|reveal_item_in_dir', { path: '/no/such/file' }), { ok: false, error: '/no/such/file does not exist' });
    assert.deepEqual(await call('plugin:opener|reveal_item_in_dir', { path: 'rel/file' }), { ok: false, error: 'rel/file is not an absolute path' });
    assert.equal(await ok('plugin:opener|reveal_item_in_dir', { path: path.join(repoRoot, 'README.md') }), null);
    await waitFor(() => /kivo headless: not doing revealing a file in the file manager/.test(app.output()), { what: 'the skipped reveal' });
  });
});
