// The window's dictation shortcut and the palette's "Start / stop dictation", driving the
// window's dictation controller (ui/src/voice). A browser page that has the keyboard sees
// the shortcut itself, so every page is given it and reports its presses back here.

import { cancelDictation, startDictation, stopDictation, toggleDictation as toggle, useDictation } from "./controls";
import { useSettings } from "../shell/stores/settings";
import { toast } from "../shell/stores/ui";
import { provide } from "../shell/slots";
import { noteNativePageFocus } from "../shell/stage/focusModel";
import { inDesktopShell, invokeCommand, loadShellEvents } from "../native";
import {
  hotkeyMachine,
  hotkeyOf,
  listenHotkey,
  parseHotkey,
  type DictationPhase,
  type HotkeyEvent,
  type HotkeyMachine,
  type VoiceSettings,
} from "../shell/commands/hotkey";

export function dictationPhase(): DictationPhase {
  return useDictation.getState().phase;
}

function voiceSettings(): VoiceSettings | undefined {
  return useSettings.getState().settings.voice as VoiceSettings | undefined;
}

export function toggleDictation(source: string): void {
  toggle(source === "hotkey" ? "key" : source === "button" ? "button" : "command");
}

/** What pages are given: the shortcut in force with `esc` while a dictation runs, or null while dictation is off. */
export function pageShortcut(v: VoiceSettings | null | undefined, phase: DictationPhase): Record<string, unknown> | null {
  if (v?.enabled === false) return null;
  const h = parseHotkey(hotkeyOf(v));
  if (!h) return null;
  return { kind: h.kind, code: h.kind === "chord" ? "" : h.code, ctrl: h.ctrl, alt: h.alt, shift: h.shift, meta: h.meta, esc: phase !== "idle" };
}

/** A page's key report, as the page sent it: never a typed character. */
export interface PageKey {
  e: string;
  code: string;
  key: string;
  letter: boolean;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
  repeat: boolean;
}

/** Hands a page's report to the window's machine: a blur as the window losing focus, an up as a release, else a press. */
export function feedPageKey(m: HotkeyMachine, tab: string, k: PageKey): void {
  if (k.e === "blur") return m.blur();
  // A press that types a letter comes without its key (the page names nothing it typed), yet the
  // page reports it only for the shortcut's own key: the machine sees that and tells the user once.
  const code =
    k.key === "Escape" ? "Escape" : k.letter && !k.code ? (parseHotkey(hotkeyOf(voiceSettings()))?.code ?? "") : k.code;
  const event: HotkeyEvent & { letter: boolean } = {
    code,
    key: k.key === "Escape" ? "Escape" : undefined,
    ctrlKey: k.ctrl, altKey: k.alt, shiftKey: k.shift, metaKey: k.meta, repeat: k.repeat, letter: k.letter,
  };
  if (k.e === "up") return m.up(event);
  noteNativePageFocus(tab);
  m.down(event);
}

/** Sends the pages' copy of the shortcut whenever it changes; a failed send is sent again on the next change. */
function syncPages(): () => void {
  let last: string | null = null;
  const send = () => {
    const key = pageShortcut(voiceSettings(), dictationPhase());
    const text = JSON.stringify(key);
    if (text === last) return;
    last = text;
    invokeCommand("browser_dictation_key", { key }).catch(() => {
      if (last === text) last = null;
    });
  };
  send();
  const offSettings = useSettings.subscribe((s, p) => {
    if (s.settings.voice !== p.settings.voice) send();
  });
  const offPhase = useDictation.subscribe((s, p) => {
    if (s.phase !== p.phase) send();
  });
  return () => {
    offSettings();
    offPhase();
  };
}

/** Installs the shortcut on the window and its pages and the palette command's toggle; answers the removal. */
export function installDictation(): () => void {
  const offHook = provide("toggleDictation", (source) => toggleDictation(source));
  const machine = hotkeyMachine({
    settings: voiceSettings,
    phase: dictationPhase,
    start: () => void startDictation("key"),
    stop: () => void stopDictation(),
    cancel: cancelDictation,
    notice: (text) => toast(text, "info"),
    typesLetter: (e) => (e as { letter?: boolean }).letter,
  });
  const offKeys = listenHotkey(machine);
  const offs: (() => void)[] = [];
  let stopped = false;
  if (inDesktopShell) {
    offs.push(syncPages());
    void loadShellEvents()
      .then((events) =>
        events.listen<{ tab?: unknown; key?: PageKey }>("browser:dictation-key", (e) => {
          const { tab, key } = e.payload ?? {};
          if (typeof tab !== "string" || !key) return;
          feedPageKey(machine, tab, key);
        }),
      )
      .then((off) => (stopped ? off() : offs.push(off)))
      .catch(() => undefined);
  }
  return () => {
    stopped = true;
    for (const off of offs) off();
    offKeys();
    offHook();
  };
}
