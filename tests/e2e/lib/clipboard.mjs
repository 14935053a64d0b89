// The clipboard of the real window, as the user's keys reach it under a window manager: a
// text field of the test's own on top of the page has its words selected and copied with the
// real Ctrl+C, and what the clipboard holds is read back with the real Ctrl+V (the paste event
// carries it, even when it is nothing). Keys go by xdotool to the window the manager activates.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { waitFor } from './harness.mjs';

const xdo = (...args) => execFileSync('xdotool', args).toString().trim();

/** The X window of the visible window the driver drives, found by its title. */
export async function kivoWindow(driver) {
  return waitFor(async () => {
    const title = (await driver.getTitle()).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    try {
      return xdo('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0] || null;
    } catch {
      return null;
    }
  }, { what: 'the X window' });
}

export function clipboardProbe(driver, winId) {
  const js = (code, ...args) => driver.executeScript(code, ...args);
  const keys = (chord) => {
    xdo('windowactivate', '--sync', winId);
    xdo('key', chord);
  };
  const probe = () => js(`let t = document.getElementById("clip-probe");
    if (!t) { t = document.createElement("textarea"); t.id = "clip-probe";
      Object.assign(t.style, { position: "fixed", right: "8px", bottom: "8px", width: "240px", height: "40px", zIndex: 99999 });
      document.body.appendChild(t); }
    return true;`);

  /** What a paste into the probe is given. */
  async function pasted() {
    await probe();
    await js(`const t = document.getElementById("clip-probe"); t.value = ""; window.__clipProbe = null;
      t.addEventListener("paste", (e) => { window.__clipProbe = { text: e.clipboardData.getData("text/plain") }; }, { once: true });
      t.focus();`);
    keys('ctrl+v');
    const got = await waitFor(() => js('return window.__clipProbe'), { what: 'the paste', timeoutMs: 10_000 });
    return got.text;
  }

  /** Puts `words` on the clipboard by copying them from the probe, and checks they read back. */
  async function copyIntoClipboard(words) {
    await probe();
    await js('const t = document.getElementById("clip-probe"); t.value = arguments[0]; t.focus(); t.select();', words);
    keys('ctrl+c');
    assert.equal(await pasted(), words, 'the probe reads the clipboard back');
  }

  /** The focus on the element, nothing selected, and the user's Ctrl+C. */
  async function copyWithFocusOn(css) {
    await js(`document.getSelection().removeAllRanges();
      const el = document.querySelector(arguments[0]);
      if (!el.hasAttribute("tabindex") && el.localName !== "a") el.tabIndex = -1;
      el.focus();`, css);
    await waitFor(() => js('return document.activeElement === document.querySelector(arguments[0]) && document.getSelection().isCollapsed', css),
      { what: `the focus on ${css}, nothing selected` });
    keys('ctrl+c');
  }

  return { pasted, copyIntoClipboard, copyWithFocusOn };
}
