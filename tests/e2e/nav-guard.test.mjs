// The interface's own view never leaves the interface: in the real application a navigation to a file or an unknown scheme is refused, and a mail or phone link is
// handed to the system (in a headless run only reported on standard error) while the interface
// stays where it was.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { sleep, startApp, waitFor } from './lib/harness.mjs';

describe('navigations of the interface view', () => {
  let app;
  let origin;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    app = await startApp();
    origin = await js('return location.href');
    await js('window.__kivoStayed = "yes"; return true');
  });
  after(async () => { await app?.stop(); });

  // The same page, not a reload of it: the marker set on it is still there.
  const stayed = async () => (await js('return location.href')) === origin && (await js('return window.__kivoStayed ?? null')) === 'yes';

  test('file and unknown addresses are refused and the interface stays', async () => {
    for (const uri of ['file:///etc/hostname', 'ftp://127.0.0.1/x', 'kivo-other://x']) {
      await js('location.href = arguments[0]; return true', uri);
      // Nothing is to happen: a refused navigation leaves no trace, so a while is given for one.
      await sleep(500);
      assert.ok(await stayed(), `after ${uri}: ${await js('return location.href')}`);
    }
  });

  test('a mail and a phone address the page goes to are handed outside kivo; headless, that is one line each on standard error', async () => {
    const from = app.output().length;
    // Links the interface's own click handler takes never get here; what is left is the page
    // going there itself. One after the other: a second navigation started in the same turn
    // would replace the first.
    await js("location.href = 'mailto:someone@example.com'; return true");
    await waitFor(() => app.output().slice(from).split('\n').includes('kivo headless: not doing opening a link outside kivo'),
      { timeoutMs: 10_000, what: 'the mail address handed outside' });
    await js("location.assign('tel:+15551234'); return true");
    const lines = await waitFor(() => {
      const seen = app.output().slice(from).split('\n').filter((l) => l === 'kivo headless: not doing opening a link outside kivo');
      return seen.length === 2 && seen;
    }, { timeoutMs: 10_000, what: 'two headless lines' });
    assert.equal(lines.length, 2);
    // Nothing is to follow the hand-off: a while is given for a reload that must not come.
    await sleep(300);
    assert.ok(await stayed());
  });
});
