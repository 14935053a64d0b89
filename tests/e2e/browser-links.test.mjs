// Links in the real application: the link router opens a tab or hands the link to the
// desktop's browser (a test handler registered for the scheme writes what it was given), a
// page's click on an app link asks the user first, and "Always allow" lets the next click
// through without a question.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { findFile, freshHome, invoke, invokeOk, invokeOrdered, sleep, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';
import { painted } from './lib/paint.mjs';
import { startPageServer } from './lib/pages.mjs';

// The members of an app-link question, in the order the page is given them.
const ASK_KEYS = ['id', 'tab', 'url', 'scheme', 'app', 'missing', 'origin', 'session', 'canRemember'];

// A desktop entry in the run's own data home that takes links of `schemes` and appends each
// link it is given to `out`.
function installHandler(home, schemes, out) {
  const apps = path.join(home, '.local', 'share', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const script = path.join(home, 'link-handler.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${out}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(apps, 'kivo-test-links.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Test link handler', `Exec=${script} %u`, 'NoDisplay=true',
    `MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}`, ''].join('\n'));
  const config = path.join(home, '.config');
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, 'mimeapps.list'),
    ['[Default Applications]', ...schemes.map((s) => `x-scheme-handler/${s}=kivo-test-links.desktop`), ''].join('\n'));
}

const handled = (out) => (fs.existsSync(out) ? fs.readFileSync(out, 'utf8').split('\n').filter(Boolean) : []);

