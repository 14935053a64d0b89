// The first search typed by a user who never set the browser up, in the real window on a fresh
// home: the words bring up the browser's setup at its search-engine step (not the lone engine
// question), a setup closed without an engine searches nothing and is not marked done, and a
// setup gone through to its end searches with the engine it left chosen.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { freshHome, waitFor } from './lib/harness.mjs';
import { openBrowserWindow } from './lib/browser-window.mjs';

describe('the first search on a fresh home', { timeout: 180_000 }, () => {
  let w;
  let app;
  const asked = [];
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const browserPrefs = () => js('return window.__KIVO_STORES__.useSettings.getState().settings.browser ?? null');
  const activeTab = () => js(`const v = document.querySelector("[data-browser-view]");
    const active = v && window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state?.active;
    return active ? window.__KIVO_BROWSER__.useBrowser.getState().tabs[active] ?? null : null;`);
  const typeWords = async (words) => {
    const field = await app.driver.findElement({ css: '[data-browser-address]' });
    await field.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await field.sendKeys(words, Key.ENTER);
  };
  // The titles of the dialogs on screen.
  const dialogs = () => js('return [...document.querySelectorAll("[role=dialog], [role=alertdialog]")].map((d) => d.querySelector("h2")?.textContent ?? "")');
  const step = () => js('return document.querySelector("[data-setup-step]")?.dataset.setupStep ?? null');
  const press = (label) => js(`const b = [...document.querySelectorAll('[data-setup-actions] button')].find((x) => x.textContent.trim() === arguments[0]);
    if (!b || b.disabled) return false; b.click(); return true;`, label);

  before(async () => {
    w = await openBrowserWindow((p) => { asked.push(p); return '<title>results</title><body>results</body>'; }, { home: freshHome() });
    app = w.app;
    await waitFor(() => js('return window.__KIVO_STORES__.useSettings.getState().loaded === true'), { what: 'the settings' });
    assert.equal((await browserPrefs())?.setup, undefined, 'a fresh home has not been through the setup');
  });

  after(async () => {
    await w?.close();
  });

  test('the words open the setup at its engine step; closing it searches nothing and leaves it to do', async () => {
    await typeWords('two words');
    await waitFor(async () => ((await step()) === 'engine' ? true : null), { what: 'the setup at its engine step' });
    const titles = await dialogs();
    assert.deepEqual(titles, ['Set up the browser']);
    await js('document.querySelector("[data-setup-step]").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true }))');
    await waitFor(async () => ((await dialogs()).length === 0 ? true : null), { what: 'the setup closed' });
    const prefs = await browserPrefs();
    assert.equal(prefs?.setup, undefined, 'a setup nobody finished is not done');
    assert.equal(prefs?.searchEngine, undefined);
    assert.ok(!asked.some((p) => p.startsWith('/s?')), 'nothing was searched');
  });

  test('a setup gone through with an engine chosen ends done, and the words are searched with it', async () => {
    await typeWords('two words');
    await waitFor(async () => ((await step()) === 'engine' ? true : null), { what: 'the setup again' });
    await js('document.querySelector("[data-setup-step] [data-engine=custom]").click()');
    const field = await waitFor(async () => (await app.driver.findElements({ css: '[data-setup-step] input' }))[0], { what: 'the search URL field' });
    await field.sendKeys(`http://127.0.0.1:${w.port}/s?q=%s`);
    await waitFor(() => press('Search with custom search'), { what: 'the engine confirmed' });
    await waitFor(async () => ((await step()) === 'profiles' ? true : null), { what: 'the profiles step' });
    assert.equal(await press('Skip'), true);
    await waitFor(async () => ((await step()) === 'default' ? true : null), { what: 'the default-browser step' });
    assert.equal(await press('Finish'), true);
    await waitFor(() => asked.includes('/s?q=two+words'), { what: 'the search at the chosen engine' }).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(asked)} ${JSON.stringify(await browserPrefs())} ${JSON.stringify(await activeTab())} ${JSON.stringify(await dialogs())}`); });
    const prefs = await browserPrefs();
    assert.equal(prefs.setup, 'done');
    assert.equal(prefs.searchEngine, 'custom');
    await waitFor(async () => ((await activeTab())?.url === `http://127.0.0.1:${w.port}/s?q=two+words` ? true : null), { what: 'the tab on the results' });
  });
});
