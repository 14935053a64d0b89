// The dock's bottom group is one group under one rule, with the dictation button last in it only
// while dictation is on; an entry's menu shows each entry with the icon its dock button has.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { startApp, viewShot, waitFor } from './lib/harness.mjs';

describe('the dock\'s bottom group and entry menu', { timeout: 120_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  // What the bottom group holds, in order: "rule", an entry's id, or the dictation button.
  const bottom = () => js(`const groups = document.querySelectorAll('[data-dock] [data-dock-bottom]');
    return { groups: groups.length, voice: document.querySelectorAll('[data-dock-voice]').length,
      items: [...(groups[0]?.children ?? [])].map((c) => c.hasAttribute('data-dock-dictate') ? 'dictate' : c.getAttribute('data-app') ?? (c.getAttribute('aria-hidden') ? 'rule' : c.tagName)),
      last: groups[0] === document.querySelector('[data-dock]').lastElementChild };`);
  const setVoice = (enabled) => js(`const s = window.__KIVO_STORES__.useSettings.getState();
    s.update({ voice: { ...(s.settings.voice ?? {}), enabled: arguments[0] } });
    return true;`, enabled);

  before(async () => {
    app = await startApp();
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector(\'[data-dock] [data-app="settings"]\')'), { what: 'the dock' });
  });

  after(async () => {
    await app?.stop();
  });

  test('with dictation off the group ends with Settings; turned on, the dictation button comes last in the same group', async () => {
    await setVoice(false);
    const off = await waitFor(async () => { const b = await bottom(); return b.items.includes('dictate') ? null : b; }, { what: 'no dictation button' });
    assert.deepEqual(off, { groups: 1, voice: 0, items: ['rule', 'activity', 'feedback', 'settings'], last: true });
    await setVoice(true);
    const on = await waitFor(async () => { const b = await bottom(); return b.items.includes('dictate') ? b : null; }, { what: 'the dictation button' });
    assert.deepEqual(on, { groups: 1, voice: 0, items: ['rule', 'activity', 'feedback', 'settings', 'dictate'], last: true });
    await viewShot(app, 'dock-bottom-group.png');
  });

  test('the workspace chip counts what needs a look in another workspace in its tone, and breathes for agents working there', async () => {
    const other = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_WORKSPACES__.createWorkspace({ name: 'Other', show: false }).then(done, () => done(null));`);
    assert.ok(other, 'a second workspace');
    // What another window would report of its terminals in that workspace; set again at each look, since the back end's next report replaces it.
    const badgeWith = (activity, expected) => waitFor(() => js(`const ws = window.__KIVO_WORKSPACES__.useWorkspaces;
      ws.setState({ presence: { ...ws.getState().presence, elsewhere: { activity: { [arguments[0]]: arguments[1] } } } });
      const marks = [...document.querySelectorAll('[data-dock] [data-workspace-chip] [data-badge]')];
      return JSON.stringify(marks.map((m) => [m.dataset.badge, m.dataset.tone ?? null, m.textContent, m.classList.contains('kivo-breathe')]));`, other, activity)
      .then((drawn) => (drawn === JSON.stringify(expected) ? drawn : null)),
    { what: `the chip badge ${JSON.stringify(expected)}` });
    await badgeWith({ look: 2, tone: 'danger' }, [['main', 'danger', '2', false]]);
    await viewShot(app, 'dock-workspace-badge.png');
    await badgeWith({ agents: 1 }, [['busy', null, '', true]]);
    await js(`const ws = window.__KIVO_WORKSPACES__.useWorkspaces; const p = { ...ws.getState().presence }; delete p.elsewhere; ws.setState({ presence: p });`);
  });

  test('a right click on Send feedback runs it from a row with its icon, above the entries to show, each with its own icon', async () => {
    const feedback = await app.driver.findElement({ css: '[data-dock] [data-app="feedback"]' });
    await app.driver.actions({ async: true }).contextClick(feedback).perform();
    const rows = await waitFor(() => js(`const m = document.querySelector('[role=menu]');
      return m ? [...m.querySelectorAll('[role^=menuitem]')].map((r) => [r.textContent.replace('✓', ''), r.querySelector('svg')?.dataset.icon ?? null]) : null;`),
    { what: 'the entry menu' });
    assert.deepEqual(rows, [
      ['Send feedback', 'bug'],
      ['Files', 'folder-tree'],
      ['Browser', 'globe'],
      ['Terminal', 'square-terminal'],
      ['Boards', 'layout-dashboard'],
      ['Source control', 'git-branch'],
      ['Pull Requests', 'git-pull-request'],
      ['Activity', 'activity'],
      ['Send feedback', 'bug'],
      ['Reset to default order', null],
      ['Dock settings…', null],
    ]);
    await viewShot(app, 'dock-entry-menu.png');
    await app.driver.actions({ async: true }).sendKeys('\uE00C').perform();
    await waitFor(() => js('return document.querySelector("[role=menu]") === null'), { what: 'the menu closed' });
  });

  test('hiding Activity from its own menu, opened from the keyboard, hands the focus to the last built-in', async () => {
    await js('document.querySelector(\'[data-dock] [data-app="activity"]\').focus(); return true;');
    await app.driver.actions({ async: true }).keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
    await waitFor(() => js('return !!document.querySelector("[role=menu]")'), { what: 'the entry menu' });
    const row = await js(`return [...document.querySelectorAll('[role=menu] [role^=menuitem]')].find((r) => r.textContent.replace('✓', '') === 'Activity') ?? null;`);
    assert.ok(row, 'an Activity row in the menu');
    await row.click();
    const focused = await waitFor(() => js(`return document.querySelector('[data-dock] [data-app="activity"]') ? null : document.activeElement?.closest('[data-dock] [data-app]')?.dataset.app ?? null;`), { what: 'the focus on a dock button' });
    assert.equal(focused, 'pulls');
    await js(`const s = window.__KIVO_STORES__.useSettings.getState(); s.update({ dock: { ...(s.settings.dock ?? {}), hidden: [] } }); return true;`);
    await waitFor(() => js('return !!document.querySelector(\'[data-dock] [data-app="activity"]\')'), { what: 'Activity back in the dock' });
  });
});
