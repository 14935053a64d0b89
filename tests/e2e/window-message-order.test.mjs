// Window commands a page makes one after another without waiting for each answer are carried
// out in the order they were made: messages between windows arrive in that order, and a
// command reads what the one before it changed.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { invokeOk, startApp, waitFor } from './lib/harness.mjs';

describe('window commands made without waiting', { timeout: 120_000 }, () => {
  let app;

  before(async () => {
    app = await startApp();
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
  });

  after(async () => {
    await app?.stop();
  });

  test('three hundred messages arrive, and are answered, in the order they were sent', async () => {
    const count = 300;
    await app.driver.executeScript(`
      const K = window.__KIVO_INTERNALS__;
      window.__heard = [];
      window.__answered = [];
      K.listen('window:message', (e) => { if (e.payload && e.payload.type === 'order-probe') window.__heard.push(e.payload.n); });
      for (let n = 0; n < arguments[0]; n++)
        K.invoke('window_send', { label: 'main', payload: { type: 'order-probe', n } }).then(() => window.__answered.push(n));
    `, count);
    const heard = await waitFor(() => app.driver.executeScript(
      'return window.__heard.length >= arguments[0] ? window.__heard : null', count), { what: 'every message' });
    const answered = await waitFor(() => app.driver.executeScript(
      'return window.__answered.length >= arguments[0] ? window.__answered : null', count), { what: 'every answer' });
    const sent = Array.from({ length: count }, (_, n) => n);
    assert.deepEqual(heard, sent);
    assert.deepEqual(answered, sent);
  });

  test('the menu read right after each stage-mode change shows that change', async () => {
    const modes = Array.from({ length: 60 }, (_, i) => ['canvas', 'scroll', 'fit'][i % 3]);
    const reads = await app.driver.executeAsyncScript(`
      const [modes, done] = arguments;
      const K = window.__KIVO_INTERNALS__;
      const checked = (items) => items.find((e) => e.id.startsWith('stage_mode_') && e.checked)?.id ?? null;
      const reads = modes.map((mode) => {
        K.invoke('window_stage_mode', { mode });
        return K.invoke('app_menu_items').then(checked);
      });
      Promise.all(reads).then(done, (e) => done(String(e)));
    `, modes);
    assert.deepEqual(reads, modes.map((m) => `stage_mode_${m}`));
    await invokeOk(app.driver, 'window_stage_mode', { mode: 'fit' });
  });
});
