// Tab groups in the real window: a tab goes into a new group and is named there, another joins
// it from the tab menu, the group menu colours and collapses it, a tab leaves it again, and the
// vertical column shows the group as a section; every step is kept in the view's state.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { screenShot, sleep, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { openBrowserWindow } from './lib/browser-window.mjs';

describe('tab groups of a Browser view in the real window', { timeout: 110_000 }, () => {
  let app;
  let close;
  let port;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const view = () => js(`const id = document.querySelector('[data-browser-view]').dataset.browserView;
    const st = window.__KIVO_STORES__.useStage.getState().views[id].state;
    return { tabs: st.tabs.map((t) => ({ id: t.id, title: t.title, group: t.group ?? null })), groups: st.groups ?? [], active: st.active };`);
  const strip = () => js(`const id = document.querySelector('[data-browser-view]').dataset.browserView;
    const tabs = window.__KIVO_STORES__.useStage.getState().views[id].state.tabs;
    return [...document.querySelectorAll('[data-browser-view] [data-group-chip], [data-browser-view] [data-strip-tab]')]
      .map((e) => e.dataset.groupChip ? 'chip:' + e.textContent : tabs.find((t) => t.id === e.dataset.stripTab)?.title)`);
  const menuItems = () => js(`return [...document.querySelectorAll('[role="menu"] [role^="menuitem"]')].map((e) => e.textContent)`);
  const pick = async (starts) => {
    const item = await waitFor(async () => (await app.driver.findElements(By.xpath(`//*[@role="menu"]//*[starts-with(@role,"menuitem")][starts-with(normalize-space(.), "${starts}")]`)))[0], { what: `the item ${starts}` });
    await item.click();
    await waitFor(async () => ((await menuItems()).length === 0 ? true : null), { what: 'the menu to close' });
  };
  const tabEl = async (title) => {
    const id = (await view()).tabs.find((t) => t.title === title)?.id;
    if (!id) throw new Error(`no tab ${title}`);
    return app.driver.findElement(By.css(`[data-browser-view] [data-strip-tab="${id}"]`));
  };
  const tabMenu = async (title) => {
    await app.driver.actions().contextClick(await tabEl(title)).perform();
    await waitFor(async () => (await menuItems()).length > 0, { what: 'the tab menu' });
  };
  const type = async (text) => {
    const el = await app.driver.findElement(By.css('[data-browser-address]'));
    await el.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await el.sendKeys(text, Key.ENTER);
  };

  before(async () => {
    ({ app, port, close } = await openBrowserWindow((url) => `<title>${url.slice(1)}</title><p>${url}</p>`));
    for (const [i, name] of ['one', 'two', 'three'].entries()) {
      if (i > 0) {
        await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
        await waitFor(async () => ((await view()).tabs.length === i + 1 ? true : null), { what: `tab ${i + 1}` });
      }
      await type(`127.0.0.1:${port}/${name}`);
      await waitFor(async () => ((await view()).tabs[i]?.title === name ? true : null), { what: `the page ${name}` });
    }
  });

  after(async () => {
    await close?.();
  });

  test('a new group is named in place, another tab joins it from the menu', async () => {
    await tabMenu('two');
    const items = await menuItems();
    assert.ok(items.includes('Add tab to new group'), items.join(' | '));
    assert.ok(!items.includes('Remove from group'));
    await pick('Add tab to new group');
    const field = await waitFor(async () => (await app.driver.findElements(By.css('[data-group-rename]')))[0], { what: 'the rename field' });
    assert.equal(await field.getAttribute('placeholder'), 'Name this group');
    assert.equal(await js('return document.activeElement?.dataset.groupRename ?? null'), await field.getAttribute('data-group-rename'));
    await field.sendKeys('work');
    assert.equal(await field.getAttribute('value'), 'work');
    await field.sendKeys(Key.ENTER);
    await waitFor(async () => ((await view()).groups[0]?.name === 'work' ? true : null), { what: 'the group named' });
    let st = await view();
    assert.equal(st.groups.length, 1);
    assert.equal(st.groups[0].color, 'grey');
    const gid = st.groups[0].id;
    assert.deepEqual(st.tabs.map((t) => t.group), [null, gid, null]);

    await tabMenu('three');
    const offered = await menuItems();
    assert.ok(offered.some((t) => t.startsWith('work (1)')), offered.join(' | '));
    await pick('work (1)');
    await waitFor(async () => ((await view()).tabs[2].group === gid ? true : null), { what: 'three in the group' });
    assert.deepEqual(await strip(), ['one', 'chip:work', 'two', 'three']);
    // The chip renames on a double-click and Escape keeps the old name.
    await app.driver.actions().doubleClick(await app.driver.findElement(By.css(`[data-group-chip="${gid}"]`))).perform();
    const again = await waitFor(async () => (await app.driver.findElements(By.css('[data-group-rename]')))[0], { what: 'the rename field again' });
    await again.sendKeys('other');
    await again.sendKeys(Key.ESCAPE);
    await waitFor(async () => ((await app.driver.findElements(By.css('[data-group-rename]'))).length === 0 ? true : null), { what: 'the field to close' });
    assert.equal((await view()).groups[0].name, 'work');
  });

  test('the group menu colours and collapses the group; collapsing moves the selection out', async () => {
    const gid = (await view()).groups[0].id;
    await (await tabEl('three')).click();
    await app.driver.actions().contextClick(await app.driver.findElement(By.css(`[data-group-chip="${gid}"]`))).perform();
    await waitFor(async () => (await menuItems()).length > 0, { what: 'the group menu' });
    const menuAt = Date.now(); // the chip's right press was taken before its menu showed
    const items = await menuItems();
    for (const label of ['Rename group', 'Collapse group', 'New tab in group', 'Grey', 'Blue', 'Orange', 'Move group left', 'Move group right', 'Ungroup', 'Close group (2)'])
      assert.ok(items.some((t) => t.startsWith(label)), `${label} in ${items.join(' | ')}`);
    await pick('Blue');
    await waitFor(async () => ((await view()).groups[0].color === 'blue' ? true : null), { what: 'the group blue' });
    await painted(app.driver, { what: 'the blue group' });
    screenShot(app, 'tab-groups-strip.png');

    // A click while the colour's menu is still going would only close it.
    await waitFor(async () => (await menuItems()).length === 0, { what: 'the group menu closed' });
    // A chip takes no plain click for 400 ms after its right press (some pointer drivers follow a
    // right press with one); a quick run gets here sooner than a hand would.
    await sleep(Math.max(0, menuAt + 450 - Date.now()));
    const collapsed = async () => ((await view()).groups[0].collapsed === true ? true : null);
    // A click the strip was still laying out for is lost; it is made again while the group is open.
    await waitFor(async () => {
      if (await collapsed()) return true;
      await (await app.driver.findElement(By.css(`[data-group-chip="${gid}"]`))).click();
      return waitFor(collapsed, { what: 'the group collapsed', timeoutMs: 3_000 });
    }, { what: 'the group collapsed', timeoutMs: 30_000 });
    const st = await view();
    // "three" was active; the selection went to a tab that stays visible.
    assert.equal(st.active, st.tabs.find((t) => t.title === 'one').id);
    assert.deepEqual(await strip(), ['one', 'chip:work2']);
    const label = await app.driver.findElement(By.css(`[data-group-chip="${gid}"]`)).getAttribute('aria-label');
    assert.equal(label, 'Group work, collapsed, 2 tabs');
    screenShot(app, 'tab-groups-collapsed.png');
    await (await app.driver.findElement(By.css(`[data-group-chip="${gid}"]`))).click();
    await waitFor(async () => ((await view()).groups[0].collapsed === undefined ? true : null), { what: 'the group expanded' });
  });

  test('a tab leaves the group from its menu; the column shows the group as a section', async () => {
    const gid = (await view()).groups[0].id;
    await tabMenu('two');
    await pick('Remove from group');
    // It goes after the group's last remaining member.
    await waitFor(async () => (JSON.stringify((await view()).tabs.map((t) => [t.title, t.group])) === JSON.stringify([['one', null], ['three', gid], ['two', null]]) ? true : null),
      { what: 'two out of the group' });
    await (await app.driver.findElement(By.css('[data-browser-view] [aria-label="More"]'))).click();
    await pick('Vertical tabs');
    const header = await waitFor(async () => (await app.driver.findElements(By.css(`[data-browser-column] [data-group-header="${gid}"]`)))[0], { what: 'the group header in the column' });
    assert.match(await js('return arguments[0].textContent', header), /work\s*1/);
    await painted(app.driver, { what: 'the group in the column' });
    screenShot(app, 'tab-groups-column.png');
    await header.click();
    await waitFor(async () => ((await view()).groups[0].collapsed === true ? true : null), { what: 'collapsed from the column' });
    assert.equal((await app.driver.findElements(By.css(`[data-browser-column] [data-column-section="g:${gid}"] [data-column-tab]`))).length, 0);
  });
});
