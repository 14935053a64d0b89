// An agent's `kivo mcp` session through the official MCP SDK client, with the two ways tests
// call actions: `call` answers {isError, text}; `ok` fails the test on an error and answers
// the parsed JSON.
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoEnv, kivoLink } from './agents.mjs';

export const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

export async function connectMcp(controlDir, name) {
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), stderr: 'pipe' }));
  return { client, ...actionCalls(client) };
}

// The two ways of calling an action through a connected client.
export function actionCalls(client) {
  const call = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    return { isError: r.isError === true, text: textOf(r) };
  };
  const ok = async (action, args) => {
    const r = await call(action, args);
    assert.equal(r.isError, false, `${action}: ${r.text}`);
    return JSON.parse(r.text);
  };
  return { call, ok };
}

// A full `kivo_actions` answer: the array of the action descriptors exactly as the
// application lists them, each argument schema whole where it stands. An agent that acts on
// one entry needs nothing else of the answer, so no schema refers to a definition elsewhere.
export function catalogueOf(text) {
  const answer = JSON.parse(text);
  assert.ok(Array.isArray(answer), `a full catalogue answer is the array of descriptors: ${text.slice(0, 300)}`);
  const refs = [];
  const walk = (v, where) => {
    if (!v || typeof v !== 'object') return;
    if (!Array.isArray(v) && '$ref' in v) refs.push(where);
    for (const [k, c] of Object.entries(v)) walk(c, `${where}.${k}`);
  };
  answer.forEach((a, i) => walk(a?.params, `${a?.id ?? i}.params`));
  assert.deepEqual(refs, [], 'every argument schema is given whole');
  return answer;
}
