/**
 * The window's dictation controller: starts, stops, cancels and retries a dictation, keeps
 * its state for the indicator and the dock button, and puts the text where the user was
 * typing (or on the clipboard when that place is gone).
 */
import { create } from "zustand";
import { dismissToast, toast, useUi } from "../shell/stores/ui";
import { useSettings } from "../shell/stores/settings";
import { useStage } from "../shell/stage/store";
import { voice, type Transcript, type VoiceMessage } from "./client";
import { configOf, modelInUse, spaced, voicePrefsOf } from "./settings";

export type Phase = "idle" | "starting" | "recording" | "transcribing";
export type Via = "key" | "button" | "command";
export type Target = { kind: "none" } | { kind: "field"; element: HTMLElement; label: string };

export interface DictationState {
  phase: Phase;
  session: number | null;
  target: Target;
  level: number;
  seconds: number;
  partial: string;
  device: string;
  via: Via | null;
  warning: { code: string; message: string } | null;
  last: { audioMs: number; latencyMs: number; engine: string; language: string | null } | null;
}

const initial = (): Omit<DictationState, "last"> => ({
  phase: "idle",
  session: null,
  target: { kind: "none" },
  level: 0,
  seconds: 0,
  partial: "",
  device: "",
  via: null,
  warning: null,
});

export const useDictation = create<DictationState>()(() => ({ ...initial(), last: null }));

const reset = () => useDictation.setState(initial());
const PASTE = "Ctrl+V";

function labelOf(el: HTMLElement): string {
  const raw = el.getAttribute("aria-label") || el.getAttribute("placeholder") || el.getAttribute("title") || "";
  if (raw) return raw.length > 40 ? `${raw.slice(0, 39)}…` : raw;
  const app = el.closest("[data-app-body]")?.getAttribute("data-app-body");
  return app ? `${app.charAt(0).toUpperCase()}${app.slice(1)} text field` : "Text field";
}

function editable(el: Element | null): el is HTMLElement {
  if (!el || el === document.body) return false;
  if (el instanceof HTMLTextAreaElement) return !el.readOnly && !el.disabled;
  if (el instanceof HTMLInputElement)
    return ["text", "search", "url", "email", "tel", ""].includes(el.type) && !el.readOnly && !el.disabled;
  const ce = el.getAttribute("contenteditable");
  return (el as HTMLElement).isContentEditable || (ce !== null && ce !== "false");
}

export function captureTarget(): Target {
  const el = document.activeElement;
  return editable(el) ? { kind: "field", element: el, label: labelOf(el) } : { kind: "none" };
}

function insertInto(el: HTMLElement, text: string): boolean {
  if (!el.isConnected) return false;
  el.focus({ preventScroll: true });
  if (document.activeElement !== el) return false;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    const at = el.selectionStart ?? el.value.length;
    const end = el.selectionEnd ?? at;
    const piece = spaced(el.value.slice(0, at), text);
    // Through the editing command first, so that undo works.
    const done = document.execCommand("insertText", false, piece);
    if (!done || el.value.slice(at, at + piece.length) !== piece) {
      el.value = el.value.slice(0, at) + piece + el.value.slice(end);
      el.selectionStart = el.selectionEnd = at + piece.length;
      el.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: piece }));
    }
    return true;
  }
  const sel = window.getSelection();
  let before = "";
  if (sel && sel.rangeCount > 0) {
    const r = document.createRange();
    r.selectNodeContents(el);
    r.setEnd(sel.getRangeAt(0).startContainer, sel.getRangeAt(0).startOffset);
    before = r.toString();
  }
  return document.execCommand("insertText", false, spaced(before, text));
}

