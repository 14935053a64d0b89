/**
 * The window's UI store: toasts, in-window dialogs and a few pieces of window
 * UI state that other parts of the interface keep here.
 */
import { create } from "zustand";
import { peek } from "../slots/table";

export type ToastKind = "info" | "success" | "warning" | "error";
export type ToastStatus = "needs-input" | "error" | "unseen" | "working" | "quiet";

export interface ToastAction {
  label: string;
  run: () => void | Promise<void>;
}

export interface Toast {
  id: number;
  message: string;
  kind: ToastKind;
  action?: ToastAction;
  title?: string;
  urgent?: boolean;
  status?: ToastStatus;
  onClose?: () => void;
}

export interface ToastOptions {
  title?: string;
  urgent?: boolean;
  status?: ToastStatus;
  onClose?: () => void;
  /** Milliseconds; null keeps the toast until it is dismissed. */
  duration?: number | null;
}

export interface ToastLogEntry {
  seq: number;
  at: number;
  kind: ToastKind;
  title?: string;
  message: string;
  action?: string;
  urgent: boolean;
}

interface DialogBase {
  title: string;
  origin?: "user" | "async";
  view?: string;
  /** Asked from the screen that stops an unsupported version: shown above that screen. */
  overScreen?: boolean;
}

/** A tick-box under a confirmation's message, such as "Don't ask again". */
export interface ConfirmCheck {
  label: string;
  checked?: boolean;
}

export interface ConfirmDialog extends DialogBase {
  kind: "confirm";
  message: string;
  confirmLabel?: string;
  /** The button that keeps things as they are ("Cancel" when not given). */
  cancelLabel?: string;
  /**
   * No cancel button: the question's own two answers are its buttons. Esc and closing the
   * dialog still cancel, so leaving the question unanswered stays possible.
   */
  hideCancel?: boolean;
  danger?: boolean;
  enterConfirms?: boolean;
  alternate?: { label: string; run: () => void };
  check?: ConfirmCheck;
  /** Called with the tick-box's state when there is one. */
  onConfirm?: (checked?: boolean) => void;
  onCancel?: () => void;
}

export interface PromptDialog extends DialogBase {
  kind: "prompt";
  label?: string;
  value?: string;
  select?: [number, number];
  validate?: (value: string) => string | null;
  onSubmit?: (value: string) => void;
  onCancel?: () => void;
  confirmLabel?: string;
}

export type DialogRecord = ConfirmDialog | PromptDialog;

export type SettingsSection =
  | "general" | "defaultApps" | "dock" | "agentControl" | "codeHosting" | "voice" | "projects" | "browser"
  | "webapps" | "updates" | "shortcuts";

export type UiFocus = { kind: "file"; root: string; path: string; canvas?: string | null } | { kind: "node"; board: string; nodeId: string };

export interface Selection {
  nodes: string[];
  edges: string[];
}

export interface UiState {
  toasts: Toast[];
  dialog: DialogRecord | null;
  parkedDialog: DialogRecord | null;
  tool: string;
  paletteOpen: boolean;
  settingsSection: SettingsSection;
  /** Counts the openings of Settings that hand it the keyboard (from a menu of another view). */
  settingsKeys: number;
  focus: UiFocus | null;
  selection: Selection;
  editingNodeId: string | null;
  quickPick: unknown;
  toast: (message: string, kind?: ToastKind, action?: ToastAction, options?: ToastOptions) => number;
  dismissToast: (id: number) => void;
  showDialog: (dialog: DialogRecord | null) => void;
  retractDialog: (dialog: DialogRecord) => void;
  setSelection: (selection: Selection) => void;
  setFocus: (focus: UiFocus | null) => void;
  setPalette: (open: boolean) => void;
  setSettingsSection: (section: SettingsSection) => void;
}

