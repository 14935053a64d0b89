// The address box says what a tab pretends to be: an agent turns on dark mode and no network
// through `kivo mcp`, the user picks a phone from the Developer menu, and the chips beside the
// address name each and end it with a click, which leaves the keyboard on the address field;
// the offline error page has the Offline badge.
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { startApp, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';
import { painted } from './lib/paint.mjs';

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
const NOTES = '<!doctype html><html><head><title>Notes</title></head><body><h1>Notes</h1></body></html>';

describe('emulation and device chips in the address box', { timeout: 110_000 }, () => {
  let app;
  let pages;
  let client;
  let tab;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const mcp = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    assert.notEqual(r.isError, true, `${action}: ${textOf(r)}`);
    return JSON.parse(textOf(r));
  };
  const chip = (kind) => js(`const c = document.querySelector("[data-browser-${kind}-chip]"); return c ? { text: c.textContent, title: c.title, label: c.getAttribute("aria-label") } : null`);

  before(async () => {
    pages = await startPageServer({ '/notes.html': NOTES });
    app = await startApp({ control: { enabled: true, external: true } });
    const controlDir = path.join(app.home.headlessHome, 'control');
    client = new Client({ name: 'e2e-address-chips', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), stderr: 'pipe' }));
    await waitFor(async () => ((await client.callTool({ name: 'kivo_run', arguments: { action: 'browser.tabs', args: {} } })).isError ? null : true), { what: 'the browser actions offered' });
    const dock = await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="browser"]' }))[0], { what: 'the dock button' });
    await dock.click();
    const field = await waitFor(async () => (await app.driver.findElements({ css: '[data-browser-address]' }))[0], { what: 'the address bar' });
    await field.click();
    await field.sendKeys(`127.0.0.1:${pages.port}/notes.html`, Key.ENTER);
    tab = await waitFor(() => js('const t = Object.values(window.__KIVO_BROWSER__.useBrowser.getState().tabs)[0]; return t && t.title === "Notes" && !t.loading ? t.id : null'), { what: 'the page loaded' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    pages?.close();
  });

  test('dark and offline from browser.emulate show one chip, in the warning colour, and the offline error names the badge', async () => {
    assert.equal(await chip('emulation'), null);
    await mcp('browser.emulate', { tab, colorScheme: 'dark', offline: true });
    const shown = await waitFor(() => chip('emulation'), { what: 'the emulation chip' });
    assert.deepEqual(shown, { text: 'Offline · Dark', title: 'Emulated in this tab: Offline · Dark — end it', label: 'Emulated: Offline · Dark. End it' });
    assert.ok(await js('return document.querySelector("[data-browser-emulation-chip]").className.includes("bg-warning")'));
    // A reload asks the network for the page: refused, but the view still shows the page, so
    // the tab shows it and no failure.
    const loadsOf = () => js('return window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]]', tab);
    await js('const b = document.querySelector("[aria-label=Reload]"); b.click()');
    // The refusal is told 60 ms after it: what the tab says once that has passed.
    await new Promise((r) => setTimeout(r, 500));
    await waitFor(async () => (!(await loadsOf()).loading ? true : null), { what: 'the reload ended' });
    assert.equal((await loadsOf()).loadError, undefined);
    assert.equal((await loadsOf()).url, `http://127.0.0.1:${pages.port}/notes.html`);
    // From an empty view the page's address is refused and nothing else is there to show: the
    // error page points at the badge.
    const field = await app.driver.findElement({ css: '[data-browser-address]' });
    for (const address of ['about:blank', `127.0.0.1:${pages.port}/notes.html`]) {
      await field.click();
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
      await field.sendKeys(address, Key.ENTER);
      if (address === 'about:blank') await waitFor(async () => ((await loadsOf()).url === 'about:blank' && !(await loadsOf()).loading ? true : null), { what: 'the empty view' });
    }
    await waitFor(() => js('return window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]].loadError ?? null', tab), { what: 'the offline error' });
    await waitFor(() => js('return document.body.textContent.includes("the Offline badge in its address bar") || null'), { what: 'the offline error shown' });
    assert.equal((await chip('emulation'))?.text, 'Offline · Dark');
    await painted(app.driver, { what: 'the offline error' });
    shot('browser-chip-offline.png');
    // The chip holds the keyboard as a person's Tab would leave it there.
    await js('document.querySelector("[data-browser-emulation-chip]").focus()');
    await (await app.driver.findElement({ css: '[data-browser-emulation-chip]' })).click();
    await waitFor(async () => ((await chip('emulation')) === null ? true : null), { what: 'the chip gone with the emulation' });
    // The keyboard the chip held goes to the address field beside it, not to nowhere.
    await waitFor(() => js('return document.activeElement?.matches("[data-browser-address]") || null'), { what: 'the keyboard on the address field' });
    assert.equal(await js('return window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]].emulation ?? null', tab), null);
    await mcp('browser.emulate', { tab, colorScheme: 'dark' });
    assert.equal((await waitFor(() => chip('emulation'), { what: 'the dark chip' })).text, 'Dark');
    assert.ok(!(await js('return document.querySelector("[data-browser-emulation-chip]").className.includes("bg-warning")')));
    await painted(app.driver, { what: 'the dark chip' });
    shot('browser-chip-dark.png');
  });

  test('a device from the Developer menu shows its size chip; a click fills the view again', async () => {
    await (await app.driver.findElement({ css: '[aria-label="Developer"]' })).click();
    const entry = await waitFor(() => js('return [...document.querySelectorAll("[role^=menuitem]")].find((e) => e.textContent.startsWith("Device…")) ?? null'), { what: 'the Device entry' });
    await entry.click();
    const phone = await waitFor(() => js('return [...document.querySelectorAll("[role^=menuitem]")].find((e) => e.textContent.startsWith("iPhone 15")) ?? null'), { what: 'the iPhone 15 entry' });
    await phone.click();
    const device = await waitFor(() => chip('device'), { what: 'the device chip' });
    assert.deepEqual(device, { text: 'iPhone 15 · 393×852', title: 'Device size — back to filling the view', label: null });
    // The phone brings its user agent and pixel ratio, which the emulation chip names too.
    await waitFor(async () => ((await chip('emulation'))?.text === 'Dark · iPhone Safari · 3×' ? true : null), { what: 'the emulation chip naming the phone' });
    await painted(app.driver, { what: 'the device chip' });
    shot('browser-chip-device.png');
    await js('document.querySelector("[data-browser-device-chip]").focus()');
    await (await app.driver.findElement({ css: '[data-browser-device-chip]' })).click();
    await waitFor(async () => ((await chip('device')) === null ? true : null), { what: 'the device chip gone' });
    await waitFor(() => js('return document.activeElement?.matches("[data-browser-address]") || null'), { what: 'the keyboard on the address field' });
    assert.equal(await js('return !!document.querySelector("[data-browser-surface][data-device]")'), false);
  });
});
