// The window's focus model at work: remembers the last focused element per view,
// keeps the owner store current, records user intent from real input, and gives
// focus back after layout changes that lost it.

import {
  focusLost,
  followUserMove,
  inTransientLayer,
  isIntentKey,
  kindOf,
  locate,
  noteInput,
  noteUserIntent,
  setFocusOwner,
  usable,
  useFocusOwner,
  type FocusKind,
} from "./focus";
import { inDesktopShell, loadShellEvents, loadShellWindow } from "../../native";
import { isOnStage, useStage } from "./store";
import { noteWindowActive } from "../stores/ui";
import type { StageData } from "./types";

let lastRemembered: WeakRef<Element> | null = null;
const rememberedByView = new Map<string, WeakRef<Element>>();
let restoring = false;
let nativePage: { tab: string; viewId: string | null } | null = null;

const deref = (r: WeakRef<Element> | null | undefined) => r?.deref() ?? null;

/** The free layout owns the keyboard: "canvas" mode with canvas input and nothing maximized. */
export function canvasOwnsKeyboard(s: StageData = useStage.getState()): boolean {
  return s.mode === "canvas" && (s.canvas?.input ?? "canvas") !== "app" && !s.maximized;
}

export function isRestoringFocus(): boolean {
  return restoring;
}

export function nativePageHasKeyboard(): boolean {
  return nativePage !== null;
}

export function nativePageTab(): string | null {
  return nativePage?.tab ?? null;
}

export function nativePageShown(tab: string): boolean {
  return document.querySelector(`[data-browser-surface="${CSS.escape(tab)}"], [data-webapp-surface="${CSS.escape(tab)}"]`) !== null;
}

export function noteNativePageFocus(tab: string): void {
  const surface = document.querySelector(`[data-browser-surface="${CSS.escape(tab)}"], [data-webapp-surface="${CSS.escape(tab)}"]`);
  const where = locate(surface);
  nativePage = { tab, viewId: where.viewId };
  setFocusOwner({ windowFocused: true, area: where.area, viewId: where.viewId, kind: "page" });
}

function refresh(windowFocused = useFocusOwner.getState().windowFocused): void {
  if (nativePage) {
    setFocusOwner({ ...useFocusOwner.getState(), windowFocused });
    return;
  }
  const active = document.activeElement;
  const el = focusLost(active) ? null : active;
  const where = locate(el);
  setFocusOwner({ windowFocused, area: where.area, viewId: where.viewId, kind: kindOf(el) });
}

function remember(el: Element): void {
  if (inTransientLayer(el)) return;
  const where = locate(el);
  if (where.area !== "stage" && where.area !== "panel") return;
  const ref = new WeakRef(el);
  lastRemembered = ref;
  if (where.viewId) rememberedByView.set(where.viewId, ref);
}

/** The element focus would return to for a view (or the last one anywhere), if still usable. */
export function rememberedFocus(view?: string): Element | null {
  const own = view ? deref(rememberedByView.get(view)) : null;
  if (own && usable(own)) return own;
  const last = deref(lastRemembered);
  return last && usable(last) ? last : null;
}

function restoreCandidate(): Element | null {
  const s = useStage.getState();
  const last = deref(lastRemembered);
  if (last && usable(last)) {
    const v = locate(last).viewId;
    if (v && (v === s.panel || isOnStage(s, v))) return last;
  }
  for (const v of [s.panel, s.focused]) {
    if (!v) continue;
    const el = deref(rememberedByView.get(v));
    if (el && usable(el)) return el;
  }
  return null;
}

function focusEl(el: Element | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  restoring = true;
  try {
    el.focus({ preventScroll: true });
  } finally {
    restoring = false;
  }
  return document.activeElement === el || el.contains(document.activeElement);
}

/** The first visible terminal input of a frame, else the frame itself. */
function frameTarget(id: string): HTMLElement | null {
  const frame = document.querySelector<HTMLElement>(`[data-view-frame="${CSS.escape(id)}"]`);
  if (!frame) return null;
  const term = [...frame.querySelectorAll<HTMLElement>(".xterm-helper-textarea")].find((t) => usable(t));
  return term ?? frame;
}

