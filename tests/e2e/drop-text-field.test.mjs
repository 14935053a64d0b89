// Text dragged with the real pointer (xdotool) from the window's own page into a text field
// or a plain-text editable block of the page: the engine inserts it, as in any page — the window's drag tracking, which keeps
// dropped files from navigating the page, leaves a text drag over a field alone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { sleep, startApp, viewShot, waitFor } from './lib/harness.mjs';
import { dragWithPointer } from './lib/drag.mjs';

describe('dragging text into a text field', { timeout: 120_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    // Shown on the screen: a window placed off-screen takes no drags.
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!document.querySelector("[data-testid=stage], [data-stage]") || document.readyState === "complete"'), { what: 'the window' });
  });

  after(async () => {
    await app?.stop();
  });

  // A text input, and a block edited as plain text only (an editable element the engine knows
  // by its contenteditable spelling, not by its tag).
  for (const [what, field, read, shot] of [
    ['field', '<input id="drag-field" style="font-size:28px;width:400px;border:1px solid #888">', 'value', 'drop-text-field.png'],
    ['plain-text editable block', '<div id="drag-field" contenteditable="plaintext-only" style="font-size:28px;width:400px;min-height:40px;border:1px solid #888"></div>', 'textContent', 'drop-text-editable.png'],
  ]) test(`the dragged words land in the ${what}`, async () => {
    await js(`document.getElementById('drag-box')?.remove();
      const box = document.createElement('div');
      box.id = 'drag-box';
      box.style.cssText = 'position:fixed;left:100px;top:200px;z-index:2147483647;background:#fff;color:#000;padding:20px;font-size:28px;user-select:text;-webkit-user-select:text';
      box.innerHTML = '<span id="drag-words">dragmeword</span><br><br>' + arguments[0];
      document.body.appendChild(box);
      window.__dragStarts = 0;
      if (!window.__dragCounted) document.addEventListener('dragstart', () => window.__dragStarts++, true);
      window.__dragCounted = true;`, field);
    const at = (id) => js(`const r = document.getElementById(arguments[0]).getBoundingClientRect();
      return { x: Math.round(window.screenX + r.x + r.width / 2), y: Math.round(window.screenY + (window.outerHeight - window.innerHeight) + r.y + r.height / 2) };`, id);
    // A press on a selection can be taken as the start of a new one (the window taking the
    // first press, say): the words are selected again and the drag made again until one starts.
    for (let attempt = 0; attempt < 4 && !(await js('return window.__dragStarts')); attempt++) {
      await js(`const r = document.createRange();
        r.selectNodeContents(document.getElementById('drag-words'));
        getSelection().removeAllRanges();
        getSelection().addRange(r);`);
      await sleep(300);
      await dragWithPointer(await at('drag-words'), await at('drag-field'));
      await sleep(300);
    }
    assert.ok(await js('return window.__dragStarts'), 'a drag of the words started');
    const text = `return document.getElementById("drag-field")[arguments[0]].trim() || null`;
    const value = await waitFor(() => js(text, read), { what: `the ${what} filled`, timeoutMs: 5_000 })
      .catch(() => js(text, read));
    await viewShot(app, shot);
    assert.equal(value, 'dragmeword');
    assert.equal(await js('return document.documentElement.hasAttribute("data-dragging")'), false, 'no drag left marked');
  });
});
