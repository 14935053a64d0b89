// One check of a wait. The back end keeps the clock and asks again; the page only answers
// whether the condition holds now, because page timers are throttled in a tab that is not drawn.

import { disabledOf, editorOf, roleOf, shown } from "./model";
import { RefTable, deepActive, deepAll, roots } from "./refs";
import { withoutPassword } from "./text";

const STATES = [
  "visible", "hidden", "attached", "detached", "enabled", "disabled", "checked", "unchecked", "focused", "editable",
  "expanded", "collapsed", "selected",
];
// How long the page keeps watching for changes after the last stable check asked.
const WATCH_MS = 30000;
const MIN_STABLE_MS = 50;

export class Watch {
  lastChange = 0;
  observer: MutationObserver | null = null;
  until = 0;
  constructor(readonly refs: RefTable) {}

  private watch() {
    const now = Date.now();
    this.until = now + WATCH_MS;
    if (this.observer) return;
    try {
      this.lastChange = now;
      const ob = new MutationObserver(() => {
        const t = Date.now();
        this.lastChange = t;
        if (t > this.until) {
          ob.disconnect();
          this.observer = null;
        }
      });
      ob.observe(document.documentElement, { childList: true, subtree: true, attributes: true, characterData: true });
      this.observer = ob;
    } catch {
      // Without an observer every check reads as quiet since the first one.
    }
  }

  check(a: Record<string, unknown>) {
    const url = withoutPassword(location.href);
    const stable = Number(a.stable);
    if (a.stable !== undefined && stable && !Number.isNaN(stable)) {
      this.watch();
      const quiet = Date.now() - this.lastChange;
      return { ok: quiet >= Math.max(MIN_STABLE_MS, stable), quietMs: quiet, url };
    }
    if (a.target !== undefined || a.state !== undefined) {
      const state = a.state ? String(a.state) : "visible";
      if (!STATES.includes(state)) throw new Error(`unknown state ${state} (${STATES.join(", ")})`);
      let el: Element | null = null;
      try {
        el = this.refs.target((a.target ?? {}) as Record<string, unknown>, true);
      } catch (e) {
        const m = e instanceof Error ? e.message : String(e);
        if (!/is gone|unknown here|no |nothing/.test(m)) throw e;
        el = null;
      }
      const ok = holds(el, state);
      return { ok, ref: el ? this.refs.refFor(el, roleOf(el) ?? "generic") : null, url };
    }
    if (a.selector) return { ok: deepAll(String(a.selector)).length > 0, url };
    if (a.text !== undefined && a.text !== null && a.text !== "") return { ok: hasText(String(a.text)), url };
    if (a.gone) return { ok: deepAll(String(a.gone)).length === 0, url };
    return { ok: document.readyState === "complete", url };
  }
}

function hasText(want: string): boolean {
  const body = document.body;
  if (!body) return false;
  if ((body.innerText ?? body.textContent ?? "").includes(want)) return true;
  for (const r of roots(document).slice(1)) {
    const d = r as Document;
    const t = r.nodeType === 9 ? (d.body?.innerText ?? d.body?.textContent ?? "") : (r.textContent ?? "");
    if (t.includes(want)) return true;
  }
  return false;
}

function holds(el: Element | null, state: string): boolean {
  const checked = (e: Element) => (e.tagName === "INPUT" ? (e as HTMLInputElement).checked : e.getAttribute("aria-checked") === "true");
  switch (state) {
    case "visible":
      return !!el && shown(el);
    case "hidden":
      return !el || !shown(el);
    case "attached":
      return !!el;
    case "detached":
      return !el;
    case "enabled":
      return !!el && !disabledOf(el);
    case "disabled":
      return !!el && disabledOf(el);
    case "checked":
      return !!el && checked(el);
    case "unchecked":
      return !!el && !checked(el);
    case "focused":
      return !!el && deepActive(document) === el;
    case "editable":
      return (
        !!el &&
        !disabledOf(el) &&
        (!!editorOf(el) || ((el.tagName === "INPUT" || el.tagName === "TEXTAREA") && !(el as HTMLInputElement).readOnly))
      );
    case "expanded":
      return !!el && el.getAttribute("aria-expanded") === "true";
    case "collapsed":
      return !!el && el.getAttribute("aria-expanded") === "false";
    case "selected":
      return !!el && (el.getAttribute("aria-selected") === "true" || (el as HTMLOptionElement).selected === true);
  }
  return false;
}
