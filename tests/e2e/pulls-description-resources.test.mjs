// A pull request's description that names resources every way HTML and SVG can (an image and
// its srcset, a picture's source, a video's poster and source, an SVG image, a filter image, a
// table's and a cell's background) and as Markdown images, shown by the real engine in the real
// window. Its HTML is shown as the text it is, so none of it is drawn or fetched; the host counts
// what it is asked: nothing before "Load images", and after it no plain-http address, only the
// https image (which this plain host cannot answer, so it never reaches the journal).
// A paragraph that claims a copy value around a link does not choose what Ctrl+C copies.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { defaultState, pr7, startGithub } from '../fakes/github.mjs';
import { clipboardProbe, kivoWindow } from './lib/clipboard.mjs';
import { sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { openClone, openPullRequest, servedTopic } from './lib/pulls.mjs';

const TOKEN = 'ghp-e2e-pulls-resources-0123456789';

describe('the resources a pull request\'s description names', { timeout: 240_000 }, () => {
  let app;
  let gh;
  let host;
  let wm;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const key = () => `${host}/o/r#7`;
  const detail = () => `[data-pr-detail="${key()}"]`;
  const asked = () => gh.journal.filter((r) => r.path.startsWith('/res/')).map((r) => r.path);

  before(async () => {
    gh = await startGithub();
    host = `127.0.0.1:${gh.port}`;
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0', KIVO_SECRETS_BACKEND: 'file' } });
    const served = servedTopic(app, gh);
    const at = (name) => `http://${host}/res/${name}`;
    const body = [
      'Resources of every kind.',
      '',
      `<img src="https://${host}/res/https.png" srcset="${at('srcset.png')} 2x" alt="pic">`,
      '',
      `<picture><source srcset="${at('source.png')}"><img src="https://${host}/res/picture.png" alt="picture"></picture>`,
      '',
      `<video poster="${at('poster.png')}" src="${at('video.mp4')}" width="40" height="30"></video>`,
      '',
      `<svg width="40" height="40"><image href="${at('svg-image.png')}" width="20" height="20"></image>`
        + `<filter id="f"><feImage href="${at('feimage.png')}"></feImage></filter><rect filter="url(#f)" width="20" height="20"></rect></svg>`,
      '',
      `<table background="${at('table.png')}"><tr><td background="${at('td.png')}">cell</td></tr></table>`,
      '',
      '<p data-copy="echo PASTEJACK"><a href="https://example.org/">docs</a></p>',
      '',
      `![pic](https://${host}/res/https.png) ![plain](${at('plain.png')})`,
      '',
      'See the [docs](https://example.org/).',
    ].join('\n');
    gh.github = { ...defaultState(), token: TOKEN, prs: {
      'o/r#7': pr7({ title: 'Teach the parser tabs', body, headSha: served.head, baseSha: served.base, headRef: 'topic' }),
    } };
    await openClone(app, host, TOKEN);
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
    wm?.kill();
  });

  test('nothing is fetched before "Load images"; after it, no plain-http address', async () => {
    gh.journal = [];
    await openPullRequest(app.driver, `${host}/o/r`, key());
    await waitFor(() => js(`const tab = document.querySelector(arguments[0] + ' [role=tab]'); if (tab) tab.click(); return !!tab;`, detail()),
      { what: 'the Overview tab' });
    await waitFor(() => js('return document.querySelector("[data-pr-body]")?.textContent.includes("Resources of every kind.")'),
      { what: 'the description' });
    // Its HTML reads as text: no table, picture, video or SVG is drawn.
    assert.equal(await js('return document.querySelectorAll("[data-pr-body] :is(table, picture, video, svg, img, p[data-copy])").length'), 0);
    assert.ok(await js('return document.querySelector("[data-pr-body]").textContent.includes(\'<video poster="\')'));
    // A fetch of a picture would start at once; nothing marks that none does.
    await sleep(1500);
    assert.deepEqual(asked(), [], 'nothing asked before "Load images"');
    const left = await js(`return [...document.querySelectorAll('[data-pr-body] *')].flatMap((e) =>
      ['src', 'srcset', 'poster', 'background', 'href', 'xlink:href'].filter((a) => e.hasAttribute(a) && !(e.localName === 'a' && a === 'href'))
        .map((a) => e.localName + ' ' + a + '=' + e.getAttribute(a)))`);
    assert.deepEqual(left, [], 'no element keeps an address to fetch');
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'pr-description-resources.png')]);

    await waitFor(() => js('const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === "Load images"); if (b) b.click(); return !!b;'),
      { what: 'the "Load images" button' });
    await waitFor(() => js('return document.querySelectorAll("[data-pr-body] img").length === 1'), { what: 'the https image in place' });
    // The same for the plain-http pictures once the others were loaded.
    await sleep(1500);
    assert.deepEqual(asked(), [], 'no plain-http address asked after "Load images"');
    const kept = await js(`return [...document.querySelectorAll('[data-pr-body] *')].flatMap((e) =>
      ['src', 'srcset', 'poster', 'background', 'href', 'xlink:href'].filter((a) => e.hasAttribute(a) && !(e.localName === 'a' && a === 'href'))
        .map((a) => e.getAttribute(a)))`);
    assert.deepEqual(kept.sort(), [`https://${host}/res/https.png`]);
    assert.ok(await js('return [...document.querySelectorAll("[data-pr-body] .pr-md-noimg")].some((s) => s.textContent === "plain")'));
  });

  test('the description cannot choose what Ctrl+C copies from its focused link', async () => {
    const link = '[data-pr-body] a[href="https://example.org/"]';
    await waitFor(() => js('return !!document.querySelector(arguments[0])', link), { what: 'the link in the description' });
    const clip = clipboardProbe(app.driver, await kivoWindow(app.driver));
    await clip.copyIntoClipboard('before the link');
    await clip.copyWithFocusOn(link);
    const now = await clip.pasted();
    assert.ok(now === 'before the link' || now === '', `the clipboard holds ${JSON.stringify(now)}`);
    assert.equal(await js('return document.querySelectorAll("[data-pr-body] [data-copy]").length'), 0);
  });
});