async function copy(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

let startNumber = 0;
let retryToast: number | null = null;
const shown = new Map<string, number>();

function once(message: string, kind: "info" | "error", action?: { label: string; run: () => void }): number {
  const old = shown.get(message);
  if (old !== undefined) dismissToast(old);
  const id = toast(message, kind, action ? { label: action.label, run: action.run } : undefined);
  shown.set(message, id);
  return id;
}

export function openDictationSettings(): void {
  useUi.getState().setSettingsSection("voice");
  useStage.getState().openApp("settings");
}

function prefs() {
  return voicePrefsOf(useSettings.getState().settings.voice);
}

async function resolveConfig() {
  const p = prefs();
  let model = p.model;
  if (p.engine === "local") {
    try {
      model = modelInUse(p, (await voice.catalog()).recommended);
    } catch {
      // The chosen model as it is.
    }
  }
  return configOf(p, model);
}

function startFailure(t: string): void {
  if (/not downloaded|Settings › Dictation|API key|base URL/i.test(t))
    once(t, "error", { label: "Open Dictation settings", run: openDictationSettings });
  else if (/microphone/i.test(t)) once(t, "error", { label: "Microphone settings", run: openDictationSettings });
  else once(`Dictation failed: ${t}`, "error");
}

function apply(m: VoiceMessage, id: number): void {
  if (useDictation.getState().session !== id) return;
  if (m.type === "level") useDictation.setState({ level: m.level, seconds: m.seconds });
  else if (m.type === "partial") useDictation.setState({ partial: m.text });
  else if (m.type === "warning") {
    useDictation.setState({ warning: { code: m.code, message: m.message } });
    if (m.code === "limit") void stopDictation();
  } else if (m.type === "clear" && useDictation.getState().warning?.code === m.code) useDictation.setState({ warning: null });
}

export async function startDictation(via: Via = "command"): Promise<void> {
  if (useDictation.getState().phase !== "idle") return;
  const mine = ++startNumber;
  const current = () => mine === startNumber && useDictation.getState().phase === "starting";
  reset();
  useDictation.setState({ phase: "starting", target: captureTarget(), via });
  const config = await resolveConfig();
  if (!current()) return;
  const early: VoiceMessage[] = [];
  let answered: number | null = null;
  try {
    const answer = await voice.start(config, (m) => (answered === null ? early.push(m) : apply(m, answered)));
    if (!current()) {
      void voice.cancel(answer.id).catch(() => {});
      return;
    }
    answered = answer.id;
    useDictation.setState({ phase: "recording", session: answer.id, device: answer.device });
    for (const m of early) apply(m, answer.id);
  } catch (e) {
    if (mine !== startNumber) return;
    if (useDictation.getState().phase === "starting") reset();
    const t = typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
    if (t.includes("superseded")) return;
    startFailure(t);
  }
}

async function finishWith(t: Transcript, target: Target, blocked: boolean): Promise<void> {
  useDictation.setState({ last: { audioMs: t.audioMs, latencyMs: t.latencyMs, engine: t.engine, language: t.language } });
  if (t.reason !== "silence" && retryToast !== null) dismissToast(retryToast);
  if (t.reason === "silence" || !t.text) {
    if (blocked)
      once("Nothing was recorded — check microphone access.", "info", { label: "Open Dictation settings", run: openDictationSettings });
    else once("No speech detected.", "info");
    return;
  }
  if (target.kind === "field" && insertInto(target.element, t.text)) return;
  const now = captureTarget();
  if (target.kind === "field" && now.kind === "field" && insertInto(now.element, t.text)) return;
  if (await copy(t.text)) {
    if (target.kind === "none") once(`No text field was focused — the dictation was copied to the clipboard. Press ${PASTE} to paste it.`, "info");
    else once("The text field is gone — the dictation was copied to the clipboard.", "info");
    return;
  }
  once(`Could not insert the dictation: ${t.text}`, "error");
}

function stopFailure(t: string, id: number, target: Target): void {
  if (retryToast !== null) dismissToast(retryToast);
  if (t.startsWith("nothing to retry")) {
    const rest = t.slice("nothing to retry".length).replace(/^[:\s]+/, "");
    once(`Nothing to retry — ${rest || "this recording is no longer kept"}.`, "info");
    return;
  }
  const fix = /Settings › Dictation|API key|base URL/.test(t) ? " — fix it in Settings › Dictation, then Retry." : "";
  retryToast = once(`Dictation failed: ${t}${fix}`, "error", { label: "Retry", run: () => void retryDictation(id, target) });
}

export async function stopDictation(): Promise<void> {
  const s = useDictation.getState();
  if (s.phase === "starting") return reset();
  if (s.phase !== "recording" || s.session === null) return;
  const { session, target } = s;
  const blocked = s.warning?.code === "blocked";
  useDictation.setState({ phase: "transcribing", level: 0 });
  try {
    const t = await voice.stop(session);
    if (useDictation.getState().session !== session) return;
    reset();
    await finishWith(t, target, blocked);
  } catch (e) {
    if (useDictation.getState().session !== session) return;
    reset();
    stopFailure(typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e), session, target);
  }
}

export function cancelDictation(): void {
  const s = useDictation.getState();
  if (s.phase === "idle") return;
  reset();
  if (s.session !== null) void voice.cancel(s.session).catch(() => {});
}

export function toggleDictation(via: Via = "command"): void {
  const p = useDictation.getState().phase;
  if (p === "idle") void startDictation(via);
  else if (p === "starting" || p === "recording") void stopDictation();
}

export async function retryDictation(id: number, target: Target): Promise<void> {
  if (useDictation.getState().phase !== "idle") return;
  useDictation.setState({ phase: "transcribing", session: id, target });
  try {
    const t = await voice.retry(id, await resolveConfig());
    if (useDictation.getState().session !== id) return;
    reset();
    await finishWith(t, target, false);
  } catch (e) {
    if (useDictation.getState().session !== id) return;
    reset();
    stopFailure(typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e), id, target);
  }
}
