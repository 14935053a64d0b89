// Starts the real application under WebKitWebDriver and drives it the way a user's
// browser automation would. Every process a test starts is ended in `stop()`.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { Capabilities } from 'selenium-webdriver/lib/capabilities.js';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const buildDir = process.env.KIVO_BUILD_DIR || path.join(repoRoot, 'build');
export const binary = process.env.KIVO_BIN || path.join(buildDir, 'kivo-desktop');

// How long the application may take to show its page under Xvfb.
const START_TIMEOUT_MS = 30_000;

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits for `promise`, but `ms` at most (then answers undefined). Its clock is cleared once the
// promise settles: a bare sleep raced against it would hold the test process open until it ran
// out, for seconds after the file's last case.
export async function within(promise, ms) {
  let timer;
  try {
    return await Promise.race([promise, new Promise((r) => { timer = setTimeout(r, ms); })]);
  } finally {
    clearTimeout(timer);
  }
}

// With KIVO_E2E_STEPS naming a file, each step of a start and an end is stamped there as one
// JSON line (the test file, the step, the clock), so that run-files.mjs can tell where a
// file's time goes before its first case and after its last.
export function stamp(step) {
  const file = process.env.KIVO_E2E_STEPS;
  if (file) fs.appendFileSync(file, `${JSON.stringify({ file: process.env.KIVO_E2E_FILE ?? '', step, t: Date.now() })}\n`);
}
stamp('harness loaded');

// A picture of the whole screen, into KIVO_E2E_SHOTS or else the app's home, to be looked at.
export function screenShot(app, name) {
  const dir = process.env.KIVO_E2E_SHOTS || app.home.dir;
  fs.mkdirSync(dir, { recursive: true });
  execFileSync('import', ['-window', 'root', path.join(dir, name)]);
}

// The app's view as a PNG. A headless window lies off-screen, so the view itself is captured;
// the capture waits for the view's next frame, which one repainted pixel in a corner brings
// about (an attribute alone brings no frame). The pixel is repainted every 100 ms until the
// capture is back: one repaint on a timer could come before the capture is asked for on a
// loaded machine, and then no frame would ever answer it.
export async function captureView(app) {
  await app.driver.executeScript(`window.__shotTimer ??= setInterval(() => {
    let dot = document.getElementById('shot-dot');
    if (!dot) { dot = document.createElement('div'); dot.id = 'shot-dot'; dot.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none'; document.body.append(dot); }
    dot.style.background = dot.style.background === 'rgb(0, 0, 1)' ? 'rgb(0, 0, 2)' : 'rgb(0, 0, 1)';
  }, 100)`);
  try {
    return Buffer.from(await app.driver.takeScreenshot(), 'base64');
  } finally {
    await app.driver.executeScript('clearInterval(window.__shotTimer); delete window.__shotTimer;');
  }
}

// A picture of an app's view into KIVO_E2E_SHOTS (nothing without it).
export async function viewShot(app, name) {
  if (!process.env.KIVO_E2E_SHOTS) return;
  fs.mkdirSync(process.env.KIVO_E2E_SHOTS, { recursive: true });
  fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, name), await captureView(app));
}

// The pauses between two looks of a wait: short at first, so that what comes at once is seen
// at once, then 100 ms, so that a long wait does not load a busy machine with looks.
const pauses = [10, 20, 40, 80];
const pauseAfter = (n) => pauses[n] ?? 100;

async function waitForPort(port, timeoutMs) {
  const until = Date.now() + timeoutMs;
  for (let n = 0; Date.now() < until; n++) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await sleep(pauseAfter(n));
  }
  throw new Error(`nothing listens on port ${port} after ${timeoutMs} ms`);
}

