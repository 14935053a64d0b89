// Every browser action an agent finds in `kivo_actions {prefix: "browser."}` through `kivo mcp`
// on a fresh home, called with valid arguments on a local page: each answers a result or a
// refusal of its own, never that it is not available in this kivo, and none is a stand-in.
// The refusals that remain are printed, one a line, for whoever reads the run.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { startApp, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';
import { catalogueOf, connectMcp, textOf } from './lib/mcp.mjs';

const PAGE = '<!doctype html><title>Walk</title><h1>Walk</h1><a id="next" href="/other.html">Other</a>'
  + '<input id="q" aria-label="Query"><select id="s" aria-label="Size"><option>a</option><option>b</option></select>'
  + '<label><input type="checkbox" id="c"> Agree</label><input type="file" id="f" aria-label="File">'
  + '<button id="go" onclick="document.title = \'Went\'">Go</button><div id="zone" style="height:40px">zone</div>'
  + '<div style="height:3000px"></div>';

const startServer = () => startPageServer({ '*': (req) => (req.url.startsWith('/other') ? '<title>Other</title><p>other</p>' : PAGE) });

const STAND_IN = /not available right now|this one does not yet|is not available in this (version of )?kivo yet/;
const BAD_ARGS = /must be \w+, got|is required|unknown argument|bad action:/;

