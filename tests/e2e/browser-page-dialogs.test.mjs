// A page's alert, confirmation and prompt in the real window: the interface draws the form
// over the top of the page (the page itself stays visible below it), the user answers with a
// click, Enter or Escape, and the page goes on with that answer; the second dialog of a page
// offers to stop its dialogs, and a stopped page's next dialog is cancelled without a form.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { execFileSync } from 'node:child_process';
import { screenShot, sleep, waitFor } from './lib/harness.mjs';
import { openBrowserWindow } from './lib/browser-window.mjs';

const PAGES = {
  '/confirm': `<title>asking</title><body style="background:#2e7d32;color:#fff;font:40px sans-serif">green page
    <script>setTimeout(() => { document.title = 'confirmed ' + confirm('Leave this page?'); }, 300);</script></body>`,
  '/prompt': `<title>asking</title><body>prompt
    <script>setTimeout(() => { document.title = 'answer ' + prompt('Your name?', 'Ann'); }, 300);</script></body>`,
  '/alerts': `<title>asking</title><body>alerts
    <script>setTimeout(() => { alert('one'); alert('two'); alert('three'); document.title = 'done'; }, 300);</script></body>`,
};

describe('page dialogs as forms over the page in the real window', { timeout: 110_000 }, () => {
  let app;
  let close;
  let port;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const liveTab = () => js(`const s = window.__KIVO_BROWSER__.useBrowser.getState();
    const view = document.querySelector('[data-browser-view]')?.dataset.browserView;
    const st = window.__KIVO_STORES__.useStage.getState().views[view]?.state;
    return st?.active ? s.tabs[st.active] ?? null : null;`);
  const title = async () => (await liveTab())?.title ?? '';
  const titled = (want, what) => waitFor(async () => ((await title()) === want ? true : null), { what }).catch(async (e) => {
    throw new Error(`${e.message} (the title is “${await title()}”)`);
  });
  const form = () => waitFor(async () => (await app.driver.findElements(By.css('form[data-page-dialog]')))[0], { what: 'the dialog form' });
  const noForm = () => waitFor(async () => ((await app.driver.findElements(By.css('form[data-page-dialog]'))).length === 0 ? true : null), { what: 'the form to go' });
  const go = async (path) => {
    const el = await app.driver.findElement(By.css('[data-browser-address]'));
    await el.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await el.sendKeys(`127.0.0.1:${port}${path}`, Key.ENTER);
  };

  before(async () => {
    ({ app, port, close } = await openBrowserWindow((url) => PAGES[url.split('?')[0]] ?? '<title>other</title>'));
  });

  after(async () => {
    await close?.();
  });

  test('a confirmation: the form over the visible page, OK and Escape reach the page', async () => {
    await go('/confirm');
    const f = await form();
    assert.equal(await f.getAttribute('aria-label'), `127.0.0.1:${port} says`);
    assert.match(await f.getText(), /Leave this page\?/);
    const buttons = await f.findElements(By.css('button'));
    assert.deepEqual(await Promise.all(buttons.map((b) => b.getText())), ['Cancel', 'OK']);
    // The first dialog of a page offers no way to stop its dialogs.
    assert.equal((await f.findElements(By.css('input[type="checkbox"]'))).length, 0);
    // The form has the keyboard: its default button is focused.
    assert.equal(await js('return document.activeElement?.textContent'), 'OK');
    await sleep(600);
    screenShot(app, 'page-dialog-confirm.png');
    // The page is still drawn below the form: its green shows in the window's pixels there.
    const below = await js(`const r = document.querySelector('form[data-page-dialog]').getBoundingClientRect();
      return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.bottom + 80)];`);
    const px = execFileSync('import', ['-window', 'root', '-crop', `1x1+${below[0]}+${below[1]}`, '-depth', '8', 'txt:-']).toString();
    assert.match(px, /#2E7D32/i, px);
    await buttons[1].click();
    await titled('confirmed true', 'the page seeing OK');
    await noForm();

    await go('/confirm?again');
    await form();
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await titled('confirmed false', 'the page seeing Cancel');
    await noForm();
  });

  test('a prompt: the answer field holds the preset text, Enter sends what the user typed', async () => {
    await go('/prompt');
    const f = await form();
    const answer = await f.findElement(By.css('input[aria-label="Answer"]'));
    assert.equal(await answer.getAttribute('value'), 'Ann');
    assert.equal(await js('return document.activeElement?.getAttribute("aria-label")'), 'Answer');
    // The preset text is selected: typing replaces it.
    await answer.sendKeys('Zoe <b>');
    assert.equal(await answer.getAttribute('value'), 'Zoe <b>');
    await answer.sendKeys(Key.ENTER);
    await titled('answer Zoe <b>', 'the page seeing the typed answer');
    await noForm();
  });

  test('the second alert offers to stop the page\'s dialogs; the third is then cancelled without a form', async () => {
    await go('/alerts');
    let f = await form();
    assert.deepEqual(await Promise.all((await f.findElements(By.css('button'))).map((b) => b.getText())), ['OK']);
    assert.equal((await f.findElements(By.css('input[type="checkbox"]'))).length, 0);
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    f = await waitFor(async () => {
      const el = (await app.driver.findElements(By.css('form[data-page-dialog]')))[0];
      return el && (await el.getText()).includes('two') ? el : null;
    }, { what: 'the second alert' });
    const box = await f.findElement(By.xpath('.//label[contains(., "Don\'t show more dialogs from this page")]//input[@type="checkbox"]'));
    await box.click();
    screenShot(app, 'page-dialog-second-alert.png');
    await (await f.findElement(By.xpath('.//button[normalize-space(.)="OK"]'))).click();
    await titled('done', 'the page running past its third alert');
    await noForm();
  });
});