export async function waitFor(fn, { timeoutMs = START_TIMEOUT_MS, what = 'condition' } = {}) {
  const until = Date.now() + timeoutMs;
  let last;
  for (let n = 0; Date.now() < until; n++) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(pauseAfter(n));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// Clicks the first element matching `css` once it is there and takes the click: right after a
// resize or a re-render an element can be found a moment before it can be clicked. One that is
// there but cut off by a scrolled box is brought into view, as a user would scroll to it.
export async function clickWhenReady(driver, css, what = css) {
  await waitFor(async () => {
    const el = (await driver.findElements({ css }))[0];
    if (!el) return false;
    try {
      await el.click();
    } catch (e) {
      // Named, with where the element stands, so that a click that never lands says why.
      const where = await driver.executeScript(`const all = document.querySelectorAll(arguments[0]);
        const e = all[0];
        if (!e) return 'gone';
        const r = e.getBoundingClientRect();
        const s = getComputedStyle(e);
        const cut = [];
        for (let p = e.parentElement; p; p = p.parentElement) {
          const o = getComputedStyle(p).overflow;
          if (o === 'visible') continue;
          const b = p.getBoundingClientRect();
          if (r.bottom <= b.top || r.top >= b.bottom || r.right <= b.left || r.left >= b.right) cut.push(p.tagName + (p.className ? '.' + String(p.className).split(' ')[0] : ''));
        }
        e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
        return JSON.stringify({ n: all.length, rect: [r.left, r.top, r.width, r.height].map(Math.round), display: s.display, visibility: s.visibility, cut, inner: [innerWidth, innerHeight] });`, css).catch(() => '');
      throw new Error(`${e?.name ?? 'Error'}${e?.message ? `: ${e.message}` : ''}${where ? ` ${where}` : ''}`);
    }
    return true;
  }, { what });
}

// Answers `fn()`'s value once it has stayed the same (as JSON) for `forMs`, null and undefined
// never counting: a row list or a position still moving is let settle. The time is the
// measure, not a count of looks, which come quickly at the start of a wait.
export async function waitForSteady(fn, { forMs, timeoutMs = START_TIMEOUT_MS, what = 'a steady value' }) {
  let seen;
  let since = 0;
  return waitFor(async () => {
    const v = await fn();
    const now = v === null || v === undefined ? undefined : JSON.stringify(v);
    if (now === undefined || now !== seen) {
      seen = now;
      since = Date.now();
      return null;
    }
    return Date.now() - since >= forMs ? { value: v } : null;
  }, { timeoutMs, what }).then((r) => r.value);
}

// Resolves once the interface's document has the keyboard (`focused`) or has lost it: to a
// page's view of its own, or to another window.
export function interfaceFocus(driver, focused, what) {
  return waitFor(async () => (await driver.executeScript('return document.hasFocus()')) === focused, { what });
}

// A fresh home for one application run: HOME, the headless home and the temporary folder.
export function freshHome() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-e2e-'));
  const home = path.join(dir, 'home');
  fs.mkdirSync(home, { mode: 0o700 });
  return { dir, home, headlessHome: path.join(dir, 'headless') };
}

// The environment that lets "headless.memory" answer its two test stand-ins, "advance" (moves
// the memory saver's clock on) and "footprint" (gives a tab a footprint this platform does not
// measure). Only a test that needs them starts the application with it: `startApp({ env: memoryTestOps })`.
export const memoryTestOps = Object.freeze({ KIVO_TEST_MEMORY_OPS: '1' });

export function appEnv(h, extra = {}) {
  const env = { ...process.env, HOME: h.home, KIVO_HEADLESS: '1', KIVO_HEADLESS_HOME: h.headlessHome,
    WEBKIT_DISABLE_COMPOSITING_MODE: '1', KIVO_STRICT_THREADS: '1', ...extra };
  for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'KIVO_CONTROL_DIR']) delete env[k];
  return env;
}

