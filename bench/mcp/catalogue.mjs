// What one area's catalogue costs an agent: `kivo_actions {prefix}` through `kivo mcp` with the
// MCP SDK client against a headless kivo whose interface has loaded, in characters of the
// answer's text, per area. The answer is the array of the area's action descriptors exactly as
// listed, each with its whole argument schema; no goal. Each area's line is followed by what
// its parts cost and by its floor: the texts the answer carries word for word (descriptions,
// titles, what actions return), the ids, the arguments' names and types and each distinct
// argument description once, with no JSON around them; the ratio of the answer to its floor
// is what the JSON and the repeated facts cost.
// KIVO_BENCH_DUMP=<folder> keeps each answer there.
//   bench/mcp/run-catalogue
import fs from 'node:fs';
import path from 'node:path';
import { load, sleep, startHeadless } from '../lib/headless.mjs';

const AREAS = ['files.', 'pulls.', 'browser.'];

const json = (v) => JSON.stringify(v);

// An argument's type as the fewest characters say it: its type, or its allowed values.
const typeOf = (s) => (Array.isArray(s?.enum) ? s.enum.join('|') : Array.isArray(s?.type) ? s.type.join('|') : String(s?.type ?? ''));

function parts(text) {
  const entries = JSON.parse(text);
  const cost = { texts: 0, ids: 0, params: 0, rest: 0 };
  const floor = { texts: 0, ids: 0, args: 0, argTexts: 0 };
  // Each distinct argument description once, nested ones too.
  const described = new Set();
  const describe = (schema) => {
    if (!schema || typeof schema !== 'object') return;
    if (typeof schema.description === 'string') described.add(schema.description);
    for (const v of Object.values(schema.properties ?? {})) describe(v);
    describe(schema.items);
  };
  for (const e of entries) {
    let inEntry = json(e).length;
    for (const k of ['description', 'title', 'returns']) {
      if (typeof e[k] !== 'string') continue;
      cost.texts += json(k).length + 1 + json(e[k]).length + 1;
      floor.texts += e[k].length;
    }
    cost.ids += json(e.id).length + 6;
    floor.ids += e.id.length;
    if (e.params) {
      cost.params += json(e.params).length + 10;
      for (const [name, schema] of Object.entries(e.params.properties ?? {})) {
        floor.args += name.length + typeOf(schema).length;
        describe(schema);
      }
    }
    inEntry -= ['description', 'title', 'returns', 'id', 'params'].reduce((n, k) => n + (k in e ? json(k).length + 1 + json(e[k]).length + 1 : 0), 0);
    cost.rest += inEntry;
  }
  for (const d of described) floor.argTexts += d.length;
  return { cost, floor, count: entries.length };
}

const kivo = startHeadless('kivo-bench-catalogue-');
try {
  await kivo.endpoint();
  const client = await kivo.mcp();
  for (;;) {
    const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
    if (s.running && Array.isArray(s.windows) && s.windows.length > 0 && s.views) break;
    await sleep(200);
  }
  console.log(`load ${load()}`);
  for (const prefix of AREAS) {
    const answer = await client.callTool({ name: 'kivo_actions', arguments: { prefix } });
    const text = answer.content[0].text;
    const { cost, floor, count } = parts(text);
    if (process.env.KIVO_BENCH_DUMP) fs.writeFileSync(path.join(process.env.KIVO_BENCH_DUMP, `${prefix}json`), text);
    const least = floor.texts + floor.ids + floor.args + floor.argTexts;
    console.log(`${prefix.padEnd(9)} ${String(count).padStart(3)} actions in ${String(text.length).padStart(6)} characters, floor ${least}: ratio ${(text.length / least).toFixed(2)} (no goal)`);
    console.log(`  ${prefix} floor: texts word for word ${floor.texts} + ids ${floor.ids} + argument names and types ${floor.args} + argument texts once each ${floor.argTexts}; the answer's parts: texts ${cost.texts}, ids ${cost.ids}, argument schemas ${cost.params}, flags and the rest ${cost.rest}`);
  }
  await client.close();
} finally {
  await kivo.stop();
}
