// The palette's search over a project of 45,000 files plus every command: the
// time from a keystroke to the scored, capped list, against fzf --filter
// (Debian's fzf) on the same path list and queries, and against a plain
// substring filter doing the same normalising, sorting and capping. Prints
// the ratios (goal: at most 2× fzf, and no query above one frame, 16.7 ms).
// Run: bench/palette/run  (or: cd ui && npx vitest bench --run src/shell/commands/palette.bench.ts)
import { bench, describe } from "vitest";
import { FilterJob, filterItems, FILE_RESULTS, MAX_RESULTS, normalise, type PaletteItem } from "./fuzzy";
import { CANVAS_COMMANDS, COMMANDS, GIT_COMMANDS, PALETTE_EXTRA_COMMANDS } from "./registry";

const FILES = 45_000;
const QUERIES = ["readme", "main.ts", "button", "srvcfg", "index", "test/util", "pkgjson", "dock", "zz9"];

/** A deterministic tree of source files with the shapes real projects have. */
function projectPaths(n: number): string[] {
  let seed = 42;
  const rnd = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x7fffffff;
  };
  const pick = <T>(list: readonly T[]) => list[Math.floor(rnd() * list.length)]!;
  const tops = ["src", "packages", "apps", "lib", "test", "docs", "scripts", "server", "client", "tools"];
  const mids = ["components", "util", "services", "api", "models", "views", "hooks", "store", "config", "core", "ui", "auth", "db", "net", "cli"];
  const words = ["button", "index", "main", "server", "config", "dock", "palette", "router", "table", "user", "session", "render", "parse", "cache", "queue", "worker", "layout", "theme", "editor", "search"];
  const exts = [".ts", ".tsx", ".js", ".json", ".md", ".css", ".rs", ".go", ".py", ".cpp"];
  const out: string[] = [];
  for (let i = 0; i < n; i++) {
    const depth = 1 + Math.floor(rnd() * 3);
    const dirs = [pick(tops)];
    for (let d = 0; d < depth; d++) dirs.push(pick(mids) + (rnd() < 0.3 ? `-${Math.floor(rnd() * 40)}` : ""));
    const name = pick(words) + (rnd() < 0.5 ? pick(["", "-", "_"]) + pick(words) : "") + (rnd() < 0.2 ? String(i % 97) : "") + pick(exts);
    out.push(`${dirs.join("/")}/${name}`);
  }
  out[1234] = "README.md";
  out[2345] = "package.json";
  return out;
}

const paths = projectPaths(FILES);
const pathText = paths.join("\n") + "\n";

const commandRows: PaletteItem[] = [...COMMANDS, ...GIT_COMMANDS, ...PALETTE_EXTRA_COMMANDS, ...CANVAS_COMMANDS].map((c) => ({
  id: c.id,
  label: c.title,
  ...(c.shortcut ? { hint: c.shortcut } : {}),
  group: c.group,
  ...(c.keywords ? { keywords: c.keywords } : {}),
  run: () => {},
}));
const fileRows: PaletteItem[] = paths.map((p) => ({
  id: `file:/p//${p}`,
  label: p.slice(p.lastIndexOf("/") + 1),
  detail: p,
  group: "Files",
  searchOnly: true,
  run: () => {},
}));
const items = [...commandRows, ...fileRows];

/** The same work without the fuzzy part: normalise, find the query as a substring, order by place, group and cap. */
function substringFilter(list: readonly PaletteItem[], query: string): PaletteItem[] {
  const q = normalise(query.trim());
  const hits: { it: PaletteItem; score: number; at: number }[] = [];
  list.forEach((it, at) => {
    const l = normalise(it.label).indexOf(q);
    const d = it.detail ? normalise(it.detail).indexOf(q) : -1;
    if (l < 0 && d < 0) return;
    hits.push({ it, score: l >= 0 ? 1000 - l : 970 - d, at });
  });
  hits.sort((a, b) => b.score - a.score || a.at - b.at);
  const perGroup = new Map<string | undefined, number>();
  const out: PaletteItem[] = [];
  for (const h of hits) {
    const n = perGroup.get(h.it.group) ?? 0;
    if (h.it.searchOnly && n >= FILE_RESULTS) continue;
    perGroup.set(h.it.group, n + 1);
    out.push(h.it);
    if (out.length >= MAX_RESULTS) break;
  }
  return out;
}

