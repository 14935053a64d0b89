// The Activity panel as the person at the window meets it while a coding agent works through
// `kivo mcp`: a visible window under a real window manager (openbox), real pointer clicks
// (xdotool), and screenshots into KIVO_E2E_SHOTS. The entry's title says what the call did (a
// summary the agent puts beside the arguments is no argument of the action), a click on the
// entry shows what the log kept of it, "Show it" brings the agent's tab on screen, and the
// tab's bar names the agent while it drives, never the user.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { freshHome, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { startPageServer } from './lib/pages.mjs';
import { realClick as clickAt } from './lib/xpointer.mjs';

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

describe('the Activity panel while an agent works', { timeout: 240_000 }, () => {
  let wm;
  let app;
  let pages;
  let client;
  const shots = () => process.env.KIVO_E2E_SHOTS || os.tmpdir();
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(shots(), name)]);
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const tool = async (name, args) => {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError === true, false, `${name}: ${textOf(r)}`);
    return JSON.parse(textOf(r));
  };
  // A real click of the X pointer on the middle of the element `css` finds.
  const realClick = (css) => clickAt(app.driver, css);
  // The newest log entry of `action` as agents read it, and whether the panel lists its row.
  const entryOf = async (action) => {
    const { entries } = await tool('kivo_run', { action: 'activity.list', args: { reads: true, limit: 50 } });
    const e = [...entries].reverse().find((x) => x.action === action);
    if (!e) return null;
    const shown = await js('return !!document.querySelector(`[data-testid=activity] [data-entry="${arguments[0]}"]`)', e.id);
    return { id: e.id, summary: e.summary ?? null, shown };
  };

  before(async () => {
    fs.mkdirSync(shots(), { recursive: true });
    wm = await startWindowManager();
    pages = await startPageServer({
      '/one.html': '<title>Page one</title><body style="font:16px sans-serif"><h1>Page one</h1></body>',
      '/two.html': '<title>Page two</title><body style="font:16px sans-serif"><h1>Page two</h1><button>Try me</button></body>',
    });
    // A visible run keeps its control channel in the user's data folder.
    const h = freshHome();
    const controlDir = path.join(h.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0' } });
    client = new Client({ name: 'e2e-activity', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), stderr: 'pipe' }));
    await waitFor(async () => {
      const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
    await waitFor(async () => ((await client.callTool({ name: 'kivo_run', arguments: { action: 'browser.tabs', args: {} } })).isError ? null : true),
      { what: 'the browser actions offered' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    pages?.close();
    wm?.kill();
  });

  test('the entry says what the call did', async () => {
    // kivo_run hands the action its `args` only: a summary beside them is not passed on.
    const opened = await tool('kivo_run', { action: 'browser.open', args: { url: pages.url('/two.html'), session: { kind: 'clean' } }, summary: 'Open page two to test its button' });
    // A typed tool's arguments are the action's: a summary its schema does not list is refused.
    const told = await client.callTool({ name: 'browser_snapshot', arguments: { tab: opened.tab, summary: 'Read page two before the click' } });
    assert.equal(told.isError, true, textOf(told));
    assert.match(textOf(told), /browser\.snapshot: unknown argument summary \(expected: [^)]*\btab\b/);
    await tool('browser_snapshot', { tab: opened.tab });
    // An action the application answers itself has no window to describe it: its entry has no summary.
    await tool('kivo_run', { action: 'app.windows', summary: 'See which windows are open' });
    await tool('kivo_run', { action: 'stage.open', args: { app: 'activity', where: 'panel' } });
    await waitFor(async () => (await entryOf('browser.open'))?.shown, { what: 'the browser.open entry in the panel' });
    const entry = await entryOf('browser.open');
    assert.equal(entry.summary, 'browser open');
    const rowText = await js('return document.querySelector(`[data-testid=activity] [data-entry="${arguments[0]}"]`).textContent', entry.id);
    assert.match(rowText, /browser open · Browser/);
    assert.doesNotMatch(rowText, /Open page two/);
    // The read is shown with Reads on, once: the refused one never ran.
    const read = await entryOf('browser.snapshot');
    assert.equal(read?.summary, 'browser snapshot');
    const listed = await entryOf('app.windows');
    assert.ok(listed, 'the app.windows entry');
    assert.equal(listed.summary, null);
    // The dock's Activity entry wears the face of the agent that acted last, in place of its icon.
    const face = await waitFor(() => js(`const c = document.querySelector('[data-dock] [data-app="activity"] [data-activity-chip]');
      return c ? { state: c.dataset.activityChip, text: c.textContent, icon: !!c.closest('[data-app]').querySelector(':scope > svg') } : null;`),
    { what: 'the agent\'s face on the Activity entry' });
    assert.ok(['now', 'last'].includes(face.state), face.state);
    assert.equal(face.icon, false);
    shot('activity-summary.png');

  });

  test('"Show it" brings the agent\'s tab on screen, and its bar names the agent, not the user', async () => {
    const entry = await entryOf('browser.open');
    const { tabs } = await tool('browser_tabs', {});
    const tab = tabs.find((t) => t.url.endsWith('/two.html'));
    assert.ok(tab, 'the agent\'s tab');
    // Nothing of the browser is on screen yet: the agent's tab opened out of sight.
    assert.equal(await js('return !!document.querySelector("[data-browser-view]")'), false);
    await realClick(`[data-testid=activity] [data-entry="${entry.id}"] [data-show-it]`);
    await waitFor(() => js(`const v = document.querySelector("[data-browser-view]"); if (!v || !v.getClientRects().length) return false;
      const st = window.__KIVO_STAGE__.getState().views[v.dataset.browserView]?.state;
      return st?.active === arguments[0];`, tab.id), { what: 'the Browser view showing the agent\'s tab' }).catch((e) => { shot('activity-show-it-not-shown.png'); throw e; });
    // The user's own "Show it" leaves no agent mark: the bar still names the agent that drove it.
    const barText = () => js(`const b = document.querySelector("[data-browser-agent-bar]"); return b ? b.innerText : null;`);
    const bar = await waitFor(barText, { what: 'the agent bar' });
    assert.match(bar, /^e2e-activity 1\.0\.0 is using this tab · Read the page/);
    assert.doesNotMatch(bar, /^You\b|Show tab/);
    assert.match(bar, /\b2 steps\b/, 'the open and the read, not the user\'s select');
    await tool('browser_click', { tab: tab.id, text: 'Try me' });
    await waitFor(async () => /^e2e-activity 1\.0\.0 is using this tab · Click/.test(await barText() ?? ''), { what: 'the bar after the agent\'s click' });
    // The dock's face names the tab of a clean session by where it is, not by the id the log keeps.
    const host = new URL(pages.url('/two.html')).host;
    const chip = () => js(`const c = document.querySelector('[data-dock] [data-app="activity"] [data-activity-chip]'); return c ? c.title : null;`);
    const title = await waitFor(async () => { const t = await chip(); return t && / browser /.test(t) && t.includes(host) ? t : null; },
      { what: 'the face naming the tab by its host' }).catch(async (e) => { shot('activity-chip-tab.png'); throw new Error(`${e.message}; the face reads ${await chip()}`); });
    assert.doesNotMatch(title, new RegExp(tab.id));
    await painted(app.driver, { what: 'the bar after the click' });
    shot('activity-show-it.png');
  });

  test('a terminal and a tab are logged by the names their views show', async () => {
    // The clicks of the tests before count as the user's typing for a while: past it, nothing is only offered.
    await new Promise((resolve) => setTimeout(resolve, 3_200));
    const project = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-activity-names-'));
    const opened = await client.callTool({ name: 'kivo_run', arguments: { action: 'project.open', args: { path: project } } });
    assert.equal(opened.isError === true, false, textOf(opened));
    const { id } = await tool('terminal_create', { root: project });
    const renamed = await client.callTool({ name: 'kivo_run', arguments: { action: 'terminal.rename', args: { id, title: 'mybuild' } } });
    assert.equal(renamed.isError === true, false, textOf(renamed));
    await tool('kivo_run', { action: 'terminal.show', args: { id } });
    const targetOf = async (action) => {
      const { entries } = await tool('kivo_run', { action: 'activity.list', args: { reads: true, limit: 50 } });
      return [...entries].reverse().find((x) => x.action === action)?.target ?? null;
    };
    assert.deepEqual(await targetOf('terminal.show'), { kind: 'terminal', id, label: 'mybuild', app: 'terminal' });
    const shown = await entryOf('terminal.show');
    if (!(await js('return !!document.querySelector("[data-testid=activity]")'))) await realClick('[data-dock] [data-app="activity"]');
    await waitFor(async () => (await entryOf('terminal.show'))?.shown, { what: 'the terminal.show entry in the panel' });
    const rowText = await js('return document.querySelector(`[data-testid=activity] [data-entry="${arguments[0]}"]`).textContent', shown.id);
    assert.match(rowText, / · terminal mybuild/);
    // A tab named by neither an address nor anything else is logged by its title.
    const { tabs } = await tool('browser_tabs', {});
    const tab = tabs.find((t) => t.url.endsWith('/two.html'));
    await tool('browser_snapshot', { tab: tab.id });
    assert.deepEqual(await targetOf('browser.snapshot'), { kind: 'tab', id: tab.id, label: 'Page two', app: 'browser' });
  });

  test('the panel keeps its filter while it lives: closed from the dock or with its × and shown again', async () => {
    const reads = () => js('const c = [...document.querySelectorAll("[data-testid=activity] input[type=checkbox]")].find((i) => i.parentElement.textContent.includes("Reads")); return c ? c.checked : null;');
    if ((await reads()) === null) await realClick('[data-dock] [data-app="activity"]');
    await waitFor(async () => (await reads()) !== null, { what: 'the Activity panel' }).catch(async (e) => {
      shot('activity-filter-panel.png');
      throw new Error(`${e.message}; ${await js('return [...document.querySelectorAll("[data-testid=activity]")].map((a) => a.innerHTML.slice(0, 3000)).join("\\n")')}`);
    });
    if ((await reads()) === false) await realClick('[data-testid=activity] label:has(input[type=checkbox])');
    await waitFor(async () => (await reads()) === true, { what: 'Reads on' });
    const inPanel = await js('const s = window.__KIVO_STAGE__.getState(); return s.views[s.panel]?.app === "activity";');
    assert.equal(inPanel, true, 'Activity shows in the side panel');
    for (const [how, close] of [
      ['the dock', '[data-dock] [data-app="activity"]'],
      ['the panel\'s ×', '[data-app-panel] [data-control="hide-panel"]'],
    ]) {
      await realClick(close);
      await waitFor(async () => (await reads()) === null, { what: `the Activity panel closed from ${how}` });
      await realClick('[data-dock] [data-app="activity"]');
      await waitFor(async () => (await reads()) !== null, { what: `the Activity panel again after ${how}` });
      assert.equal(await reads(), true, `Reads is still on after closing from ${how}`);
    }
    shot('activity-filter-kept.png');
  });
});
