// What one area's catalogue costs an agent: `kivo_actions {prefix}` through `kivo mcp` with the
// MCP SDK client against a headless kivo whose interface has loaded, in characters of the
// answer's text, per area, against the figures before the catalogue's encoding was made
// compact (goal: a third of them). KIVO_BENCH_DUMP=<folder> keeps each answer there.
//   bench/mcp/run-catalogue
import fs from 'node:fs';
import path from 'node:path';
import { load, sleep, startHeadless } from '../lib/headless.mjs';

// Characters per area before the compact encoding.
const BEFORE = { 'files.': 14_782, 'pulls.': 17_992, 'browser.': 53_362 };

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
  for (const [prefix, before] of Object.entries(BEFORE)) {
    const answer = await client.callTool({ name: 'kivo_actions', arguments: { prefix } });
    const text = answer.content[0].text;
    const rows = JSON.parse(text);
    if (process.env.KIVO_BENCH_DUMP) fs.writeFileSync(path.join(process.env.KIVO_BENCH_DUMP, `${prefix}json`), text);
    const ratio = text.length / before;
    console.log(`${prefix.padEnd(9)} ${String(rows.length).padStart(3)} actions in ${String(text.length).padStart(6)} characters, before ${before}: ${ratio.toFixed(2)} (goal ≤ 0.33: ${ratio <= 1 / 3 ? 'met' : 'not met'})`);
  }
  await client.close();
} finally {
  await kivo.stop();
}
