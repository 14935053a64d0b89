// Who owns the keyboard in a window: classification of elements, the owner
// store, and the bookkeeping of recent user intent and running agent actions
// that decides whether something may move focus.

import { create } from "zustand";
import { useStage } from "./store";
import { viewsOf } from "./tree";

export type FocusArea = "none" | "overlay" | "panel" | "stage" | "chrome";
export type FocusKind = null | "terminal" | "editor" | "text" | "board" | "other" | "page";

export interface FocusOwner {
  windowFocused: boolean;
  area: FocusArea;
  viewId: string | null;
  kind: FocusKind;
}

export const USER_INTENT_MS = 1500;

export const useFocusOwner = create<FocusOwner>()(() => ({
  windowFocused: true,
  area: "none",
  viewId: null,
  kind: null,
}));

/** Replaces the owner only when one of its fields changes. */
export function setFocusOwner(next: FocusOwner): void {
  const cur = useFocusOwner.getState();
  if (
    cur.windowFocused === next.windowFocused &&
    cur.area === next.area &&
    cur.viewId === next.viewId &&
    cur.kind === next.kind
  )
    return;
  useFocusOwner.setState(next, true);
}

export function getFocusOwner(): FocusOwner {
  return useFocusOwner.getState();
}

export function subscribeFocusOwner(fn: (owner: FocusOwner) => void): () => void {
  return useFocusOwner.subscribe((owner) => fn(owner));
}

/** Whether the user is looking at a view: the window has the focus and the view owns it. */
export function isViewAttended(id: string): boolean {
  const o = useFocusOwner.getState();
  return o.windowFocused && o.viewId === id;
}

const NOT_TEXT = new Set(["button", "checkbox", "radio", "range", "color", "file", "submit", "reset", "image"]);

export function isTextEntry(el: Element | null | undefined): boolean {
  if (!el) return false;
  const editable = el.closest("[contenteditable]");
  if (editable && editable.getAttribute("contenteditable") !== "false") return true;
  const tag = el.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag === "INPUT") return !NOT_TEXT.has(((el as HTMLInputElement).type || "text").toLowerCase());
  return false;
}

function isRoot(el: Element | null | undefined): boolean {
  return !el || el === el.ownerDocument?.body || el === el.ownerDocument?.documentElement;
}

export function kindOf(el: Element | null | undefined): FocusKind {
  if (!el || isRoot(el)) return null;
  if (el.classList.contains("xterm-helper-textarea") || el.closest(".xterm, [data-terminal]")) return "terminal";
  if (el.closest('[data-focus-kind="editor"]')) return "editor";
  if (isTextEntry(el)) return "text";
  if (el.closest('[aria-roledescription="board"]')) return "board";
  return "other";
}

export function inTransientLayer(el: Element | null | undefined): boolean {
  if (!el) return false;
  if (el.closest('[role="menu"], [data-popover]')) return true;
  const dialog = el.closest('[role="dialog"], [role="alertdialog"]');
  if (!dialog) return false;
  if (dialog.getAttribute("aria-modal") === "true") return true;
  const body = dialog.closest("[data-app-body]");
  return !body;
}

/** The parts that open in a transient layer: menus, dialogs, alert dialogs and popovers. */
const TRANSIENT_PARTS = '[role="menu"], [role="dialog"], [role="alertdialog"], [data-popover]';

/**
 * Whether a menu, dialog, alert dialog or popover is open in a transient layer: a dialog an app
 * keeps in its own view (a non-modal editor inside the view's body) is part of that view, not
 * of the layer above the window.
 */
export function transientLayerOpen(): boolean {
  for (const el of document.querySelectorAll(TRANSIENT_PARTS)) if (inTransientLayer(el)) return true;
  return false;
}

export function locate(el: Element | null | undefined): { area: FocusArea; viewId: string | null } {
  if (!el || isRoot(el) || !el.isConnected) return { area: "none", viewId: null };
  if (inTransientLayer(el)) return { area: "overlay", viewId: null };
  const s = useStage.getState();
  const body = el.closest("[data-app-body]");
  const bodyId = body?.getAttribute("data-app-body") ?? null;
  if ((bodyId && bodyId === s.panel) || el.closest("[data-app-panel]")) return { area: "panel", viewId: s.panel };
  if (bodyId && viewsOf(s.tree).includes(bodyId)) return { area: "stage", viewId: bodyId };
  const frame = el.closest("[data-view-frame]");
  if (frame) return { area: "stage", viewId: frame.getAttribute("data-view-frame") };
  if (el.closest("[data-dock]")) return { area: "chrome", viewId: null };
  return { area: "none", viewId: null };
}

/** Whether the document is laid out (a real view, not a document without layout). */
function laidOut(doc: Document): boolean {
  return doc.documentElement.getClientRects().length > 0;
}

export function usable(el: Element | null | undefined): boolean {
  if (!el || !el.isConnected) return false;
  if (el.closest("[inert]")) return false;
  for (let n: Element | null = el; n; n = n.parentElement) {
    if (n.hasAttribute("hidden")) return false;
    const st = (n as HTMLElement).style;
    if (st && (st.display === "none" || st.visibility === "hidden")) return false;
  }
  // Hidden by a class or a style sheet: the element has no box to take the keyboard.
  if (laidOut(el.ownerDocument) && el.getClientRects().length === 0) return false;
  return true;
}

export function focusLost(el: Element | null | undefined = typeof document !== "undefined" ? document.activeElement : null): boolean {
  return !el || isRoot(el) || !usable(el);
}

