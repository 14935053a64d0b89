// Round trip of a tool call that reaches a native action: the MCP SDK client calls the typed
// tool `app_info` through `kivo mcp` (which opens one control connection per request), against
// the same action called directly over the control socket on one open connection (and, for
// reference, on a fresh connection per call, as the server must make it). All run
// against the same headless kivo, alternating in rounds; medians per call are compared.
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { controlClient, waitForEndpoint } from '../lib/control.mjs';
import { startHeadless } from '../lib/headless.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const sdk = path.join(repo, 'tests/e2e/node_modules/@modelcontextprotocol/sdk/dist/esm');
const { Client } = await import(pathToFileURL(path.join(sdk, 'client/index.js')));
const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'client/stdio.js')));

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : dflt;
};
const CALLS = opt('calls', 200);
const WARMUP = opt('warmup', 20);
const ROUNDS = opt('rounds', 3);
const GOAL = 1.5;
// Each tool call opens a control connection and says hello, so the fair baseline is the same
// action over a fresh connection: the server's own work is what the call costs beyond it.
const FRESH_GOAL = 1.1;

const buildDir = process.env.KIVO_BUILD_DIR || path.join(repo, 'build');
const link = path.join(buildDir, 'kivo');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// One headless kivo with outside agents allowed, in a fresh home.
const kivoApp = startHeadless('kivo-bench-mcp-');
const { controlDir, env } = kivoApp;
const cleanup = () => kivoApp.stop();
process.on('SIGINT', async () => { await cleanup(); process.exit(130); });

const endpoint = () => waitForEndpoint(controlDir);

