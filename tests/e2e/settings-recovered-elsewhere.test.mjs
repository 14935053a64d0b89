// A damaged settings.json set aside by a change no window made: the browser's per-site
// blocking switch writes the settings with its own origin. The window that read its settings
// says the file was kept aside and saves everything again, the switch's change included, so
// the fresh file holds the user's settings and not only the browser's object.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { findFile, invokeOk, startApp, waitFor } from './lib/harness.mjs';

describe('settings set aside by the blocking switch', { timeout: 120_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const read = (f) => {
    try {
      return JSON.parse(fs.readFileSync(f, 'utf8'));
    } catch {
      return null;
    }
  };

  before(async () => {
    app = await startApp();
    await waitFor(() => js('return !!document.querySelector("[data-dock]") && window.__KIVO_STORES__.useSettings.getState().loaded'), { what: 'the window with its settings' });
  });

  after(async () => {
    await app?.stop();
  });

  test('the window saves its settings again with the switch\'s change', async () => {
    await js('const s = window.__KIVO_STORES__.useSettings.getState(); s.update({ theme: "dark", snapToGrid: false }); return s.flush()');
    const file = await waitFor(() => {
      const f = findFile(app.home.dir, 'settings.json');
      return f && read(f)?.theme === 'dark' ? f : null;
    }, { what: 'settings.json with the window\'s change' });
    fs.writeFileSync(file, '{');

    const site = await invokeOk(app.driver, 'browser_blocking', { op: { op: 'site', site: 'example.com', on: false } });
    assert.equal(site.site, 'example.com');
    const kept = fs.readdirSync(path.dirname(file)).filter((n) => /^settings\.corrupt-\d+\.json$/.test(n));
    assert.equal(kept.length, 1, 'the damaged file is kept aside');
    assert.equal(fs.readFileSync(path.join(path.dirname(file), kept[0]), 'utf8'), '{');

    const doc = await waitFor(() => {
      const d = read(file);
      return d?.theme === 'dark' ? d : null;
    }, { what: 'the window\'s settings saved again', timeoutMs: 10_000 });
    assert.equal(doc.snapToGrid, false);
    assert.deepEqual(doc.browser?.blockingOffSites, ['example.com'], 'the switch\'s change stays');
    const notice = await js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message)');
    assert.ok(notice.includes(`settings.json couldn't be read, so kivo kept it as ${kept[0]} and saved your settings in a new one.`), JSON.stringify(notice));
    const shown = await js('const s = window.__KIVO_STORES__.useSettings.getState().settings; return [s.theme, s.snapToGrid, s.browser.blockingOffSites]');
    assert.deepEqual(shown, ['dark', false, ['example.com']]);
  });
});