// The JSON document in `file`, or null while it is missing or half written.
// Starts openbox on this file's display and waits until it manages the screen (its check
// window is named on the root window), so a window mapped next is already decorated and placed.
export async function startWindowManager() {
  // A home of its own: files side by side would otherwise make openbox's folders in one shared
  // home at the same moment.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-e2e-wm-'));
  const env = { ...process.env, HOME: home };
  for (const k of ['XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_DATA_HOME', 'XDG_STATE_HOME']) delete env[k];
  const xprop = (...args) => execFileSync('xprop', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  // Now and then openbox ends at once with status 1 and nothing said, on a fresh display with
  // no other window manager: the window manager is the test's scaffolding, not the product, so
  // such a start is tried again (three times at most, each one's output kept for the error).
  const said = [];
  stamp('window manager start');
  for (let attempt = 1; ; attempt++) {
    const wm = spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'pipe', 'pipe'], env });
    let out = '';
    wm.stdout.on('data', (d) => { out += d; });
    wm.stderr.on('data', (d) => { out += d; });
    const state = await waitFor(() => {
      if (wm.exitCode !== null) return 'ended';
      try {
        const id = xprop('-root', '_NET_SUPPORTING_WM_CHECK').match(/window id # (0x[0-9a-f]+)/)?.[1];
        return !!id && /Openbox/.test(xprop('-id', id, '_NET_WM_NAME')) && 'managing';
      } catch {
        return false;
      }
    }, { timeoutMs: 10_000, what: 'the window manager' });
    if (state === 'managing') {
      stamp('window manager managing');
      // Its output is kept only for a failed start: the pipes hold the test process no longer.
      wm.stdout.unref();
      wm.stderr.unref();
      wm.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));
      return wm;
    }
    said.push(`openbox ended at once (status ${wm.exitCode})${out.trim() ? `: ${out.trim().slice(0, 300)}` : ''}`);
    if (attempt === 3) throw new Error(said.join('; '));
  }
}

// The first file of that name below `dir` (depth first), or null: the application's stores
// live in folders whose names depend on the platform's data folder.
export function findFile(dir, name) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    } else if (e.name === name) return p;
  }
  return null;
}

// The first folder of that name below `dir` (depth first), or null, also while `dir` is
// missing; with `parent`, only one that lies in a folder of that name.
export function findDir(dir, name, parent = null) {
  if (!fs.existsSync(dir)) return null;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    if (!e.isDirectory()) continue;
    const p = path.join(dir, e.name);
    if (e.name === name && (parent === null || path.basename(dir) === parent)) return p;
    const found = findDir(p, name, parent);
    if (found) return found;
  }
  return null;
}

// Every file of that name below `dir`.
export function findFiles(dir, name, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) findFiles(p, name, out);
    else if (e.name === name) out.push(p);
  }
  return out;
}

// Every file below `dir` that lies in a folder named `folder` (a store keeps one file a
// record there).
export function filesInFolders(dir, folder, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) filesInFolders(p, folder, out);
    else if (path.basename(dir) === folder) out.push(p);
  }
  return out;
}

export function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

function killTree(pid) {
  try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
}

// Whether the process has ended: gone, or a zombie waiting for its parent.
function ended(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return true;
  }
}

// Waits (`ms` at most) until the process has ended.
async function untilEnded(pid, ms) {
  const deadline = Date.now() + ms;
  for (let n = 0; Date.now() < deadline && !ended(pid); n++) await sleep(pauseAfter(n));
}

// Kills every process of `pids` and waits (5 s at most) until all have ended: a home removed
// while one of them still writes its caches into it would not be empty when it is removed.
async function killAll(pids) {
  for (const p of pids) killTree(p);
  const deadline = Date.now() + 5000;
  for (let n = 0; Date.now() < deadline && !pids.every(ended); n++) await sleep(pauseAfter(n));
}

// Ends a process with everything below it (the engine's helpers outlive a killed parent for a
// moment, writing their caches) and waits until all of them are gone.
export function endProcessTree(pid) {
  return killAll([pid, ...descendants(pid)]);
}

