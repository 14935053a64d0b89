// The welcome screen lays its two parts side by side from 760 px of its own width, whatever the
// window's width: a welcome narrower than the window stacks them.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './lib/harness.mjs';

describe('the welcome screen columns', () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    app = await startApp();
    await waitFor(() => js('return !!document.querySelector("[data-testid=welcome]")'), { what: 'the welcome screen' });
  });

  after(async () => {
    await app?.stop();
  });

  test('follow the welcome\'s width, not the window\'s', async () => {
    const columnsAt = (width) => js(`const frame = document.querySelector("[data-welcome-frame]");
      frame.style.width = arguments[0] ? arguments[0] + "px" : "";
      const grid = document.querySelector("[data-testid=welcome] .grid");
      return { columns: getComputedStyle(grid).gridTemplateColumns.split(" ").length, window: innerWidth, welcome: Math.round(document.querySelector("[data-testid=welcome]").getBoundingClientRect().width) };`, width);
    const wide = await columnsAt(900);
    assert.deepEqual([wide.welcome, wide.columns], [900, 2]);
    const narrow = await columnsAt(700);
    assert.ok(narrow.window >= 760, `the window is ${narrow.window} px wide`);
    assert.deepEqual([narrow.welcome, narrow.columns], [700, 1]);
    await columnsAt(0);
  });
});
