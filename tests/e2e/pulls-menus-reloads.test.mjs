// A GitHub pull request that is in no inbox section (nobody asked the user to review it), read
// in the real window against the GitHub fake from its repository's list: the row's menu offers
// the same web entries as the tab's; the tab's unread dot follows what the list heard of it,
// and "Mark listed as read" works in any state of the list; the header's mute toggle says
// what it mutes. Then the pull request moves on the host while an agent reads it, so the back
// end knows a newer head than the window: a diff read at that head, and a comment refused
// because of it, each read the pull request again. Saved drafts that cannot be read are named
// in a toast. A pull request opened in the background is read at once; the header's "Refresh"
// reads the list, the inbox and the pull request on screen again; one the account cannot read
// says so, with the way to the web.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { pr7 } from '../fakes/github.mjs';
import { invokeOk, viewShot, waitFor } from './lib/harness.mjs';
import { commentOnRow, openGithubFiles } from './lib/review.mjs';

const TOKEN = 'ghp-e2e-pull-menus-0123456789';
const DIFF = 'diff --git a/src/file0.ts b/src/file0.ts\n--- a/src/file0.ts\n+++ b/src/file0.ts\n'
  + '@@ -1,3 +1,3 @@\n const a = 1;\n-const b = 2;\n+const b = 3;\n const c = 4;\n'
  + 'diff --git a/src/file1.ts b/src/file1.ts\n--- a/src/file1.ts\n+++ b/src/file1.ts\n'
  + '@@ -1,3 +1,3 @@\n const x = 1;\n-const y = 2;\n+const y = 5;\n const z = 4;\n';

