// The control plane of the real application, headless, over its real control socket: the
// hello with the endpoint token, native actions, the agents' pause, a call answered by the
// window's interface, masking in the activity record and its file, the headless actions, the
// diagnostics of start-up files it cannot write, and the agent settings' switches.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { appEnv, binary, endProcessTree, freshHome, invoke, invokeOk, readJson, startApp, waitFor } from './lib/harness.mjs';
import { connectAgent, Rpc } from './lib/rpc.mjs';

describe('control plane of the running application', () => {
  let proc;
  let h;
  let controlDir;
  let endpointFile;

  before(async () => {
    h = freshHome();
    proc = spawn(binary, [], { env: appEnv(h), stdio: ['ignore', 'ignore', 'ignore'] });
    const record = await waitFor(() => readJson(path.join(h.headlessHome, 'headless.json')), { what: 'headless.json' });
    controlDir = record.controlDir;
    endpointFile = await waitFor(() => readJson(path.join(controlDir, 'endpoint.json')), { what: 'endpoint.json' });
  });

  after(async () => {
    await endProcessTree(proc.pid);
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('the endpoint file names the socket, and a hello without a token is refused', async () => {
    assert.equal(endpointFile.pid, proc.pid);
    assert.equal(endpointFile.version, '1.1.3');
    assert.equal(endpointFile.protocolVersion, 1);
    assert.match(endpointFile.endpoint, /^unix:\//);
    assert.equal(endpointFile.external, false);
    assert.equal(endpointFile.token, undefined);
    assert.equal(fs.statSync(controlDir).mode & 0o777, 0o700);
    // The shim's folder and the zsh start-up folder take the umask the application started
    // with (this runner's), as do the hook files; the private folder above keeps others out.
    const mask = process.umask();
    for (const folder of ['bin', 'zsh']) assert.equal(fs.statSync(path.join(controlDir, folder)).mode & 0o777, 0o777 & ~mask, folder);
    const hooks = fs.readdirSync(path.join(controlDir, 'zsh')).sort();
    assert.deepEqual(hooks, ['.zlogin', '.zprofile', '.zshenv', '.zshrc']);
    for (const hook of hooks) assert.equal(fs.statSync(path.join(controlDir, 'zsh', hook)).mode & 0o777, 0o666 & ~mask, hook);
    fs.accessSync(path.join(controlDir, 'bin', 'kivo'), fs.constants.X_OK);
    const bare = await Rpc.open(endpointFile.endpoint.slice(5));
    const refused = await bare.request('hello', { protocolVersion: 1, client: 'e2e', token: 'nope' });
    assert.equal(refused.error.code, -32001);
    bare.close();
  });
});

describe('control plane with outside agents admitted', () => {
  let proc;
  let h;
  let controlDir;
  let rpc;

  before(async () => {
    h = freshHome();
    // The headless control directory lies in the headless home; the setting goes there first.
    controlDir = path.join(h.headlessHome, 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), '{"external": true}');
    proc = spawn(binary, [], { env: appEnv(h), stdio: ['ignore', 'ignore', 'ignore'] });
    rpc = await connectAgent(controlDir, { pid: proc.pid });
    assert.equal(rpc.hello.caller.kind, 'external');
    // The window's interface attaches once its page has started.
    await waitFor(async () => (await rpc.call('app.windows')).result?.length > 0, { what: 'an attached window' });
  });

  after(async () => {
    rpc?.close();
    await endProcessTree(proc.pid);
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('app.info and app.windows describe the application', async () => {
    const info = (await rpc.call('app.info')).result;
    assert.equal(info.app, 'kivo');
    assert.equal(info.version, '1.1.3');
    assert.equal(info.protocolVersion, 1);
    assert.equal(info.pid, proc.pid);
    assert.equal(info.paused, null);
    const windows = (await rpc.call('app.windows')).result;
    assert.deepEqual(windows.map((w) => [w.label, w.focused, w.kind]), [['main', true, 'main']]);
  });

  test('a member given twice is refused however many other keys the line repeats first', async () => {
    const ep = readJson(path.join(controlDir, 'endpoint.json'));
    const pad = '"z":1,'.repeat(10);
    // A line written as it stands, its answer matched by the id it carries.
    const raw = (conn, id, line) => new Promise((resolve) => {
      conn.waiting.set(id, resolve);
      conn.sock.write(`${line}\n`);
    });
    const fresh = await Rpc.open(ep.endpoint.slice(5));
    const hello = await raw(fresh, 900, `{"jsonrpc":"2.0","id":900,"method":"hello","params":{${pad}"token":"bad","token":${JSON.stringify(ep.token)}}}`);
    assert.deepEqual(hello.error, { code: -32602, message: 'bad hello: duplicate field `token`' });
    const padded = await raw(fresh, 901, `{"jsonrpc":"2.0","id":901,"method":"hello","params":{${pad}"token":${JSON.stringify(ep.token)}}}`);
    assert.equal(padded.result?.caller.kind, 'external', JSON.stringify(padded));
    fresh.close();
    const call = await raw(rpc, 902, `{"jsonrpc":"2.0","id":902,"method":"actions.call","params":{${pad}"action":"app.info","action":"control.whoami"}}`);
    assert.deepEqual(call.error, { code: -32602, message: 'bad actions.call: duplicate field `action`' });
    const plain = await raw(rpc, 903, `{"jsonrpc":"2.0","id":903,"method":"actions.call","params":{${pad}"action":"app.info"}}`);
    assert.equal(plain.result?.app, 'kivo', JSON.stringify(plain));
  });

  test('a call forwarded to the window comes back with the value its interface answered', async () => {
    const answer = await rpc.call('state.snapshot');
    assert.equal(answer.error, undefined, JSON.stringify(answer.error));
    assert.equal(answer.result.window, 'main');
    const unknown = await rpc.call('files.nope');
    assert.equal(unknown.error.code, -32002);
    assert.match(unknown.error.message, /^unknown action files\.nope\. Did you mean `files\.[a-z]+`.* See `kivo help` \(MCP: kivo_actions\) for actions by area\.$/);
    const listing = await rpc.request('actions.list', { prefix: 'state.' });
    assert.deepEqual(listing.result.actions.map((a) => a.id), ['state.snapshot']);
  });

  test('secrets typed by an agent are masked in the activity record and never reach its file', async () => {
    const secret = 'hunter2-e2e-secret';
    await rpc.call('terminal.run', { command: `deploy --password=${secret} && echo done` });
    const list = (await rpc.call('activity.list', { area: 'terminal' })).result;
    const row = list.entries.at(-1);
    assert.equal(row.action, 'terminal.run');
    assert.equal(row.ok, false);
    const audit = (await rpc.call('control.audit', { limit: 10 })).result;
    const entry = audit.findLast((e) => e.action === 'terminal.run');
    assert.equal(entry.args, '{"command":"deploy --password=(redacted) && echo done"}');
    assert.ok(!JSON.stringify(list).includes(secret));
    const log = fs.readFileSync(path.join(controlDir, 'activity.jsonl'), 'utf8');
    assert.ok(log.includes('--password=(redacted)'));
    assert.ok(!log.includes(secret));
    assert.equal(fs.statSync(path.join(controlDir, 'activity.jsonl')).mode & 0o777, 0o600);
  });

  test('a quoted secret holding white space is masked whole in the activity record and its file', async () => {
    // Each command carries the secret words s3k1, s3k2…; none of them may reach the record.
    const cases = [
      ["mysql -p's3k1 s3k2 s3k3' db", 'mysql -p(redacted) db'],
      ['mysql -p"s3k4 s3k5" db', 'mysql -p(redacted) db'],
      ["curl -u 'bob:s3k6 s3k7' http://h", "curl -u 'bob:(redacted) http://h"],
      ['git -c http.extraheader="AUTHORIZATION: basic s3k8 s3k9" fetch', 'git -c http.extraheader="AUTHORIZATION: basic (redacted)" fetch'],
      ['curl -H "X-Api-Key: s3k10" http://h', 'curl -H "X-Api-Key: (redacted)" http://h'],
      ["curl --header 'Cookie: sid=s3k11; theme=s3k12' http://h", "curl --header 'Cookie: (redacted) http://h"],
      ['API_TOKEN="s3k13 s3k14"s3k15 make', 'API_TOKEN=(redacted) make'],
    ];
    for (const [command] of cases) await rpc.call('terminal.run', { command });
    const audit = (await rpc.call('control.audit', { limit: 50 })).result;
    const logged = audit.filter((e) => e.action === 'terminal.run').slice(-cases.length).map((e) => JSON.parse(e.args).command);
    assert.deepEqual(logged, cases.map(([, masked]) => masked));
    const log = fs.readFileSync(path.join(controlDir, 'activity.jsonl'), 'utf8');
    for (const [, masked] of cases) assert.ok(log.includes(JSON.stringify(masked).slice(1, -1)), masked);
    assert.doesNotMatch(log, /s3k\d/);
  });

  test('control.audit reads any limit it cannot use as the default, and checks no other argument', async () => {
    const all = (await rpc.call('control.audit', { limit: 2000 })).result.length;
    assert.ok(all >= 2, `${all} entries`);
    const cases = [
      [{ limit: 0 }, 1],
      [{ limit: 1 }, 1],
      [{ limit: -3 }, Math.min(all, 50)],
      [{ limit: 2.5 }, Math.min(all, 50)],
      [{ limit: '10' }, Math.min(all, 50)],
      [{ x: 1 }, Math.min(all, 50)],
    ];
    for (const [args, count] of cases) {
      const r = await rpc.call('control.audit', args);
      assert.equal(r.error, undefined, JSON.stringify(args));
      assert.equal(r.result.length, count, JSON.stringify(args));
    }
  });

  test('reserved ids and `__proto__` keys are refused before anything runs; the pause comes first', async () => {
    const args = (text) => JSON.parse(text);
    const proto = (where) => ({ code: -32602, message: `${where}: \`__proto__\` is not allowed in arguments (send plain JSON objects)` });
    const cases = [
      ['__list', {}, { code: -32002, message: 'unknown action __list' }, false],
      ['state.snapshot', args('{"x": {"__proto__": 1}}'), proto('args.x.__proto__'), true],
      ['state.snapshot', args('{"b": {"__proto__": 1}, "a": [{"__proto__": 2}]}'), proto('args.a[0].__proto__'), true],
    ];
    for (const [action, a, error, recorded] of cases) {
      const r = await rpc.call(action, a);
      assert.deepEqual(r.error, error, action);
      // The activity record is written beside the answer, so a recorded refusal may land just after it.
      const logged = async () => (await rpc.call('control.audit', { limit: 5 })).result.some((e) => e.action === action && e.error === error.message);
      if (recorded) await waitFor(logged, { timeoutMs: 5_000, what: `${action} recorded` });
      else assert.equal(await logged(), false, `${action} recorded`);
    }
    // A string value "__proto__" is plain data: the call reaches the window, whose own check answers.
    const plain = await rpc.call('state.snapshot', { x: '__proto__' });
    assert.deepEqual(plain.error, { code: -32602, message: 'state.snapshot: unknown argument x (this action takes no arguments)' });
    // While paused the pause answers first; a reserved id is refused even then.
    await rpc.call('activity.pause');
    try {
      assert.equal((await rpc.call('state.snapshot', args('{"x": {"__proto__": 1}}'))).error.code, -32009);
      assert.deepEqual((await rpc.call('__list')).error, { code: -32002, message: 'unknown action __list' });
    } finally {
      assert.equal((await rpc.call('activity.resume')).error, undefined);
    }
  });

  test('app.updates takes only a boolean `check`', async () => {
    const cases = [
      [{ x: 1 }, 'app.updates: unknown argument x (expected: check)'],
      [{ check: 'yes' }, 'app.updates: check must be boolean'],
    ];
    for (const [args, message] of cases) {
      const r = await rpc.call('app.updates', args);
      assert.deepEqual(r.error, { code: -32602, message }, JSON.stringify(args));
    }
    const plain = await rpc.call('app.updates', { check: null });
    assert.equal(plain.error, undefined, JSON.stringify(plain.error));
    assert.equal(typeof plain.result.phase, 'string');
  });

  test('headless actions answer before the pause gate, with their path check and refusals', async () => {
    const cases = [
      [{ path: 'shot.png' }, 'path: an absolute .png path is required'],
      [{ path: '/tmp/x.jpg' }, 'path: an absolute .png path is required'],
      [{ path: '/tmp/kivo-e2e-shot.png', window: 'nowhere' }, 'no window nowhere'],
      [{ path: '/tmp/kivo-e2e-shot.png' }, 'kivo UI screenshots are not available on Linux in this version'],
    ];
    for (const [args, message] of cases) {
      const r = await rpc.call('headless.screenshot', args);
      assert.deepEqual(r.error, { code: -32000, message }, JSON.stringify(args));
    }
    const pressure = await rpc.call('headless.memory', { op: 'pressure' });
    assert.equal(pressure.error.message, 'a fake memory pressure exists only in debug builds');
    // The memory saver's test stand-ins are not ops an agent can use: a copy started without the
    // test harness's switch refuses them like any other unknown op.
    const unknown = [
      [{ op: 'x' }, 'x'],
      [{ op: 'advance', ms: 61_000 }, 'advance'],
      [{ op: 'footprint', tab: 'nope', bytes: 1 }, 'footprint'],
    ];
    for (const [args, name] of unknown) {
      const r = await rpc.call('headless.memory', args);
      assert.deepEqual(r.error, { code: -32000, message: `unknown op ${name} (status | tick | pressure)` }, JSON.stringify(args));
    }
    // The report has its ten figures, and a browser tab's row names its app as null.
    const opened = await rpc.call('browser.open', { url: 'about:blank', session: { kind: 'clean' } });
    assert.equal(opened.error, undefined, JSON.stringify(opened.error));
    const { tab } = opened.result;
    const report = (await rpc.call('headless.memory', {})).result;
    assert.deepEqual(Object.keys(report).sort(), ['apps', 'asleep', 'at', 'browser', 'budget', 'freed', 'kivo', 'pressure', 'ram', 'tabs']);
    const row = report.tabs.find((t) => t.id === tab);
    assert.ok(row, JSON.stringify(report.tabs));
    assert.ok('app' in row, JSON.stringify(row));
    assert.equal(row.app, null);
    await rpc.call('browser.close', { tab });
  });

  test('after activity.pause every gated call is refused with -32009 until activity.resume', async () => {
    const paused = (await rpc.call('activity.pause')).result.paused;
    assert.equal(paused.by, 'agent');
    assert.equal(paused.who, 'e2e (outside kivo)');
    const refused = await rpc.call('state.snapshot');
    assert.deepEqual(refused.error, {
      code: -32009,
      message: 'paused by an agent (e2e (outside kivo)): all agents are paused. Nothing ran. activity.resume resumes '
        + "them; the kivo user can also resume in kivo's Activity panel.",
    });
    assert.equal((await rpc.call('activity.pause')).error.code, -32009);
    assert.equal((await rpc.call('control.whoami')).result.label, 'e2e (outside kivo)');
    const shot = await rpc.call('headless.screenshot', { path: 'x' });
    assert.equal(shot.error.code, -32000);
    assert.deepEqual((await rpc.call('activity.resume')).result, { paused: null });
    assert.equal((await rpc.call('state.snapshot')).result.window, 'main');
  });
});

describe('sockets left in the control directory', () => {
  test('a dead kivo-*.sock is removed at start; a live one and other names are kept', async () => {
    const h = freshHome();
    const controlDir = path.join(h.headlessHome, 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'kivo-x.sock'), 'not a socket\n');
    fs.writeFileSync(path.join(controlDir, 'other.sock'), 'not ours\n');
    const live = net.createServer((c) => c.end());
    await new Promise((resolve) => live.listen(path.join(controlDir, 'kivo-live.sock'), resolve));
    const proc = spawn(binary, [], { env: appEnv(h), stdio: ['ignore', 'ignore', 'ignore'] });
    try {
      await waitFor(() => readJson(path.join(controlDir, 'endpoint.json')), { what: 'endpoint.json' });
      assert.equal(fs.existsSync(path.join(controlDir, 'kivo-x.sock')), false);
      assert.equal(fs.existsSync(path.join(controlDir, 'kivo-live.sock')), true);
      assert.equal(fs.existsSync(path.join(controlDir, 'other.sock')), true);
    } finally {
      live.close();
      await endProcessTree(proc.pid);
      fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
  });
});

describe('agent settings that cannot be read at start', () => {
  test('a folder named config.json: the defaults apply, the folder stays, and the notice gives the system\'s words until a change is in force', async () => {
    const h = freshHome();
    const file = path.join(h.headlessHome, 'control', 'config.json');
    fs.mkdirSync(path.join(file, 'inside'), { recursive: true, mode: 0o700 });
    const app = await startApp({ home: h });
    try {
      const why = 'Is a directory (os error 21)';
      const status = await invokeOk(app.driver, 'control_status', {});
      assert.equal(status.configNotice, `Agent settings could not be read (${why}), so the defaults apply.`);
      assert.deepEqual(status.config, { enabled: true, external: false, confirm: 'none' });
      assert.ok(fs.statSync(file).isDirectory());
      assert.deepEqual(fs.readdirSync(path.dirname(file)).filter((n) => n.startsWith('config.corrupt-')), []);
      assert.ok(app.output().split('\n').includes(`kivo: cannot read ${file}: ${why}`), app.output());
      // A patch that cannot be saved over the folder leaves the notice as it is.
      const refused = await invoke(app.driver, 'control_configure', { patch: { confirm: 'external' } });
      assert.deepEqual(refused, { ok: false, error: `cannot save agent settings: ${why}` });
      assert.equal((await invokeOk(app.driver, 'control_status', {})).configNotice, status.configNotice);
      fs.rmSync(file, { recursive: true });
      const saved = await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'none' } });
      assert.equal(saved.configNotice, null);
      assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).confirm, 'none');
    } finally {
      await app.stop();
    }
  });
});

