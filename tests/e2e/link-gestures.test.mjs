// Links in a board's Markdown card follow the click's gesture: a plain click opens in the
// built-in browser, Shift in the other (the system's), Alt copies the address, a middle click
// opens as a plain click does; the pointer over a link gives it the tooltip that says so. A link
// of the window itself has no gestures: every primary or middle click opens it through the link
// opener, whatever keys are held, and a "mailto:" one goes to the system. The pointer and the keys are the real
// ones of the X display (xdotool) over the visible window; where a link went is read from the back
// end's list of recent links, and a link for the system browser reaches the desktop's handler (a
// test handler registered in the run's home writes what it was given).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freshHome, invokeOk, openFilesProject, pageClick, startApp, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';
import { middleOf } from './lib/xpointer.mjs';

const xdo = (...args) => execFileSync('xdotool', args);

// The X window of the visible kivo window, found once by its first title: a board shown later
// names it after the board.
let windowId = null;
function windowArea() {
  windowId ??= execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'kivo']).toString().trim().split('\n')[0];
  const info = execFileSync('xwininfo', ['-id', windowId]).toString();
  return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
}

// Moves the real pointer to the middle of the element `css` finds, or to a point [x, y] of the window.
async function pointAt(driver, where) {
  const at = typeof where === 'string' ? await middleOf(driver, where) : where;
  const [ox, oy] = windowArea();
  xdo('mousemove', String(Math.round(ox + at[0])), String(Math.round(oy + at[1])));
}

// A desktop entry in the run's own data home that takes http and mailto links and appends each one to `out`.
function installHandler(home, out) {
  const apps = path.join(home, '.local', 'share', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const script = path.join(home, 'link-handler.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${out}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(apps, 'kivo-test-links.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Test link handler', `Exec=${script} %u`, 'NoDisplay=true',
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;', ''].join('\n'));
  const config = path.join(home, '.config');
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, 'mimeapps.list'),
    ['[Default Applications]', 'x-scheme-handler/http=kivo-test-links.desktop', 'x-scheme-handler/https=kivo-test-links.desktop',
      'x-scheme-handler/mailto=kivo-test-links.desktop', ''].join('\n'));
}