/** How many toasts the log keeps for agents and tests. */
export const TOAST_LOG_MAX = 50;
/** More than this many visible toasts crowd the corner; the oldest ordinary one goes. */
const MAX_VISIBLE = 4;
/** A toast that was paused gets at least this long once the user is back. */
const RESUME_MIN_MS = 3_000;

const BASE: Record<ToastKind, number> = { info: 6_000, success: 6_000, warning: 8_000, error: 8_000 };
const CAP: Record<ToastKind, number> = { info: 15_000, success: 15_000, warning: 20_000, error: 20_000 };

/** How long a toast's text takes to read, before any kind's range applies. */
export function toastReadingTime(message: string, title?: string): number {
  const text = `${title ?? ""} ${message}`.trim();
  return 2_000 + 50 * text.length;
}

/** How long a toast stays: longer texts stay longer, within the kind's range. */
export function toastDuration(message: string, kind: ToastKind = "info", title?: string, hasAction = false): number {
  const raw = toastReadingTime(message, title);
  const floor = Math.max(BASE[kind], hasAction ? 10_000 : 0);
  return Math.min(Math.max(raw, floor), Math.max(CAP[kind], floor));
}

export const shownToasts: ToastLogEntry[] = [];

interface Timer {
  remaining: number;
  startedAt: number;
  handle: ReturnType<typeof setTimeout> | null;
  dismiss: () => void;
}

const timers = new Map<number, Timer>();
const pauses = new Set<"window" | "hover" | "focus">();
let nextId = 1;
let logSeq = 0;
let listenersInstalled = false;

function startTimer(t: Timer): void {
  if (t.handle !== null) return;
  t.startedAt = Date.now();
  t.handle = setTimeout(t.dismiss, t.remaining);
}

function stopTimer(t: Timer): void {
  if (t.handle === null) return;
  clearTimeout(t.handle);
  t.handle = null;
  t.remaining = Math.max(0, t.remaining - (Date.now() - t.startedAt));
}

/** Sets or clears a reason that holds every toast's timer. */
export function setToastPause(reason: "window" | "hover" | "focus", on: boolean): void {
  if (on) {
    if (pauses.has(reason)) return;
    pauses.add(reason);
    if (pauses.size === 1) for (const t of timers.values()) stopTimer(t);
    return;
  }
  if (!pauses.delete(reason) || pauses.size > 0) return;
  for (const t of timers.values()) {
    t.remaining = Math.max(t.remaining, RESUME_MIN_MS);
    startTimer(t);
  }
}

export function toastPaused(): boolean {
  return pauses.size > 0;
}

// The window's own word on whether it is the active one, once the desktop shell has given it.
// The document loses focus as well when a browser tab's or web app's native page takes the
// keyboard, while the window stays the active one: that must not hold the notices' timers.
let windowActive: boolean | null = null;

function windowBack(): void {
  if (document.visibilityState !== "visible") return;
  if (document.hasFocus() || windowActive === true) setToastPause("window", false);
}

/** The shell says whether the window is the active one (a native page taking the keyboard says yes). */
export function noteWindowActive(active: boolean): void {
  windowActive = active;
  if (!listenersInstalled) return;
  if (active) windowBack();
  else setToastPause("window", true);
}

function installWindowListeners(): void {
  if (listenersInstalled || typeof window === "undefined") return;
  listenersInstalled = true;
  const away = () => setToastPause("window", true);
  window.addEventListener("blur", () => {
    if (windowActive !== true) away();
  });
  window.addEventListener("focus", () => setToastPause("window", false));
  document.addEventListener("visibilitychange", () => (document.visibilityState === "hidden" ? away() : windowBack()));
  window.addEventListener("pointerdown", windowBack, true);
  window.addEventListener("keydown", windowBack, true);
  if (windowActive === false) away();
}

/** Whether a dialog about a view may take the keyboard now: the focus model's answer, yes without it. */
export function dialogMayTakeFocusNow(view?: string): boolean {
  try {
    return peek("dialogFocusProbe")?.(view) ?? true;
  } catch {
    return true;
  }
}

