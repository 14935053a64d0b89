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
  const call = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    return { isError: r.isError === true, text: textOf(r) };
  };
  const ok = async (action, args) => {
    const r = await call(action, args);
    assert.equal(r.isError, false, `${action}: ${r.text}`);
    return JSON.parse(r.text);
  };
  return { client, call, ok };
}
