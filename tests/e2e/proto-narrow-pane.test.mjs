// An HTML prototype in a focus pane too narrow for source and preview side by side: a pick in
// the preview turns to the Source tab with the element's start tag selected, the device presets
// the header has no room for are in its More actions menu, and the preview's tools come back as
// they were left after a trip to the source. The real window.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { openFilesProject, pageClick, startApp, viewShot, waitFor } from './lib/harness.mjs';

const HERO = '<div id="hero" class="big" style="position:fixed;inset:0;background:rgb(30,140,90)">Hero</div>';
const PAGE = `<!doctype html><html><head><title>Pick</title></head><body style="margin:0">\n<main>\n${HERO}\n</main>\n</body></html>\n`;
const PRESETS = ['Responsive', 'Mobile 390×844', 'Tablet 820×1180', 'Desktop 1440×900'];

describe('an HTML prototype in a narrow pane', { timeout: 240_000 }, () => {
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const body = '[data-app-body=files]';
  const tools = `${body} [role=toolbar][aria-label="Prototype tools"]`;
  const tab = (name) => `${body} [data-testid=split-layout] [role=tab]:${name === 'Source' ? 'first' : 'last'}-child`;

  before(async () => {
    app = await startApp();
    project = path.join(app.home.dir, 'site');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'page.html'), PAGE);
    await openFilesProject(app, project, 'page.html');
  });

  after(async () => {
    await app?.stop();
  });

  // Runs `code` in the prototype's page, two frames down (the shell, then the page), when it is
  // there: a single try, as the page goes whenever the source's tab shows.
  const inPage = async (code) => {
    try {
      const frame = (await app.driver.findElements(By.css(`${body} [data-testid=prototype-frame]`)))[0];
      if (!frame) return;
      await app.driver.switchTo().frame(frame);
      const inner = (await app.driver.findElements(By.css('iframe')))[0];
      if (!inner) return;
      await app.driver.switchTo().frame(inner);
      if (await app.driver.executeScript('return document.readyState === "complete" && !!document.body')) await app.driver.executeScript(code);
    } catch {
      // The page was being drawn again: the next try finds the new one.
    } finally {
      await app.driver.switchTo().defaultContent();
    }
  };

  const state = () => js(`
    const q = (css) => document.querySelector(css);
    const area = q(arguments[0] + " [data-testid=text-editor]");
    const split = q(arguments[0] + " [data-testid=split-layout]");
    const tabs = [...document.querySelectorAll(arguments[0] + " [data-testid=split-layout] [role=tab]")];
    return {
      width: split ? split.clientWidth : 0,
      mode: q(arguments[0] + " [data-testid=mode-switch] [aria-checked=true]")?.textContent ?? null,
      tab: tabs.find((t) => t.getAttribute("aria-selected") === "true")?.textContent ?? null,
      focused: !!area && document.activeElement === area,
      selected: area ? area.value.slice(area.selectionStart, area.selectionEnd) : null,
      inspect: q(arguments[1] + " button[title=Inspect]")?.getAttribute("aria-pressed") ?? null,
      device: q(arguments[1] + " select[aria-label=Device]")?.value ?? null,
      deviceHidden: q(arguments[1] + " select[aria-label=Device]")?.hasAttribute("data-overflowed") ?? null,
      inspector: q(arguments[0] + " [data-testid=proto-inspector]")?.textContent ?? null,
      caption: q(arguments[0] + " [data-testid=device-caption]")?.textContent ?? null,
    };`, body, tools);

  // Makes the window narrower, step by step, until the state shown answers `ok`.
  const narrow = async (ok) => {
    for (const width of [1000, 860, 740, 640, 560]) {
      await app.driver.manage().window().setRect({ width, height: 800 });
      await waitFor(() => js('return Math.abs(window.outerWidth - arguments[0]) < 40', width), { what: `the window at ${width} px` }).catch(() => {});
      // The header's tools are measured again a frame after the resize.
      const s = await waitFor(async () => {
        const s = await state();
        return ok(s) ? s : null;
      }, { what: 'the narrower pane', timeoutMs: 3_000 }).catch(() => null);
      if (s) return s;
    }
    assert.fail(`never narrow enough: ${JSON.stringify(await state())}`);
  };

  test('a pick shows the Source tab with the start tag selected, the presets are in the More actions menu, and the tools outlast the source', async () => {
    await pageClick(app.driver, `${body} [role=tree] [data-path="page.html"]`);
    await waitFor(() => js('return !!document.querySelector(arguments[0])', tools), { what: 'the prototype tools', timeoutMs: 20_000 });
    // A second view beside the files view, and a narrower window, until the pane is too narrow
    // for a split side by side and the header has no room for the device presets.
    await js('const s = window.__KIVO_STAGE__.getState(); s.addView("boards", { root: arguments[0], at: { target: Object.keys(s.views).find((id) => s.views[id].app === "files"), side: "right" } })', project);
    const now = await narrow((s) => s.width > 0 && s.width < 640 && s.deviceHidden);
    assert.ok(now, JSON.stringify(await state()));
    assert.equal(now.mode, 'Preview');

    // Inspect, then a click on the element in the page (again while the rebuilt page is not
    // inspecting yet).
    await pageClick(app.driver, `${tools} button[title=Inspect]`);
    let clicked = 0;
    const picked = await waitFor(async () => {
      const s = await state();
      if (s.tab === 'Source' && s.focused && s.selected) return s;
      if (Date.now() - clicked > 2000) {
        await inPage('document.getElementById("hero").click()');
        clicked = Date.now();
      }
      return null;
    }, { what: 'the start tag selected in the Source tab', timeoutMs: 30_000 });
    assert.equal(picked.mode, 'Split');
    assert.equal(picked.selected, HERO.slice(0, HERO.indexOf('>') + 1));
    await viewShot(app, 'proto-narrow-pick.png');

    // Back on the Preview tab: still inspecting, the pick still shown.
    await pageClick(app.driver, tab('Preview'));
    const back = await waitFor(async () => {
      const s = await state();
      return s.inspector ? s : null;
    }, { what: 'the inspector again' });
    assert.equal(back.inspect, 'true');
    assert.match(back.inspector, /div#hero\.big/);
    assert.match(back.inspector, /Line 3 in page\.html — selected in the source/);

    // The presets, in the More actions menu, in their order, the chosen one checked. Beside the
    // source the header has its room again: narrower still until the presets go.
    await narrow((s) => s.deviceHidden);
    await pageClick(app.driver, `${body} header [data-header-more]`);
    const entries = await waitFor(async () => {
      const list = await js(`return [...document.querySelectorAll("[role=menu] [role^=menuitem]")]
        .map((e) => [e.textContent.replace("✓", "").trim(), e.getAttribute("aria-checked")])`);
      return list.length ? list : null;
    }, { what: 'the More actions menu' });
    const at = entries.findIndex(([label]) => label === PRESETS[0]);
    assert.deepEqual(entries.slice(at, at + PRESETS.length), PRESETS.map((p, i) => [p, String(i === 0)]), JSON.stringify(entries));
    await viewShot(app, 'proto-narrow-devices.png');
    await js('[...document.querySelectorAll("[role=menu] [role^=menuitem]")][arguments[0]].click()', at + 1);
    const mobile = await waitFor(async () => {
      const s = await state();
      return s.device === 'mobile' && s.caption ? s : null;
    }, { what: 'the mobile preset' });
    assert.match(mobile.caption, /^390 × 844 · \d+%$/);

    // A trip to the source and back keeps the preset.
    await pageClick(app.driver, tab('Source'));
    await waitFor(async () => ((await state()).caption === null ? true : null), { what: 'the preview gone' });
    await pageClick(app.driver, tab('Preview'));
    const again = await waitFor(async () => {
      const s = await state();
      return s.caption ? s : null;
    }, { what: 'the preview again' });
    assert.equal(again.device, 'mobile');
    assert.equal(again.inspect, 'true');
    await viewShot(app, 'proto-narrow-mobile.png');
  });
});
