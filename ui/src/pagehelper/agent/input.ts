// The agent's input operations in the page: click, hover, check, drag, keys, typing, focus,
// scrolling, files for a file input, drops, option choosing and the kind of a form field.
// Every event is built here and dispatched untrusted; where the engine would act on a
// trusted event (follow a link, submit, edit), the operation acts itself.

import { editorOf, isPassword, nameOf, roleOf, scrollable, shown, styleOf } from "./model";
import { RefTable, composedContains, deepActive, deepAll, hitAt, keyOf, roots } from "./refs";
import { walk } from "./outline";
import { clip } from "./text";
import { typesText } from "./text";
import {
  type Point, type Scope, actionable, atPoint, buttonOf, center, centerOf, coveredBy, dragEvent, enter, hitDeep,
  inScope, isFrameEl, localPoint, mods, mouse, ripple, scrollIn, showAt, sleep, transfer,
} from "./pointer";
import { focusables, noteEdit, pressOne, setValue, squash } from "./keys";

function protocolOf(href: string): string {
  try {
    return new URL(href, location.href).protocol;
  } catch {
    return "";
  }
}

type Args = Record<string, unknown>;

export function passwordRefused(desc: string): string {
  return `${desc} is a password field: kivo does not let agents type passwords (only in clean sessions, for testing) — ask the user to sign in with browser.handoff {message: "Sign in, then press Done"}`;
}

const LIST_ROLES = new Set(["listbox", "menu", "tree", "grid", "radiogroup"]);
const CHECK_ROLES = new Set(["checkbox", "switch", "radio", "menuitemcheckbox", "menuitemradio"]);
const INNER_BOX = "input[type=checkbox],input[type=radio],[role=checkbox],[role=switch],[role=radio]";
const OPTION_SEL = "[role=option],[role=menuitem],[role=menuitemradio],[role=menuitemcheckbox],[role=treeitem],[role=gridcell]";

// A count or a duration: only a number counts; anything else, a numeric string included,
// is the default.
const num = (v: unknown, dflt: number, lo: number, hi: number) =>
  typeof v === "number" && Number.isFinite(v) ? Math.min(hi, Math.max(lo, Math.trunc(v))) : dflt;

function labelled(el: Element): Element {
  if (el.tagName === "LABEL") {
    const c = (el as HTMLLabelElement).control;
    if (c) return c;
  }
  return el;
}

function focusNoScroll(el: Element) {
  try {
    (el as HTMLElement).focus({ preventScroll: true });
  } catch {
    // Elements without focus stay unfocused.
  }
}


/** Whether a frame's document can be reached from this one (a frame of the same site). */
function readableFrame(el: Element): boolean {
  try {
    return !!(el as HTMLIFrameElement).contentDocument;
  } catch {
    return false;
  }
}

export class Input {
  constructor(readonly refs: RefTable) {}

  private el(a: Args): Element {
    return this.refs.target(a) as Element;
  }

  // --- pointer ---

  async click(a: Args) {
    const refs = this.refs;
    const at = atPoint(a);
    let el: Element;
    if (at) {
      const h = hitDeep(at.x, at.y);
      if (!h) throw new Error(`nothing at (${at.x}, ${at.y})`);
      if (isFrameEl(h))
        throw new Error(
          `${refs.describe(h)} is at (${at.x}, ${at.y}) and its page is another site’s — an in-page click cannot reach into it (input: native is not available on Linux in this version of kivo)`,
        );
      el = h;
    } else {
      el = this.el(a);
      actionable(refs, el, a.force === true);
      scrollIn(el);
    }
    const shownAt = await showAt(el, at ?? undefined);
    let p: Point;
    const pos = a.position as { x?: unknown; y?: unknown } | undefined;
    if (at) p = localPoint(el, at);
    else if (pos && typeof pos === "object") {
      const b = el.getBoundingClientRect();
      p = { x: b.left + Number(pos.x), y: b.top + Number(pos.y) };
    } else p = center(el);
    if (a.force !== true && !at) {
      const cover = coveredBy(el, p);
      if (cover)
        throw new Error(`${refs.describe(el)} is covered by ${refs.describe(cover)} — close or move it first (or pass force: true)`);
    }
    if (a.scope && a.double !== true && (a.button === undefined || a.button === null || a.button === "left")) {
      const link = el.closest("a[href]") as HTMLAnchorElement | null;
      // A link whose address does not parse counts as in scope: the page's own click handles it.
      if (link && !link.hasAttribute("download") && /^https?:$/i.test(protocolOf(link.href))) {
        if (!inScope(link.href, a.scope as Scope)) return { clicked: refs.describe(el), outLink: link.href };
      }
    }
    this.clickAt(el, a, p);
    // The ring marks where the click went, which on a large element or with a position is
    // not where the cursor was shown.
    ripple(at ? { ...shownAt, x: at.x, y: at.y } : { ...shownAt, x: p.x, y: p.y });
    refs.refresh(el);
    return { clicked: refs.describe(el) };
  }

