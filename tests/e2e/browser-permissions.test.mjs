// Site permissions in the real application: a page that asks twice for notifications raises
// one question, and its requests are refused at once; allowing it with the answer remembered
// writes permissions.json and reloads the page, whose next requests are granted without a
// question; an agent on `kivo mcp` lists the remembered decision and forgets one origin's.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { execFileSync } from 'node:child_process';
import { findFile, freshHome, invoke, invokeOk, sleep, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';
import { painted } from './lib/paint.mjs';
import { startPageServer } from './lib/pages.mjs';

describe('site permissions in the real application', { timeout: 180_000 }, () => {
  let app;
  let pages;
  let client;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const mcp = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    return { isError: r.isError === true, text: r.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n') };
  };

  before(async () => {
    pages = await startPageServer({
      '/note.html': `<title>note</title><body style="margin:0;width:100vw;height:100vh;background:#fa0"></body><script>
        const ask = () => Notification.requestPermission().then((r) => fetch('/answered?' + r));
        // The engine asks only after the user's gesture; a second ask follows at once.
        document.onclick = () => { ask(); ask(); };
      </script>`,
      '/plain.html': '<title>plain</title><p>plain</p>',
      '/alert.html': '<title>alert</title><script>setTimeout(() => { fetch("/asking"); alert("Hello from the page"); }, 300)</script>',
    });
    // A visible window: the page asks after a real click.
    // Agents outside kivo are allowed before the start, in the visible window's own data folder.
    const h = freshHome();
    const controlDir = path.join(h.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0' } });
    client = new Client({ name: 'e2e-browser-permissions', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), stderr: 'pipe' }));
    const dock = await waitFor(async () => (await app.driver.findElements(By.css('[data-dock] [data-app="browser"]')))[0], { what: 'the dock button' });
    await dock.click();
    await waitFor(() => js('return "__KIVO_BROWSER__" in window'), { what: 'the browser background' });
    // The keys are read in the page: the driver hands objects back with their keys sorted.
    await js(`window.__asked = [];
      window.__askedKeys = [];
      window.__KIVO_INTERNALS__.listen('browser:permission', (e) => {
        const ask = e && e.payload !== undefined ? e.payload : e;
        window.__asked.push(ask);
        window.__askedKeys.push(Object.keys(ask));
      });`);
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    pages?.close();
  });

  test('two notification requests ask once and are refused at once; "Allow" is remembered and reloads the page', async () => {
    const tab = await openListedTab(app.driver, { url: pages.url('/note.html') });
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab.id && !t.loading && t.title === 'note'), { what: 'the page' });
    const where = await js('return [window.screenX, window.screenY]');
    const rect = { x: 40, y: 120, w: 300, h: 200 };
    await invokeOk(app.driver, 'browser_tab_show', { args: { id: tab.id, ...rect, visible: true, focus: true } });
    // The view is placed with the window's next frames; a click after them lands in the page.
    await painted(app.driver, { what: 'the tab shown' });
    const click = () => execFileSync('xdotool', ['mousemove', String(where[0] + rect.x + 150), String(where[1] + rect.y + 100), 'click', '1']);
    click();
    const asked = await waitFor(() => js('return window.__asked.length ? window.__asked : null'), { what: 'browser:permission' });
    // The page hears the refusal while the question is still open: nobody answered yet.
    await waitFor(() => pages.log.some((l) => l.includes('/answered?denied')) || null, { what: 'the refusal now' });
    // A second question for the same click would come on its own; nothing marks that none does.
    await sleep(1500);
    const all = await js('return window.__asked');
    assert.equal(all.length, 1, JSON.stringify(all));
    assert.deepEqual(asked[0], { tab: tab.id, origin: `http://127.0.0.1:${pages.port}`, top: null, kind: 'notifications', session: tab.session });
    assert.deepEqual(await js('return window.__askedKeys[0]'), ['tab', 'origin', 'top', 'kind', 'session'], 'the question keeps its key order');
    // Both requests of the click were refused: the first for its question, the second by the
    // engine itself while the first was open.
    assert.equal(pages.log.filter((l) => l.includes('/answered?denied')).length, 2, JSON.stringify(pages.log));

    const dialog = () => js(`const d = [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].find((e) => e.textContent.includes('notifications'));
      return d ? d.textContent : null;`);
    const text = await waitFor(dialog, { what: 'the question' });
    assert.match(text, /Allow 127\.0\.0\.1:\d+ to use notifications\?/);
    assert.match(text, /Allowing reloads the page\./);
    const loads = () => pages.log.filter((l) => l.endsWith(' /note.html')).length;
    const loadsBefore = loads();
    assert.ok(!pages.log.some((l) => l.includes('/answered?granted')), 'nothing granted before the answer');
    await js(`[...document.querySelectorAll('[role=dialog] button, [role=alertdialog] button')].find((b) => b.textContent.trim() === 'Allow').click();`);
    // The answer reloads the page, as the question says; the refused requests stay refused.
    await waitFor(() => loads() === loadsBefore + 1 || null, { what: 'the page reloaded' });
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab.id && !t.loading) || null, { what: 'the reload ended' });
    assert.ok(!pages.log.some((l) => l.includes('/answered?granted')), 'the refused requests are not answered again');
    const file = await waitFor(() => findFile(app.home.dir, 'permissions.json'), { what: 'permissions.json' });
    const decided = await waitFor(() => {
      try { return JSON.parse(fs.readFileSync(file, 'utf8')).decided; } catch { return null; }
    }, { what: 'the decisions' });
    const key = Object.keys(decided).find((k) => k.endsWith(`\u0000http://127.0.0.1:${pages.port}\u0000notifications`));
    assert.ok(key, JSON.stringify(decided));
    assert.equal(decided[key], true);
    // The reloaded page asks again and is answered from the decision: no second question.
    await painted(app.driver, { what: 'the reloaded page' });
    click();
    await waitFor(() => pages.log.some((l) => l.includes('/answered?granted')) || null, { what: 'the answer from the decision' });
    assert.equal((await js('return window.__asked')).length, 1);
    assert.equal(loads(), loadsBefore + 1, 'a decision already taken reloads nothing');
    const listed = await invokeOk(app.driver, 'browser_permissions', { session: tab.session });
    assert.deepEqual(listed, [{ allow: true, kind: 'notifications', origin: `http://127.0.0.1:${pages.port}` }]);
    // The same rows for an agent; forgetting another origin's leaves them, this origin's (typed with a "/") goes.
    const seen = await mcp('browser.sitePermissions', { session: tab.session });
    assert.equal(seen.isError, false, seen.text);
    assert.deepEqual(JSON.parse(seen.text).permissions ?? JSON.parse(seen.text).result?.permissions, listed);
    const other = JSON.parse((await mcp('browser.sitePermissionsReset', { session: tab.session, origin: 'http://127.0.0.2' })).text);
    assert.deepEqual(other.result ?? other, { reset: 0, permissions: listed });
    const gone = JSON.parse((await mcp('browser.sitePermissionsReset', { session: tab.session, origin: ` http://127.0.0.1:${pages.port}/ ` })).text);
    assert.deepEqual(gone.result ?? gone, { reset: 1, permissions: [] });
    // A web app's data is not cleared here: the back end's own refusal names the action that does it.
    const appData = await mcp('browser.clearData', { session: { kind: 'app', id: 'mail' } });
    assert.equal(appData.isError, true);
    assert.match(appData.text, /a web app's data is cleared with webapps\.clearData \{app\}$/);
    assert.deepEqual(await invokeOk(app.driver, 'browser_permissions', { session: tab.session }), []);
    assert.equal(await invokeOk(app.driver, 'browser_permissions_reset', { session: tab.session }), null);
    assert.deepEqual(await invokeOk(app.driver, 'browser_permissions', { session: tab.session }), []);
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
    // A stored session's engine files live in its own folder: never in the application's
    // working folder (this one).
    await sleep(1000);
    for (const name of ['cookies.sqlite', 'cache', 'icons']) assert.equal(fs.existsSync(path.join(process.cwd(), name)), false, name);
  });

  test('answers with no question open: what each stores, the embedding page allowed with its frame, and the refusals', async () => {
    const tab = await openListedTab(app.driver, { url: pages.url('/plain.html') });
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab.id && !t.loading && t.title === 'plain'), { what: 'the page' });
    const rows = () => invokeOk(app.driver, 'browser_permissions', { session: tab.session });
    // The rows' own text, read in the page: what reaches the test through the driver keeps no member order.
    const rowsText = () => js('return window.__KIVO_INTERNALS__.invoke("browser_permissions", { session: arguments[0] }).then((v) => JSON.stringify(v))', tab.session);
    assert.equal(await invokeOk(app.driver, 'browser_permissions_reset', { session: tab.session }), null);
    const a = 'https://a.test';
    const frame = 'https://f.test in https://b.test';
    for (const [answer, listed] of [
      // A dismissal stores nothing.
      [{ origin: a, kind: 'camera', allow: false, remember: false }, []],
      [{ origin: a, kind: 'camera', allow: false }, [[false, 'camera', a]]],
      // An allowance is stored whatever `remember` says.
      [{ origin: a, kind: 'camera', allow: true, remember: false }, [[true, 'camera', a]]],
      // A frame's refusal is the frame's alone; its allowance also allows the page around it.
      [{ origin: 'https://f.test', top: 'https://b.test', kind: 'microphone', allow: false, remember: true }, [[true, 'camera', a], [false, 'microphone', frame]]],
      [{ origin: 'https://f.test', top: 'https://b.test', kind: 'geolocation', allow: true }, [[true, 'camera', a], [true, 'geolocation', 'https://b.test'], [true, 'geolocation', frame], [false, 'microphone', frame]]],
    ]) {
      assert.equal(await invokeOk(app.driver, 'browser_permission_answer', { tab: tab.id, ...answer }), null, JSON.stringify(answer));
      const got = await rows();
      for (const r of JSON.parse(await rowsText())) assert.deepEqual(Object.keys(r), ['allow', 'kind', 'origin']);
      assert.deepEqual(got.map((r) => [r.allow, r.kind, r.origin]), listed, JSON.stringify(answer));
    }
    for (const [name, args, error] of [
      ['browser_permission_answer', { tab: tab.id, origin: a, kind: 'pointer-lock', allow: true }, 'unknown permission pointer-lock'],
      ['browser_permission_answer', { tab: tab.id, origin: a, kind: 'external:zoommtg', allow: true }, 'unknown permission external:zoommtg'],
      ['browser_permission_answer', { tab: 'bt00000000000000', origin: a, kind: 'pointer-lock', allow: true }, 'no tab bt00000000000000'],
      ['browser_permissions', { session: { kind: 'profile', id: 'nobody' } }, 'no browser profile nobody'],
      ['browser_passkey_answer', { id: 'bt00000000000000', open: true }, 'no tab bt00000000000000'],
    ]) assert.deepEqual(await invoke(app.driver, name, args), { ok: false, error }, `${name} ${JSON.stringify(args)}`);
    // A tab without a passkey notice: nothing to close, and `open` is not looked at.
    assert.equal(await invokeOk(app.driver, 'browser_passkey_answer', { id: tab.id, open: true }), null);
    assert.equal(await invokeOk(app.driver, 'browser_permissions_reset', { session: tab.session }), null);
    assert.deepEqual(await rows(), []);
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('the dialog commands find no dialog to answer behind the engine\'s own, and the chooser gives the fixed refusal', async () => {
    const tab = await openListedTab(app.driver, { url: pages.url('/alert.html') });
    // The engine shows the alert itself and only the user answers it there: the tab records none.
    await waitFor(() => pages.paths().includes('/asking'), { what: 'the page asking' });
    assert.equal((await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab.id).dialog ?? null, null);
    const none = `no dialog is open in tab ${tab.id}`;
    for (const answer of [{ accept: true, text: 'x' }, { accept: false, files: ['/tmp'] }, { accept: true }])
      assert.deepEqual(await invoke(app.driver, 'browser_dialog_answer', { tab: tab.id, id: 1, answer }), { ok: false, error: none }, JSON.stringify(answer));
    assert.deepEqual(await invoke(app.driver, 'browser_dialog_choose', { tab: tab.id, id: 1 }), { ok: false, error: 'file choosers are not available on Linux in this version of kivo' });
    assert.deepEqual(await invoke(app.driver, 'browser_dialog_answer', { tab: 'bt0000000000000f', id: 1, answer: { accept: true } }),
      { ok: false, error: 'no dialog is open in tab bt0000000000000f' });
    // The answer is read before any dialog is looked for, and only as a record.
    assert.deepEqual(await invoke(app.driver, 'browser_dialog_answer', { tab: tab.id, id: 1, answer: { text: 'x' } }),
      { ok: false, error: 'invalid args `answer` for command `browser_dialog_answer`: missing field `accept`' });
    assert.deepEqual(await invoke(app.driver, 'browser_dialog_answer', { tab: tab.id, id: 1, answer: [false, 'x'] }),
      { ok: false, error: 'invalid args `answer` for command `browser_dialog_answer`: invalid type: sequence, expected struct Answer' });
    const noId = await invoke(app.driver, 'browser_dialog_choose', { tab: tab.id });
    assert.equal(noId.ok, false);
    assert.match(noId.error, /`id`/);
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });
});
