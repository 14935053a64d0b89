// Connecting coding agents: the `kivo agent` verb and `kivo session-start` as a user's
// terminal runs them, and the connection screen's Connect in the real window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { connectMcp, runKivo, startHeadless } from './lib/agents.mjs';
import { textOf } from './lib/mcp.mjs';
import { freshHome, invoke, startApp, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';

// `kivo` in a fresh home with none of the agents' own configuration folders named.
function kivo(args, home, { input = '', env = {} } = {}) {
  return runKivo(args, {
    env: { HOME: home, PATH: '/usr/bin:/bin', ...env },
    unset: ['XDG_CONFIG_HOME', 'CLAUDE_CONFIG_DIR', 'CODEX_HOME', 'GEMINI_CLI_HOME', 'KIVO_CONTROL_DIR'],
    input,
  });
}

describe('kivo agent on the command line', () => {
  const h = freshHome();
  after(() => fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }));

  test('--help prints the usage text', () => {
    const r = kivo(['agent', '--help'], h.home);
    assert.equal(r.code, 0);
    assert.match(r.out, /^kivo agent — connect AI agents to kivo \(the same as Settings > Connect agents\)\.\n\nUsage:\n/);
    assert.match(r.out, /\n {2}kivo agent status \[--json\] {16}Which agents are found and connected, and what kivo installed\n/);
    assert.equal(kivo(['agent'], h.home).code, 2);
  });

  test('connect <kind> --dry-run prints the plan and changes nothing', () => {
    const settings = path.join(h.home, '.gemini', 'settings.json');
    fs.mkdirSync(path.dirname(settings), { recursive: true });
    fs.writeFileSync(settings, '{"theme": "dark"}');
    const r = kivo(['agent', 'setup', 'gemini', '--dry-run'], h.home);
    assert.equal(r.code, 0, r.err);
    assert.match(r.out, /^Gemini CLI: connect \(not connected yet\)\n {2}write {3}.*\.gemini\/settings\.json\n {10}adds mcpServers\.kivo: the kivo MCP server \(backup kept\)\n/);
    assert.match(r.out, /\n {2}create {2}.*\.agents\/skills\/kivo\/SKILL\.md\n/);
    assert.match(r.out, /Backups go to .*com\.tarnwick\.kivo\/agents\/backups\. Nothing else is changed\.\n/);
    assert.equal(fs.readFileSync(settings, 'utf8'), '{"theme": "dark"}');
    assert.equal(fs.existsSync(path.join(h.home, '.config', 'com.tarnwick.kivo', 'agents', 'manifest.json')), false);
    // Without --yes and without a terminal nothing is connected.
    const refused = kivo(['agent', 'setup', 'gemini'], h.home);
    assert.equal(refused.code, 2);
    assert.equal(refused.err, 'kivo: nothing changed. Run again with --yes to connect (or in a terminal, to be asked).\n');
    assert.equal(fs.readFileSync(settings, 'utf8'), '{"theme": "dark"}');
  });

  test('init-repo refuses an AGENTS.md that links out of the project and writes nothing', () => {
    const secret = path.join(h.home, '.aws', 'credentials');
    fs.mkdirSync(path.dirname(secret), { recursive: true });
    fs.writeFileSync(secret, '[default]\naws_secret_access_key = abc\n', { mode: 0o600 });
    const project = path.join(h.dir, 'cloned');
    fs.mkdirSync(project, { recursive: true });
    const file = path.join(project, 'AGENTS.md');
    fs.symlinkSync(secret, file);
    for (const args of [[], ['--dry-run'], ['--remove']]) {
      const r = kivo(['agent', 'init-repo', project, ...args], h.home);
      assert.equal(r.code, 1, r.out);
      assert.equal(r.err, `kivo: cannot read ${file}: it is a symbolic link, not a file of the folder\n`);
    }
    assert.equal(fs.lstatSync(file).isSymbolicLink(), true);
    assert.equal(fs.readFileSync(secret, 'utf8'), '[default]\naws_secret_access_key = abc\n');
    assert.deepEqual(fs.readdirSync(project), ['AGENTS.md']);
  });

  test('session-start outside a kivo terminal says so', () => {
    const r = kivo(['session-start'], h.home);
    assert.equal(r.code, 0);
    assert.match(r.out, /^This terminal does not run inside kivo/);
    assert.doesNotMatch(r.out, /runs inside kivo, the user's IDE/);
  });
});