  private clickAt(el: Element, a: Args, p: Point) {
    const m = mods(a.modifiers);
    const button = buttonOf(a.button);
    const count = a.double === true ? 2 : num(a.clickCount, 1, 1, 3);
    const hit = hitAt(el.ownerDocument, p.x, p.y);
    const t = hit && composedContains(el, hit) ? hit : el;
    enter(t, p);
    const anyMod = m.ctrlKey || m.metaKey || m.shiftKey || m.altKey;
    for (let i = 1; i <= count; i++) {
      const f = { button, detail: i, ...m };
      mouse(t, "pointerdown", p, f);
      mouse(t, "mousedown", p, f);
      if (i === 1 && button === 0 && typeof (t as HTMLElement).focus === "function") {
        const near = t.closest("a[href],button,input,select,textarea,[tabindex],[contenteditable]") ?? t;
        focusNoScroll(near);
      }
      mouse(t, "pointerup", p, f);
      mouse(t, "mouseup", p, f);
      if (button === 2) mouse(t, "contextmenu", p, f);
      else if (button === 1) mouse(t, "auxclick", p, f);
      else if (anyMod) mouse(t, "click", p, f);
      else (t as HTMLElement).click?.();
    }
    if (count === 2 && button === 0) mouse(t, "dblclick", p, { button, detail: 2 });
  }

  async hover(a: Args) {
    const refs = this.refs;
    const el = this.el(a);
    actionable(refs, el, a.force === true);
    scrollIn(el);
    await showAt(el);
    enter(el, center(el));
    await sleep(num(a.durationMs, 0, 0, 5000));
    return { hovered: refs.describe(el) };
  }

  async check(a: Args) {
    const refs = this.refs;
    let el = labelled(this.el(a));
    const isBox = (e: Element) => e.tagName === "INPUT" && ["checkbox", "radio"].includes(((e as HTMLInputElement).type || "").toLowerCase());
    let native = isBox(el);
    if (!native) {
      const inner = el.querySelector(INNER_BOX);
      if (inner && !CHECK_ROLES.has(roleOf(el) ?? "")) {
        el = inner;
        native = isBox(inner);
      }
    }
    if (!native && !CHECK_ROLES.has(roleOf(el) ?? "")) throw new Error(`${refs.describe(el)} is not a checkbox or radio`);
    actionable(refs, el, a.force === true);
    const state = () => (native ? (el as HTMLInputElement).checked : el.getAttribute("aria-checked") === "true");
    const want = a.checked === true;
    const label = native ? ((el as HTMLInputElement).labels?.[0] ?? null) : null;
    if (state() !== want) {
      if (native && label && shown(label) && !shown(el)) label.click();
      else (el as HTMLElement).click();
    }
    refs.refresh(el);
    await showAt(shown(el) ? el : (label ?? el));
    const now = state();
    const out: Record<string, unknown> = { checked: now };
    if (now !== want) out.hint = "the page did not change the state (it handles the click differently): try browser.click on its visible part";
    return out;
  }

  dnd(a: Args) {
    const refs = this.refs;
    const from = (a.from ?? {}) as Args;
    const src = this.el(typeof from === "object" ? from : {});
    const to = a.to && typeof a.to === "object" ? (a.to as Args) : null;
    const hasXY = typeof a.x === "number" && typeof a.y === "number";
    if (!to && !hasXY) throw new Error("pass to (a ref / selector) or x and y (CSS pixels of the page)");
    let target: Element | null;
    if (to) target = this.el(to);
    else {
      target = hitAt(document, a.x as number, a.y as number);
      if (!target) throw new Error("nothing at the drop point");
    }
    const p0 = centerOf(src);
    const p1 = to ? centerOf(target) : { x: a.x as number, y: a.y as number };
    const dt = new DataTransfer();
    if (!dragEvent(src, "dragstart", dt, p0)) return { dropped: false, why: "the page cancelled the drag" };
    dragEvent(target, "dragenter", dt, p1);
    const accepted = !dragEvent(target, "dragover", dt, p1);
    if (accepted) dragEvent(target, "drop", dt, p1);
    dragEvent(src, "dragend", dt, p1);
    return { dropped: accepted, from: refs.describe(src), to: refs.describe(target) };
  }

