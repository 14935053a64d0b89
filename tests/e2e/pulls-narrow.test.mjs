// A GitHub pull request in the pull-requests app's side panel of a small real window, against
// the GitHub fake. Its own read still says its checks passed while the checks of the same head,
// read since, have one failure among four: the bar's dot, the Checks tab's dot and count and the
// Checks tab itself all tell of the failure. Then the window narrows the panel to 380 and 358 px:
// the list gets the whole width instead of a cramped column, an open pull request alone still
// takes j from its Overview to the next changed file, the project's diagnostics keep
// their buttons inside their box, and the "Check out locally" sheet stays whole inside the
// window. On the stage, the view's column toggle hides the changed files beside the pull request
// (and lets the list fill the view when none is open), and shows them again.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { pr7 } from '../fakes/github.mjs';
import { viewShot, waitFor } from './lib/harness.mjs';
import { runPrAction } from './lib/pulls.mjs';
import { openGithubFiles } from './lib/review.mjs';

const TOKEN = 'ghp-e2e-pulls-narrow-0123456789';

describe('the pull-requests panel in a narrow window', { timeout: 240_000 }, () => {
  let app;
  let gh;
  let key;
  let js;
  let click;
  const rect = (css) => js('const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r ? { left: r.left, right: r.right, width: r.width } : null', css);
  const panelWidth = () => js('return Math.round(document.querySelector("[data-app-panel]").getBoundingClientRect().width)');
  // Narrows or widens the panel from its edge, as a user does from the keyboard (16 px a press),
  // until it is at most `width` wide or at its least width.
  const panelAt = async (width) => {
    const resizer = await app.driver.findElement(By.css('[data-app-panel-resizer] [role=separator]'));
    for (let last = Infinity, now = await panelWidth(); now > width && now < last;) {
      await resizer.sendKeys(Key.ARROW_LEFT);
      [last, now] = [now, await waitFor(async () => { const w = await panelWidth(); return w !== now || w <= width ? w : null; }, { what: 'the panel narrower', timeoutMs: 2_000 }).catch(() => now)];
    }
    for (let last = -Infinity, now = await panelWidth(); now < width && now > last;) {
      await resizer.sendKeys(Key.ARROW_RIGHT);
      [last, now] = [now, await panelWidth()];
    }
    return panelWidth();
  };

  before(async () => {
    // Three check runs (passed, failed, skipped) and one passed status; the pull request's own read says "passed".
    ({ gh, key, app, js, click } = await openGithubFiles({ token: TOKEN, pr: pr7({ files: 2, threads: 0, comments: 0, checkRuns: 3, statuses: 1, detailRollup: 'SUCCESS' }) }));
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  test('the bar\'s dot, the Checks tab\'s dot and count and the Checks tab agree on the failed check', async () => {
    const marks = () => js(`return {
      bar: document.querySelector('[data-pr-checks-dot]')?.dataset.prChecksDot ?? null,
      title: document.querySelector('[data-pr-checks-dot]')?.title ?? null,
      tab: document.querySelector('[data-pr-checks-tab-dot]')?.dataset.prChecksTabDot ?? null,
      failing: document.querySelector('[data-pr-checks-failing]')?.textContent ?? null,
    }`);
    const seen = await waitFor(async () => {
      const m = await marks();
      return m.bar === 'failure' && m.tab === 'failure' ? m : null;
    }, { what: 'the checks marks of the head\'s checks', timeoutMs: 30_000 });
    assert.deepEqual(seen, { bar: 'failure', title: 'Checks failed', tab: 'failure', failing: '1' });
    await click('[data-pr-detail-tab=checks]', 'the Checks tab');
    const summary = await waitFor(() => js('return document.querySelector("[data-checks-summary]")?.textContent ?? null'), { what: 'the checks' });
    assert.equal(summary, '1 failing \u00b7 4 checks');
    assert.equal(await js('return document.querySelector("[data-checks-rollup]").dataset.checksRollup'), 'failure');
    await viewShot(app, 'pulls-narrow-checks.png');
  });

  test('at 440 px an open pull request keeps its files beside it, their filter and view choice whole', async () => {
    await panelAt(440);
    await click('[data-pr-detail-tab=files]', 'the Files tab');
    const cut = await waitFor(() => js(`const c = document.querySelector('[data-pulls-column]')?.getBoundingClientRect();
      const parts = [...document.querySelectorAll('[data-pr-files-controls] input, [data-pr-files-controls] select')];
      if (!c || parts.length !== 2) return null;
      return parts.filter((e) => { const r = e.getBoundingClientRect(); return r.left < c.left - 0.5 || r.right > c.right + 0.5 || r.width < 100; })
        .map((e) => e.getAttribute('aria-label'));`), { what: 'the files\' controls' });
    assert.deepEqual(cut, []);
    await viewShot(app, 'pulls-narrow-files-440.png');
  });

  for (const width of [440, 380]) {
    test(`at ${width} px (or the panel's least width) the list takes the whole panel`, async () => {
      const at = await panelAt(width);
      assert.ok(at <= Math.max(width, 420), `the panel at ${at}`);
      await click('[data-strip-tab="home"]', 'the list');
      const column = await waitFor(async () => {
        const r = await rect('[data-pulls-column]');
        return r && !(await js('return !!document.querySelector("[data-pulls-placeholder]")')) ? r : null;
      }, { what: 'the list alone' });
      const panel = await rect('[data-app-panel]');
      assert.ok(column.width >= panel.width - 4, `the list is as wide as the panel: ${JSON.stringify({ column, panel })}`);
      // No field or button of the list stands out of it at the right.
      const cut = await js(`const c = document.querySelector('[data-pulls-column]').getBoundingClientRect();
        return [...document.querySelectorAll('[data-pulls-column] input, [data-pulls-column] button')]
          .filter((e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.right > c.right + 0.5; }).map((e) => e.outerHTML.slice(0, 80));`);
      assert.deepEqual(cut, []);
      await viewShot(app, `pulls-narrow-list-${width}.png`);
    });
  }

  test('at the panel\'s least width the pull request takes the whole panel once opened', async () => {
    await click('[data-strip-tab="home"]', 'the list');
    await click(`[data-pr-row="${key}"]`, 'the pull request\'s row');
    await waitFor(async () => !(await js('return !!document.querySelector("[data-pulls-column]")')), { what: 'the detail alone' });
    await waitFor(() => js('return !!document.querySelector("[data-pr-file-bar]")'), { what: 'the file bar in place of the list of files' });
    await viewShot(app, 'pulls-narrow-detail-420.png');
    // From the Overview, where no file shows, j still goes on to the next changed file.
    await click('[data-pr-detail-tab=overview]', 'the Overview tab');
    const shown = () => js('return document.querySelector("[data-pr-file-bar] select")?.value ?? null');
    await waitFor(async () => (await shown()) === null, { what: 'the Overview without the file bar' });
    await app.driver.actions().sendKeys('j').perform();
    assert.equal(await waitFor(shown, { what: 'the Files tab with the next file' }), 'src/file1.ts');
  });

  test('the project\'s diagnostics keep their buttons inside their box', async () => {
    await click('[data-strip-tab="home"]', 'the list');
    // Back from the repository's list to the inbox, where the modes are.
    await (await waitFor(async () => (await app.driver.findElements(By.xpath('//*[@data-pulls-list]/button[starts-with(., "← Inbox")]')))[0],
      { what: 'the way back to the inbox' })).click();
    await click('[data-pulls-mode="project"]', 'the project mode');
    // Shown at once when something is wrong, else behind "Why don't I see a pull request?".
    await waitFor(() => js(`const why = document.querySelector('[data-project-why]');
      if (why) why.click();
      return !!document.querySelector('[data-project-diagnostics]');`), { what: 'the diagnostics' });
    await waitFor(() => js('return !!document.querySelector("[data-project-diagnostics] [data-diag-actions]")'), { what: 'the diagnostics' });
    const out = await js(`const box = document.querySelector('[data-project-diagnostics]').getBoundingClientRect();
      return [...document.querySelectorAll('[data-project-diagnostics] [data-diag-actions] button')].map((b) => b.getBoundingClientRect())
        .filter((r) => r.left < box.left - 0.5 || r.right > box.right + 0.5).length;`);
    assert.equal(out, 0);
    await viewShot(app, 'pulls-narrow-diagnostics.png');
  });

  test('in a stage pane narrower than the "Check out locally" sheet the sheet stays whole inside the window', async () => {
    await panelAt(440);
    await click(`[data-pr-tab="${key}"]`, 'the pull request\'s tab');
    // The panel's view goes onto the stage, beside the board view there, in a window just wide enough for both.
    const placed = await js(`const stage = window.__KIVO_STORES__.useStage;
      const id = stage.getState().panel;
      return id && stage.getState().toStage(id) ? id : null;`);
    assert.ok(placed, 'the pull requests on the stage');
    let pane = null;
    for (const width of [820, 760, 700, 640]) {
      await app.driver.manage().window().setRect({ width, height: 900 });
      pane = await waitFor(() => rect(`[data-view-frame="${placed}"]`), { what: 'the pull requests on the stage' });
      if (pane.width < 500) break;
    }
    assert.ok(pane.width < 500, `a pane narrower than the sheet: ${JSON.stringify(pane)}`);
    await runPrAction(app.driver, 'checkout', 'Check out…');
    const sheet = await waitFor(() => rect('[role=dialog]'), { what: 'the sheet' });
    const inner = await js('return window.innerWidth');
    assert.ok(sheet.width > pane.width, `the sheet is wider than its pane: ${JSON.stringify({ sheet, pane })}`);
    assert.ok(sheet.left >= 0 && sheet.right <= inner, `the sheet inside the window: ${JSON.stringify({ sheet, inner })}`);
    // Its edges are drawn, not cut off by the pane that opened it.
    const shown = await js(`const d = document.querySelector('[role=dialog]').getBoundingClientRect();
      return [[d.left + 2, d.top + 20], [d.right - 2, d.top + 20]].map(([x, y]) => !!document.elementFromPoint(x, y)?.closest('[role=dialog]'));`);
    assert.deepEqual(shown, [true, true]);
    await viewShot(app, 'pulls-narrow-checkout-stage.png');
  });

  test('on the stage the view\'s column toggle hides the changed files and the inbox, and shows them again', async () => {
    await js('document.querySelector("[role=dialog]") && document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return !document.querySelector("[role=dialog]")'), { what: 'the sheet closed' });
    await app.driver.manage().window().setRect({ width: 1600, height: 900 });
    await waitFor(() => js('return innerWidth >= 1500'), { what: 'the window at its new width' });
    const frame = await js('return document.querySelector("[data-pulls-app]").closest("[data-view-frame]")?.dataset.viewFrame ?? null');
    assert.ok(frame, 'the pull requests on the stage');
    const toggle = `[data-view-frame="${frame}"] [data-control="column"]`;
    const title = () => js('return document.querySelector(arguments[0]).title', toggle);
    const column = () => js('return !!document.querySelector("[data-pulls-column]")');
    await click(`[data-pr-tab="${key}"]`, 'the pull request\'s tab');
    await click('[data-pr-detail-tab=files]', 'the Files tab');
    await waitFor(column, { what: 'the changed files beside the pull request' });
    assert.equal(await title(), 'Hide inbox (Ctrl+Alt+B)');
    await click(toggle, 'the column toggle');
    await waitFor(async () => !(await column()) && (await js('return !!document.querySelector("[data-pr-file-bar]")')), { what: 'the pull request alone, with its file bar' });
    assert.equal(await title(), 'Show inbox (Ctrl+Alt+B)');
    await viewShot(app, 'pulls-stage-column-hidden.png');
    // With no pull request in front, the list takes the view rather than leaving it empty.
    await click('[data-strip-tab="home"]', 'the list');
    await waitFor(async () => (await column()) && !(await js('return !!document.querySelector("[data-pulls-placeholder]")')), { what: 'the list filling the view' });
    const [list, view] = await js(`return [document.querySelector('[data-pulls-column]').getBoundingClientRect().width, document.querySelector('[data-pulls-app]').clientWidth]`);
    assert.ok(list >= view - 2, `the list as wide as the view: ${list} of ${view}`);
    // The toggle again brings the column back beside the placeholder.
    await click(toggle, 'the column toggle');
    await waitFor(() => js('return !!document.querySelector("[data-pulls-column]") && !!document.querySelector("[data-pulls-placeholder]")'), { what: 'the list beside the placeholder again' });
    assert.equal(await title(), 'Hide inbox (Ctrl+Alt+B)');
    await click(`[data-pr-tab="${key}"]`, 'the pull request\'s tab');
    await waitFor(column, { what: 'the changed files beside the pull request again' });
    // Ctrl+Alt+B does what the toggle does, once a press.
    const chord = () => app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('b').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
    await js('document.querySelector("[data-pulls-app]").focus()');
    await chord();
    await waitFor(async () => !(await column()) && (await title()) === 'Show inbox (Ctrl+Alt+B)', { what: 'the column hidden by the keys' })
      .catch(async (e) => { throw new Error(`${e.message}: ${await title()}`); });
    await chord();
    await waitFor(async () => (await column()) && (await title()) === 'Hide inbox (Ctrl+Alt+B)', { what: 'the column back by the keys' });
  });
});
