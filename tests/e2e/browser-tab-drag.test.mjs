// Dragging tabs with the real pointer (xdotool under openbox): in the strip a tab dropped between
// two members joins their group and one dropped among plain tabs leaves it; the column takes the
// same drags. Only a tab onto another tab of its view moves anything: a group's chip or header is
// not dragged, the empty end of a strip or column takes no drop, and a tab dropped on a tab of
// another Browser view stays where it was. Every step is read from the views' saved state.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { screenShot, waitFor, waitForWorkspace } from './lib/harness.mjs';
import { openBrowserWindow } from './lib/browser-window.mjs';
import { painted } from './lib/paint.mjs';
import { dragWithPointer, pointerOffset } from './lib/drag.mjs';

describe('dragging tabs in the real window', { timeout: 150_000 }, () => {
  let app;
  let close;
  let port;
  let offset;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const firstView = () => js('return document.querySelector("[data-browser-view]").dataset.browserView');
  // The view's list as titles, a group member as "title:group name".
  const listOf = async (view) => js(`const st = window.__KIVO_STORES__.useStage.getState().views[arguments[0]].state;
    const names = Object.fromEntries((st.groups ?? []).map((g) => [g.id, g.name]));
    return st.tabs.map((t) => t.group ? t.title + ':' + names[t.group] : t.title);`, view ?? (await firstView()));
  const menuItems = () => js(`return [...document.querySelectorAll('[role="menu"] [role^="menuitem"]')].map((e) => e.textContent)`);
  const pick = async (starts) => {
    const item = await waitFor(async () => (await app.driver.findElements(By.xpath(`//*[@role="menu"]//*[starts-with(@role,"menuitem")][starts-with(normalize-space(.), "${starts}")]`)))[0], { what: `the item ${starts}` });
    await item.click();
    await waitFor(async () => ((await menuItems()).length === 0 ? true : null), { what: 'the menu to close' });
  };
  const idOf = async (title, view) => js(`const st = window.__KIVO_STORES__.useStage.getState().views[arguments[0]].state;
    return st.tabs.find((t) => t.title === arguments[1])?.id ?? null;`, view ?? (await firstView()), title);
  const type = async (text) => {
    const el = await app.driver.findElement(By.css('[data-browser-address]'));
    await el.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await el.sendKeys(text, Key.ENTER);
  };
  // The middle of an element on the screen, or a point given in the interface's own pixels.
  const centre = async (css) => {
    if (Array.isArray(css)) return css.map((v, i) => Math.round(v + offset[i]));
    const box = await waitFor(() => js('const e = document.querySelector(arguments[0]); if (!e) return null; const b = e.getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2];', css), { what: css });
    return box.map((v, i) => Math.round(v + offset[i]));
  };
  const drag = async (fromCss, toCss) => {
    const [from, to] = [await centre(fromCss), await centre(toCss)];
    await dragWithPointer({ x: from[0], y: from[1] }, { x: to[0], y: to[1] });
  };
  const expectList = (want, view) => waitFor(async () => JSON.stringify(await listOf(view)) === JSON.stringify(want), { what: want.join(' ') })
    .catch(async (e) => { throw new Error(`${e.message}: the list is ${(await listOf(view)).join(' ')}`); });
  const stripTab = async (title, view) => `[data-browser-view="${view ?? (await firstView())}"] [data-strip-tab="${await idOf(title, view)}"]`;
  const columnTab = async (title) => `[data-column-tab="${await idOf(title)}"]`;

  before(async () => {
    ({ app, port, close } = await openBrowserWindow((url) => `<title>${url.slice(1)}</title><p>${url}</p>`));
    for (const [i, name] of ['one', 'two', 'three', 'four'].entries()) {
      if (i > 0) {
        await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
        await waitFor(async () => ((await listOf()).length === i + 1 ? true : null), { what: `tab ${i + 1}` });
      }
      await type(`127.0.0.1:${port}/${name}`);
      await waitFor(async () => ((await listOf())[i] === name ? true : null), { what: `the page ${name}` });
    }
    // "two" and "three" make the group "work".
    await app.driver.actions().contextClick(await app.driver.findElement(By.css(await stripTab('two')))).perform();
    await pick('Add tab to new group');
    const field = await waitFor(async () => (await app.driver.findElements(By.css('[data-group-rename]')))[0], { what: 'the rename field' });
    await field.sendKeys('work', Key.ENTER);
    await app.driver.actions().contextClick(await app.driver.findElement(By.css(await stripTab('three')))).perform();
    await pick('work (1)');
    await expectList(['one', 'two:work', 'three:work', 'four']);
    offset = await pointerOffset(app.driver);
  });

  after(async () => {
    await close?.();
  });

  // What a drag that moves nothing leaves: the lists as they were once the pointer is released.
  const unchanged = async (want, view, what) => {
    await painted(app.driver, { what });
    await expectList(want, view);
  };
  const lineOf = (css) => js('return getComputedStyle(document.querySelector(arguments[0])).boxShadow', css);

  test('in the strip a tab joins a group between its members and leaves it among plain tabs; the chip and the empty end move nothing', async () => {
    await drag(await stripTab('four'), await stripTab('three'));
    await expectList(['one', 'two:work', 'four:work', 'three:work']);
    await drag(await stripTab('two'), await stripTab('one'));
    await expectList(['two', 'one', 'four:work', 'three:work']);
    // Onto the right-hand neighbour: nothing changes.
    await drag(await stripTab('two'), await stripTab('one'));
    await unchanged(['two', 'one', 'four:work', 'three:work'], undefined, 'the drop onto the neighbour');
    // (Pictured before the drops that are refused: their drag images glide back for a while.)
    screenShot(app, 'tab-drag-strip.png');
    const gid = await js('return window.__KIVO_STORES__.useStage.getState().views[arguments[0]].state.groups[0].id', await firstView());
    assert.equal(await js('return document.querySelector(arguments[0]).getAttribute("draggable")', `[data-group-chip="${gid}"]`), null);
    await drag(`[data-group-chip="${gid}"]`, await stripTab('two'));
    await unchanged(['two', 'one', 'four:work', 'three:work'], undefined, 'the chip released on a tab');
    // The strip's empty space right of the last tab is no place to drop one.
    const strip = await js(`const last = [...document.querySelectorAll('[data-browser-view] [data-strip-tab]')].at(-1).getBoundingClientRect();
      return [last.right + 60, last.y + last.height / 2];`);
    await drag(await stripTab('one'), strip);
    await unchanged(['two', 'one', 'four:work', 'three:work'], undefined, 'the tab released on the empty strip');
    // A grouped tab carries its group's colour (grey, #8a8f98) along its bottom edge.
    assert.equal(await lineOf(await stripTab('four')), 'rgb(138, 143, 152) 0px -2px 0px 0px inset');
    assert.equal(await lineOf(await stripTab('one')), 'none');
  });

  test('in the column a tab joins a group the same way; the group header and the empty end move nothing', async () => {
    await (await app.driver.findElement(By.css('[data-browser-view] [aria-label="More"]'))).click();
    await pick('Vertical tabs');
    await waitFor(() => js('return !!document.querySelector("[data-browser-column] [data-column-tab]")'), { what: 'the column' });
    // As a list the column's items are short enough to be all on the screen.
    await (await app.driver.findElement(By.css('[data-browser-column] [data-column-mode]'))).click();
    await waitFor(async () => (await js('return document.querySelector("[data-browser-column] [data-column-mode]").dataset.columnMode')) === 'list', { what: 'the list' });
    await drag(await columnTab('two'), await columnTab('three'));
    await expectList(['one', 'four:work', 'two:work', 'three:work']);
    await painted(app.driver, { what: 'tab-drag-column.png' });
    screenShot(app, 'tab-drag-column.png');
    const gid = await js('return window.__KIVO_STORES__.useStage.getState().views[arguments[0]].state.groups[0].id', await firstView());
    // The list's empty space below the last item.
    const list = '[data-browser-column] [role="list"]';
    const end = await js(`const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [b.x + b.width / 2, b.bottom - 20];`, list);
    assert.equal(await js('return document.querySelector(arguments[0]).getAttribute("draggable")', `[data-group-header="${gid}"]`), null);
    await drag(`[data-group-header="${gid}"]`, end);
    await unchanged(['one', 'four:work', 'two:work', 'three:work'], undefined, 'the header released at the end');
    await drag(await columnTab('one'), end);
    await unchanged(['one', 'four:work', 'two:work', 'three:work'], undefined, 'the tab released at the end');
    // The column's items of a group carry no line of their own: the section's header names the group.
    assert.equal(await lineOf(await columnTab('two')), 'none');
    // Enter on the header is not one of its keys: the group stays open.
    await js('document.querySelector(arguments[0]).focus()', `[data-group-header="${gid}"]`);
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    await painted(app.driver, { what: 'Enter on the header' });
    assert.equal(await js('return window.__KIVO_STORES__.useStage.getState().views[arguments[0]].state.groups[0].collapsed ?? null', await firstView()), null);
    await (await app.driver.findElement(By.css('[data-browser-view] [aria-label="More"]'))).click();
    await pick('Vertical tabs');
    await waitFor(() => js('return !document.querySelector("[data-browser-column]")'), { what: 'the strip again' });
  });

  test('a tab dropped on a tab of another Browser view stays in its own view', async () => {
    const first = await firstView();
    // Added before the first workspace is mounted, the view would be dropped by the mount.
    await waitForWorkspace(app);
    const second = await js('return window.__KIVO_STORES__.useStage.getState().addView("browser")');
    await waitFor(() => js('return document.querySelectorAll("[data-browser-view]").length >= 2'), { what: 'the second Browser view' });
    // The second view gets a tab of the first through "Move to".
    await app.driver.actions().contextClick(await app.driver.findElement(By.css(await stripTab('one', first)))).perform();
    await waitFor(async () => (await menuItems()).some((t) => /^Browser \d/.test(t)), { what: 'the Move to item' });
    await js('[...document.querySelectorAll("[role^=menuitem]")].find((e) => /^Browser \\d/.test(e.textContent)).click()');
    await expectList(['one'], second);
    await expectList(['four:work', 'two:work', 'three:work'], first);
    const visible = await js(`return [...document.querySelectorAll("[data-browser-view]")].map((v) => { const b = v.getBoundingClientRect(); return b.width > 100 && b.height > 100; })`);
    assert.deepEqual(visible, [true, true], 'both views on the screen');
    await drag(await stripTab('two', first), await stripTab('one', second));
    await unchanged(['one'], second, 'the tab released on the other view');
    await expectList(['four:work', 'two:work', 'three:work'], first);
    await painted(app.driver, { what: 'tab-drag-views.png' });
    screenShot(app, 'tab-drag-views.png');
  });
});