  // --- keys and text ---

  press(a: Args) {
    const refs = this.refs;
    const named = ["ref", "selector", "text", "role"].some((k) => a[k] !== undefined && a[k] !== null && a[k] !== "");
    const el: Element = named ? this.el(a) : (deepActive(document) ?? document.body);
    if (isFrameEl(el) && !readableFrame(el)) return { inFrame: refs.refFor(el, "iframe") };
    if (el !== deepActive(document)) focusNoScroll(el);
    const keys: string[] = Array.isArray(a.keys) ? a.keys.map(String) : [String(a.keys ?? a.key ?? "")];
    const ok = a.passwordOk === true;
    const first = deepActive(document) ?? el;
    if (!ok && isPassword(first) && keys.some((k) => typesText(k))) throw new Error(passwordRefused(refs.describe(first)));
    const reps = num(a.repeat, 1, 1, 50) || 1;
    const pressed: string[] = [];
    for (let r = 0; r < reps; r++)
      for (const k of keys) {
        if (k === "") throw new Error('no key: pass key ("Enter", "Meta+Enter") or keys (["ArrowDown","Enter"])');
        const now = deepActive(document) ?? el;
        if (!ok && typesText(k) && isPassword(now))
          throw new Error(passwordRefused(refs.describe(now)) + (pressed.length ? ` (pressed ${pressed.join(", ")} before it)` : ""));
        pressOne(now, k);
        pressed.push(k);
      }
    const f = deepActive(document);
    return { pressed: pressed.length === 1 ? pressed[0] : pressed, focused: f ? refs.describe(f) : null };
  }

  async type(a: Args) {
    const refs = this.refs;
    const named = ["ref", "selector", "role"].some((k) => a[k] !== undefined && a[k] !== null && a[k] !== "");
    let field = named ? this.el(a) : deepActive(document);
    if (field && isFrameEl(field)) {
      // Typing at a frame types into what has the keyboard inside it. Another site's frame is
      // handed to the frame itself; a frame of the page's own site is reached from here.
      if (!readableFrame(field)) return { inFrame: refs.refFor(field, "iframe") };
      const doc = (field as HTMLIFrameElement).contentDocument!;
      const inner = deepActive(doc);
      field = inner && inner !== doc.body && inner !== doc.documentElement ? inner : null;
    }
    if (!field) throw new Error("no field: pass a ref / selector, or click a field first");
    const ed = editorOf(field);
    const valued = (field.tagName === "INPUT" || field.tagName === "TEXTAREA") && "value" in field;
    if (!ed && !valued) throw new Error(`${refs.describe(field)} is not editable`);
    if (isPassword(field) && a.passwordOk !== true) throw new Error(passwordRefused(refs.describe(field)));
    const target = ed ?? field;
    actionable(refs, target, a.force === true);
    if (!ed && (field as HTMLInputElement).readOnly) throw new Error(`${refs.describe(field)} is read-only`);
    scrollIn(target);
    const at = await showAt(target);
    ripple(at);
    const text = a.value === null || a.value === undefined ? "" : String(a.value);
    const clear = a.clear !== false;
    let mode: string;
    if (ed) mode = editorType(ed, text, clear);
    else {
      focusNoScroll(field);
      const f = field as HTMLInputElement;
      setValue(f, (clear ? "" : f.value) + text);
      mode = "value";
    }
    noteEdit(target);
    const now = ed ? ((ed as HTMLElement).innerText ?? ed.textContent ?? "") : (field as HTMLInputElement).value;
    const want = squash(text);
    const has = squash(now);
    const matched = clear ? has === want : want === "" || has.endsWith(want);
    refs.refresh(target);
    const out: Record<string, unknown> = {
      typed: refs.describe(target),
      chars: text.length,
      mode,
      matched,
      value: isPassword(field) ? "(password)" : clip(now, 500),
    };
    const submit = a.submit;
    const wants = submit !== undefined && submit !== null && submit !== false && submit !== 0 && submit !== "";
    if (wants && matched) {
      const chord = submit === true ? "Enter" : String(submit);
      pressOne(deepActive(document) ?? target, chord);
      out.submitted = chord;
    } else if (wants) {
      out.submitted = false;
      out.hint =
        "not submitted: the field holds something else than what was typed (the page changed or refused it) — read it back with browser.inspect, fix it, then browser.press Enter";
    } else if (!matched)
      out.hint = "the field holds something else than what was typed (the page changed or refused it): read it back with browser.inspect, or type again";
    return out;
  }

