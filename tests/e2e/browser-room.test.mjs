// The native page lies over the window's interface; what the interface opens over it shows:
// the Settings panel shows over the page and a real click on it lands on it, not in the page;
// the More menu hides the page until it closes; an element that declares nothing, laid over
// the page, hides the whole page rather than a part cut around it, and takes its own clicks.
// What the screen shows is read back from the X screen itself.
// Screenshots go to KIVO_E2E_SHOTS when set.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { openSettingsSection, sleep, waitFor } from './lib/harness.mjs';
import { openBrowserWindow, typeAddress } from './lib/browser-window.mjs';

// A page that fills its view with one colour and reports every click it gets.
const PAGES = {
  '/red': `<title>Red</title><body style="margin:0;background:#ee2222;height:100vh" onmousedown="fetch('/clicked')"><h1>Red page</h1></body>`,
};
const RED = [0xee, 0x22, 0x22];

describe('the page makes room for what opens over it', { timeout: 180_000 }, () => {
  let app;
  let port;
  let close;
  const log = [];
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  // Where the window's own area starts on the X screen (the window manager's frame around it
  // is not the page's to know: window.screenY counts from the frame).
  const origin = () => {
    const info = execFileSync('xwininfo', ['-name', 'kivo']).toString();
    return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
  };
  // The colour the X screen shows at a point of the window (client coordinates).
  const pixel = async ([x, y]) => {
    const [sx, sy] = origin();
    const txt = execFileSync('import', ['-window', 'root', '-crop', `1x1+${Math.round(sx + x)}+${Math.round(sy + y)}`, '-depth', '8', 'txt:-']).toString();
    const m = /\((\d+),(\d+),(\d+)/.exec(txt.split('\n')[1] ?? '');
    return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
  };
  const isRed = (c) => c !== null && c.every((v, i) => Math.abs(v - RED[i]) < 24);
  const centre = (css) => js(`const el = document.querySelector(arguments[0]); if (!el) return null;
    const r = el.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`, css);
  const surface = () => js(`const r = document.querySelector("[data-browser-surface]").getBoundingClientRect(); return [r.left, r.top, r.width, r.height];`);
  // A real click of the X pointer at a point of the window.
  const realClick = async ([x, y]) => {
    const [sx, sy] = origin();
    execFileSync('xdotool', ['mousemove', String(Math.round(sx + x)), String(Math.round(sy + y)), 'click', '1']);
  };

  before(async () => {
    ({ app, port, close } = await openBrowserWindow((url) => {
      log.push(url);
      return PAGES[url] ?? '';
    }));
    // The Browser view on the stage, where the Settings panel opens over it.
    await js(`const s = window.__KIVO_STAGE__.getState(); s.openOnStage("browser");
      const st = window.__KIVO_STAGE__.getState(); for (const id of Object.keys(st.views)) if (st.views[id].app !== "browser") st.closeView(id);`);
    await waitFor(() => js('return !!document.querySelector("[data-browser-address]")'), { what: 'the Browser view on the stage' });
    await typeAddress(app, `http://127.0.0.1:${port}/red`);
    const [x, y, w, h] = await surface();
    await waitFor(async () => isRed(await pixel([x + w / 2, y + h / 2])), { what: 'the page on screen' });
  });

  after(async () => {
    await close?.();
  });

  test('the Settings panel shows over the page and takes the click on "Dark"', async () => {
    await openSettingsSection(app.driver, 'general');
    const dark = '[role=radiogroup][aria-label=Theme] [role=radio]:nth-child(3)';
    const at = await waitFor(() => centre(dark), { what: 'the Dark choice' });
    assert.equal(await js('return document.querySelector(arguments[0]).textContent.trim()', dark), 'Dark');
    const [x, y, w, h] = await surface();
    const overPage = at[0] > x && at[0] < x + w && at[1] > y && at[1] < y + h;
    assert.ok(overPage, 'the choice lies where the page is');
    // The panel is drawn where the page would be: the choice is not covered by the page.
    await waitFor(async () => !isRed(await pixel(at)), { what: 'the panel drawn over the page' });
    shot('room-settings-panel.png');
    const before = log.filter((u) => u === '/clicked').length;
    await realClick(at);
    await waitFor(() => js('return window.__KIVO_STORES__.useSettings.getState().settings.theme === "dark"'), { what: 'the Dark theme chosen' });
    // A click that went through to the page would be told to the page server; nothing marks that none was.
    await sleep(300);
    assert.equal(log.filter((u) => u === '/clicked').length, before, 'the page got no click');
    await js('window.__KIVO_STORES__.useSettings.getState().update({ theme: "light" })');
    await js('window.__KIVO_STORES__.useStage.getState().toggleApp("settings")');
    await waitFor(async () => isRed(await pixel([x + w / 2, y + h / 2])), { what: 'the page whole again' });
  });

  test('the More menu shows over the place of the page, which comes back when it closes', async () => {
    // Where the button rests once the view has moved back into place after the panel.
    let more = null;
    await waitFor(async () => {
      const was = more;
      await sleep(250);
      more = await centre('[data-browser-view] button[aria-label="More"]');
      return was !== null && more !== null && Math.abs(was[0] - more[0]) < 0.5 && Math.abs(was[1] - more[1]) < 0.5;
    }, { what: 'the More button at rest' });
    await realClick(more);
    const row = await waitFor(() => js(`const m = document.querySelector("[role=menu]"); if (!m) return null;
      const r = m.getBoundingClientRect(); return [r.left + 12, r.top + r.height / 2, r.left, r.top, r.width];`), { what: 'the menu' });
    const [x, y, w, h] = await surface();
    // The menu is drawn where the page was: a menu hides the native page while it is open
    // (the page keeps its size, so it is not laid out again for each menu), and no picture of
    // the page is taken on this platform to stand in beside it.
    await waitFor(async () => !isRed(await pixel(row)), { what: 'the menu drawn over the page' });
    const beside = row[2] - x > w / 2 ? [x + 40, y + h / 2] : [x + w - 40, y + h / 2];
    await waitFor(async () => !isRed(await pixel(beside)), { what: 'the page hidden beside the menu' });
    shot('room-more-menu.png');
    execFileSync('xdotool', ['key', 'Escape']);
    await waitFor(() => js('return !document.querySelector("[role=menu]")'), { what: 'the menu closed' });
    await waitFor(async () => isRed(await pixel(beside)), { what: 'the page back once the menu closed' });
  });

  test('an element that declares nothing over the page hides the page until it goes', async () => {
    const [x, y, w, h] = await surface();
    // A small popover of no declared kind at the page's right edge, counting its clicks: the
    // page cut around it would keep far more than half of itself, beside it.
    await js(`const d = document.createElement("div");
      d.id = "e2e-over"; d.textContent = "over";
      d.style.cssText = "position:fixed;z-index:9999;background:#2222ee;left:" + (arguments[0] + arguments[2] - 130) + "px;top:" + (arguments[1] + arguments[3] / 2 - 40) + "px;width:128px;height:80px";
      window.__overClicks = 0; d.addEventListener("mousedown", () => window.__overClicks++);
      document.body.appendChild(d);`, x, y, w, h);
    const at = [x + w - 66, y + h / 2];
    // Well beside the element, where a page cut around it would still show.
    const beside = [x + 30, y + 30];
    await waitFor(async () => !isRed(await pixel(beside)) && !isRed(await pixel(at)), { what: 'the page hidden while the element lies over it' });
    shot('room-undeclared.png');
    const before = log.filter((u) => u === '/clicked').length;
    await realClick(at);
    await waitFor(() => js('return window.__overClicks === 1'), { what: 'the click on the element' });
    await sleep(300);
    assert.equal(log.filter((u) => u === '/clicked').length, before, 'the page got no click');
    await js('document.getElementById("e2e-over").remove()');
    await waitFor(async () => isRed(await pixel(beside)) && isRed(await pixel(at)), { what: 'the page back once the element went' });
  });
});
