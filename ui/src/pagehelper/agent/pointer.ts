// What the agent's pointer actions share: where a point is and whether a user could act
// there, one synthetic pointer or mouse event, moving the pointer from one element to
// another, the scope test of a web app's links, drag events and the agent cursor that shows
// the watching user where the agent acts. Every event made here is untrusted; the page's own
// listeners decide what they make of it.

import { disabledOf, shown } from "./model";
import { RefTable, composedContains, hitAt } from "./refs";
import { ui, current } from "./overlay";

export type Point = { x: number; y: number; hidden?: boolean };
export type Scope = { origin?: string; pathPrefix?: string; also?: string[] };

const PAUSE_MS = 360;

const BUTTONS: Record<string, number> = { left: 0, middle: 1, right: 2 };

export function buttonOf(name: unknown): number {
  return typeof name === "string" && Object.prototype.hasOwnProperty.call(BUTTONS, name) ? BUTTONS[name] : 0;
}

export function mods(list: unknown): { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean } {
  const l = Array.isArray(list) ? list.map(String) : [];
  return { ctrlKey: l.includes("Control"), metaKey: l.includes("Meta"), shiftKey: l.includes("Shift"), altKey: l.includes("Alt") };
}

export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export function center(el: Element): Point {
  const b = el.getBoundingClientRect();
  return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
}

export function centerOf(el: Element): Point {
  const b = el.getBoundingClientRect();
  return { x: b.left + Math.min(b.width / 2, 40), y: b.top + Math.min(b.height / 2, 20) };
}

export function scrollIn(el: Element) {
  try {
    el.scrollIntoView({ block: "center", inline: "center" });
  } catch {
    try {
      el.scrollIntoView();
    } catch {
      // Some elements cannot scroll; the action goes on where the element is.
    }
  }
}

export function hasTarget(a: Record<string, unknown>): boolean {
  return ["ref", "selector", "text", "role"].some((k) => a[k] !== undefined && a[k] !== null && a[k] !== "");
}

export function atPoint(a: Record<string, unknown>): Point | null {
  if (hasTarget(a)) return null;
  const at = a.at;
  if (!at || typeof at !== "object" || Array.isArray(at)) return null;
  const x = Number((at as Record<string, unknown>).x);
  const y = Number((at as Record<string, unknown>).y);
  if (!Number.isFinite(x) || !Number.isFinite(y)) throw new Error("at is {x, y}: CSS px of the visible page");
  if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight)
    throw new Error(
      `(${String((at as Record<string, unknown>).x)}, ${String((at as Record<string, unknown>).y)}) is outside the visible page (${innerWidth} × ${innerHeight} CSS px) — scroll first, or take a new screenshot`,
    );
  return { x, y };
}

export function isFrameEl(el: Element): boolean {
  return el.tagName === "IFRAME" || el.tagName === "FRAME";
}

function readable(frame: Element): Document | null {
  try {
    return (frame as HTMLIFrameElement).contentDocument ?? null;
  } catch {
    return null;
  }
}

export function frameOrigin(frame: Element): Point {
  const b = frame.getBoundingClientRect();
  let pl = 0;
  let pt = 0;
  try {
    const cs = (frame.ownerDocument.defaultView ?? window).getComputedStyle(frame);
    pl = parseFloat(cs.paddingLeft) || 0;
    pt = parseFloat(cs.paddingTop) || 0;
  } catch {
    // No computed style: no padding.
  }
  return { x: b.left + frame.clientLeft + pl, y: b.top + frame.clientTop + pt };
}

export function hitDeep(x: number, y: number): Element | null {
  let h = hitAt(document, x, y);
  for (let i = 0; h && isFrameEl(h) && i < 10; i++) {
    const d = readable(h);
    if (!d) break;
    const o = frameOrigin(h);
    x -= o.x;
    y -= o.y;
    const inner = hitAt(d, x, y);
    if (!inner) break;
    h = inner;
  }
  return h;
}

export function localPoint(el: Element, p: Point): Point {
  let { x, y } = p;
  let doc: Document = el.ownerDocument;
  for (let i = 0; i < 10 && doc !== document; i++) {
    const fe = doc.defaultView?.frameElement;
    if (!fe) break;
    const o = frameOrigin(fe);
    x -= o.x;
    y -= o.y;
    doc = fe.ownerDocument;
  }
  return { x, y };
}

/** A pointer action's disabled test: any truthy `disabled` property counts here, where the
 * page model's own test asks for exactly true. */
export function disabled(el: Element): boolean {
  return !!(el as { disabled?: unknown }).disabled || disabledOf(el);
}

export function actionable(refs: RefTable, el: Element, force: boolean) {
  if (!el.isConnected) throw new Error(`${refs.describe(el)} left the page — take a new snapshot`);
  if (force) return;
  if (disabled(el)) throw new Error(`${refs.describe(el)} is disabled`);
  const box = el.tagName === "INPUT" && ["checkbox", "radio"].includes(((el as HTMLInputElement).type || "").toLowerCase());
  if (!shown(el) && !box)
    throw new Error(
      `${refs.describe(el)} is not visible (hidden, collapsed or off the page) — open what holds it first, or pass force: true`,
    );
}

export function coveredBy(el: Element, p: Point): Element | null {
  const hit = hitAt(el.ownerDocument, p.x, p.y);
  if (!hit) return null;
  if (composedContains(el, hit) || composedContains(hit, el)) return null;
  const labels = Array.from((el as HTMLInputElement).labels ?? []);
  if (hit.tagName === "LABEL" && labels.includes(hit as HTMLLabelElement)) return null;
  if (labels.some((l) => l.contains(hit))) return null;
  return hit;
}