  focus(a: Args) {
    const el = this.el(a);
    actionable(this.refs, el, a.force === true);
    try {
      (el as HTMLElement).focus();
    } catch {
      // As the browser would: an element that takes no focus keeps none.
    }
    return { focused: this.refs.describe(el), ok: deepActive(document) === el };
  }

  // --- scrolling ---

  async scroll(a: Args) {
    const refs = this.refs;
    let el: Element | null = null;
    if (a.container !== undefined && a.container !== null) el = refs.byRef(String(a.container));
    else if (["ref", "selector", "text", "role"].some((k) => a[k] !== undefined && a[k] !== null && a[k] !== "")) el = this.el(a);
    const given = (v: unknown) => v !== undefined && v !== null;
    if (el && a.container == null && !given(a.dx) && !given(a.dy) && !given(a.to) && !given(a.until)) {
      scrollIn(el);
      await showAt(el);
      return { scrolledTo: refs.describe(el) };
    }
    const c: Element = el && a.container != null ? el : el && scrollable(el) ? el : el ? scrollerOf(el) : mainScroller();
    const se = document.scrollingElement ?? document.documentElement;
    const isPage = c === se || c === document.documentElement || c === document.body;
    const page = isPage ? innerHeight * 0.8 : c.clientHeight * 0.8;
    const by = (dy: number, dx: number) => {
      if (isPage) window.scrollBy(dx, dy);
      else if (typeof c.scrollBy === "function") c.scrollBy(dx, dy);
      else {
        c.scrollTop += dy;
        c.scrollLeft += dx;
      }
      // A tab that is not on screen runs no rendering steps, so the engine sends no scroll
      // event and a list that renders what is in view would never render the next rows.
      if (document.visibilityState === "hidden") (isPage ? document : c).dispatchEvent(new Event("scroll", { bubbles: isPage }));
    };
    const container = isPage ? null : refs.refFor(c, roleOf(c) ?? "generic");
    const stateOf = () => {
      const s = isPage ? se : c;
      const top = isPage ? scrollY : s.scrollTop;
      const h = s.clientHeight || innerHeight;
      return { top: Math.round(top), atStart: top <= 1, atEnd: top + h >= s.scrollHeight - 2 };
    };
    if (given(a.until)) {
      const u = a.until as Args;
      const up = (typeof a.dy === "number" && a.dy < 0) || a.to === "top" || a.to === "page-up";
      const max = num(a.maxSteps, 20, 1, 100);
      let steps = 0;
      for (;;) {
        const item = findIn(refs, isPage ? null : c, u);
        if (item) {
          scrollIn(item);
          return { found: refs.refFor(item, roleOf(item) ?? "generic"), name: clip(keyOf(item, roleOf(item)), 120), steps, container };
        }
        const s = stateOf();
        const stop = (!up && s.atEnd) || (up && s.atStart) || steps >= max;
        if (stop)
          return {
            found: null, steps, atEnd: !up && s.atEnd, atStart: up && s.atStart, container,
            hint: steps >= max ? `not found after ${steps} steps (maxSteps)` : "reached the end of the list without finding it",
          };
        steps++;
        // Watched from before the step: in a tab that is not on screen the step's own scroll
        // event re-renders the list at once, and a watch begun after it would see nothing
        // and wait out the whole 250 ms at every step.
        const rendered = quiet(isPage ? document.body : c, 250);
        by(up ? -page : page, 0);
        await rendered;
      }
    }
    const before = isPage ? scrollY : c.scrollTop;
    if (a.to === "top") by(-1e9, 0);
    else if (a.to === "bottom") by(1e9, 0);
    else if (a.to === "page-up") by(-page, 0);
    else if (a.to === "page-down") by(page, 0);
    else by(typeof a.dy === "number" ? a.dy : page, typeof a.dx === "number" ? a.dx : 0);
    const s = stateOf();
    const moved = Math.round((isPage ? scrollY : c.scrollTop) - before);
    const out: Record<string, unknown> = { scrolled: moved, atEnd: s.atEnd, atStart: s.atStart, container };
    if (isPage) out.scrollY = Math.round(scrollY);
    if (moved === 0 && a.container == null)
      out.hint = "nothing moved: this part does not scroll — pass container (a [scrollable] ref from the snapshot)";
    return out;
  }

  // --- files and drops ---

