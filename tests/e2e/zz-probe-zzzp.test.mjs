import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { invoke, invokeOk, startApp, waitFor, sleep } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';

describe('probe', { timeout: 200_000 }, () => {
  let app, site;
  before(async () => {
    site = await startPageServer({ '/a.html': '<title>A</title><p>a</p>', '*': { status: 204, body: '' } });
    app = await startApp({});
  });
  after(async () => { await app?.stop(); site?.close(); });
  test('texts', async () => {
    const out = {};
    const tab = await invokeOk(app.driver, 'browser_tab_open', { args: { url: `http://u:pw@127.0.0.1:${site.port}/a.html`, session: { kind: 'profile', id: 'default' } } });
    out.opened = tab.url;
    await sleep(1500);
    out.moveUnknown = await invoke(app.driver, 'browser_tabs_move', { ids: ['btzz'], window: 'main' });
    out.moveUnknownWin = await invoke(app.driver, 'browser_tabs_move', { ids: ['btzz'], window: 'nowin' });
    out.sleep = await invoke(app.driver, 'browser_tab_sleep', { id: tab.id });
    await sleep(800);
    out.moveAsleep = await invoke(app.driver, 'browser_tabs_move', { ids: [tab.id], window: 'nowin' });
    out.muteAsleepCam = await invoke(app.driver, 'browser_tab_mute', { id: tab.id, camera: true });
    out.muteAsleep = await invoke(app.driver, 'browser_tab_mute', { id: tab.id, audio: true });
    out.close = await invoke(app.driver, 'browser_tab_close', { id: tab.id, place: { group: 'g'.repeat(65), view: 'v 1', index: 3, closedBy: 'robot', pinned: true } });
    await sleep(800);
    out.closed = (await invokeOk(app.driver, 'browser_tabs_closed', {})).slice(0, 2);
    console.log(JSON.stringify(out, null, 1));
  });
});