// Shows where the agent acts: the highlight box and the arrow, then a short pause so a
// watching user can follow. A hidden tab gets neither and no pause.
export async function showAt(el: Element, at?: Point): Promise<Point> {
  const b = el.getBoundingClientRect();
  const p = at ?? { x: b.left + Math.min(b.width / 2, 40), y: b.top + Math.min(b.height / 2, 20) };
  if (document.visibilityState === "hidden") return { x: p.x, y: p.y, hidden: true };
  if (el.ownerDocument === document) {
    try {
      const o = ui();
      Object.assign(o.box.style, {
        left: `${b.left - 3}px`, top: `${b.top - 3}px`, width: `${b.width + 2}px`, height: `${b.height + 2}px`, opacity: "1",
      });
      o.cursor.style.transform = `translate(${p.x}px,${p.y}px)`;
      o.x = p.x;
      o.y = p.y;
    } catch {
      // The cursor is a courtesy: the action goes on without it.
    }
  }
  await sleep(PAUSE_MS);
  return { x: p.x, y: p.y };
}

export function ripple(p: Point) {
  if (p.hidden || document.visibilityState === "hidden") return;
  try {
    const o = ui();
    o.ring.classList.remove("on");
    o.ring.style.left = `${p.x}px`;
    o.ring.style.top = `${p.y}px`;
    void o.ring.offsetWidth;
    o.ring.classList.add("on");
    setTimeout(() => {
      const now = current();
      if (now) now.box.style.opacity = "0";
    }, 500);
  } catch {
    // As above.
  }
}

const NO_BUBBLE = new Set(["mouseenter", "mouseleave", "pointerenter", "pointerleave"]);

export function mouse(el: Element, type: string, p: Point, extra: Record<string, unknown> = {}): boolean {
  const win = (el.ownerDocument.defaultView ?? window) as typeof window;
  const Ctor = type.startsWith("pointer") && win.PointerEvent ? win.PointerEvent : win.MouseEvent;
  const button = typeof extra.button === "number" ? extra.button : 0;
  const init: Record<string, unknown> = {
    bubbles: !NO_BUBBLE.has(type), cancelable: true, composed: true, clientX: p.x, clientY: p.y, button: 0,
    buttons: type.endsWith("down") ? (button === 0 ? 1 : button === 2 ? 2 : 4) : 0,
    pointerType: "mouse", isPrimary: true, detail: 1, view: win,
  };
  Object.assign(init, extra);
  return el.dispatchEvent(new Ctor(type, init as MouseEventInit));
}

let lastHover: Element | null = null;

export function enter(el: Element, p: Point) {
  const prev = lastHover;
  if (prev && prev !== el && prev.isConnected && !composedContains(prev, el)) {
    mouse(prev, "pointerout", p);
    mouse(prev, "mouseout", p);
    for (let n: Element | null = prev; n && !composedContains(n, el); n = n.parentElement) {
      mouse(n, "pointerleave", p);
      mouse(n, "mouseleave", p);
    }
  }
  mouse(el, "pointerover", p);
  mouse(el, "mouseover", p);
  const chain: Element[] = [];
  for (let n: Element | null = el; n; n = n.parentElement) {
    if (prev && prev.isConnected && composedContains(n, prev)) break;
    chain.unshift(n);
  }
  for (const n of chain) {
    mouse(n, "pointerenter", p);
    mouse(n, "mouseenter", p);
  }
  mouse(el, "pointermove", p);
  mouse(el, "mousemove", p);
  lastHover = el;
}

export function inScope(href: string, scope: Scope | null | undefined): boolean {
  if (!scope) return true;
  let u: URL;
  try {
    u = new URL(href, location.href);
  } catch {
    return true;
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") return true;
  const trim = (s: string) => s.replace(/\/$/, "");
  if ((scope.also ?? []).some((o) => trim(String(o)) === u.origin)) return true;
  if (u.origin !== trim(String(scope.origin ?? ""))) return false;
  return !scope.pathPrefix || u.pathname.startsWith(scope.pathPrefix);
}

export function dragEvent(el: Element, type: string, dt: DataTransfer, p: Point): boolean {
  const win = (el.ownerDocument.defaultView ?? window) as typeof window;
  const init = { bubbles: true, cancelable: true, composed: true, clientX: p.x, clientY: p.y };
  let ev: Event;
  try {
    ev = new win.DragEvent(type, { ...init, dataTransfer: dt });
    if (!(ev as DragEvent).dataTransfer) Object.defineProperty(ev, "dataTransfer", { value: dt });
  } catch {
    ev = new win.MouseEvent(type, init);
    try {
      Object.defineProperty(ev, "dataTransfer", { value: dt });
    } catch {
      // Without a transfer the page sees a plain mouse event.
    }
  }
  return el.dispatchEvent(ev);
}

export type FileRecord = { name?: string; type?: string; b64?: string; modified?: number };

export function b64File(f: FileRecord): File {
  const bin = atob(String(f.b64 ?? ""));
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  const modified = Number(f.modified) || Date.now();
  return new File([bytes], String(f.name ?? ""), { type: String(f.type ?? ""), lastModified: modified });
}

export function transfer(t: { files?: unknown; text?: unknown; html?: unknown }): DataTransfer {
  const dt = new DataTransfer();
  for (const f of Array.isArray(t.files) ? (t.files as FileRecord[]) : []) dt.items.add(b64File(f));
  if (t.text !== undefined && t.text !== null) dt.setData("text/plain", String(t.text));
  if (t.html !== undefined && t.html !== null) dt.setData("text/html", String(t.html));
  return dt;
}
