// The tab strip in the real window: a muted tab shows the speaker button, which unmutes it
// without selecting it (sound alone shows none, since this platform hears no page); and after the application starts again on the same
// home, the Browser view's tabs come back asleep under their ids and a tab wakes with its page
// when it is selected.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { Key } from 'selenium-webdriver';
import { invoke, invokeOk, screenShot, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { pixelAt } from './lib/pixels.mjs';
import { startPageServer } from './lib/pages.mjs';
import { serveTone, toneWav } from './lib/tone.mjs';

async function startPages() {
  const wav = toneWav();
  return startPageServer({
    '/audio': '<title>Audio</title><audio id="a" src="/tone.wav" loop></audio><button id="play" onclick="document.getElementById(\'a\').play()">Play</button>',
    '/quiet': '<title>Quiet</title><p>quiet</p>',
    '/red': '<title>Red</title><body style="margin:0;background:#ff0000;height:100vh"></body>',
    '/blue': '<title>Blue</title><body style="margin:0;background:#0000ff;height:100vh"></body>',
    '/tone.wav': (req, res) => { serveTone(req, res, wav); return true; },
    '*': () => ({ status: 404, body: 'missing' }),
  });
}

const near = (p, rgb) => p && p.every((v, i) => Math.abs(v - rgb[i]) < 24);

describe('the tab strip\'s sound button and the tabs after a restart', { timeout: 110_000 }, () => {
  let app;
  let pages;
  let wm;
  const env = { KIVO_HEADLESS: '0' };
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const url = (name) => `http://127.0.0.1:${pages.port}/${name}`;
  const shot = (name) => screenShot(app, name);
  const view = () => js('return document.querySelector("[data-browser-view]")?.dataset.browserView ?? null');
  const viewState = async () => js('return window.__KIVO_STAGE__.getState().views[arguments[0]].state', await view());
  const liveTab = (id) => js('return window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]] ?? null', id);
  const backTab = async (id) => (await invokeOk(app.driver, 'browser_state')).tabs.find((t) => t.id === id) ?? null;
  const button = (tab) => js(`const b = document.querySelector('[data-strip-tab="' + arguments[0] + '"] [data-tab-media="sound"]');
    return b ? { label: b.getAttribute('aria-label'), title: b.title } : null;`, tab);
  const surfaceCentre = () => js(`const r = document.querySelector("[data-browser-surface]").getBoundingClientRect();
    return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];`);
  // Opens `name` in a new tab of the view through its New tab button and the address bar.
  const openPage = async (name) => {
    const before = (await viewState())?.tabs.length ?? 0;
    if (before > 0) await (await app.driver.findElement({ css: '[data-browser-view] [aria-label="New tab"]' })).click();
    await waitFor(async () => (await viewState()).tabs.length === before + 1 || before === 0, { what: 'a new tab' });
    await app.driver.actions().clear();
    const field = await app.driver.findElement({ css: '[data-browser-address]' });
    await field.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await field.sendKeys(url(name), Key.ENTER);
    return waitFor(async () => {
      const st = await viewState();
      const t = st?.active ? await liveTab(st.active) : null;
      return t && t.url === url(name) && !t.loading ? t.id : null;
    }, { what: `page ${name}` });
  };

  before(async () => {
    pages = await startPages();
    wm = await startWindowManager();
    app = await startApp({ env });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await (await app.driver.findElement({ css: '[data-dock] [data-app="browser"]' })).click();
    await waitFor(() => js('return !!document.querySelector("[data-browser-address]")'), { what: 'the address bar' });
  });

  after(async () => {
    await app?.stop();
    pages?.close();
    wm?.kill();
  });

  test('a muted tab shows "Muted — unmute"; the button unmutes it without selecting it; sound alone shows none here', async () => {
    const audio = await openPage('audio');
    assert.equal(await button(audio), null, 'a silent tab has no sound button');
    // Sound starts from a click, as a page's own player would. The engine tells nothing of a
    // view's sound on this platform, so the tab is never heard and gets no button for it.
    await invokeOk(app.driver, 'browser_agent', { args: { action: { action: 'click', tab: audio, selector: '#play' }, by: 'e2e' } });
    await invokeOk(app.driver, 'browser_memory');
    assert.equal((await backTab(audio))?.audible ?? false, false);
    assert.equal(await button(audio), null);
    const mute = () => invokeOk(app.driver, 'browser_tab_mute', { id: audio, audio: true });
    await mute();
    const quiet = await openPage('quiet');
    assert.equal(await button(quiet), null);
    assert.equal((await viewState()).active, quiet);
    shot('strip-sound-button.png');

    const press = async () => (await app.driver.findElement({ css: `[data-strip-tab="${audio}"] [data-tab-media="sound"]` })).click();
    await waitFor(async () => (await button(audio))?.label === 'Unmute tab', { what: 'the button to unmute' });
    assert.deepEqual(await button(audio), { label: 'Unmute tab', title: 'Muted — unmute' });
    shot('strip-sound-muted.png');
    await press();
    await waitFor(async () => !(await backTab(audio))?.muted, { what: 'the tab unmuted' });
    await waitFor(async () => (await button(audio)) === null, { what: 'the button gone with the mute' });
    assert.equal((await viewState()).active, quiet, 'the button does not select its tab');

    // The tab column carries the same button.
    const vertical = async () => {
      await (await app.driver.findElement({ css: '[data-browser-view] [aria-label="More"]' })).click();
      const item = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Vertical tabs")]' }))[0], { what: 'the Vertical tabs item' });
      await item.click();
    };
    await vertical();
    const inColumn = `[data-column-tab="${audio}"] [data-tab-media="sound"]`;
    await mute();
    const columnButton = await waitFor(async () => (await app.driver.findElements({ css: inColumn }))[0], { what: 'the column\'s sound button' });
    assert.equal(await columnButton.getAttribute('title'), 'Muted — unmute');
    assert.equal((await viewState()).active, quiet);
    shot('column-sound-muted.png');
    await columnButton.click();
    await waitFor(async () => !(await backTab(audio))?.muted, { what: 'the tab unmuted from the column' });
    await waitFor(async () => (await app.driver.findElements({ css: inColumn })).length === 0, { what: 'the column\'s button gone' });
    assert.equal((await viewState()).active, quiet);
    await vertical();
    await waitFor(() => js('return !document.querySelector("[data-browser-column]")'), { what: 'the strip again' });
  });

  test('after a restart the view\'s tabs come back asleep under their ids; a selected one wakes with its page', async () => {
    const red = await openPage('red');
    const blue = await openPage('blue');
    const listed = (await viewState()).tabs.map((t) => t.id);
    assert.ok(listed.includes(red) && listed.includes(blue));
    // What the stage has not written yet is written at the quit signal.
    await app.terminate();
    pages.log.length = 0;
    app = await startApp({ env, home: app.home });
    await waitFor(() => js('return !!document.querySelector("[data-browser-view]") && !!window.__KIVO_BROWSER__'), { what: 'the Browser view after the restart' });
    assert.deepEqual((await viewState()).tabs.map((t) => t.id), listed);

    // Every listed tab is open again under its id; the ones not shown stay asleep and load nothing.
    let seen = [];
    const after = await waitFor(async () => {
      const tabs = (await invokeOk(app.driver, 'browser_state')).tabs;
      seen = tabs;
      return listed.every((id) => tabs.some((t) => t.id === id)) ? tabs : null;
    }, { what: 'the restored tabs' }).catch((e) => { throw new Error(`${e.message}: listed ${listed}, open ${JSON.stringify(seen.map((t) => [t.id, t.asleep]))}`); });
    assert.equal(after.length, listed.length);
    await waitFor(async () => { const t = await backTab(blue); return t && !t.asleep && !t.loading; }, { what: 'the shown tab awake' });
    for (const id of listed.filter((x) => x !== blue)) {
      const t = await backTab(id);
      assert.equal(t.asleep, true, `${t.title} stays asleep`);
    }
    assert.equal((await backTab(red)).url, url('red'));
    assert.equal((await backTab(red)).title, 'Red');
    assert.ok(!pages.paths().includes('/red') && !pages.paths().includes('/audio'), `nothing loaded for sleeping tabs: ${pages.paths()}`);
    const centre = await surfaceCentre();
    await waitFor(() => near(pixelAt(...centre), [0, 0, 255]), { what: 'the shown page on screen', timeoutMs: 15_000 });
    shot('restart-asleep-strip.png');

    await (await app.driver.findElement({ css: `[data-strip-tab="${red}"]` })).click();
    await waitFor(async () => { const t = await backTab(red); return t && !t.asleep && !t.loading; }, { what: 'the selected tab woken' });
    assert.equal(pages.paths().filter((u) => u === '/red').length, 1);
    await waitFor(() => near(pixelAt(...centre), [255, 0, 0]), { what: 'the woken page on screen', timeoutMs: 15_000 });
    assert.equal((await backTab(red)).url, url('red'));

    // Restarting the page on screen rebuilds it where it stood: it is loaded again and shows.
    assert.equal((await invoke(app.driver, 'browser_tab_sleep', { id: red })).error, 'this tab stays awake: on screen');
    assert.equal(typeof await invokeOk(app.driver, 'browser_tab_restart', { id: red }), 'number');
    await waitFor(async () => { const t = await backTab(red); return t && !t.asleep && !t.waking && !t.loading && pages.paths().filter((u) => u === '/red').length === 2; },
      { what: 'the restarted page loaded again' });
    await waitFor(() => near(pixelAt(...centre), [255, 0, 0]), { what: 'the restarted page on screen', timeoutMs: 15_000 });
    shot('restarted-tab-on-screen.png');
  });

  test('the restore command reopens what it may, asleep, and leaves the rest out without an error', async () => {
    const id = (n) => `bt${String(n).repeat(14)}`;
    const profile = { kind: 'profile', id: 'default' };
    const restore = async (tabs) => {
      const r = await invoke(app.driver, 'browser_tabs_restore', { tabs });
      return r.ok ? { ok: r.value } : { error: r.error };
    };
    const long = 'é'.repeat(400);
    const answer = await restore([
      { id: 'not-a-tab-id', url: url('quiet'), session: profile },
      { id: id(1), url: url('quiet'), title: long, session: profile, pinned: true },
      { id: id(1), url: url('red'), session: profile },
      { id: id(2), url: url('quiet'), session: { kind: 'app', id: 'some-app' } },
      { id: id(3), url: url('quiet'), session: { kind: 'window', label: 'elsewhere' } },
      { id: id(4), url: url('quiet'), session: { kind: 'profile', id: 'gone' } },
      { id: id(5), url: `http://me:secret@127.0.0.1:${pages.port}/quiet`, session: profile },
    ]);
    assert.ok(answer.ok, answer.error);
    assert.deepEqual(answer.ok.map((t) => t.id), [id(1), id(3), id(4), id(5)]);
    for (const t of answer.ok) assert.equal(t.asleep, true);
    const [one, three, four, five] = answer.ok;
    assert.equal(one.title, 'é'.repeat(300));
    assert.equal(one.pinned, true);
    assert.equal(one.url, url('quiet'));
    assert.deepEqual(three.session, { kind: 'window', label: 'main' });
    assert.deepEqual(four.session, profile);
    assert.equal(five.url, `http://me@127.0.0.1:${pages.port}/quiet`);
    assert.ok(!pages.paths().includes('/quiet'), 'nothing is loaded for them');

    assert.deepEqual((await restore([])).ok, []);
    const refused = await restore([{ id: id(6), url: url('quiet'), session: profile, pinned: null }]);
    assert.match(refused.error, /invalid type: null/);
    assert.equal(await backTab(id(6)), null, 'a refused call reopens nothing');
  });
});