export function restoreFocus(reason: "boot" | "window" | "panel" | "layout"): Element | null {
  if (typeof document === "undefined") return null;
  if (!useFocusOwner.getState().windowFocused) return null;
  if (nativePage) {
    if (reason !== "window" || nativePageShown(nativePage.tab)) return null;
    nativePage = null;
  }
  if (!focusLost()) return null;
  const s = useStage.getState();
  const candidate = reason === "boot" ? null : restoreCandidate();
  let result: Element | null = null;
  if (canvasOwnsKeyboard(s) && (!candidate || candidate.closest("[data-stage]"))) {
    const stage = document.querySelector<HTMLElement>("[data-stage]");
    if (stage) {
      if (stage.tabIndex < 0 && !stage.hasAttribute("tabindex")) stage.tabIndex = -1;
      if (focusEl(stage)) result = stage;
    }
  } else if (candidate && focusEl(candidate)) {
    result = candidate;
  } else if (!(s.panel && reason !== "boot")) {
    const target = frameTarget(s.focused);
    if (target && focusEl(target)) result = target;
  }
  refresh();
  return result;
}

/**
 * Once the booted window is committed, the keyboard goes to the place the focus model
 * remembers two animation frames later: by then the stage's views have laid out and
 * mounted what takes the focus. Answers a function that cancels the restore.
 */
export function restoreFocusAfterBoot(): () => void {
  let frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(() => void restoreFocus("boot"));
  });
  return () => cancelAnimationFrame(frame);
}

/** Whether keys aimed at the window belong to a view (apps use it for global keys). */
export function keysBelongTo(view: string): boolean {
  const s = useStage.getState();
  if (!s.views[view]) return true;
  if ((s.viewWs[view] ?? "") !== s.current) return false;
  const active = document.activeElement;
  const where = focusLost(active) ? { area: "none" as const, viewId: null } : locate(active);
  if (where.area === "chrome" || where.area === "none") return s.panel ? view === s.panel : view === s.focused;
  return where.viewId === view;
}

/** Where typed text would go: a focused terminal, editor or text entry, else null. */
export function keyboardTarget(): { element: Element; kind: FocusKind; viewId: string | null } | null {
  if (nativePage) return null;
  const active = document.activeElement;
  const el = focusLost(active) ? restoreCandidate() : active;
  if (!el) return null;
  const kind = kindOf(el);
  if (kind !== "terminal" && kind !== "editor" && kind !== "text") return null;
  return { element: el, kind, viewId: locate(el).viewId };
}

let uninstall: (() => void) | null = null;