export function isQuestion(dialog: DialogRecord | null | undefined): boolean {
  return dialog?.origin === "async";
}

export function dialogBlocksKeys(dialog: DialogRecord | null | undefined): boolean {
  return dialog != null && !isQuestion(dialog);
}

function sameList(a: string[], b: string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

export const useUi = create<UiState>()((set, get) => ({
  toasts: [],
  dialog: null,
  parkedDialog: null,
  tool: "select",
  paletteOpen: false,
  settingsSection: "general",
  settingsKeys: 0,
  focus: null,
  selection: { nodes: [], edges: [] },
  editingNodeId: null,
  quickPick: null,

  toast(message, kind = "info", action, options = {}) {
    const id = nextId++;
    const entry: Toast = { id, message, kind };
    if (action) entry.action = action;
    if (options.title !== undefined) entry.title = options.title;
    if (options.urgent) entry.urgent = true;
    if (options.status) entry.status = options.status;
    if (options.onClose) entry.onClose = options.onClose;

    shownToasts.push({
      seq: ++logSeq,
      at: Date.now(),
      kind,
      ...(options.title !== undefined ? { title: options.title } : {}),
      message,
      ...(action ? { action: action.label } : {}),
      urgent: options.urgent === true,
    });
    if (shownToasts.length > TOAST_LOG_MAX) shownToasts.splice(0, shownToasts.length - TOAST_LOG_MAX);

    let toasts = get().toasts;
    if (toasts.length >= MAX_VISIBLE) {
      const victim = toasts.find((t) => !t.urgent) ?? toasts[0];
      if (victim) {
        const t = timers.get(victim.id);
        if (t && t.handle !== null) clearTimeout(t.handle);
        timers.delete(victim.id);
        toasts = toasts.filter((x) => x !== victim);
      }
    }
    set({ toasts: [...toasts, entry] });

    const duration =
      options.duration === null
        ? null
        : (options.duration ?? toastDuration(message, kind, options.title, action !== undefined));
    if (duration !== null) {
      installWindowListeners();
      const timer: Timer = { remaining: duration, startedAt: Date.now(), handle: null, dismiss: () => get().dismissToast(id) };
      timers.set(id, timer);
      if (pauses.size === 0) startTimer(timer);
    }
    return id;
  },

  dismissToast(id) {
    const t = timers.get(id);
    if (t && t.handle !== null) clearTimeout(t.handle);
    timers.delete(id);
    const toasts = get().toasts;
    if (toasts.some((x) => x.id === id)) set({ toasts: toasts.filter((x) => x.id !== id) });
  },

  showDialog(dialog) {
    const { dialog: shown, parkedDialog } = get();
    if (dialog === null) {
      set({ dialog: parkedDialog, parkedDialog: null });
      return;
    }
    const d: DialogRecord = dialog.origin ? dialog : { ...dialog, origin: dialogMayTakeFocusNow(dialog.view) ? "user" : "async" };
    if (shown && parkedDialog === null) {
      if (!isQuestion(d) && isQuestion(shown)) {
        set({ dialog: d, parkedDialog: shown });
        return;
      }
      if (isQuestion(d) && !isQuestion(shown)) {
        set({ parkedDialog: d });
        return;
      }
    }
    set({ dialog: d });
  },

  retractDialog(dialog) {
    const { dialog: shown, parkedDialog } = get();
    if (parkedDialog === dialog) set({ parkedDialog: null });
    else if (shown === dialog) set({ dialog: parkedDialog, parkedDialog: null });
  },

  setSelection(selection) {
    const cur = get().selection;
    if (sameList(cur.nodes, selection.nodes) && sameList(cur.edges, selection.edges)) return;
    set({ selection });
  },
  setFocus: (focus) => set({ focus }),
  setPalette: (paletteOpen) => set({ paletteOpen }),
  setSettingsSection: (settingsSection) => set({ settingsSection }),
}));

/** Shows a toast; answers its id. */
export function toast(message: string, kind?: ToastKind, action?: ToastAction, options?: ToastOptions): number {
  return useUi.getState().toast(message, kind, action, options);
}

export function dismissToast(id: number): void {
  useUi.getState().dismissToast(id);
}

/** Shows a toast in place of the one this slot showed before, when that one is still up. */
export interface ToastSlot {
  (message: string, kind?: ToastKind, action?: ToastAction, options?: ToastOptions): number;
  /** Takes the slot's toast away, when it is still shown. */
  clear(): void;
}

/**
 * A place that says one thing at a time: a notice that answers a later step of the same thing
 * (a second failed save, another removal) makes the earlier one stale, so it takes its place
 * instead of standing beside it.
 */
export function toastSlot(): ToastSlot {
  let shown: number | null = null;
  const current = () => (shown !== null && useUi.getState().toasts.some((t) => t.id === shown) ? shown : null);
  const clear = () => {
    const id = current();
    shown = null;
    if (id !== null) dismissToast(id);
  };
  const show = (message: string, kind?: ToastKind, action?: ToastAction, options?: ToastOptions) => {
    clear();
    shown = toast(message, kind, action, options);
    return shown;
  };
  return Object.assign(show, { clear });
}

export function showDialog(dialog: DialogRecord | null): void {
  useUi.getState().showDialog(dialog);
}

export type ConfirmAnswer = "confirm" | "alternate" | "cancel";

/**
 * Asks a question with up to three answers (cancel, the optional alternate, confirm) and an
 * optional tick-box; resolves which button was used and whether the box was ticked on confirm.
 * The alternate's own `run` is called before the promise settles.
 */
export function confirmChoice(options: Omit<ConfirmDialog, "kind" | "onConfirm" | "onCancel">): Promise<{ answer: ConfirmAnswer; checked: boolean }> {
  return new Promise((resolve) => {
    const { alternate, ...rest } = options;
    showDialog({
      ...rest,
      kind: "confirm",
      onConfirm: (checked) => resolve({ answer: "confirm", checked: checked === true }),
      onCancel: () => resolve({ answer: "cancel", checked: false }),
      ...(alternate
        ? {
            alternate: {
              label: alternate.label,
              run: () => {
                try {
                  alternate.run();
                } finally {
                  resolve({ answer: "alternate", checked: false });
                }
              },
            },
          }
        : {}),
    });
  });
}

/** Asks a yes/no question; resolves true when the user confirms, false for Cancel or the alternate button. */
export function confirmDialog(options: Omit<ConfirmDialog, "kind" | "onConfirm" | "onCancel">): Promise<boolean> {
  return confirmChoice(options).then((a) => a.answer === "confirm");
}

/** Text appended to a failure that shows the data folder cannot be written. */
export function dataFolderHint(text: string): string {
  return /permission denied|read-only file system|operation not permitted|os error 1\)|os error 13\)|os error 30\)/i.test(text)
    ? " kivo can't write to its data folder: check that folder's permissions, then restart kivo."
    : "";
}

export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  try {
    return JSON.stringify(failure);
  } catch {
    return String(failure);
  }
}

/** The failure notice: "Couldn't <what>: <text>", with Retry where retrying makes sense. */
export function failureToast(what: string, failure: unknown, retry?: () => void): number {
  const text = errorText(failure);
  return toast(`Couldn't ${what}: ${text}${dataFolderHint(text)}`, "error", retry ? { label: "Retry", run: retry } : undefined);
}

/** Forgets every toast, timer and pause; for tests and window resets. */
export function resetToasts(): void {
  for (const t of timers.values()) if (t.handle !== null) clearTimeout(t.handle);
  timers.clear();
  pauses.clear();
  windowActive = null;
  shownToasts.length = 0;
  useUi.setState({ toasts: [], dialog: null, parkedDialog: null });
}
