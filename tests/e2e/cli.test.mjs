// The command line as coding agents run it: `build/kivo` (the link) against the real headless
// application, and against the stand-in application of the C++ tests for the results only
// it can give on demand (images, PDFs, network logs, page text, a suggestion for a typo).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { runKivo, startHeadless, startStub } from './lib/agents.mjs';
import { freshHome } from './lib/harness.mjs';

function kivo(args, { controlDir, cwd, input } = {}) {
  return runKivo(args, { env: { KIVO_CONTROL_DIR: controlDir }, cwd, input });
}

describe('kivo command line', { timeout: 120_000 }, () => {
  const h = freshHome();
  const controlDir = path.join(h.headlessHome, 'control');
  let app;

  after(async () => {
    if (app) await app.stop();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('version, help and the application down', () => {
    assert.deepEqual(kivo(['--version'], { controlDir }), { code: 0, out: 'kivo 1.1.3\n', err: '' });
    const help = kivo(['--help'], { controlDir });
    assert.equal(help.code, 0);
    assert.match(help.out, /^kivo — drive the running kivo app/);
    const down = kivo(['status'], { controlDir });
    assert.equal(down.code, 3);
    assert.equal(down.err, 'kivo: kivo is not running (no control endpoint). Open kivo, then try again.\n');
    const guide = kivo(['guide'], { controlDir });
    assert.equal(guide.code, 0);
    assert.match(guide.out, /^# kivo for agents/);
  });

  test('exit codes against the running application', async () => {
    app = await startHeadless(h);
    const status = kivo(['status'], { controlDir });
    assert.equal(status.code, 0, status.err);
    assert.match(status.out, /^kivo 1\.1\.3 is running \(protocol 1\)\. You are: external /);

    const info = kivo(['app.info', '--json'], { controlDir });
    assert.equal(info.code, 0);
    assert.equal(JSON.parse(info.out).caller.client, 'kivo-cli');

    const unknown = kivo(['app.infoo'], { controlDir });
    assert.equal(unknown.code, 2);
    assert.match(unknown.err, /^kivo: unknown action app\.infoo/);
    assert.match(unknown.err, /kivo: next: `kivo actions <words>` lists the actions\.\n$/);

    const usage = kivo(['run'], { controlDir });
    assert.equal(usage.code, 2);

    // A web app's call that names no app is the caller's to mend, as a browser action's is.
    assert.deepEqual(kivo(['webapps.state'], { controlDir }),
      { code: 2, out: '', err: 'kivo: "app" is required\nkivo: next: `kivo describe <action>` shows its arguments.\n' });
    assert.deepEqual(kivo(['webapps.open', 'app=  '], { controlDir }),
      { code: 2, out: '', err: 'kivo: "app" (id or name) is required\nkivo: next: `kivo describe <action>` shows its arguments.\n' });

    assert.equal(kivo(['activity.pause'], { controlDir }).code, 0);
    try {
      const paused = kivo(['terminal.list'], { controlDir });
      assert.equal(paused.code, 4, paused.err);
      assert.match(paused.err, /^kivo: paused by an agent/);
    } finally {
      assert.equal(kivo(['activity.resume'], { controlDir }).code, 0);
    }
  });

  test('`kivo help` names only actions that run where it says to start', () => {
    const help = kivo(['help'], { controlDir });
    assert.equal(help.code, 0, help.err);
    const starts = help.out.split('\n').filter((l) => l.trim().startsWith('Start with'));
    assert.ok(starts.length > 3, help.out.slice(0, 400));
    assert.doesNotMatch(help.out, /Start with \./);
    const ids = starts.flatMap((l) => [...l.matchAll(/`([a-z][a-zA-Z0-9]*\.[a-zA-Z0-9.]+)`/g)].map((m) => m[1]));
    assert.ok(ids.includes('terminal.run') && ids.includes('files.read'), ids.join(' '));
    for (const id of ids) {
      const described = kivo(['describe', id], { controlDir });
      assert.equal(described.code, 0, `${id}: ${described.err}`);
      assert.doesNotMatch(JSON.parse(described.out).needs ?? '', /^a kivo that offers/, `${id} is named in kivo help but does not run`);
    }
  });

  test('the help\'s examples and the guide name only actions that exist, refused here only the screenshots', () => {
    const help = kivo(['--help'], { controlDir }).out;
    const examples = help.split('\nExamples:\n')[1].split('\n\n')[0].split('\n');
    const guide = kivo(['guide'], { controlDir }).out;
    const areas = guide.slice(guide.indexOf('\n## Areas'), guide.indexOf('\n## Workspaces'));
    const ids = new Set([
      ...examples.map((l) => l.match(/^ {2}kivo ([a-z]+\.[a-zA-Z.]+)/)?.[1]).filter(Boolean),
      ...[...areas.matchAll(/`([a-z]+\.[a-zA-Z]+)/g)].map((m) => m[1]),
    ]);
    assert.ok(ids.has('browser.snapshot') && ids.has('state.snapshot') && ids.has('pulls.get'), [...ids].join(' '));
    // The screenshots are named in the help and the guide as everywhere; on this system their
    // own descriptions say a call is refused, and no other action named there is.
    const refused = [];
    for (const id of ids) {
      const described = kivo(['describe', id], { controlDir });
      assert.equal(described.code, 0, `${id}: ${described.err}`);
      if (/every call is refused|then the call is refused/.test(JSON.parse(described.out).description ?? '')) refused.push(id);
    }
    assert.ok(ids.has('browser.screenshot') && ids.has('app.screenshot'), [...ids].join(' '));
    assert.deepEqual(refused.filter((id) => !/^(browser|app)\.screenshot$/.test(id)), []);
  });

  // The skill file an agent reads names command lines it copies as they stand: each action
  // there is one the running kivo has, given arguments it takes, of the kind it takes.
  test('the installed skill\'s command lines name actions and arguments of the running kivo', () => {
    const home = path.join(h.dir, 'skill-home');
    fs.mkdirSync(home, { recursive: true });
    const setup = runKivo(['agent', 'setup', 'gemini', '--yes'], {
      env: { HOME: home, PATH: '/usr/bin:/bin' },
      unset: ['XDG_CONFIG_HOME', 'CLAUDE_CONFIG_DIR', 'CODEX_HOME', 'GEMINI_CLI_HOME', 'KIVO_CONTROL_DIR'],
    });
    assert.equal(setup.code, 0, setup.err);
    const skill = fs.readFileSync(path.join(home, '.agents/skills/kivo/SKILL.md'), 'utf8');
    const listed = JSON.parse(kivo(['actions', '--json'], { controlDir }).out);
    const actions = new Map(listed.map((a) => [a.id, a.params?.properties ?? {}]));
    const verbs = new Set(['guide', 'help', 'status', 'actions', 'describe', 'run', 'mcp', 'setup', 'agent', 'settings', 'session-start']);
    const lines = [...skill.matchAll(/`(kivo [^`]*)`/g)].map((m) => m[1]).filter((l) => !l.includes('<'));
    assert.ok(lines.length > 0);
    const checked = [];
    for (const line of lines) {
      // Plain words and quotes only, split as the shell splits them.
      const words = [...line.matchAll(/(?:[^\s'"]+|'[^']*'|"[^"]*")+/g)].map((m) => m[0].replace(/'([^']*)'|"([^"]*)"/g, '$1$2'));
      const head = words[1] === 'run' ? words[2] : words[1];
      if (verbs.has(head)) continue;
      assert.ok(actions.has(head), `${line}: no action ${head}`);
      const props = actions.get(head);
      for (let i = words.indexOf(head) + 1; i < words.length; i++) {
        if (['--out', '--window', '--timeout'].includes(words[i])) { i++; continue; }
        const eq = words[i].indexOf('=');
        assert.ok(eq > 0, `${line}: ${words[i]} is not key=value`);
        const key = words[i].slice(0, eq);
        const raw = words[i].slice(eq + 1);
        assert.ok(key in props, `${line}: ${head} has no argument ${key}`);
        let value;
        try { value = JSON.parse(raw); } catch { value = raw; }
        const p = props[key];
        if (p.enum) assert.ok(p.enum.includes(value), `${line}: ${key} is one of ${p.enum.join(', ')}`);
        const kind = Array.isArray(value) ? 'array' : value === null ? 'null' : typeof value;
        const types = [p.type ?? []].flat();
        const fits = { string: ['string'], integer: ['number'], number: ['number'], boolean: ['boolean'], object: ['object'], array: ['array'] };
        if (types.length) assert.ok(types.some((t) => fits[t]?.includes(kind)), `${line}: ${key} takes ${types.join(' or ')}, not ${raw}`);
      }
      checked.push(head);
    }
    for (const id of ['browser.open', 'webapps.press', 'browser.blockingSite', 'bookmarks.add', 'terminal.create', 'browser.reopen'])
      assert.ok(checked.includes(id), `${id} among ${checked.join(' ')}`);
  });

  test('--out writes images, PDFs, network logs and page text; a typo gets its suggestion', async () => {
    const stubDir = path.join(h.dir, 'stub-control');
    const stub = await startStub(stubDir);
    const cwd = fs.mkdtempSync(path.join(h.dir, 'out-'));
    try {
      const shot = kivo(['run', 'shot', '--out', 'shot.png'], { controlDir: stubDir, cwd });
      assert.equal(shot.code, 0, shot.err);
      assert.deepEqual([...fs.readFileSync(path.join(cwd, 'shot.png')).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
      assert.equal(JSON.parse(shot.out).image.saved, 'shot.png');

      const pdf = kivo(['browser.pdf', '--out', 'page.pdf'], { controlDir: stubDir, cwd });
      assert.equal(pdf.code, 0, pdf.err);
      assert.equal(fs.readFileSync(path.join(cwd, 'page.pdf'), 'utf8'), '%PDF-1.4 x');

      const har = kivo(['run', 'har', '-o', 'net.har'], { controlDir: stubDir, cwd });
      assert.equal(har.code, 0, har.err);
      assert.equal(JSON.parse(fs.readFileSync(path.join(cwd, 'net.har'), 'utf8')).log.version, '1.2');
      assert.deepEqual(JSON.parse(har.out), { entries: 2, saved: 'net.har' });

      const snap = kivo(['run', 'page.snap', '--out', 'page.txt'], { controlDir: stubDir, cwd });
      assert.equal(snap.code, 0, snap.err);
      assert.equal(fs.readFileSync(path.join(cwd, 'page.txt'), 'utf8'), 'héllo');
      assert.equal(JSON.parse(snap.out).chars, 5);

      const nothing = kivo(['run', 'str', '--out', 'x.txt'], { controlDir: stubDir, cwd });
      assert.equal(nothing.code, 1);
      assert.equal(nothing.err, 'kivo: --out: this result has no image or page text to save\n');

      const typo = kivo(['browser.clik'], { controlDir: stubDir, cwd });
      assert.equal(typo.code, 2);
      assert.match(typo.err, /Did you mean `browser\.click`\?/);
    } finally {
      await stub.stop();
    }
  });
});