export function installFocusModel(): () => void {
  if (uninstall) return uninstall;
  let pending: { reason: "window" | "panel" | "layout"; frame: number; timer: ReturnType<typeof setTimeout> } | null = null;
  const schedule = (reason: "window" | "panel" | "layout", run: () => void) => {
    if (pending) {
      if (reason === "panel") pending.reason = reason;
      return;
    }
    const once = () => {
      if (!pending) return;
      cancelAnimationFrame(pending.frame);
      clearTimeout(pending.timer);
      pending = null;
      run();
    };
    pending = { reason, frame: requestAnimationFrame(once), timer: setTimeout(once, 50) };
  };
  const onFocusIn = (e: FocusEvent) => {
    if (e.target instanceof Element) remember(e.target);
    if (nativePage && document.hasFocus()) nativePage = null;
    refresh();
  };
  const onFocusOut = () => setTimeout(() => refresh(), 0);
  const viewOf = (t: EventTarget | null) => {
    const el = t instanceof Element ? t : null;
    if (!el || inTransientLayer(el)) return undefined;
    const v = locate(el).viewId;
    return v ? [v] : undefined;
  };
  // A press concerns the view it lands in, and a press outside the views (the dock, the window's
  // chrome) concerns none. A press in a menu or dialog counts for any view, as Enter there does:
  // a menu hands the keyboard back to the button that opened it as it closes, so the dialog its
  // item opens finds the keyboard in a view no press landed in, and it is still the user's own
  // dialog, which takes the keyboard.
  const pressConcerns = (t: EventTarget | null): string[] | undefined => {
    const el = t instanceof Element ? t : null;
    if (el && inTransientLayer(el)) return undefined;
    const v = el ? locate(el).viewId : null;
    return v ? [v] : [];
  };
  const onPointer = (e: PointerEvent) => {
    noteInput();
    noteUserIntent({ views: pressConcerns(e.target) });
    nativePage = null;
    setTimeout(() => refresh(true), 0);
  };
  const onKey = (e: KeyboardEvent) => {
    noteInput();
    if (isIntentKey(e)) noteUserIntent({ views: viewOf(e.target), key: true });
    else if (e.key === "Enter" && e.target instanceof Element && inTransientLayer(e.target)) noteUserIntent({});
  };
  let hadFocus = document.hasFocus();
  const onWindowFocus = () => {
    if (nativePage && !nativePageShown(nativePage.tab)) nativePage = null;
    if (nativePage) return refresh(true);
    const was = hadFocus && useFocusOwner.getState().windowFocused;
    hadFocus = true;
    if (was && !focusLost()) return;
    refresh(true);
    schedule("window", () => restoreFocus("window"));
  };
  const onWindowBlur = () => {
    hadFocus = false;
    if (!nativePage) refresh(false);
  };
  const onVisible = () => {
    if (document.visibilityState === "visible" && document.hasFocus()) onWindowFocus();
  };
  // A browser tab's or web app's native page took the keyboard.
  let offShell: (() => void) | null = null;
  let live = true;
  if (inDesktopShell) {
    void Promise.all([loadShellEvents(), loadShellWindow()])
      .then(async ([events, shellWindow]) => {
        const offs = [
          await events.listen<{ tab?: unknown }>("browser:focus", (e) => {
            // A native page can only take the keyboard in the active window.
            noteWindowActive(true);
            if (typeof e.payload?.tab === "string") noteNativePageFocus(e.payload.tab);
          }),
          // The desktop shell's own word that the window became (or stopped being) the active
          // one: the page may not have seen a focus event of its own (a native page of this
          // window held the keyboard).
          await shellWindow.onFocusChanged((focused) => {
            noteWindowActive(focused);
            if (focused && live) onWindowFocus();
          }),
        ];
        offShell = () => offs.forEach((f) => f());
        if (!live) offShell();
      })
      .catch(() => {});
  }
  const offStage = useStage.subscribe((s, prev) => {
    if (s.focused !== prev.focused) followUserMove(s.focused);
    if (s.panel && s.panel !== prev.panel) followUserMove(s.panel);
    const panelChanged = s.panel !== prev.panel;
    if (!panelChanged && s.tree === prev.tree && s.maximized === prev.maximized) return;
    if (nativePage?.viewId && !isOnStage(s, nativePage.viewId) && s.panel !== nativePage.viewId) nativePage = null;
    schedule(panelChanged ? "panel" : "layout", () => {
      if (focusLost()) restoreFocus(panelChanged ? "panel" : "layout");
      else refresh();
    });
  });
  document.addEventListener("focusin", onFocusIn, true);
  document.addEventListener("focusout", onFocusOut, true);
  window.addEventListener("pointerdown", onPointer, true);
  window.addEventListener("keydown", onKey, true);
  window.addEventListener("focus", onWindowFocus);
  window.addEventListener("blur", onWindowBlur);
  document.addEventListener("visibilitychange", onVisible);
  refresh(document.hasFocus() || useFocusOwner.getState().windowFocused);
  uninstall = () => {
    document.removeEventListener("focusin", onFocusIn, true);
    document.removeEventListener("focusout", onFocusOut, true);
    window.removeEventListener("pointerdown", onPointer, true);
    window.removeEventListener("keydown", onKey, true);
    window.removeEventListener("focus", onWindowFocus);
    window.removeEventListener("blur", onWindowBlur);
    document.removeEventListener("visibilitychange", onVisible);
    live = false;
    offShell?.();
    offStage();
    if (pending) {
      cancelAnimationFrame(pending.frame);
      clearTimeout(pending.timer);
    }
    pending = null;
    uninstall = null;
  };
  return uninstall;
}

/** Test hook: forgets remembered elements and the native page mark. */
export function resetFocusMemory(): void {
  lastRemembered = null;
  rememberedByView.clear();
  nativePage = null;
}
