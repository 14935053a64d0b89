// Names a sampled frame of a minified script after the source it was built from, through the
// script's source map (a build made with `npx vite build --sourcemap`): "name file:line".
import fs from 'node:fs';

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const DIGIT = new Map([...B64].map((c, i) => [c, i]));

/** One line's segments of a source map's `mappings`, each [column, source, line, column, name?]. */
function decodeLine(text) {
  const segments = [];
  for (const piece of text.split(',')) {
    if (piece === '') continue;
    const fields = [];
    let value = 0;
    let shift = 0;
    for (const c of piece) {
      const digit = DIGIT.get(c);
      if (digit === undefined) throw new Error(`not a source map digit: ${c}`);
      value += (digit & 31) << shift;
      if (digit & 32) {
        shift += 5;
        continue;
      }
      fields.push(value & 1 ? -(value >>> 1) : value >>> 1);
      value = 0;
      shift = 0;
    }
    segments.push(fields);
  }
  return segments;
}

/**
 * A source map's lookup: `at(line, column)` (line 1-based, column 0-based, as in the generated
 * script) answers {source, line, name} of the last mapping at or before that place, or null when
 * there is none or that place maps to no source.
 * Fields are deltas: the generated column from the line's previous segment, the others from the
 * map's previous segment.
 */
export function sourceMap(json) {
  const map = typeof json === 'string' ? JSON.parse(json) : json;
  const lines = [];
  let source = 0;
  let line = 0;
  let column = 0;
  let name = 0;
  for (const text of map.mappings.split(';')) {
    let generated = 0;
    const out = [];
    for (const f of decodeLine(text)) {
      generated += f[0];
      // A segment of the column alone: from here on the script maps to no source.
      if (f.length < 4) {
        out.push({ generated, source: -1, line: -1, name: -1 });
        continue;
      }
      source += f[1];
      line += f[2];
      column += f[3];
      if (f.length > 4) name += f[4];
      out.push({ generated, source, line, name: f.length > 4 ? name : -1 });
    }
    lines.push(out);
  }
  return {
    at(genLine, genColumn) {
      const segments = lines[genLine - 1];
      if (!segments || segments.length === 0) return null;
      let found = null;
      for (const s of segments) {
        if (s.generated > genColumn) break;
        found = s;
      }
      if (!found || found.source < 0) return null;
      return { source: map.sources[found.source] ?? null, line: found.line + 1, name: found.name >= 0 ? map.names[found.name] : null };
    },
  };
}

/** The maps of the page's scripts, read from the build's asset folder on first use; null where there is none. */
export function assetMaps(dir) {
  const maps = new Map();
  return (file) => {
    if (!file) return null;
    if (!maps.has(file)) {
      let map = null;
      try {
        map = sourceMap(fs.readFileSync(`${dir}/${file}`, 'utf8'));
      } catch {
        map = null;
      }
      maps.set(file, map);
    }
    return maps.get(file);
  };
}
