// The window's agent actions through the real application: the map of actions by area
// from the command line, the settings verb, and an action that asks first, answered by
// clicking the card in the real view.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { runKivo, startHeadless } from './lib/agents.mjs';
import { freshHome, startApp, waitFor } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';

function kivo(args, controlDir) {
  return runKivo(args, { env: { KIVO_CONTROL_DIR: controlDir } });
}

describe('kivo help and the settings verb against the running application', { timeout: 120_000 }, () => {
  const h = freshHome();
  const controlDir = path.join(h.headlessHome, 'control');
  let app;

  before(async () => { app = await startHeadless(h); });
  after(async () => {
    await app?.stop();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('help, help of one area and the guide print the map', async () => {
    const help = await waitFor(() => {
      const r = kivo(['help'], controlDir);
      return r.code === 0 ? r : null;
    }, { what: 'kivo help to answer' });
    assert.match(help.out, /^kivo — drive the running kivo app/);
    assert.match(help.out, /\n## Areas\n\n- \*\*Browser\*\* \(`browser`, \d+ actions\): /);
    assert.match(help.out, /- \*\*Files and projects\*\* \(`files`, \d+ actions\)/);
    const files = kivo(['help', 'files'], controlDir);
    assert.equal(files.code, 0, files.err);
    assert.match(files.out, /^## Files and projects \(`files`\)\n/);
    assert.match(files.out, /\| `files.search` \| query, kind\?, root\? \|/);
    const unknown = kivo(['help', 'nowhere'], controlDir);
    assert.equal(unknown.code, 2);
    assert.match(unknown.out, /^no area “nowhere”\. Areas: `browser`, /);
    const guide = kivo(['guide'], controlDir);
    assert.equal(guide.code, 0);
    assert.match(guide.out, /^# kivo for agents/);
    assert.match(guide.out, /\n## Areas\n\n- \*\*Browser\*\*/);
  });

  test('settings open agents shows the page to the user', () => {
    const r = kivo(['settings', 'open', 'agents'], controlDir);
    assert.equal(r.code, 0, r.err);
    assert.match(r.out, /^kivo shows Settings › Connect agents to the user/);
  });

  test('redirects and hard limits answer with their texts and exit codes', () => {
    const renamed = kivo(['files.new'], controlDir);
    assert.equal(renamed.code, 2);
    assert.match(renamed.err, /^kivo: `files.new` is not an agent action: it has another name: use `files.create \{path\}`/);
    const secret = kivo(['secrets.get'], controlDir);
    assert.equal(secret.code, 4);
    assert.match(secret.err, /^kivo: `secrets.get` is not an agent action: it would read secrets/);
  });
});

describe('an agent call that asks the user first', { timeout: 180_000 }, () => {
  let app;
  let rpc;

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true, confirm: 'changes' } });
    rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    await waitFor(async () => (await rpc.call('app.windows')).result?.length > 0, { what: 'an attached window' });
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
  });

  const card = () => app.driver.executeScript(
    'const c = document.querySelector("#kivo-agent-layer [role=alertdialog]"); return c && c.textContent');
  const click = async (label) => {
    const buttons = await app.driver.findElements(By.css('#kivo-agent-layer button'));
    for (const b of buttons) if ((await b.getText()) === label) return b.click();
    throw new Error(`no button ${label}`);
  };

  test('the listing reports the window actions, and unknown ids get their exact texts', async () => {
    const listing = await rpc.request('actions.list', { prefix: 'stage.' });
    const open = listing.result.actions.find((a) => a.id === 'stage.open');
    assert.equal(open.source, 'ui');
    assert.equal(open.confirm, true);
    assert.deepEqual(open.params.required, ['app']);
    const unknown = await rpc.call('stage.opn');
    assert.deepEqual(unknown.error, {
      code: -32002,
      message: 'unknown action stage.opn. Did you mean `stage.open`? See `kivo help` (MCP: kivo_actions) for actions by area.',
    });
    const limit = await rpc.call('dialog.answer');
    assert.equal(limit.error.code, -32003);
    assert.equal(limit.error.message, "`dialog.answer` is not an agent action: it would answer one of kivo's own prompts, which only the user does; tell the user what you need.");
  });

  test('Deny refuses the call and Allow runs it', async () => {
    const denied = rpc.call('stage.open', { app: 'git' }, { timeoutMs: 60_000 });
    const text = await waitFor(card, { what: 'the confirmation card' });
    assert.match(text, /An agent wants to open a git view and show it to you/);
    assert.match(text, /Asked because it changes what you see in kivo\./);
    assert.match(text, /outside kivo/);
    const shot = path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'agent-confirmation.png');
    fs.writeFileSync(shot, await app.driver.takeScreenshot(), 'base64');
    await click('Deny');
    assert.deepEqual((await denied).error, {
      code: -32003, message: 'The kivo user rejected this action. Do not retry it without asking the user.',
    });
    assert.equal(await card(), null);

    const allowed = rpc.call('stage.open', { app: 'settings' }, { timeoutMs: 60_000 });
    await waitFor(card, { what: 'the second card' });
    await click('Allow');
    const answer = await allowed;
    assert.equal(answer.error, undefined, JSON.stringify(answer.error));
    assert.equal(answer.result.app, 'settings');
    const snapshot = (await rpc.call('state.snapshot')).result;
    assert.ok(snapshot.views.some((v) => v.app === 'settings' && v.id === answer.result.view), JSON.stringify(snapshot.views));
    assert.ok(!snapshot.views.some((v) => v.app === 'git'), 'the denied view never opened');
  });

  test('the Activity panel lists the calls, and pausing there refuses the next agent call', async () => {
    const opened = rpc.call('stage.open', { app: 'activity', where: 'panel' }, { timeoutMs: 60_000 });
    await waitFor(card, { what: 'the card for the Activity panel' });
    await click('Allow');
    assert.equal((await opened).error, undefined);
    const rowText = () => app.driver.executeScript(
      'return [...document.querySelectorAll(".kivo-activity-row")].map((r) => r.textContent).join("\\n")');
    const rows = await waitFor(async () => {
      const t = await rowText();
      return /open a settings view/.test(t) ? t : null;
    }, { timeoutMs: 10_000, what: 'the allowed call in the panel' });
    assert.match(rows, /e2e \(outside kivo\)/);
    const pause = await app.driver.findElement(By.xpath('//button[text()="Pause all agents"]'));
    await pause.click();
    await waitFor(() => app.driver.executeScript('return document.querySelector("[data-testid=activity-paused]") !== null'),
      { what: 'the paused line' });
    const refused = await rpc.call('state.snapshot');
    assert.equal(refused.error.code, -32009);
    assert.match(refused.error.message, /^paused by the user: /);
    await (await app.driver.findElement(By.xpath('//button[text()="Resume agents"]'))).click();
    await waitFor(async () => (await rpc.call('state.snapshot')).error === undefined, { what: 'agents resumed' });
  });
});
