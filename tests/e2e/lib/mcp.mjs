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

// A full `kivo_actions` answer read back into the descriptors it lists, as an agent reads it:
// what "unlessSaid" states goes into each entry that leaves it out, and each "$ref" of an
// argument is its definition under "$defs". A member an entry gives as null is one it lacks.
export function catalogueOf(text) {
  const answer = JSON.parse(text);
  if (Array.isArray(answer)) return answer;
  assert.ok(Array.isArray(answer.actions), `a catalogue answer lists its actions: ${text.slice(0, 300)}`);
  const usual = answer.unlessSaid ?? {};
  const defs = answer.$defs ?? {};
  const resolve = (schema) => {
    if (typeof schema?.$ref !== 'string') return schema;
    const name = schema.$ref.replace(/^#\/\$defs\//, '');
    assert.ok(schema.$ref.startsWith('#/$defs/') && name in defs, `${schema.$ref} is defined`);
    return defs[name];
  };
  const effect = typeof usual.effect === 'string' ? /^read when readOnly, else (.+)$/.exec(usual.effect) : null;
  if (usual.effect !== undefined) assert.ok(effect, `the usual effect reads as a rule: ${usual.effect}`);
  return answer.actions.map((entry) => {
    const a = { ...entry };
    for (const k of ['available', 'confirm', 'destructive', 'readOnly', 'reveals', 'source', 'tool', 'group']) {
      if (!(k in a) && k in usual) a[k] = usual[k];
    }
    if (!('effect' in a) && effect) a.effect = a.readOnly === true ? 'read' : effect[1];
    if (!('title' in a) && 'title' in usual && typeof a.id === 'string') a.title = a.id.replaceAll('.', ' ');
    if (!('needs' in a) && a.available !== true && 'needs' in usual) a.needs = usual.needs;
    for (const k of Object.keys(a)) if (a[k] === null) delete a[k];
    const params = { ...(usual.params ?? {}), ...(a.params ?? {}) };
    params.properties = Object.fromEntries(Object.entries(params.properties ?? {}).map(([n, s]) => [n, resolve(s)]));
    if (params.additionalProperties === true) delete params.additionalProperties;
    if (usual.params || a.params) a.params = params;
    return a;
  });
}

// An action descriptor as a full catalogue answer means it: a schema without a dialect,
// titles, an empty "required" or a "string" type beside a list of texts, arguments an object
// (none when it lists none), unknown members allowed unless refused, and no word on what an
// available action needs.
export function plainDescriptor(action) {
  const tidy = (s) => {
    if (!s || typeof s !== 'object' || Array.isArray(s)) return s;
    const t = { ...s };
    delete t.$schema;
    if (typeof t.title === 'string') delete t.title;
    if (Array.isArray(t.required) && t.required.length === 0) delete t.required;
    if (t.type === 'string' && Array.isArray(t.enum) && t.enum.length > 0 && t.enum.every((v) => typeof v === 'string')) delete t.type;
    if ('items' in t) t.items = tidy(t.items);
    if (t.properties && typeof t.properties === 'object') t.properties = Object.fromEntries(Object.entries(t.properties).map(([n, v]) => [n, tidy(v)]));
    return t;
  };
  const a = { ...action };
  if (a.available === true) delete a.needs;
  const params = tidy(a.params && typeof a.params === 'object' ? a.params : { type: 'object' });
  params.type ??= 'object';
  params.properties ??= {};
  if (params.additionalProperties === true) delete params.additionalProperties;
  a.params = params;
  return a;
}
