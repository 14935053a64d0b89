// Video in the files app's real window: the player streams the file from the back end's
// loopback media server, plays it (its clock moves), and the server's own diagnostic lines
// on the application's standard error show a byte range answered with 206.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, sleep, startApp, waitFor } from './lib/harness.mjs';

const CLIP = path.join(repoRoot, 'tests', 'e2e', 'fixtures', 'clip.webm');

describe('video in the real window', { timeout: 180_000 }, () => {
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    // A visible window, so that the screenshot shows what a person sees.
    app = await startApp({ env: { KIVO_HEADLESS: '0', KIVO_MEDIA_LOG: '1' } });
    project = path.join(app.home.dir, 'reel');
    fs.mkdirSync(path.join(project, 'clips'), { recursive: true });
    fs.copyFileSync(CLIP, path.join(project, 'clips', 'ball.webm'));
    fs.writeFileSync(path.join(project, 'README.md'), '# Reel\n');
    const root = await app.driver.executeAsyncScript(`
      const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
    assert.equal(root, project);
    // The workspace mounts its stage once the project is in; a view added before that is
    // dropped by the mount, so the files view is added again until it shows.
    await waitFor(async () => {
      await sleep(1000);
      return js(`
        if (!document.querySelector("[data-app-body=files] [role=tree]")) window.__KIVO_STAGE__.getState().addView("files", { root: arguments[0] });
        return !!document.querySelector("[data-app-body=files] [role=tree] [data-path='README.md']");`, project);
    }, { what: 'the files view tree' });
    await js('const s = window.__KIVO_STAGE__.getState(); for (const id of Object.keys(s.views)) if (s.views[id].app !== "files") s.closeView(id);');
  });

  after(async () => {
    await app?.stop();
  });

  // A click as a user's would reach the element, dispatched in the page.
  function click(css) {
    return js(`
      const el = document.querySelector(arguments[0]);
      if (!el) throw new Error("nothing matches " + arguments[0]);
      el.scrollIntoView({ block: "center" });
      for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup"]) el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0 }));
      el.click();`, css);
  }

  test('a video streams from the loopback server, plays, and its ranges are answered with 206', async () => {
    const row = (p) => `[data-app-body=files] [role=tree] [data-path="${p}"]`;
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row('clips')), { what: 'the clips folder' });
    await click(row('clips'));
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row('clips/ball.webm')), { what: 'the clip in the tree' });
    await click(row('clips/ball.webm'));
    const src = await waitFor(() => js('return document.querySelector("[data-testid=media-view] video")?.src || null'),
      { what: 'the player', timeoutMs: 20_000 });
    assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\/media\/[0-9a-f]{64}\.webm$/);
    assert.equal(await js('return document.querySelector("[data-testid=media-view]").getAttribute("aria-label")'), 'Video: ball.webm');

    // Its size and length reach the status line once the player has read the header.
    const status = await waitFor(() => js('return document.querySelector("[data-testid=status-line]")?.textContent || null'),
      { what: 'the status line', timeoutMs: 20_000 });
    assert.match(status, /160 × 120/);

    await js('const v = document.querySelector("[data-testid=media-view] video"); v.muted = true; v.loop = true; v.play().catch(() => {});');
    const first = await js('return document.querySelector("[data-testid=media-view] video").currentTime');
    const later = await waitFor(async () => {
      const t = await js('return document.querySelector("[data-testid=media-view] video").currentTime');
      return t > first + 0.2 ? t : null;
    }, { what: 'the playhead to move', timeoutMs: 20_000 });
    assert.ok(later > first, `${first} → ${later}`);
    assert.equal(await js('return document.querySelector("[data-testid=media-view] video").error'), null);

    // A seek makes the player ask for the part of the file from there on: a byte range.
    const serverLines = () => app.output().split('\n').filter((l) => l.startsWith('kivo: media '));
    await js('document.querySelector("[data-testid=media-view] video").currentTime = 0.5');
    await waitFor(() => serverLines().some((l) => /^kivo: media GET bytes=\d+-\d* 206$/.test(l)),
      { what: `a range answered with 206 among:\n${serverLines().join('\n')}`, timeoutMs: 20_000 });
    const lines = serverLines();
    assert.ok(lines.length >= 2, lines.join('\n'));
    assert.ok(!lines.some((l) => / (404|416)$/.test(l)), `server lines:\n${lines.join('\n')}`);

    await sleep(300);
    const shot = path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'viewer-video.png');
    execFileSync('import', ['-window', 'root', shot]);
    if (process.env.KIVO_E2E_SHOTS) console.log(`screenshot: ${shot}`);
  });
});
