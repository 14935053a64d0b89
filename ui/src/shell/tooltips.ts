/**
 * The interface's tooltips. Elements keep their `title` attributes (screen readers and tests
 * read them), but the window shows none of the engine's native tooltips: those stayed over a
 * menu after a click, stayed after the pointer left and showed only once the window had been
 * clicked. This one element shows the title of what the pointer rests on, or of what the
 * keyboard focused, after a short delay, and leaves with the pointer, a click, a scroll,
 * Escape or the window losing focus.
 */

import { showsFocusRing } from "../lib/focusRing";

/** How long the pointer rests on an element before its tooltip shows. */
export const TIP_DELAY_MS = 500;
/** After a tooltip was shown this recently, the next one shows at once, as the pointer moves along a row of buttons. */
export const TIP_WARM_MS = 800;

const GAP = 6;
const EDGE = 4;

export interface Tooltips {
  /** The element whose tooltip shows now, or null. */
  shown(): Element | null;
  stop(): void;
}

function titled(from: EventTarget | null, tip: HTMLElement): Element | null {
  if (!(from instanceof Element) || tip.contains(from)) return null;
  const el = from.closest("[title]");
  if (!el || el === document.documentElement || el === document.body) return null;
  // An SVG's <title> child is its own matter; only attributes count here.
  return (el.getAttribute("title") ?? "").trim() ? el : null;
}

/** Where the tip goes: under the element, centred, kept inside the window; above it when there is no room below. */
export function placeTip(anchor: DOMRect, size: { width: number; height: number }, view: { width: number; height: number }): { left: number; top: number } {
  let left = anchor.left + anchor.width / 2 - size.width / 2;
  left = Math.max(EDGE, Math.min(left, view.width - size.width - EDGE));
  let top = anchor.bottom + GAP;
  if (top + size.height > view.height - EDGE && anchor.top - GAP - size.height >= EDGE) top = anchor.top - GAP - size.height;
  return { left, top: Math.max(EDGE, Math.min(top, view.height - size.height - EDGE)) };
}

export function installTooltips(doc: Document = document): Tooltips {
  const win = doc.defaultView ?? window;
  const tip = doc.createElement("div");
  tip.id = "kivo-tooltip";
  tip.setAttribute("role", "tooltip");
  tip.setAttribute("data-kivo-tooltip", "");
  tip.hidden = true;
  tip.style.cssText =
    "position:fixed;z-index:2147483600;pointer-events:none;max-width:360px;white-space:pre-line;overflow-wrap:anywhere;" +
    "padding:4px 8px;border-radius:6px;font:12px/1.35 system-ui,sans-serif;" +
    "background:rgb(var(--raised,40 40 44));color:rgb(var(--fg,240 240 240));border:1px solid rgb(var(--line,90 90 96));" +
    "box-shadow:0 4px 14px rgb(0 0 0 / 0.25)";
  doc.body.append(tip);

  let target: Element | null = null;
  let visible: Element | null = null;
  // The element a click was made on shows no tooltip again until the pointer leaves it.
  let quietOn: Element | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let lastShown = 0;
  let watcher: MutationObserver | null = null;

  const clearTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const hide = () => {
    clearTimer();
    watcher?.disconnect();
    watcher = null;
    if (visible) lastShown = Date.now();
    visible = null;
    tip.hidden = true;
    tip.textContent = "";
  };
  const show = (el: Element) => {
    clearTimer();
    const text = (el.getAttribute("title") ?? "").trim();
    if (!el.isConnected || !text) return hide();
    tip.textContent = text;
    tip.hidden = false;
    const rect = tip.getBoundingClientRect();
    const at = placeTip(el.getBoundingClientRect(), { width: rect.width, height: rect.height }, { width: win.innerWidth, height: win.innerHeight });
    tip.style.left = `${Math.round(at.left)}px`;
    tip.style.top = `${Math.round(at.top)}px`;
    visible = el;
    // The element may go (a menu closing) or change its title ("Copied") while its tip shows.
    watcher?.disconnect();
    watcher = new MutationObserver(() => {
      if (visible !== el) return;
      if (!el.isConnected) return hide();
      const now = (el.getAttribute("title") ?? "").trim();
      if (!now) return hide();
      if (now !== tip.textContent) show(el);
    });
    watcher.observe(doc.body, { childList: true, subtree: true });
    watcher.observe(el, { attributes: true, attributeFilter: ["title"] });
  };
  const aim = (el: Element | null) => {
    if (el === target) return;
    hide();
    target = el;
    if (!el || el === quietOn) return;
    if (Date.now() - lastShown < TIP_WARM_MS) show(el);
    else timer = setTimeout(() => show(el), TIP_DELAY_MS);
  };
  const drop = () => {
    hide();
    target = null;
  };

  const onOver = (e: PointerEvent) => {
    if (e.pointerType === "touch") return;
    const el = titled(e.target, tip);
    if (quietOn && el !== quietOn) quietOn = null;
    aim(el);
  };
  const onOut = (e: PointerEvent) => {
    // Leaving the window, or for a place without a title of its own.
    if (e.relatedTarget === null) {
      quietOn = null;
      drop();
    }
  };
  const onDown = () => {
    quietOn = target;
    drop();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape" || visible) drop();
  };
  const onFocus = (e: FocusEvent) => {
    const el = e.target instanceof Element ? e.target : null;
    // Only a keyboard focus shows one: a click's focus is the click's.
    if (!el || !showsFocusRing(el)) return;
    const t = titled(el, tip);
    if (t === el) aim(el);
  };
  const onBlur = (e: FocusEvent) => {
    if (e.target === target) drop();
  };

  const capture = { capture: true, passive: true } as const;
  const listeners: [EventTarget, string, (e: never) => void, AddEventListenerOptions | boolean][] = [
    [doc, "pointerover", onOver, capture],
    [doc, "pointerout", onOut, capture],
    [doc, "pointerdown", onDown, capture],
    [doc, "wheel", drop, capture],
    [doc, "scroll", drop, capture],
    [doc, "keydown", onKey, true],
    [doc, "focusin", onFocus, true],
    [doc, "focusout", onBlur, true],
    [win, "blur", drop, false],
  ];
  for (const [on, type, f, options] of listeners) on.addEventListener(type, f as EventListener, options);

  return {
    shown: () => visible,
    stop() {
      drop();
      for (const [on, type, f, options] of listeners) on.removeEventListener(type, f as EventListener, options);
      tip.remove();
    },
  };
}
