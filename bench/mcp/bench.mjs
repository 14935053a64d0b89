// Round trip of a tool call that reaches a native action: a client calls the typed tool
// `app_info` through `kivo mcp` (which keeps up to four control connections open for its
// calls), against the same action called directly over the control socket on one open
// connection, and on a fresh connection per call. The direct side is a bare socket client, so
// the `kivo mcp` side is timed with a client as lean (./stdio-client.mjs: newline-delimited
// JSON-RPC on the pipes, the "initialize" handshake, nothing else) and, beside it, with the MCP
// SDK's client, which agents use and which costs about as much again by itself. All run
// against the same headless kivo, one call of each side in turn; medians per call are
// compared.
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { controlClient, waitForEndpoint } from '../lib/control.mjs';
import { startHeadless } from '../lib/headless.mjs';
import { startStdioClient } from './stdio-client.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const sdk = path.join(repo, 'tests/e2e/node_modules/@modelcontextprotocol/sdk/dist/esm');
const { Client } = await import(pathToFileURL(path.join(sdk, 'client/index.js')));
const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'client/stdio.js')));
const { LATEST_PROTOCOL_VERSION } = await import(pathToFileURL(path.join(sdk, 'types.js')));

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : dflt;
};
const CALLS = opt('calls', 200);
const WARMUP = opt('warmup', 20);
const ROUNDS = opt('rounds', 3);
// `--before PATH`: a `kivo` executable of an earlier build, whose `kivo mcp` is timed with the
// lean client in turn with this build's against the same application.
const beforeAt = args.indexOf('--before');
const BEFORE = beforeAt >= 0 ? path.resolve(args[beforeAt + 1]) : null;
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