describe('links and app links in the real application', { timeout: 240_000 }, () => {
  let app;
  let pages;
  let out;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const zoom = 'zoommtg://zoom.us/join?confno=123';

  before(async () => {
    pages = await startPageServer({
      '/meet.html': `<title>meet</title><body style="margin:0"><a id="j" href="${zoom}" style="display:block;width:100vw;height:100vh;background:#0a0">join</a></body>`,
      '/plain.html': '<title>plain</title>',
    });
    const home = freshHome();
    out = path.join(home.dir, 'handled.txt');
    installHandler(home.home, ['zoommtg', 'http', 'https'], out);
    // A visible run: links really go to the desktop's handler.
    app = await startApp({ home, env: { KIVO_HEADLESS: '0' } });
    await js(`window.__opened = [];
      window.__KIVO_INTERNALS__.listen('browser:open', (e) => window.__opened.push(e && e.payload !== undefined ? e.payload : e));
      window.__asked = [];
      window.__askedKeys = [];
      window.__KIVO_INTERNALS__.listen('browser:external', (e) => {
        const ask = e && e.payload !== undefined ? e.payload : e;
        window.__asked.push(ask);
        window.__askedKeys.push(Object.keys(ask));
      });`);
  });

  after(async () => {
    await app?.stop();
    pages?.close();
  });

  test('a link for the built-in browser opens a tab announced to the window; a system link reaches the handler', async () => {
    const url = pages.url('/plain.html');
    const tab = await invokeOk(app.driver, 'browser_link_open', { args: { url } });
    assert.match(tab.id, /^bt[0-9a-f]{14}$/);
    assert.equal(tab.openedBy, 'link');
    const opened = await waitFor(async () => (await js('return window.__opened')).find((p) => p.tab?.id === tab.id), { what: 'browser:open' });
    assert.equal(opened.select, true);
    assert.equal(opened.reveal, true);

    const outside = pages.url('/outside.html');
    assert.equal(await invokeOk(app.driver, 'browser_link_open', { args: { url: outside, target: 'system' } }), null);
    await waitFor(() => handled(out).includes(outside), { what: 'the handler given the link', timeoutMs: 15_000 });

    const refused = await invoke(app.driver, 'browser_link_open', { args: { url: 'file:///etc/hostname', target: 'system' } });
    assert.deepEqual(refused, { ok: false, error: 'only http(s) and mailto links open in the system browser' });
    // A non-web address is refused wherever it was meant to go, and a refused link is no recent link.
    for (const bad of ['file:///etc/hostname', 'javascript:alert(1)', 'data:text/html,<b>x</b>']) {
      const r = await invoke(app.driver, 'browser_link_open', { args: { url: bad } });
      assert.equal(r.ok, false, bad);
    }
    const recent = await invokeOk(app.driver, 'browser_links_recent', {});
    assert.deepEqual(recent.map((r) => [r.url, r.target, r.source]), [
      [url, 'builtin', 'ui'], [outside, 'system', 'ui']]);
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
    // The arguments also come as the four fields in order; fewer or more are refused, as is a
    // value that is neither a record nor an array.
    const refusal = 'invalid args `args` for command `browser_link_open`: ';
    for (const [args, error] of [
      [[url, null, null], `${refusal}invalid length 3, expected struct LinkArgs with 4 elements`],
      [[url, null, null, null, null], `${refusal}invalid length 5, expected fewer elements in array`],
      [[url, 1, null, null], `${refusal}invalid type: integer \`1\`, expected a string`],
      [url, `${refusal}invalid type: string \`${JSON.stringify(url)}\`, expected struct LinkArgs`],
    ]) {
      const r = await invoke(app.driver, 'browser_link_open', { args });
      assert.deepEqual(r, { ok: false, error }, JSON.stringify(args));
    }
    // A link's password is never remembered; its user name is. The address, then three nulls,
    // opens as a record holding only the address would.
    const withPassword = url.replace('://', '://ann:secret@');
    const signedIn = await invokeOk(app.driver, 'browser_link_open', { args: [withPassword, null, null, null] });
    assert.match(signedIn.id, /^bt[0-9a-f]{14}$/);
    assert.equal(signedIn.openedBy, 'link');
    const last = (await invokeOk(app.driver, 'browser_links_recent', {})).at(-1);
    assert.deepEqual([last.url, last.target, last.source], [url.replace('://', '://ann@'), 'builtin', 'ui']);
    assert.equal(typeof last.at, 'number');
    await invokeOk(app.driver, 'browser_tab_close', { id: signedIn.id });
  });

  test('what the desktop says when no program takes a link is the failure as it stands', async () => {
    // No desktop entry takes this scheme: the answer that opens the link fails with the
    // desktop's own words.
    const unclaimed = 'x-kivo-unclaimed://join?id=1';
    const ask = await invokeOk(app.driver, 'browser_external_request', { url: unclaimed });
    assert.deepEqual(await invoke(app.driver, 'browser_external_answer', { id: ask.id, open: true }),
      { ok: false, error: 'Operation not supported' });
    // The link router's system road gives the same words for a mail link, where no mail program
    // is set for this run's home (one that is would be started).
    const gioEnv = { ...process.env, HOME: app.home.home };
    for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME']) delete gioEnv[k];
    const mail = execFileSync('gio', ['mime', 'x-scheme-handler/mailto'], { env: gioEnv, encoding: 'utf8' });
    if (mail.startsWith('No default applications')) {
      assert.deepEqual(await invoke(app.driver, 'browser_link_open', { args: { url: 'mailto:nobody@example.com', target: 'system' } }),
        { ok: false, error: 'Operation not supported' });
    }
  });

  test('a click on an app link asks; "Always allow" opens it and the next click skips the question', async () => {
    const tab = await openListedTab(app.driver, { url: pages.url('/meet.html') });
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab.id && !t.loading && t.title === 'meet'),
      { what: 'the page loaded' });
    const where = await js('return [window.screenX, window.screenY]');
    const rect = { x: 40, y: 120, w: 300, h: 200 };
    await invokeOk(app.driver, 'browser_tab_show', { args: { id: tab.id, ...rect, visible: true, focus: true } });
    // The view is placed with the window's next frames; a click after them lands in the page.
    await painted(app.driver, { what: 'the tab shown' });
    const click = () => execFileSync('xdotool', ['mousemove', String(where[0] + rect.x + 150), String(where[1] + rect.y + 100), 'click', '1']);
    click();
    const dialog = () => js(`const d = [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].find((e) => e.textContent.includes('zoommtg'));
      return d ? { text: d.textContent, buttons: [...d.querySelectorAll('button')].map((b) => b.textContent.trim()) } : null;`);
    const asked = await waitFor(() => js('return window.__asked[0] ?? null'), { what: 'browser:external', timeoutMs: 15_000 });
    assert.equal(asked.tab, tab.id);
    assert.equal(asked.canRemember, true);
    assert.deepEqual(await js('return window.__askedKeys[0]'), ASK_KEYS);
    const shown = await waitFor(dialog, { what: 'the app-link question', timeoutMs: 15_000 });
    assert.match(shown.text, /Open the app for zoommtg: links\?/);
    assert.match(shown.text, /127\.0\.0\.1 wants to open the app for zoommtg: links\. “Always allow” remembers it for 127\.0\.0\.1 \(Settings › Browser & links lists and resets it\)\./);
    for (const b of ['Cancel', 'Always allow', 'Open']) assert.ok(shown.buttons.includes(b), `button ${b} in ${shown.buttons}`);
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'app-link-question.png')]);
    assert.deepEqual(handled(out).filter((l) => l.startsWith('zoommtg:')), [], 'nothing opened before the answer');

    await js(`[...document.querySelectorAll('[role=dialog] button, [role=alertdialog] button')].find((b) => b.textContent.trim() === 'Always allow').click();`);
    await waitFor(() => handled(out).filter((l) => l === zoom).length === 1, { what: 'the app link handed over', timeoutMs: 15_000 });
    const permissions = findFile(app.home.dir, 'permissions.json');
    assert.ok(permissions, 'permissions.json written');
    const decided = JSON.parse(fs.readFileSync(permissions, 'utf8')).decided;
    const key = Object.keys(decided).find((k) => k.endsWith(`\u0000http://127.0.0.1:${pages.port}\u0000external:zoommtg`));
    assert.ok(key, `the remembered decision in ${JSON.stringify(decided)}`);
    assert.equal(decided[key], true);

    // A launch from the same tab waits 2 s; then the remembered site goes straight through.
    await sleep(2200);
    click();
    await waitFor(() => handled(out).filter((l) => l === zoom).length === 2, { what: 'the second launch', timeoutMs: 15_000 });
    assert.equal(await dialog(), null, 'no second question');
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('the interface\'s own app-link requests stop at sixteen open questions', async () => {
    const asks = [];
    for (let i = 0; i < 17; i++) asks.push(await invoke(app.driver, 'browser_external_request', { url: `zoommtg://zoom.us/join?n=${i}` }));
    assert.ok(asks.slice(0, 16).every((a) => a.ok && /^x\d+$/.test(a.value.id) && a.value.canRemember === false && a.value.tab === null));
    assert.deepEqual(asks[16], { ok: false, error: 'too many open questions' });
    // A declined question is gone; answering it again says so.
    assert.equal(await invokeOk(app.driver, 'browser_external_answer', { id: asks[0].value.id, open: false }), null);
    assert.deepEqual(await invoke(app.driver, 'browser_external_answer', { id: asks[0].value.id, open: true }),
      { ok: false, error: 'the request expired — click the link again' });
    assert.deepEqual(await invoke(app.driver, 'browser_external_request', { url: 'ssh://host' }),
      { ok: false, error: 'ssh: links are not opened from pages' });
    // Refused requests spent no id: the next one takes the number after the sixteenth.
    const next = await invokeOrdered(app.driver, 'browser_external_request', { url: 'zoommtg://zoom.us/join?n=next' });
    assert.deepEqual(Object.keys(next), ASK_KEYS);
    assert.equal(next.id, `x${Number(asks[15].value.id.slice(1)) + 1}`);
    assert.deepEqual(next, { id: next.id, tab: null, url: 'zoommtg://zoom.us/join?n=next', scheme: 'zoommtg', app: null, missing: false, origin: null, session: null, canRemember: false });
    // The link's own checks come before the count of open questions (sixteen are open again).
    const link = (n) => `zoommtg://zoom.us/j?${'a'.repeat(n - 'zoommtg://zoom.us/j?'.length)}`;
    const refusals = [
      [link(8192), 'too many open questions'],
      [link(8193), 'the link is too long'],
      ['FILE:///etc/hosts', 'file: links are not opened from pages'],
      ['zoom', 'not a link'],
    ];
    for (const [url, error] of refusals)
      assert.deepEqual(await invoke(app.driver, 'browser_external_request', { url }), { ok: false, error }, url.slice(0, 40));
    // An interface question has no site: "Always allow" opens the link and remembers nothing.
    const before = fs.readFileSync(findFile(app.home.dir, 'permissions.json'), 'utf8');
    assert.equal(await invokeOk(app.driver, 'browser_external_answer', { id: next.id, open: true, always: true }), null);
    await waitFor(() => handled(out).includes('zoommtg://zoom.us/join?n=next'), { what: 'the link handed over', timeoutMs: 15_000 });
    assert.equal(fs.readFileSync(findFile(app.home.dir, 'permissions.json'), 'utf8'), before);
  });
});