async function direct(ep) {
  const c = controlClient(ep);
  await c.ready;
  await c.request('hello', { token: ep.token, client: 'bench', protocolVersion: 1 });
  const call = () => c.request('actions.call', { action: 'app.info', args: {}, window: null, timeoutMs: 10000 });
  for (let i = 0; i < WARMUP; ++i) await call();
  const times = [];
  for (let i = 0; i < CALLS; ++i) {
    const t = process.hrtime.bigint();
    await call();
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  c.close();
  return median(times);
}

// The same call as a client that connects per request would make it: connect, hello, call.
const freshCall = (ep) => async () => {
  const c = controlClient(ep);
  await c.ready;
  await c.request('hello', { token: ep.token, client: 'bench', protocolVersion: 1 });
  await c.request('actions.call', { action: 'app.info', args: {}, window: null, timeoutMs: 10000 });
  c.close();
};

// The SDK's own share: a stdio server made with the SDK itself that answers a tool call
// with a fixed text, doing nothing else. What the SDK client and the two pipes cost per call
// is the floor under any server's tool call.
const SDK_SERVER = `
const sdk = ${JSON.stringify(sdk)};
const { Server } = await import(sdk + '/server/index.js');
const { StdioServerTransport } = await import(sdk + '/server/stdio.js');
const { ListToolsRequestSchema, CallToolRequestSchema } = await import(sdk + '/types.js');
const server = new Server({ name: 'noop', version: '1' }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: [{ name: 'noop', inputSchema: { type: 'object' } }] }));
server.setRequestHandler(CallToolRequestSchema, async () => ({ content: [{ type: 'text', text: '{}' }] }));
await server.connect(new StdioServerTransport());
`;

// Median time of `step` through an SDK client on `transport`, after the warm-up.
async function timedClient(transport, step) {
  const client = new Client({ name: 'bench', version: '1' });
  await client.connect(transport);
  for (let i = 0; i < WARMUP; ++i) await step(client);
  const times = [];
  for (let i = 0; i < CALLS; ++i) {
    const t = process.hrtime.bigint();
    await step(client);
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  await client.close();
  return median(times);
}

const kivoTransport = () => new StdioClientTransport({ command: link, args: ['mcp'],
  env: { ...process.env, KIVO_CONTROL_DIR: controlDir }, stderr: 'ignore' });
const sdkServerTransport = () => new StdioClientTransport({ command: process.execPath,
  args: ['--input-type=module', '-e', SDK_SERVER], stderr: 'ignore' });

// kivo's ping (answered by the server without the application) against the SDK server's, and
// the SDK server's tool call: the first less the second is what kivo's input and output loop
// adds; the third is what any tool call costs before the server does anything.
async function sdkShare() {
  return {
    kivoPing: await timedClient(kivoTransport(), (c) => c.ping()),
    sdkPing: await timedClient(sdkServerTransport(), (c) => c.ping()),
    sdkTool: await timedClient(sdkServerTransport(), async (c) => {
      const r = await c.callTool({ name: 'noop', arguments: {} });
      if (r.isError) throw new Error('the no-op tool failed');
    }),
  };
}

const timed = async (step) => {
  const t = process.hrtime.bigint();
  await step();
  return Number(process.hrtime.bigint() - t) / 1e6;
};

// The tool call through `kivo mcp` and the same action over a fresh connection, one of each in
// turn, so that both see the same moments of the machine's load: timed in blocks one after
// the other, the two sides' medians moved apart with whatever else ran in between.
async function viaMcpAndFresh(ep) {
  const transport = kivoTransport();
  const client = new Client({ name: 'bench', version: '1' });
  await client.connect(transport);
  const { tools } = await client.listTools();
  if (!tools.some((t) => t.name === 'app_info')) throw new Error('app_info is not a typed tool');
  const call = async () => {
    const r = await client.callTool({ name: 'app_info', arguments: {} });
    if (r.isError) throw new Error(r.content[0].text);
  };
  const once = freshCall(ep);
  // The same call on one connection kept open, as the server now keeps its own.
  const open = controlClient(ep);
  await open.ready;
  await open.request('hello', { token: ep.token, client: 'bench', protocolVersion: 1 });
  const onOpen = () => open.request('actions.call', { action: 'app.info', args: {}, window: null, timeoutMs: 10000 });
  for (let i = 0; i < WARMUP; ++i) {
    await call();
    await once();
    await onOpen();
  }
  const kivo = [];
  const fresh = [];
  const kept = [];
  const sides = [[call, kivo], [once, fresh], [onOpen, kept]];
  for (let i = 0; i < CALLS; ++i) {
    // Which side goes first changes every call, so none always follows another's wake-ups.
    for (let j = 0; j < sides.length; ++j) {
      const [step, times] = sides[(i + j) % sides.length];
      times.push(await timed(step));
    }
  }
  open.close();
  await client.close();
  return { kivo: median(kivo), fresh: median(fresh), kept: median(kept) };
}

try {
  const ep = await endpoint();
  const kivoRuns = [];
  const baseRuns = [];
  const freshRuns = [];
  const keptRuns = [];
  const shares = [];
  for (let r = 0; r < ROUNDS; ++r) {
    const both = await viaMcpAndFresh(ep);
    kivoRuns.push(both.kivo);
    freshRuns.push(both.fresh);
    keptRuns.push(both.kept);
    baseRuns.push(await direct(ep));
    shares.push(await sdkShare());
  }
  const k = median(kivoRuns);
  const b = median(baseRuns);
  const fr = median(freshRuns);
  const f = (x) => x.toFixed(3);
  console.log(`mcp_round_trip kivo median_ms=${f(k)} runs=[${kivoRuns.map(f).join(',')}]`);
  console.log(`mcp_round_trip baseline median_ms=${f(b)} runs=[${baseRuns.map(f).join(',')}]`);
  console.log(`mcp_round_trip baseline_fresh_connection median_ms=${f(fr)} runs=[${freshRuns.map(f).join(',')}]`);
  console.log(`mcp_round_trip ratio=${(k / b).toFixed(2)} (goal <= ${GOAL})`);
  const kk = median(keptRuns);
  console.log(`mcp_round_trip kept_connection_in_turn median_ms=${f(kk)} ratio=${(k / kk).toFixed(2)} (goal <= ${GOAL}) rounds=[${kivoRuns.map((x, i) => (x / keptRuns[i]).toFixed(2)).join(',')}]`);
  console.log(`mcp_round_trip ratio_fresh_connection=${(k / fr).toFixed(2)} (goal <= ${FRESH_GOAL}) rounds=[${kivoRuns.map((x, i) => (x / freshRuns[i]).toFixed(2)).join(',')}]`);
  const share = (key) => f(median(shares.map((x) => x[key])));
  console.log(`mcp_sdk ping_kivo_ms=${share('kivoPing')} ping_sdk_server_ms=${share('sdkPing')} tool_call_sdk_server_ms=${share('sdkTool')}`);
  if (process.env.KIVO_BENCH_MCP_PARTS) {
    const { execFileSync } = await import('node:child_process');
    const out = execFileSync(process.env.KIVO_BENCH_MCP_PARTS, [String(CALLS * 10)], { env: { ...env, KIVO_CONTROL_DIR: controlDir } });
    process.stdout.write(out.toString());
  }
  await cleanup();
} catch (e) {
  console.error(`bench: ${e.message}`);
  await cleanup();
  process.exit(1);
}
