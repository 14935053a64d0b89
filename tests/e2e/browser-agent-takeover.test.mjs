// A tab the user took over, through the real window and a real `kivo mcp` client: once the
// user presses "Take over" in the tab's agent bar, every action that drives the tab is refused
// with the words that tell the agent how to get it back, the page untouched: at once when the
// user is not asked, and at once after they allow it when they are (the question comes first,
// and no second one follows, not even about a file outside every project); a batch that starts
// with such a step answers that it ran nothing. What only reads the tab still answers. After
// "Let agent continue" the agent's click lands again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { freshHome, invokeOk, screenShot, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { startPageServer } from './lib/pages.mjs';
import { connectMcp, textOf } from './lib/mcp.mjs';

const TAKEN_OVER = 'the user took over this tab — ask them to hand it back (“Let agent continue”), or open a new tab';
// Far below the minute a call may wait for its answer: a refusal is at once, or it is not one.
const AT_ONCE_MS = 5_000;

const PAGE = '<title>Form</title><body style="font:16px sans-serif">'
  + '<input id="q" aria-label="Query"> <button id="go" onclick="fetch(\'/clicked?n=\' + (++window.n || (window.n = 1)))">Send</button>'
  + '<select id="s"><option>one</option><option>two</option></select> <label><input type="checkbox" id="c"> Tick</label>'
  + '<div style="height:3000px"></div></body>';