describe('kivo session-start in a kivo terminal', { timeout: 120_000 }, () => {
  const h = freshHome();
  let app;
  let client;
  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('the first line names the project and the terminal the hook runs in', async () => {
    const project = path.join(h.dir, 'atlas');
    fs.mkdirSync(project, { recursive: true });
    app = await startHeadless(h);
    client = await connectMcp(app.controlDir, 'e2e-session-start');
    const tool = async (name, args = {}) => {
      const r = await client.callTool({ name, arguments: args });
      assert.equal(r.isError, false, `${name}: ${textOf(r)}`);
      return JSON.parse(textOf(r));
    };
    const opened = await client.callTool({ name: 'project_open', arguments: { path: fs.realpathSync(project) } });
    assert.equal(opened.isError, false, textOf(opened));
    // What the session-start hook runs, in the terminal an agent would start in.
    const t = await tool('terminal_create', { command: '"$KIVO_CLI" session-start' });
    const read = await waitFor(async () => {
      const r = await tool('terminal_read', { id: t.id, lines: 40 });
      return /shows what is open/.test(r.text) ? r : null;
    }, { timeoutMs: 40_000, what: 'the session-start text' });
    const flat = read.text.replace(/\n/g, '');
    const listed = (await tool('terminal_list')).find((x) => x.id === t.id);
    assert.ok(listed?.title, JSON.stringify(listed));
    assert.ok(flat.includes(`This terminal runs inside kivo, the user's IDE (workspace "Default", project ${fs.realpathSync(project)}, terminal ${JSON.stringify(listed.title)} (${t.id})).`), read.text);
  });
});

