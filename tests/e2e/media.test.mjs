// Video and sound in the files app's real window: the player streams each clip from the back end's
// loopback media server, plays it (its clock moves), and the server's own diagnostic lines
// on the application's standard error show a byte range answered with 206.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { openFilesProject, pageClick, repoRoot, startApp, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { makeMp4 } from './lib/mp4.mjs';

const FIXTURES = path.join(repoRoot, 'tests', 'e2e', 'fixtures');

describe('video and sound in the real window', { timeout: 180_000 }, () => {
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    // A visible window, so that the screenshot shows what a person sees.
    app = await startApp({ env: { KIVO_HEADLESS: '0', KIVO_MEDIA_LOG: '1' } });
    project = path.join(app.home.dir, 'reel');
    fs.mkdirSync(path.join(project, 'clips'), { recursive: true });
    fs.copyFileSync(path.join(FIXTURES, 'clip.webm'), path.join(project, 'clips', 'ball.webm'));
    fs.copyFileSync(path.join(FIXTURES, 'tone.m4a'), path.join(project, 'clips', 'tone.m4a'));
    fs.writeFileSync(path.join(project, 'clips', 'grey.mp4'), makeMp4());
    fs.writeFileSync(path.join(project, 'README.md'), '# Reel\n');
    await openFilesProject(app, project, 'README.md');
  });

  after(async () => {
    await app?.stop();
  });

  const click = (css) => pageClick(app.driver, css);

  // Each clip: a video in WebM (VP8), a sound in AAC and a video in H.264 (which need the libav decoders);
  // with what the status line then reads.
  const clips = [
    { name: 'ball.webm', type: 'webm', kind: 'Video', status: /^0:01 · 160 × 120$/ },
    { name: 'tone.m4a', type: 'm4a', kind: 'Audio', status: /^0:01$/ },
    // H.264 in MP4, decoded by the libav plugin as the sound is.
    { name: 'grey.mp4', type: 'mp4', kind: 'Video', status: /^0:01 · 32 × 32$/ },
  ];
  for (const { name, type, kind, status: wanted } of clips) {
    test(`${name} streams from the loopback server, plays, and a seek is answered with 206`, async () => {
      const row = (p) => `[data-app-body=files] [role=tree] [data-path="${p}"]`;
      if (!(await js('return !!document.querySelector(arguments[0])', row(`clips/${name}`)))) await click(row('clips'));
      await waitFor(() => js('return !!document.querySelector(arguments[0])', row(`clips/${name}`)), { what: 'the clip in the tree' });
      const from = app.output().length;
      const serverLines = () => app.output().slice(from).split('\n').filter((l) => l.startsWith('kivo: media '));
      await click(row(`clips/${name}`));
      const src = await waitFor(() => js('return document.querySelector("[data-testid=media-view] :is(video, audio)")?.src || null'),
        { what: 'the player', timeoutMs: 20_000 }).catch(async (e) => {
        e.message += `\nthe view shows: ${await js('return document.querySelector("[data-testid=file-title]")?.parentElement?.parentElement?.textContent')}\nserver lines:\n${serverLines().join('\n')}`;
        throw e;
      });
      assert.match(src, new RegExp(`^http://127\\.0\\.0\\.1:\\d+/media/[0-9a-f]{64}\\.${type}$`));
      assert.equal(await js('return document.querySelector("[data-testid=media-view]").getAttribute("aria-label")'), `${kind}: ${name}`);

      // Its size and length reach the status line once the player has read the header.
      let shown = null;
      const status = await waitFor(async () => {
        const s = await js('return document.querySelector("[data-testid=status-line]")?.textContent || null');
        shown = s;
        return s && wanted.test(s) ? s : null;
      }, { what: `the status line to read ${wanted}`, timeoutMs: 20_000 }).catch(async (e) => {
        const media = await js(`const v = document.querySelector("[data-testid=media-view] :is(video, audio)");
          return v && { readyState: v.readyState, networkState: v.networkState, duration: v.duration, error: v.error && v.error.code, w: v.videoWidth, h: v.videoHeight };`);
        e.message += `\nthe status line read ${JSON.stringify(shown)}; the player: ${JSON.stringify(media)}\nserver lines:\n${serverLines().join('\n')}`;
        throw e;
      });
      assert.match(status, wanted);

      await js('const v = document.querySelector("[data-testid=media-view] :is(video, audio)"); v.muted = true; v.loop = true; v.play().catch(() => {});');
      const first = await js('return document.querySelector("[data-testid=media-view] :is(video, audio)").currentTime');
      const later = await waitFor(async () => {
        const t = await js('return document.querySelector("[data-testid=media-view] :is(video, audio)").currentTime');
        return t > first + 0.2 ? t : null;
      }, { what: 'the playhead to move', timeoutMs: 20_000 });
      assert.ok(later > first, `${first} → ${later}`);
      assert.equal(await js('return document.querySelector("[data-testid=media-view] :is(video, audio)").error'), null);

      // A seek makes the player ask for the part of the file from there on: a byte range.
      await js('document.querySelector("[data-testid=media-view] :is(video, audio)").currentTime = 0.5');
      await waitFor(() => serverLines().some((l) => /^kivo: media GET bytes=\d+-\d* 206$/.test(l)),
        { what: 'a range answered with 206', timeoutMs: 20_000 }).catch((e) => {
        e.message += `\nserver lines:\n${serverLines().join('\n')}`;
        throw e;
      });
      const lines = serverLines();
      assert.ok(!lines.some((l) => / (404|416)$/.test(l)), `server lines:\n${lines.join('\n')}`);

      await painted(app.driver);
      const shot = path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, `viewer-media-${type}.png`);
      execFileSync('import', ['-window', 'root', shot]);
      if (process.env.KIVO_E2E_SHOTS) console.log(`screenshot: ${shot}`);
    });
  }
});