describe('the menus, marks and reloads of a pull request outside the inbox', { timeout: 240_000 }, () => {
  let app;
  let gh;
  let key;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const click = async (css, what) => (await waitFor(async () => (await app.driver.findElements({ css }))[0], { what, timeoutMs: 30_000 })).click();
  const text = (css) => js('return document.querySelector(arguments[0])?.textContent ?? null', css);
  const toasts = () => js('return [...document.querySelectorAll("[data-toast]")].map((t) => t.textContent)');
  const menuItems = () => waitFor(async () => {
    const list = await js('return [...document.querySelectorAll("[role=menuitem]")].map((m) => m.textContent)');
    return list.length ? list : null;
  }, { what: 'a menu' });
  const closeMenu = async () => {
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await js('return document.querySelectorAll("[role=menuitem]").length')) === 0, { what: 'the menu closed' });
  };
  // What an agent's read of the pull request does: the back end takes the host's newest copy.
  const agentReads = () => invokeOk(app.driver, 'pr_get', { key, ifChanged: false, since: null });
  const filesTab = () => text('[data-pr-detail-tab=files]');

  before(async () => {
    ({ gh, key, app } = await openGithubFiles({ token: TOKEN, pr: pr7({ files: 2, threads: 0, comments: 0, diff: DIFF }) }));
    await waitFor(() => js('return !!document.querySelector("[data-testid=pr-review-diff] [data-line]")'), { what: 'the diff', timeoutMs: 30_000 });
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  // The menus are asked for with the event a right press gives, dispatched on the element: the
  // driver's right click here ends in a release over the menu's first entry, which acts on it.
  const openMenuOn = async (css) => {
    await js(`const e = document.querySelector(arguments[0]); const r = e.getBoundingClientRect();
      e.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.x + 8, clientY: r.y + 8 }));`, css);
    return menuItems();
  };

  test('the row\'s menu offers the other browser beside "Open on web", as the tab\'s does', async () => {
    await click('[data-strip-tab="home"]', 'the list');
    await waitFor(async () => (await app.driver.findElements(By.css(`[data-pr-row="${key}"]`)))[0], { what: 'the row' });
    const items = await openMenuOn(`[data-pr-row="${key}"]`);
    await viewShot(app, 'pulls-row-menu.png');
    await closeMenu();
    const tab = await openMenuOn(`[data-pr-tab="${key}"]`);
    await closeMenu();
    const web = (list) => list.filter((t) => /^Open (on web|in kivo browser|in system browser)/.test(t));
    assert.equal(web(items).length, 2, JSON.stringify(items));
    assert.deepEqual(web(items), web(tab));
  });

  test('a tab outside the inbox gets the unread dot when its list hears of a change; "Mark listed as read" clears it in "All"', async () => {
    assert.equal(await js('return !!document.querySelector("[data-pr-tab-unread]")'), false);
    gh.github.prs['o/r#7'].updatedAt = new Date(Date.now() + 1000).toISOString().replace(/\.\d+Z$/, 'Z');
    // A state not listed yet is read from the host.
    await js('[...document.querySelectorAll("[role=tablist][aria-label=State] [role=tab]")].find((b) => b.textContent === "All").click()');
    await waitFor(() => js('return document.querySelector(arguments[0])?.dataset.unread === "true"', `[data-pr-row="${key}"]`), { what: 'the row unread' });
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `[data-pr-tab="${key}"] [data-pr-tab-unread]`), { what: 'the tab\'s unread dot' });
    await click('[data-pulls-mark-listed]', 'Mark listed as read');
    await waitFor(() => js('return document.querySelector(arguments[0])?.dataset.unread === "false"', `[data-pr-row="${key}"]`), { what: 'the row read' });
    await waitFor(async () => !(await js('return !!document.querySelector("[data-pr-tab-unread]")')), { what: 'the dot gone' });
  });

  test('the app header holds the pull request\'s actions beside the strip, and its toggle mutes its notifications', async () => {
    await click(`[data-pr-tab="${key}"]`, 'the pull request\'s tab');
    // The header's actions in their order, those folded into "⋯" read from its menu.
    const header = () => js(`const bar = document.querySelector("[data-pr-actions]");
      if (!bar) return null;
      const row = bar.parentElement;
      return {
        besideStrip: !!row.querySelector('[data-strip-tab="home"]') && !bar.closest("[data-pr-detail]"),
        title: row.querySelector("[data-pulls-title]")?.textContent ?? null,
        refreshFirst: !!row.querySelector("[data-pulls-refresh]")
          && (row.querySelector("[data-pulls-refresh]").compareDocumentPosition(bar.querySelector("[data-pr-action], [data-pr-actions-more]")) & 4) !== 0,
        shown: [...bar.querySelectorAll("[data-pr-action]")].map((b) => b.getAttribute("aria-label") ?? b.textContent),
        folded: !!bar.querySelector("[data-pr-actions-more]"),
      };`);
    const seen = await waitFor(async () => { const h = await header(); return h?.shown.includes('Hand to agent') || h?.folded ? h : null; },
      { what: 'the header\'s actions' });
    assert.equal(seen.besideStrip, true, 'the actions are in the header with the strip');
    assert.equal(seen.title, 'Pull Requests');
    assert.equal(seen.refreshFirst, true, '"Refresh" leads the actions');
    let labels = seen.shown;
    if (seen.folded) {
      await js('document.querySelector("[data-pr-actions-more]").click()');
      labels = [...labels, ...await waitFor(async () => {
        const l = await js('return [...document.querySelectorAll("[role=menu] [role^=menuitem]")].map((m) => m.textContent.trim())');
        return l.length ? l : null;
      }, { what: 'the folded actions' })];
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    }
    const order = ['Check out…', 'Mute notifications for this pull request', 'Hand to agent', 'Open in new pane', 'Copy link', 'Open on web…'];
    assert.deepEqual(labels.map((l) => l.replace(/✓$/, '').trim()), order.filter((l) => l !== 'Check out…' || labels.includes(l)));
    assert.equal(await js('return !!document.querySelector("[data-pr-detail] [data-pr-actions], [data-pr-detail] [data-pr-mute]")'), false,
      'the detail pane keeps none of them');

    // Wide enough for every action to be a button of its own.
    const resizer = await app.driver.findElement(By.css('[data-app-panel-resizer] [role=separator]'));
    for (let presses = 0; presses < 60 && (await js('return !!document.querySelector("[data-pr-actions-more]")')); presses += 1) await resizer.sendKeys(Key.ARROW_RIGHT);
    await waitFor(async () => JSON.stringify((await header()).shown.filter((l) => l !== 'Check out…')) === JSON.stringify(order.slice(1)),
      { what: 'every action a button in a wide header' })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await header())} ${await js('const b = document.querySelector("[data-pr-actions]"); return [document.querySelector("[data-pulls-app]").clientWidth, b.clientWidth, b.style.maxWidth, b.parentElement.clientWidth].join(" ")')}`); });
    const toggle = () => js('const b = document.querySelector("[data-pr-mute]"); return b ? [b.getAttribute("aria-label"), b.title, b.getAttribute("aria-pressed")] : null');
    const muted = () => js('return (window.__KIVO_STORES__.useSettings.getState().settings.pullsMuted ?? []).includes(arguments[0])', key);
    await waitFor(async () => (await toggle())?.[2] === 'false', { what: 'the mute toggle' });
    assert.deepEqual(await toggle(), ['Mute notifications for this pull request', 'Mute notifications for this pull request', 'false']);
    await click('[data-pr-mute]', 'the mute toggle');
    await waitFor(async () => (await toggle())?.[2] === 'true', { what: 'the toggle pressed' });
    assert.equal(await muted(), true);
    await viewShot(app, 'pulls-mute-toggle.png');
    await click('[data-pr-mute]', 'the mute toggle');
    await waitFor(async () => (await toggle())?.[2] === 'false', { what: 'the toggle released' });
    assert.equal(await muted(), false);
  });

  test('a diff read at a head the window does not hold reads the pull request again', async () => {
    await click('[data-pr-detail-tab=files]', 'the Files tab');
    await waitFor(async () => (await filesTab()) === 'Files 2', { what: '"Files 2"' });
    const pr = gh.github.prs['o/r#7'];
    pr.headSha = 'beef000000000000000000000000000000000007';
    pr.files = 3;
    pr.updatedAt = new Date(Date.now() + 2000).toISOString().replace(/\.\d+Z$/, 'Z');
    await agentReads();
    await click('[data-pr-file="src/file1.ts"] button', 'the second file');
    await waitFor(async () => (await filesTab()) === 'Files 3', { what: '"Files 3" of the new head', timeoutMs: 30_000 });
  });

  test('a comment refused because the pull request moved reads it again', async () => {
    await waitFor(() => js('return !!document.querySelector("[data-testid=pr-review-diff] [data-line]")'), { what: 'the diff', timeoutMs: 30_000 });
    const pr = gh.github.prs['o/r#7'];
    pr.headSha = 'f00d000000000000000000000000000000000007';
    pr.files = 4;
    pr.updatedAt = new Date(Date.now() + 3000).toISOString().replace(/\.\d+Z$/, 'Z');
    await agentReads();
    await commentOnRow(app, 'add', 'const y = 5;');
    await app.driver.findElement(By.css('[data-testid=pr-composer] [data-testid=pr-composer-body]')).sendKeys('Why five?');
    await click('[data-testid=pr-composer] [data-testid=pr-composer-secondary][data-mode=single], [data-testid=pr-composer] [data-testid=pr-composer-send][data-mode=single]',
      'the single-comment button');
    await waitFor(async () => (await toasts()).some((t) => t.includes('The pull request changed. Check where your comment goes, then send it again.')),
      { what: 'the refusal', timeoutMs: 30_000 });
    await waitFor(async () => (await filesTab()) === 'Files 4', { what: '"Files 4" of the new head', timeoutMs: 30_000 });
  });

  test('a pull request opened in the background is read at once: its tab names its title', async () => {
    const second = key.replace(/#7$/, '#8');
    gh.github.prs['o/r#8'] = pr7({ files: 1, threads: 0, comments: 0, title: 'The second part' });
    await click('[data-strip-tab="home"]', 'the list');
    // A search not made yet is read from the host, which now has #8 too.
    const search = await waitFor(async () => (await app.driver.findElements(By.css('[aria-label="Search pull requests"]')))[0], { what: 'the search box' });
    await search.sendKeys('is:open', Key.ENTER);
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `[data-pr-row="${second}"]`), { what: 'the #8 row' });
    await openMenuOn(`[data-pr-row="${second}"]`);
    await js('[...document.querySelectorAll("[role=menuitem]")].find((m) => m.textContent.startsWith("Open in background")).click()');
    const title = await waitFor(async () => {
      const t = await js('return document.querySelector(arguments[0])?.title ?? null', `[data-pr-tab="${second}"]`);
      return t && t.includes('\n') ? t : null;
    }, { what: 'the background tab\'s title', timeoutMs: 30_000 });
    assert.equal(title, `${second}\nThe second part`);
    // Opened from the list, with no tab in front, the tab is the one shown.
    assert.equal(await js('return document.querySelector("[data-pr-tab][aria-selected=true]")?.dataset.prTab ?? null'), second, 'the tab is in front');
    await click('[aria-label="Close r #8"]', 'the #8 tab\'s close button');
    await waitFor(async () => !(await js('return !!document.querySelector(arguments[0])', `[data-pr-tab="${second}"]`)), { what: 'the #8 tab closed' });
    // Closing the tab in front brings the next one; the list comes back as it was before the open.
    await click('[data-strip-tab="home"]', 'the list');
  });

  test('the header\'s "Refresh" reads again the list, the inbox and the pull request on screen', async () => {
    const refresh = () => js('arguments[0].click()', app.driver.findElement(By.css('[data-pulls-refresh]')));
    const shown = (css) => js('return !!document.querySelector(arguments[0])', css);
    const later = (s) => new Date(Date.now() + s * 1000).toISOString().replace(/\.\d+Z$/, 'Z');
    // The list read a moment ago is on screen; the host has a new pull request since.
    const ninth = key.replace(/#7$/, '#9');
    gh.github.prs['o/r#9'] = pr7({ files: 1, threads: 0, comments: 0, title: 'Made on the host', updatedAt: later(4) });
    await waitFor(() => shown('[data-pulls-list]'), { what: 'the list in front' });
    assert.equal(await shown(`[data-pr-row="${ninth}"]`), false);
    await refresh();
    await waitFor(() => shown(`[data-pulls-list] [data-pr-row="${ninth}"]`), { what: 'the new pull request in the list' });
    // The inbox, read by that same Refresh; the host then asks the user to review another one.
    await js('[...document.querySelectorAll("[data-pulls-list] button")].find((b) => b.textContent.startsWith("← Inbox")).click()');
    await waitFor(async () => !(await shown('[data-pulls-list]')), { what: 'the inbox in front' });
    const tenth = key.replace(/#7$/, '#10');
    gh.github.prs['o/r#10'] = pr7({ files: 1, threads: 0, comments: 0, title: 'Asked of you', reviewRequested: ['octocat'], updatedAt: later(5) });
    await refresh();
    await waitFor(() => shown(`[data-pr-row="${tenth}"]`), { what: 'the review request in the inbox', timeoutMs: 30_000 });
    // The pull request in front: its new title is read again.
    await click(`[data-pr-tab="${key}"]`, 'the pull request\'s tab');
    await waitFor(() => shown(`[data-pr-detail="${key}"]`), { what: 'the pull request' });
    Object.assign(gh.github.prs['o/r#7'], { title: 'Renamed on the host', updatedAt: later(6) });
    await refresh();
    await waitFor(async () => ((await text(`[data-pr-detail="${key}"]`)) ?? '').includes('Renamed on the host'), { what: 'the new title', timeoutMs: 30_000 });
    await viewShot(app, 'pulls-refreshed.png');
    delete gh.github.prs['o/r#9'];
    delete gh.github.prs['o/r#10'];
  });

  test('a pull request the account cannot read says so in place of the pull request, with "Open on web"', async () => {
    const missing = key.replace(/#7$/, '#99');
    await js(`const stage = window.__KIVO_STORES__.useStage.getState();
      const id = Object.entries(stage.views).find(([, v]) => v.app === 'pulls')[0];
      const st = stage.views[id].state;
      stage.setViewState(id, { tabs: [...st.tabs, arguments[0]], active: arguments[0] });`, missing);
    const said = await waitFor(() => js('return document.querySelector("[data-pr-unreadable]")?.textContent ?? null'), { what: 'the refusal', timeoutMs: 30_000 });
    assert.equal(await js('return document.querySelector("[data-pr-unreadable]").dataset.prUnreadable'), 'notfound');
    assert.equal(said, 'This pull request is not accessible with the connected account.Open on web');
    await viewShot(app, 'pulls-unreadable.png');
    await click(`[data-pr-tab="${key}"]`, 'the readable pull request\'s tab');
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `[data-pr-detail="${key}"]`), { what: 'the readable pull request' });
  });

  test('saved drafts that cannot be read are named in a toast', async () => {
    const [account] = await invokeOk(app.driver, 'pr_accounts_list', {});
    const name = `${crypto.createHash('sha256').update(key).digest('hex').slice(0, 16)}.json`;
    // The refused comment stays on disk as a draft: its file is where the outbox keeps this pull request's.
    const file = await waitFor(() => {
      const found = fs.readdirSync(app.home.dir, { recursive: true })
        .find((p) => p.endsWith(path.join('pr-review', account.id, name)));
      return found ? path.join(app.home.dir, found) : null;
    }, { what: 'the outbox file' });
    // A folder where the file should be: no read of it ever succeeds, and nothing moves it aside.
    fs.rmSync(file);
    fs.mkdirSync(file);
    await click('[data-pr-detail-tab=overview]', 'the Overview tab');
    const told = await waitFor(async () => (await toasts()).find((t) => t.includes('Saved review drafts: ')), { what: 'the drafts toast', timeoutMs: 30_000 });
    assert.match(told, /Saved review drafts: cannot read the saved review drafts: Is a directory/);
    await viewShot(app, 'pulls-drafts-toast.png');
  });
});
