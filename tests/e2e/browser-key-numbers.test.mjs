// Keys an agent presses through `kivo mcp` reach a page's own key handlers with the legacy
// numbers those handlers read (`keyCode`, `which`, `charCode`): a handler that ignores 0
// must see Enter as 13, Space as 32 and q as 81 with the character code 113 on its keypress.
// The page's handlers run in the page's own script world, not in kivo's, so this is what
// the page itself sees, not what kivo's script sees.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';
import { connectMcp } from './lib/mcp.mjs';

// The page logs what its own listeners read into the DOM, which both worlds share.
const PAGE = `<title>Keys</title><body><input id="t" aria-label="Field"><pre id="log"></pre>
<script>
  const log = document.getElementById('log');
  for (const type of ['keydown', 'keypress', 'keyup'])
    document.addEventListener(type, (e) => {
      log.textContent += JSON.stringify([type, e.key, e.keyCode, e.which, e.charCode]) + '\\n';
    });
</script></body>`;

describe('key numbers a page reads', { timeout: 120_000 }, () => {
  let app;
  let site;
  let client;
  let ok;
  let call;

  before(async () => {
    site = await startPageServer({ '/keys.html': PAGE });
    app = await startApp({ control: { enabled: true, external: true } });
    ({ client, call, ok } = await connectMcp(path.join(app.home.headlessHome, 'control'), 'e2e-key-numbers'));
    await waitFor(async () => ((await call('browser.tabs', {})).isError ? null : true), { what: 'the browser actions offered' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    site?.close();
  });

  test('Enter, Space and q carry their key codes, and q its character code on keypress', async () => {
    const { tab } = await ok('browser.open', { url: site.url('/keys.html'), session: { kind: 'clean' } });
    await ok('browser.wait', { tab, selector: '#t' });
    const logged = async () => JSON.parse((await ok('browser.eval', { tab, expression: 'document.getElementById("log").textContent' })).result.result)
      .split('\n').filter(Boolean).map((l) => JSON.parse(l));
    const cases = [
      ['Enter', [['keydown', 'Enter', 13, 13, 0], ['keyup', 'Enter', 13, 13, 0]]],
      ['Space', [['keydown', ' ', 32, 32, 0], ['keypress', ' ', 32, 32, 32], ['keyup', ' ', 32, 32, 0]]],
      ['q', [['keydown', 'q', 81, 81, 0], ['keypress', 'q', 81, 81, 113], ['keyup', 'q', 81, 81, 0]]],
    ];
    for (const [key, want] of cases) {
      await ok('browser.eval', { tab, expression: 'document.getElementById("log").textContent = ""' });
      await ok('browser.press', { tab, selector: '#t', key });
      assert.deepEqual(await logged(), want, key);
    }
  });
});
