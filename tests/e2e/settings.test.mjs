// The settings app and the update screens in the real view: a kivo://settings/dock link
// opens the app on the dock section and moving "Browser" down writes dock.order; the dock's
// update chip and the blocking screen of a required release, driven by a release host over
// HTTPS on loopback; and a visible window's screenshots of the settings app and the update
// screens (kept in KIVO_E2E_SHOTS when it is set).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { execFileSync } from 'node:child_process';
import { findFile, invoke, sleep, startApp, startWindowManager, viewShot, waitFor } from './lib/harness.mjs';
import { pointAt } from './lib/xpointer.mjs';
import { painted } from './lib/paint.mjs';
import { startReleaseHost } from './lib/releases.mjs';

const NEW_VERSION = '1.2.0';

describe('settings app and update screens in the real view', { timeout: 240_000 }, () => {
  let app;
  let host;
  let tmp;
  const release = { required: false };
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    tmp = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'kivo-e2e-upd-'));
    host = await startReleaseHost(tmp, {
      version: NEW_VERSION,
      packageBytes: () => Buffer.from('#!/bin/sh\nexit 0\n'),
      release: () => ({ extra: { required: release.required } }),
    });
    const installed = path.join(tmp, 'kivo-desktop');
    fs.writeFileSync(installed, '#!/bin/sh\n', { mode: 0o755 });
    app = await startApp({ env: { ...host.env(installed), KIVO_HEADLESS_SIZE: '1280x800' } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
  });

  after(async () => {
    await app?.stop();
    host?.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('kivo://settings/dock opens the settings app on the dock section', async () => {
    // The link arrives the way the desktop hands it over: as the deep-link plugin's delivery.
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings/dock"])');
    await waitFor(() => js('const a = document.querySelector("[data-settings-app]"); return a && a.dataset.settingsCurrent === "dock"'),
      { what: 'the settings app on the dock section' });
    assert.equal(await js('return document.querySelector("[data-settings-section][aria-current=page]").dataset.settingsSection'), 'dock');
    assert.equal(await js('return document.querySelector("nav[aria-label=\\"Settings sections\\"]") !== null'), true);
    const rows = await js('return [...document.querySelectorAll("ol[aria-label=\\"Built-in apps in dock order\\"] [data-dock-row]")].map((e) => e.dataset.dockRow)');
    assert.deepEqual(rows.slice(0, 6), ['files', 'browser', 'terminal', 'boards', 'git', 'pulls']);
    assert.equal(await js('return document.querySelector("[aria-label=\\"Move Files up\\"]").disabled'), true);
    assert.equal(await js('return [...document.querySelectorAll("button")].find((b) => b.textContent === "Reset to default order").disabled'), true);
  });

  test('moving Browser down stores the whole order in settings.json', async () => {
    const rowsBefore = await js('return [...document.querySelectorAll("ol[aria-label=\\"Built-in apps in dock order\\"] [data-dock-row]")].map((e) => e.dataset.dockRow)');
    await app.driver.findElement(By.css('[aria-label="Move Browser down"]')).click();
    const expected = ['files', 'terminal', 'browser', 'boards', 'git', 'pulls', ...rowsBefore.slice(6)];
    const file = await waitFor(() => {
      const f = findFile(app.home.dir, 'settings.json');
      if (!f) return null;
      const doc = JSON.parse(fs.readFileSync(f, 'utf8'));
      return JSON.stringify(doc.dock?.order) === JSON.stringify(expected) ? f : null;
    }, { what: 'settings.json to hold the new order', timeoutMs: 10_000 });
    assert.ok(file);
    // The dock follows, and focus stays on the moved row's button.
    const dock = await js('return [...document.querySelectorAll("[data-dock-builtins] [data-app]")].map((e) => e.dataset.app)');
    assert.deepEqual(dock.slice(0, 3), ['files', 'terminal', 'browser']);
    assert.equal(await js('return document.activeElement && document.activeElement.getAttribute("aria-label")'), 'Move Browser down');
    assert.equal(await js('return [...document.querySelectorAll("button")].find((b) => b.textContent === "Reset to default order").disabled'), false);
  });

  test('the general section and an unknown section show General', async () => {
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings/no-such-section"])');
    await waitFor(() => js('const a = document.querySelector("[data-settings-app]"); return a && a.dataset.settingsCurrent === "general"'),
      { what: 'the general section' });
    assert.equal(await js('return document.querySelector("[role=radiogroup][aria-label=Theme]") !== null'), true);
  });

  test('a found update shows the chip in the dock and the updates section', async () => {
    const checked = await invoke(app.driver, 'updates_check');
    assert.ok(checked.ok, checked.error);
    assert.equal(checked.value.phase, 'ready');
    const label = await waitFor(() => js('const c = document.querySelector("[data-dock] [data-update-chip=ready]"); return c && c.getAttribute("aria-label")'),
      { what: 'the update chip' });
    assert.equal(label, `Update ready · Restart (kivo ${NEW_VERSION})`);
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings/updates"])');
    const hint = await waitFor(() => js('const r = document.querySelector("[data-settings-row=version]"); return r && r.textContent'),
      { what: 'the updates section' });
    assert.match(hint, new RegExp(`kivo ${NEW_VERSION.replace(/\./g, '\\.')} is ready\\. It installs when you restart or quit kivo\\.`));
    assert.match(hint, /kivo 1\.1\.3/);
    assert.equal(await js('return [...document.querySelectorAll("button")].some((b) => b.textContent === "Restart to update")'), true);
  });

  test('a release marked required shows the blocking screen over everything', async () => {
    release.required = true;
    const checked = await invoke(app.driver, 'updates_check');
    assert.ok(checked.ok, checked.error);
    assert.equal(checked.value.available.required, true);
    const title = await waitFor(() => js('const d = document.querySelector("[role=alertdialog][aria-labelledby=kivo-unsupported-title]"); return d && document.getElementById("kivo-unsupported-title").textContent'),
      { what: 'the blocking screen' });
    assert.equal(title, 'This version of kivo is no longer supported');
    const text = await js('return document.querySelector("[role=alertdialog]").textContent');
    assert.match(text, /kivo 1\.1\.3 has to be updated to keep working \(kivo 1\.2\.0 is ready\)\. Your projects and files are not touched\./);
    assert.equal(await js('return [...document.querySelectorAll("[role=alertdialog] button")].map((b) => b.textContent).join()'), 'Update now');
    assert.equal(await js('return document.activeElement && document.activeElement.getAttribute("role")'), 'alertdialog');
  });

  test('with a terminal busy, "Update now" asks above the blocking screen, and its buttons take the pointer', async () => {
    const folder = path.join(tmp, 'proj');
    fs.mkdirSync(folder, { recursive: true });
    const { root } = (await invoke(app.driver, 'project_open', { path: folder })).value;
    await js('window.__busyChannel = window.__KIVO_INTERNALS__.transformCallback(() => {})');
    const spawned = await invoke(app.driver, 'pty_spawn', { root, cols: 80, rows: 24, onData: { __channel: await js('return window.__busyChannel') } });
    assert.ok(spawned.ok, spawned.error);
    const { id } = spawned.value;
    try {
      // Typed text may be lost while the shell starts: typed again until sleep is in front (a
      // terminal counts as busy before its shell is first seen there, too).
      await waitFor(async () => {
        const rows = (await invoke(app.driver, 'pty_list')).value ?? [];
        if (rows.find((r) => r.id === id)?.program === 'sleep') return true;
        await invoke(app.driver, 'pty_write', { id, data: 'sleep 60\n' });
        await sleep(300);
        return false;
      }, { what: 'sleep running in the terminal', timeoutMs: 20_000 });
      await app.driver.findElement(By.xpath('//*[@role="alertdialog"]//button[normalize-space(.)="Update now"]')).click();
      const question = await waitFor(async () => (await app.driver.findElements(By.xpath('//*[@role="dialog"][contains(., "kivo will restart")]')))[0],
        { what: 'the restart question' });
      assert.match(await js('return arguments[0].textContent', question), /A terminal is running sleep\. Restarting closes every terminal and stops what runs in it\./);
      // What lies under the middle of each button is the button itself, not the blocking screen.
      const hits = await js(`return ["Restart now", "Restart when idle"].map((label) => {
        const b = [...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent === label);
        const r = b.getBoundingClientRect();
        const top = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        return b === top || b.contains(top);
      })`);
      assert.deepEqual(hits, [true, true]);
      if (process.env.KIVO_E2E_SHOTS) {
        await sleep(600); // the question's fade-in
        await viewShot(app, 'update-blocking-question.png');
      }
      await app.driver.findElement(By.xpath('//*[@role="dialog"]//button[normalize-space(.)="Restart when idle"]')).click();
      await waitFor(async () => (await invoke(app.driver, 'updates_status')).value?.whenIdle === true, { what: 'the install armed for idle terminals' });
      assert.equal(await js('return document.querySelector(\'[role="dialog"]\') === null'), true, 'the question closed');
    } finally {
      // Left armed, the install would run once the terminal is gone.
      await invoke(app.driver, 'updates_cancel_idle').catch(() => {});
      await invoke(app.driver, 'pty_kill', { id }).catch(() => {});
    }
  });
});

