// Files outside the projects in the real application: an agent's request for a file in a
// hidden folder is refused, an ordinary outside file is granted and still shows after a
// restart, and Settings › Default apps shows the default-browser row and the six kinds with
// this system's refusals.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { invoke, startApp, viewShot, waitFor } from './lib/harness.mjs';

describe('files from outside the projects', () => {
  let app;
  after(async () => { await app?.stop(); });

  test('an agent may not open a hidden folder; a granted file survives a restart', async () => {
    app = await startApp();
    const { driver, home: h } = app;
    // Headless mode runs with its own home; the hidden folder must lie below it.
    const home = (await invoke(driver, 'path_home', {})).value;
    const hidden = path.join(home, '.config', 'tool', 'settings.txt');
    fs.mkdirSync(path.dirname(hidden), { recursive: true });
    fs.writeFileSync(hidden, 'secret=1\n');
    const canonicalHidden = fs.realpathSync(hidden);
    const refused = await invoke(driver, 'openfile_agent', { path: hidden });
    assert.deepEqual(refused, {
      ok: false,
      error: `${canonicalHidden} is in a hidden or system folder (keys, passwords and app data are not for agents); ask the user to open it themselves`,
    });

    const report = path.join(h.dir, 'downloads', 'report.txt');
    fs.mkdirSync(path.dirname(report), { recursive: true });
    fs.writeFileSync(report, 'quarterly\n');
    const want = { root: fs.realpathSync(path.dirname(report)), path: 'report.txt', loose: true };
    assert.deepEqual(await invoke(driver, 'openfile_agent', { path: report }), { ok: true, value: want });
    assert.equal((await invoke(driver, 'openfile_resolve', { path: hidden })).error,
      'kivo shows files you open with it from the file manager or download in kivo');

    await app.terminate();
    app = await startApp({ home: h });
    assert.deepEqual(await invoke(app.driver, 'openfile_resolve', { path: report }), { ok: true, value: want });
    // The page shows it over the stage, read through the file commands (an editable text shows in a text area).
    await app.driver.executeScript(
      'window.__KIVO_STORES__.useOpenedFiles.getState().show({root: arguments[0], path: "report.txt", abs: arguments[1]})',
      want.root, path.join(want.root, 'report.txt'));
    await waitFor(() => app.driver.executeScript(
      'const r = document.querySelector("[aria-label=\'Opened file report.txt\']"); return !!r && r.textContent.includes("quarterly")'),
    { what: 'the loose file over the stage' }).catch(async (e) => {
      const seen = await app.driver.executeScript(
        'const r = document.querySelector("[data-testid=opened-file-host]"); return [window.__KIVO_STORES__.useOpenedFiles.getState().shown, r ? r.getAttribute("aria-label") + " | " + r.innerText : "no host", document.querySelector("[data-testid=kivo-root]")?.dataset.booting]');
      e.message += ` — ${JSON.stringify(seen)}`;
      throw e;
    });
    await app.driver.executeScript('window.__KIVO_STORES__.useOpenedFiles.getState().close(arguments[0])', path.join(want.root, 'report.txt'));
  });

  test('Settings › Default apps shows the default-browser row, then the six kinds with the refusal', async () => {
    const { driver } = app;
    await waitFor(() => driver.executeScript(`
      const stores = window.__KIVO_STORES__;
      stores.useUi.getState().setSettingsSection("defaultApps");
      if (!document.querySelector("[data-settings-section=defaultApps]")) stores.useStage.getState().openApp("settings");
      return document.querySelectorAll("[data-settings-row^=file-]").length === 6;`), { what: 'the six rows' });
    const rows = await driver.executeScript(
      'return [...document.querySelectorAll("[data-settings-row^=file-]")].map((r) => r.dataset.settingsRow + ": " + r.innerText.replace(/\\s+/g, " ").trim())');
    assert.deepEqual(rows, [
      'file-markdown: Markdown .md, .markdown · Opens in no app yet Make default',
      'file-text: Plain text and code .txt, shell, Python, JavaScript, Swift, C… · Opens in no app yet Make default',
      'file-data: JSON, YAML, TOML .json, .yaml, .toml · Opens in no app yet Make default',
      'file-tables: CSV and TSV .csv, .tsv · Opens in no app yet Make default',
      'file-logs: Logs .log · Opens in no app yet Make default',
      'file-models: 3D models and drawings .stl, .obj, .ply, .gltf, .glb, .3mf, .dxf · Opens in no app yet Make default',
    ]);
    const reason = await driver.findElement({ css: '[data-testid="default-apps-reason"]' }).getText();
    assert.equal(reason, "Choose kivo in your system's “Open with” settings; making it the default from kivo is not available on Linux in this version of kivo.");
    const disabled = await driver.executeScript(
      'return [...document.querySelectorAll("[data-settings-row^=file-] button")].every((b) => b.disabled)');
    assert.equal(disabled, true);
    // The first row is the browser settings' own default-browser row under the title "Web
    // browser": the back end's refusal as its hint and its control, disabled here.
    const browser = await waitFor(() => driver.executeScript(`
      const section = document.querySelector("section[data-settings-section=defaultApps]");
      const first = section.querySelector("[data-settings-row]");
      if (first?.dataset.settingsRow !== "browser") return null;
      const chip = first.querySelector("[data-default-chip]");
      return { text: first.innerText.trim(), chip: chip?.textContent, disabled: chip?.disabled };`), { what: 'the default-browser row first' });
    assert.deepEqual(browser, {
      text: 'Web browser\nSetting kivo as the default browser is not available on Linux in this version of kivo.\nMake default',
      chip: 'Make default',
      disabled: true,
    });
    // The section opens with its own heading, the line under it, then the browser's row.
    const top = await driver.executeScript(`
      const section = document.querySelector("section[data-settings-section=defaultApps]");
      const h = section.firstElementChild;
      return [h.tagName, h.textContent, h.nextElementSibling.textContent, h.nextElementSibling.nextElementSibling?.dataset.settingsRow];`);
    assert.deepEqual(top, ['H2', 'Default apps', 'Links and files other apps hand to kivo.', 'browser']);
    // A headless window lies off-screen: the view itself is pictured.
    await viewShot(app, 'default-apps.png');
  });
});
