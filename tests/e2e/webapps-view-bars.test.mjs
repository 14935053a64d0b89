// An installed app's view in the real window: the passkey bar (closed by the user, the tab's
// notice goes); an agent on `kivo mcp` asking the user for a step in the app shows the hand-off
// bar until "Done" answers it; keys typed in the page reach the view, which narrows to its
// essentials below 520 px; a refused address marks the address field and a zoom shows its
// reset badge; the view cannot move to another window on this platform, for the
// user or an agent; an app without an icon shows its letter in the dock, and the settings name
// the workspaces that use an app by their initials; a page that cannot load is named after its
// app, also in a view that showed another app before. The app's page script as the window
// meets it: badge counts, theme colours, and a Control-click on a link opening outside the app.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Key } from 'selenium-webdriver';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { freshHome, interfaceFocus, invokeOk, openSettingsSection, settle, startApp, sleep, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { startSite } from './lib/webapp-site.mjs';

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

describe('the bars over a web app\'s page', { timeout: 110_000 }, () => {
  let app;
  let site;
  let wm;
  let client;
  let mail;
  let controlDir;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const q = async (css, what = css) => waitFor(async () => (await app.driver.findElements({ css }))[0], { what });
  const gone = (css, what) => waitFor(async () => (await app.driver.findElements({ css })).length === 0, { what });
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const liveTab = async () => {
    const tab = (await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === mail.id).tab;
    return (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab);
  };

  before(async () => {
    site = await startSite();
    wm = await startWindowManager();
    // A visible window keeps its control endpoint under the user's data folder.
    const h = freshHome();
    controlDir = path.join(h.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState(); return !!s && s.current !== null'),
      { what: 'the window to show a workspace' });
    mail = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/`, name: 'Fixture Mail' } });
    const ws = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    await invokeOk(app.driver, 'ws_catalog_member_op', { id: ws, op: { kind: 'webApps', op: 'add', value: mail.id } });
    await (await q(`[data-dock] [data-app="web:${mail.id}"]`, 'the app in the dock')).click();
    await q(`[data-webapp-view="${mail.id}"]`, 'the app\'s view');
    await waitFor(async () => (await liveTab())?.loading === false, { what: 'the app\'s page loaded' });
    client = new Client({ name: 'e2e-webapps-bars', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), stderr: 'pipe' }));
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    for (const res of site?.held ?? []) res.end();
    site?.server.close();
    wm?.kill();
  });

  // The script page's report of what the app script gave it, once it arrives after `from`.
  const scriptReport = async (from) => {
    const told = await waitFor(() => site.seen.slice(from).find((u) => u.startsWith('/app/told?setAppBadge') || u.startsWith('/app/told?TypeError')),
      { what: 'the script page to report' });
    return decodeURIComponent(told.slice('/app/told?'.length)).split(' | ');
  };
  const notices = () => js('return window.__notes');

  test('the page script refuses a negative or non-numeric badge and a notification made without new', async () => {
    await js(`window.__notes = [];
      window.__KIVO_INTERNALS__.listen('webapps:notify', (e) => { const p = e && e.payload !== undefined ? e.payload : e;
        if (p.app === arguments[0]) window.__notes.push([p.title, p.body, p.tag]); });`, mail.id);
    await invokeOk(app.driver, 'webapps_navigate', { id: mail.id, url: `${site.base}/app/script` });
    const parts = await scriptReport(0);
    const refused = 'TypeError: setAppBadge: the badge must be a non-negative number';
    assert.deepEqual(parts.slice(0, 3), [refused, refused, "TypeError: Failed to construct 'Notification'"]);
    // Notifications are on for the app: the page may show them, and the one it made arrives.
    assert.equal(parts[3], 'permission granted');
    assert.deepEqual(parts.slice(4), ['asked alike', 'shown', 'null,null,false']);
    await waitFor(async () => (await notices()).some((n) => JSON.stringify(n) === JSON.stringify(['Script check', 'b', 't'])), { what: 'the notification' });
    await waitFor(async () => (await notices()).some((n) => JSON.stringify(n) === JSON.stringify(['null', 'null', 'false'])), { what: 'the notification of odd values' });
  });

  test('the page\'s badge calls reach the dock as whole counts up to 99,999, whatever the page did to its JSON', async () => {
    await js(`window.__badges = [];
      window.__KIVO_INTERNALS__.listen('webapps:badge', (e) => { const p = e && e.payload !== undefined ? e.payload : e;
        if (p.app === arguments[0]) window.__badges.push(p.count); });`, mail.id);
    await invokeOk(app.driver, 'webapps_navigate', { id: mail.id, url: `${site.base}/app/badges` });
    await waitFor(() => js('return window.__badges.at(-1) === 4'), { what: 'the last badge of the run' });
    const counts = await js('return window.__badges');
    // The new document first drops what the page before it reported.
    while (counts[0] === null || counts[0] === 5) counts.shift();
    // 3.7, 250000, -1 and NaN (refused), 0.5, 6, null, no argument, "0", "x" (refused), 4
    assert.deepEqual(counts, [3, 99999, null, 6, null, 0, null, 4]);
  });

  test('the page\'s theme colour is sent as it changes: a repeat is not sent, a dark-scheme colour counts only while that scheme is on', async () => {
    await js(`window.__themes = [];
      window.__KIVO_INTERNALS__.listen('webapps:theme', (e) => { const p = e && e.payload !== undefined ? e.payload : e;
        if (p.app === arguments[0]) window.__themes.push(p.color); });`, mail.id);
    await invokeOk(app.driver, 'webapps_navigate', { id: mail.id, url: `${site.base}/app/theme` });
    await waitFor(() => js('return window.__themes.at(-1) === null && window.__themes.length > 1'), { what: 'the theme colour gone' });
    // The page says which scheme it is shown in.
    const dark = (await waitFor(() => site.seen.find((u) => u.startsWith('/app/told?theme-dark=')), { what: 'the page\'s scheme' })).endsWith('true');
    const want = dark ? ['#112233', '#445566', '#000000', '#778899', null] : ['#112233', '#445566', '#778899', null];
    assert.deepEqual(await js('return window.__themes'), want);
  });

  test('a refused passkey request shows why above the page, until the user closes it', async () => {
    await invokeOk(app.driver, 'webapps_navigate', { id: mail.id, url: `${site.base}/app/passkey` });
    // This engine offers pages no WebAuthn at all: the sign-in page finds no credentials
    // container, so no request fails and the back end raises no notice of its own. The notice
    // comes in as the back end's tab event carries it, through the window shell's event path.
    await waitFor(() => site.seen.includes('/app/told?no%20credentials'), { what: 'the page without passkeys' });
    const tab = await liveTab();
    await js('return window.__KIVO_INTERNALS__.emit("browser:tab", arguments[0])', { ...tab, passkey: { origin: site.base, op: 'signIn', at: Date.now() } });
    const bar = await q(`[data-webapp-view="${mail.id}"] [data-webapp-passkey]`, 'the passkey bar');
    assert.equal(await js('return arguments[0].textContent', bar),
      `127.0.0.1:${site.port} asked for a passkey or security key. kivo can't use passkeys yet — choose another way to sign in.×`);
    assert.equal((await app.driver.findElements({ xpath: '//*[@data-webapp-passkey]//button[starts-with(normalize-space(), "Open in")]' })).length, 0,
      'no other browser is named here');
    await painted(app.driver);
    shot('webapp-passkey-bar.png');
    // Closing answers the back end, which clears the tab's notice.
    await (await bar.findElement({ css: 'button[aria-label="Close"]' })).click();
    await gone('[data-webapp-passkey]', 'the passkey bar closed');
    assert.ok(!(await liveTab()).passkey);
  });

  test('an agent\'s hand-off shows its request above the page, and "Done" answers the agent', async () => {
    await invokeOk(app.driver, 'webapps_navigate', { id: mail.id, url: `${site.base}/app/` });
    const answer = client.callTool({ name: 'kivo_run', arguments: { action: 'webapps.handoff', args: { app: mail.id, message: 'Sign in with your security key' } } },
      undefined, { timeout: 60_000 });
    const bar = await q(`[data-webapp-view="${mail.id}"] [data-webapp-handoff]`, 'the hand-off bar');
    assert.equal(await js('return arguments[0].textContent', bar), 'e2e-webapps-bars 1.0.0 needs you: Sign in with your security keyDoneNot now');
    await painted(app.driver);
    shot('webapp-handoff-bar.png');
    await (await bar.findElement({ xpath: './/button[normalize-space()="Done"]' })).click();
    const r = await answer;
    assert.equal(r.isError === true, false, textOf(r));
    await gone('[data-webapp-handoff]', 'the hand-off bar gone');
  });

  test('keys typed in the app\'s page reach its view: Ctrl+F opens the find bar, Ctrl+L the address; a narrow view keeps the essentials', async () => {
    await invokeOk(app.driver, 'webapps_navigate', { id: mail.id, url: `${site.base}/app/` });
    await waitFor(async () => (await liveTab())?.loading === false, { what: 'the app\'s page loaded' });
    const view = `[data-webapp-view="${mail.id}"]`;
    const origin = () => {
      const info = execFileSync('xwininfo', ['-name', 'kivo']).toString();
      return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
    };
    const clickPage = async () => {
      const r = await js('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]', `[data-webapp-surface="${mail.id}"]`);
      const [ox, oy] = origin();
      execFileSync('xdotool', ['mousemove', String(Math.round(ox + r[0])), String(Math.round(oy + r[1])), 'click', '1']);
      await interfaceFocus(app.driver, false, 'the keyboard in the app\'s page');
    };
    // However the find bar is closed (its own Close, or the header's button that opened it),
    // the keyboard goes back to the page.
    for (const [how, closer] of [
      ['Close', () => app.driver.findElement({ xpath: `//*[@data-webapp-view="${mail.id}"]//*[@data-webapp-find]//button[normalize-space()="Close"]` })],
      ['the header\'s button', () => q(`${view} [data-webapp-header] button[aria-label="Find in page"]`)],
    ]) {
      await clickPage();
      execFileSync('xdotool', ['key', 'ctrl+f']);
      await q(`${view} [data-webapp-find]`, 'the find bar opened from the page');
      await interfaceFocus(app.driver, true, 'the keyboard in the find bar');
      // What the user types next goes into the bar, not into the page.
      await js('const i = document.querySelector(arguments[0] + " [data-webapp-find] input"); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(i, ""); i.dispatchEvent(new Event("input", { bubbles: true }))', view);
      execFileSync('xdotool', ['type', '--delay', '20', 'inbox']);
      await waitFor(() => js('return document.querySelector(arguments[0] + " [data-webapp-find] input")?.value === "inbox"', view), { what: 'the query typed into the find bar' });
      await (await closer()).click();
      await gone(`${view} [data-webapp-find]`, `the find bar closed by ${how}`);
      await interfaceFocus(app.driver, false, `the keyboard back in the page after ${how}`);
    }
    await clickPage();
    execFileSync('xdotool', ['key', 'ctrl+l']);
    await waitFor(() => js('return document.activeElement?.matches("[data-webapp-address]") ?? false'), { what: 'the address field focused from the page' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();

    // Narrowed below 520 px (as a split beside other views makes it), the header keeps back,
    // reload, the address and the menu. The window itself does not get that narrow here.
    const buttons = () => js('return [...document.querySelectorAll(arguments[0] + " [data-webapp-header] button")].map((b) => b.getAttribute("aria-label")).filter(Boolean)', view);
    assert.deepEqual(await buttons(), ['Back', 'Forward', 'Reload', 'Home page', 'Find in page', 'Open in browser', 'App menu']);
    assert.equal(await js('return document.querySelector(arguments[0]).hasAttribute("data-narrow")', view), false);
    await js('document.querySelector(arguments[0]).style.width = "480px"', view);
    await waitFor(async () => JSON.stringify(await buttons()) === JSON.stringify(['Back', 'Reload', 'App menu']), { what: 'the narrow header' });
    assert.equal(await js('return document.querySelector(arguments[0] + " [data-webapp-address-shown]")?.textContent ?? null', view), `127.0.0.1:${site.port}`,
      'the address shows its host alone');
    await painted(app.driver);
    shot('webapp-narrow-view.png');
    await js('document.querySelector(arguments[0]).style.width = ""', view);
    await waitFor(async () => (await buttons()).length === 7, { what: 'the wide header again' });
  });

  test('while the page loads the reload button is "Stop" and stops it; then it is "Reload" again', async () => {
    const view = `[data-webapp-view="${mail.id}"]`;
    const reload = () => js('const b = document.querySelector(`${arguments[0]} [data-webapp-header] button[aria-label="Stop"], ${arguments[0]} [data-webapp-header] button[aria-label="Reload"]`); return b && [b.getAttribute("aria-label"), b.title]', view);
    await invokeOk(app.driver, 'webapps_navigate', { id: mail.id, url: `${site.base}/app/slow` });
    await waitFor(async () => JSON.stringify(await reload()) === JSON.stringify(['Stop', 'Stop']), { what: 'the Stop button while the page loads' })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await reload())}`); });
    await (await q(`${view} [data-webapp-header] button[aria-label="Stop"]`)).click();
    await waitFor(async () => (await liveTab())?.loading === false, { what: 'the page stopped' });
    // The header draws the tab's record with the next frame, after the store has it.
    await waitFor(async () => JSON.stringify(await reload()) === JSON.stringify(['Reload', 'Reload (Ctrl+R)']), { what: 'the Reload button again' })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await reload())}`); });
  });

  test('the address field: a refused address marks it with the reason; a zoom other than 100 % shows a badge that resets it', async () => {
    const view = `[data-webapp-view="${mail.id}"]`;
    const field = await q(`${view} [data-webapp-address]`, 'the address field');
    // The host drawn over the field takes the click and gives the field the focus.
    await (await q(`${view} [data-webapp-address-shown]`, 'the address shown')).click();
    await waitFor(() => js('return document.activeElement === arguments[0]', field), { what: 'the field focused' });
    // Focusing selects the whole address: what is typed replaces it.
    assert.equal(await js('return arguments[0].selectionStart === 0 && arguments[0].selectionEnd === arguments[0].value.length', field), true);
    // Enter on the address as shown, not edited, loads it again.
    const shownPath = new URL(await field.getAttribute('value')).pathname;
    const before = site.seen.length;
    await field.sendKeys(Key.ENTER);
    await waitFor(() => site.seen.slice(before).includes(shownPath), { what: 'the shown address loaded again' });
    await (await q(`${view} [data-webapp-address-shown]`, 'the address shown')).click();
    await waitFor(() => js('return document.activeElement === arguments[0]', field), { what: 'the field focused for typing' });
    await field.sendKeys('hello world', Key.ENTER);
    await waitFor(async () => (await field.getAttribute('aria-invalid')) === 'true', { what: 'the field marked invalid' });
    const toast = await waitFor(() => js('return [...document.querySelectorAll("[data-toast=error]")].map((t) => t.textContent).find((t) => t.includes("hello world")) ?? null'),
      { what: 'the refusal toast' });
    assert.ok(toast.includes('\u201chello world\u201d is not a web address \u2014 enter a web address (a link or a host like '), toast);
    await field.sendKeys(Key.ESCAPE);
    await waitFor(async () => (await field.getAttribute('aria-invalid')) === null, { what: 'Escape drops the error' });
    // Zoomed with Ctrl+= in the view, the badge shows the zoom (once the field lets go) and resets it.
    await (await q(`${view} [data-webapp-address-shown]`, 'the address shown')).click();
    await waitFor(() => js('return document.activeElement === arguments[0]', field), { what: 'the field focused again' });
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('=').keyUp(Key.CONTROL).perform();
    await field.sendKeys(Key.ESCAPE);
    const badge = await q(`${view} [data-webapp-zoom]`, 'the zoom badge');
    assert.equal(await badge.getText(), '110%');
    await waitFor(async () => (await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === mail.id).zoom === 1.1, { what: 'the zoom kept for the app' });
    assert.equal(await badge.getAttribute('title'), 'Zoom \u2014 reset (Ctrl+0)');
    await badge.click();
    await gone(`${view} [data-webapp-zoom]`, 'the badge gone at 100 %');
  });

  test('the view stays in its window: a separate window is offered and refused here, and refused to an agent with what to do instead', async () => {
    const refused = 'Moving a web app to another window is not available on Linux in this version of kivo: open it from the dock in the other window instead';
    const viewRefused = 'Not available on this OS yet: moving web apps to another window';
    const windows = async () => (await invokeOk(app.driver, 'window_list', {})).length;
    const before = await windows();
    const refusals = () => js('return window.__KIVO_STORES__.useUi.getState().toasts.filter((t) => t.message === arguments[0]).length', viewRefused);
    // Each offer of the move, picked, is refused with the reason; the view stays.
    const pickMove = async (what) => {
      const seen = await refusals();
      const item = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Open in separate window")]' }))[0],
        { what: `Open in separate window in ${what}` });
      await js('arguments[0].scrollIntoView({ block: "nearest" }); arguments[0].click()', item);
      await waitFor(async () => (await refusals()) > seen, { what: `the refusal from ${what}` });
    };
    await js('window.__KIVO_STORES__.useUi.setState({ toasts: [] })');
    // The app's own menu offers the move.
    await (await q(`[data-webapp-view="${mail.id}"] button[aria-label="App menu"]`, 'the app menu')).click();
    await waitFor(async () => (await app.driver.findElements({ css: '[role=menu] [role^=menuitem]' })).length > 0, { what: 'the app menu open' });
    assert.equal((await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Open in separate window")]' })).length, 1);
    const quit = await js('return [...document.querySelectorAll("[role=menu] [role^=menuitem]")].map((e) => e.textContent).find((t) => t.startsWith("Quit ")) ?? null');
    // Quitting names the memory it gives back when it is known, as the memory panel writes it.
    const tab = (await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === mail.id).tab;
    const row = (await invokeOk(app.driver, 'browser_memory', {})).tabs.find((r) => r.id === tab);
    // No page's memory is read here, so it names none.
    assert.equal(row?.footprint, null, JSON.stringify(row));
    assert.match(quit ?? '', /^Quit Fixture Mail\s*frees memory$/, `the quit row: ${quit}`);
    shot('webapp-app-menu.png');
    await pickMove('the app menu');
    // So do the view's header, with its separate-window button, and the header's menu.
    const viewId = await js('return Object.values(window.__KIVO_STAGE__.getState().views).find((v) => v.app === arguments[0])?.id ?? null', `web:${mail.id}`);
    const inPanel = await js('return window.__KIVO_STAGE__.getState().panel === arguments[0]', viewId);
    const header = await q(inPanel ? '[data-app-panel] [data-app-header="panel"]' : `[data-view-header="${viewId}"]`, 'the view header');
    const seen = await refusals();
    await (await header.findElement({ css: '[data-control="window"]' })).click();
    await waitFor(async () => (await refusals()) > seen, { what: 'the refusal from the header button' });
    await app.driver.actions().contextClick(header).perform();
    await waitFor(async () => (await app.driver.findElements({ css: '[role=menu] [role^=menuitem]' })).length > 0, { what: 'the view menu open' });
    const rows = await js('return [...document.querySelectorAll("[role=menu] [role^=menuitem]")].map((e) => e.textContent)');
    assert.ok(rows.some((r) => r.startsWith('Hide')) || rows.length > 1, `the view menu: ${rows}`);
    assert.ok(rows.some((r) => r.startsWith('Open in separate window')), `the move offered in the view menu: ${rows}`);
    shot('webapp-view-menu.png');
    await pickMove('the view menu');
    await painted(app.driver);
    shot('webapp-view-move-refused.png');
    assert.equal(await windows(), before, 'no window opened');
    assert.equal((await app.driver.findElements({ css: `[data-webapp-view="${mail.id}"]` })).length, 1, 'the view stayed here');
    const r = await client.callTool({ name: 'kivo_run', arguments: { action: 'webapps.move', args: { app: mail.id, window: 'main' } } });
    assert.equal(r.isError, true);
    assert.match(textOf(r), new RegExp(refused));
  });

  test('an app whose page cannot load says so under its own name, also in a view that showed another app before', async () => {
    // A port that nothing listens on any more: the page's load is refused.
    const closed = await new Promise((resolve) => {
      const s = http.createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
    });
    const start = `http://127.0.0.1:${closed}/app/`;
    const gone = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: start, name: 'Gone Mail', icon: null } });
    const ws = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    await invokeOk(app.driver, 'ws_catalog_member_op', { id: ws, op: { kind: 'webApps', op: 'add', value: gone.id } });
    await (await q(`[data-dock] [data-app="web:${gone.id}"]`, 'the app in the dock')).click();
    const view = `[data-webapp-view="${gone.id}"]`;
    const text = await waitFor(() => js('const h = document.querySelector(arguments[0] + " [data-webapp-surface]"); return h && h.innerText.includes("Couldn\'t open") ? h.innerText : null', view),
      { what: 'the error panel' });
    assert.ok(text.includes('Couldn\'t open Gone Mail'), text);
    assert.ok(text.includes(start), text);
    // The field shows the page's own address, drawn as its host and path.
    assert.equal(await js('return document.querySelector(arguments[0] + " [data-webapp-address]").value', view), start);
    await painted(app.driver);
    shot('webapp-load-error.png');
  });

  test('an app without an icon shows its letter in the dock; its settings row names the workspaces by their initials', async () => {
    const plain = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/out`, name: 'beta tools', icon: null } });
    const ws = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    const client2 = await settle(app.driver, '() => window.__KIVO_WORKSPACES__.createWorkspace({ name: "Client Work", show: false })');
    for (const w of [ws, client2]) await invokeOk(app.driver, 'ws_catalog_member_op', { id: w, op: { kind: 'webApps', op: 'add', value: plain.id } });
    const entry = await q(`[data-dock] [data-app="web:${plain.id}"] svg text`, 'the letter icon in the dock');
    assert.equal(await js('return arguments[0].textContent', entry), 'B');
    await openSettingsSection(app.driver, 'webapps');
    const chips = await waitFor(async () => {
      const c = await js('return [...document.querySelectorAll(`[data-webapp-row="${arguments[0]}"] [data-webapp-ws-chip]`)].map((e) => [e.textContent, e.title])', plain.id);
      return c.length === 2 ? c : null;
    }, { what: 'the workspace chips' });
    const name = await js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return s.defs[arguments[0]].name', ws);
    assert.deepEqual(chips, [[name.slice(0, 1).toUpperCase() + name.slice(1, 2).toLowerCase(), name], ['CW', 'Client Work']]);
    await painted(app.driver);
    shot('webapp-letter-and-chips.png');
  });

  // Last: the browser tab it opens takes the window's stage from the app's view.
  test('a Control-click on a link in the page\'s shadow root opens it outside the app, and the app stays on its page', async () => {
    await (await q(`[data-dock] [data-app="web:${mail.id}"]`, 'the app in the dock')).click();
    await q(`[data-webapp-surface="${mail.id}"]`, 'the app\'s page on screen');
    const before = site.seen.length;
    await invokeOk(app.driver, 'webapps_navigate', { id: mail.id, url: `${site.base}/app/links` });
    await waitFor(() => site.seen.slice(before).includes('/app/told?links-ready'), { what: 'the links page' });
    const tabsBefore = (await invokeOk(app.driver, 'browser_state', {})).tabs.length;
    const [x, y] = await js(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];`, `[data-webapp-surface="${mail.id}"]`);
    execFileSync('xdotool', ['mousemove', String(x), String(y)]);
    execFileSync('xdotool', ['keydown', 'ctrl', 'click', '1', 'keyup', 'ctrl']);
    const opened = await waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.url === `${site.base}/out?shadow`),
      { what: 'the shadow link opened in a browser tab' });
    assert.equal(opened.session.kind === 'app', false, 'opened outside the app');
    assert.ok(site.seen.includes('/app/told?ctrl-click-taken=true'), 'the app\'s script took the click');
    assert.equal((await liveTab()).url, `${site.base}/app/links`, 'the app stays on its page');
    assert.equal((await invokeOk(app.driver, 'browser_state', {})).tabs.length, tabsBefore + 1);
  });

  test('with notifications off, a page opened afterwards is told "denied", shows nothing, and still gets its show callback', async () => {
    await invokeOk(app.driver, 'webapps_close', { id: mail.id });
    await invokeOk(app.driver, 'webapps_update', { id: mail.id, patch: { notifications: false } });
    try {
      await js('window.__notes = []');
      const from = site.seen.length;
      await invokeOk(app.driver, 'webapps_navigate', { id: mail.id, url: `${site.base}/app/script` });
      const parts = await scriptReport(from);
      assert.equal(parts[3], 'permission denied');
      assert.deepEqual(parts.slice(4), ['asked alike', 'shown', 'null,null,false']);
      // The page's own report went out after its notification would have: none came.
      await sleep(500);
      assert.deepEqual(await notices(), []);
    } finally {
      await invokeOk(app.driver, 'webapps_update', { id: mail.id, patch: { notifications: true } });
    }
  });
});
