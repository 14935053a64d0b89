// An agent's first tool list on a fresh instance: each run starts a headless kivo in a fresh
// home, waits for its endpoint.json, starts `kivo mcp` with the MCP SDK client and times the
// first tools/list from the moment the endpoint appeared (the server's start and
// "initialize" included, as an agent meets it). The listing waits for the window's interface to
// attach and answer, so the window's start is part of the figure. Also prints the size of the
// default list as JSON text: every typed tool the application marks is in it, with its title,
// hints and schema.
//   bench/mcp/run-first-list [--runs 7]
import { load, median, startHeadless } from '../lib/headless.mjs';

const args = process.argv.slice(2);
const i = args.indexOf('--runs');
const RUNS = i >= 0 ? Number(args[i + 1]) : 7;
const GOAL_MS = 300;

async function once() {
  const kivo = startHeadless('kivo-bench-first-');
  try {
    await kivo.endpoint();
    const t0 = process.hrtime.bigint();
    const client = await kivo.mcp();
    const { tools } = await client.listTools();
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    await client.close();
    return { ms, count: tools.length, chars: JSON.stringify(tools).length };
  } finally {
    await kivo.stop();
  }
}

const runs = [];
for (let r = 0; r < RUNS; ++r) runs.push(await once());
const ms = median(runs.map((r) => r.ms));
const last = runs.at(-1);
console.log(`load ${load()}`);
console.log(`first tools/list: median ${ms.toFixed(0)} ms over ${RUNS} runs (${runs.map((r) => r.ms.toFixed(0)).join(', ')}), goal ≤ ${GOAL_MS} ms: ${ms <= GOAL_MS ? 'met' : 'not met'}`);
console.log(`default list: ${last.count} tools in ${last.chars} characters (tool counts ${runs.map((r) => r.count).join(', ')})`);