describe('every browser action an agent is offered answers', { timeout: 300_000 }, () => {
  let app;
  let site;
  let client;
  let project;
  const url = (p) => `http://127.0.0.1:${site.port}${p}`;
  let call;
  // A question the user answers on the agent layer's card: allowed, as the user would.
  const allowing = async (id, pending) => {
    const card = await waitFor(async () => (await app.driver.findElements(By.css(`.kivo-agent-card[data-action="${id}"]`)))[0] ?? null,
      { timeoutMs: 20_000, what: `the question of ${id}` });
    await (await card.findElement(By.xpath('.//button[starts-with(text(), "Allow")]'))).click();
    return pending;
  };

  before(async () => {
    project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-walk-')));
    fs.writeFileSync(path.join(project, 'note.txt'), 'a note\n');
    site = await startServer();
    app = await startApp({ control: { enabled: true, external: true } });
    const controlDir = path.join(app.home.headlessHome, 'control');
    ({ client, call } = await connectMcp(controlDir, 'e2e-browser-walk'));
    await waitFor(async () => ((await call('browser.tabs', {})).isError ? null : true), { what: 'the browser actions offered' });
    const opened = await client.callTool({ name: 'project_open', arguments: { path: project } });
    assert.equal(opened.isError === true, false, textOf(opened));
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    site?.close();
    if (project) fs.rmSync(project, { recursive: true, force: true });
  });

  test('each id answers a result or its own refusal', async () => {
    const listed = catalogueOf(textOf(await client.callTool({ name: 'kivo_actions', arguments: { prefix: 'browser.' } })));
    const ids = listed.map((a) => a.id).filter((id) => id.startsWith('browser.'));
    assert.deepEqual(listed.filter((a) => typeof a.needs === 'string' && a.needs.startsWith('a kivo that offers')).map((a) => a.id), []);
    const open = async () => JSON.parse((await call('browser.open', { url: url('/walk.html'), session: { kind: 'clean' } })).text).tab;
    const tab = await open();
    const spare = await open();
    const added = async (name) => {
      const p = JSON.parse((await call('browser.profileAdd', { name })).text);
      return p.id ?? p.profile?.id ?? p.result?.id;
    };
    const profileId = await added('Walk');
    const goneId = await added('Gone');
    const clean = { kind: 'clean' };
    const args = {
      tabs: {}, memory: {}, profiles: {},
      open: { url: url('/walk.html'), session: clean },
      close: { tab: spare },
      select: { tab }, navigate: { tab, url: url('/walk.html') }, back: { tab }, forward: { tab }, reload: { tab }, stop: { tab },
      find: { tab, query: 'Go' }, findInPage: { tab, query: 'Walk' }, viewport: { tab }, snapshot: { tab },
      click: { tab, selector: '#go' }, hover: { tab, selector: '#go' }, type: { tab, selector: '#q', value: 'x' },
      press: { tab, key: 'Tab' }, selectOption: { tab, selector: '#s', values: ['b'] }, fill: { tab, fields: [{ selector: '#q', value: 'y' }] },
      check: { tab, selector: '#c', checked: true }, scroll: { tab, dy: 100 }, drag: { tab, from: { selector: '#go' }, to: { selector: '#zone' } },
      upload: { tab, selector: '#f', files: [path.join(project, 'note.txt')] }, drop: { tab, selector: '#zone', data: 'text' },
      wait: { tab, selector: 'body' }, eval: { tab, expression: '1 + 1' }, inspect: { tab, selector: '#go' }, read: { tab },
      state: { tab }, frames: { tab }, handoff: { tab, message: 'Look at the page', timeoutMs: 1000 }, screenshot: { tab },
      console: { tab }, perf: { tab }, storage: { tab }, cookies: { tab },
      storageState: { tab, op: 'load', state: { cookies: [], origins: [] } },
      route: { tab, url: '**/api/*', answer: 'block' }, unroute: { tab }, pdf: { tab }, har: { tab }, accessibility: { tab },
      audit: { tab }, emulate: { tab, colorScheme: 'dark' }, savePage: { tab, format: 'html' }, source: { tab }, network: { tab },
      downloads: {}, downloadKeep: { id: 'nothing' }, downloadCancel: { id: 'nothing' }, downloadResume: { id: 'nothing' },
      downloadsClear: {}, downloadWait: { id: 'nothing', timeoutMs: 500 }, clearData: { session: clean },
      profileAdd: { name: 'Walk 2' }, profileUpdate: { id: profileId, name: 'Walked' }, profileRemove: { id: goneId },
      sitePermissions: { session: clean }, sitePermissionsReset: { session: clean }, blocking: { tab },
      blockingSite: { tab, on: false }, links: { tab }, openLink: { url: url('/other.html'), target: 'builtin' }, recentLinks: {},
      release: { tab }, sleep: { tab }, wake: { tab }, keepAwake: { tab, on: false }, dialog: { tab, accept: true },
      history: {}, historyDelete: { url: url('/other.html') }, duplicate: { tab }, mute: { tab, audio: true },
      batch: { tab, steps: [{ action: 'state' }] }, closedTabs: {}, group: { tabs: [tab], name: 'walk' }, move: { tab, index: 0 },
      pin: { tab, on: false }, reopen: {}, searchTabs: {},
    };
    const asks = new Set(listed.filter((a) => a.askEveryTime).map((a) => a.id));
    const refusals = [];
    for (const id of ids) {
      const name = id.slice('browser.'.length);
      assert.ok(name in args, `${id} has arguments in this walk`);
      // The tab must be awake and on its page for each step that reads it.
      if (name !== 'wake' && name !== 'sleep') await call('browser.wake', { tab });
      const pending = call(id, args[name]);
      const r = asks.has(id) ? await allowing(id, pending) : await pending;
      assert.doesNotMatch(r.text, STAND_IN, `${id}: ${r.text}`);
      assert.doesNotMatch(r.text, BAD_ARGS, `${id}: ${r.text}`);
      if (r.isError) refusals.push(`${id}: ${r.text.replace(/^Error \([^)]*\): /, '')}`);
    }
    console.log(`refusals that remain (${refusals.length}):\n${refusals.join('\n')}`);
  });

  test('the state names the element that has the focus, by the ref the page model gives it', async () => {
    const tab = JSON.parse((await call('browser.open', { url: url('/walk.html'), session: { kind: 'clean' } })).text).tab;
    const state = async () => JSON.parse((await call('browser.state', { tab })).text).result;
    assert.equal((await state()).focused?.ref ?? null, null);
    await call('browser.click', { tab, selector: '#go' });
    let last = null;
    const focused = await waitFor(async () => {
      last = await state();
      return last.focused?.ref ? last.focused : null;
    }, { what: 'the focused button in the state', timeoutMs: 10_000 }).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(last)}`); });
    assert.equal(focused.role, 'button');
    assert.equal(focused.name, 'Go');
    assert.equal(focused.frame, false);
    assert.match(focused.ref, /^e\d+$/);
  });
});
