// The browser app in the real window, two measures in one run:
//
// load: an address typed into a Browser view's address bar (the input event and its frame
//   untimed, then Enter, the guard, the navigation and the load finishing, until the interface
//   hears that the tab finished loading) against webkit_web_view_load_uri in a bare view
//   (bare_load.c) on the same local page; median of COUNT loads each after 5 warm-ups. Goal: at most 1.2x. A third
//   line, for information only: the same bare view given a browser tab's page scripts (the
//   build's own texts, filled in as for a tab), the floor of a tab's load. The bare views stay
//   up beside the window and the sides take one load each in turn, in an order that turns.
// tabs: Ctrl+Tab pressed through a view of 300 tabs against a view of 5 tabs: the time from
//   the key press to the next frame after the switch; medians compared. Goal: at most 1.5x,
//   and no frame over 50 ms. Both views walk their first five tabs, which are live, back and
//   forth (Ctrl+Tab four times, then Ctrl+Shift+Tab four times); the other 295 tabs of the
//   large view are listed as tabs kept from an earlier run are, without a page of their own
//   (every live tab is a web process of its own, and 300 of them do not fit the machine).
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';
import { median, pageServer } from './local-page.mjs';

const argv = process.argv.slice(2);
const arg = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : fallback;
};
const only = arg('only', null);
// Loads take 5–9 ms in whole-millisecond steps: with 50 a side, the ratio over the floor moved by
// ±0.1 from one run to the next on a quiet machine; with 200 it stayed within ±0.03.
const COUNT = Number(arg('count', 200));
const MANY = Number(arg('tabs', 300));
const FEW = 5;
const SWITCHES = Number(arg('switches', 60));
const LOAD_GOAL = 1.2;
const TABS_GOAL = 1.5;
const LONG_MS = 50;
const REST_MS = 20;
// --pause MS: a pause after the typed text's two frames before Enter (default none). The
// window's process draws the typed text after the interface's frames; Enter pressed while it
// still draws waits for it (a person's pause before Enter is longer than two frames).
const PAUSE_MS = Number(arg('pause', 0));
// --trace: the application runs with its trace on (KIVO_STARTUP_TRACE), and a line of the back
// end's own times follows, on its clock: from each typed address's command reaching the back end
// to the engine's load call, its commit and finish, and the finished record's hand-over to the
// page; and the engine's load itself (the call to the finish) against the floor's.
const TRACE = argv.includes('--trace');

const fmt = (n) => n.toFixed(2);

