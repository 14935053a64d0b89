// A window that starts with a web-app list it cannot use shows why at once, even though such a
// list has no app to put in the dock: a damaged file (kept aside as webapps.json.bak) and a file
// that is not text each bring their reason up as an error toast, with no web-app screen opened.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, invokeOk, startApp, waitFor } from './lib/harness.mjs';

const CASES = [
  {
    what: 'a damaged list',
    bytes: Buffer.from('{not json'),
    field: 'problem',
    toast: 'The web apps list was damaged \u2014 a copy was kept as webapps.json.bak',
    kept: true,
  },
  {
    what: 'a list that is not UTF-8 text',
    bytes: Buffer.concat([Buffer.from('{"version":2,"apps":[{"id":"wbin","name":"Caf'), Buffer.from([0xe9]), Buffer.from('"}]}')]),
    field: 'readOnly',
    toast: 'The web apps list can\'t be read (stream did not contain valid UTF-8) \u2014 changes are not saved',
    kept: false,
  },
];

describe('a web-app list that cannot be used, at the window\'s start', { timeout: 240_000 }, () => {
  let app;

  after(async () => { await app?.stop(); });

  for (const c of CASES) {
    test(`${c.what} shows its reason as an error toast without any app in the dock`, async () => {
      await app?.stop();
      app = null;
      // The application's data folder inside the headless home, written before the first start:
      // the window has no cached dock entries, and the list holds no app.
      const h = freshHome();
      const dataDir = path.join(h.headlessHome, '.local', 'share', 'com.tarnwick.kivo');
      fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
      fs.chmodSync(h.headlessHome, 0o700);
      fs.writeFileSync(path.join(dataDir, 'webapps.json'), c.bytes);
      app = await startApp({ home: h });
      const js = (code, ...args) => app.driver.executeScript(code, ...args);
      await waitFor(() => js('return !!window.__KIVO_STORES__'), { what: 'the stores' });
      const toast = await waitFor(
        () => js('return window.__KIVO_STORES__.useUi.getState().toasts.find((t) => t.message === arguments[0]) ?? null', c.toast),
        { timeoutMs: 20_000, what: `the toast "${c.toast}"` });
      assert.equal(toast.kind, 'error');
      // Drawn in the window, not only kept in the store.
      await waitFor(() => js('return document.body.innerText.includes(arguments[0])', c.toast), { timeoutMs: 10_000, what: 'the toast on screen' });
      // It is the list's own answer, and the dock had no app to start the web apps for.
      const list = await invokeOk(app.driver, 'webapps_list', {});
      assert.deepEqual(list.apps, []);
      assert.equal(list[c.field], c.toast);
      assert.equal(fs.existsSync(path.join(dataDir, 'webapps.json.bak')), c.kept);
      assert.equal(await js('return JSON.parse(localStorage.getItem("kivo.webapps.dock") ?? "[]").length'), 0);
    });
  }
});