describe('a tab the user took over from an agent', { timeout: 240_000 }, () => {
  let wm;
  let app;
  let site;
  let client;
  let mcp;
  let ok;
  const shots = () => process.env.KIVO_E2E_SHOTS || os.tmpdir();
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const windowAgent = (tab) => js('return window.__KIVO_BROWSER__?.useBrowser.getState().tabs[arguments[0]]?.agent ?? null', tab);
  const barButton = async (tab, label) => waitFor(async () => {
    const found = await app.driver.findElements(By.xpath(`//*[@data-browser-agent-bar="${tab}"]//button[.="${label}"]`));
    return found[0] ?? null;
  }, { what: `the “${label}” button of the tab's agent bar` });
  const clicks = () => site.paths().filter((p) => p.startsWith('/clicked')).length;
  const cardCount = () => js('return document.querySelectorAll(".kivo-agent-card").length');

  before(async () => {
    wm = await startWindowManager();
    site = await startPageServer({ '/form.html': PAGE, '*': { status: 204, body: '' } });
    // A visible window, so that the screen shows what the user sees; its control channel is
    // then in the user's data folder.
    const h = freshHome();
    const controlDir = path.join(h.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0' } });
    ({ client, call: mcp, ok } = await connectMcp(controlDir, 'e2e-browser-takeover'));
    await waitFor(async () => ((await mcp('browser.tabs', {})).isError ? null : true), { what: 'the browser actions offered' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    site?.close();
    wm?.kill();
  });

  test('after "Take over" a click and every other driving action is refused at once, asked or not; after "Let agent continue" a click lands', async () => {
    const { tab } = await ok('browser.open', { url: site.url('/form.html'), session: { kind: 'clean' } });
    // A file outside every open project: handing it to the page would be put to the user.
    const outsideFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-takeover-')), 'note.txt');
    fs.writeFileSync(outsideFile, 'mine');
    await ok('browser.wait', { tab, selector: '#go' });
    // The Browser view in front, showing the agent's tab with its agent bar.
    const inFront = await js(`const s = window.__KIVO_STAGE__.getState();
      const v = Object.values(s.views).find((x) => x.app === 'browser');
      return !!v && !v.hiddenAt && (s.focused === v.id || s.panel === v.id);`);
    if (!inFront) await (await waitFor(async () => (await app.driver.findElements(By.css('[data-dock] [data-app="browser"]')))[0], { what: 'the dock button' })).click();
    await ok('browser.select', { tab });
    await ok('browser.click', { tab, selector: '#go' });
    await waitFor(() => (clicks() === 1 ? true : null), { what: 'the first click on the page' });

    // The user presses "Take over" in the tab's agent bar.
    await (await barButton(tab, 'Take over')).click();
    await waitFor(async () => ((await windowAgent(tab))?.paused === true ? true : null), { what: 'the take-over in the window' });
    await barButton(tab, 'Let agent continue');
    await painted(app.driver, { what: 'the taken-over tab drawn' });
    screenShot({ home: { dir: shots() } }, 'browser-taken-over.png');

    // The typed tool an agent calls first, and then every action that drives the tab through
    // the general one: each answers the refusal well within a second or so, not at a time limit,
    // either at once or, when the user is asked about it, at once after they allow it.
    // A call that gets no answer in time is cancelled by the client, and says so.
    const quick = async (tool, args) => {
      try {
        const r = await client.callTool({ name: tool, arguments: args }, undefined, { timeout: 2 * AT_ONCE_MS });
        return { isError: r.isError === true, text: textOf(r) };
      } catch (failure) {
        return { isError: false, text: `no answer: ${failure.message}` };
      }
    };
    const general = (action, args) => () => quick('kivo_run', { action, args });
    const driving = [
      ['browser_click (typed tool)', () => quick('browser_click', { tab, selector: '#go' })],
      ['browser.click', general('browser.click', { tab, selector: '#go' })],
      ['browser.type', general('browser.type', { tab, selector: '#q', value: 'mine' })],
      ['browser.press', general('browser.press', { tab, key: 'Enter' })],
      ['browser.hover', general('browser.hover', { tab, selector: '#go' })],
      ['browser.selectOption', general('browser.selectOption', { tab, selector: '#s', values: ['two'] })],
      ['browser.check', general('browser.check', { tab, selector: '#c', checked: true })],
      ['browser.scroll', general('browser.scroll', { tab, dy: 400 })],
      ['browser.fill', general('browser.fill', { tab, fields: [{ selector: '#q', value: 'mine' }] })],
      ['browser.eval', general('browser.eval', { tab, expression: 'document.title = "agent"' })],
      ['browser.reload', general('browser.reload', { tab })],
      ['browser.navigate', general('browser.navigate', { tab, url: site.url('/form.html?again') })],
      ['browser.pin', general('browser.pin', { tab })],
      ['browser.drag', general('browser.drag', { tab, from: { selector: '#go' }, to: { selector: '#q' } })],
      ['browser.drop', general('browser.drop', { tab, selector: '#q', data: 'dropped' })],
      ['browser.upload', general('browser.upload', { tab, selector: '#q', files: [outsideFile] })],
      ['browser.select', general('browser.select', { tab })],
      ['browser.mute', general('browser.mute', { tab, audio: true })],
      ['browser.close', general('browser.close', { tab })],
    ];
    // Runs the call; when a question shows before the answer, the user allows it with a click.
    // Answers the call's answer, whether it was asked, and how long it took after the start or
    // after the click.
    const allowingAsked = async (what, call) => {
      let answer = null;
      const began = Date.now();
      const pending = call().then((r) => (answer = r));
      const card = await waitFor(async () => answer ?? (await app.driver.findElements(By.css('.kivo-agent-card')))[0] ?? null,
        { timeoutMs: AT_ONCE_MS, what: `the answer to ${what}, or a question about it` });
      if (card === answer) return { r: answer, asked: false, took: Date.now() - began };
      await (await card.findElement(By.xpath('.//button[text()="Allow"]'))).click();
      const allowedAt = Date.now();
      const r = await pending;
      return { r, asked: true, took: Date.now() - allowedAt };
    };
    // Every setting of when the user is asked, from never to before every change.
    const askedUnder = {};
    for (const policy of ['none', 'external', 'changes']) {
      await invokeOk(app.driver, 'control_configure', { patch: { confirm: policy } });
      askedUnder[policy] = [];
      for (const [what, call] of driving) {
        const { r, asked, took } = await allowingAsked(`${policy}: ${what}`, call);
        if (asked) askedUnder[policy].push(what);
        assert.equal(r.isError, true, `${policy}: ${what}: ${r.text}`);
        assert.ok(r.text.includes(TAKEN_OVER), `${policy}: ${what}: ${r.text}`);
        assert.ok(took < AT_ONCE_MS, `${policy}: ${what} answered ${took} ms after ${asked ? 'the user allowed it' : 'the call'}`);
        assert.equal(await cardCount(), 0, `${policy}: ${what} asked the user again`);
      }
      // A batch whose first step drives the tab runs nothing and says so in its answer,
      // through the general action and the typed tool alike.
      for (const [what, call] of [
        ['browser.batch', general('browser.batch', { tab, steps: [{ action: 'click', selector: '#go' }, { action: 'type', selector: '#q', value: 'x' }] })],
        ['browser_batch (typed tool)', () => quick('browser_batch', { tab, steps: [{ action: 'click', selector: '#go' }] })],
      ]) {
        const { r, asked, took } = await allowingAsked(`${policy}: ${what}`, call);
        if (asked) askedUnder[policy].push(what);
        assert.ok(took < AT_ONCE_MS, `${policy}: ${what} answered ${took} ms after ${asked ? 'the user allowed it' : 'the call'}: ${r.text}`);
        assert.equal(r.isError, false, `${policy}: ${what}: ${r.text}`);
        assert.deepEqual(JSON.parse(r.text), { done: 0, failed: 0, steps: [{ action: 'click', ok: false, error: TAKEN_OVER }] }, `${policy}: ${what}`);
        assert.equal(await cardCount(), 0, `${policy}: ${what} asked the user again`);
      }
    }
    // The question comes before the refusal, as for any other call: never under "none", for
    // the page script under "external", for every change under "changes". The outside file is
    // never asked about: the upload's run refuses before it looks at its files.
    assert.deepEqual(askedUnder.none, []);
    assert.deepEqual(askedUnder.external, ['browser.eval']);
    assert.deepEqual(askedUnder.changes, [...driving.map(([what]) => what), 'browser.batch', 'browser_batch (typed tool)']);
    await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'none' } });
    // Reading the tab still answers, and says it is the user's.
    assert.equal((await ok('browser.state', { tab })).result.agent.paused, true);
    assert.match((await ok('browser.snapshot', { tab })).result.snapshot, /Send/);

    // The user hands the tab back.
    await (await barButton(tab, 'Let agent continue')).click();
    await waitFor(async () => ((await windowAgent(tab))?.paused === false ? true : null), { what: 'the tab handed back in the window' });
    // Nothing had reached the page: no click, no typing, no choice, no tick, no script, no load.
    assert.equal(clicks(), 1, site.paths().join(' '));
    const page = (await ok('browser.eval', { tab, expression: 'JSON.stringify([document.getElementById("q").value, document.getElementById("s").value, document.getElementById("c").checked, document.title, location.href])' })).result.result;
    assert.deepEqual(JSON.parse(JSON.parse(page)), ['', 'one', false, 'Form', site.url('/form.html')]);
    // The agent's click is put to the user again, and once the user allows it in the window it lands.
    await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'changes' } });
    const asked = client.callTool({ name: 'browser_click', arguments: { tab, selector: '#go' } });
    const card = await waitFor(async () => (await app.driver.findElements(By.css('.kivo-agent-card[data-action="browser.click"]')))[0] ?? null,
      { what: 'the question about the click' });
    await (await card.findElement(By.xpath('.//button[text()="Allow"]'))).click();
    const again = await asked;
    assert.equal(again.isError === true, false, JSON.stringify(again.content));
    await waitFor(() => (clicks() === 2 ? true : null), { what: 'the click after the hand-back' });
    await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'none' } });
    await ok('browser.type', { tab, selector: '#q', value: 'agent' });
    assert.equal(JSON.parse((await ok('browser.eval', { tab, expression: 'document.getElementById("q").value' })).result.result), 'agent');
    await ok('browser.close', { tab });
  });
});
