// Links in a page clicked the ways a person does in the real window (openbox over Xvfb, real X
// pointer and keys): Ctrl+click and a middle click open the link in a new tab behind the page,
// right after its tab; Ctrl+Shift+click opens it in front; a link the browser refuses stays
// refused with its notice whatever keys come with the click; a plain click loads in the tab.
// Screenshots go to KIVO_E2E_SHOTS when set.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { invokeOk, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { openBrowserWindow, recordToasts, typeAddress } from './lib/browser-window.mjs';

const HALF = 'display:block;height:50vh;font-size:32px';

describe('page links clicked with Ctrl, Shift and the middle button in the real window', { timeout: 300_000 }, () => {
  let app;
  let port;
  let close;
  const asked = [];
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const page = (p) => `http://127.0.0.1:${port}${p}`;
  const view = `window.__KIVO_STAGE__.getState().views[document.querySelector("[data-browser-view]").dataset.browserView].state`;
  const viewTabs = () => js(`return ${view}.tabs.map((t) => t.id)`);
  const activeId = () => js(`return ${view}.active ?? null`);
  const tabs = async () => (await invokeOk(app.driver, 'browser_state', {})).tabs;
  // Real X input at a point of the page surface, `fy` of the way down: the top half of the
  // page is a link to /child, the bottom half a link to the app's own scheme.
  const clickAt = async (fy, input) => {
    const r = await js('const r = document.querySelector("[data-browser-surface]").getBoundingClientRect(); return [r.left, r.top, r.width, r.height]');
    const info = execFileSync('xwininfo', ['-name', 'kivo']).toString();
    const ox = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]);
    const oy = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]);
    execFileSync('xdotool', ['mousemove', String(Math.round(ox + r[0] + r[2] / 2)), String(Math.round(oy + r[1] + r[3] * fy)), ...input]);
  };
  // Back to the one tab showing the links page (or another page of links).
  const freshLinks = async (at = '/links') => {
    const keep = await typeAddress(app, page(at));
    for (const t of await tabs()) if (t.id !== keep) await invokeOk(app.driver, 'browser_tab_close', { id: t.id });
    await waitFor(async () => (await viewTabs()).length === 1, { what: 'one tab in the view' });
    await painted(app.driver, { what: 'the links page shown' });
    return keep;
  };

  before(async () => {
    ({ app, port, close } = await openBrowserWindow((url) => {
      asked.push(url);
      if (url === '/links') {
        return `<title>links</title><body style="margin:0">
          <a href="/child" style="${HALF};background:#2a2">child</a>
          <a href="kivo://settings" style="${HALF};background:#a22">own</a></body>`;
      }
      // One link over the whole page that asks for a new window.
      if (url === '/targeted') return `<title>targeted</title><body style="margin:0"><a href="/child" target="_blank" style="${HALF};height:100vh;background:#aa2">child</a></body>`;
      if (url === '/child') return '<title>child</title><body style="margin:0;height:100vh;font-size:32px;background:#22e">child</body>';
      return '<title>other</title>';
    }));
    await recordToasts(app.driver);
    await js(`window.__blocked = [];
      window.__KIVO_INTERNALS__.listen('browser:blocked', (e) => window.__blocked.push(e && e.payload !== undefined ? e.payload : e));`);
  });

  after(async () => {
    await close?.();
  });

  for (const [how, input, front, at = '/links'] of [
    ['Ctrl+click on a link', ['keydown', 'ctrl', 'click', '1', 'keyup', 'ctrl'], false],
    ['a middle click on a link', ['click', '2'], false],
    ['Ctrl+Shift+click on a link', ['keydown', 'ctrl+shift', 'click', '1', 'keyup', 'ctrl+shift'], true],
    ['Ctrl+click on a link with target=_blank', ['keydown', 'ctrl', 'click', '1', 'keyup', 'ctrl'], false, '/targeted'],
  ]) {
    test(`${how} opens it in a new tab right after the page's tab, ${front ? 'in front' : 'behind it'}`, async () => {
      const opener = await freshLinks(at);
      const before = asked.filter((u) => u === '/child').length;
      await clickAt(0.25, input);
      const added = await waitFor(async () => (await tabs()).find((t) => t.id !== opener && t.url === page('/child') && !t.loading),
        { what: 'the tab of the link', timeoutMs: 15_000 });
      assert.equal(added.openedBy, 'page');
      await waitFor(async () => {
        const ids = await viewTabs();
        return ids.length === 2 && ids.indexOf(added.id) === ids.indexOf(opener) + 1;
      }, { what: 'the new tab right after its opener' });
      await waitFor(async () => (await activeId()) === (front ? added.id : opener), { what: front ? 'the new tab in front' : 'the page still in front' });
      await painted(app.driver, { what: 'the view after the click' });
      if (how === 'a middle click on a link') shot('link-middle-click.png');
      if (front) shot('link-ctrl-shift-click.png');
      const stayed = (await tabs()).find((t) => t.id === opener);
      assert.equal(stayed.url, page(at), 'the page stays where it was');
      assert.equal(asked.filter((u) => u === '/child').length, before + 1, 'the link loaded once, in the new tab');
    });
  }

  test('a link the browser refuses stays refused with its notice, with Ctrl or the middle button too', async () => {
    const opener = await freshLinks();
    const why = "Blocked a kivo: link — pages can't open kivo or local files";
    const inputs = [['keydown', 'ctrl', 'click', '1', 'keyup', 'ctrl'], ['click', '2'], ['keydown', 'ctrl+shift', 'click', '1', 'keyup', 'ctrl+shift']];
    for (const [i, input] of inputs.entries()) {
      await clickAt(0.75, input);
      const told = await waitFor(async () => { const b = await js('return window.__blocked'); return b.length > i ? b : null; },
        { what: `the refusal after ${input.join(' ')}`, timeoutMs: 10_000 });
      assert.deepEqual(told[i], { tab: opener, url: 'kivo://settings', tooLong: false });
      const now = await tabs();
      assert.deepEqual(now.map((t) => t.id), [opener], 'no tab for the refused link');
      assert.equal(now[0].url, page('/links'));
    }
    assert.ok(await js('return window.__toasts.some((t) => t.includes(arguments[0]))', why), 'the refusal told in a notice');
    shot('link-refused-ctrl-click.png');
  });

  test('a plain click on a link still loads it in the same tab', async () => {
    const opener = await freshLinks();
    await clickAt(0.25, ['click', '1']);
    await waitFor(async () => (await tabs()).find((t) => t.id === opener && t.url === page('/child') && !t.loading), { what: 'the link loaded in its tab', timeoutMs: 15_000 });
    assert.equal((await tabs()).length, 1, 'no other tab');
    assert.deepEqual(await viewTabs(), [opener]);
  });
});
