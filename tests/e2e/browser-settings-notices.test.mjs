// The notices of "Browser & links" in the real window: a failed save of the settings file and
// the one after it leave one notice, which goes once a save goes through; a second keyword
// removed, a second profile made and a second clearing of an empty history each take the place
// of the notice before them; resetting the clean tabs says nothing when it works.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { By } from 'selenium-webdriver';
import { findFiles, invokeOk, screenShot, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';

describe('Browser & links notices in the real window', { timeout: 120_000 }, () => {
  let app;
  let wm;
  let settingsFile;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  // The messages of the notices on screen, in their corner, oldest first.
  const onScreen = () => js(`const toasts = window.__KIVO_STORES__.useUi.getState().toasts;
    return [...document.querySelectorAll("[data-toasts] [data-toast-id]")].map((el) => toasts.find((t) => String(t.id) === el.dataset.toastId)?.message ?? "")`);
  const shownLike = async (re) => (await onScreen()).filter((t) => re.test(t));
  const choose = (label, value) => js(`const s = document.querySelector('select[aria-label="' + arguments[0] + '"]'); s.value = arguments[1]; s.dispatchEvent(new Event("change", { bubbles: true }));`, label, value);
  const dropToasts = () => js('window.__KIVO_STORES__.useUi.setState({ toasts: [] })');
  const scrollTo = async (css) => {
    await js(`document.querySelector(arguments[0]).scrollIntoView({ block: "start" })`, css);
    await painted(app.driver, { what: `the scroll to ${css}` });
  };

  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await waitFor(() => js(`
      const stores = window.__KIVO_STORES__;
      stores.useUi.getState().setSettingsSection("browser");
      if (!document.querySelector("[data-settings-section-body=browser]")) stores.useStage.getState().openApp("settings");
      return !!document.querySelector("[data-settings-section-body=browser]");`), { what: 'the Browser & links section' });
    // The settings file is written by the first change; its place is where it then lies.
    await choose('Dev server links', 'builtin');
    settingsFile = await waitFor(() => findFiles(app.home.dir, 'settings.json').find((f) => fs.readFileSync(f, 'utf8').includes('"localhostIn"')), { what: 'the settings file' });
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('each failed save shows its notice, and the save that goes through writes the failed keys', async () => {
    await dropToasts();
    // A folder where the file belongs: the back end cannot read it, so every save fails.
    fs.rmSync(settingsFile);
    fs.mkdirSync(settingsFile);
    await choose('Open links in', 'system');
    await waitFor(async () => (await shownLike(/^Couldn't save settings/)).length === 1, { what: 'the first failure' });
    const first = await js('return window.__KIVO_STORES__.useUi.getState().toasts.at(-1).id');
    await choose('Dev server links', 'system');
    await waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().toasts.some((t) => t.id > arguments[0])', first), { what: 'the second failure' });
    const failures = await shownLike(/^Couldn't save settings/);
    assert.equal(failures.length, 2, `a notice per failed save: ${JSON.stringify(await onScreen())}`);
    for (const f of failures) assert.match(f, /cannot read .*settings\.json/);
    screenShot(app, 'settings-notice-failed-twice.png');
    fs.rmdirSync(settingsFile);
    await choose('Dev server links', 'same');
    await waitFor(() => fs.existsSync(settingsFile) && JSON.parse(fs.readFileSync(settingsFile, 'utf8')).links?.openIn === 'system', { what: 'the failed keys saved with the next change' });
  });

  test('a second keyword removed, profile made and clearing each leave one notice; a reset that works leaves none', async () => {
    await dropToasts();
    await scrollTo('[data-settings-keywords]');
    for (const word of ['gh', 'yt']) {
      await (await app.driver.findElement(By.css(`button[aria-label="Remove ${word}"]`))).click();
      await waitFor(async () => (await onScreen()).some((t) => t.includes(`Removed “${word}”`)), { what: `the removal of ${word}` });
    }
    assert.deepEqual(await shownLike(/^Removed/), ['Removed “yt”']);
    // Its Undo brings back what this removal took, and leaves the earlier one done.
    await (await app.driver.findElement(By.xpath('//*[@data-toasts]//button[normalize-space(.)="Undo"]'))).click();
    await waitFor(async () => {
      const words = ((await invokeOk(app.driver, 'settings_load')).browser?.searchKeywords ?? []).map((k) => k.keyword);
      return words.includes('yt') && !words.includes('gh');
    }, { what: 'yt back, gh still gone' });

    await scrollTo('[data-settings-profiles]');
    for (const name of ['Alpha', 'Beta']) {
      await (await app.driver.findElement(By.xpath('//button[normalize-space(.)="Add profile"]'))).click();
      const field = await waitFor(async () => (await app.driver.findElements(By.xpath('//*[@role="dialog" or @role="alertdialog"][contains(., "New browser profile")]//input')))[0], { what: 'the name field' });
      await field.sendKeys(name);
      await (await app.driver.findElement(By.xpath('//*[@role="dialog" or @role="alertdialog"]//button[normalize-space(.)="Create"]'))).click();
      await waitFor(async () => (await onScreen()).some((t) => t.includes(`Created “${name}”`)), { what: `the notice of ${name}` });
    }
    assert.deepEqual(await shownLike(/^Created/), ['Created “Beta”']);
    screenShot(app, 'settings-notice-profiles.png');

    // A reset that works leaves no notice.
    await scrollTo('[data-settings-guest]');
    {
      const before = await js('return window.__KIVO_STORES__.useUi.getState().toasts.at(-1)?.id ?? 0');
      await (await app.driver.findElement(By.xpath('//button[normalize-space(.)="Reset clean tabs"]'))).click();
      await new Promise((r) => setTimeout(r, 1500));
      assert.deepEqual(await js('return window.__KIVO_STORES__.useUi.getState().toasts.filter((t) => t.id > arguments[0]).map((t) => t.message)', before), []);
    }

    // Clearing an empty history twice: one "Nothing to delete".
    await scrollTo('[data-settings-history]');
    for (let round = 1; round <= 2; round++) {
      const before = await js('return window.__KIVO_STORES__.useUi.getState().toasts.at(-1)?.id ?? 0');
      await (await app.driver.findElement(By.xpath('//button[normalize-space(.)="Clear history…"]'))).click();
      const hour = await waitFor(async () => (await app.driver.findElements(By.xpath('//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Last hour")]')))[0], { what: 'the range menu' });
      await hour.click();
      await waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().toasts.some((t) => t.id > arguments[0] && t.message === "Nothing to delete")', before), { what: `clear ${round}` });
    }
    assert.deepEqual(await shownLike(/^Nothing to delete$/), ['Nothing to delete']);
  });
});
