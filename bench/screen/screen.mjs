// Screen benchmark. Ours: a real shell in the terminal view runs `cat` of a file of N lines
// and the time runs until every unit has been shown by the widget. Baseline: the same bytes
// (with the terminal's own line ends) written straight into a widget with the same settings in
// a bare element of the same view, until the widget has consumed them. Latency: a character
// typed into the shell until its echo is parsed and a frame painted, against the bare widget
// writing the character and painting a frame. Medians of several runs; prints the ratios.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const LINES = arg('lines', 200_000);
const RUNS = arg('runs', 3);
const KEYS = arg('keys', 30);
const line = (i) => `line ${i} the quick brown fox jumps over the lazy dog 0123456789`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-screen-')));
fs.writeFileSync(path.join(project, 'stream.txt'), Array.from({ length: LINES }, (_, i) => `${line(i)}\n`).join(''));
const app = await startApp();
const js = (code, ...args) => app.driver.executeAsyncScript(code, ...args);
try {
  await waitFor(() => app.driver.executeScript('return typeof window.__KIVO_TERMINALS__ === "function" && !!window.__KIVO_STAGE__'), { what: 'the page' });
  await js(`const [root, done] = arguments; window.__KIVO_TERMINALS__().then(({ projects }) => projects.getState().open(root)).then(() => done(1), (e) => done(String(e)));`, project);
  await waitFor(() => app.driver.executeScript(`if (document.querySelector("[data-testid=terminal-view] .xterm")) return true;
    window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
  const id = await waitFor(() => js(`const done = arguments[0]; window.__KIVO_TERMINALS__().then(({ store }) => {
    const s = store.getState(); const t = s.tabs[s.order[0]]; done(t && t.status === "running" ? t.id : null); });`), { what: 'a running shell' });
  await js(`const [id, done] = arguments; window.__KIVO_TERMINALS__().then(({ store }) => { store.getState().sendText(id, "stty -echo; PS1=; clear\\r"); setTimeout(() => done(1), 500); });`, id);

  const ours = async () => js(`const [id, total, done] = arguments;
    window.__KIVO_TERMINALS__().then(({ store, receivedUnits, termBacklog, afterParsed }) => {
      const start = receivedUnits(id);
      const t0 = performance.now();
      store.getState().sendText(id, "cat stream.txt\\r");
      const poll = () => {
        const b = termBacklog(id);
        if (receivedUnits(id) - start >= total && b.backlog === 0) afterParsed(id, () => requestAnimationFrame(() => done(performance.now() - t0)));
        else setTimeout(poll, 5);
      };
      poll();
    });`, id, LINES * (line(0).length + 2));
  const bare = async () => js(`const [lines, done] = arguments;
    const line = (i) => "line " + i + " the quick brown fox jumps over the lazy dog 0123456789";
    const text = Array.from({ length: lines }, (_, i) => line(i) + "\\r\\n").join("");
    const host = document.createElement("div");
    host.style.cssText = "position:fixed;left:0;top:0;width:800px;height:600px;z-index:9999";
    document.body.appendChild(host);
    window.__KIVO_TERMINALS__().then(({ bareTerminal }) => bareTerminal(host)).then((term) => {
      const t0 = performance.now();
      // The same slices the shell's output arrives in, at most 64 Ki characters a write.
      for (let i = 0; i < text.length; i += 65536) term.write(text.slice(i, i + 65536));
      term.write("", () => requestAnimationFrame(() => { const ms = performance.now() - t0; term.dispose(); host.remove(); done(ms); }));
    });`, LINES);

  const oursMs = [];
  const bareMs = [];
  for (let r = 0; r < RUNS; r++) {
    oursMs.push(await ours());
    bareMs.push(await bare());
  }
  const mb = (LINES * (line(0).length + 2)) / 1e6;
  const o = median(oursMs);
  const b = median(bareMs);
  console.log(`screen: ${mb.toFixed(1)} MB; ours ${o.toFixed(0)} ms (${(mb / (o / 1000)).toFixed(1)} MB/s), bare xterm.js ${b.toFixed(0)} ms (${(mb / (b / 1000)).toFixed(1)} MB/s); throughput ratio ${(b / o).toFixed(2)} (goal >= 0.8)`);

  await js(`const [id, done] = arguments; window.__KIVO_TERMINALS__().then(({ store }) => { store.getState().sendText(id, "stty echo; clear\\r"); setTimeout(() => done(1), 500); });`, id);
  const keyOurs = await js(`const [id, n, done] = arguments;
    window.__KIVO_TERMINALS__().then(async ({ store, screenText, afterParsed }) => {
      const out = [];
      for (let i = 0; i < n; i++) {
        const ch = String.fromCharCode(97 + (i % 26));
        const before = screenText(id).length;
        const t0 = performance.now();
        store.getState().sendText(id, ch);
        await new Promise((resolve) => {
          const poll = () => (screenText(id).length > before ? afterParsed(id, () => requestAnimationFrame(resolve)) : setTimeout(poll, 1));
          poll();
        });
        out.push(performance.now() - t0);
      }
      store.getState().sendText(id, "\\x15");
      done(out);
    });`, id, KEYS);
  const keyBare = await js(`const [n, done] = arguments;
    const host = document.createElement("div");
    host.style.cssText = "position:fixed;left:0;top:0;width:800px;height:600px;z-index:9999";
    document.body.appendChild(host);
    window.__KIVO_TERMINALS__().then(({ bareTerminal }) => bareTerminal(host)).then(async (term) => {
      const out = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        await new Promise((resolve) => term.write(String.fromCharCode(97 + (i % 26)), () => requestAnimationFrame(resolve)));
        out.push(performance.now() - t0);
      }
      term.dispose(); host.remove(); done(out);
    });`, KEYS);
  const ko = median(keyOurs);
  const kb = median(keyBare);
  console.log(`key to echo: ours ${ko.toFixed(1)} ms, bare widget ${kb.toFixed(1)} ms; latency ratio ${(ko / kb).toFixed(2)} (goal <= 1.5)`);
} finally {
  await app.stop();
  fs.rmSync(project, { recursive: true, force: true });
}