  setFiles(a: Args) {
    const refs = this.refs;
    const el = this.el(a);
    if (el.tagName !== "INPUT" || ((el as HTMLInputElement).type || "").toLowerCase() !== "file")
      throw new Error(`${refs.describe(el)} is not a file input — pass the <input type=file> or the button that opens the file chooser`);
    const input = el as HTMLInputElement;
    const files = Array.isArray(a.files) ? (a.files as { name?: string; type?: string }[]) : [];
    if (files.length > 1 && !input.multiple) throw new Error(`this file input takes one file (got ${files.length})`);
    input.files = transfer({ files }).files;
    input.dispatchEvent(new Event("input", { bubbles: true, composed: true }));
    input.dispatchEvent(new Event("change", { bubbles: true }));
    const notAccepted = files.filter((f) => !accepts(input, String(f.name ?? ""), String(f.type ?? ""))).map((f) => String(f.name ?? ""));
    return { files: Array.from(input.files ?? []).map((f) => f.name), notAccepted, target: refs.describe(el) };
  }

  drop(a: Args) {
    const refs = this.refs;
    const el = this.el(a);
    const text = a.data === undefined ? null : a.data;
    const html = a.html === undefined ? null : a.html;
    if ((text !== null || html !== null) && isPassword(el)) throw new Error(passwordRefused(refs.describe(el)));
    const dt = transfer({ files: a.files, text, html });
    const p = centerOf(el);
    dragEvent(el, "dragenter", dt, p);
    const accepted = !dragEvent(el, "dragover", dt, p);
    if (accepted) dragEvent(el, "drop", dt, p);
    const out: Record<string, unknown> = { dropped: accepted, target: refs.describe(el) };
    if (!accepted) out.why = "the element did not accept the drag (no dragover handler cancelled it)";
    return out;
  }

  // --- choosing options ---

  choosePlan(a: Args) {
    const refs = this.refs;
    const el = labelled(this.el(a));
    if (el.tagName === "SELECT") return { kind: "native", target: refs.describe(el) };
    const role = roleOf(el) ?? "";
    if (LIST_ROLES.has(role)) return { kind: "list", target: refs.describe(el), multi: el.getAttribute("aria-multiselectable") === "true" };
    const combo = comboboxOf(el);
    if (!combo)
      throw new Error(
        `${refs.describe(el)} is not a select, combobox or listbox — click it and choose with browser.click, or pass the field that opens the list`,
      );
    const ref = refs.refFor(combo, roleOf(combo) ?? "combobox");
    const open = combo.getAttribute("aria-expanded") === "true";
    const list = open ? listOf(combo) : null;
    const editable = combo.tagName === "INPUT" || combo.tagName === "TEXTAREA" || (combo as HTMLElement).isContentEditable;
    const out: Record<string, unknown> = {
      kind: "combobox", target: refs.describe(combo), combobox: ref, expanded: open && !!list, editable,
      multi: !!list && list.getAttribute("aria-multiselectable") === "true",
    };
    if (editable) out.text = "value" in combo ? (combo as HTMLInputElement).value : (combo.textContent ?? "");
    return out;
  }

  chooseFind(a: Args) {
    const refs = this.refs;
    const el = labelled(this.el(a));
    const list = LIST_ROLES.has(roleOf(el) ?? "") ? el : listOf(comboboxOf(el) ?? el);
    const want = wanted(a);
    if (!list) return { list: null, found: [], missing: want, available: [] };
    const opts = optionsOf(list);
    const found: Record<string, unknown>[] = [];
    const missing: string[] = [];
    for (const v of want) {
      const o = optionFor(opts, v);
      if (!o) {
        missing.push(v);
        continue;
      }
      const sel = o.getAttribute("aria-selected") === "true" || o.getAttribute("aria-checked") === "true";
      found.push({ value: v, ref: refs.refFor(o, roleOf(o) ?? "option"), name: optionName(o), selected: sel });
    }
    return { list: refs.describe(list), found, missing, available: opts.slice(0, 30).map(optionName) };
  }

