// The install dialog's sign-in choices in the real window: a new app chooses where it signs in
// (its own environment or a browser profile); copying a profile's or the tab's sign-in once is
// offered, and refused after the install on this platform, which a warning says; a site that is already installed leads
// to the login step, where another workspace takes the existing login, or a separate login is
// installed under the workspace's name; and a tab of the browser installs its page as an app.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { invokeOk, settle, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { endSiteWindow, startSiteWindow } from './lib/webapp-site.mjs';

describe('the install dialog\'s sign-in and login steps', { timeout: 110_000 }, () => {
  let app;
  let site;
  let wm;
  let first;
  let firstName;
  let second;
  let mail;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const q = async (css, what = css) => waitFor(async () => (await app.driver.findElements({ css }))[0], { what });
  const button = (label, within = '') => waitFor(async () => (await app.driver.findElements({ xpath: `${within}//button[normalize-space()=${JSON.stringify(label)}]` }))[0], { what: `"${label}"` });
  // The window's text with its toasts (a native page over the stage hides them from the text).
  const text = () => js('return document.body.innerText + "\\n" + window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message).join("\\n")');
  const sees = (words) => waitFor(async () => (await text()).includes(words), { what: words, timeoutMs: 10_000 })
    .catch(async (e) => { throw new Error(`${e.message}; the window reads: ${(await text()).slice(-400)}`); });
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const dock = () => js('return [...document.querySelectorAll("[data-dock] [data-app^=\'web:w\']")].map((e) => e.dataset.app.slice(4))');
  const lists = () => js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return Object.fromEntries(s.order.map((w) => [w, s.defs[w].webApps]))');
  const show = async (id) => {
    await settle(app.driver, '(id) => window.__KIVO_WORKSPACES__.switchTo(id)', id);
    await waitFor(() => js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current === arguments[0]', id), { what: `workspace ${id}` });
  };
  const typeAddress = async () => {
    await (await q('[data-dock] [data-app="web:+"]', 'Add web app')).click();
    await (await q('[data-webapp-install="choose"] #webapp-address', 'the address field')).sendKeys(`${site.base}/app/`);
    await (await button('Continue')).click();
  };
  const closeToasts = () => js('window.__KIVO_STORES__.useUi.setState({ toasts: [] })');

  before(async () => {
    ({ site, wm, app } = await startSiteWindow());
    first = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    firstName = await js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return s.defs[s.current].name');
    second = await settle(app.driver, '() => window.__KIVO_WORKSPACES__.createWorkspace({ name: "Second", show: false })');
    await invokeOk(app.driver, 'browser_profile_add', { name: 'Work', color: '#22aa55' });
  });

  after(() => endSiteWindow({ site, wm, app }));

  test('a new app picks its sign-in; copying a profile\'s sign-in is offered, the app installs and the copy is refused', async () => {
    await typeAddress();
    const session = await q('[data-webapp-install="details"] [data-webapp-session]', 'the session chooser');
    assert.equal(await session.getAttribute('data-webapp-session'), 'own');
    assert.equal(await (await q('[data-session-hint]')).getText(),
      "Starts signed out and keeps its own sign-in. Not affected when you clear a browser profile; other apps and the browser don't share it.");
    // A browser profile: the pills of both profiles, and the account label takes the profile's name.
    await (await q('[data-session-profile] input')).click();
    await (await q('[data-session-pick="default"]', 'the profile pills')).click();
    const account = await q('input[placeholder="Work, Personal, Client A…"]');
    assert.equal(await account.getAttribute('value'), 'Default');
    assert.match(await (await q('[data-session-hint]')).getText(), /^Uses the sign-ins of the “Default” profile\./);
    await painted(app.driver);
    shot('webapp-install-session.png');
    // Back to its own environment: the label empties again, and a profile's sign-in can be
    // copied once: off at first, then from the first profile, named in a drop-down of both.
    await (await q('[data-session-own] input')).click();
    await waitFor(async () => (await account.getAttribute('value')) === '', { what: 'the label following the session' });
    const copy = await q('[data-copy-login]', 'the copy-from-profile box');
    assert.equal((await copy.getText()).replace('\n', ''), 'Copy sign-in from a browser profile onceOff: sign in once in the app.');
    const copySwitch = await copy.findElement({ css: 'button[role="switch"]' });
    assert.equal(await copySwitch.getAttribute('aria-checked'), 'false');
    assert.equal(await copySwitch.isEnabled(), true);
    await copySwitch.click();
    await waitFor(async () => (await copySwitch.getAttribute('aria-checked')) === 'true', { what: 'the copy switched on' });
    const from = await copy.findElement({ css: 'select[aria-label="Copy from profile"]' });
    assert.equal(await js('return arguments[0].selectedOptions[0].textContent', from), 'Default');
    // The sentence as read, the drop-down standing for the profile it shows.
    assert.equal(await js(`const d = arguments[0].cloneNode(true); const s = d.querySelector('select');
      s.replaceWith(s.selectedOptions[0].textContent); return d.textContent`, await copy.findElement({ css: 'div.text-muted' })),
      `From Default — its cookies for ${new URL(site.base).host}; afterwards the two are independent.`);
    await painted(app.driver);
    shot('webapp-install-copy.png');
    await (await button('Install')).click();
    // Installed without a sign-in note, then the copy's refusal, as the back end words it.
    await sees('Installed “Fixture Mail” — it is in the dock');
    await sees('Couldn\'t copy the sign-in (copying a sign-in is not available on Linux in this version of kivo) — sign in once in the app');
    assert.ok(!(await text()).includes('Installed “Fixture Mail” — it is in the dock —'), 'no sign-in note');
    mail = (await invokeOk(app.driver, 'webapps_list', {})).apps[0];
    assert.deepEqual([mail.name, mail.account, mail.session], ['Fixture Mail', null, { kind: 'own' }]);
    await waitFor(async () => JSON.stringify(await dock()) === JSON.stringify([mail.id]), { what: 'the dock entry' });
    assert.deepEqual(await lists(), { [first]: [mail.id], [second]: [] });
    await closeToasts();
  });

  test('in another workspace the installed site offers its login; a separate login is labelled with the workspace', async () => {
    await show(second);
    await typeAddress();
    const step = await q('[data-webapp-install="login"] [data-webapp-login]', 'the login step');
    assert.ok((await step.getText()).startsWith('Fixture Mail is already set up in kivo. Use an existing login for Second, or sign in separately with a new one.'));
    const offer = await q(`[data-login-share="${mail.id}"]`);
    const words = (el) => js('return [...arguments[0].querySelectorAll("span span, span")].filter((s) => !s.querySelector("span")).map((s) => s.textContent)', el);
    assert.deepEqual((await words(offer)).slice(-2), [`Use the login from ${firstName}`, `Fixture Mail · used in ${firstName} · stays signed in`]);
    assert.deepEqual(await words(await q('[data-login-separate]')), ['Sign in separately', 'A new Fixture Mail with its own login, labelled “Fixture Mail · Second”']);
    // The step's group takes the keyboard once; a change of the app list while the user is on a
    // choice (here the app's label changed elsewhere) leaves the keyboard on that choice.
    const focused = () => js('const a = document.activeElement; return a ? (a.hasAttribute("data-webapp-login") ? "group" : a.getAttribute("data-login-share") ?? a.tagName) : null');
    await waitFor(async () => (await focused()) === 'group', { what: 'the login group focused' });
    await app.driver.actions().sendKeys(Key.TAB).perform();
    assert.equal(await focused(), mail.id);
    for (const account of ['Relabelled', '']) {
      await invokeOk(app.driver, 'webapps_update', { id: mail.id, patch: { account } });
      const offerText = () => js('return document.querySelector(arguments[0])?.textContent ?? ""', `[data-login-share="${mail.id}"]`);
      await waitFor(async () => (await offerText()).includes('Relabelled') === (account !== ''), { what: `the offer showing the label "${account}"` })
        .catch(async (e) => { throw new Error(`${e.message}: ${await offerText()}`); });
      assert.equal(await focused(), mail.id, 'the keyboard stays on the chosen login');
    }
    await painted(app.driver);
    shot('webapp-install-login.png');
    await offer.click();
    await sees(`“Fixture Mail” is now in Second — the same login as in ${firstName}`);
    await waitFor(async () => (await app.driver.findElements({ css: '[data-webapp-install]' })).length === 0, { what: 'the dialog closed' });
    assert.deepEqual(await lists(), { [first]: [mail.id], [second]: [mail.id] });
    await waitFor(async () => JSON.stringify(await dock()) === JSON.stringify([mail.id]), { what: 'the app in the second dock' });
    await closeToasts();

    // Once more here: the workspace has it already; a separate login gets the workspace's name.
    await typeAddress();
    assert.equal(await (await q('[data-login-here]', 'the already-here line')).getText(), '“Fixture Mail” is already in this workspace.');
    assert.equal((await app.driver.findElements({ css: '[data-login-share]' })).length, 0);
    await (await q('[data-login-separate]')).click();
    const account = await q('[data-webapp-install="details"] input[placeholder="Work, Personal, Client A…"]');
    assert.equal(await account.getAttribute('value'), 'Second');
    assert.ok((await text()).includes('(required — already installed)'));
    // Without a label the two installs could not be told apart.
    await account.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await (await button('Install')).click();
    await sees('“Fixture Mail” is already installed — label this one (e.g. Work, Client) to tell the accounts apart');
    await account.sendKeys('Second');
    await (await button('Install')).click();
    await sees('Installed “Fixture Mail · Second” — it is in the dock');
    const apps = (await invokeOk(app.driver, 'webapps_list', {})).apps;
    const other = apps.find((a) => a.account === 'Second');
    assert.ok(other && other.id !== mail.id);
    assert.deepEqual(await lists(), { [first]: [mail.id], [second]: [mail.id, other.id] });
    // Two logins of one site: their icons carry the account marks.
    await waitFor(async () => (await app.driver.findElements({ css: `[data-dock] [data-app="web:${other.id}"] [data-webapp-mark="account"]` })).length === 1,
      { what: 'the account mark' });
    await painted(app.driver);
    shot('webapp-install-two-logins.png');
    await closeToasts();
  });

  test('a catalogue entry with a site label asks for the site first; a blank site or name is refused in the dialog', async () => {
    await show(first);
    await (await q('[data-dock] [data-app="web:+"]', 'Add web app')).click();
    await (await q('[data-webapp-install="choose"] [data-catalog="jira"]', 'the Jira entry')).click();
    const form = await q('form[aria-label="Atlassian site for Jira"]', 'the site form');
    assert.match(await form.getText(), /^https:\/\/\s*\.atlassian\.net\/jira$/, await form.getText());
    assert.equal(await (await form.findElement({ css: 'input' })).getAttribute('placeholder'), 'your-team');
    await painted(app.driver);
    shot('webapp-install-site-form.png');
    await (await button('Continue')).click();
    await sees('enter the site name (letters, digits and dashes)');
    assert.equal((await app.driver.findElements({ css: '[data-webapp-install="choose"]' })).length, 1);
    assert.equal((await app.driver.findElements({ css: 'form[aria-label="Atlassian site for Jira"]' })).length, 1, 'the site form stays');
    // Typing an address closes the site form; Continue then reads the address.
    await (await q('#webapp-address')).sendKeys(`${site.base}/app/`);
    assert.equal((await app.driver.findElements({ css: 'form[aria-label="Atlassian site for Jira"]' })).length, 0);
    await (await button('Continue')).click();
    await (await q('[data-login-separate]', 'the login step')).click();
    const name = await q('[data-webapp-install="details"] input[maxlength="60"]', 'the name field');
    await name.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    const before = (await invokeOk(app.driver, 'webapps_list', {})).apps.length;
    await (await button('Install')).click();
    await sees('Give the app a name');
    assert.equal((await invokeOk(app.driver, 'webapps_list', {})).apps.length, before, 'nothing installed');
    await (await button('Cancel')).click();
    await waitFor(async () => (await app.driver.findElements({ css: '[data-webapp-install]' })).length === 0, { what: 'the dialog closed' });
    // An entry without a site label is read at once; with no network its draft is the entry's own.
    await (await q('[data-dock] [data-app="web:+"]', 'Add web app')).click();
    await (await q('[data-webapp-install="choose"] [data-catalog="linear"]', 'the Linear entry')).click();
    const linear = await waitFor(async () => (await app.driver.findElements({ css: '[data-webapp-install="details"] input[maxlength="60"]' }))[0],
      { what: 'the Linear draft', timeoutMs: 30_000 });
    assert.equal(await linear.getAttribute('value'), 'Linear');
    assert.ok((await text()).includes('Opens https://linear.app/'), 'its start address');
    assert.ok((await text()).includes('Inside the app: https://linear.app/ ·'), 'its scope');
    assert.equal((await app.driver.findElements({ xpath: '//button[normalize-space()="letter"]' })).length, 0, 'no icon was found');
    await (await button('Cancel')).click();
    await waitFor(async () => (await app.driver.findElements({ css: '[data-webapp-install]' })).length === 0, { what: 'the dialog closed' });
  });

  test('a browser tab installs its page as an app, offering to keep the tab\'s sign-in', async () => {
    await show(first);
    await (await q('[data-dock] [data-app="browser"]', 'the dock\'s browser')).click();
    const address = await q('[data-browser-address]', 'the address bar');
    await app.driver.actions().clear();
    await address.click();
    await address.sendKeys(`http://127.0.0.1:${site.port}/out`, Key.ENTER);
    await waitFor(() => js('return Object.values(window.__KIVO_BROWSER__.useBrowser.getState().tabs).some((t) => t.url.endsWith("/out") && !t.loading)'),
      { what: 'the page in a tab' });
    await (await q('[data-browser-view] [aria-label="More"]')).click();
    const item = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Install as app")]' }))[0],
      { what: 'Install as app…' });
    await js('arguments[0].scrollIntoView({ block: "nearest" }); arguments[0].click()', item);
    // The site is installed already: its login step first, without a way back to the address.
    await q('[data-webapp-install="login"] [data-webapp-login]', 'the login step');
    assert.ok(await app.driver.findElement({ xpath: '//*[normalize-space()="Install as app"]' }));
    assert.equal((await app.driver.findElements({ xpath: '//button[contains(., "Back")]' })).length, 0);
    await (await q('[data-login-separate]')).click();
    const keep = await q('[data-webapp-install="details"] [data-keep-login]', 'the keep-me-signed-in box');
    // The tab's sign-in is copied once, on by default for a tab that is not a clean one.
    assert.equal((await keep.getText()).replace("\n", ""), `Keep me signed inCopies this tab's sign-in for ${new URL(site.base).host} (and the app's other domains, plus Google / Microsoft / Okta… sign-in cookies) into the app — once; nothing else is shared.`);
    const keepSwitch = await keep.findElement({ css: 'button[role="switch"]' });
    assert.equal(await keepSwitch.getAttribute('aria-checked'), 'true');
    assert.equal(await keepSwitch.isEnabled(), true);
    // Opened from a tab: the tab's sign-in, not a profile's, and no way back to the address step.
    assert.equal((await app.driver.findElements({ css: '[data-copy-login]' })).length, 0);
    assert.equal((await app.driver.findElements({ xpath: '//button[contains(., "Back")]' })).length, 0);
    const account = await q('[data-webapp-install="details"] input[placeholder="Work, Personal, Client A…"]');
    assert.equal(await account.getAttribute('value'), firstName);
    await painted(app.driver);
    shot('webapp-install-from-tab.png');
    await closeToasts();
    await (await button('Install')).click();
    await sees(`Installed “Elsewhere · ${firstName}” — it is in the dock`);
    // The copy is refused here after the install, and the warning says so.
    await sees('Couldn\'t copy the sign-in (copying a sign-in is not available on Linux in this version of kivo) — sign in once in the app');
  });
});