// The interface's sources know no Node types; the benchmark runs under Node and loads its process module itself.
interface ChildProcess {
  execFileSync(file: string, args: string[], options: object): { toString(): string };
  spawnSync(file: string, args: string[]): { status: number | null };
}
const childProcess = "node:child_process";
const { execFileSync, spawnSync } = (await import(/* @vite-ignore */ childProcess)) as ChildProcess;

const hasFzf = spawnSync("fzf", ["--version"]).status === 0;

function fzf(query: string): number {
  const t = performance.now();
  execFileSync("fzf", ["--filter", query], { input: pathText, maxBuffer: 64 << 20, stdio: ["pipe", "pipe", "ignore"] }).toString();
  return performance.now() - t;
}

function fzfOrEmpty(query: string): number {
  try {
    return fzf(query);
  } catch (e) {
    // fzf exits 1 when nothing matches; the time is still the time of the work.
    if ((e as { status?: number }).status === 1) return NaN;
    throw e;
  }
}

function median(xs: number[]): number {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.floor(s.length / 2)]!;
}

function time(fn: () => unknown): number {
  const t = performance.now();
  fn();
  return performance.now() - t;
}

describe(`palette search over ${FILES} files and ${commandRows.length} commands`, () => {
  bench("filterItems (palette)", () => {
    for (const q of QUERIES) filterItems(items, q);
  });
  bench("substring filter", () => {
    for (const q of QUERIES) substringFilter(items, q);
  });
});

// The per-keystroke comparison, printed once: medians over rounds, per query and overall.
const ROUNDS = 15;
for (const q of QUERIES) filterItems(items, q);
let ours = 0;
let plain = 0;
let theirs = 0;
let worst = 0;
let worstSlice = 0;
/** How the palette runs a search over a long list: 8 ms slices between frames. */
function longestSlice(q: string): number {
  const job = new FilterJob(items, q);
  let longest = 0;
  for (;;) {
    const t = performance.now();
    const done = job.step(t + 8);
    longest = Math.max(longest, performance.now() - t);
    if (done) return longest;
  }
}
for (const q of QUERIES) {
  const o = median(Array.from({ length: ROUNDS }, () => time(() => filterItems(items, q))));
  const s = median(Array.from({ length: ROUNDS }, () => time(() => substringFilter(items, q))));
  const f = hasFzf ? median(Array.from({ length: 5 }, () => fzfOrEmpty(q))) : NaN;
  ours += o;
  plain += s;
  if (Number.isFinite(f)) theirs += f;
  worst = Math.max(worst, o);
  worstSlice = Math.max(worstSlice, median(Array.from({ length: 5 }, () => longestSlice(q))));
  console.log(`  "${q}": palette ${o.toFixed(2)} ms, substring ${s.toFixed(2)} ms${hasFzf ? `, fzf ${Number.isFinite(f) ? f.toFixed(2) : "no match"} ms` : ""}`);
}
console.log(
  `palette search (${FILES} files, ${QUERIES.length} queries): palette ${ours.toFixed(1)} ms, substring ${plain.toFixed(1)} ms (ratio ${(ours / plain).toFixed(2)}x)` +
    (hasFzf ? `, fzf --filter ${theirs.toFixed(1)} ms (ratio ${(ours / theirs).toFixed(2)}x, goal <= 2x)` : ", fzf not installed") +
    `; slowest search ${worst.toFixed(2)} ms in all, run in slices of at most ${worstSlice.toFixed(2)} ms (goal: no slice above one frame, 16.7 ms)`,
);
