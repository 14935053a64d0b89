// The browser's agent actions as agents meet them in the real application: the back end's
// action catalogue answered through the window's bridge, the same arguments offered by
// `kivo describe` and by the typed tools of `kivo mcp` (the official MCP SDK client), and the
// registry's argument check answering a badly typed argument before the back end sees it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoEnv, kivoLink, runKivo } from './lib/agents.mjs';
import { invokeOk, repoRoot, startApp, waitFor } from './lib/harness.mjs';

const copy = fs.readFileSync(path.join(repoRoot, 'ui/src/agents/browser-schema.json'), 'utf8').trimEnd();
const records = new Map(JSON.parse(copy).map((r) => [r.action, r]));

describe('browser agent actions in the real application', { timeout: 180_000 }, () => {
  let app;
  let controlDir;
  const kivo = (args) => runKivo(args, { env: { KIVO_CONTROL_DIR: controlDir } });

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    controlDir = path.join(app.home.headlessHome, 'control');
    await waitFor(() => fs.existsSync(path.join(controlDir, 'endpoint.json')), { what: 'the control endpoint' });
  });

  after(async () => {
    await app?.stop();
  });

  // The back end writes it byte for byte as the copy (tests/browser/agent_catalog_test.cpp);
  // the page receives it as a value, whose key order is the page's own.
  test('browser_agent_schema answers the catalogue the interface ships a copy of', async () => {
    const catalog = await invokeOk(app.driver, 'browser_agent_schema', {});
    assert.equal(catalog.length, 75);
    assert.deepEqual(catalog, JSON.parse(copy));
    assert.deepEqual(catalog.slice(0, 4).map((r) => r.action), ['tabs', 'memory', 'profiles', 'open']);
  });

  test('kivo describe shows a browser action with the catalogue\'s description and arguments', async () => {
    await waitFor(() => kivo(['describe', 'browser.navigate']).code === 0, { timeoutMs: 20_000, what: 'the window attached' });
    const described = kivo(['describe', 'browser.navigate']);
    assert.equal(described.code, 0, described.err);
    const action = JSON.parse(described.out);
    assert.equal(action.description, records.get('navigate').description);
    assert.deepEqual(action.params, records.get('navigate').inputSchema);
    assert.notEqual(action.planned, true);
    const typo = kivo(['browser.navigate', 'url=5']);
    assert.notEqual(typo.code, 0);
    assert.match(typo.err, /browser\.navigate: url must be string, got integer/);
    const missing = kivo(['browser.findInPage']);
    assert.match(missing.err, /browser\.findInPage: query is required/);
  });

  test('kivo mcp offers the typed browser tools with the catalogue\'s input schemas', async () => {
    const env = kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir }, unset: ['KIVO_MCP_TOOLS'] });
    const client = new Client({ name: 'e2e-agent', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env, stderr: 'pipe' }));
    try {
      const { tools } = await client.listTools();
      const byName = new Map(tools.map((t) => [t.name, t]));
      for (const name of ['tabs', 'open', 'navigate', 'find', 'snapshot', 'click', 'type', 'press', 'wait', 'console', 'network']) {
        const tool = byName.get(`browser_${name}`);
        assert.ok(tool, `browser_${name} among ${[...byName.keys()].join(', ')}`);
        // The tool's schema is the catalogue's, unchanged.
        assert.deepEqual(tool.inputSchema, records.get(name).inputSchema, name);
        assert.ok(tool.description.startsWith(records.get(name).description), name);
      }
      // Every typed browser tool tells the agent its record's description, word for word.
      const browserTools = tools.filter((t) => records.has(t.name.replace(/^browser_/, '')) && t.name.startsWith('browser_'));
      assert.ok(browserTools.some((t) => t.name === 'browser_screenshot'), browserTools.map((t) => t.name).join(', '));
      for (const tool of browserTools) {
        const record = records.get(tool.name.slice('browser_'.length));
        assert.ok([record.description, `${record.description} (The kivo user may be asked to confirm.)`].includes(tool.description), tool.name);
        assert.deepEqual(tool.inputSchema, record.inputSchema, tool.name);
      }
      // The text is the same on every platform: a refusal here is told by the action's answer.
      assert.equal(byName.get('browser_screenshot').description,
        'PNG / JPEG of the visible page, of one element (ref / selector), of a region of the viewport, or of the full page (base64). '
        + 'annotate: a box and its ref over each interactive element on screen (marks: ref, role, name, box; viewport: its CSS size, the units of click {at}).');
      // The registry checks the arguments against the schema before anything runs.
      const bad = await client.callTool({ name: 'browser_navigate', arguments: { url: 5 } });
      assert.equal(bad.isError, true);
      assert.match(bad.content[0].text, /url must be string, got integer/);
      // A session is read by the back end's own reader, which takes a kind's number and words
      // its refusals itself.
      for (const [name, args, text] of [
        ['browser_open', { url: 'about:blank', session: { kind: 5 } }, 'invalid value: integer `5`, expected variant index 0 <= i < 5'],
        ['browser_sitePermissions', { session: 'clean' }, 'invalid type: string "clean", expected internally tagged enum SessionSpec'],
        ['browser_sitePermissionsReset', { session: ['window'] }, 'invalid length 0, expected struct variant SessionSpec::Window with 1 element'],
        // A screenshot's region likewise: the array form is read, a short one or a missing side named.
        ['browser_screenshot', { region: [1, 2, 3] }, 'invalid length 3, expected struct Box4 with 4 elements'],
        ['browser_screenshot', { region: { x: 1, y: 2, w: 3 } }, 'missing field `h`'],
      ]) {
        const refused = await client.callTool({ name, arguments: args });
        assert.equal(refused.isError, true, name);
        assert.ok(refused.content[0].text.includes(text), `${name}: ${refused.content[0].text}`);
      }
      const listed = await client.callTool({ name: 'browser_sitePermissions', arguments: { session: { kind: 3 } } });
      assert.notEqual(listed.isError, true, listed.content[0].text);
      assert.deepEqual(JSON.parse(listed.content[0].text).permissions, []);
    } finally {
      await client.close();
    }
  });
});