  chooseState(a: Args) {
    const el = labelled(this.el(a));
    const want = wanted(a);
    let selected: string[] = [];
    let shows: string | null = null;
    let expanded: boolean | null = null;
    if (LIST_ROLES.has(roleOf(el) ?? "")) {
      selected = Array.from(el.querySelectorAll("[aria-selected=true],[aria-checked=true],input:checked")).map(optionName);
    } else {
      const combo = comboboxOf(el) ?? el;
      let s = combo.tagName === "INPUT" || combo.tagName === "TEXTAREA" ? (combo as HTMLInputElement).value : (combo.textContent ?? "").slice(0, 400);
      s = s.slice(0, 400);
      const group = combo.closest("[role=group],[class*=picker],[class*=Picker],[class*=select],[class*=Select],[class*=combo],[class*=Combo]");
      if (group) s += " " + (group.textContent ?? "").slice(0, 1000);
      shows = s;
      expanded = combo.getAttribute("aria-expanded") === "true";
    }
    const norm = (t: string) => t.toLowerCase().replace(/\s+/g, " ");
    const hay = norm(selected.join(" | ") + " " + (shows ?? ""));
    const matched = want.every((w) => hay.includes(norm(w).trim()));
    const out: Record<string, unknown> = { matched };
    if (selected.length) out.selected = selected;
    if (shows !== null) {
      out.shows = shows.trim().slice(0, 300);
      out.expanded = expanded;
    }
    return out;
  }

  async select(a: Args) {
    const refs = this.refs;
    const el = labelled(this.el(a));
    if (el.tagName !== "SELECT") throw new Error(`${refs.describe(el)} is not a select`);
    const sel = el as HTMLSelectElement;
    const falsy = (v: unknown) => v === undefined || v === null || v === false || v === 0 || v === "";
    const raw = falsy(a.values) ? a.value : a.values;
    const want = (Array.isArray(raw) ? raw : [raw]).map((v) => String(v));
    const opts = Array.from(sel.options);
    const hits = (o: HTMLOptionElement) => want.includes(o.value) || want.includes(o.text) || want.includes(o.text.trim());
    const missing = want.filter((w) => !opts.some((o) => o.value === w || o.text === w || o.text.trim() === w));
    if (missing.length)
      throw new Error(
        `no option ${missing.map((m) => `"${m}"`).join(", ")} in ${refs.describe(sel)} (options: ${opts.slice(0, 20).map((o) => `"${o.text.trim()}"`).join(", ")})`,
      );
    actionable(refs, sel, a.force === true);
    for (const o of opts) o.selected = hits(o);
    // Deselecting the last option of a single-choice select makes the engine select its first
    // one again; no index leaves it with none, as asked.
    if (!opts.some(hits)) sel.selectedIndex = -1;
    sel.dispatchEvent(new Event("input", { bubbles: true }));
    sel.dispatchEvent(new Event("change", { bubbles: true }));
    const selected = Array.from(sel.options).filter((o) => o.selected).map((o) => o.value);
    await showAt(sel);
    return { selected };
  }

  fieldKind(a: Args) {
    const refs = this.refs;
    const el = labelled(this.el(a));
    const kind = kindOf(el);
    if (!kind)
      throw new Error(`${refs.describe(el)} is not a form field (text, select, combobox, checkbox, radio) — use browser.click / browser.type on it`);
    return { kind, target: refs.describe(el) };
  }
}

function kindOf(el: Element): string | null {
  const r = roleOf(el) ?? "";
  if (el.tagName === "SELECT") return "select";
  if (el.tagName === "INPUT") {
    const t = ((el as HTMLInputElement).type || "").toLowerCase();
    if (t === "checkbox") return "checkbox";
    if (t === "radio") return "radio";
    if (t === "file") return "file";
    if (["date", "datetime-local", "month", "week", "time", "color", "range"].includes(t)) return "value";
    if (isPassword(el)) return "password";
    if (comboByMarkup(el)) return "combobox";
    return "text";
  }
  if (el.tagName === "TEXTAREA" || (el as HTMLElement).isContentEditable || r === "textbox" || r === "searchbox") return "text";
  if (["checkbox", "switch", "menuitemcheckbox"].includes(r)) return "checkbox";
  if (["radio", "menuitemradio"].includes(r)) return "radio";
  if (r === "listbox" || r === "radiogroup") return "list";
  if (comboboxOf(el)) return "combobox";
  const inner = el.querySelector(INNER_BOX);
  if (inner) return (inner as HTMLInputElement).type === "radio" || inner.getAttribute("role") === "radio" ? "radio" : "checkbox";
  return null;
}

function comboByMarkup(el: Element): boolean {
  return el.getAttribute("role") === "combobox" || !!el.getAttribute("aria-autocomplete") || el.hasAttribute("list");
}

function comboboxOf(el: Element): Element | null {
  if (roleOf(el) === "combobox" || comboByMarkup(el)) return el;
  const hp = el.getAttribute("aria-haspopup");
  if (hp === "listbox" || (hp === "true" && el.hasAttribute("aria-controls"))) return el;
  return el.querySelector("[role=combobox],[aria-haspopup=listbox],input[aria-autocomplete]");
}

