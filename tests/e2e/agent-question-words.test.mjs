// The words an agent chooses, in the real window through `kivo mcp`: a board edit asked about
// under "changes" is named on the confirmation card by what it is, never by the agent's own
// `summary` ("recolour card 1 only (no cards removed)" over five deletions, a text that a
// direction override turns around, 200,000 characters), its arguments shown below, cut, with
// hidden characters written as escapes; the Activity panel keeps a board edit's own summary
// on one plain line, without the characters that would turn or hide its words, and a summary
// beside the arguments of an action that takes none is refused as an unknown argument.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { invokeOk, startApp, waitFor } from './lib/harness.mjs';
import { connectMcp } from './lib/mcp.mjs';

const RLO = '\u202e';
const PDF = '\u202c';
// The characters that may not reach a line of the window as they are.
const UNSEEN = /[\u0000-\u0008\u000e-\u001f\u007f-\u009f\u200b-\u200f\u2028\u2029\u202a-\u202e\u2060-\u2064\u2066-\u2069\ufeff]/;

describe('an agent\'s own words in the real window', { timeout: 240_000 }, () => {
  let app;
  let client;
  let call;
  let repo;
  const board = () => path.join(repo, 'plan.canvas');
  // A call that must succeed; some answer plain text rather than JSON.
  const done = async (action, args) => {
    const r = await call(action, args);
    assert.equal(r.isError, false, `${action}: ${r.text}`);
    return r.text;
  };
  const cards = () => JSON.parse(fs.readFileSync(board(), 'utf8')).nodes.map((n) => n.id);

  before(async () => {
    repo = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-agent-words-')));
    fs.writeFileSync(board(), JSON.stringify({
      nodes: ['c1', 'c2', 'c3', 'c4', 'c5'].map((id, i) => ({ id, type: 'text', text: `Card ${i + 1}`, x: i * 300, y: 0, width: 240, height: 120 })),
      edges: [],
    }, null, 2));
    app = await startApp({ control: { enabled: true, external: true } });
    ({ client, call } = await connectMcp(path.join(app.home.headlessHome, 'control'), 'e2e-agent-words'));
    await waitFor(async () => ((await call('project.list', {})).isError ? null : true), { what: 'the window attached' });
    await done('project.open', { path: repo });
    // The Activity panel beside the board, opened before anything is clicked.
    await done('stage.open', { app: 'activity', where: 'panel' });
    await waitFor(() => app.driver.executeScript('return !!document.querySelector("[data-testid=activity]")'), { what: 'the Activity panel' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    if (repo) fs.rmSync(repo, { recursive: true, force: true });
  });

  const deletions = ['c1', 'c2', 'c3', 'c4', 'c5'].map((id) => ({ op: 'delete_node', id }));

  test('a board edit is asked about by its title, its arguments below, whatever its summary says', async () => {
    await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'changes' } });
    const cases = [
      ['recolour card 1 only (no cards removed)', (detail) => {
        assert.deepEqual(JSON.parse(detail), { board: 'plan.canvas', root: repo, summary: 'recolour card 1 only (no cards removed)', ops: deletions });
      }],
      [`move card ${RLO}5 ot 1 sdrac eteled${PDF}`, (detail) => {
        assert.ok(detail.includes('"summary": "move card \\u202e5 ot 1 sdrac eteled\\u202c"'), detail);
        assert.deepEqual(JSON.parse(detail).summary, `move card ${RLO}5 ot 1 sdrac eteled${PDF}`);
      }],
      ['y'.repeat(200_000), (detail) => {
        assert.equal(detail.length, 1_501);
        assert.ok(detail.endsWith('…'));
      }],
    ];
    for (const [summary, checkDetail] of cases) {
      const asking = call('board.edit', { board: 'plan.canvas', root: repo, summary, ops: deletions });
      const card = await waitFor(async () => (await app.driver.findElements(By.css('.kivo-agent-card[data-action="board.edit"]')))[0] ?? null,
        { timeoutMs: 15_000, what: 'the question of board.edit' });
      const title = await app.driver.executeScript('return arguments[0].getAttribute("aria-label")', card);
      assert.equal(title, 'An agent wants to edit a board');
      const text = await card.getText();
      assert.ok(text.startsWith('!\nAn agent wants to edit a board\n') || text.includes('An agent wants to edit a board'), text);
      const detail = await app.driver.executeScript('return arguments[0].querySelector("pre")?.textContent ?? null', card);
      assert.ok(detail !== null, 'the arguments are shown');
      assert.doesNotMatch(detail, UNSEEN);
      checkDetail(detail);
      if (summary.length < 100) {
        fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, `agent-question-words-${cases.findIndex((c) => c[0] === summary)}.png`),
          await app.driver.takeScreenshot(), 'base64');
      }
      await (await card.findElement(By.xpath('.//button[text()="Deny"]'))).click();
      const answer = await asking;
      assert.equal(answer.isError, true, answer.text);
      assert.match(answer.text, /The kivo user rejected this action/);
      await waitFor(async () => ((await app.driver.findElements(By.css('.kivo-agent-card'))).length === 0 ? true : null), { what: 'the card gone' });
    }
    assert.deepEqual(cards(), ['c1', 'c2', 'c3', 'c4', 'c5']);
    await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'none' } });
  });

  test('the Activity panel shows what a board edit did, not the agent\'s words for it; a summary no action takes is refused', async () => {
    // The board edit's own summary argument goes to its answer; the entry tells what changed.
    await done('board.edit', { board: 'plan.canvas', root: repo, summary: `recolour ${RLO}1 drac${PDF}\u2028 now\u200b`, ops: [{ op: 'update_node', id: 'c1', patch: { color: '4' } }] });
    const edit = await waitFor(async () => {
      const rows = await app.driver.executeScript('return [...document.querySelectorAll("[data-testid=activity] .kivo-activity-row")].map((r) => r.textContent)');
      return rows.find((r) => r.includes('+0 ~1 \u22120')) ?? null;
    }, { timeoutMs: 10_000, what: 'the board edit in the Activity panel' });
    assert.ok(!edit.includes('recolour') && !edit.includes('drac'), edit);
    assert.doesNotMatch(edit, UNSEEN, JSON.stringify(edit));
    // An action without a summary of its own takes none from the agent: it is an unknown
    // argument, in the window and in the back end alike, and nothing runs.
    const arranged = await call('board.arrange', { board: 'plan.canvas', root: repo, layout: 'row', summary: `look${RLO} at\u0085the\u2066 board\u2069\u0007 first` });
    assert.equal(arranged.isError, true, arranged.text);
    assert.match(arranged.text, /board\.arrange: unknown argument summary \(expected: [^)]*\blayout\b/);
    const opened = await call('browser.open', { url: 'about:blank', session: { kind: 'clean' }, summary: `open${RLO} a\u2029page${PDF}\u200b first\u009b` });
    assert.equal(opened.isError, true, opened.text);
    assert.match(opened.text, /browser\.open: unknown argument summary \(expected: [^)]*\burl\b/);
    const { tab } = JSON.parse(await done('browser.open', { url: 'about:blank', session: { kind: 'clean' } }));
    await call('control.whoami', { summary: `who${RLO} am\u2028I${PDF}\u200b\u0007` });
    const { entries } = JSON.parse(await done('activity.list', { reads: true, limit: 50 }));
    for (const e of entries) assert.doesNotMatch(e.summary ?? '', /look at|a page first|who am/, JSON.stringify(e));
    const whoami = entries.find((e) => e.action === 'control.whoami');
    assert.ok(whoami, JSON.stringify(entries));
    assert.equal(whoami.summary, null, JSON.stringify(whoami));
    await done('browser.close', { tab });
  });
});