describe('start-up files the control plane cannot write', () => {
  // A plain file where the shim's or the zsh hook's folder goes: the plane still listens, and
  // standard error names what is missing.
  const cases = [
    { blocked: 'zsh', line: /^kivo control: no zsh start-up hook: .+$/m, shim: true },
    { blocked: 'bin', line: /^kivo control: no `kivo` shim: .+$/m, shim: false },
  ];
  for (const { blocked, line, shim } of cases) test(`a file named ${blocked} in the control directory`, async () => {
    const h = freshHome();
    const controlDir = path.join(h.headlessHome, 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, blocked), 'not a folder\n');
    const proc = spawn(binary, [], { env: appEnv(h), stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    proc.stderr.on('data', (d) => { err += d; });
    try {
      const endpoint = await waitFor(() => readJson(path.join(controlDir, 'endpoint.json')), { what: 'endpoint.json' });
      assert.equal(endpoint.pid, proc.pid);
      await waitFor(() => line.test(err), { what: `the diagnostic in ${JSON.stringify(err)}` });
      assert.equal(fs.existsSync(path.join(controlDir, 'bin', 'kivo')), shim);
      // Without a shim the zsh hook is not tried either.
      if (!shim) assert.equal(fs.existsSync(path.join(controlDir, 'zsh')), false);
      assert.doesNotMatch(err, /no shell start-up hook/);
    } finally {
      await endProcessTree(proc.pid);
      fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
  });
});

describe('the agent settings switches in the running application', () => {
  let app;
  let controlDir;
  const endpoint = () => readJson(path.join(controlDir, 'endpoint.json'));
  const hello = async (ep, token) => {
    const rpc = await Rpc.open(ep.endpoint.slice(5));
    const r = await rpc.request('hello', { protocolVersion: 1, client: 'e2e', token });
    return { rpc, r };
  };

  before(async () => {
    app = await startApp({ control: { enabled: true, external: false, confirm: 'none' } });
    controlDir = path.join(app.home.headlessHome, 'control');
    // The window's attachment is part of the actions version: it comes first.
    assert.equal(await invokeOk(app.driver, 'control_window_ready', { label: 'main', timeoutMs: 15_000 }), true);
  });

  after(async () => { await app?.stop(); });

  test('control_configure applies each switch, saves it and answers the whole status', async () => {
    const configure = (patch) => invokeOk(app.driver, 'control_configure', { patch });
    const status = await configure({});
    for (const key of ['config', 'running', 'endpoint', 'error', 'configNotice', 'cliPath', 'exePath', 'controlDir', 'version',
      'protocolVersion', 'windows', 'terminalTokens', 'paused']) assert.ok(key in status, key);
    assert.equal(status.running, true);
    assert.equal(endpoint().token, undefined);

    // Outside agents on: the endpoint file gets a token that says hello.
    const on = await configure({ external: true });
    assert.deepEqual(on.config, { enabled: true, external: true, confirm: 'none' });
    assert.equal(JSON.parse(fs.readFileSync(path.join(controlDir, 'config.json'), 'utf8')).external, true);
    const first = endpoint();
    assert.match(first.token, /^[0-9a-f]{32}$/);
    const { rpc, r } = await hello(first, first.token);
    assert.equal(r.result.caller.kind, 'external');
    // A change of the confirmation policy changes the actions version agents poll.
    const v1 = (await rpc.request('actions.version', {})).result.version;
    await configure({ confirm: 'changes' });
    const v2 = (await rpc.request('actions.version', {})).result.version;
    assert.notEqual(v2, v1);
    await configure({ confirm: 'changes' });
    assert.equal((await rpc.request('actions.version', {})).result.version, v2);
    await configure({ confirm: 'none' });

    // Rotating replaces the token: the connection that used the old one is cut off.
    await invokeOk(app.driver, 'control_rotate', {});
    const second = endpoint();
    assert.notEqual(second.token, first.token);
    assert.equal((await rpc.call('app.info')).error?.message, "this connection's token was revoked");
    assert.equal((await hello(second, first.token)).r.error.message, 'invalid kivo control token');
    rpc.close();

    // Off: nobody listens and no endpoint file is left; on again: a new one.
    const off = await configure({ enabled: false });
    assert.equal(off.running, false);
    assert.equal(off.endpoint, null);
    assert.equal(endpoint(), null);
    const again = await configure({ enabled: true });
    assert.equal(again.running, true);
    const third = await waitFor(() => endpoint(), { what: 'the endpoint file again' });
    assert.match(third.token, /^[0-9a-f]{32}$/);
    await configure({ external: false });
    assert.equal(endpoint().token, undefined);
  });

  test('a patch that cannot be saved answers the save error, and the next save writes the file again', async () => {
    const file = path.join(controlDir, 'config.json');
    fs.rmSync(file);
    fs.mkdirSync(path.join(file, 'inside'), { recursive: true });
    try {
      const r = await invoke(app.driver, 'control_configure', { patch: { confirm: 'external' } });
      assert.equal(r.ok, false);
      assert.match(r.error, /^cannot save agent settings: /);
    } finally {
      fs.rmSync(file, { recursive: true, force: true });
      await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'none' } });
    }
    assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).confirm, 'none');
  });

  test('control_window_ready answers at once for an attached window and false after the wait for another', async () => {
    assert.equal(await invokeOk(app.driver, 'control_window_ready', { label: 'main' }), true);
    assert.equal(await invokeOk(app.driver, 'control_window_ready', { label: 'nowhere', timeoutMs: 0 }), false);
  });
});