function idsIn(el: Element, attrs: string[]): Element[] {
  const out: Element[] = [];
  const root = el.getRootNode() as Document | ShadowRoot;
  for (const a of attrs)
    for (const id of (el.getAttribute(a) ?? "").split(/\s+/).filter(Boolean)) {
      const hit = (root as Document).getElementById?.(id) ?? el.ownerDocument.getElementById(id);
      if (hit) out.push(hit);
    }
  return out;
}

function listOf(combo: Element | null): Element | null {
  if (!combo) return null;
  let owner: Element | null = combo;
  if (!combo.hasAttribute("aria-controls") && !combo.hasAttribute("aria-owns"))
    owner = combo.parentElement?.closest("[aria-controls],[aria-owns]") ?? null;
  const named = [...idsIn(combo, ["aria-controls", "aria-owns"]), ...(owner && owner !== combo ? idsIn(owner, ["aria-controls", "aria-owns"]) : [])];
  const first = named.find((e) => roleOf(e) === "listbox" || !!e.querySelector("[role=option]"));
  if (first) return first;
  const inner = combo.querySelector("[role=listbox]");
  if (inner && shown(inner)) return inner;
  const lists = deepAll("[role=listbox],[role=menu],[role=tree],[role=grid],ul,ol,table").filter(
    (e) => ["listbox", "menu", "tree", "grid"].includes(roleOf(e) ?? "") && shown(e),
  );
  return lists[lists.length - 1] ?? null;
}

function optionsOf(list: Element): Element[] {
  const sel = roleOf(list) === "radiogroup" ? "[role=radio],input[type=radio]" : OPTION_SEL;
  return Array.from(list.querySelectorAll(sel)).filter(shown);
}

function optionName(o: Element): string {
  const n = nameOf(o, roleOf(o) ?? "option") || (o.textContent ?? "").slice(0, 200);
  return clip(n, 200);
}

function optionFor(opts: Element[], v: string): Element | null {
  const norm = (s: string) => s.toLowerCase().replace(/\s+/g, " ").trim();
  const want = norm(v);
  const names = opts.map((o) => norm(optionName(o)));
  const eq = names.findIndex((n) => n === want);
  if (eq >= 0) return opts[eq];
  if (want) {
    const part = names.findIndex((n) => n.includes(want));
    if (part >= 0) return opts[part];
  }
  return opts.find((o) => o.getAttribute("data-value") === v || o.getAttribute("value") === v) ?? null;
}

function wanted(a: Args): string[] {
  const raw = a.values !== undefined && a.values !== null ? a.values : a.value;
  const list = Array.isArray(raw) ? raw : raw === undefined ? [] : [raw];
  return list.filter((v) => v !== null && v !== undefined).map((v) => String(v));
}

function accepts(input: HTMLInputElement, name: string, type: string): boolean {
  const entries = (input.getAttribute("accept") ?? "").split(",").map((e) => e.trim().toLowerCase()).filter(Boolean);
  if (!entries.length) return true;
  const n = name.toLowerCase();
  const t = type.toLowerCase();
  return entries.some((e) => (e.startsWith(".") ? n.endsWith(e) : e.endsWith("/*") ? t.startsWith(e.slice(0, -1)) : e === t));
}

function editorType(ed: Element, text: string, clear: boolean): string {
  const doc = ed.ownerDocument;
  focusNoScroll(ed);
  const sel = doc.getSelection();
  if (sel) {
    const range = doc.createRange();
    const first = ed.firstElementChild;
    const BLOCKS = ["P", "DIV", "LI", "UL", "OL", "H1", "H2", "H3", "H4", "H5", "H6", "PRE", "BLOCKQUOTE", "TABLE", "SECTION", "ARTICLE"];
    if (clear && squash(ed.textContent) === "" && first && BLOCKS.includes(first.tagName)) {
      // A bare empty paragraph has no line for the caret, and the engine would put the text
      // beside it: it gets the line break an editor's own empty paragraph holds.
      if (first.children.length === 0) first.replaceChildren(doc.createElement("br"));
      range.selectNodeContents(first);
      range.collapse(true);
    } else {
      range.selectNodeContents(ed);
      if (!clear) range.collapse(false);
    }
    sel.removeAllRanges();
    sel.addRange(range);
  }
  try {
    if (doc.execCommand(text ? "insertText" : "delete", false, text || undefined)) return "execCommand";
  } catch {
    // Fall through to the events below.
  }
  const win = (doc.defaultView ?? window) as typeof window;
  const type = text ? "insertText" : "deleteContentBackward";
  const go = ed.dispatchEvent(new win.InputEvent("beforeinput", { bubbles: true, cancelable: true, composed: true, inputType: type, data: text || null }));
  if (go && sel && sel.rangeCount) {
    const r = sel.getRangeAt(0);
    r.deleteContents();
    if (text) {
      const node = doc.createTextNode(text);
      r.insertNode(node);
      r.setStartAfter(node);
      r.collapse(true);
      sel.removeAllRanges();
      sel.addRange(r);
    }
  }
  ed.dispatchEvent(new win.InputEvent("input", { bubbles: true, composed: true, inputType: type, data: text || null }));
  return "events";
}

