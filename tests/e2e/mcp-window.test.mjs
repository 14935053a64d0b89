// The window's actions as a tool-protocol agent meets them: the official MCP SDK client
// starts `kivo mcp` against the real application, whose interface runs under WebDriver,
// so what an action shows is checked in the real view.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { By } from 'selenium-webdriver';
import { execFileSync } from 'node:child_process';
import { kivoLink } from './lib/agents.mjs';
import { startApp, waitFor } from './lib/harness.mjs';
import { catalogueOf } from './lib/mcp.mjs';

function clientEnv(controlDir) {
  const env = { ...process.env, KIVO_CONTROL_DIR: controlDir };
  for (const k of ['KIVO_CONTROL_SOCKET', 'KIVO_CONTROL_TOKEN', 'KIVO_ROLE', 'KIVO_MCP_TOOLS']) delete env[k];
  return env;
}

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

describe('kivo mcp against the window', { timeout: 180_000 }, () => {
  let app;
  let client;

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    const controlDir = path.join(app.home.headlessHome, 'control');
    client = new Client({ name: 'e2e-window-agent', version: '2.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: clientEnv(controlDir), stderr: 'pipe' }));
    // The window answers once its interface attached as an action host.
    await waitFor(async () => {
      const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
  });

  const run = (action, args) => client.callTool({ name: 'kivo_run', arguments: args === undefined ? { action } : { action, args } });

  test('kivo_actions without arguments is the map of actions by area', async () => {
    const map = await client.callTool({ name: 'kivo_actions', arguments: {} });
    assert.equal(map.isError, false);
    const text = textOf(map);
    for (const area of ['browser', 'webapps', 'terminals', 'files', 'git', 'layout', 'boards', 'settings', 'app']) {
      assert.match(text, new RegExp(`\\(\`${area}\`, \\d+ actions\\)`), `area ${area} in\n${text.slice(0, 2000)}`);
    }
  });

  test('kivo_actions with a prefix lists those ids with their schemas', async () => {
    const listing = await client.callTool({ name: 'kivo_actions', arguments: { prefix: 'stage.' } });
    assert.equal(listing.isError, false);
    const rows = catalogueOf(textOf(listing));
    const ids = rows.map((r) => r.id);
    assert.ok(ids.length > 1 && ids.every((id) => id.startsWith('stage.')), ids.join(', '));
    assert.deepEqual(ids, [...ids].sort());
    for (const id of ['stage.open', 'stage.views', 'stage.close']) assert.ok(ids.includes(id), id);
    // Each entry says all of itself: its source, its flags and its whole argument schema.
    const open = rows.find((r) => r.id === 'stage.open');
    assert.equal(open.source, 'ui');
    assert.equal(open.params.type, 'object');
    assert.deepEqual(open.params.required, ['app']);
    assert.deepEqual(open.params.properties.where.enum, ['stage', 'right', 'panel']);
    // The default place is said once, in the action's own description.
    assert.match(open.description, /on the stage \(default\)/);
    assert.equal(open.tool, true);
  });

  test('a full catalogue answer is the array of descriptors exactly as listed', async () => {
    const env = clientEnv(path.join(app.home.headlessHome, 'control'));
    const listed = JSON.parse(execFileSync(kivoLink, ['actions', '--json'], { env, encoding: 'utf8' }));
    for (const prefix of ['files.read', 'files.', 'pulls.', 'browser.', 'git.', 'terminal.', 'stage.', 'board.', 'app.']) {
      const text = textOf(await client.callTool({ name: 'kivo_actions', arguments: { prefix } }));
      const want = listed.filter((a) => a.id.startsWith(prefix));
      assert.ok(want.length > 0, prefix);
      assert.deepEqual(JSON.parse(text), want, prefix);
      catalogueOf(text);
    }
    // A query matching few enough actions answers them in full as well.
    const found = catalogueOf(textOf(await client.callTool({ name: 'kivo_actions', arguments: { query: 'stage open' } })));
    assert.deepEqual(found.find((a) => a.id === 'stage.open'), listed.find((a) => a.id === 'stage.open'));
    // Shared arguments keep their whole schema in every entry that takes them.
    const browser = catalogueOf(textOf(await client.callTool({ name: 'kivo_actions', arguments: { prefix: 'browser.' } })));
    const tabbed = browser.filter((a) => a.params?.properties?.tab?.description?.startsWith('Tab id, or a pop-up id from `tabs`'));
    assert.ok(tabbed.length > 20, `${tabbed.length} browser actions describe their tab`);
  });

  test('kivo_run stage.open shows the view in the real window', async () => {
    // A view's body carries its id, on the stage and in the panel alike.
    const frames = () => app.driver.executeScript(
      'return [...document.querySelectorAll("[data-app-body]")].filter((e) => e.getBoundingClientRect().width > 0).map((e) => e.dataset.appBody)');
    assert.ok(!(await frames()).some((id) => id.startsWith('git')), 'no git view before the call');
    const opened = await run('stage.open', { app: 'git' });
    assert.equal(opened.isError, false, textOf(opened));
    const answer = JSON.parse(textOf(opened));
    assert.equal(answer.app, 'git');
    assert.equal(typeof answer.view, 'string');
    const shown = await waitFor(async () => ((await frames()).includes(answer.view) ? true : null),
      { timeoutMs: 10_000, what: `the view ${answer.view} in the page` }).catch(async (e) => {
      throw new Error(`${e.message}; answer ${textOf(opened)}; frames ${JSON.stringify(await frames())}`);
    });
    assert.equal(shown, true);
    const where = await app.driver.executeScript(
      'const e = document.querySelector(`[data-app-body="${arguments[0]}"]`); return e.closest("[data-app-panel]") ? "panel" : "stage"',
      answer.view);
    assert.equal(where, answer.where);
    // The typed tool is the same action.
    const typed = await client.callTool({ name: 'stage_open', arguments: { app: 'settings', where: 'panel' } });
    assert.equal(typed.isError, false, textOf(typed));
    const panel = JSON.parse(textOf(typed));
    assert.equal(panel.where, 'panel');
    await waitFor(async () => ((await frames()).includes(panel.view) ? true : null), { timeoutMs: 10_000, what: 'the settings panel' });
  });

  test('the view an agent just opened carries its mark for a few seconds', async () => {
    const opened = await run('stage.open', { app: 'terminal', where: 'right' });
    assert.equal(opened.isError, false, textOf(opened));
    const { view, where } = JSON.parse(textOf(opened));
    assert.equal(where, 'stage');
    const mark = () => app.driver.executeScript(
      'const m = document.querySelector(`[data-view-frame="${arguments[0]}"] [data-agent-mark]`);'
      + ' return m && { name: m.dataset.agentMark, tag: m.querySelector("[data-agent-tag]")?.dataset.agentTag, text: m.textContent,'
      + ' events: getComputedStyle(m).pointerEvents }', view);
    const seen = await waitFor(mark, { timeoutMs: 10_000, what: `the agent mark over ${view}` });
    // Without a client name of its own the caller's label names the agent; the pill shortens it.
    assert.equal(seen.name, 'e2e-window-agent 2.0.0');
    assert.equal(seen.tag, 'right');
    assert.equal(seen.text, 'E2e-window-agent · Open');
    assert.equal(seen.events, 'none');
    fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'agent-mark.png'), await app.driver.takeScreenshot(), 'base64');
    // It goes once the change is older than the marking time.
    await waitFor(async () => ((await mark()) === null ? true : null), { timeoutMs: 12_000, what: 'the mark gone' });
  });

  test('a view an agent opens in the side panel carries its mark there', async () => {
    const opened = await run('stage.open', { app: 'terminal', where: 'panel' });
    assert.equal(opened.isError, false, textOf(opened));
    const { view, where } = JSON.parse(textOf(opened));
    assert.equal(where, 'panel');
    const seen = await waitFor(() => app.driver.executeScript(
      'const p = document.querySelector("[data-app-panel]"); const m = p && p.querySelector("[data-agent-mark]");'
      + ' return m && p.querySelector(`[data-app-body="${arguments[0]}"]`) ? { name: m.dataset.agentMark, text: m.textContent, events: getComputedStyle(m).pointerEvents } : null', view),
    { timeoutMs: 10_000, what: `the agent mark over the panel's ${view}` });
    assert.deepEqual(seen, { name: 'e2e-window-agent 2.0.0', text: 'E2e-window-agent · Open', events: 'none' });
    fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'panel-agent-mark.png'), await app.driver.takeScreenshot(), 'base64');
    await app.driver.executeScript('window.__KIVO_STAGE__.getState().setPanel(null)');
  });

  test('while the user types, stage.open is offered in the Activity panel; Show opens it', async () => {
    const bodies = () => app.driver.executeScript(
      'return [...document.querySelectorAll("[data-app-body]")].filter((e) => e.getBoundingClientRect().width > 0).map((e) => e.dataset.appBody)');
    const activity = await run('stage.open', { app: 'activity', where: 'panel' });
    assert.equal(activity.isError, false, textOf(activity));
    const search = await waitFor(async () => {
      const found = await app.driver.findElements(By.css('[data-testid=activity] input[placeholder=Search]'));
      return found[0] ?? null;
    }, { timeoutMs: 10_000, what: 'the Activity panel' });
    await search.click();
    await search.sendKeys('stage');
    const offered = await run('stage.open', { app: 'files' });
    assert.equal(offered.isError, false, textOf(offered));
    const answer = JSON.parse(textOf(offered));
    assert.deepEqual(answer, {
      shown: false,
      offered: true,
      reason: 'the user is typing in kivo, so nothing moved; kivo offered "open a files view and show it to you" in its Activity panel (the offer lasts 60 s). Go on without it, or ask the user to look.',
    });
    assert.ok(!(await bodies()).some((id) => id.startsWith('files')), 'no files view while the user types');
    // The keyboard stayed in the search field.
    assert.equal(await app.driver.executeScript('return document.activeElement && document.activeElement.placeholder'), 'Search');
    const offer = await waitFor(async () => {
      const rows = await app.driver.findElements(By.css('.kivo-activity-offer'));
      return rows[0] ?? null;
    }, { timeoutMs: 10_000, what: 'the offer in the panel' });
    assert.match(await offer.getText(), /^e2e-window-agent 2\.0\.0 wants to open a files view and show it to you/);
    const shot = path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'activity-offer.png');
    fs.writeFileSync(shot, await app.driver.takeScreenshot(), 'base64');
    await (await offer.findElement(By.xpath('.//button[text()="Show"]'))).click();
    await waitFor(async () => ((await bodies()).some((id) => id.startsWith('files')) ? true : null),
      { timeoutMs: 10_000, what: 'the files view after Show' });
  });

  test('an unknown id and the ids that are not actions answer with their codes and texts', async () => {
    const cases = [
      ['stage.opn', -32002, 'unknown action stage.opn. Did you mean `stage.open`? See `kivo help` (MCP: kivo_actions) for actions by area.'],
      ['no.such.thing', -32002, 'unknown action no.such.thing. See `kivo help` (MCP: kivo_actions) for actions by area.'],
      ['files.new', -32002, '`files.new` is not an agent action: it has another name: use `files.create {path}` (a new file in a project) or `untitled.create` (an untitled buffer, no path yet).'],
      ['secrets.get', -32003, '`secrets.get` is not an agent action: it would read secrets (passwords, keys, tokens, cookies), which are never for agents; ask the user to provide what you need.'],
      ['dialog.answer', -32003, "`dialog.answer` is not an agent action: it would answer one of kivo's own prompts, which only the user does; tell the user what you need."],
      ['control.resume', -32003, "`control.resume` is not an agent action: it changes kivo's agent access or consent, which only the user does: agents outside kivo terminals need Settings › Connect agents › “Allow agents outside kivo” (`kivo settings open agents` shows the user that page), sharing signed-in browser profiles is in Settings › Browser; tell the user what you need (activity.resume lifts a pause an agent made)."],
    ];
    for (const [id, code, message] of cases) {
      const r = await run(id);
      assert.equal(r.isError, true, id);
      assert.equal(r.structuredContent.error.code, code, id);
      assert.equal(r.structuredContent.error.message, message, id);
    }
    // An argument the schema does not have is refused before anything runs.
    const extra = await run('stage.open', { app: 'git', foo: 1 });
    assert.equal(extra.structuredContent.error.code, -32602);
    assert.equal(extra.structuredContent.error.message, 'stage.open: unknown argument foo (expected: app, where)');
  });
});