// ---- intent bookkeeping ------------------------------------------------------

const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());
let lastAction = Number.NEGATIVE_INFINITY;
let actionViews: Set<string> | null = null;
let lastInput = Number.NEGATIVE_INFINITY;
let lastIntentKey = Number.NEGATIVE_INFINITY;
let agentActions = 0;

export function noteUserIntent(opts: { views?: string[]; key?: boolean } = {}): void {
  const t = now();
  lastAction = t;
  lastInput = t;
  actionViews = opts.views ? new Set(opts.views) : null;
  if (opts.key) lastIntentKey = t;
}

export function noteInput(): void {
  lastInput = now();
}

export function userActedRecently(ms = USER_INTENT_MS): boolean {
  return now() - lastAction <= ms;
}

export function lastUserActionTime(): number {
  return lastAction;
}

export function lastIntentKeyTime(): number {
  return lastIntentKey;
}

export function isUserBusy(ms = 3000): boolean {
  return useFocusOwner.getState().windowFocused && now() - lastInput <= ms;
}

/** The views the last user action concerned, or null for any view. */
export function actionConcerned(): ReadonlySet<string> | null {
  return actionViews;
}

/** Adds a view to the set the user's last action concerned (focus follows the user's own moves). */
export function followUserMove(id: string): void {
  if (actionViews && userActedRecently() && agentActions === 0) actionViews.add(id);
}

export function beginAgentAction(): () => void {
  agentActions++;
  let done = false;
  return () => {
    if (done) return;
    done = true;
    agentActions--;
  };
}

export function agentActionRunning(): boolean {
  return agentActions > 0;
}

const MODIFIERS = new Set(["Meta", "Shift", "Alt", "Control", "CapsLock", "Fn"]);

export function isIntentKey(e: { key: string; target: EventTarget | null }): boolean {
  if (MODIFIERS.has(e.key)) return false;
  const el = e.target instanceof Element ? e.target : null;
  if (!el || isRoot(el)) return true;
  const kind = kindOf(el);
  if (e.key === "Tab" && kind === "text") return el.tagName === "INPUT" || el.tagName === "SELECT";
  if (kind === "terminal" || kind === "editor" || kind === "text") return false;
  return true;
}

export function mayAutoFocus(el: Element | null, opts: { freeLayoutOwnsKeyboard?: boolean } = {}): boolean {
  if (!useFocusOwner.getState().windowFocused) return false;
  if (opts.freeLayoutOwnsKeyboard && el?.closest("[data-stage]")) return false;
  if (userActedRecently()) {
    if (!actionViews) return true;
    const v = el ? locate(el).viewId : null;
    if (v && actionViews.has(v)) return true;
  }
  return focusLost() && !isTextEntry(el) && kindOf(el) !== "terminal";
}

export function dialogMayTakeFocus(view?: string, nativePage = false): boolean {
  if (!useFocusOwner.getState().windowFocused || nativePage) return false;
  const active = typeof document !== "undefined" ? document.activeElement : null;
  const lost = focusLost(active);
  if (userActedRecently()) {
    if (!actionViews || (view && actionViews.has(view)) || lost) return true;
    const k = kindOf(active);
    if (k === "terminal" || k === "editor" || k === "text") return false;
    const v = locate(active).viewId;
    return !v || actionViews.has(v);
  }
  if (lost) return true;
  return inTransientLayer(active) && !isTextEntry(active);
}

/** Whether the browser's own context menu may open for this event. */
export function nativeMenuAllowed(e: { target: EventTarget | null; clientX?: number; clientY?: number }): boolean {
  const el = e.target instanceof Element ? e.target : null;
  if (!el) return false;
  if (el.closest("a[href]")) return false;
  if (el.closest("[data-native-menu]")) return true;
  if (["IMG", "VIDEO", "AUDIO"].includes(el.tagName)) return true;
  if (isTextEntry(el)) return true;
  const sel = el.ownerDocument?.getSelection?.();
  if (!sel || sel.isCollapsed || sel.toString() === "") return false;
  const { clientX: x, clientY: y } = e;
  const at = typeof x === "number" && typeof y === "number" && Number.isFinite(x) && Number.isFinite(y);
  for (let i = 0; i < sel.rangeCount; i++) {
    const r = sel.getRangeAt(i);
    // With a pointer the menu is the engine's only over the selected text itself; a right click
    // elsewhere in an element that holds some selected text gets the interface's own menu.
    if (at) {
      if ([...r.getClientRects()].some((b) => x >= b.left && x <= b.right && y >= b.top && y <= b.bottom)) return true;
    } else if (r.intersectsNode(el)) return true;
  }
  return false;
}

/**
 * Keeps the browser's own context menu off an element, except where it is
 * allowed or the event was handled already; answers the function that removes this.
 */
export function blockNativeMenu(el: Element): () => void {
  const onMenu = (e: Event) => {
    if (e.defaultPrevented || nativeMenuAllowed(e as MouseEvent)) return;
    e.preventDefault();
  };
  el.addEventListener("contextmenu", onMenu);
  return () => el.removeEventListener("contextmenu", onMenu);
}

/** Test hook: forgets all bookkeeping. */
export function resetFocusModel(): void {
  lastAction = Number.NEGATIVE_INFINITY;
  lastInput = Number.NEGATIVE_INFINITY;
  lastIntentKey = Number.NEGATIVE_INFINITY;
  actionViews = null;
  agentActions = 0;
  useFocusOwner.setState({ windowFocused: true, area: "none", viewId: null, kind: null }, true);
}