// Median time of `step` on a connected client, after the warm-up; the client is closed after.
async function timedSteps(client, step) {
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

// Median time of `step` through an SDK client on `transport`, after the warm-up.
async function timedClient(transport, step) {
  const client = new Client({ name: 'bench', version: '1' });
  await client.connect(transport);
  return timedSteps(client, step);
}

const mcpEnv = () => ({ ...process.env, KIVO_CONTROL_DIR: controlDir });
const kivoTransport = () => new StdioClientTransport({ command: link, args: ['mcp'], env: mcpEnv(), stderr: 'ignore' });
const sdkServerTransport = () => new StdioClientTransport({ command: process.execPath,
  args: ['--input-type=module', '-e', SDK_SERVER], stderr: 'ignore' });
// The lean client on `kivo mcp` of this build, or of the one given.
const leanKivo = (command = link) => startStdioClient({ command, args: ['mcp'], env: mcpEnv(),
  protocolVersion: LATEST_PROTOCOL_VERSION });

// Median time of `step` through the lean client, after the warm-up.
async function timedLean(start, step) {
  return timedSteps(await start(), step);
}

// kivo's ping (answered by the server without the application) through both clients, the SDK
// server's ping, and the SDK server's tool call: the kivo pings less the SDK server's show what
// kivo's input and output loop adds; the last is what any tool call through the SDK client
// costs before the server does anything.
async function sdkShare() {
  return {
    leanPing: await timedLean(leanKivo, (c) => c.ping()),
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

// A tool call through the lean client that checks the answer as far as the socket side does:
// parsed, and not an error.
const leanCall = (client) => async () => {
  const r = await client.callTool('app_info', {});
  if (!r || r.isError || !Array.isArray(r.content)) throw new Error(`app_info failed: ${JSON.stringify(r)}`);
};

async function leanWithTools(command) {
  const client = await leanKivo(command);
  const { tools } = await client.listTools();
  if (!tools.some((t) => t.name === 'app_info')) throw new Error('app_info is not a typed tool');
  return client;
}

// The tool call through `kivo mcp` (lean client and SDK client), the same action over a fresh
// connection and over one kept connection, one of each in turn, so that all see the same
// moments of the machine's load: timed in blocks one after the other, the sides' medians moved
// apart with whatever else ran in between.
async function inTurn(ep) {
  const transport = kivoTransport();
  const client = new Client({ name: 'bench', version: '1' });
  await client.connect(transport);
  const { tools } = await client.listTools();
  if (!tools.some((t) => t.name === 'app_info')) throw new Error('app_info is not a typed tool');
  const sdkCall = async () => {
    const r = await client.callTool({ name: 'app_info', arguments: {} });
    if (r.isError) throw new Error(r.content[0].text);
  };
  const lean = await leanWithTools(link);
  const before = BEFORE ? await leanWithTools(BEFORE) : null;
  const once = freshCall(ep);
  // The same call on one connection kept open, as the server keeps its own.
  const open = controlClient(ep);
  await open.ready;
  await open.request('hello', { token: ep.token, client: 'bench', protocolVersion: 1 });
  const onOpen = () => open.request('actions.call', { action: 'app.info', args: {}, window: null, timeoutMs: 10000 });
  const times = { lean: [], sdk: [], fresh: [], kept: [], before: [] };
  const sides = [['lean', leanCall(lean)], ['sdk', sdkCall], ['fresh', once], ['kept', onOpen]];
  if (before) sides.push(['before', leanCall(before)]);
  for (let i = 0; i < WARMUP; ++i)
    for (const [, step] of sides) await step();
  for (let i = 0; i < CALLS; ++i) {
    // Which side goes first changes every call, so none always follows another's wake-ups.
    for (let j = 0; j < sides.length; ++j) {
      const [name, step] = sides[(i + j) % sides.length];
      times[name].push(await timed(step));
    }
  }
  open.close();
  await lean.close();
  if (before) await before.close();
  await client.close();
  return Object.fromEntries(Object.entries(times).map(([k, v]) => [k, v.length ? median(v) : NaN]));
}

try {
  const ep = await endpoint();
  const rounds = [];
  const baseRuns = [];
  const shares = [];
  for (let r = 0; r < ROUNDS; ++r) {
    rounds.push(await inTurn(ep));
    baseRuns.push(await direct(ep));
    shares.push(await sdkShare());
  }
  const f = (x) => x.toFixed(3);
  const side = (name) => rounds.map((x) => x[name]);
  const med = (name) => median(side(name));
  const per = (a, b) => `[${rounds.map((x) => (x[a] / x[b]).toFixed(2)).join(',')}]`;
  // Each round times its sides call by call in turn, so a round's ratio is like with like;
  // the figure is the median of the rounds' ratios.
  const ratio = (a, b) => median(rounds.map((x) => x[a] / x[b])).toFixed(2);
  const runs = (name) => `[${side(name).map(f).join(',')}]`;
  const b = median(baseRuns);
  console.log(`mcp_round_trip kivo_lean_client median_ms=${f(med('lean'))} runs=${runs('lean')}`);
  console.log(`mcp_round_trip kivo_sdk_client median_ms=${f(med('sdk'))} runs=${runs('sdk')}`);
  console.log(`mcp_round_trip baseline_kept_connection median_ms=${f(med('kept'))} runs=${runs('kept')}`);
  console.log(`mcp_round_trip baseline_fresh_connection median_ms=${f(med('fresh'))} runs=${runs('fresh')}`);
  console.log(`mcp_round_trip baseline_alone median_ms=${f(b)} runs=[${baseRuns.map(f).join(',')}] (the kept connection timed by itself after the rounds)`);
  console.log(`mcp_round_trip kept_connection_in_turn lean_client ratio=${ratio('lean', 'kept')} (goal <= ${GOAL}) rounds=${per('lean', 'kept')}; sdk_client ratio_sdk=${ratio('sdk', 'kept')} rounds=${per('sdk', 'kept')}`);
  console.log(`mcp_round_trip ratio_fresh_connection=${ratio('lean', 'fresh')} (goal <= ${FRESH_GOAL}, lean client) rounds=${per('lean', 'fresh')}; sdk_client ratio_fresh_sdk=${ratio('sdk', 'fresh')} rounds=${per('sdk', 'fresh')}`);
  if (BEFORE)
    console.log(`mcp_round_trip before median_ms=${f(med('before'))} runs=${runs('before')} ratio_to_before=${ratio('lean', 'before')} rounds=${per('lean', 'before')} (lean client on both; ${BEFORE})`);
  const share = (key) => f(median(shares.map((x) => x[key])));
  console.log(`mcp_sdk ping_kivo_lean_ms=${share('leanPing')} ping_kivo_sdk_ms=${share('kivoPing')} ping_sdk_server_ms=${share('sdkPing')} tool_call_sdk_server_ms=${share('sdkTool')}`);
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