function recordedPid(h) {
  return readJson(path.join(h.headlessHome, 'headless.json'))?.pid;
}

// Every process below `root`, read from /proc. A visible run writes no headless record, so its
// application is found as the driver's child; once the driver is gone it would be an orphan.
export function descendants(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch { /* ended meanwhile */ }
  }
  const out = [];
  const queue = [root];
  while (queue.length) {
    for (const c of children.get(queue.shift()) ?? []) { out.push(c); queue.push(c); }
  }
  return out;
}

function alive(pid) {
  try { process.kill(pid, 0); return true; } catch { return false; }
}

// Starts WebKitWebDriver and a session on the application. Returns { driver, stop, home }.
// `control` (an object) is written as the control plane's config.json before the start.
// `home` reuses the home of an earlier run (one ended with `terminate`) instead of a fresh one.
// `args` are the application's own command-line arguments (after the driver's flag).
// `bin` starts another build of the application (a benchmark's build before a change).
export async function startApp({ env: extraEnv = {}, control, home, args = [], bin = binary } = {}) {
  if (!fs.existsSync(bin)) throw new Error(`${bin} is missing: build first`);
  const h = home ?? freshHome();
  if (control) {
    const controlDir = path.join(h.headlessHome, 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify(control));
  }
  // The driver picks the port the application's automation listens on by itself; when another
  // program on the machine holds that port, no session ever comes. That start is made again once.
  try {
    return await startOnce(h, extraEnv, { keepHome: true, args, bin });
  } catch (e) {
    if (!e.inspectorBusy) throw e;
  }
  return startOnce(h, extraEnv, { keepHome: false, args, bin });
}

async function startOnce(h, extraEnv, { keepHome, args, bin }) {
  stamp('app start');
  const port = await freePort();
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: appEnv(h, extraEnv), stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  driverProc.stdout.on('data', (d) => { output += d; });
  driverProc.stderr.on('data', (d) => { output += d; });

  let driver;
  // A visible application holds the desktop's single-instance name on the shared session bus:
  // one left running would take over every later visible start, so none may outlive its test.
  const end = async () => {
    stamp('app end');
    const below = descendants(driverProc.pid);
    try { if (driver) await within(driver.quit(), 5000); } catch { /* session may be gone */ }
    stamp('session quit');
    const pid = recordedPid(h);
    await killAll([...(pid ? [pid] : []), ...below, driverProc.pid]);
    stamp('app processes ended');
  };
  const stop = async () => {
    await end();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    stamp('app home removed');
  };
  try {
    await waitForPort(port, 10_000);
    stamp('driver listening');
    const caps = new Capabilities({
      'webkitgtk:browserOptions': { binary: bin, args: ['--automation', ...args] },
    });
    const executor = new Executor(new HttpClient(`http://127.0.0.1:${port}`));
    driver = await WebDriver.createSession(executor, caps);
    stamp('session created');
    // A start that never reaches the driver (the application handed its launch to another
    // instance, say) fails here with the output instead of holding the test file until its timeout.
    let timer;
    try {
      await Promise.race([driver.getSession(), new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`no session after ${START_TIMEOUT_MS} ms`)), START_TIMEOUT_MS);
      })]);
    } finally {
      clearTimeout(timer);
    }
    stamp('session answered');
    await driver.manage().setTimeouts({ script: 30_000 });
    await waitFor(() => driver.executeScript(
      'return document.readyState === "complete" && typeof window.__KIVO_INTERNALS__ === "object"'),
    { what: 'the interface page' });
    // The window's stores are put out for automation once its back end has answered, which can
    // come after the page itself is complete: tests reach for them at once.
    await waitFor(() => driver.executeScript('return typeof window.__KIVO_STORES__ === "object"'),
      { what: "the window's stores" });
    stamp('interface page');
  } catch (e) {
    const busy = keepHome && /Failed to start remote inspector server[^\n]*Address already in use/.test(output);
    if (busy) {
      await end();
      e.inspectorBusy = true;
    } else {
      await stop();
    }
    e.message += `\n--- driver and application output ---\n${output}`;
    throw e;
  }
  // Ends the application with SIGTERM, as a session logout would, and keeps its home for a restart.
  const terminate = async () => {
    const pid = recordedPid(h) ?? descendants(driverProc.pid).find((p) => {
      try { return fs.readlinkSync(`/proc/${p}/exe`) === fs.realpathSync(bin); } catch { return false; }
    });
    const below = descendants(driverProc.pid);
    stamp('app terminate');
    if (pid) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
      await untilEnded(pid, 10_000);
      killTree(pid);
    }
    stamp('app terminated');
    try { await within(driver.quit(), 2000); } catch { /* the session went with the application */ }
    await killAll([...below.filter(alive), driverProc.pid]);
    stamp('app processes ended');
  };
  // Ends the application with SIGKILL, as a crash or a power cut would, and keeps its home
  // for a restart with startApp({ home }).
  const kill = async () => {
    const pid = recordedPid(h) ?? descendants(driverProc.pid).find((p) => {
      try { return fs.readlinkSync(`/proc/${p}/exe`) === fs.realpathSync(bin); } catch { return false; }
    });
    const below = descendants(driverProc.pid);
    stamp('app kill');
    if (pid) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
      await untilEnded(pid, 10_000);
    }
    try { await within(driver.quit(), 2000); } catch { /* the session went with the application */ }
    await killAll([...below.filter(alive), driverProc.pid]);
    stamp('app processes ended');
  };
  return { driver, stop, terminate, kill, home: h, output: () => output };
}