// Headless windows sit off-screen, so the screens are photographed in a visible run. A
// desktop run never takes a release host from its environment, so the window is handed
// update states as the back end would emit them.
describe('settings and update screens on the display', { timeout: 120_000 }, () => {
  test('a desktop run ignores the test release host; the screens paint in a visible window', async () => {
    const dir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'kivo-e2e-desk-'));
    const host = await startReleaseHost(dir, { version: NEW_VERSION, packageBytes: () => Buffer.from('#!/bin/sh\n') });
    const installed = path.join(dir, 'kivo-desktop');
    fs.writeFileSync(installed, '#!/bin/sh\n', { mode: 0o755 });
    const wm = await startWindowManager();
    const visible = await startApp({ env: { ...host.env(installed), KIVO_HEADLESS: '0' } });
    const js = (code, ...args) => visible.driver.executeScript(code, ...args);
    const shots = process.env.KIVO_E2E_SHOTS || visible.home.dir;
    fs.mkdirSync(shots, { recursive: true });
    const shoot = async (name) => {
      await painted(visible.driver);
      const file = path.join(shots, name);
      execFileSync('import', ['-window', 'root', file]);
      const colours = Number(execFileSync('identify', ['-format', '%k', file]).toString());
      assert.ok(colours > 16, `${name} has only ${colours} colours`);
    };
    const state = (extra) => ({
      version: '1.1.3', active: true, inactiveReason: null, channel: 'stable', autoDownload: true, phase: 'idle',
      available: null, progress: null, lastCheck: null, error: null, whenIdle: false, whatsNew: null,
      installedNotes: null, needsMove: false, ...extra,
    });
    try {
      await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
      // The desktop copy run from the build is not an installed app: its status says so.
      const status = await invoke(visible.driver, 'updates_status');
      assert.ok(status.ok, status.error);
      assert.equal(status.value.active, false);
      assert.equal(status.value.inactiveReason, 'not running from an installed app');
      const checked = await invoke(visible.driver, 'updates_check');
      assert.ok(checked.ok, checked.error);
      assert.equal(checked.value.phase, 'idle');
      assert.equal(checked.value.lastCheck, null);
      assert.deepEqual(host.seen, [], 'a desktop run asked the test release host');
      await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings/dock"])');
      await waitFor(() => js('const a = document.querySelector("[data-settings-app]"); return a && a.dataset.settingsCurrent === "dock"'),
        { what: 'the dock section' });
      await shoot('settings-dock.png');
      await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings/general"])');
      await waitFor(() => js('return !!document.querySelector("[data-settings-section-body=general]")'), { what: 'the general section' });
      await shoot('settings-general.png');
      await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings/updates"])');
      await waitFor(() => js('const r = document.querySelector("[data-settings-row=version]"); return r && r.textContent.includes("Updates are off here (not running from an installed app).")'),
        { what: 'the updates section of a copy that is not installed' });
      await js('return window.__KIVO_INTERNALS__.emit("updates:state", arguments[0])',
        state({ phase: 'ready', available: { version: '1.2.0', notes: 'Faster start\nFewer bugs', date: null, required: false } }));
      await waitFor(() => js('return !!document.querySelector("[data-update-chip=ready]")'), { what: 'the chip' });
      // Where updates are off, the switch still shows the stored choice, and can change it.
      assert.deepEqual(await js('const s = document.querySelector("[role=switch][aria-label=\\"Automatically download updates\\"]"); return [s.getAttribute("aria-checked"), s.disabled]'),
        ['true', false]);
      await shoot('settings-updates.png');
      // The chip's tooltip is the dock's own, beside it on the right, with a faint way out.
      await js('return window.__KIVO_INTERNALS__.emit("updates:state", arguments[0])',
        state({ phase: 'ready', whenIdle: true, available: { version: '1.2.0', notes: null, date: null, required: false } }));
      await waitFor(() => js('const c = document.querySelector("[data-update-chip=ready]"); return c && c.getAttribute("aria-label").includes("idle")'),
        { what: 'the chip waiting for idle terminals' });
      await pointAt(visible.driver, '[data-update-chip]');
      const tip = await waitFor(() => js(`const t = document.querySelector("[data-dock-tip]"); if (!t) return null;
        const c = document.querySelector("[data-update-chip]").getBoundingClientRect(); const r = t.getBoundingClientRect();
        const faint = t.querySelector(".text-faint");
        return { text: t.textContent, faint: faint && faint.textContent, right: r.left >= c.right, middle: Math.abs((r.top + r.bottom) / 2 - (c.top + c.bottom) / 2) <= 1,
          faintColour: faint && getComputedStyle(faint).color, colour: getComputedStyle(t).color };`), { what: 'the chip tooltip' });
      assert.equal(tip.text, 'Update 1.2.0 · restarts when terminals are idle · click to cancel');
      assert.equal(tip.faint, ' · click to cancel');
      assert.equal(tip.right, true, 'the tooltip is not to the right of the chip');
      assert.equal(tip.middle, true, 'the tooltip is not centred on the chip');
      assert.notEqual(tip.faintColour, tip.colour, 'the tail is not fainter than the label');
      assert.equal(await js('return document.getElementById("kivo-tooltip") === null || document.getElementById("kivo-tooltip").hidden'), true,
        'the window tooltip shows too');
      await shoot('update-chip-tip.png');
      await pointAt(visible.driver, [600, 400]);
      await js('return window.__KIVO_INTERNALS__.emit("updates:state", arguments[0])',
        state({ phase: 'available', autoDownload: false, available: { version: '1.2.0', notes: null, date: null, required: true } }));
      await waitFor(() => js('return !!document.querySelector("[role=alertdialog]")'), { what: 'the blocking screen' });
      await shoot('update-blocking.png');
    } finally {
      await visible.stop();
      wm.kill();
      host.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
