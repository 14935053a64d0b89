/**
 * The window's dictation controller: starts, stops, cancels and retries a dictation, keeps
 * its state for the indicator and the dock button, and puts the text where the user was
 * typing (or on the clipboard when that place is gone).
 */
import { dismissToast, toast, useUi } from "../shell/stores/ui";
import { useSettings } from "../shell/stores/settings";
import { useStage } from "../shell/stage/store";
import { keyboardTarget, nativePageShown, nativePageTab, noteNativePageFocus } from "../shell/stage/focusModel";
import { useProjects } from "../shell/stores/projects";
import { peek } from "../shell/slots";
import { copyText } from "../shell/clipboard";
import { inDesktopShell, invokeCommand } from "../native";
import { voice, type Transcript, type VoiceMessage } from "./client";
import { configOf, modelInUse, spaced, vocabularyTerms, voicePrefsOf } from "./settings";
import { initial, useDictation, useDictationReveal, type Target, type Via } from "./state";
import { giveKeyboardToPage } from "./keyboard";

export { useDictation } from "./state";
export type { DictationState, Phase, Target, Via } from "./state";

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
  const tab = nativePageTab();
  if (tab) return { kind: "page", tab, since: Date.now(), label: "Web page" };
  const el = keyboardTarget()?.element ?? document.activeElement;
  if (!el || el === document.body) return { kind: "none" };
  // The terminal's own input element is a text area: the terminal is the target, not it.
  const view = el.closest("[data-terminal-view]");
  if (view) return { kind: "terminal", instance: view.getAttribute("data-terminal-view") ?? "", label: "Terminal" };
  if (el.closest(".xterm")) return { kind: "terminal", instance: "", label: "Terminal" };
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
  const piece = spaced(before, text);
  const was = el.textContent;
  document.execCommand("insertText", false, piece);
  if (el.textContent !== was) return true;
  // An editor that keeps its own model answers the input event instead of the command.
  const handled = !el.dispatchEvent(new InputEvent("beforeinput", { bubbles: true, cancelable: true, inputType: "insertText", data: piece }));
  return handled || el.textContent !== was;
}

/** The text onto the clipboard through the interface's one clipboard copy. */
const copy = (text: string): Promise<boolean> => copyText(text);

type Outcome = "inserted" | "insertedCopied" | "copied" | "failed";

async function intoTerminal(instance: string, text: string, enter: boolean): Promise<boolean> {
  const sessions = peek("terminalSessions");
  if (!sessions) return false;
  try {
    return (await sessions()).typeInto(instance, text, enter);
  } catch {
    return false;
  }
}

/** The page's focused field gets the text when this platform can type it; the answer says whether it landed and whether it was also copied. */
async function intoPage(target: Extract<Target, { kind: "page" }>, text: string): Promise<Outcome | null> {
  const focused = nativePageTab();
  if (focused ? focused !== target.tab : !nativePageShown(target.tab)) return null;
  const at = await invokeCommand<{ prev: string; frame: boolean } | null>("browser_dictation_target", { tab: target.tab }).catch(() => null);
  if (!at) return null;
  const inserted = await invokeCommand<boolean>("browser_dictation_insert", { tab: target.tab, text: spaced(at.prev, text), since: target.since }).catch(() => false);
  if (inserted !== true) return null;
  noteNativePageFocus(target.tab);
  // A field inside a sub-frame cannot be checked, so the text is also on the clipboard.
  if (at.frame) return (await copy(text)) ? "insertedCopied" : "inserted";
  return "inserted";
}

async function tryTarget(target: Target, text: string, enter: boolean): Promise<boolean> {
  if (target.kind === "field") return insertInto(target.element, text);
  if (target.kind === "terminal") return intoTerminal(target.instance, text, enter);
  return false;
}

async function insertText(target: Target, text: string): Promise<Outcome> {
  if (!text) return "failed";
  const enter = prefs().terminalEnter;
  if (target.kind === "page") {
    const landed = await intoPage(target, text);
    if (landed) return landed;
  } else {
    if (await tryTarget(target, text, enter)) return "inserted";
    const now = captureTarget();
    if (now.kind === "page") {
      const landed = await intoPage(now, text);
      if (landed) return landed;
    } else if (now.kind !== "none" && (await tryTarget(now, text, enter))) return "inserted";
  }
  return (await copy(text)) ? "copied" : "failed";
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

/** Settings › Dictation scrolled to the microphone row: the section alone may show its top only. */
export function openMicrophoneSettings(): void {
  useDictationReveal.setState({ part: "microphone" });
  openDictationSettings();
}

function prefs() {
  return voicePrefsOf(useSettings.getState().settings.voice);
}

/** How long a project's vocabulary file is trusted before it is read again. */
const PROJECT_TERMS_MS = 60_000;
const projectTerms = new Map<string, { at: number; terms: string[] }>();

/** The terms of the active project's `.kivo/vocabulary.txt`; none without a project or the file. */
async function projectVocabulary(): Promise<string[]> {
  const root = useProjects.getState().activeRoot;
  if (!root || !inDesktopShell) return [];
  const kept = projectTerms.get(root);
  if (kept && Date.now() - kept.at < PROJECT_TERMS_MS) return kept.terms;
  let terms: string[] = [];
  try {
    const path = ".kivo/vocabulary.txt";
    if (await invokeCommand<boolean>("fs_exists", { root, path })) {
      const text = await invokeCommand<string>("fs_read_text", { root, path, noDownload: null });
      terms = typeof text === "string" ? vocabularyTerms(text) : [];
    }
  } catch {
    terms = [];
  }
  projectTerms.set(root, { at: Date.now(), terms });
  return terms;
}

async function resolveConfig() {
  const p = prefs();
  let model = p.model;
  if (p.engine === "local") {
    try {
      model = modelInUse(await voice.catalog(), p.model);
    } catch {
      // The chosen model as it is.
    }
  }
  const config = configOf(p, model);
  if (p.projectVocabulary) config.vocabulary = [...config.vocabulary, ...(await projectVocabulary())];
  return config;
}

function startFailure(t: string): void {
  if (/not downloaded|Settings › Dictation|API key|base URL/i.test(t))
    once(t, "error", { label: "Open Dictation settings", run: openDictationSettings });
  else if (/microphone/i.test(t)) once(t, "error", { label: "Microphone settings", run: openMicrophoneSettings });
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
  const outcome = await insertText(target, t.text);
  if (outcome === "inserted") return;
  if (outcome === "insertedCopied") once(`Also copied — paste with ${PASTE} if it didn’t land.`, "info");
  else if (outcome === "copied") {
    if (target.kind === "page") once(`No text field is focused in the page — the dictation was copied to the clipboard. Press ${PASTE} to paste it.`, "info");
    else if (target.kind === "none") once(`No text field was focused — the dictation was copied to the clipboard. Press ${PASTE} to paste it.`, "info");
    else once("The text field is gone — the dictation was copied to the clipboard.", "info");
  } else once(`Could not insert the dictation: ${t.text}`, "error");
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
  if (target.kind === "page") giveKeyboardToPage(target.tab);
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
