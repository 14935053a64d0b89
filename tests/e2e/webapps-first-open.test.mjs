// A window with no web app installed still starts the web apps' background, and with it the
// browser's, once it is up; an app an agent installs and opens right away comes to the front in
// its own view in its page's colour, and the badge its page sets reaches the dock.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { execFile } from 'node:child_process';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { startApp, waitFor } from './lib/harness.mjs';
import { startSite } from './lib/webapp-site.mjs';

describe('the first app of a window that had none', { timeout: 150_000 }, () => {
  let app;
  let site;
  let controlDir;
  const kivo = (args) => new Promise((resolve) => {
    execFile(kivoLink, args, { env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), timeout: 60_000 }, (e, out, err) =>
      resolve({ code: e ? (e.code ?? 1) : 0, out, err }));
  });
  const js = (script, ...args) => app.driver.executeScript(script, ...args);

  before(async () => {
    site = await startSite();
    app = await startApp({ control: { enabled: true, external: true } });
    controlDir = path.join(app.home.headlessHome, 'control');
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
  });

  after(async () => {
    await app?.stop();
    site?.server.close();
  });

  test('the background runs before an app exists; an agent\'s install and open bring its view and its badge', async () => {
    await waitFor(() => js('return "__KIVO_BROWSER__" in window'), { what: 'the browser background, started by the web apps\' own' });
    assert.equal(await js('return !!document.querySelector("[data-webapp-view]")'), false);

    const made = await kivo(['webapps.install', `url=${site.base}/app/`, 'name=Fixture Mail', '--json']);
    assert.equal(made.code, 0, made.err);
    // `installed` is the new app's id; `app` names it as the dock and the stage do ("web:<id>").
    const id = JSON.parse(made.out).installed;
    assert.ok(id, made.out);
    assert.equal(JSON.parse(made.out).app, `web:${id}`);
    // Opened at once, while the window may still be waking its background.
    const opened = await kivo(['webapps.open', `app=${id}`, '--json']);
    assert.equal(opened.code, 0, opened.err);
    assert.equal(JSON.parse(opened.out).app, id);

    const view = `[data-webapp-view="${id}"]`;
    await waitFor(() => js('return !!document.querySelector(arguments[0])', view), { what: 'the app\'s view' });
    await waitFor(async () => (await js('const el = document.querySelector(arguments[0]); return el ? getComputedStyle(el).backgroundColor : null',
      `${view} [data-webapp-theme]`)) === 'rgb(51, 102, 255)', { what: 'the theme strip in the page\'s colour' });
    // In this workspace's dock, the app carries the badge its page set.
    const added = await kivo(['webapps.addToWorkspace', `app=${id}`, '--json']);
    assert.equal(added.code, 0, added.err);
    const entry = `[data-dock] [data-app="web:${id}"]`;
    await waitFor(async () => ((await js('return document.querySelector(arguments[0])?.textContent ?? ""', entry)).includes('5') ? true : null),
      { what: 'the badge 5 in the dock' });
    // The description tells that the app's page runs, then what its badge says.
    assert.equal(await js('return document.querySelector(arguments[0])?.getAttribute("aria-description")', entry), 'Running · 5 unread');
  });
});
