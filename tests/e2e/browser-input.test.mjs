// A coding agent acts in pages of the real application through `kivo mcp`: a covered button
// is refused, a sortable list is reordered by dragging, a virtual list is scrolled until an
// item is there, a React field takes typed text, a filtering combobox is chosen from, a form
// fill says where it stopped, a login form is filled and sent (its password only in a clean
// tab), native input is refused, and files of the open project reach the server byte for byte
// while oversized sets and hidden folders are refused; a file outside the projects goes only
// once the user allows it on the question card.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { invokeOk, startApp, waitFor } from './lib/harness.mjs';
import { inputPages } from './lib/input-pages.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
const NATIVE = 'native input is not available on Linux in this version of kivo — pass input: "dom" (or mode: "dom") for in-page simulation';

describe('an agent acts in pages of the real window', { timeout: 300_000 }, () => {
  let app;
  let pages;
  let client;
  let project;
  let outside;
  let outsideFile;
  let outsideHidden;
  const url = (p) => `http://127.0.0.1:${pages.port}${p}`;
  const mcp = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    return { isError: r.isError === true, text: textOf(r) };
  };
  const ok = async (action, args) => {
    const r = await mcp(action, args);
    assert.equal(r.isError, false, `${action}: ${r.text}`);
    return JSON.parse(r.text).result;
  };
  const refused = async (action, args) => {
    const r = await mcp(action, args);
    assert.equal(r.isError, true, `${action} should fail: ${r.text}`);
    return r.text.replace(/^Error \([^)]*\): /, '');
  };
  const open = async (p, session = { kind: 'clean' }) => {
    const r = await mcp('browser.open', { url: url(p), ...(session ? { session } : {}) });
    assert.equal(r.isError, false, r.text);
    const { tab } = JSON.parse(r.text);
    await ok('browser.select', { tab }).catch(() => {});
    await ok('browser.wait', { tab, selector: 'body' });
    return tab;
  };
  const evalIn = async (tab, expression) => JSON.parse((await ok('browser.eval', { tab, expression })).result);

  before(async () => {
    project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-input-project-')));
    fs.mkdirSync(path.join(project, 'docs'));
    fs.mkdirSync(path.join(project, '.private'));
    const bytes = Buffer.alloc(4096);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 37) % 256;
    fs.writeFileSync(path.join(project, 'docs', 'report.bin'), bytes);
    fs.writeFileSync(path.join(project, '.private', 'notes.txt'), 'not for pages');
    fs.writeFileSync(path.join(project, 'docs', 'a30.bin'), Buffer.alloc(30_000_000));
    fs.writeFileSync(path.join(project, 'docs', 'b25.bin'), Buffer.alloc(25_000_000));
    outside = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-input-outside-')));
    outsideFile = path.join(outside, 'outside.txt');
    fs.writeFileSync(outsideFile, 'from outside the project\n');
    fs.mkdirSync(path.join(outside, '.cache'));
    outsideHidden = path.join(outside, '.cache', 'token.txt');
    fs.writeFileSync(outsideHidden, 'hidden');
    pages = await inputPages(path.join(here, '../../ui/node_modules'));
    app = await startApp({ control: { enabled: true, external: true } });
    const controlDir = path.join(app.home.headlessHome, 'control');
    client = new Client({ name: 'e2e-browser-input', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), stderr: 'pipe' }));
    await waitFor(async () => {
      const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
    await waitFor(async () => ((await mcp('browser.tabs', {})).isError ? null : true), { what: 'the browser actions offered' });
    const opened = await client.callTool({ name: 'project_open', arguments: { path: project } });
    assert.equal(opened.isError === true, false, textOf(opened));
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    pages?.server.close();
    if (project) fs.rmSync(project, { recursive: true, force: true });
    if (outside) fs.rmSync(outside, { recursive: true, force: true });
  });

  test('the agent cursor shows where the agent acts in the tab the window shows', async () => {
    const tab = await open('/sort.html');
    const dock = await waitFor(async () => (await app.driver.findElements(By.css('[data-dock] [data-app="browser"]')))[0], { what: 'the dock button' });
    // The dock button toggles: pressed only while the Browser view the agent's tab opened in is
    // not the one in front.
    const inFront = await app.driver.executeScript(`const s = window.__KIVO_STAGE__.getState();
      const v = Object.values(s.views).find((x) => x.app === 'browser');
      return !!v && !v.hiddenAt && (s.focused === v.id || s.panel === v.id);`);
    if (!inFront) await dock.click();
    await ok('browser.select', { tab });
    await waitFor(async () => ((await evalIn(tab, 'document.visibilityState')) === 'visible' ? true : null), { what: 'the tab on screen' });
    // The cursor pauses so the user can follow it, off-screen for automation too: only a hidden
    // tab goes on at once.
    const started = Date.now();
    const hovered = await ok('browser.hover', { tab, text: 'Bravo' });
    const took = Date.now() - started;
    assert.ok(took >= 360, `hover answered after ${took} ms`);
    assert.equal(hovered.input, 'dom');
    // The cursor lives in a closed shadow root: the page sees only its host, and no outline lists it.
    assert.equal(await evalIn(tab, 'document.querySelectorAll("kivo-agent-cursor").length'), 1);
    assert.equal(await evalIn(tab, 'document.querySelector("kivo-agent-cursor").shadowRoot'), null);
    assert.equal((await ok('browser.snapshot', { tab })).snapshot.includes('kivo-agent-cursor'), false);
  });

  test('a button in a folded section is not on the page until the section opens', async () => {
    const tab = await open('/folded.html');
    const outline = async () => (await ok('browser.snapshot', { tab })).snapshot;
    assert.doesNotMatch(await outline(), /Inside/);
    assert.equal(await refused('browser.click', { tab, selector: '#inside' }),
      'button “Inside” is not visible (hidden, collapsed or off the page) — open what holds it first, or pass force: true');
    await ok('browser.wait', { tab, target: { selector: '#inside' }, state: 'hidden', timeoutMs: 2000 });
    await ok('browser.click', { tab, text: 'More' });
    await ok('browser.wait', { tab, target: { selector: '#inside' }, state: 'visible', timeoutMs: 2000 });
    assert.match(await outline(), /button "Inside" \[ref=e\d+\]/);
    await ok('browser.click', { tab, selector: '#inside' });
    assert.equal(await evalIn(tab, 'window.pressed || 0'), 1);
  });

  test('a covered button answers the covered message; native input is refused before the page', async () => {
    const tab = await open('/covered.html');
    const text = await refused('browser.click', { tab, selector: '#pay' });
    assert.equal(text, 'button “Pay” is covered by div “We use cookies” — close or move it first (or pass force: true)');
    assert.equal(await evalIn(tab, 'window.paid || 0'), 0);
    assert.equal(await refused('browser.click', { tab, selector: '#pay', input: 'native' }), NATIVE);
    assert.equal(await refused('browser.press', { tab, key: 'Enter', input: 'native' }), NATIVE);
    // A null `to` leaves a scroll by dy a wheel scroll, which looks at its input choice.
    assert.equal(await refused('browser.scroll', { tab, dy: 600, to: null, input: 'native' }), NATIVE);
    // So do a null container and a null until, and a null dx beside a dy.
    assert.equal(await refused('browser.scroll', { tab, dx: null, dy: 600, container: null, until: null, input: 'native' }), NATIVE);
    for (const mode of ['keys', 'insert', 'paste'])
      assert.equal(await refused('browser.type', { tab, selector: '#pay', value: 'x', mode }), NATIVE, mode);
    // A value the input choice or the typing mode does not know is answered in the back end's words.
    assert.equal(await refused('browser.click', { tab, selector: '#pay', input: 'DOM' }), 'input must be auto, native or dom (got “DOM”)');
    assert.equal(await refused('browser.check', { tab, selector: '#pay', checked: true, input: 'Native' }), 'input must be auto, native or dom (got “Native”)');
    assert.equal(await refused('browser.type', { tab, selector: '#pay', value: 'x', mode: 'Keys' }), 'mode must be auto, keys, insert, paste or dom (got “Keys”)');
    // A click count is a byte: outside it the action is not read at all.
    for (const clickCount of [256, -1])
      assert.ok((await refused('browser.click', { tab, selector: '#pay', clickCount })).startsWith(`bad action: invalid value: integer \`${clickCount}\`, expected u8 `), String(clickCount));
    // No key, or a key and keys given as null, is no key: the back end's own words.
    for (const args of [{}, { key: null, keys: null }, { key: null }])
      assert.equal(await refused('browser.press', { tab, ...args }), 'pass key ("Enter", "Meta+Enter") or keys (["ArrowDown", "Enter"])', JSON.stringify(args));
    // A click's point is read by the page: numeric text counts as a number, and a point it
    // cannot read is answered in the page's words.
    assert.equal(await refused('browser.click', { tab, at: { x: 'left', y: 5 } }), 'at is {x, y}: CSS px of the visible page');
    assert.match(await refused('browser.click', { tab, at: { x: '99999', y: '5' } }),
      /^\(99999, 5\) is outside the visible page \(\d+ × \d+ CSS px\) — scroll first, or take a new screenshot$/);
    // A null input choice is no choice: in-page simulation.
    const forced = await ok('browser.click', { tab, selector: '#pay', force: true, input: null });
    assert.equal(forced.input, 'dom');
    assert.equal(await evalIn(tab, 'window.paid || 0'), 1);
    // A button of another name presses the main one, as "left" does.
    await ok('browser.click', { tab, selector: '#pay', force: true, button: 'Left' });
    assert.equal(await evalIn(tab, 'window.paid || 0'), 2);
  });

  test('drag reorders a sortable list and scroll finds an item of a virtual list', async () => {
    const tab = await open('/sort.html');
    const dragged = await ok('browser.drag', { tab, from: { text: 'Charlie' }, to: { text: 'Alpha' } });
    assert.equal(dragged.dropped, true, JSON.stringify(dragged));
    assert.equal(dragged.input, 'dom');
    assert.equal(await evalIn(tab, '[...document.querySelectorAll("li")].map((l) => l.textContent).join()'), 'Charlie,Alpha,Bravo');
    // An end of another shape is answered by the back end's own words, before the input choice.
    const ends = 'from and to are elements: {ref} / {role, name} / {text} / {selector}';
    assert.equal(await refused('browser.drag', { tab, from: 'e1' }), ends);
    assert.equal(await refused('browser.drag', { tab, from: { text: 'Alpha' }, to: 'e14' }), ends);
    assert.equal(await refused('browser.drag', { tab, from: 'e1', input: 'bogus' }), ends);
    // A point counts only with both x and y; with an element to drop on, the point is not used.
    for (const point of [{ x: 5 }, { x: 5, y: null }])
      assert.equal(await refused('browser.drag', { tab, from: { text: 'Alpha' }, ...point }),
        'pass to (a ref / selector) or x and y (CSS pixels of the page)', JSON.stringify(point));
    const onto = await ok('browser.drag', { tab, from: { text: 'Bravo' }, to: { text: 'Charlie' }, x: 5000, y: 5000 });
    assert.equal(onto.dropped, true, JSON.stringify(onto));
    assert.match(onto.to, /Charlie/);
    assert.equal(await evalIn(tab, '[...document.querySelectorAll("li")].map((l) => l.textContent).join()'), 'Bravo,Charlie,Alpha');

    const list = await open('/virtual.html');
    const found = await ok('browser.scroll', { tab: list, selector: '#v', until: { text: 'Item 150' }, maxSteps: 100 });
    assert.equal(typeof found.found, 'string', JSON.stringify(found));
    assert.equal(found.name, 'Item 150');
    assert.ok(found.steps > 3, JSON.stringify(found));
    assert.equal(await refused('browser.scroll', { tab: list, dy: 600, input: 'native' }), NATIVE);
    // Outside the wheel case the input argument is not looked at: the page scrolls by script.
    for (const args of [{ to: 'bottom', input: 'native' }, { selector: '#v', until: { text: 'Item 3' }, input: 'native' }]) {
      const scrolled = await ok('browser.scroll', { tab: list, ...args });
      assert.equal(scrolled.input, 'dom', JSON.stringify([args, scrolled]));
    }
    // A search stops at its step limit, or where the list ends in its direction; an item
    // already in view is found without a step.
    const top = await ok('browser.scroll', { tab: list, selector: '#v', dy: -1, until: { text: 'Item 9999' }, maxSteps: 100 });
    assert.deepEqual([top.found, top.atStart, top.atEnd, top.hint], [null, true, false, 'reached the end of the list without finding it'], JSON.stringify(top));
    const near = await ok('browser.scroll', { tab: list, selector: '#v', until: { text: 'Item 2' } });
    assert.deepEqual([near.name, near.steps], ['Item 2', 0], JSON.stringify(near));
    const missing = await ok('browser.scroll', { tab: list, selector: '#v', until: { text: 'Item 9999' }, maxSteps: 3 });
    assert.deepEqual([missing.found, missing.steps, missing.hint], [null, 3, 'not found after 3 steps (maxSteps)'], JSON.stringify(missing));
    assert.equal(typeof missing.container, 'string');
    // A target inside a list moves the list, not the page; a target alone is only brought into view.
    const inner = await ok('browser.scroll', { tab: list, selector: '#pad', dy: 48 });
    assert.deepEqual([inner.scrolled, inner.container, 'scrollY' in inner], [48, missing.container, false], JSON.stringify(inner));
    const into = await ok('browser.scroll', { tab: list, selector: '#v' });
    assert.deepEqual([typeof into.scrolledTo, 'scrolled' in into], ['string', false], JSON.stringify(into));
    const still = await ok('browser.scroll', { tab: await open('/listbox.html'), dy: 300 });
    assert.deepEqual([still.scrolled, still.hint],
      [0, 'nothing moved: this part does not scroll — pass container (a [scrollable] ref from the snapshot)'], JSON.stringify(still));
    await evalIn(list, '(document.body.style.height = "3000px", 1)');
    // A sideways distance alone still moves the page one page down.
    await ok('browser.scroll', { tab: list, to: 'top' });
    const sideways = await ok('browser.scroll', { tab: list, dx: 10 });
    const onePage = await evalIn(list, 'Math.round(innerHeight * 0.8)');
    assert.ok(Math.abs(sideways.scrolled - onePage) <= 1, JSON.stringify([sideways, onePage]));
    const bottom = await ok('browser.scroll', { tab: list, to: 'bottom' });
    const most = await evalIn(list, 'document.scrollingElement.scrollHeight - innerHeight');
    assert.deepEqual([bottom.atEnd, bottom.scrollY, bottom.container], [true, most, null], JSON.stringify(bottom));
  });

  test('typing reaches a React field and a filtering combobox is chosen from', async () => {
    const tab = await open('/react.html');
    await ok('browser.wait', { tab, selector: '#name' });
    const typed = await ok('browser.type', { tab, selector: '#name', value: 'héllo' });
    assert.equal(typed.matched, true, JSON.stringify(typed));
    assert.equal(typed.input, 'dom');
    assert.equal(await evalIn(tab, 'document.getElementById("echo").textContent'), 'héllo');
    // An empty editor keeps its first paragraph and the text goes into it, also a bare <p></p>.
    for (const empty of ['<p><br></p>', '<p></p>', '<p> </p>']) {
      await evalIn(tab, `(document.body.insertAdjacentHTML("beforeend", '<div id="ed" contenteditable aria-label="Notes">${empty}<p></p></div>'), 1)`);
      const into = await ok('browser.type', { tab, selector: '#ed', value: 'note' });
      assert.deepEqual([into.mode, into.matched], ['execCommand', true], JSON.stringify(into));
      assert.equal(await evalIn(tab, '(() => { const ed = document.getElementById("ed"); const html = ed.innerHTML; ed.remove(); return html; })()'), '<p>note</p><p></p>', empty);
    }

    const combo = await open('/combo.html');
    const chosen = await ok('browser.selectOption', { tab: combo, selector: '#country', values: ['Norway'] });
    assert.deepEqual(chosen.chosen, ['Norway'], JSON.stringify(chosen));
    assert.equal(chosen.matched, true);
    assert.equal(chosen.input, 'dom');
    assert.equal(await evalIn(combo, 'document.getElementById("country").value'), 'Norway');
    const missing = await refused('browser.selectOption', { tab: combo, selector: '#country', values: ['Atlantis'] });
    assert.match(missing, /^no option “Atlantis” in combobox “Country” \[e\d+\]/);
    // The text the field held before the filter typing is put back.
    assert.equal(await evalIn(combo, 'document.getElementById("country").value'), 'Norway');
    const two = await ok('browser.selectOption', { tab: combo, selector: '#country', values: ['Sweden', 'Finland'] });
    assert.deepEqual(two.chosen, ['Sweden'], JSON.stringify(two));
    assert.equal(two.note, 'a single-choice list: only the first value was chosen');
    assert.equal(await evalIn(combo, 'document.getElementById("country").value'), 'Sweden');

    // A list targeted directly takes every value; an option already chosen is not clicked off.
    const list = await open('/listbox.html');
    const picked = await ok('browser.selectOption', { tab: list, selector: '#top', values: ['cheese', 'Basil'] });
    assert.deepEqual(picked.chosen, ['Cheese', 'Basil'], JSON.stringify(picked));
    assert.deepEqual(picked.selected, ['Cheese', 'Basil']);
    assert.equal(picked.matched, true);
    assert.equal('note' in picked, false);
  });

  test('a fill says where it stopped, and a fill then a click sends the login form', async () => {
    const tab = await open('/signup.html');
    const stopped = await refused('browser.fill', {
      tab,
      fields: [
        { selector: '#first', value: 'Ada' },
        { selector: '#plan', value: 'Team' },
        { selector: '#nothing', value: 'x' },
      ],
    });
    assert.equal(stopped, 'field 3 (#nothing): nothing matches #nothing — the 2 fields before it are filled');
    // Where a fill stops: the field's label (its ref, else name, selector or text, else "?"),
    // and how many fields before it are filled, counted as words.
    const naming = 'name the field: ref, role + name, selector or text';
    for (const [fields, error] of [
      [[], 'pass fields: [{ref (or role + name, selector), value}]'],
      [[{ name: 'Plan', value: 'Team' }], `field 1 (Plan): ${naming}`],
      [[{ selector: '#first', value: 'Ada' }, { value: 'x' }], `field 2 (?): ${naming} — the 1 field before it is filled`],
      [['bare'], `field 1 (?): ${naming}`],
      [[{ selector: '#photo', value: 'a.png' }], 'field 1 (#photo): a file field takes files: browser.upload {ref, files: [absolute paths]}'],
    ]) assert.equal(await refused('browser.fill', { tab, fields }), error, JSON.stringify(fields));
    // A date input takes its value in one write; a field's own mode replaces the step's.
    const day = await ok('browser.fill', { tab, fields: [{ selector: '#day', value: '2026-12-31' }] });
    assert.deepEqual(day.fields.map((f) => [f.field, f.action, f.matched]), [['#day', 'type', true]], JSON.stringify(day));
    assert.equal(await evalIn(tab, 'document.getElementById("day").value'), '2026-12-31');
    assert.equal(await evalIn(tab, 'document.getElementById("first").value + "/" + document.getElementById("plan").value'), 'Ada/team');
    // An empty list of values leaves a native select with no option chosen.
    assert.deepEqual((await ok('browser.selectOption', { tab, selector: '#plan', values: [] })).selected, []);
    assert.equal(await evalIn(tab, 'document.getElementById("plan").selectedIndex'), -1);

    const login = await open('/login.html');
    const filled = await ok('browser.fill', {
      tab: login,
      fields: [
        { selector: '#user', value: 'ada' },
        { selector: '#pass', value: 'correct horse' },
        { selector: '#remember', value: 'yes' },
      ],
    });
    assert.equal(filled.matched, true, JSON.stringify(filled));
    assert.equal(JSON.stringify(filled).includes('correct horse'), false);
    await ok('browser.click', { tab: login, text: 'Sign in' });
    await waitFor(() => pages.posts.find((p) => p.path === '/login') ?? null, { what: 'the login post' });
    assert.equal(pages.posts.find((p) => p.path === '/login').body, 'user=ada&pass=correct+horse&remember=on');

    const profile = await open('/login.html', null);
    const refusal = await refused('browser.type', { tab: profile, selector: '#pass', value: 'hunter22' });
    assert.equal(refusal, 'textbox “Password” is a password field: kivo does not let agents type passwords (only in clean sessions, for testing) — ask the user to sign in with browser.handoff {message: "Sign in, then press Done"}');
    // A script that reads it is refused in the guard's own words, and a script's own failure
    // reads as what it threw.
    assert.equal(await refused('browser.eval', { tab: profile, expression: 'document.getElementById("pass").value' }),
      'input “pass” is a password field: kivo does not let agents type passwords, nor read or set them from scripts (only in clean sessions, for testing) — ask the user to sign in with browser.handoff {message: "Sign in, then press Done"}');
    assert.equal(await refused('browser.eval', { tab: profile, expression: '(() => { throw new Error("boom") })()' }), 'boom');
    assert.equal(await refused('browser.eval', { tab: profile, expression: '(() => { throw "plain" })()' }), 'plain');
    // The agent cannot lift the rule itself.
    assert.match(await refused('browser.type', { tab: profile, selector: '#pass', value: 'hunter22', passwordOk: true }), /unknown argument passwordOk/);
    const clean = await open('/login.html');
    const typed = await ok('browser.type', { tab: clean, selector: '#pass', value: 'hunter22' });
    assert.equal(typed.value, '(password)');
    // Neither the Activity log nor the tabs' agent rows repeat a password.
    const activity = (await mcp('activity.list', { area: 'browser' })).text;
    assert.ok(activity.includes('browser.fill'), activity.slice(0, 500));
    const tabs = (await mcp('browser.tabs', {})).text;
    for (const secret of ['hunter22', 'correct horse', 'correct+horse']) {
      assert.equal(activity.includes(secret), false, `the Activity log holds ${secret}`);
      assert.equal(tabs.includes(secret), false, `the tab rows hold ${secret}`);
    }
  });

  test('check sets a styled checkbox and a switch, and refuses a disabled box and arguments it does not take', async () => {
    const tab = await open('/check.html');
    // The hidden input inside a plain wrapper is found and set through its visible label.
    assert.deepEqual(await ok('browser.check', { tab, selector: '.opt', checked: true }), { checked: true, input: 'dom' });
    assert.equal(await evalIn(tab, 'document.getElementById("news").checked'), true);
    assert.deepEqual(await ok('browser.check', { tab, selector: '#wifi', checked: true }), { checked: true, input: 'dom' });
    assert.equal(await evalIn(tab, 'document.getElementById("wifi").getAttribute("aria-checked")'), 'true');
    assert.match(await refused('browser.check', { tab, selector: '#terms', checked: true }), /^checkbox “Terms” \[e\d+\] is disabled|^checkbox “Terms” is disabled/);
    // The target is the target block's (tab, ref, selector, text): a role, a name or force are
    // no arguments of check, and nothing is set.
    for (const extra of [{ role: 'switch' }, { name: 'Wifi' }, { force: true }]) {
      const [key] = Object.keys(extra);
      assert.equal(await refused('browser.check', { tab, selector: '#terms', checked: true, ...extra }),
        `browser.check: unknown argument ${key} (expected: checked, input, ref, selector, tab, text) Next: \`kivo_actions {prefix: "<action id>"}\` shows its argument schema.`);
    }
    assert.equal(await evalIn(tab, 'document.getElementById("terms").checked'), false);
  });

  test('an element named wrongly, a field that is none and a wait that runs out each answer in their own words', async () => {
    const tab = await open('/signup.html');
    for (const [action, args, error] of [
      ['browser.click', { ref: 'E12' }, 'E12 is not a ref (refs look like e12, or f2e3 inside frame f2) — take one from browser.snapshot or browser.find'],
      ['browser.click', { ref: 'f9' }, 'frame f9 is gone — take a new snapshot'],
      ['browser.click', { ref: 'e9999' }, 'ref e9999 is unknown here — take a new snapshot (browser.snapshot)'],
      ['browser.click', { role: 'button', name: 'Nope' }, 'no button named “Nope” on the page — browser.find lists what there is'],
      ['browser.click', { role: 'slider' }, 'no slider on the page — browser.find lists what there is'],
      ['browser.click', { text: 'Nowhere' }, 'no clickable element with text "Nowhere" — browser.find {query} lists close matches'],
      ['browser.click', {}, 'no target: pass a ref from the snapshot (or role + name, text, selector)'],
      ['browser.check', { selector: '#first', checked: true }, 'textbox “First name” is not a checkbox or radio'],
      ['browser.press', { keys: ['Tab', ''] }, 'no key: pass key ("Enter", "Meta+Enter") or keys (["ArrowDown","Enter"])'],
      ['browser.eval', { expression: '1', frame: 'x1' }, "frame takes a frame ref from browser.frames or the snapshot (f2, or an iframe's e10), not x1"],
      ['browser.wait', { popup: false, timeoutMs: 0 }, 'timed out waiting for a pop-up after 0 ms'],
      ['browser.wait', { request: '/Nothing', timeoutMs: 0 }, 'timed out waiting for a request to “/Nothing” after 0 ms'],
      ['browser.back', {}, 'no page to go back to in this tab'],
      ['browser.snapshot', { tab: `${tab}.popup-1` }, `no tab ${tab}.popup-1 — list them with browser.tabs`],
    ]) assert.equal(await refused(action, { tab, ...args }), error, `${action} ${JSON.stringify(args)}`);
    await evalIn(tab, 'document.activeElement.blur(), 1');
    assert.equal(await refused('browser.type', { tab, value: 'x' }), 'no field: pass a ref / selector, or click a field first');
  });

  test('upload hands a project file to the page byte for byte and refuses what must not leave', async () => {
    const tab = await open('/upload.html');
    const file = path.join(project, 'docs', 'report.bin');
    const up = await ok('browser.upload', { tab, selector: '#file', files: [file] });
    assert.deepEqual(up.files, ['report.bin'], JSON.stringify(up));
    assert.equal(up.via, 'input');
    assert.equal(up.input, 'dom');
    await waitFor(() => pages.uploads.find((u) => u.name === 'report.bin') ?? null, { what: 'the upload' });
    assert.deepEqual(pages.uploads.find((u) => u.name === 'report.bin').bytes, fs.readFileSync(file));
    const big = await refused('browser.upload', { tab, selector: '#many', files: [path.join(project, 'docs', 'a30.bin'), path.join(project, 'docs', 'b25.bin')] });
    assert.equal(big, "the files are over 50 MB together: hand them through the page's file chooser (click the control that opens it)");
    const hidden = path.join(project, '.private', 'notes.txt');
    assert.equal(await refused('browser.upload', { tab, selector: '#file', files: [hidden] }),
      `${hidden} is hidden or in a hidden folder — agents never hand a page hidden files; ask the user to upload it themselves`);
    const ssh = await refused('browser.upload', { tab, selector: '#file', files: [path.join(os.homedir(), '.ssh', 'id_ed25519')] });
    assert.match(ssh, /secret stores are a hard limit|no such file/);
    // Nothing hidden is put to the user, outside the projects either.
    assert.equal(await refused('browser.upload', { tab, selector: '#file', files: [outsideHidden] }),
      `${outsideHidden} is hidden or in a hidden folder — agents never hand a page hidden files; ask the user to upload it themselves`);
    assert.equal((await app.driver.findElements(By.css('.kivo-agent-card'))).length, 0);
    assert.equal(await refused('browser.upload', { tab, selector: '#file', files: [file], input: 'native' }), NATIVE);
    // The paths are checked in order before the page is asked; the page itself refuses two
    // files for an input that takes one.
    const docs = path.join(project, 'docs');
    for (const [files, error] of [
      [[], 'pass files: [absolute paths]'],
      [['docs/report.bin'], 'docs/report.bin is not an absolute path'],
      [[path.join(docs, 'none.bin')], `no such file ${path.join(docs, 'none.bin')}`],
      [[file, docs], `${docs} is a folder: only a file chooser takes folders — click the control that opens it`],
      // A folder outside the projects is no file to ask the user about: it is refused as a folder.
      [[file, outside], `${outside} is a folder: only a file chooser takes folders — click the control that opens it`],
      [[file, file], 'this file input takes one file (got 2)'],
    ]) assert.equal(await refused('browser.upload', { tab, selector: '#file', files }), error, JSON.stringify(files));
    // Files, data and html given as null are not given either.
    for (const args of [{}, { files: null, data: null, html: null }])
      assert.equal(await refused('browser.drop', { tab, selector: '#zone', ...args }), 'pass files (absolute paths), data (text) or html', JSON.stringify(args));
    const unheld = await ok('browser.drop', { tab, selector: '#file', data: 'x' });
    assert.deepEqual([unheld.dropped, unheld.why], [false, 'the element did not accept the drag (no dragover handler cancelled it)']);
    const dropped = await ok('browser.drop', { tab, selector: '#zone', data: 'some text', html: null });
    assert.equal(dropped.dropped, true, JSON.stringify(dropped));
    assert.equal(await evalIn(tab, 'window.droppedText'), 'some text');
  });

  test('a file outside every open project goes to the page only when the user allows it on the question card', async () => {
    const tab = await open('/upload.html');
    const question = async () => waitFor(async () => (await app.driver.findElements(By.css('.kivo-agent-card[data-action="browser.upload"]')))[0] ?? null,
      { timeoutMs: 15_000, what: 'the question about the outside file' });
    // An agent cannot say the user agreed.
    assert.match(await refused('browser.upload', { tab, selector: '#file', files: [outsideFile], agreed: [outsideFile] }), /unknown argument agreed/);
    assert.equal((await app.driver.findElements(By.css('.kivo-agent-card'))).length, 0);
    // An upload whose input choice is refused reads no file: the refusal comes without a question.
    for (const [input, error] of [['native', NATIVE], ['bogus', 'input must be auto, native or dom (got “bogus”)']])
      assert.equal(await refused('browser.upload', { tab, selector: '#file', files: [outsideFile], input }), error, input);
    assert.equal((await app.driver.findElements(By.css('.kivo-agent-card'))).length, 0);
    // Nor does a call its tab refuses before any file is looked at: an unknown tab, a closed
    // one, or one the user took over is answered at once, with no card (one would hold the
    // call until its time ran out).
    const closed = await open('/upload.html');
    await ok('browser.close', { tab: closed });
    const unknown = 'bt00000000000000';
    for (const [action, args, error] of [
      ['browser.upload', { tab: unknown, selector: '#file', files: [outsideFile] }, `no tab ${unknown} — list them with browser.tabs`],
      ['browser.drop', { tab: unknown, selector: '#zone', files: [outsideFile] }, `no tab ${unknown} — list them with browser.tabs`],
      ['browser.upload', { tab: closed, selector: '#file', files: [outsideFile] }, `no tab ${closed} — list them with browser.tabs`],
    ]) assert.equal(await refused(action, args), error, `${action} ${JSON.stringify(args)}`);
    await invokeOk(app.driver, 'browser_agent_takeover', { id: tab, paused: true });
    try {
      assert.equal(await refused('browser.drop', { tab, selector: '#zone', files: [outsideFile] }),
        'the user took over this tab — ask them to hand it back (“Let agent continue”), or open a new tab');
    } finally {
      await invokeOk(app.driver, 'browser_agent_takeover', { id: tab, paused: false });
    }
    assert.equal((await app.driver.findElements(By.css('.kivo-agent-card'))).length, 0);
    const denied = mcp('browser.upload', { tab, selector: '#file', files: [outsideFile] });
    const card = await question();
    const text = await card.getText();
    assert.match(text, /An agent wants to give a page files from outside your projects/);
    assert.match(text, /Asked because it names files outside every project open in kivo/);
    assert.ok(text.includes(outsideFile), text);
    assert.equal((await card.findElements(By.xpath('.//button[starts-with(text(), "Allow for session")]'))).length, 0);
        await (await card.findElement(By.xpath('.//button[text()="Deny"]'))).click();
    const no = await denied;
    assert.equal(no.isError, true, no.text);
    assert.ok(no.text.includes(`the user did not let the page have ${outsideFile} — ask them to upload it themselves, or to open its project in kivo`), no.text);
    assert.equal(pages.uploads.some((u) => u.name === 'outside.txt'), false);

    const allowed = mcp('browser.upload', { tab, selector: '#file', files: [outsideFile] });
    await (await (await question()).findElement(By.xpath('.//button[text()="Allow"]'))).click();
    const yes = await allowed;
    assert.equal(yes.isError, false, yes.text);
    assert.deepEqual(JSON.parse(yes.text).result.files, ['outside.txt']);
    await waitFor(() => pages.uploads.find((u) => u.name === 'outside.txt') ?? null, { what: 'the allowed upload' });
    assert.deepEqual(pages.uploads.find((u) => u.name === 'outside.txt').bytes, fs.readFileSync(outsideFile));
    // The agreement was for that call only: the next one asks again.
    const again = mcp('browser.drop', { tab, selector: '#zone', files: [outsideFile] });
    await (await (await waitFor(async () => (await app.driver.findElements(By.css('.kivo-agent-card[data-action="browser.drop"]')))[0] ?? null,
      { timeoutMs: 15_000, what: 'the question of the drop' })).findElement(By.xpath('.//button[text()="Deny"]'))).click();
    assert.equal((await again).isError, true);
  });
});