// A one-page PDF whose link annotation over the top of the page leads to `url`.
function linkedPdf(url) {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>',
    `<< /Type /Annot /Subtype /Link /Rect [72 600 540 720] /Border [0 0 0] /A << /S /URI /URI (${url}) >> >>`,
  ];
  let out = '%PDF-1.4\n';
  const offsets = objects.map((o, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

const TITLE_TAIL = 'Click: kivo browser · Shift: other browser · Alt: copy · right-click: more';

describe('link gestures and tooltips in the real window', { timeout: 240_000 }, () => {
  let app;
  let pages;
  let out;
  const handled = () => (fs.existsSync(out) ? fs.readFileSync(out, 'utf8').split('\n').filter(Boolean) : []);
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  // Every notice the window shows is kept, so one that has gone by is still seen.
  const KEEP = `document.querySelectorAll('[data-toast]').forEach((t) => { window.__toasts[t.dataset.toastId] ??= t.textContent; });`;
  const toasts = () => js(`${KEEP} return Object.values(window.__toasts)`);
  const recent = async () => (await invokeOk(app.driver, 'browser_links_recent', {})).map((r) => [r.url, r.target, r.source]);

  // What each gesture on the element `css` finds does: the recent link it adds, or the copy notice.
  async function gestures(css, url, source) {
    const before = (await recent()).length;
    const added = async (n) => waitFor(async () => {
      const now = await recent();
      return now.length >= before + n ? now.slice(before) : null;
    }, { what: `${n} recent link(s) for ${url}`, timeoutMs: 15_000 });

    await pointAt(app.driver, css);
    xdo('click', '1');
    assert.deepEqual(await added(1), [[url, 'builtin', source]], 'a plain click opens in the built-in browser');
    await closeTabs();

    await pointAt(app.driver, css);
    xdo('keydown', 'shift', 'click', '1', 'keyup', 'shift');
    const shifted = await added(2);
    assert.deepEqual(shifted[1], [url, 'system', source], `Shift opens in the system browser: ${JSON.stringify(shifted)}`);
    await waitFor(() => handled().includes(url), { what: 'the desktop handler given the link', timeoutMs: 15_000 });

    const copiesBefore = (await toasts()).filter((t) => t.includes('Link copied')).length;
    await pointAt(app.driver, css);
    xdo('keydown', 'alt', 'click', '1', 'keyup', 'alt');
    await waitFor(async () => (await toasts()).filter((t) => t.includes('Link copied')).length > copiesBefore, { what: '"Link copied"' });

    await pointAt(app.driver, css);
    xdo('click', '2');
    const middle = await added(3);
    assert.deepEqual(middle[2], [url, 'builtin', source], `a middle click opens as a plain click: ${JSON.stringify(middle)}`);
    // Alt opened nothing: the middle click's link is the third since the start.
    assert.equal((await recent()).length, before + 3);
    assert.equal(handled().filter((l) => l === url).length, 1, 'only Shift went to the system browser');
    await closeTabs();
  }

  // The tab a link opened in the built-in browser is drawn over the window's page; it goes, so
  // that the next click reaches the page again.
  async function closeTabs() {
    const tabs = await waitFor(async () => {
      const t = (await invokeOk(app.driver, 'browser_state', {})).tabs;
      return t.length > 0 ? t : null;
    }, { what: 'the tab the link opened' });
    for (const t of tabs) await invokeOk(app.driver, 'browser_tab_close', { id: t.id });
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.length === 0, { what: 'the tabs closed' });
    await js('const s = window.__KIVO_STAGE__.getState(); for (const v of Object.values(s.views)) if (v.app === "browser") window.__KIVO_STAGE__.getState().closeView(v.id);');
  }

  // The tooltip the real pointer gives a link when it comes over it.
  async function hovered(css, url) {
    await pointAt(app.driver, [5, 5]);
    await pointAt(app.driver, css);
    await waitFor(() => js('return document.querySelector(arguments[0]).title === arguments[1]', css, `${url}\n${TITLE_TAIL}`),
      { what: `the tooltip of ${css}` });
    assert.equal(await js('return document.querySelector(arguments[0]).hasAttribute("data-kivo-link-title")', css), true);
  }

  before(async () => {
    pages = await startPageServer({ '*': '<title>page</title><p>page</p>' });
    const home = freshHome();
    out = path.join(home.dir, 'handled.txt');
    installHandler(home.home, out);
    // A visible run: the real pointer and keys reach the window, and links really go to the desktop's handler.
    app = await startApp({ home, env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!window.__KIVO_STAGE__'), { what: 'the window stores' });
    await js(`window.__toasts = {}; new MutationObserver(() => { ${KEEP} }).observe(document.body, { childList: true, subtree: true });`);
  });

  after(async () => {
    await app?.stop();
    pages?.close();
  });

  test('a link of the window itself opens through the link opener whatever keys are held', async () => {
    const url = pages.url('/window.html');
    const mail = 'mailto:someone@example.com';
    await js(`for (const [id, href, top] of [['win-link', arguments[0], 200], ['win-mail', arguments[1], 260]]) {
        const a = document.createElement('a'); a.href = href; a.textContent = id; a.id = id;
        a.style.cssText = 'position:fixed;left:200px;top:' + top + 'px;z-index:99999;background:#fff;padding:8px'; document.body.appendChild(a);
      }`, url, mail);
    const copies = async () => (await toasts()).filter((t) => t.includes('Link copied')).length;
    const copiesBefore = await copies();
    const clicks = [
      ['a plain click', []],
      ['Shift+click', ['shift']],
      ['Alt+click', ['alt']],
      ['a middle click', [], '2'],
    ];
    for (const [what, keys, button = '1'] of clicks) {
      const before = (await recent()).length;
      await pointAt(app.driver, '#win-link');
      for (const k of keys) xdo('keydown', k);
      xdo('click', button);
      for (const k of keys) xdo('keyup', k);
      const added = await waitFor(async () => {
        const now = await recent();
        return now.length > before ? now.slice(before) : null;
      }, { what: `the link ${what} opened`, timeoutMs: 15_000 });
      assert.deepEqual(added, [[url, 'builtin', 'app']], `${what} opens in the default browser with source "app"`);
      await closeTabs();
    }
    assert.equal(await copies(), copiesBefore, 'no click copied the link');
    assert.equal(handled().includes(url), false, 'no click sent the link to the system browser');
    // The window's own links carry no tooltip of gestures.
    assert.equal(await js('return document.getElementById("win-link").title'), '');
    assert.equal(await js('return document.getElementById("win-link").hasAttribute("data-kivo-link-title")'), false);

    const before = (await recent()).length;
    await pointAt(app.driver, '#win-mail');
    xdo('click', '1');
    await waitFor(() => handled().includes(mail), { what: 'the desktop handler given the mailto link', timeoutMs: 15_000 });
    assert.deepEqual((await recent()).slice(before), [[mail, 'system', 'app']]);
    await js('document.getElementById("win-link").remove(); document.getElementById("win-mail").remove()');
  });

  test('a link in a board\'s Markdown card', async () => {
    const url = pages.url('/card.html');
    const project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'plan.canvas'), `${JSON.stringify({
      nodes: [{ id: 't1', type: 'text', text: `See [the card link](${url}) here.`, x: 0, y: 0, width: 420, height: 200 }],
      edges: [],
    })}\n`);
    await js('return window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0])', project);
    await js('window.__KIVO_BOARDS__.show(arguments[0], "plan.canvas")', project);
    const css = '[data-node-id=t1] [data-testid=rich-markdown] a[href]';
    await waitFor(() => js('return document.querySelector(arguments[0])?.getAttribute("href") ?? null', css), { what: 'the Markdown link drawn on the board' });
    assert.equal(await js('return document.querySelector(arguments[0]).getAttribute("href")', css), url);
    await hovered(css, url);
    await gestures(css, url, 'markdown');
  });

  // Left to the engine, a click on a link with an empty address would load the window's own page
  // again, and what the window holds with it would go: the card's container takes it and opens nothing.
  test('a link with an empty address in the card opens nothing and the window keeps its page', async () => {
    const box = '[data-node-id=t1] [data-testid=rich-markdown]';
    await js(`const a = document.createElement('a'); a.setAttribute('href', ''); a.id = 'empty-link'; a.textContent = 'no address';
      a.style.cssText = 'display:inline-block;padding:6px'; document.querySelector(arguments[0]).appendChild(a); window.__kept = 'still here';
      a.addEventListener('click', () => { window.__reached = true; });`, box);
    const before = (await recent()).length;
    const outside = handled().length;
    await pointAt(app.driver, '#empty-link');
    xdo('click', '1');
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(await js('return window.__kept ?? null'), 'still here', 'the window did not load its page again');
    assert.equal(await js('return window.__reached === true'), true, 'the click reached the link');
    assert.equal((await recent()).length, before, 'nothing opened');
    assert.equal(handled().length, outside, 'nothing went to the system browser');
    await js('document.getElementById("empty-link")?.remove()');
  });

  test('a link in a PDF', async () => {
    const url = pages.url('/paper.html');
    const project = path.join(app.home.dir, 'atlas');
    fs.writeFileSync(path.join(project, 'paper.pdf'), linkedPdf(url));
    await openFilesProject(app, project, 'paper.pdf');
    await pageClick(app.driver, '[data-app-body=files] [role=tree] [data-path="paper.pdf"]');
    const css = '[data-testid=pdf-view] a[data-pdf-link]';
    await waitFor(() => js('return document.querySelector(arguments[0])?.getAttribute("href") ?? null', css), { what: 'the PDF link over its page', timeoutMs: 20_000 });
    assert.equal(await js('return document.querySelector(arguments[0]).getAttribute("href")', css), url);
    await hovered(css, url);
    await gestures(css, url, 'pdf');
  });
});
