// A new agent at work on a fresh headless kivo, as it meets kivo: the official MCP SDK client
// on `kivo mcp`, outside agents allowed and nothing else written before the start. It opens a
// git repository the test made, lists, reads, writes and searches its files, creates and renames
// files that the user then undoes from the Activity panel, trashes one, saves an untitled
// buffer into the project, and makes and switches workspaces, the switch asked of the user.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { By } from 'selenium-webdriver';
import { kivoLink } from './lib/agents.mjs';
import { catalogueOf } from './lib/mcp.mjs';
import { connectAgent } from './lib/rpc.mjs';
import { gitIn, invokeOk, startApp, waitFor, waitForSteady } from './lib/harness.mjs';

function clientEnv(controlDir) {
  const env = { ...process.env, KIVO_CONTROL_DIR: controlDir };
  for (const k of ['KIVO_CONTROL_SOCKET', 'KIVO_CONTROL_TOKEN', 'KIVO_ROLE', 'KIVO_MCP_TOOLS']) delete env[k];
  return env;
}

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

describe('an agent on a fresh kivo works on a project through kivo mcp', { timeout: 240_000 }, () => {
  let app;
  let client;
  let repo;
  const shots = () => process.env.KIVO_E2E_SHOTS || app.home.dir;
  const disk = (rel) => path.join(repo, rel);
  const read = (rel) => fs.readFileSync(disk(rel), 'utf8');

  before(async () => {
    repo = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-agent-repo-')));
    fs.mkdirSync(path.join(repo, 'src'));
    fs.writeFileSync(disk('README.md'), '# Demo\n\nA small project for the agent.\n');
    fs.writeFileSync(disk('src/main.js'), 'console.log("the zebra crossing");\n');
    fs.writeFileSync(disk('src/util.js'), 'export const twice = (x) => 2 * x;\n');
    fs.writeFileSync(disk('LICENSE'), 'Do what you like.\n');
    const git = gitIn(repo, repo);
    git('init', '-q', '-b', 'main');
    git('-c', 'user.name=T', '-c', 'user.email=t@example.com', 'add', '.');
    git('-c', 'user.name=T', '-c', 'user.email=t@example.com', 'commit', '-q', '-m', 'start');

    app = await startApp({ control: { enabled: true, external: true } });
    const controlDir = path.join(app.home.headlessHome, 'control');
    client = new Client({ name: 'e2e-new-agent', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: clientEnv(controlDir), stderr: 'pipe' }));
    await waitFor(async () => {
      const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    if (repo) fs.rmSync(repo, { recursive: true, force: true });
  });

  const run = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: args === undefined ? { action } : { action, args } });
    assert.equal(r.isError, false, `${action}: ${textOf(r)}`);
    // Objects come as JSON; a listing, a file's text or search hits come as plain text.
    try {
      return JSON.parse(textOf(r));
    } catch {
      return textOf(r);
    }
  };
  const refused = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    assert.equal(r.isError, true, `${action} should fail: ${textOf(r)}`);
    return r.structuredContent.error;
  };

  // The user undoes the agent's entry whose line holds `text`, from the Activity panel.
  const rowsWith = (button) => app.driver.executeScript(`return [...document.querySelectorAll("[data-testid=activity] .kivo-activity-row")]
    .filter((r) => !arguments[0] || [...r.querySelectorAll("button")].some((b) => b.textContent === arguments[0])).map((r) => r.dataset.entry)`, button);
  async function undoFromActivity(text) {
    await run('stage.open', { app: 'activity', where: 'panel' });
    // Entries reach the panel in batches, newest on top: one drawn between finding the button
    // and the click (this open's own, the last undo's) moves the rows down under the pointer,
    // and the click lands on the row above. The rows are let settle first.
    await waitForSteady(async () => {
      const rows = await rowsWith(null);
      return rows.length ? rows : null;
    }, { forMs: 300, timeoutMs: 20_000, what: 'the Activity panel\'s rows settled' });
    const before = await rowsWith('Undo');
    // Found and clicked in one try: a row drawn again between the two leaves a stale button,
    // whose click fails before it reaches the page.
    const clicked = await waitFor(async () => {
      for (const row of await app.driver.findElements(By.css('[data-testid=activity] .kivo-activity-row'))) {
        if (!(await row.getText()).includes(text)) continue;
        const undo = await row.findElements(By.xpath('.//button[text()="Undo"]'));
        if (!undo[0]) return null;
        const entry = await row.getAttribute('data-entry');
        await undo[0].click();
        return entry;
      }
      return null;
    }, { timeoutMs: 20_000, what: `the Undo of "${text}" in the Activity panel` });
    // The click reached that row: its Undo is taken, every other row keeps its own.
    const after = await waitFor(async () => {
      const now = await rowsWith('Undo');
      return !now.includes(clicked) && now;
    }, { timeoutMs: 10_000, what: `the Undo of "${text}" taken` });
    assert.deepEqual(after, before.filter((id) => id !== clicked), `only the Undo of "${text}" was clicked`);
  }

  test('project_open opens the repository; files.list and files.read answer what is on disk', async () => {
    const opened = await client.callTool({ name: 'project_open', arguments: { path: repo } });
    assert.equal(opened.isError, false, textOf(opened));
    // The root it was given, the project's own name: nothing to say back but OK.
    assert.equal(textOf(opened), 'OK');
    // A path in another form is answered with the root it names, still without the folder's own name.
    assert.deepEqual(await run('project.open', { path: `${repo}/` }), { root: repo });
    // The window draws the project after answering, but by the agent's next call it is the
    // active project and its tab is the selected one, as when the user opens a folder.
    const projects = await run('project.list');
    assert.equal(projects.activeRoot, repo);
    const selected = await app.driver.executeScript(
      'return [...document.querySelectorAll("[data-project-tab]")].filter((t) => t.getAttribute("aria-selected") === "true").map((t) => t.dataset.projectTab)');
    assert.ok(selected.includes(repo), `the opened project's tab is selected: ${JSON.stringify(selected)}`);

    const listed = (await run('files.list')).split('\n');
    for (const f of ['README.md', 'LICENSE', 'src/', 'src/main.js', 'src/util.js']) assert.ok(listed.includes(f), `${f} in ${listed}`);
    assert.ok(!listed.some((f) => f.startsWith('.git/') || f.startsWith('(truncated')), listed.join(' '));
    assert.equal(await run('files.list', { path: 'src' }), 'src/main.js\nsrc/util.js');
    assert.equal(await run('files.list', { limit: 1 }), `${listed[0]}\n(truncated: more than 1 entries; list a folder with \`path\` or raise \`limit\`)`);

    // A file read whole is its text; a read is capped and then says so.
    assert.equal(await run('files.read', { path: 'README.md' }), read('README.md'));
    const cut = await run('files.read', { path: 'README.md', maxBytes: 6 });
    assert.deepEqual(cut, { path: 'README.md', text: '# Demo', size: 39, truncated: true });
    // A binary file is not answered as text, and its bytes are not searched.
    fs.writeFileSync(disk('logo.bin'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2, 0xff, 0xfe, 0x7a, 0x65, 0x62, 0x72, 0x61]));
    const binary = await refused('files.read', { path: 'logo.bin' });
    assert.equal(binary.code, -32000);
    assert.match(binary.message, /^logo\.bin is not a text file \(14 bytes\)/);
  });

  test('files.write writes the file on disk; paths outside the project are refused before anything runs', async () => {
    const written = await run('files.write', { path: 'README.md', content: '# Demo\n\nRewritten by the agent.\n' });
    // A file's text replaced as asked: OK, as `cat >` says nothing.
    assert.equal(written, 'OK');
    assert.equal(read('README.md'), '# Demo\n\nRewritten by the agent.\n');
    const made = await run('files.write', { path: 'src/notes.txt', content: 'new' });
    assert.equal(made.created, true);
    // A path given in another form is answered in its plain relative one.
    assert.deepEqual(await run('files.write', { path: `${repo}/src/notes.txt`, content: 'new' }), { path: 'src/notes.txt' });
    assert.equal(read('src/notes.txt'), 'new');
    // The write answers before the tree lists the new file; the next listing has it.
    assert.ok((await run('files.list', { path: 'src' })).split('\n').includes('src/notes.txt'));

    const escape = await refused('files.write', { path: '../outside.txt', content: 'x' });
    assert.equal(escape.code, -32602);
    assert.equal(escape.message, `../outside.txt is outside the project ${repo}; kivo only works with files of open projects.`);
    const absolute = await refused('files.read', { path: '/etc/hostname' });
    assert.equal(absolute.code, -32602);
    assert.equal(absolute.message, `/etc/hostname is outside the project ${repo}; kivo only works with files of open projects.`);
    assert.ok(!fs.existsSync(path.join(path.dirname(repo), 'outside.txt')));
    // "." and ".." parts that stay inside the project name its file, answered in the plain form.
    assert.deepEqual(await run('files.write', { path: './src//x/../notes.txt', content: 'again' }), { path: 'src/notes.txt' });
    assert.equal(read('src/notes.txt'), 'again');

    // A secret store inside the project is never read for an agent.
    fs.writeFileSync(disk('.git-credentials'), 'https://u:hunter2@example.com\n');
    const secret = await refused('files.read', { path: '.git-credentials' });
    assert.equal(secret.code, -32003);
    assert.match(secret.message, /git's stored credentials/);
    assert.doesNotMatch(secret.message, /hunter2/);
  });

  test('files.search finds a word inside a file and a file by part of its name', async () => {
    const word = await client.callTool({ name: 'files_search', arguments: { query: 'zebra' } });
    assert.equal(word.isError, false, textOf(word));
    assert.equal(textOf(word), 'src/main.js\n  1: console.log("the zebra crossing");');
    assert.equal(await run('files.search', { query: 'UTIL' }), 'src/util.js  (name)');
    assert.equal(await run('files.search', { query: 'no such word anywhere' }), 'No matches for "no such word anywhere".');
    // An argument the search does not take is refused, not ignored.
    const other = await refused('files.search', { query: 'zebra', in: 'name' });
    assert.equal(other.code, -32602);
    assert.match(other.message, /unknown argument in/);
    // A secret store inside the project is never searched, by its name or its text, though
    // its kind is one searched.
    fs.mkdirSync(disk('.docker'));
    fs.writeFileSync(disk('.docker/config.json'), '{"auths": {"registry": {"auth": "hunter2"}}}\n');
    await waitFor(async () => (await run('files.list', {})).split('\n').includes('.docker/config.json'), { timeoutMs: 10_000, what: 'the tree to list the secret store' });
    assert.equal(await run('files.search', { query: 'hunter2' }), 'No matches for "hunter2".');
    assert.equal(await run('files.search', { query: 'docker' }), 'No matches for "docker".');
    fs.rmSync(disk('.docker'), { recursive: true, force: true });
  });

  test('files.create and files.rename are each undone from the Activity panel; files.trash is not', async () => {
    const created = await run('files.create', { path: 'todo.md', content: '- [ ] ship\n' });
    assert.equal(created.path, 'todo.md');
    assert.equal(read('todo.md'), '- [ ] ship\n');
    await undoFromActivity('create todo.md');
    await waitFor(() => !fs.existsSync(disk('todo.md')), { timeoutMs: 10_000, what: 'todo.md gone after Undo' });

    assert.deepEqual(await run('files.rename', { from: 'src/util.js', to: 'src/helpers.js' }), { from: 'src/util.js', to: 'src/helpers.js', relinked: 0 });
    assert.ok(!fs.existsSync(disk('src/util.js')) && fs.existsSync(disk('src/helpers.js')));
    await undoFromActivity('rename src/util.js → src/helpers.js');
    await waitFor(() => fs.existsSync(disk('src/util.js')) && !fs.existsSync(disk('src/helpers.js')), { timeoutMs: 10_000, what: 'the rename undone' });
    assert.equal(read('src/util.js'), 'export const twice = (x) => 2 * x;\n');

    // A trash is given back by the desktop's Trash, not by the panel: its row has no Undo.
    fs.writeFileSync(disk('scratch.txt'), 'scratch\n');
    await waitFor(async () => (await run('files.list', {})).split('\n').includes('scratch.txt'), { timeoutMs: 10_000, what: 'scratch.txt listed' });
    assert.deepEqual(await run('files.trash', { path: 'scratch.txt' }), { path: 'scratch.txt', trashed: true });
    assert.ok(!fs.existsSync(disk('scratch.txt')));
    const trashRow = await waitFor(async () => {
      for (const row of await app.driver.findElements(By.css('[data-testid=activity] .kivo-activity-row')))
        if ((await row.getText()).includes('move scratch.txt to the Trash')) return row;
      return null;
    }, { timeoutMs: 10_000, what: 'the trash in the Activity panel' });
    assert.equal((await trashRow.findElements(By.xpath('.//button[text()="Undo"]'))).length, 0);
    // Each undo is itself an entry of the user's; entries reach the panel in batches, so the
    // last one may come a moment after its file is back.
    const undos = () => app.driver.executeScript(
      'return [...document.querySelectorAll("[data-testid=activity] .kivo-activity-row")].filter((r) => r.textContent.includes("undo: ")).length');
    await waitFor(async () => (await undos()) >= 2, { timeoutMs: 5_000, what: 'two undo entries in the Activity panel' });
    assert.equal(await undos(), 2);
    fs.writeFileSync(path.join(shots(), 'agent-files-activity.png'), await app.driver.takeScreenshot(), 'base64');
    const git = gitIn(repo, repo);
    assert.equal(git('status', '--porcelain', '--', 'LICENSE', 'src/util.js'), '');
  });

  test('a call whose page reloads while it waits ends at its own time limit, and the new page answers the next', async () => {
    // A call still waiting on the page (here for the user's answer) when the page is loaded
    // again is one the new page never heard of: the window keeps its place, and the call ends
    // when its time limit is up, as any call the window leaves unanswered.
    const agent = await connectAgent(path.join(app.home.headlessHome, 'control'), { client: 'e2e-reload' });
    try {
      await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'changes' } });
      const sent = Date.now();
      const asking = agent.call('files.write', { path: 'asked.txt', content: 'x' }, { timeoutMs: 5_000 });
      await waitFor(async () => (await app.driver.findElements(By.css('.kivo-agent-card[data-action="files.write"]')))[0] ?? null,
        { timeoutMs: 4_000, what: 'the question of files.write' });
      await app.driver.navigate().refresh();
      const late = await asking;
      assert.deepEqual(late.error, { code: -32004, message: '`files.write` did not finish in time' });
      assert.ok(Date.now() - sent >= 4_500, `answered after ${Date.now() - sent} ms`);
      assert.ok(!fs.existsSync(disk('asked.txt')));
      await waitFor(() => app.driver.executeScript('return document.readyState === "complete" && typeof window.__KIVO_INTERNALS__ === "object"'),
        { what: 'the page again' });
      await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'none' } });
      // The reloaded page's bridge answers the next call.
      const again = await client.callTool({ name: 'kivo_run', arguments: { action: 'project.list' } }, undefined, { timeout: 30_000 });
      assert.equal(again.isError, false, textOf(again));
      assert.equal(JSON.parse(textOf(again)).activeRoot, repo);
    } finally {
      agent.close();
    }
  });

  test('"Show it" on the row of a file the agent wrote shows that file in a files view', async () => {
    await run('stage.open', { app: 'activity', where: 'panel' });
    await waitFor(async () => {
      for (const row of await app.driver.findElements(By.css('[data-testid=activity] .kivo-activity-row'))) {
        if (!(await row.getText()).includes('write src/notes.txt')) continue;
        const show = (await row.findElements(By.xpath('.//button[text()="Show it"]')))[0];
        if (!show) return null;
        // Entries and offers that arrive put themselves above the row: click it only once it holds still.
        const at = await show.getRect();
        await new Promise((r) => setTimeout(r, 200));
        const now = await show.getRect();
        if (at.x !== now.x || at.y !== now.y) return null;
        await show.click();
        return true;
      }
      return null;
    }, { timeoutMs: 20_000, what: 'the Show it button of the write' });
    const shown = () => app.driver.executeScript(
      'const s = window.__KIVO_STAGE__.getState(); return Object.values(s.views).filter((v) => v.app === "files")'
      + '.map((v) => v.state && v.state.byRoot && v.state.byRoot[arguments[0]] && v.state.byRoot[arguments[0]].path).filter(Boolean)', repo);
    await waitFor(async () => ((await shown()).includes('src/notes.txt') ? true : null), { timeoutMs: 10_000, what: 'src/notes.txt shown' });
  });

  test('following the agent shows each file it changes, without the user asking', async () => {
    await run('stage.open', { app: 'activity', where: 'panel' });
    await run('files.write', { path: 'src/first.txt', content: 'one' });
    const follow = await waitFor(async () => {
      for (const row of await app.driver.findElements(By.css('[data-testid=activity] .kivo-activity-now'))) {
        if (!(await row.getText()).includes('e2e-new-agent')) continue;
        return (await row.findElements(By.xpath('.//button[text()="Follow"]')))[0] ?? null;
      }
      return null;
    }, { timeoutMs: 10_000, what: 'Follow on the agent acting now' });
    await follow.click();
    await waitFor(async () => ((await app.driver.findElements(By.css('[data-testid=activity-following]'))).length > 0 ? true : null),
      { timeoutMs: 5_000, what: 'the following banner' });
    // Following never shows anything right after the user's own click.
    await new Promise((r) => setTimeout(r, 3_500));
    await run('files.write', { path: 'src/followed.txt', content: 'two' });
    const shown = () => app.driver.executeScript(
      'const s = window.__KIVO_STAGE__.getState(); return Object.values(s.views).filter((v) => v.app === "files")'
      + '.map((v) => v.state && v.state.byRoot && v.state.byRoot[arguments[0]] && v.state.byRoot[arguments[0]].path).filter(Boolean)', repo);
    await waitFor(async () => ((await shown()).includes('src/followed.txt') ? true : null), { timeoutMs: 10_000, what: 'the followed file shown' });
    fs.writeFileSync(path.join(shots(), 'agent-following.png'), await app.driver.takeScreenshot(), 'base64');
    // The user stops following from the banner.
    await run('stage.open', { app: 'activity', where: 'panel' });
    const stop = await waitFor(async () => (await app.driver.findElements(By.xpath('//*[@data-testid="activity-following"]//button[text()="Stop"]')))[0] ?? null,
      { timeoutMs: 5_000, what: 'Stop in the following banner' });
    await stop.click();
    await waitFor(async () => ((await app.driver.findElements(By.css('[data-testid=activity-following]'))).length === 0 ? true : null),
      { timeoutMs: 5_000, what: 'following stopped' });
  });

  test('no action of the files, project, untitled and workspace areas is a stand-in', async () => {
    for (const prefix of ['files.', 'file.', 'project.', 'untitled.', 'workspace.']) {
      const listing = await client.callTool({ name: 'kivo_actions', arguments: { prefix } });
      assert.equal(listing.isError, false, textOf(listing));
      const rows = catalogueOf(textOf(listing));
      assert.ok(rows.length > 0, prefix);
      for (const r of rows) {
        assert.doesNotMatch(String(r.needs ?? ''), /a kivo that offers/, r.id);
        // The palette's file commands take no arguments; the others say what they take.
        if (prefix !== 'file.') assert.equal(r.params.additionalProperties, false, `${r.id} refuses unknown arguments`);
      }
    }
  });

  test('untitled.create then untitled.save puts the text into the project', async () => {
    // Asked not to show it: an action that would show something while the user is busy
    // typing is offered to them in Activity rather than run.
    const made = await run('untitled.create', { text: '# Plan\n\n1. list\n2. read\n', lang: 'markdown', open: false });
    assert.equal(typeof made.id, 'string', JSON.stringify(made));
    const listed = await run('untitled.list');
    assert.deepEqual(listed.buffers.find((b) => b.id === made.id), { id: made.id, name: made.name, lang: 'markdown', chars: 24 });
    assert.deepEqual(await run('untitled.read', { id: made.id }), { id: made.id, name: made.name, lang: 'markdown', text: '# Plan\n\n1. list\n2. read\n' });
    const saved = await run('untitled.save', { id: made.id, path: 'PLAN.md' });
    assert.deepEqual(saved, { root: repo, path: 'PLAN.md', bytes: 24 });
    assert.equal(read('PLAN.md'), '# Plan\n\n1. list\n2. read\n');
    assert.ok(!(await run('untitled.list')).buffers.some((b) => b.id === made.id), 'the buffer is gone once saved');
  });

  test('the other files, project and untitled actions run as the user\'s commands do', async () => {
    assert.deepEqual(await run('files.mkdir', { path: 'docs/drafts' }), { path: 'docs/drafts' });
    assert.ok(fs.statSync(disk('docs/drafts')).isDirectory());
    await waitFor(async () => ((await run('files.list', { path: 'docs' })).split('\n').includes('docs/drafts/') ? true : null),
      { timeoutMs: 5_000, what: 'the new folder listed' });
    assert.deepEqual(await run('files.copy', { from: 'src/main.js', to: 'docs/main.copy.js' }), { from: 'src/main.js', path: 'docs/main.copy.js' });
    assert.equal(read('docs/main.copy.js'), read('src/main.js'));
    assert.deepEqual(await run('files.copy', { from: 'LICENSE', to: 'docs' }), { from: 'LICENSE', path: 'docs/LICENSE' });
    assert.equal(read('docs/LICENSE'), read('LICENSE'));
    // A file from outside the project is brought in.
    const outside = path.join(app.home.dir, 'brought.txt');
    fs.writeFileSync(outside, 'from outside\n');
    assert.deepEqual(await run('files.copy', { from: outside, to: 'docs' }), { from: outside, path: 'docs/brought.txt' });
    assert.equal(read('docs/brought.txt'), 'from outside\n');
    assert.equal((await refused('files.copy', { from: 'LICENSE', to: 'docs/LICENSE' })).message, 'docs/LICENSE already exists');

    // The user's last click (Stop, above) is older than the three seconds that count as busy.
    await new Promise((r) => setTimeout(r, 3_200));
    const opened = await run('files.open', { path: 'docs/main.copy.js', where: 'beside' });
    assert.equal(opened.where, 'stage');
    assert.equal(typeof opened.view, 'string');
    assert.deepEqual(await run('files.close', { path: 'docs/main.copy.js' }), { closed: 1 });
    assert.equal((await refused('files.resolveConflict', { path: 'README.md', keep: 'mine' })).message, 'README.md has no edit conflict');

    const projects = await run('project.list');
    assert.deepEqual(projects.projects, [{ root: repo, name: path.basename(repo), active: true }]);
    assert.equal(projects.activeRoot, repo);
    assert.deepEqual(await run('project.activate', { root: path.basename(repo) }), { root: repo, active: true });
    assert.deepEqual(await run('project.move', { index: 0 }), { root: repo, index: 0 });
    assert.ok((await run('project.recent')).recent.includes(repo));

    const buffer = await run('untitled.create', { text: 'draft', open: false });
    assert.equal(buffer.view, null);
    assert.deepEqual(await run('untitled.write', { id: buffer.id, text: 'second draft', lang: 'text' }), { id: buffer.id, name: buffer.name, lang: 'text', chars: 12 });
    assert.equal((await run('untitled.read', { id: buffer.id })).text, 'second draft');
    assert.deepEqual(await run('untitled.discard', { id: buffer.id }), { id: buffer.id, discarded: true });
    assert.equal((await refused('untitled.read', { id: buffer.id })).code, -32602);
  });

  test('Show Activity shows the panel with the failed agent change the badge counts', async () => {
    const visible = () => app.driver.executeScript(
      'const a = document.querySelector("[data-testid=activity]"); return !!a && a.getBoundingClientRect().width > 0');
    // The user puts the Activity panel away with its dock icon.
    if (await visible()) await (await app.driver.findElement(By.css('[data-dock] [data-app=activity]'))).click();
    await waitFor(async () => ((await visible()) ? null : true), { timeoutMs: 5_000, what: 'the Activity panel put away' });
    const failure = await refused('files.rename', { from: 'no-such-file.txt', to: 'renamed.txt' });
    assert.equal(failure.code, -32000);
    // The user's click on the dock icon is older than the three seconds that count as busy.
    await new Promise((r) => setTimeout(r, 3_200));
    await run('view.activity');
    await waitFor(async () => ((await visible()) ? true : null), { timeoutMs: 10_000, what: 'the Activity panel shown' });
    // Shown with no entry asked for, it lists the failure among its rows and brings none into view.
    const failed = await waitFor(async () => {
      for (const row of await app.driver.findElements(By.css('[data-testid=activity] .kivo-activity-row'))) {
        const text = await row.getText();
        if (/rename no-such-file\.txt → renamed\.txt/.test(text)) return text;
      }
      return null;
    }, { timeoutMs: 10_000, what: 'the failed entry listed' });
    assert.match(failed, /Failed: /);
    assert.equal((await app.driver.findElements(By.css('[data-testid=activity] .kivo-activity-row[data-focused]'))).length, 0);
    fs.writeFileSync(path.join(shots(), 'agent-activity-focus.png'), await app.driver.takeScreenshot(), 'base64');
  });

  test('workspace.create, then workspace.switch asks the user, who allows it', async () => {
    const before = await run('workspace.list');
    const created = await run('workspace.create', { name: 'Agent work' });
    assert.equal(created.name, 'Agent work');
    assert.equal(created.shown, false);
    const listed = await run('workspace.list');
    assert.equal(listed.current, before.current);
    assert.ok(listed.workspaces.some((w) => w.id === created.id && w.name === 'Agent work' && w.current === false));
    // project.open {path, workspace} adds a folder to a workspace the user does not see.
    const other = fs.realpathSync(fs.mkdtempSync(path.join(app.home.dir, 'other-')));
    fs.writeFileSync(path.join(other, 'notes.md'), '# Other\n');
    const added = await run('project.open', { path: other, workspace: 'Agent work' });
    assert.deepEqual(added, { root: other, workspace: created.id, shown: false });
    assert.deepEqual((await run('workspace.list')).workspaces.find((w) => w.id === created.id).projects, [other]);
    assert.ok(!(await run('project.list')).projects.some((p) => p.root === other), 'not in the shown workspace');

    // The user asks to be asked about changes; the switch asks every time.
    await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'changes' } });
    // A path into a secret store is refused before anything is asked.
    const secret = await refused('files.write', { path: '.git-credentials', content: 'x' });
    assert.equal(secret.code, -32003);
    assert.equal((await app.driver.findElements(By.css('.kivo-agent-card'))).length, 0);
    assert.equal(read('.git-credentials'), 'https://u:hunter2@example.com\n');
    const switching = client.callTool({ name: 'kivo_run', arguments: { action: 'workspace.switch', args: { workspace: 'Agent work' } } });
    const card = await waitFor(async () => (await app.driver.findElements(By.css('.kivo-agent-card[data-action="workspace.switch"]')))[0] ?? null,
      { timeoutMs: 15_000, what: 'the question of workspace.switch' });
    assert.match(await card.getText(), /An agent wants to switch this window to the workspace Agent work/);
    // It is asked every time: no session button.
    assert.equal((await card.findElements(By.xpath('.//button[starts-with(text(), "Allow for session")]'))).length, 0);
    fs.writeFileSync(path.join(shots(), 'agent-workspace-question.png'), await app.driver.takeScreenshot(), 'base64');
    await (await card.findElement(By.xpath('.//button[text()="Allow"]'))).click();
    const answer = await switching;
    assert.equal(answer.isError, false, textOf(answer));
    assert.deepEqual(JSON.parse(textOf(answer)), { current: created.id, name: 'Agent work' });
    await waitFor(async () => (await run('workspace.list')).current === created.id, { timeoutMs: 10_000, what: 'the window showing the new workspace' });
    await waitFor(async () => ((await run('project.list')).activeRoot === other ? true : null), { timeoutMs: 10_000, what: 'its project shown' });
    await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'none' } });
  });

  test('workspace.rename, workspace.move and workspace.delete change the switcher; project.close closes the project', async () => {
    const { current } = await run('workspace.list');
    assert.deepEqual(await run('workspace.rename', { workspace: 'Agent work', name: 'Agent done' }), { id: current, name: 'Agent done' });
    const moved = await run('workspace.move', { workspace: 'Agent done', by: -1 });
    assert.equal(moved.index, 0);
    assert.equal((await run('workspace.list')).workspaces[0].name, 'Agent done');
    const deleted = await run('workspace.delete', { workspace: 'Agent done' });
    assert.deepEqual(deleted, { id: current, name: 'Agent done', deleted: true });
    const after = await run('workspace.list');
    assert.equal(after.workspaces.length, 1);
    assert.notEqual(after.current, current);
    // Back in the first workspace the project is open again; closing it leaves the folder alone.
    await waitFor(async () => ((await run('project.list')).activeRoot === repo ? true : null), { timeoutMs: 10_000, what: 'the project shown again' });
    assert.deepEqual(await run('project.close', { root: repo }), { root: repo, closed: true });
    assert.deepEqual((await run('project.list')).projects, []);
    assert.ok(fs.existsSync(disk('README.md')));
  });
});