describe('the connection screen in the real window', () => {
  let app;
  after(async () => { await app?.stop(); });

  test('Connect shows the plan, its toast, and the row turns connected', async () => {
    const h = freshHome();
    // A visible window, so that the screenshot shows what the user sees; Gemini CLI's
    // settings exist in the home, so the agent counts as installed.
    const project = path.join(h.dir, 'atlas');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'README.md'), '# atlas\n');
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0' }, control: { enabled: true, external: false, confirm: 'none' } });
    const { driver } = app;
    const rows = (await invoke(driver, 'control_agents', {})).value;
    const settings = rows.find((r) => r.id === 'gemini').configPath;
    fs.mkdirSync(path.dirname(settings), { recursive: true });
    // Numbers no double holds as written, and text to escape or not.
    fs.writeFileSync(settings, '{"zeta": {"b": 1, "a": 2}, "mcpServers": {"fs": {"command": "mcp-fs"}}, '
      + '"big": 123456789012345678901234567890, "far": [1e400, -0, 0.1000000000000000055511151231257827], '
      + '"name": "\\u00e9\\t\\/"}\n');
    await driver.executeAsyncScript(`
      const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
    // What the palette's "Connect AI agents" does: the settings app on its agents section.
    await waitFor(() => driver.executeScript(`
      const stores = window.__KIVO_STORES__;
      stores.useUi.getState().setSettingsSection("agentControl");
      if (!document.querySelector("[data-settings-section=agentControl]")) stores.useStage.getState().openApp("settings");
      return document.querySelector("[data-settings-section=agentControl]") !== null;`), { what: 'the connection screen' });
    const button = await waitFor(async () => {
      const els = await driver.findElements({ css: '[data-testid="agent-connect-gemini"]' });
      return els[0] && (await els[0].isEnabled()) ? els[0] : null;
    }, { what: 'the Connect button of Gemini CLI' });
    assert.equal(await button.getText(), 'Connect…');
    // Colours as drawn: a theme token's colour, a button's own background, the steps' numbers.
    const drawn = (selector, property, token) => driver.executeScript(`
      const [selector, property, token] = arguments;
      const el = document.querySelector(selector);
      const probe = document.createElement("span");
      if (token) { probe.style.color = "rgb(" + getComputedStyle(el).getPropertyValue(token).trim() + ")"; el.append(probe); }
      const seen = { value: getComputedStyle(el)[property], token: token ? getComputedStyle(probe).color : null };
      probe.remove();
      return seen;`, selector, property, token);
    const offBadge = await drawn('[data-testid="agent-badge-gemini"]', 'color', '--muted');
    assert.equal(offBadge.value, offBadge.token);
    const foundBadge = await drawn('[data-testid="agent-badge-claude-code"]', 'color', '--muted');
    assert.equal(foundBadge.value, foundBadge.token);
    const primary = await drawn('[data-testid="agent-connect-gemini"]', 'backgroundColor', '--accent');
    assert.equal(primary.value, primary.token);
    // The screen is taller than the window: bring the row into view first.
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', button);
    await button.click();
    const plan = await waitFor(async () => (await driver.findElements({ css: '[data-testid="agent-plan"]' }))[0],
      { what: 'the plan' });
    assert.equal((await drawn('[data-testid="agent-plan-steps"]', 'listStyleType')).value, 'decimal');
    const confirmDrawn = await drawn('[data-testid="agent-plan-confirm"]', 'backgroundColor', '--accent');
    assert.equal(confirmDrawn.value, confirmDrawn.token);
    const planText = await plan.getText();
    assert.match(planText, /Connect Gemini CLI to kivo: this is what will be installed/);
    assert.match(planText, /settings\.json/);
    assert.match(planText, /Allow agents outside kivo/);
    await painted(driver);
    const shot = path.join(process.env.KIVO_E2E_SHOTS || h.dir, 'agent-connect-plan.png');
    execFileSync('import', ['-window', 'root', shot]);
    const confirm = await driver.findElement({ css: '[data-testid="agent-plan-confirm"]' });
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', confirm);
    await confirm.click();
    const toast = await waitFor(() => driver.executeScript(
      'return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.kind + ": " + t.message).find((m) => m.includes("Gemini"))'),
    { what: 'the success toast' });
    assert.equal(toast, 'success: Connected: Gemini CLI can use kivo (new sessions). "Allow agents outside kivo" is now on.');
    await waitFor(() => driver.executeScript(
      'const r = document.querySelector("[data-agent-row=gemini]"); return r && r.dataset.connected === "true"'),
    { what: 'the row to turn connected' });
    const badge = await driver.findElement({ css: '[data-testid="agent-badge-gemini"]' }).getText();
    assert.equal(badge, 'Connected');
    const okBadge = await drawn('[data-testid="agent-badge-gemini"]', 'color', '--success');
    assert.equal(okBadge.value, okBadge.token);
    assert.notEqual(okBadge.value, foundBadge.value);
    const writtenText = fs.readFileSync(settings, 'utf8');
    const written = JSON.parse(writtenText);
    assert.deepEqual(Object.keys(written.mcpServers), ['fs', 'kivo']);
    assert.deepEqual(written.mcpServers.kivo.args, ['mcp']);
    // The file is written whole: every object's members in name order, two-space indent, a final
    // newline, and every number as the user wrote it.
    const exe = written.mcpServers.kivo.command;
    const numbers = { '"@big@"': '123456789012345678901234567890', '"@far@"': '1e400', '"@zero@"': '-0', '"@tenth@"': '0.1000000000000000055511151231257827' };
    assert.equal(writtenText, `${JSON.stringify({
      big: '@big@',
      far: ['@far@', '@zero@', '@tenth@'],
      mcpServers: { fs: { command: 'mcp-fs' }, kivo: { args: ['mcp'], command: exe } },
      name: '\u00e9\t/',
      zeta: { a: 2, b: 1 },
    }, null, 2).replace(/"@\w+@"/g, (m) => numbers[m])}\n`);
    await painted(driver);
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || h.dir, 'agent-connect-done.png')]);

    // The AGENTS.md note goes only into a project this window holds open.
    const outside = path.join(h.dir, 'elsewhere');
    fs.mkdirSync(outside, { recursive: true });
    // A link in the project's AGENTS.md is refused too, its target untouched.
    const secret = path.join(h.dir, 'credentials');
    fs.writeFileSync(secret, 'token = s3cret\n');
    fs.symlinkSync(secret, path.join(project, 'AGENTS.md'));
    const linked = await invoke(driver, 'control_agent_init_repo', { root: project, remove: false, dryRun: false });
    assert.equal(linked.error, `cannot read ${path.join(project, 'AGENTS.md')}: it is a symbolic link, not a file of the folder`);
    assert.equal(fs.readFileSync(secret, 'utf8'), 'token = s3cret\n');
    assert.equal(fs.lstatSync(path.join(project, 'AGENTS.md')).isSymbolicLink(), true);
    fs.unlinkSync(path.join(project, 'AGENTS.md'));
    const cases = [
      { root: outside, error: `project not open: ${outside}` },
      { root: `${project}/`, added: true },
    ];
    for (const c of cases) {
      const r = await invoke(driver, 'control_agent_init_repo', { root: c.root, remove: false, dryRun: false });
      if (c.error) {
        assert.equal(r.error, c.error);
        assert.equal(fs.existsSync(path.join(c.root, 'AGENTS.md')), false);
      } else {
        assert.equal(r.error, undefined, r.error);
        assert.match(r.value, /^Added to .*atlas\/AGENTS\.md:\n/);
        assert.match(fs.readFileSync(path.join(project, 'AGENTS.md'), 'utf8'), /KIVO_CLI/);
      }
    }
  });
});

describe('an orchestrator from the connection screen', () => {
  let app;
  after(async () => { await app?.stop(); });

  test('opens a terminal running the agent, told it is the orchestrator', async () => {
    const h = freshHome();
    // A stand-in for the agent's program, found through the login shell's PATH.
    for (const home of [h.home, h.headlessHome]) {
      fs.mkdirSync(path.join(home, 'bin'), { recursive: true, mode: 0o700 });
      fs.writeFileSync(path.join(home, '.profile'), 'PATH="$HOME/bin:$PATH"\n');
      fs.writeFileSync(path.join(home, 'bin', 'claude'),
        `#!/bin/sh\nprintf '%s|%s\\n' "\${KIVO_ROLE-unset}" "$*" > '${h.dir}/claude-ran.txt'\nexec sleep 60\n`, { mode: 0o755 });
    }
    const project = path.join(h.dir, 'atlas');
    fs.mkdirSync(project, { recursive: true });
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0', SHELL: '/bin/bash' }, control: { enabled: true, external: false, confirm: 'none' } });
    const { driver } = app;
    await driver.executeAsyncScript(`
      const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
    await waitFor(() => driver.executeScript(`
      const stores = window.__KIVO_STORES__;
      stores.useUi.getState().setSettingsSection("agentControl");
      if (!document.querySelector("[data-settings-section=agentControl]")) stores.useStage.getState().openApp("settings");
      return document.querySelector("[data-settings-section=agentControl]") !== null;`), { what: 'the connection screen' });
    const button = await waitFor(async () => {
      const els = await driver.findElements({ css: '[data-testid="orchestrator-claude"]' });
      return els[0] && (await els[0].isEnabled()) ? els[0] : null;
    }, { what: 'the Claude Code orchestrator button' });
    const line = await driver.findElement({ css: '[data-testid="agent-tokens"]' }).getText();
    assert.match(line, /^\d+ kivo terminals? can reach kivo · protocol v\d+$/);
    // The count is the interface's actions and the control core's own eight together, once the
    // catalogue is in.
    await waitFor(async () => {
      const n = Number((await driver.findElement({ css: '[data-testid="agent-intro"]' }).getText()).match(/\((\d+) actions\)/)?.[1]);
      return n > 8;
    }, { what: "the intro to count the interface's actions" });
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || h.dir, 'agent-control-screen.png')]);
    await button.click();
    const ran = path.join(h.dir, 'claude-ran.txt');
    await waitFor(() => fs.existsSync(ran) && fs.readFileSync(ran, 'utf8').length > 0, { what: 'the agent to start', timeoutMs: 30_000 });
    assert.equal(fs.readFileSync(ran, 'utf8'), 'orchestrator|\n');
    await painted(driver);
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || h.dir, 'agent-orchestrator.png')]);
  });
});

describe('an install link the system cannot open', () => {
  let app;
  after(async () => { await app?.stop(); });

  test('Connect of Cursor with a commented configuration opens the manual setup instead', async () => {
    const h = freshHome();
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0' }, control: { enabled: true, external: true, confirm: 'none' } });
    const { driver } = app;
    const rows = (await invoke(driver, 'control_agents', {})).value;
    const config = rows.find((r) => r.id === 'cursor').configPath;
    fs.mkdirSync(path.dirname(config), { recursive: true });
    // Not plain JSON: the connect installs the skill and hands back Cursor's install link,
    // which no application of this fresh home opens.
    fs.writeFileSync(config, '{ /* mine */ }\n');
    await waitFor(() => driver.executeScript(`
      const stores = window.__KIVO_STORES__;
      stores.useUi.getState().setSettingsSection("agentControl");
      if (!document.querySelector("[data-settings-section=agentControl]")) stores.useStage.getState().openApp("settings");
      return document.querySelector("[data-settings-section=agentControl]") !== null;`), { what: 'the connection screen' });
    const button = await waitFor(async () => {
      const els = await driver.findElements({ css: '[data-testid="agent-connect-cursor"]' });
      return els[0] && (await els[0].isEnabled()) ? els[0] : null;
    }, { what: 'the Connect button of Cursor' });
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', button);
    await button.click();
    const confirm = await waitFor(async () => (await driver.findElements({ css: '[data-testid="agent-plan-confirm"]' }))[0],
      { what: 'the plan' });
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', confirm);
    await confirm.click();
    const toast = await waitFor(() => driver.executeScript(
      'return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.kind + ": " + t.message).find((m) => m.includes("Cursor"))'),
    { what: 'the success toast' });
    assert.match(toast, /^success: Skill installed\. Open the link to let Cursor install the kivo MCP server\./);
    const setup = await waitFor(async () => (await driver.findElements({ css: '[data-testid="agent-setup-cursor"]' }))[0],
      { what: 'the manual setup area' });
    assert.match(await setup.getText(), /cursor:\/\//);
    await waitFor(() => driver.executeScript(
      'return document.querySelector("[data-agent-row=cursor]").getAttribute("aria-busy") === "false"'),
    { what: 'the row to rest' });
    assert.equal(fs.readFileSync(config, 'utf8'), '{ /* mine */ }\n');
    await painted(driver);
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || h.dir, 'agent-connect-link-failed.png')]);
  });
});
