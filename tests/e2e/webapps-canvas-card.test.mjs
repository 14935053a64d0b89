// An installed app's view on the free layout, zoomed far out: its card draws the app's own icon at
// the card's size, with the app's name, while its page has no picture. This platform takes no
// pictures of pages, so the card starts so and the page itself is not drawn over the plane; once
// the tab has a thumbnail (given here as a saved one would come) the card shows it from the top
// left, with the page's title and its host below.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { invokeOk, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { endSiteWindow, startSiteWindow } from './lib/webapp-site.mjs';

describe('a web app\'s card on the free layout', { timeout: 90_000 }, () => {
  let app;
  let site;
  let wm;
  let mail;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const q = async (css, what = css) => waitFor(async () => (await app.driver.findElements({ css }))[0], { what });
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);

  before(async () => {
    ({ site, wm, app } = await startSiteWindow());
    const site_ = await invokeOk(app.driver, 'webapps_inspect', { url: `${site.base}/app/`, tab: null });
    assert.ok(site_.icon?.startsWith('data:image/'), 'the site\'s icon was read');
    mail = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/`, name: 'Fixture Mail', icon: site_.icon } });
    const ws = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    await invokeOk(app.driver, 'ws_catalog_member_op', { id: ws, op: { kind: 'webApps', op: 'add', value: mail.id } });
  });

  after(() => endSiteWindow({ site, wm, app }));

  test('draws the app\'s icon and name, and the page\'s picture once there is one', async () => {
    await q(`[data-dock] [data-app="web:${mail.id}"]`, 'the app in the dock');
    // On the stage beside the board, where the free layout places its views.
    await waitFor(() => js(`if (document.querySelector('[data-stage] [data-webapp-view="' + arguments[0] + '"]')) return true;
      window.__KIVO_STAGE__.getState().openOnStage("web:" + arguments[0]); return false;`, mail.id), { what: 'the app\'s view on the stage' });
    await waitFor(async () => {
      const tab = (await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === mail.id).tab;
      return tab && (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab)?.loading === false;
    }, { what: 'the app\'s page loaded' });
    const view = await js('const s = window.__KIVO_STAGE__.getState(); return Object.values(s.views).find((v) => v.app === arguments[0] && v.id !== s.panel).id', `web:${mail.id}`);
    await (await q('[data-canvas-toggle]', 'the free layout switch')).click();
    await waitFor(() => js('return document.querySelector("[data-stage]").dataset.stageMode === "canvas"'), { what: 'canvas mode' });
    // Zoomed far out around the middle, every view turns into its card.
    await js(`const s = window.__KIVO_STAGE__; const c = s.getState().canvas; const b = s.getState().box; const k = 0.2;
      const wx = (b.w / 2 - c.cam.x) / c.cam.k; const wy = (b.h / 2 - c.cam.y) / c.cam.k;
      s.setState({ canvas: { ...c, cam: { x: b.w / 2 - k * wx, y: b.h / 2 - k * wy, k } } });`);
    const card = await q(`[data-canvas-card="${view}"]`, 'the app\'s card').catch(async (e) => {
      throw new Error(`${e.message}: ${await js('const s = window.__KIVO_STAGE__.getState(); return JSON.stringify({ view: arguments[0], tree: s.tree, panel: s.panel, cards: [...document.querySelectorAll("[data-canvas-card]")].map((c) => c.dataset.canvasCard), k: s.canvas && s.canvas.cam.k })', view)}`);
    });
    const read = () => js(`const c = arguments[0]; const img = c.querySelector('[data-canvas-card-icon] img[data-webapp-icon]');
      const r = img && img.getBoundingClientRect(); const cr = c.getBoundingClientRect();
      return { src: img ? img.getAttribute('src') : null, icon: r ? Math.round(r.width) : 0, card: Math.round(cr.width), text: c.textContent, previews: c.querySelectorAll('[data-canvas-preview]').length };`, card);
    const seen = await waitFor(async () => { const r = await read(); return r.src ? r : null; }, { what: 'the app\'s icon on its card' });
    assert.equal(seen.src, mail.icon);
    assert.ok(seen.text.includes('Fixture Mail'), seen.text);
    assert.equal(seen.previews, 0);
    // Sized from the card's text, as the glyph of an app without a picture: about a fifth of the card's width here.
    assert.ok(seen.icon >= seen.card * 0.12 && seen.icon <= seen.card * 0.3, JSON.stringify(seen));
    await painted(app.driver);
    shot('webapp-canvas-card.png');

    const tab = (await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === mail.id).tab;
    const page = (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab);
    const jpeg = execFileSync('convert', ['-size', '480x300', 'xc:#e0e7ff', '-fill', '#4338ca', '-draw', 'rectangle 0,0 480,44',
      '-fill', '#f59e0b', '-draw', 'rectangle 24,70 220,230', '-fill', '#10b981', '-draw', 'circle 360,150 360,210', 'jpeg:-']).toString('base64');
    await waitFor(() => js(`const b = window.__KIVO_BROWSER__; if (!b) return false;
      b.useBrowser.getState().setThumb(arguments[0], arguments[1]); return true;`, tab, jpeg), { what: 'the browser\'s store' });
    const pictured = await waitFor(() => js(`const p = arguments[0].querySelector('[data-canvas-preview="webapp"]'); if (!p) return null;
      const img = p.querySelector('img[data-canvas-preview-picture]'); const r = img.getBoundingClientRect(); const c = arguments[0].getBoundingClientRect();
      return { src: img.getAttribute('src'), left: Math.round(r.left - c.left), top: Math.round(r.top - c.top),
        title: p.querySelector('[data-canvas-preview-title]').textContent, host: p.querySelector('[data-canvas-preview-host]')?.textContent ?? null };`, card),
    { what: 'the page\'s picture on the card' });
    assert.equal(pictured.src, `data:image/jpeg;base64,${jpeg}`);
    assert.deepEqual([pictured.left, pictured.top], [0, 0]);
    assert.equal(pictured.title, page.title || new URL(page.url).host || 'Page');
    assert.equal(pictured.host, new URL(page.url).host);
    await painted(app.driver);
    shot('webapp-canvas-card-picture.png');
  });
});
