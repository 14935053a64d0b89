// Answers and events whose members go out in a fixed order, read as the page receives them
// (as JSON text, which keeps the order): the back end's JSON values sort their keys unless
// the answer is built to keep them as written.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import { findFiles, invokeOrdered, startApp, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';

describe('the order of members in answers and events', { timeout: 120_000 }, () => {
  let app;

  before(async () => {
    app = await startApp();
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
  });

  after(async () => {
    await app?.stop();
  });

  test('window_list rows are label, title, focused', async () => {
    const rows = await invokeOrdered(app.driver, 'window_list');
    assert.ok(rows.length >= 1);
    for (const row of rows) assert.deepEqual(Object.keys(row), ['label', 'title', 'focused']);
  });

  test('platform_caps answers its ten flags in order and app_perf its two figures', async () => {
    assert.deepEqual(Object.keys(await invokeOrdered(app.driver, 'platform_caps')), ['os', 'defaultBrowser', 'pageSnapshots',
      'passThroughClip', 'cookieCopy', 'quickLook', 'osDropPaths', 'moveTabsBetweenWindows', 'terminalJobStatus', 'headless']);
    assert.deepEqual(Object.keys(await invokeOrdered(app.driver, 'app_perf')), ['setupMs', 'uptimeMs']);
  });

  test('the default-browser status and the incoming store answer their members in order', async () => {
    assert.deepEqual(Object.keys(await invokeOrdered(app.driver, 'browser_default_status', {})), ['supported', 'isDefault', 'current', 'reason']);
    assert.deepEqual(Object.keys(await invokeOrdered(app.driver, 'browser_incoming_take', {})), ['links', 'files']);
  });

  test('control_status answers its record in the order it is written', async () => {
    const status = await invokeOrdered(app.driver, 'control_status', {});
    assert.deepEqual(Object.keys(status), ['config', 'running', 'endpoint', 'error',
      'configNotice', 'cliPath', 'exePath', 'controlDir', 'version', 'protocolVersion', 'windows', 'terminalTokens', 'paused']);
  });

  test('the agent rows, a plan and a connect answer their members in order', async () => {
    const rows = await invokeOrdered(app.driver, 'control_agents', {});
    assert.equal(rows.length, 7);
    for (const row of rows) {
      assert.deepEqual(Object.keys(row), ['id', 'name', 'installed', 'connected', 'current', 'configPath', 'snippet',
        'snippetHint', 'program', 'managed', 'skill', 'hook', 'via', 'installedBy', 'outdated']);
    }
    const plan = await invokeOrdered(app.driver, 'control_agent_plan', { agent: 'gemini' });
    assert.deepEqual(Object.keys(plan), ['agent', 'name', 'mode', 'steps', 'notes', 'restart', 'backups', 'blocker']);
    assert.ok(plan.steps.length >= 2);
    for (const step of plan.steps) assert.deepEqual(Object.keys(step), ['action', 'target', 'what']);
    // Gemini CLI's settings file is made when it is missing, so the connect goes through.
    const done = await invokeOrdered(app.driver, 'control_agent_setup', { agent: 'gemini' });
    assert.deepEqual(Object.keys(done), ['agent', 'message', 'restart', 'link', 'first']);
    assert.equal(done.agent, 'gemini');
  });

  test('project_open answers root, then name', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-order-'));
    const folder = path.join(dir, 'zeta');
    fs.mkdirSync(folder);
    try {
      const info = await invokeOrdered(app.driver, 'project_open', { path: folder });
      assert.deepEqual(Object.keys(info), ['root', 'name']);
      assert.deepEqual(info, { root: fs.realpathSync(folder), name: 'zeta' });
      await invokeOrdered(app.driver, 'project_close', { root: info.root });
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('settings:changed carries settings, then origin', async () => {
    await app.driver.executeScript(`window.__changedKeys = [];
      window.__KIVO_INTERNALS__.listen("settings:changed", (e) => window.__changedKeys.push(Object.keys(e.payload)));`);
    await invokeOrdered(app.driver, 'settings_patch', { patch: { orderProbe: 1 } });
    const keys = await waitFor(() => app.driver.executeScript('return window.__changedKeys.at(-1) ?? null'), { what: 'the event' });
    assert.deepEqual(keys, ['settings', 'origin']);
  });

  test('window:message hands its payload on as the sender wrote it', async () => {
    await app.driver.executeScript(`window.__messages = [];
      window.__KIVO_INTERNALS__.listen("window:message", (e) => window.__messages.push(JSON.stringify(e.payload)));`);
    await invokeOrdered(app.driver, 'window_send', { label: 'main', payload: { zeta: 1, alpha: { y: 2, b: [3] }, mid: null } });
    const sent = await waitFor(() => app.driver.executeScript('return window.__messages.at(-1) ?? null'), { what: 'the message' });
    assert.equal(sent, '{"zeta":1,"alpha":{"y":2,"b":[3]},"mid":null}');
  });

  test('the history listing and a deletion answer their members and rows in order', async () => {
    const url = 'https://order.example/history-page';
    await invokeOrdered(app.driver, 'browser_history_restore', { profile: '', entries: [{ url, title: 'Ordered', visits: 2,
      typed: 1, last: 2000, times: [1000, 2000] }] });
    const listed = await invokeOrdered(app.driver, 'browser_history', { query: { text: 'order.example' } });
    assert.deepEqual(Object.keys(listed), ['profile', 'visits', 'more']);
    assert.deepEqual(listed.visits.map((v) => v.at), [2000, 1000]);
    for (const row of listed.visits) assert.deepEqual(Object.keys(row), ['url', 'title', 'at', 'visits', 'typed']);
    const removed = await invokeOrdered(app.driver, 'browser_history_delete', { removal: { urls: [url] } });
    assert.deepEqual(Object.keys(removed), ['profile', 'removed', 'entries']);
    assert.equal(removed.removed, 1);
    assert.deepEqual(Object.keys(removed.entries[0]), ['url', 'title', 'visits', 'typed', 'last', 'times']);
    assert.deepEqual(removed.entries[0].times, [1000, 2000]);
  });

  test('the development servers are answered as url, then title', async () => {
    // Whichever of these ports something else already holds is listed all the same.
    const servers = [];
    for (const port of [6006, 9000]) {
      const server = net.createServer((socket) => socket.destroy());
      await new Promise((resolve) => {
        server.once('error', resolve);
        server.listen(port, '127.0.0.1', () => { servers.push(server); resolve(); });
      });
    }
    try {
      const rows = await invokeOrdered(app.driver, 'browser_dev_servers');
      assert.ok(rows.some((r) => r.url === 'http://localhost:6006/'), JSON.stringify(rows));
      for (const row of rows) assert.deepEqual(Object.keys(row), ['url', 'title']);
    } finally {
      for (const s of servers) s.close();
    }
  });

  describe('with a page open in a tab', () => {
    let pages;
    let tab;
    const js = (code, ...args) => app.driver.executeScript(code, ...args);
    const ARTICLE = '<!doctype html><html><head><title>Ordered</title></head><body><article><h1>Ordered</h1>'
      + '<p>The first paragraph is long enough to be read as the article, with a <a href="/b.html">link to b</a> in it.</p>'
      + '<p>A second paragraph follows it, so that the page reads as an article.</p></article></body></html>';

    before(async () => {
      pages = await startPageServer({ '/a.html': ARTICLE, '/b.html': '<!doctype html><title>B</title>b' });
      await js(`window.__opened = [];
        window.__KIVO_INTERNALS__.listen("browser:open", (e) => window.__opened.push(JSON.stringify(e.payload)));`);
      // The address carries a sign-in: what is shown of it keeps the user name alone.
      const address = `http://ann:secret@127.0.0.1:${pages.port}/a.html`;
      tab = await invokeOrdered(app.driver, 'browser_link_open', { args: { url: address, target: 'builtin' } });
      await waitFor(async () => {
        const state = await invokeOrdered(app.driver, 'browser_state', {});
        const t = state.tabs.find((x) => x.id === tab.id);
        return t && !t.loading && t.title === 'Ordered';
      }, { what: 'the page loaded' });
    });

    after(() => pages?.close());

    test('a link\'s "browser:open" holds reveal, select and the tab in sorted order, the tab record sorted', async () => {
      const told = await waitFor(async () => (await js('return window.__opened')).map((t) => JSON.parse(t))
        .find((e) => e.tab?.id === tab.id) ?? null, { what: 'browser:open' });
      assert.deepEqual(Object.keys(told), ['reveal', 'select', 'tab']);
      assert.deepEqual([told.select, told.reveal], [true, true]);
      const keys = Object.keys(told.tab);
      assert.deepEqual(keys, [...keys].sort());
    });

    test('a duplicate\'s "browser:open" names the tab, select, reveal, agent, its opener and who asked', async () => {
      const made = await invokeOrdered(app.driver, 'browser_agent', { args: { action: { action: 'duplicate', tab: tab.id }, by: 'e2e' } });
      const id = made.result?.duplicate ?? made.duplicate;
      assert.ok(id, JSON.stringify(made));
      const told = await waitFor(async () => (await js('return window.__opened')).map((t) => JSON.parse(t))
        .find((e) => e.tab?.id === id) ?? null, { what: 'the duplicate\'s browser:open' });
      assert.deepEqual(Object.keys(told), ['tab', 'select', 'reveal', 'agent', 'openerTab', 'by']);
      assert.equal(told.openerTab, tab.id);
    });

    test('the source and the reader article keep the page\'s order, the saved answer its own', async () => {
      const cases = [
        ['browser_tab_source', {}, ['url', 'contentType', 'from', 'chars', 'truncated', 'text']],
        ['browser_tab_reader', {}, ['url', 'title', 'mode', 'text', 'truncated']],
        ['browser_tab_save', { format: 'html' }, ['path', 'name', 'bytes', 'download']],
      ];
      const got = [];
      for (const [name, args, order] of cases) {
        const answer = await invokeOrdered(app.driver, name, { id: tab.id, ...args });
        got.push([name, Object.keys(answer), order]);
        if (answer.path) fs.rmSync(answer.path, { force: true });
      }
      assert.deepEqual(got.map(([name, keys]) => [name, keys]), got.map(([name, , order]) => [name, order]));
    });

    test('the reader article and its links keep no password', async () => {
      const article = await invokeOrdered(app.driver, 'browser_tab_reader', { id: tab.id });
      assert.ok(!article.url.includes("secret"), article.url);
      assert.ok(article.text.includes(`[link to b](http://ann@127.0.0.1:${pages.port}/b.html)`), article.text);
      assert.ok(!article.text.includes('secret'), article.text);
    });
  });

  describe('with a project open', () => {
    let dir;
    let root;
    const js = (code, ...args) => app.driver.executeScript(code, ...args);
    // Gathers the member names of every `event` the page receives under window.__keys[event].
    const follow = (event) => js(`const [event] = arguments;
      window.__keys = window.__keys || {};
      window.__keys[event] = [];
      window.__KIVO_INTERNALS__.listen(event, (e) => window.__keys[event].push(JSON.stringify(e.payload)));`, event);
    const heard = async (event) => (await js('return window.__keys[arguments[0]]', event)).map((t) => JSON.parse(t));
    // Whether `keys` keep the order of `order` (members that may be left out aside).
    const inOrder = (keys, order) => keys.every((k) => order.includes(k))
      && keys.every((k, i) => i === 0 || order.indexOf(keys[i - 1]) < order.indexOf(k));

    before(async () => {
      dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-order-'));
      fs.mkdirSync(path.join(dir, 'proj'));
      fs.writeFileSync(path.join(dir, 'proj', 'a.txt'), 'hello\nworld\n');
      ({ root } = await invokeOrdered(app.driver, 'project_open', { path: path.join(dir, 'proj') }));
    });

    after(async () => {
      await invokeOrdered(app.driver, 'project_close', { root }).catch(() => {});
      fs.rmSync(dir, { recursive: true, force: true });
    });

    test('a file\'s sniff, its text view, a reference\'s status and an opened file answer in order', async () => {
      const sniff = await invokeOrdered(app.driver, 'fs_sniff', { root, path: 'a.txt' });
      assert.deepEqual(Object.keys(sniff), ['size', 'kind', 'encoding', 'magic', 'firstLine', 'modeLine', 'mtimeMs']);
      assert.equal(sniff.firstLine, 'hello');
      const view = await invokeOrdered(app.driver, 'fs_read_text_view', { root, path: 'a.txt' });
      assert.deepEqual(Object.keys(view), ['text', 'encoding', 'truncated', 'totalBytes', 'editable']);
      assert.equal(view.text, 'hello\nworld\n');
      const stat = await invokeOrdered(app.driver, 'ref_stat', { abs: path.join(root, 'a.txt') });
      assert.deepEqual(stat, { exists: true, isDir: false, size: 12, revealOnly: false });
      assert.deepEqual(Object.keys(stat), ['exists', 'isDir', 'size', 'revealOnly']);
      const opened = await invokeOrdered(app.driver, 'openfile_resolve', { path: path.join(root, 'a.txt') });
      assert.deepEqual(Object.keys(opened), ['root', 'path', 'loose']);
      assert.deepEqual(opened, { root, path: 'a.txt', loose: false });
      const defaults = await invokeOrdered(app.driver, 'openfile_defaults', {});
      assert.deepEqual(Object.keys(defaults), ['supported', 'reason', 'categories']);
      assert.equal(defaults.categories.length, 6);
      for (const c of defaults.categories) assert.deepEqual(Object.keys(c), ['id', 'label', 'examples', 'current', 'isKivo']);
    });

    test('fs:changed carries root, paths, then origin', async () => {
      await follow('fs:changed');
      await invokeOrdered(app.driver, 'fs_write_text', { root, path: 'b.txt', content: 'new\n' });
      const events = await waitFor(async () => {
        const got = await heard('fs:changed');
        return got.some((e) => e.origin !== undefined) ? got : null;
      }, { what: 'the change of b.txt' });
      const own = events.find((e) => e.origin !== undefined);
      assert.deepEqual(Object.keys(own), ['root', 'paths', 'origin']);
      assert.deepEqual(own.paths, ['b.txt']);
      for (const e of events) assert.ok(inOrder(Object.keys(e), ['root', 'paths', 'ignored', 'origin', 'rescan', 'unwatched']), JSON.stringify(e));
    });

    test('the menu rows are section, id, label, checked', async () => {
      const rows = await invokeOrdered(app.driver, 'app_menu_items', {});
      assert.ok(rows.length > 0);
      for (const row of rows) assert.deepEqual(Object.keys(row), ['section', 'id', 'label', 'checked']);
    });

    test('the pause, the control settings and activity entries keep their members in order', async () => {
      for (const event of ['control:paused', 'control:config', 'control:audit']) await follow(event);
      const pause = await invokeOrdered(app.driver, 'control_pause', { paused: true });
      assert.deepEqual(Object.keys(pause), ['by', 'who', 'at']);
      assert.deepEqual(Object.keys((await invokeOrdered(app.driver, 'control_status', {})).paused), ['by', 'who', 'at']);
      const paused = await waitFor(async () => (await heard('control:paused')).at(-1) ?? null, { what: 'control:paused' });
      assert.deepEqual(Object.keys(paused.paused), ['by', 'who', 'at']);
      assert.equal(await invokeOrdered(app.driver, 'control_pause', { paused: false }), null);

      const { config } = await invokeOrdered(app.driver, 'control_status', {});
      const other = config.confirm === 'changes' ? 'destructive' : 'changes';
      await invokeOrdered(app.driver, 'control_configure', { patch: { confirm: other } });
      const told = await waitFor(async () => (await heard('control:config')).at(-1) ?? null, { what: 'control:config' });
      assert.deepEqual(told, { enabled: config.enabled, external: config.external, confirm: other });
      assert.deepEqual(Object.keys(told), ['enabled', 'external', 'confirm']);
      await invokeOrdered(app.driver, 'control_configure', { patch: { confirm: config.confirm } });
      // Connecting an agent turns on the outside agents' switch and says so the same way.
      await invokeOrdered(app.driver, 'control_configure', { patch: { external: false } });
      await invokeOrdered(app.driver, 'control_agent_setup', { agent: 'gemini' });
      const switched = await waitFor(async () => {
        const last = (await heard('control:config')).at(-1);
        return last?.external === true ? last : null;
      }, { what: 'control:config after the connect' });
      assert.deepEqual(Object.keys(switched), ['enabled', 'external', 'confirm']);
      await invokeOrdered(app.driver, 'control_configure', { patch: { external: config.external } });

      // Every entry's members, in the record's order; the optional ones are left out.
      const order = ['id', 'at', 'caller', 'callerKind', 'pty', 'action', 'args', 'window', 'ok', 'error', 'ms', 'callId',
        'summary', 'target', 'effect', 'undo', 'actor'];
      await invokeOrdered(app.driver, 'control_activity_push', { entry: { action: 'files.write', summary: 'wrote b.txt',
        effect: 'change', target: { kind: 'file', root, path: 'b.txt' }, undo: { token: 'uorder0', label: 'Undo write' } } });
      const entries = await waitFor(async () => {
        const got = await heard('control:audit');
        return got.some((e) => e.action === 'files.write') ? got : null;
      }, { what: 'the pushed entry' });
      const pushed = entries.find((e) => e.action === 'files.write');
      assert.deepEqual(Object.keys(pushed), ['id', 'at', 'caller', 'action', 'args', 'window', 'ok', 'ms', 'summary', 'target',
        'effect', 'undo', 'actor']);
      assert.ok(entries.some((e) => e.action === 'activity.pause') && entries.some((e) => e.action === 'activity.resume'));
      for (const e of entries) assert.ok(inOrder(Object.keys(e), order), JSON.stringify(e));
      const rows = await invokeOrdered(app.driver, 'control_audit', { limit: 10 });
      assert.ok(rows.some((e) => e.action === 'files.write'));
      for (const e of rows) assert.ok(inOrder(Object.keys(e), order), JSON.stringify(e));
      assert.deepEqual(Object.keys(rows.find((e) => e.action === 'files.write')), Object.keys(pushed));
    });

    test('a kept undo record is read back in order', async () => {
      await invokeOrdered(app.driver, 'control_undo_put', { record: { token: 'uorder1', kind: 'write', label: 'Undo write',
        root, path: 'a.txt', before: 'old', written: 'new' } });
      const write = await invokeOrdered(app.driver, 'control_undo_get', { token: 'uorder1', current: 'new' });
      assert.deepEqual(Object.keys(write), ['kind', 'label', 'root', 'path', 'before', 'created', 'unchanged', 'at']);
      assert.equal(write.unchanged, true);
      await invokeOrdered(app.driver, 'control_undo_put', { record: { token: 'uorder2', kind: 'rename', label: 'Undo rename',
        root, from: 'a.txt', to: 'c.txt' } });
      const rename = await invokeOrdered(app.driver, 'control_undo_get', { token: 'uorder2' });
      assert.deepEqual(Object.keys(rename), ['kind', 'label', 'root', 'before', 'created', 'from', 'to', 'unchanged', 'at']);
    });

    test('the update status, its event and the memo on disk keep their members in order', async () => {
      const order = ['version', 'active', 'inactiveReason', 'channel', 'autoDownload', 'phase', 'available', 'progress',
        'lastCheck', 'error', 'whenIdle', 'whatsNew', 'installedNotes', 'needsMove'];
      assert.deepEqual(Object.keys(await invokeOrdered(app.driver, 'updates_status')), order);
      assert.deepEqual(Object.keys(await invokeOrdered(app.driver, 'updates_check')), order);
      await follow('updates:state');
      await invokeOrdered(app.driver, 'updates_move_declined');
      const state = await waitFor(async () => (await heard('updates:state')).at(-1) ?? null, { what: 'updates:state' });
      assert.deepEqual(Object.keys(state), order);
      const memo = findFiles(app.home.dir, 'updates.json').find((f) => path.basename(path.dirname(f)) === 'store');
      assert.ok(memo, 'the memo file');
      const text = fs.readFileSync(memo, 'utf8');
      assert.deepEqual(Object.keys(JSON.parse(text)), ['installId', 'lastRunVersion', 'installedNotes', 'whatsNew', 'moveDeclined']);
      assert.match(text, /,"moveDeclined":true\}$/);
    });

    test('a terminal\'s answers, rows and output messages keep their members in order', async () => {
      await js(`window.__pty = [];
        window.__ptyChannel = window.__KIVO_INTERNALS__.transformCallback((m) => window.__pty.push(JSON.stringify(m)));`);
      const messages = async () => (await js('return window.__pty')).map((t) => JSON.parse(t));
      const output = async () => (await messages()).filter((m) => m.type === 'data').map((m) => m.data).join('');
      const spawned = await invokeOrdered(app.driver, 'pty_spawn', { root, cols: 80, rows: 24,
        onData: { __channel: await js('return window.__ptyChannel') } });
      assert.deepEqual(Object.keys(spawned), ['id', 'shell', 'cwd', 'pid']);
      const { id } = spawned;
      const type = (data) => invokeOrdered(app.driver, 'pty_write', { id, data });
      // Typed text may be lost while the shell starts: asked until it answers.
      await waitFor(async () => {
        await type("echo RE''ADY\n");
        return (await output()).includes('READY\r\n');
      }, { what: 'the shell reading its input' });
      const rows = await invokeOrdered(app.driver, 'pty_list');
      const row = rows.find((r) => r.id === id);
      assert.deepEqual(Object.keys(row), ['id', 'root', 'cwd', 'title', 'alive', 'windowLabel', 'workspace', 'busy', 'program']);
      await type('sleep 3\n');
      await waitFor(async () => (await messages()).some((m) => m.type === 'fg' && m.name === 'sleep'), { what: 'sleep in front' });
      await waitFor(async () => {
        const all = await messages();
        const at = all.findIndex((m) => m.type === 'fg' && m.name === 'sleep');
        return all.slice(at).some((m) => m.type === 'fg' && m.shell);
      }, { what: 'the shell back in front' });
      await type("nohup sleep 120 >/dev/null 2>&1 & echo STA''RTED\n");
      await waitFor(async () => (await output()).includes('STARTED\r\n'), { what: 'the job started' });
      const killed = await invokeOrdered(app.driver, 'pty_kill', { id });
      assert.deepEqual(Object.keys(killed), ['keptRunning']);
      assert.equal(killed.keptRunning.length, 1);
      assert.deepEqual(Object.keys(killed.keptRunning[0]), ['pid', 'command']);
      const stopped = await invokeOrdered(app.driver, 'pty_stop_kept', { id });
      assert.deepEqual(Object.keys(stopped), ['stopped', 'keptRunning']);
      assert.deepEqual(stopped.stopped, killed.keptRunning);
      assert.deepEqual(Object.keys(stopped.stopped[0]), ['pid', 'command']);
      const all = await waitFor(async () => {
        const got = await messages();
        return got.at(-1)?.type === 'exit' ? got : null;
      }, { what: 'the end of the output' });
      assert.deepEqual(Object.keys(all.at(-1)), ['type', 'code']);
      for (const m of all.filter((x) => x.type === 'data')) assert.deepEqual(Object.keys(m), ['type', 'data']);
      const fg = all.filter((m) => m.type === 'fg');
      assert.ok(fg.length >= 2);
      // The shell's folder rides along while the shell is in front.
      for (const m of fg) assert.deepEqual(Object.keys(m), m.cwd === undefined ? ['type', 'name', 'shell'] : ['type', 'name', 'shell', 'cwd']);
    });
  });
});