function isScroller(el: Element): boolean {
  return scrollable(el, styleOf(el));
}

export function mainScroller(): Element {
  const se = document.scrollingElement ?? document.documentElement;
  const bcs = document.body ? styleOf(document.body) : null;
  const ecs = styleOf(se);
  if (se.scrollHeight > innerHeight + 2 && (!bcs || (bcs.overflowY !== "hidden" && ecs?.overflowY !== "hidden"))) return se;
  let best: Element | null = null;
  let area = 0;
  for (const root of roots(document))
    for (const el of Array.from(root.querySelectorAll("*"))) {
      if (!isScroller(el) || !shown(el)) continue;
      const b = el.getBoundingClientRect();
      const w = Math.max(0, Math.min(b.right, innerWidth) - Math.max(b.left, 0));
      const h = Math.max(0, Math.min(b.bottom, innerHeight) - Math.max(b.top, 0));
      if (w * h > area) {
        area = w * h;
        best = el;
      }
    }
  return best ?? se;
}

function scrollerOf(el: Element): Element {
  for (let e: Element | null = el; e; ) {
    if (isScroller(e)) return e;
    if (e.parentElement) e = e.parentElement;
    else {
      const root = e.getRootNode();
      e = root instanceof ShadowRoot ? root.host : null;
    }
  }
  return mainScroller();
}

// Kept before any page script runs, so that a page cannot slow the waits below.
const Channel: typeof MessageChannel | undefined = typeof MessageChannel === "function" ? MessageChannel : undefined;

// A timer started from a fresh task. The steps of a scroll search chain each wait on the one
// before it, and the engine stretches such deeply nested timers in a tab that is not on
// screen, to seconds the longer the tab stays hidden; a timer armed from a message task
// starts the chain afresh.
function freshTimer(fn: () => void, ms: number) {
  if (!Channel) {
    setTimeout(fn, ms);
    return;
  }
  const c = new Channel();
  c.port1.onmessage = () => {
    c.port1.close();
    setTimeout(fn, ms);
  };
  c.port2.postMessage(0);
}

function quiet(node: Element | null, ms: number): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    let obs: MutationObserver | null = null;
    const end = () => {
      if (done) return;
      done = true;
      obs?.disconnect();
      resolve();
    };
    freshTimer(end, ms);
    try {
      obs = new MutationObserver(() => freshTimer(end, 30));
      obs.observe(node ?? document.body, { childList: true, subtree: true, characterData: true });
    } catch {
      obs = null;
    }
  });
}

function findIn(refs: RefTable, container: Element | null, u: Args): Element | null {
  if (u.ref !== undefined && u.ref !== null) {
    try {
      const el = refs.byRef(String(u.ref));
      return !container || composedContains(container, el) ? el : null;
    } catch {
      return null;
    }
  }
  const raw = u.text ?? u.name ?? "";
  const want = clip(String(raw), 400).toLowerCase();
  const role = u.role !== undefined && u.role !== null ? String(u.role).toLowerCase() : null;
  if (!role && !want) return null;
  for (const e of walk(refs, container ?? document.body, { scopeEl: container })) {
    if (role && e.role.toLowerCase() !== role) continue;
    const label = (e.kind === "text" || e.kind === "item" ? e.text : e.name).toLowerCase();
    if (!label.includes(want)) continue;
    if (e.el) return e.el;
    // A run of text has no element of its own: the innermost shown element holding it.
    let hit: Element | null = null;
    for (const el of Array.from((container ?? document.body).querySelectorAll("*")))
      if (shown(el) && (el.textContent ?? "").toLowerCase().includes(want) && (!hit || hit.contains(el))) hit = el;
    if (hit) return hit;
  }
  return null;
}

export { focusables };