// The median of times read on the page's clock from one of its steps: a reading of n whole
// milliseconds is a time within [n, n + 1), and the median lies that far into the millisecond
// that holds it as the times below and within it say (the median of grouped values). A plain
// median of whole milliseconds would move by a whole millisecond, a tenth of a load, between runs.
function stepMedian(xs) {
  const s = xs.map((x) => Math.round(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const half = s.length / 2;
  let below = 0;
  for (let i = 0; i < s.length; ) {
    let j = i;
    while (j < s.length && s[j] === s[i]) j++;
    const within = j - i;
    if (below + within > half || j === s.length) return s[i] + Math.min(1, (half - below) / within);
    // Exactly half below the end of this millisecond: between it and the next value read.
    if (below + within === half) return (s[i] + 1 + s[j]) / 2;
    below += within;
    i = j;
  }
  return NaN;
}


// A bare view that stays up and loads its next address for each line it is sent (bare_load.c,
// on demand): its own warm-ups are done when it says "ready", then each load answers with its
// milliseconds on a line.
// `x` is its window's left edge: the application's window lies at the screen's left (1440 wide),
// the two bare views (1000 wide) to its right, one beside the other, so none covers another.
function bareView(prefix, scripts, x) {
  const p = spawn(process.env.KIVO_BENCH_BARE_LOAD, [prefix, '-', ...(scripts ? [scripts] : [])], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', KIVO_BENCH_WINDOW_X: String(x) } });
  const lines = [];
  let waiting = null;
  let failed = null;
  let buf = '';
  const deliver = () => {
    if (waiting && (lines.length || failed)) {
      const w = waiting;
      waiting = null;
      if (lines.length) w.resolve(lines.shift());
      else w.reject(failed);
    }
  };
  p.stdout.on('data', (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) { lines.push(buf.slice(0, nl).trim()); buf = buf.slice(nl + 1); }
    deliver();
  });
  p.on('exit', (code) => { failed = new Error(`bare_load ended with ${code}`); deliver(); });
  p.on('error', (e) => { failed = new Error(`bare_load did not start: ${e.message}`); deliver(); });
  const line = () => new Promise((resolve, reject) => { waiting = { resolve, reject }; deliver(); });
  return {
    async ready() {
      const l = await line();
      if (l !== 'ready') throw new Error(`bare_load said ${l}`);
    },
    async load() {
      p.stdin.write('\n');
      const ms = Number(await line());
      if (!Number.isFinite(ms)) throw new Error('bare_load printed no time');
      return ms;
    },
    stop() { p.stdin.end(); },
  };
}

// In the page, once: a listener for the tab's records and a function that types one address
// into the field as the user's input events deliver it, lets the interface draw it, then presses
// Enter and times until the tab's record says its load of that address has finished. It answers
// after the interface's next two frames, so the drawing that follows the finish is done before
// another side's load starts.
const TYPED_LOAD_SETUP = `
const [pause, done] = arguments;
(async () => {
  const field = document.querySelector('[data-browser-address]');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  let waiting = null;
  await window.__KIVO_INTERNALS__.listen('browser:tab', (e) => {
    const t = e && e.payload !== undefined ? e.payload : e;
    if (!waiting) return;
    if (t.loading && waiting.started === undefined) waiting.started = performance.now();
    if (t.url === waiting.url && !t.loading) { const w = waiting; waiting = null; w.heard = performance.now(); w.resolve(w); }
  });
  window.__kivoBenchTypedLoad = async (url) => {
    field.focus();
    setValue.call(field, url);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    // A person's typing is on the screen before they press Enter: the typed text's frame is
    // drawn first, and only Enter and what follows it are timed.
    await frame(); await frame();
    if (pause) await new Promise((r) => setTimeout(r, pause));
    const finished = new Promise((resolve) => { waiting = { url, resolve }; });
    // The page's clock moves in whole milliseconds. Enter goes as it steps, so each time read
    // below is the whole milliseconds that passed since Enter: the time itself lies within the
    // millisecond after it (no more than one millisecond of waiting, before Enter and untimed).
    const before = performance.now();
    let t0 = before;
    while (t0 === before) t0 = performance.now();
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
    const keyDone = performance.now();
    const w = await finished;
    const end = performance.now();
    await frame(); await frame();
    // Where the time went, for information: the key's own handling, the loading record's
    // arrival, the finished record's arrival, and what ran between that and this answer.
    return { ms: end - t0, key: keyDone - t0, loading: (w.started ?? w.heard) - t0, heard: w.heard - t0, after: end - w.heard };
  };
  done({});
})().catch((e) => done({ error: String(e) }));`;

const TYPED_LOAD = `
const [url, done] = arguments;
window.__kivoBenchTypedLoad(url).then((r) => done(r), (e) => done({ error: String(e) }));`;

// In the page: presses Ctrl+Tab on the view SWITCHES times and times each press to the frame
// that shows the switch.
const SWITCH_TABS = `
const [switches, done] = arguments;
(async () => {
  const root = document.querySelector('[data-browser-view]');
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  await frame(); await frame();
  const times = [];
  for (let i = 0; i < switches; i++) {
    const back = Math.floor(i / 4) % 2 === 1;
    const t0 = performance.now();
    root.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', code: 'Tab', ctrlKey: true, shiftKey: back, bubbles: true, cancelable: true }));
    await frame();
    times.push(performance.now() - t0);
    // The next press comes with a frame of its own.
    await frame();
  }
  done({ times });
})().catch((e) => done({ error: String(e) }));`;

async function withApp(fn) {
  const app = await startApp({ env: { KIVO_HEADLESS: '0', ...(TRACE ? { KIVO_STARTUP_TRACE: '1' } : {}) } });
  try {
    await app.driver.manage().setTimeouts({ script: 600_000 });
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]")'), { what: 'the stage' });
    await app.driver.executeScript('window.__KIVO_STAGE__.getState().openApp("browser")');
    await waitFor(() => app.driver.executeScript('return !!document.querySelector("[data-browser-address]") && !!window.__KIVO_BROWSER__'), { what: 'the Browser view' });
    return await fn(app);
  } catch (e) {
    console.error(`the run failed: ${e.message}\n--- application output ---\n${app.output().slice(-3000)}`);
    throw e;
  } finally {
    await app.stop();
  }
}

// The three sides take their loads in turn, one load each, and the order turns by one every
// round (kivo, bare, floor; bare, floor, kivo; floor, kivo, bare; …), so each side's loads fall
// on the same moments of the machine, whose speed swings within a second here.
async function loadBench() {
  const server = await pageServer();
  const prefix = `http://127.0.0.1:${server.address().port}/p?`;
  const scripts = process.env.KIVO_BENCH_PAGE_SCRIPTS;
  const views = [];
  try {
    const bareSide = bareView(prefix + 'b', null, 1450);
    views.push(bareSide);
    const floorSide = scripts && existsSync(`${scripts}/helper.js.inc`) ? bareView(prefix + 's', scripts, 2460) : null;
    if (floorSide) views.push(floorSide);
    for (const v of views) await v.ready();
    const times = { kivo: [], bare: [], floor: [] };
    let trace = null;
    const parts = [];
    await withApp(async (app) => {
      const step = async (script, ...args) => {
        const r = await app.driver.executeAsyncScript(script, ...args);
        if (r.error) throw new Error(r.error);
        return r;
      };
      await step(TYPED_LOAD_SETUP, PAUSE_MS);
      let n = 0;
      const kivoLoad = async () => {
        const r = await step(TYPED_LOAD, prefix + 'k' + n++);
        parts.push(r);
        return r.ms;
      };
      for (let i = 0; i < 5; i++) await kivoLoad();
      const sides = [['kivo', kivoLoad], ['bare', () => bareSide.load()]];
      if (floorSide) sides.push(['floor', () => floorSide.load()]);
      for (let round = 0; round < COUNT; round++) {
        for (let j = 0; j < sides.length; j++) {
          const [name, load] = sides[(round + j) % sides.length];
          // A short rest first, so that one side's drawing after its finish is not in another's load.
          await new Promise((r) => setTimeout(r, REST_MS));
          times[name].push(await load());
        }
      }
      if (TRACE) trace = backEndTimes(app.output(), 5);
    });
    const k = stepMedian(times.kivo);
    const b = median(times.bare);
    console.log(`typed_load kivo median_ms=${fmt(k)} n=${times.kivo.length}`);
    console.log(`typed_load bare median_ms=${fmt(b)} n=${times.bare.length}`);
    console.log(`typed_load ratio=${fmt(k / b)} (goal <= ${LOAD_GOAL})`);
    const measured = parts.slice(5);
    // What runs after the finished record is read from no step of the clock: a plain median.
    const part = (key) => fmt((key === 'after' ? median : stepMedian)(measured.map((r) => r[key])));
    console.log(`typed_load kivo parts (medians, ms after Enter): key handled ${part('key')}, loading record ${part('loading')}, finished record ${part('heard')}, then ${part('after')} until the answer (information)`);
    if (floorSide) {
      const f = median(times.floor);
      console.log(`typed_load bare_with_tab_scripts median_ms=${fmt(f)} n=${times.floor.length} floor_ratio=${fmt(f / b)} kivo_over_floor=${fmt(k / f)} (information: a bare view given a tab's page scripts)`);
    }
    if (trace) {
      const m = (key) => fmt(median(trace.map((t) => t[key])));
      const floor = times.floor.length ? `, the floor's ${fmt(median(times.floor))}` : '';
      console.log(`typed_load kivo back end (medians, ms after the command arrived, n=${trace.length}): load called ${m('called')}, committed ${m('committed')}, finished ${m('finished')}, finished record handed to the page ${m('handed')}; the engine's load from the call to the finish ${m('load')}${floor} (information)`);
    }
  } finally {
    for (const v of views) v.stop();
    server.close();
  }
}

// The back end's times of each typed address from its trace lines ("kivo startup <ms> <what>"),
// the first `skip` (the warm-ups) left out: from the command's arrival to the engine's load call,
// its commit and finish, and the next browser:tab record handed to the page after the finish.
function backEndTimes(output, skip) {
  const lines = [];
  for (const l of output.split('\n')) {
    const m = /kivo startup ([0-9.]+) (.*)$/.exec(l);
    if (m) lines.push([Number(m[1]), m[2].trim()]);
  }
  const out = [];
  let cur = null;
  const close = () => {
    if (cur && cur.called !== undefined && cur.finished !== undefined && cur.handed !== undefined) out.push(cur);
    cur = null;
  };
  for (const [t, what] of lines) {
    if (what === 'command browser_navigate') {
      close();
      cur = { at: t };
      continue;
    }
    if (!cur) continue;
    const d = t - cur.at;
    if (what === 'browser load called' && cur.called === undefined) cur.called = d;
    else if (what === 'browser load committed' && cur.called !== undefined && cur.committed === undefined) cur.committed = d;
    else if (what === 'browser load finished' && cur.called !== undefined && cur.finished === undefined) {
      cur.finished = d;
      cur.load = d - cur.called;
    } else if (what === 'event browser:tab' && cur.finished !== undefined && cur.handed === undefined) cur.handed = d;
  }
  close();
  return out.slice(skip);
}

// Lists `n` tabs in the view: the first five live on the start page, opened through the
// client; the rest kept entries without a page.
async function tabsIn(app, n) {
  await app.driver.executeAsyncScript(`
    const [n, live, done] = arguments;
    (async () => {
      const view = document.querySelector('[data-browser-view]').dataset.browserView;
      const stage = window.__KIVO_STAGE__.getState();
      const tabs = [];
      for (let i = 0; i < n; i++) {
        if (i < live) {
          const t = await window.__KIVO_INTERNALS__.invoke('browser_tab_open', { args: { url: 'about:blank', session: null, openedBy: 'user' } });
          tabs.push({ id: t.id, url: t.url, title: t.title, session: t.session });
          // Listed at once, in the same turn as the answer: the window closes a tab no Browser
          // view takes within its settle time, which a slow run of opens could pass.
          stage.setViewState(view, { tabs: [...tabs], active: tabs[0].id });
        } else {
          const id = 'bt' + (0x10000000000000 + i).toString(16).slice(-14);
          tabs.push({ id, url: 'http://127.0.0.1:9/kept-' + i, title: 'Kept tab ' + i, session: { kind: 'profile', id: 'default' } });
        }
      }
      stage.setViewState(view, { tabs, active: tabs[0].id });
      done();
    })().catch((e) => done(String(e)));`, n, FEW);
  await waitFor(() => app.driver.executeScript('return document.querySelectorAll("[data-browser-tab]").length === arguments[0]', n), { what: `${n} tabs in the strip` });
}

async function tabsBench() {
  const run = (n) => withApp(async (app) => {
    await tabsIn(app, n);
    const r = await app.driver.executeAsyncScript(SWITCH_TABS, SWITCHES);
    if (r.error) throw new Error(r.error);
    return r.times;
  });
  const few = await run(FEW);
  const many = await run(MANY);
  const f = median(few);
  const m = median(many);
  const long = many.filter((t) => t > LONG_MS).length;
  console.log(`tab_switch tabs=${FEW} median_ms=${fmt(f)} max_ms=${fmt(Math.max(...few))} n=${few.length}`);
  console.log(`tab_switch tabs=${MANY} median_ms=${fmt(m)} max_ms=${fmt(Math.max(...many))} n=${many.length}`);
  const at = many.map((t, i) => (t > LONG_MS ? i : -1)).filter((i) => i >= 0);
  console.log(`tab_switch ratio=${fmt(m / f)} over_${LONG_MS}ms=${long}${at.length ? ` at presses ${at.join(',')}` : ''} (goal <= ${TABS_GOAL}, none over ${LONG_MS} ms)`);
}

if (!only || only === 'load') await loadBench();
if (!only || only === 'tabs') await tabsBench();
execFileSync('true');
