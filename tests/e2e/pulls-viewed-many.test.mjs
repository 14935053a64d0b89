// A Bitbucket Data Center pull request of 6,000 changed files (its changes read in pages of
// 500) open in the real window against the Data Center fake: "Mark all files as viewed" marks
// every one of them, though one many-file call takes at most 5,000, and says nothing failed.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { bbdcControl, bbdcHandler, defaultState, pr7 } from '../fakes/bitbucket_dc.mjs';
import { startFakeHosts } from './lib/fakehosts.mjs';
import { invoke, invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';
import { openPullFiles } from './lib/review.mjs';

const TOKEN = 'bbdc-e2e-viewed-many-0123456789';
const KEY = 'bbdc.test/PROJ/app#7';
const FILES = 6000;

describe('marking every file of a pull request past one call\'s 5,000 files', { timeout: 240_000 }, () => {
  let app;
  let fakes;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    fakes = await startFakeHosts({ 'bbdc.test': { control: bbdcControl } });
    const dc = fakes.hosts['bbdc.test'];
    dc.bbdc = { ...defaultState(), token: TOKEN, prs: { 'PROJ/app#7': pr7({ files: FILES }) } };
    dc.handle = bbdcHandler(dc);
    app = await startApp({ env: fakes.env });
    await openPullFiles(app, { remote: 'https://bbdc.test/bb/scm/PROJ/app.git', repo: 'bbdc.test/PROJ/app', key: KEY, file: 'src/file0.ts',
      connect: () => invokeOk(app.driver, 'pr_account_add_token', { kind: 'bitbucket-dc', host: 'bbdc.test/bb', token: TOKEN, username: null, org: null }) });
  });

  after(async () => {
    await app?.stop();
    await fakes?.close();
  });

  test('one call alone is refused past 5,000 files; "Mark all files as viewed" marks all 6,000', async () => {
    const files = await invokeOk(app.driver, 'pr_files', { key: KEY });
    assert.equal(files.length, FILES);
    const one = await invoke(app.driver, 'pr_viewed_set_many', { key: KEY, files: files.map((f) => ({ path: f.path, blobSha: null })), viewed: true });
    assert.deepEqual(one, { ok: false, error: 'bad:too many files' });
    await waitFor(async () => (await js('return document.querySelectorAll("[data-pr-file]").length')) === FILES, { what: 'the 6,000 listed files' });
    const all = await waitFor(async () => (await app.driver.findElements({ xpath: '//button[normalize-space(.)="Mark all files as viewed"]' }))[0],
      { what: '"Mark all files as viewed"' });
    await all.click();
    await waitFor(() => js('return document.body.innerText.includes("6000 / 6000 viewed")'), { what: '"6000 / 6000 viewed"' });
    await waitFor(async () => (await invokeOk(app.driver, 'pr_files', { key: KEY })).every((f) => f.viewed === 'viewed'),
      { what: 'every file marked in the store' });
    assert.deepEqual(await js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message)'), []);
    await viewShot(app, 'pulls-viewed-many.png');
  });
});
