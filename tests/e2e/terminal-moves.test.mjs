// Terminals moved between tabs the way a move between windows carries them, in the real window
// with real shells: the hand-over record holds the tab's activity mark and its programs' status
// reports, and the adopting tab shows them again; a record keeps its workspace when the window
// has that workspace mounted or can mount it, and goes to the shown one otherwise. Deleting a
// workspace asks the back end what runs in its terminals, so a program that prints nothing is
// named in the question too.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { settle, startApp, waitFor } from './lib/harness.mjs';

describe('terminals carried from one tab to another', { timeout: 240_000 }, () => {
  let app;
  let project;
  let shown;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const tabOf = (id) => settle(app.driver, `(id) => window.__KIVO_TERMINALS__().then(({ store }) => store.getState().tabs[id] ?? null)`, id);
  // A new terminal of the project, running, in the given workspace (the shown one when none).
  const open = async (workspace) => {
    const id = await settle(app.driver, `(root, workspace) => window.__KIVO_TERMINALS__().then(({ store }) =>
      store.getState().create(root, { select: false, ...(workspace ? { workspace } : {}) }))`, project, workspace ?? null);
    await waitFor(async () => (await tabOf(id))?.status === 'running', { what: `${id} running` });
    return id;
  };
  const send = (id, text) => settle(app.driver, `(id, text) => window.__KIVO_TERMINALS__().then(({ store }) => store.getState().sendText(id, text))`, id, text);
  // Hands the tab over, forgets it and adopts the record in a new tab, as two windows do.
  const move = (id, change = {}) => settle(app.driver, `(id, change) => window.__KIVO_TERMINALS__().then(async ({ store }) => {
      const record = await store.getState().handOver(id);
      store.getState().forget(id);
      const adopted = await store.getState().adopt({ ...record, ...change }, { select: false });
      return { record, tab: store.getState().tabs[adopted] };
    })`, id, change);

  before(async () => {
    project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-moves-')));
    app = await startApp({ env: { SHELL: '/bin/bash' } });
    await waitFor(() => js('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState(); return !!s && s.current !== null && typeof window.__KIVO_TERMINALS__ === "function"'),
      { what: 'the window showing a workspace' });
    shown = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    assert.equal(await settle(app.driver, `(root) => window.__KIVO_TERMINALS__().then(({ projects }) => projects.getState().open(root)).then(() => true)`, project), true);
  });

  after(async () => {
    await app?.stop();
    if (project) fs.rmSync(project, { recursive: true, force: true });
  });

  test('a tab a program\'s notification left waiting for the user is still waiting after the move', async () => {
    const id = await open();
    await send(id, "printf '\\033]9;Needs a decision\\007'; sleep 60\r");
    await waitFor(async () => ((await tabOf(id)).activity === 'blocked' ? true : null), { what: 'the tab waiting for the user' });
    const { record, tab } = await move(id);
    assert.deepEqual(record.activity.mark, { activity: 'blocked', kind: 'unknown', message: 'Needs a decision' });
    assert.deepEqual({ activity: tab.activity, message: tab.message, blockKind: tab.blockKind, status: tab.status },
      { activity: 'blocked', message: 'Needs a decision', blockKind: 'unknown', status: 'running' });
  });

  test('a program\'s status reports come with the move, and the adopted tab reads them', async () => {
    const id = await open();
    const msg = Buffer.from('Proceed with the migration?').toString('base64');
    await send(id, `printf '\\033]7501;state=blocked:kind=question:msg=${msg}\\007'; sleep 60\r`);
    await waitFor(async () => ((await tabOf(id)).blockKind === 'question' ? true : null), { what: 'the tab asking its question' });
    const { record, tab } = await move(id);
    assert.equal(record.activity.mark, null, 'a reported block is carried by its record, not as a mark');
    assert.deepEqual(record.activity.records, [{ id: '', state: 'blocked', kind: 'question', msg: 'Proceed with the migration?', app: null }]);
    assert.deepEqual({ activity: tab.activity, message: tab.message, blockKind: tab.blockKind },
      { activity: 'blocked', message: 'Proceed with the migration?', blockKind: 'question' });
  });

  test('a record keeps a workspace this window has mounted or can mount; another goes to the shown one', async () => {
    const mounted = await settle(app.driver, '() => window.__KIVO_WORKSPACES__.createWorkspace({ name: "Mounted", show: false })');
    const parked = await settle(app.driver, '() => window.__KIVO_WORKSPACES__.createWorkspace({ name: "Not mounted", show: false })');
    assert.equal(await settle(app.driver, '(id) => window.__KIVO_WORKSPACES__.switcher.mountParked(id)', mounted), true);
    const ws = await js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return { current: s.current, mounted: s.mounted };');
    assert.equal(ws.current, shown);
    assert.ok(ws.mounted.includes(mounted) && !ws.mounted.includes(parked), JSON.stringify(ws));
    for (const [from, kept] of [[mounted, mounted], [parked, parked], ['w-00000000', shown]]) {
      const { tab } = await move(await open(), { workspace: from });
      assert.equal(tab.workspace, kept, `a record of ${from}`);
    }
  });

  test('deleting a workspace names what its terminals run, programs that print nothing too', async () => {
    const doomed = await settle(app.driver, '() => window.__KIVO_WORKSPACES__.createWorkspace({ name: "Doomed", show: false })');
    assert.equal(await settle(app.driver, '(id) => window.__KIVO_WORKSPACES__.switcher.mountParked(id)', doomed), true);
    const quiet = await open(doomed);
    await send(quiet, 'sleep 300\r');
    const reader = await open(doomed);
    await send(reader, 'cat\r');
    await waitFor(async () => ((await tabOf(quiet)).program === 'sleep' && (await tabOf(reader)).program === 'cat' ? true : null), { what: 'both programs in front' });
    // Quiet for a while, neither reads as working any more.
    await waitFor(async () => ((await tabOf(quiet)).activity !== 'working' && (await tabOf(reader)).activity !== 'working' ? true : null),
      { what: 'both tabs quiet', timeoutMs: 20_000 });
    // The question stays open until answered: it is asked, not awaited.
    await js('window.__KIVO_WORKSPACES__.askDeleteWorkspace(arguments[0]); return true;', doomed);
    const dialog = await waitFor(() => js('const d = window.__KIVO_STORES__.useUi.getState().dialog; return d ? { title: d.title, message: d.message } : null'), { what: 'the delete question' });
    assert.equal(dialog.title, 'Delete \u201cDoomed\u201d?');
    assert.ok(dialog.message.startsWith('2 terminals are running: sleep, cat. They stop. '), dialog.message);
    await js('const ui = window.__KIVO_STORES__.useUi.getState(); const d = ui.dialog; d.onCancel(); ui.retractDialog(d); return true;');
    assert.ok((await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().order')).includes(doomed), 'nothing was deleted');
  });
});