// git as the tests run it, in `cwd`: `home` as HOME and none of the system's or the user's
// configuration (a test sets its identity in the repository it makes). Answers a function
// that runs `git ...args` and answers its standard output as text.
export function gitIn(cwd, home) {
  const env = { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
  return (...args) => execFileSync('git', args, { cwd, env }).toString();
}

// Calls a command through the page's bridge; answers {ok, value} or {ok: false, error}.
export function invoke(driver, name, args) {
  return driver.executeAsyncScript(`
    const [name, args, done] = arguments;
    window.__KIVO_INTERNALS__.invoke(name, args === null ? undefined : args).then(
      (value) => done({ ok: true, value: value instanceof ArrayBuffer ? { bytes: [...new Uint8Array(value)] } : value }),
      (e) => done({ ok: false, error: typeof e === 'string' ? e : (e && e.message) || String(e) }));
  `, name, args ?? null);
}

// Like invokeOk, with the value handed over as the page's JSON text: the driver's own copy of
// an answer does not keep the order of an object's keys, this one does.
export async function invokeOrdered(driver, name, args) {
  const r = await driver.executeAsyncScript(`
    const [name, args, done] = arguments;
    window.__KIVO_INTERNALS__.invoke(name, args === null ? undefined : args).then(
      (value) => done({ ok: true, text: JSON.stringify(value) }),
      (e) => done({ ok: false, error: typeof e === 'string' ? e : (e && e.message) || String(e) }));
  `, name, args ?? null);
  if (!r.ok) throw new Error(`${name}: ${r.error}`);
  return r.text === undefined ? undefined : JSON.parse(r.text);
}

// Calls a command through the page's bridge and fails the test when it fails; answers its value.
export async function invokeOk(driver, name, args) {
  const r = await invoke(driver, name, args);
  if (!r.ok) throw new Error(`${name}: ${r.error}`);
  return r.value;
}

// Shows the settings app at the section `id`, opening the app when it is not on screen.
export function openSettingsSection(driver, id) {
  return waitFor(() => driver.executeScript(`
    const stores = window.__KIVO_STORES__;
    stores.useUi.getState().setSettingsSection(arguments[0]);
    if (!document.querySelector(\`[data-settings-section-body=\${arguments[0]}]\`)) stores.useStage.getState().openApp("settings");
    return !!document.querySelector(\`[data-settings-section-body=\${arguments[0]}]\`);`, id), { what: `the settings section ${id}` });
}

// Starts a page promise and polls for its outcome: an async script that waits across a stage
// swap does not always get its answer back through the driver.
export async function settle(driver, expr, ...args) {
  const key = `r${Math.random().toString(36).slice(2)}`;
  await driver.executeScript(`const key = arguments[0]; const args = arguments[1]; window.__e2e = window.__e2e || {};
    window.__e2e[key] = { done: false };
    Promise.resolve().then(() => (${expr})(...args)).then((value) => { window.__e2e[key] = { done: true, value }; },
      (e) => { window.__e2e[key] = { done: true, error: String(e) }; });`, key, args);
  const out = await waitFor(() => driver.executeScript('const r = window.__e2e[arguments[0]]; return r.done ? r : null', key),
    { what: expr });
  if (out.error) throw new Error(out.error);
  return out.value;
}

// Waits until the window's first workspace is mounted and shown: the stores are out before the
// root's boot has loaded it, and a view added to the stage before the mount is dropped by it.
export function waitForWorkspace(app) {
  return waitFor(() => app.driver.executeScript(`
    const w = window.__KIVO_WORKSPACES__?.useWorkspaces.getState();
    const s = window.__KIVO_STAGE__?.getState();
    return !!w && !!s && !!w.current && s.current === w.current && w.mounted.includes(w.current);`), { what: 'the first workspace', timeoutMs: 30_000 });
}

// Opens `project` in the app's window and leaves a files view alone on the stage, its tree
// showing `readyPath`. The workspace mounts its stage once the project is in, and a view added
// before that is dropped by the mount, so the view is added once the workspace is mounted and
// shown with the project in it. It is added once only: the files app loads lazily, and adding
// another each time its tree is not yet drawn left several files views on the stage, the
// first of which a test choosing "the files view" by id need not be the one its clicks reach.
export async function openFilesProject(app, project, readyPath) {
  const root = await app.driver.executeAsyncScript(`
    const [dir, done] = arguments;
    window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
  if (root !== project) throw new Error(`the project opened as ${root}`);
  await waitFor(() => app.driver.executeScript(`
    const w = window.__KIVO_WORKSPACES__.useWorkspaces.getState();
    const s = window.__KIVO_STAGE__.getState();
    return !!w.current && s.current === w.current && w.mounted.includes(w.current) && window.__KIVO_STORES__.useProjects.getState().order.includes(arguments[0]);`, project), { what: 'the workspace with the project' });
  await app.driver.executeScript(`const s = window.__KIVO_STAGE__.getState();
    if (!Object.keys(s.views).some((id) => s.views[id].app === "files" && s.viewWs[id] === s.current)) s.addView("files", { root: arguments[0] });`, project);
  await waitFor(() => app.driver.executeScript(`return !!document.querySelector("[data-app-body=files] [role=tree] [data-path=" + JSON.stringify(arguments[0]) + "]");`, readyPath), { what: 'the files view tree' });
  await app.driver.executeScript('const s = window.__KIVO_STAGE__.getState(); for (const id of Object.keys(s.views)) if (s.views[id].app !== "files") s.closeView(id);');
}

// Clicks the element as a user's click reaches it: the pointer and mouse events dispatched in
// the page (WebDriver's own click waits on a headless window).
export function pageClick(driver, css) {
  return driver.executeScript(`
    const el = document.querySelector(arguments[0]);
    if (!el) throw new Error("nothing matches " + arguments[0]);
    el.scrollIntoView({ block: "center" });
    for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup"]) el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0 }));
    el.click();`, css);
}
