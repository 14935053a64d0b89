// What the browser brings to the rest of the window, in a visible window: the palette's
// "Search browser tabs…" and "Browser history…" run in a Browser view, a right click on a link
// anywhere offers the browser's link menu with its clean tab and profiles, and switching to
// another workspace takes the browser's pages off the screen.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { By, Key } from 'selenium-webdriver';
import { openBrowserWindow, openListedTab, typeAddress } from './lib/browser-window.mjs';
import { invokeOk, screenShot, waitFor } from './lib/harness.mjs';
import { realClick } from './lib/xpointer.mjs';

const RED = '<title>Red page</title><body style="margin:0;background:#ff0000"></body>';

// The colour of one screen pixel, as [r, g, b].
function pixelAt(x, y) {
  const out = execFileSync('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']).toString();
  const m = out.match(/\((\d+),(\d+),(\d+)/);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}
const isRed = (p) => !!p && p[0] > 200 && p[1] < 60 && p[2] < 60;

describe('the browser in the rest of the window', { timeout: 240_000 }, () => {
  let win;
  let app;
  let url;
  let redTab;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  async function runFromPalette(words) {
    await js('document.activeElement && document.activeElement.blur()');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return document.activeElement && document.activeElement.dataset.testid === "palette-input"'), { what: 'the palette input' });
    await app.driver.actions().sendKeys(words).perform();
    await waitFor(() => js(`const o = document.querySelector('[data-testid=palette] [role=option]'); return !!o && o.textContent.includes(arguments[0]);`, words),
      { what: `the palette's row "${words}"` });
    await app.driver.actions().sendKeys(Key.ENTER).perform();
  }

  before(async () => {
    win = await openBrowserWindow(() => RED);
    app = win.app;
    url = `http://127.0.0.1:${win.port}/red.html`;
    redTab = await typeAddress(app, url);
  });

  after(async () => {
    await win?.close();
  });

  test('the palette\'s "Search browser tabs…" opens the view\'s list of its tabs', async () => {
    await runFromPalette('Search browser tabs');
    const rows = await waitFor(() => js(`const m = document.querySelector('[data-search-menu]');
      return m ? [...m.querySelectorAll('[data-search-item]')].map((e) => e.textContent) : null;`), { what: 'the tab search' });
    assert.ok(rows.some((r) => r.includes('Red page')), `the list names the tab: ${rows}`);
    // Each row leads with the site's icon, then the title and the host; the active tab is marked.
    // A page with no icon of its own (this one) leads with the site's letter once its icon's
    // load has failed, or with the icon's image while it is still asked for.
    const row = await js(`const r = [...document.querySelectorAll('[data-search-menu] [data-search-item]')].find((e) => e.textContent.includes('Red page'));
      const first = r.firstElementChild;
      const lead = first ? first.textContent : '';
      const icon = !!first && (first.tagName === 'IMG' || !!first.querySelector('svg') || (first.getAttribute('aria-hidden') !== null && lead.length === 1));
      return { icon, lead, text: r.textContent };`);
    assert.equal(row.icon, true, row.text);
    assert.equal(row.text.slice(row.lead.length), `Red page127.0.0.1:${win.port}✓`);
    assert.equal(await js('return document.activeElement && document.activeElement.placeholder'), 'Filter…');
    screenShot(app, 'browser-tab-search.png');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return !document.querySelector("[data-search-menu]")'), { what: 'the list to close' });
    // The view's own More menu offers the same search.
    await (await app.driver.findElement(By.css('[data-browser-view] [aria-label="More"]'))).click();
    await waitFor(() => js(`const b = [...document.querySelectorAll('[role=menu] [role=menuitem]')].find((e) => e.textContent.startsWith('Search tabs…'));
      b?.click(); return !!b;`), { what: 'the menu entry Search tabs…' });
    await waitFor(() => js('return !!document.querySelector("[data-search-menu] [data-search-item]")'), { what: 'the tab search from the menu' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return !document.querySelector("[data-search-menu]")'), { what: 'the list to close again' });
  });

  test('a tab picked from the strip\'s list ends 16 px inside the strip', async () => {
    const ids = [];
    for (let i = 0; i < 14; i++) ids.push((await openListedTab(app.driver, { url: `${url}?n=${i}` })).id);
    await waitFor(() => js('return !!document.querySelector("[data-browser-view] [data-strip-more]")'), { what: 'the list button of a full strip' });
    // The tab ids in the strip's order, and the first one wholly right of the strip's visible part that is not the last.
    const place = (id) => js(`const s = document.querySelector('[data-browser-view] [data-strip-scroll]');
      const t = s.querySelector('[data-strip-tab="' + CSS.escape(arguments[0]) + '"]');
      const a = s.getBoundingClientRect(); const b = t.getBoundingClientRect();
      return { before: b.left - a.left, after: a.right - b.right, scroll: s.scrollLeft, max: s.scrollWidth - s.clientWidth };`, id);
    const order = await js('return [...document.querySelectorAll("[data-browser-view] [data-strip-scroll] [data-strip-tab]")].map((e) => e.dataset.stripTab)');
    let pick = null;
    for (const id of order.slice(0, -1)) if ((await place(id)).before > (await js('return document.querySelector("[data-browser-view] [data-strip-scroll]").clientWidth'))) { pick = id; break; }
    assert.ok(pick, `a tab out of view to the right among ${order.length}`);
    await (await app.driver.findElement(By.css('[data-browser-view] [data-strip-more]'))).click();
    await waitFor(() => js('const o = document.querySelector("[data-search-menu] [data-search-item=\'" + CSS.escape(arguments[0]) + "\']"); o?.click(); return !!o;', pick), { what: 'the picked tab in the list' });
    const at = await waitFor(async () => { const p = await place(pick); return p.after >= 0 && p.after < 40 ? p : null; }, { what: 'the picked tab in view' });
    assert.ok(Math.abs(at.after - 16) <= 0.5, `the picked tab ends ${at.after} px before the strip's end (${JSON.stringify(at)})`);
    // The first tab back: the strip at its start.
    await (await app.driver.findElement(By.css('[data-browser-view] [data-strip-more]'))).click();
    await waitFor(() => js('const o = document.querySelector("[data-search-menu] [data-search-item=\'" + CSS.escape(arguments[0]) + "\']"); o?.click(); return !!o;', order[0]), { what: 'the first tab in the list' });
    await waitFor(async () => (await place(order[0])).scroll === 0, { what: 'the strip back at its start' });
    screenShot(app, 'browser-strip-margin.png');
    for (const id of ids) await js('return window.__KIVO_INTERNALS__.invoke("browser_tab_close", { id: arguments[0] }).catch(() => null)', id);
  });

  test('the palette\'s "Browser history…" shows the visit', async () => {
    await runFromPalette('Browser history');
    await waitFor(() => js(`return [...document.querySelectorAll('[role=dialog]')].some((d) => d.textContent.includes('Red page'));`),
      { what: 'the history with the visit' });
    screenShot(app, 'browser-history.png');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js(`return ![...document.querySelectorAll('[role=dialog]')].some((d) => d.textContent.includes('Red page'));`), { what: 'the history to close' });
  });

  test('a right click on a link of the window offers the browser\'s menu, and its clean tab opens', async () => {
    await invokeOk(app.driver, 'browser_profile_add', { name: 'Work', color: '#3366ff' });
    await js(`const a = document.createElement('a'); a.href = arguments[0]; a.textContent = 'a link'; a.id = 'slot-link';
      a.style.cssText = 'position:fixed;left:20px;bottom:20px;z-index:99999;background:#fff;padding:4px'; document.body.appendChild(a);`, url.replace('red', 'linked'));
    const link = await app.driver.findElement(By.id('slot-link'));
    const labels = await waitFor(async () => {
      await app.driver.actions().contextClick(link).perform();
      const got = await js(`return [...document.querySelectorAll('[role=menu] [role=menuitem]')].map((e) => e.textContent);`);
      if (got.length === 0) return null;
      if (!got.some((l) => l.includes('Open in Work'))) {
        await app.driver.actions().sendKeys(Key.ESCAPE).perform();
        return null;
      }
      return got;
    }, { what: 'the link menu with the profile' });
    screenShot(app, 'browser-link-menu.png');
    assert.ok(labels.some((l) => l.startsWith('Open in clean tab')), `the browser's item: ${labels}`);
    assert.ok(labels.some((l) => l.startsWith('Copy link')), `the shell's items stay: ${labels}`);
    await js(`[...document.querySelectorAll('[role=menu] [role=menuitem]')].find((e) => e.textContent.startsWith('Open in clean tab')).click()`);
    await waitFor(() => js(`return Object.values(window.__KIVO_BROWSER__.useBrowser.getState().tabs)
      .some((t) => t.url.endsWith('/linked.html') && t.session && t.session.kind === 'clean');`), { what: 'the clean tab on the link' });
    await js('document.getElementById("slot-link").remove()');
  });

  test('switching to another workspace takes the browser\'s page off the screen', async () => {
    // Back to the red page's tab in the view, shown natively.
    await (await app.driver.findElement(By.css(`[data-strip-tab="${redTab}"]`))).click();
    const at = await js(`const r = document.querySelector('[data-browser-view] [data-browser-surface]').getBoundingClientRect();
      return { x: Math.round(window.screenX + r.left + r.width / 2), y: Math.round(window.screenY + r.top + r.height / 2) };`);
    await waitFor(() => isRed(pixelAt(at.x, at.y)), { what: 'the red page on the screen' });
    // Pressed with the real pointer, as a hand does: the window takes the keyboard back from the
    // page shown natively, and the press counts as the user's. The driver's click sends neither
    // (no pointer press reaches the page), so whether the dialog asked for may take the keyboard
    // would depend on where the keyboard happened to be.
    await realClick(app.driver, '[data-workspace-chip]');
    await (await waitFor(async () => (await app.driver.findElements(By.css('[data-workspace-action="New workspace…"]')))[0] ?? null, { what: 'the workspace menu' })).click();
    // The dialog asked for takes the keyboard (a passive card would be an alert dialog); the
    // workspace menu is a dialog too, so its own filter field must not pass for the name field.
    const name = await waitFor(async () => (await app.driver.findElements(By.css('[role=dialog][aria-modal=true] input')))[0] ?? null, { what: 'the new workspace dialog' });
    await name.sendKeys('Elsewhere');
    await (await app.driver.findElement(By.css('[data-workspace-dialog-submit]'))).click();
    await waitFor(() => js('return !document.querySelector("[data-browser-view]")'), { what: 'the other workspace without the Browser view' });
    await waitFor(() => !isRed(pixelAt(at.x, at.y)), { what: 'the page to leave the screen' });
    screenShot(app, 'browser-other-workspace.png');
    const shown = await js(`return Object.values(window.__KIVO_BROWSER__.useBrowser.getState().tabs).filter((t) => t.url === arguments[0]).map((t) => t.id);`, url);
    assert.ok(shown.length >= 1);
  });
});
