#!/usr/bin/env node
// What the interface's entry script is made of: builds the interface into a scratch folder
// with the project's own Vite configuration and prints, for the entry chunk and the chunks it
// imports statically (what the first screen evaluates before it draws), the rendered size of
// each module grouped by folder, largest first.
//
//   node bench/startup/entry-parts.mjs [--depth N] [--top K]
//
// --depth: how many path components under ui/src/ (or node_modules/) name a group (default 2);
// --top: how many groups and modules to print (default 40);
// --why TEXT: for each first-screen module whose path holds TEXT, the chain of static imports
// that brings it in from the page's entry.
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, '..', '..', 'ui');
const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : dflt;
};
const depth = opt('--depth', 2);
const top = opt('--top', 40);
const why = args.includes('--why') ? args[args.indexOf('--why') + 1] : null;

const { build } = await import(pathToFileURL(path.join(ui, 'node_modules', 'vite', 'dist', 'node', 'index.js')).href);
const out = mkdtempSync(path.join(os.tmpdir(), 'kivo-entry-parts-'));
let bundle = null;
const importers = new Map(); // module id → the modules that import it statically
try {
  process.chdir(ui);
  await build({
    root: ui,
    logLevel: 'warn',
    build: { outDir: out, emptyOutDir: true, write: false },
    plugins: [{ name: 'kivo-entry-parts', generateBundle(_o, b) {
      bundle = b;
      for (const id of this.getModuleIds()) importers.set(id, this.getModuleInfo(id)?.importers ?? []);
    } }],
  });
} finally {
  rmSync(out, { recursive: true, force: true });
}

const chunks = Object.values(bundle).filter((c) => c.type === 'chunk');
const entry = chunks.find((c) => c.isEntry && c.facadeModuleId?.endsWith('index.html')) ?? chunks.find((c) => c.isEntry);
const byName = new Map(chunks.map((c) => [c.fileName, c]));
// The entry and what it imports statically, transitively: all of it is evaluated at boot.
const first = [];
const seen = new Set();
const walk = (c) => {
  if (!c || seen.has(c.fileName)) return;
  seen.add(c.fileName);
  first.push(c);
  for (const f of c.imports) walk(byName.get(f));
};
walk(entry);

const group = (id) => {
  const rel = id.includes('/node_modules/')
    ? 'node_modules/' + id.split('/node_modules/').pop()
    : path.relative(path.join(ui, 'src'), id);
  const parts = rel.split('/');
  const n = parts[0] === 'node_modules' ? (parts[1].startsWith('@') ? 3 : 2) : depth;
  return parts.slice(0, Math.min(n, parts.length - 1) || 1).join('/') || rel;
};
const groups = new Map();
const modules = [];
let total = 0;
for (const c of first) {
  for (const [id, m] of Object.entries(c.modules)) {
    const len = m.renderedLength ?? 0;
    if (!len) continue;
    total += len;
    const g = group(id);
    groups.set(g, (groups.get(g) ?? 0) + len);
    modules.push([id.startsWith(ui) ? path.relative(ui, id) : id, len]);
  }
}
const kb = (n) => (n / 1024).toFixed(1).padStart(7);
console.log(`first chunks: ${first.map((c) => `${c.fileName} ${kb(c.code.length).trim()} KB`).join(', ')}`);
// One character beyond Latin-1 makes the engine hold a script's whole source as 16-bit text.
const wide = (code) => [...code].filter((ch) => ch.codePointAt(0) > 0xff).length;
console.log(`characters beyond Latin-1: ${first.map((c) => `${c.fileName} ${wide(c.code)}`).join(', ')}`);
console.log(`rendered modules: ${kb(total).trim()} KB in ${modules.length} modules`);
console.log('\nby folder:');
for (const [g, n] of [...groups].sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`${kb(n)} KB  ${g}`);
console.log('\nlargest modules:');
for (const [id, n] of modules.sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`${kb(n)} KB  ${id}`);

if (why !== null) {
  const inFirst = new Set(first.flatMap((c) => Object.keys(c.modules)));
  const short = (id) => (id.startsWith(ui) ? path.relative(ui, id) : id);
  // Breadth-first from each module towards the entry, through first-screen modules only.
  const chainOf = (id) => {
    const back = new Map([[id, null]]);
    const queue = [id];
    while (queue.length) {
      const cur = queue.shift();
      const from = (importers.get(cur) ?? []).filter((i) => inFirst.has(i) || i.endsWith('index.html'));
      if (from.length === 0 || cur.endsWith('main.tsx')) {
        const chain = [];
        for (let at = cur; at !== null; at = back.get(at)) chain.push(short(at));
        return chain;
      }
      for (const f of from) if (!back.has(f)) { back.set(f, cur); queue.push(f); }
    }
    return [short(id)];
  };
  console.log(`\nwhy (${why}):`);
  for (const id of [...inFirst].filter((i) => i.includes(why)).sort()) console.log(`  ${chainOf(id).join(' <- ')}`);
}
