// An agent's tab work in the real window through `kivo mcp`, each outcome checked on the page,
// the server or the tab strip: a click whose page opens an alert answers that it clicked and
// that the alert waits; the find bar's search counts the matches; tabs are pinned, moved,
// grouped, closed and reopened as the strip shows them, but not once the user took the tab
// over; a batch types and clicks in a row; a question about a file from outside the projects
// that nobody answers is withdrawn at the call's time limit; a screenshot is refused before
// anything else, whatever it asks for; the memory figures are the kernel's, never a made-up
// zero.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { runKivo } from './lib/agents.mjs';
import { invokeOk, startApp, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';
import { connectMcp, textOf } from './lib/mcp.mjs';

const PAGES = {
  '/alert.html': '<title>Alert</title><button id="save" onclick="fetch(\'/clicked\'); alert(\'Saved!\')">Save</button>',
  '/alert-first.html': '<title>First</title><script>alert("Before anything")</script><p>after</p>',
  '/words.html': '<title>Words</title><p>apple pie, apple tart and apple juice</p><p>abc abc Abc</p><p>say "hi\\there"</p>',
  '/form.html': '<title>Form</title><input id="q" aria-label="Query"><button id="go" onclick="fetch(\'/sent?q=\' + encodeURIComponent(document.getElementById(\'q\').value))">Go</button>',
  '/upload.html': '<title>Upload</title><input type="file" id="file">',
  '/many.html': `<title>Many</title><p>${'ab '.repeat(10050)}</p>`,
  '/busy.html': '<title>Busy</title><p>busy</p><script>setTimeout(() => { for (;;) {} }, 500)</script>',
  '/a.html': '<title>Alpha</title><p>a</p>',
  '/shot.html': '<title>Shot</title><body style="margin:0;background:#fff"><div id="box" style="position:absolute;left:20px;top:30px;width:120px;height:60px;background:#e53935"></div>'
    + '<div id="pane" style="position:absolute;left:200px;top:30px;width:100px;height:50px;overflow:auto"><div style="height:9000px"></div><p id="deep">deep</p></div>'
    + '<div id="low" style="position:absolute;left:20px;top:2500px;width:120px;height:60px;background:#1e88e5"></div></body>',
  '/b.html': '<title>Bravo</title><p>b</p>',
  '/c.html': '<title>Charlie</title><p>c</p>',
};

// Any other path (a form's target, a click's beacon) is answered with no content.
const startServer = () => startPageServer({ ...PAGES, '*': { status: 204, body: '' } });

describe('an agent works with tabs of the real window', { timeout: 240_000 }, () => {
  let app;
  let site;
  let client;
  let controlDir;
  let outside;
  const url = (p) => `http://127.0.0.1:${site.port}${p}`;
  const js = (code) => app.driver.executeScript(code);
  let mcp;
  let ok;
  const open = async (p, session = { kind: 'clean' }) => {
    const { tab } = await ok('browser.open', { url: url(p), session });
    // A wait's conditions and limits given as null are not given.
    await ok('browser.wait', { tab, selector: 'body', dialog: null, popup: null, timeoutMs: null });
    return tab;
  };
  // The Browser view's strip as the stage keeps it.
  const strip = () => js(`const s = window.__KIVO_STORES__.useStage.getState();
    const v = Object.values(s.views).find((x) => x.app === 'browser');
    return v ? { view: v.id, tabs: v.state.tabs.map((t) => ({ id: t.id, pinned: !!t.pinned, group: t.group ?? null })), groups: v.state.groups ?? [] } : null;`);

  before(async () => {
    outside = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-tab-actions-')));
    fs.writeFileSync(path.join(outside, 'letter.txt'), 'from outside every project\n');
    site = await startServer();
    app = await startApp({ control: { enabled: true, external: true } });
    controlDir = path.join(app.home.headlessHome, 'control');
    ({ client, call: mcp, ok } = await connectMcp(controlDir, 'e2e-browser-tab-actions'));
    await waitFor(async () => ((await mcp('browser.tabs', {})).isError ? null : true), { what: 'the browser actions offered' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    site?.close();
    if (outside) fs.rmSync(outside, { recursive: true, force: true });
  });

  test('with no tab open, a tab-strip action and a page action name the same way to open one', async () => {
    for (const [action, args] of [['browser.pin', {}], ['browser.move', { index: 0 }], ['browser.snapshot', {}]]) {
      const refused = await mcp(action, args);
      assert.equal(refused.isError, true, action);
      assert.match(refused.text, /no browser tab is open — open one with browser\.open \{url\}/, `${action}: ${refused.text}`);
    }
    // A screenshot is refused for what it is, tab or no tab.
    const shot = await mcp('browser.screenshot', {});
    assert.equal(shot.isError, true);
    assert.match(shot.text, /page screenshots are not available on Linux in this version of kivo — read the page with browser\.snapshot \(an outline with element refs\) instead$/);
  });

  test('a click that opens an alert answers that it clicked and that the alert waits', async () => {
    const tab = await open('/alert.html');
    const clicked = await mcp('browser.click', { tab, selector: '#save' });
    assert.equal(clicked.isError, false, clicked.text);
    const { result } = JSON.parse(clicked.text);
    assert.equal(result.done, true);
    assert.equal(result.dialogOpened, 'alert');
    // The engine's own dialog takes the answer: none is recorded for an agent to give.
    assert.equal('dialog' in result, false, clicked.text);
    // The click reached the page: its handler ran up to the alert.
    assert.ok(site.paths().includes('/clicked'), site.paths().join(' '));
    // What would run in the page is refused at once with what holds it and the way out: it
    // could only run out its time behind the alert. A request wait needs no page script.
    // The find bar's search runs in the page too.
    for (const [action, args] of [['browser.wait', { tab, text: 'Saved', timeoutMs: 5000 }], ['browser.snapshot', { tab }], ['browser.eval', { tab, expression: '1' }],
      ['browser.findInPage', { tab, query: 'Save' }], ['browser.find', { tab, query: 'Save', backwards: false }]]) {
      const blocked = await mcp(action, args);
      assert.equal(blocked.isError, true, action);
      assert.match(blocked.text, /^Error \(failed\): the page shows an alert “Saved!” and waits for it; .* browser\.close ends the tab$/, action);
    }
    const request = await mcp('browser.wait', { tab, request: '/never', timeoutMs: 0 });
    assert.match(request.text, /timed out waiting for a request to “\/never” after 0 ms/);
    // Closing the tab ends it, dialog and all.
    await ok('browser.close', { tab });
    const tabs = (await ok('browser.tabs', {})).tabs;
    assert.equal(tabs.some((t) => t.id === tab), false, JSON.stringify(tabs));
  });

  test('a tab opened on a page whose alert stops its load answers the tab and what holds it', async () => {
    const answer = await ok('browser.open', { url: url('/alert-first.html'), session: { kind: 'clean' } });
    assert.match(answer.tab, /^bt/);
    assert.equal(answer.url, url('/alert-first.html'));
    assert.equal(answer.error, `${url('/alert-first.html')} is not loaded: the page shows an alert “Before anything” and waits for it; `
      + 'page dialogs cannot be answered on Linux in this version of kivo, so nothing runs or loads in the tab until the user answers it there — or browser.close ends the tab');
    // The tab at a glance still answers: still loading, with no page to say what has focus.
    const glance = await ok('browser.state', { tab: answer.tab });
    assert.equal(glance.result.loading, true);
    assert.equal(glance.result.focused, null);
    // A page that loads and only then shows an alert was loaded: its answer has no error.
    const later = await ok('browser.open', { url: url('/alert.html'), session: { kind: 'clean' } });
    assert.equal('error' in later, false, JSON.stringify(later));
    await ok('browser.close', { tab: answer.tab });
    await ok('browser.close', { tab: later.tab });
  });

  test('a refused passkey request shows why above the page, until the user closes it', async () => {
    const tab = await open('/a.html');
    await ok('browser.select', { tab });
    // This engine offers pages no WebAuthn, so no request fails on its own: the notice comes in as
    // the back end's tab record carries it, through the window shell's event path.
    const info = (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab);
    await app.driver.executeScript('return window.__KIVO_INTERNALS__.emit("browser:tab", arguments[0])', { ...info, passkey: { origin: url(''), op: 'create', at: Date.now() } });
    const text = await waitFor(() => js(`return document.querySelector('[data-browser-passkey-bar="${tab}"]')?.textContent ?? null`), { what: 'the passkey bar' });
    assert.equal(text, `127.0.0.1:${site.port} asked to add a passkey. kivo can't use passkeys yet — choose another way to sign in.`);
    await js(`document.querySelector('[data-browser-passkey-bar="${tab}"] button[aria-label="Close"]').click()`);
    await waitFor(() => js(`return document.querySelector('[data-browser-passkey-bar="${tab}"]') ? null : true`), { what: 'the passkey bar closed' });
    await ok('browser.close', { tab });
  });

  test('findInPage selects the next match and counts them all', async () => {
    const tab = await open('/words.html');
    const first = (await ok('browser.findInPage', { tab, query: 'apple' })).result;
    assert.deepEqual(first, { found: true, count: 3 });
    // Where the selection starts in the first paragraph: apple at 0, 11 and 26.
    const at = async () => JSON.parse((await ok('browser.eval', { tab, expression: 'getSelection().rangeCount ? getSelection().getRangeAt(0).startOffset : -1' })).result.result);
    assert.equal(await at(), 0);
    // Backwards from the first match wraps to the last, then steps to the one before it.
    for (const want of [26, 11]) {
      const back = (await ok('browser.findInPage', { tab, query: 'apple', backwards: true })).result;
      assert.deepEqual(back, { found: true, count: 3 });
      assert.equal(await at(), want);
    }
    assert.equal(JSON.parse((await ok('browser.eval', { tab, expression: 'String(getSelection())' })).result.result), 'apple');
    assert.deepEqual((await ok('browser.findInPage', { tab, query: 'pear' })).result, { found: false, count: 0 });
    // Letter case does not count, and quotes and backslashes reach the page as typed.
    assert.deepEqual((await ok('browser.findInPage', { tab, query: 'ABC' })).result, { found: true, count: 3 });
    assert.deepEqual((await ok('browser.findInPage', { tab, query: '"hi\\there"' })).result, { found: true, count: 1 });
    // An empty query finds nothing and leaves nothing selected.
    assert.deepEqual((await ok('browser.findInPage', { tab, query: '' })).result, { found: false, count: 0 });
    assert.equal(JSON.parse((await ok('browser.eval', { tab, expression: 'String(getSelection())' })).result.result), '');
    // find takes the find bar when it steps (backwards given, whatever its value) or has nothing
    // to look for among elements; a role with an empty query searches elements.
    assert.deepEqual((await ok('browser.find', { tab, query: 'apple', backwards: false })).result, { found: true, count: 3 });
    assert.equal(JSON.parse((await ok('browser.eval', { tab, expression: 'String(getSelection())' })).result.result), 'apple');
    assert.deepEqual((await ok('browser.find', { tab })).result, { found: false, count: 0 });
    assert.equal(JSON.parse((await ok('browser.eval', { tab, expression: 'String(getSelection())' })).result.result), '');
    assert.deepEqual((await ok('browser.find', { tab, role: 'button', backwards: true })).result, { found: false, count: 0 });
    assert.ok(Array.isArray((await ok('browser.find', { tab, query: '', role: 'link' })).result.matches));
    await ok('browser.close', { tab });
    // A find waiting on a page that holds its thread ends when the tab closes under it.
    const busy = await open('/busy.html');
    await new Promise((r) => setTimeout(r, 800));
    const waiting = mcp('browser.findInPage', { tab: busy, query: 'busy' });
    await new Promise((r) => setTimeout(r, 300));
    await ok('browser.close', { tab: busy });
    const ended = await waiting;
    assert.equal(ended.isError, true, ended.text);
    assert.match(ended.text, /the page went away/);
    // Counting stops at 9999 matches.
    const many = await open('/many.html');
    assert.deepEqual((await ok('browser.findInPage', { tab: many, query: 'AB' })).result, { found: true, count: 9999 });
    await ok('browser.close', { tab: many });
  });

  test('tabs are pinned, moved, grouped, closed and reopened as the strip shows them', async () => {
    const a = await open('/a.html');
    // A clean tab leaves nothing behind when it closes; a guest tab of the window is remembered.
    const b = await open('/b.html', { kind: 'window', label: 'main' });
    const c = await open('/c.html');
    const ids = async () => (await strip()).tabs.map((t) => t.id).filter((id) => [a, b, c].includes(id));
    await waitFor(async () => ((await ids()).length === 3 ? true : null), { what: 'the three tabs in the strip' });

    const pinned = await ok('browser.pin', { tab: c });
    assert.equal(pinned.pinned, true);
    assert.equal((await strip()).tabs[0].id, c);
    assert.equal((await strip()).tabs[0].pinned, true);
    await waitFor(async () => ((await js(`return !!document.querySelector('[data-browser-tab="${c}"][data-pinned]')`)) ? true : null), { what: 'the pinned tab drawn' });

    // Past the end is the last place; the pinned tab stays first.
    const moved = await ok('browser.move', { tab: a, index: 5 });
    assert.deepEqual(await ids(), [c, b, a]);
    await ok('browser.move', { tab: a, index: 1 });
    assert.deepEqual(await ids(), [c, a, b]);
    await ok('browser.move', { tab: a, index: 5 });
    assert.equal(moved.index, (await strip()).tabs.findIndex((t) => t.id === a));

    const grouped = await ok('browser.group', { tabs: [a, b], name: 'reading', color: 'blue' });
    const st = await strip();
    const g = st.groups.find((x) => x.id === grouped.group);
    assert.equal(g?.name, 'reading');
    assert.equal(g?.color, 'blue');
    assert.deepEqual(st.tabs.filter((t) => t.group === grouped.group).map((t) => t.id).sort(), [a, b].sort());
    const refused = await mcp('browser.group', { tabs: [c] });
    assert.equal(refused.isError, true);
    assert.match(refused.text, /pinned tabs are not grouped/);

    const placeOfB = (await strip()).tabs.findIndex((t) => t.id === b);
    await ok('browser.close', { tab: b });
    // The window keeps the agent's close with the place the tab had in its view.
    const kept = await waitFor(() => js(`return window.__KIVO_BROWSER__.useBrowser.getState().closed.find((e) => e.id === "${b}") ?? null`),
      { what: "the agent's close in the window's closed list" });
    assert.equal(kept.by, 'agent');
    assert.equal(kept.index, placeOfB);
    assert.equal(kept.group, grouped.group);
    const closed = await waitFor(async () => {
      const list = (await ok('browser.closedTabs', {})).closed;
      return list.find((e) => e.id === b) ?? null;
    }, { what: 'the closed tab listed' });
    assert.equal(closed.url, url('/b.html'));
    assert.equal(closed.title, 'Bravo');
    const loads = site.paths().filter((u) => u === '/b.html').length;
    const reopened = await ok('browser.reopen', { id: b });
    assert.equal(reopened.url, url('/b.html'));
    await waitFor(async () => ((await strip()).tabs.some((t) => t.id === reopened.tab) ? true : null), { what: 'the reopened tab in the strip' });
    // Back where it stood, in its group.
    const back = (await strip()).tabs;
    assert.equal(back.findIndex((t) => t.id === reopened.tab), placeOfB);
    assert.equal(back.find((t) => t.id === reopened.tab).group, grouped.group);
    assert.equal((await ok('browser.closedTabs', {})).closed.some((e) => e.id === b), false);
    await waitFor(() => (site.paths().filter((u) => u === '/b.html').length > loads ? true : null), { what: 'the reopened page loaded again' });
    // A close that names no tab closes the one the agent used last, through the run tool and
    // through the typed tool alike: its closed record, in the window and on disk, has the same
    // view, place and group as one that names it, and reopening puts it back there.
    const closeWays = {
      kivo_run: () => ok('browser.close', {}),
      browser_close: async () => {
        const r = await client.callTool({ name: 'browser_close', arguments: {} });
        assert.notEqual(r.isError, true, textOf(r));
        return JSON.parse(textOf(r));
      },
    };
    let last = reopened.tab;
    for (const [way, closeUnnamed] of Object.entries(closeWays)) {
      await ok('browser.state', { tab: last });
      const before = await strip();
      const placeOfLast = before.tabs.findIndex((t) => t.id === last);
      const answer = await closeUnnamed();
      assert.equal(answer.result?.closed ?? answer.closed, last, way);
      const kept = await waitFor(() => js(`return window.__KIVO_BROWSER__.useBrowser.getState().closed.find((e) => e.id === "${last}") ?? null`),
        { what: `the ${way} close without a tab in the window's closed list` });
      assert.deepEqual({ by: kept.by, view: kept.viewId, index: kept.index, group: kept.group },
        { by: 'agent', view: before.view, index: placeOfLast, group: grouped.group }, way);
      const saved = await waitFor(async () => (await invokeOk(app.driver, 'browser_tabs_closed', {})).find((r) => r.id === last) ?? null,
        { what: `the saved record of the ${way} close without a tab` });
      assert.deepEqual({ view: saved.view, index: saved.index, group: saved.group, closedBy: saved.closedBy },
        { view: before.view, index: placeOfLast, group: grouped.group, closedBy: 'agent' }, way);
      const again = await ok('browser.reopen', { id: last });
      await waitFor(async () => ((await strip()).tabs.some((t) => t.id === again.tab) ? true : null), { what: `the tab reopened after the ${way} close` });
      const back = (await strip()).tabs;
      assert.equal(back.findIndex((t) => t.id === again.tab), placeOfLast, way);
      assert.equal(back.find((t) => t.id === again.tab).group, grouped.group, way);
      last = again.tab;
    }
    for (const t of [a, c, last]) await ok('browser.close', { tab: t });
  });

  test('a tab the user took over is not pinned, moved or grouped by an agent, as it is not navigated', async () => {
    const a = await open('/a.html');
    const b = await open('/b.html');
    await ok('browser.select', { tab: a });
    // The user presses "Take over" in the tab's agent bar.
    const bar = await waitFor(async () => (await app.driver.findElements(By.css(`[data-browser-agent-bar="${a}"] button`)))[0] ?? null,
      { what: 'the agent bar of the tab' });
    assert.equal(await bar.getText(), 'Take over');
    await bar.click();
    await waitFor(() => js(`return window.__KIVO_BROWSER__.useBrowser.getState().tabs["${a}"]?.agent?.paused === true`), { what: 'the take-over in the window' });
    const takenOver = 'the user took over this tab — ask them to hand it back (“Let agent continue”), or open a new tab';
    const before = await strip();
    const refusals = [
      ['browser.navigate', { tab: a, url: url('/c.html') }],
      ['browser.pin', { tab: a }],
      ['browser.move', { tab: a, index: 5 }],
      ['browser.move', { tab: a, index: 0 }],
      ['browser.group', { tabs: [a, b], name: 'mine now', color: 'red' }],
      ['browser.group', { tabs: [b, a], ungroup: true }],
    ];
    for (const [action, args] of refusals) {
      const r = await mcp(action, args);
      assert.equal(r.isError, true, `${action} ${JSON.stringify(args)}: ${r.text}`);
      assert.ok(r.text.includes(takenOver), `${action} ${JSON.stringify(args)}: ${r.text}`);
    }
    // A batch is no way around it: its pin step fails with the same words.
    const batch = await ok('browser.batch', { tab: a, steps: [{ action: 'pin' }, { action: 'move', index: 5 }], continueOnError: true });
    assert.deepEqual(batch.steps.map((st) => [st.action, st.ok, st.error]), [['pin', false, takenOver], ['move', false, takenOver]]);
    assert.deepEqual(await strip(), before);
    assert.equal(await js(`return !!document.querySelector('[data-browser-tab="${a}"][data-pinned]')`), false);
    // The tab beside it is still the agent's to pin.
    assert.equal((await ok('browser.pin', { tab: b })).pinned, true);
    await ok('browser.pin', { tab: b, on: false });
    // Handed back, the tab is the agent's again.
    await (await app.driver.findElement(By.css(`[data-browser-agent-bar="${a}"] button`))).click();
    await waitFor(() => js(`return window.__KIVO_BROWSER__.useBrowser.getState().tabs["${a}"]?.agent?.paused === false`), { what: 'the tab handed back' });
    // Handing it back once more changes nothing of the tab, and every window still hears of it.
    await js(`window.__tabEvents = [];
      window.__KIVO_INTERNALS__.listen('browser:tab', (e) => { const t = e && e.payload !== undefined ? e.payload : e;
        if (t.id === "${a}") window.__tabEvents.push(t.agent.last); });`);
    assert.equal(await invokeOk(app.driver, 'browser_agent_takeover', { id: a, paused: false }), null);
    assert.deepEqual(await waitFor(() => js('return window.__tabEvents.length ? window.__tabEvents : null'), { what: 'the tab announced' }),
      ['Agent may continue']);
    assert.equal((await ok('browser.pin', { tab: a })).pinned, true);
    for (const t of [a, b]) await ok('browser.close', { tab: t });
  });

  test('a batch types and clicks in a row and stops at the first failing step', async () => {
    const tab = await open('/form.html');
    const ran = await ok('browser.batch', { tab, steps: [{ action: 'type', selector: '#q', value: 'hello' }, { action: 'click', selector: '#go' }] });
    assert.equal(ran.done, 2, JSON.stringify(ran));
    assert.equal(ran.failed, null);
    await waitFor(() => (site.paths().includes('/sent?q=hello') ? true : null), { what: 'the form sent' });
    const stopped = await ok('browser.batch', { tab, steps: [{ action: 'click', selector: '#missing' }, { action: 'type', selector: '#q', value: 'never' }] });
    assert.equal(stopped.failed, 0);
    assert.equal(stopped.steps.length, 1);
    assert.equal(stopped.steps[0].ok, false);
    assert.equal(JSON.parse((await ok('browser.eval', { tab, expression: 'document.getElementById("q").value' })).result.result), 'hello');
    // The batch is one of the typed tools an MCP client gets by default.
    const { tools } = await client.listTools();
    assert.ok(tools.some((t) => t.name === 'browser_batch'), tools.map((t) => t.name).join(', '));
    const typed = await client.callTool({ name: 'browser_batch', arguments: { tab, steps: [{ action: 'type', selector: '#q', value: 'typed', clear: true }, { action: 'click', selector: '#go' }] } });
    assert.equal(typed.isError === true, false, JSON.stringify(typed.content));
    await waitFor(() => (site.paths().includes('/sent?q=typed') ? true : null), { what: 'the form sent by the typed tool' });
    const nested = await mcp('browser.batch', { tab, steps: [{ action: 'eval', expression: '1' }] });
    assert.equal(nested.isError, true);
    assert.match(nested.text, /browser\.eval asks the user every time — call it on its own/);
    await ok('browser.close', { tab });
  });

  test('a question about a file from outside the projects that nobody answers is withdrawn at the time limit', async () => {
    const tab = await open('/upload.html');
    const file = path.join(outside, 'letter.txt');
    const run = runKivo(['browser.upload', `tab=${tab}`, 'selector=#file', `files=${JSON.stringify([file])}`, '--timeout', '15'], { env: { KIVO_CONTROL_DIR: controlDir } });
    assert.notEqual(run.code, 0, run.out);
    assert.match(run.err, /Nobody answered the confirmation for `browser\.upload` within \d+ s; it was withdrawn and nothing ran/);
    assert.equal((await app.driver.findElements(By.css('.kivo-agent-card[data-action="browser.upload"]'))).length, 0);
    assert.equal(JSON.parse((await ok('browser.eval', { tab, expression: 'document.getElementById("file").files.length' })).result.result), 0);
    await ok('browser.close', { tab });
  });

  test('a screenshot is refused before anything else, whatever it asks for, with the way to read the page instead', async () => {
    const tab = await open('/shot.html');
    await ok('browser.select', { tab });
    const before = (await ok('browser.state', { tab })).result.agent;
    const refusal = 'page screenshots are not available on Linux in this version of kivo — read the page with browser.snapshot (an outline with element refs) instead';
    const refused = (r, what) => {
      assert.equal(r.isError, true, `${what}: ${r.text}`);
      assert.ok(r.text.endsWith(refusal), `${what}: ${r.text}`);
    };
    // The typed tool with no arguments at all, and the general action with arguments that
    // would each be wrong for a picture, or name no tab that is open.
    const typed = await client.callTool({ name: 'browser_screenshot', arguments: {} });
    refused({ isError: typed.isError === true, text: textOf(typed) }, 'no arguments');
    for (const args of [{}, { tab }, { tab, format: 'gif' }, { tab, ref: 'f1e2' }, { tab, selector: '#box', fullPage: true },
      { tab, region: { x: 5000, y: 0, w: 0, h: 10 } }, { tab, selector: '#deep', annotate: true }, { tab: 'bt00000000000000' }]) {
      refused(await mcp('browser.screenshot', args), JSON.stringify(args));
    }
    // Nothing was said to be done in the tab.
    assert.deepEqual((await ok('browser.state', { tab })).result.agent, before);
    await ok('browser.close', { tab });
  });

  test('the window asks where an action would run: a link for kivo\'s browser opens in the default profile, one for the system browser in none', async () => {
    const target = (action) => invokeOk(app.driver, 'browser_agent_target', { action });
    const builtin = await target({ action: 'openLink', url: 'https://example.test/', target: 'builtin' });
    assert.deepEqual(builtin.session, { kind: 'profile', id: 'default' });
    assert.equal(builtin.profile, 'default');
    assert.equal(builtin.needsConsent, false);
    assert.equal(builtin.tab, null);
    const system = await target({ action: 'openLink', url: 'https://example.test/', target: 'system' });
    assert.equal(system.session, null);
    assert.equal(system.profile, null);
    // Through `kivo mcp`, a target of any other text leaves the choice to the user's link
    // settings, which open kivo's browser here.
    for (const other of ['Elsewhere', 'BUILTIN']) {
      const opened = await ok('browser.openLink', { url: url('/a.html'), target: other });
      assert.equal(opened.openedIn, 'builtin', other);
      await ok('browser.close', { tab: opened.tab });
    }
    // A link names no tab: an agent's `tab` is an argument the action does not take, refused
    // before anything opens; the back end, given one by the window itself, passes over it.
    const before = (await ok('browser.tabs', {})).tabs.length;
    const named = await mcp('browser.openLink', { url: url('/a.html'), tab: 'bt00000000000000' });
    assert.equal(named.isError, true, named.text);
    assert.match(named.text, /browser\.openLink: unknown argument tab \(expected: target, url\)/);
    assert.equal((await ok('browser.tabs', {})).tabs.length, before);
    const passed = await invokeOk(app.driver, 'browser_agent',
      { args: { action: { action: 'openLink', url: url('/a.html'), target: 'builtin', tab: 'bt00000000000000' }, by: 'e2e' } });
    assert.equal(passed.openedIn, 'builtin');
    assert.notEqual(passed.tab, 'bt00000000000000');
    await ok('browser.close', { tab: passed.tab });
    const lost = await target({ action: 'click', tab: 'no-such-tab', ref: 'e1' });
    assert.deepEqual(Object.keys(lost).sort(), ['needsConsent', 'profile', 'profileName', 'session', 'tab']);
    assert.equal(lost.tab, null);
    assert.equal(lost.session, null);
  });

  test('browser.memory names no figure this platform cannot read: no size for kivo, the pages or the machine', async () => {
    const tab = await open('/a.html');
    const report = await ok('browser.memory', {});
    const { tabs, ...figures } = report;
    assert.deepEqual(figures, { asleep: 0, browserMb: 0, budgetMb: 2458, freedMb: 0, kivoMb: 0, pressure: 'normal', ramMb: 0,
      summary: 'browser 0 MB · web apps 0 MB · 0 asleep', webAppsMb: 0 });
    const row = tabs.find((r) => r.id === tab);
    assert.ok(row, JSON.stringify(tabs));
    for (const r of tabs) {
      assert.equal(r.memoryMb, null, JSON.stringify(r));
      assert.equal(r.cpuPercent, 0, JSON.stringify(r));
      assert.ok(!('freedMb' in r) && !('sharedProcess' in r), JSON.stringify(r));
    }
    await ok('browser.close', { tab });
  });

  test('a tab that no view listed when the agent closed it comes back as the agent\'s own, from its closed record', async () => {
    const tab = await open('/b.html', { kind: 'window', label: 'main' });
    await ok('browser.navigate', { tab, url: url('/c.html') });
    await ok('browser.wait', { tab, selector: 'body' });
    // The tab leaves the strip (the agent's tab out of sight), and the agent closes it.
    await waitFor(async () => ((await strip())?.tabs.some((t) => t.id === tab) ? true : null), { what: 'the tab in the strip' });
    await js(`const s = window.__KIVO_STORES__.useStage.getState();
      const v = Object.values(s.views).find((x) => x.app === 'browser');
      s.setViewState(v.id, { tabs: v.state.tabs.filter((t) => t.id !== "${tab}"), active: null });`);
    await ok('browser.close', { tab });
    const entry = await waitFor(() => js(`return window.__KIVO_BROWSER__.useBrowser.getState().closed.find((e) => e.id === "${tab}") ?? null`),
      { what: "the agent's close in the window's closed list" });
    assert.equal(entry.viewId, '');
    const reopened = await ok('browser.reopen', { id: tab });
    assert.equal(reopened.url, url('/c.html'));
    const live = await waitFor(() => js(`return window.__KIVO_BROWSER__.useBrowser.getState().tabs["${reopened.tab}"] ?? null`), { what: 'the reopened tab known to the window' });
    assert.equal(live.openedBy, 'agent');
    assert.equal(await js(`return window.__KIVO_BROWSER__.useBrowser.getState().closed.some((e) => e.id === "${tab}")`), false);
    await ok('browser.close', { tab: reopened.tab });
  });
});
