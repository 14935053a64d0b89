/** The dock's microphone button: toggles dictation, with its state shown. */
import { useRef } from "react";
import { useSettings } from "../shell/stores/settings";
import { formatHotkey, hotkeyOf, type VoiceSettings } from "../shell/commands/hotkey";
import { openWindowMenu, useWindowMenu } from "../shell/window/menus";
import type { MenuItem } from "../lib/ContextMenu";
import { cancelDictation, openDictationSettings, toggleDictation, useDictation } from "./controls";
import { voicePrefsOf } from "./settings";
import { giveKeyboardToPage, keepsKeyboard, returnKeyboardToPage } from "./keyboard";
import { nativePageTab } from "../shell/stage/focusModel";

/** The button's menu: what can be done in this phase, switching dictation off, and its settings. */
export function dockMicMenu(phase: string, shortcut: string, turnOff: () => void, page: string | null = null): MenuItem[] {
  const running = phase === "starting" || phase === "recording";
  const items: MenuItem[] = [];
  // The menu took the keyboard from the page the user was typing in: it goes back there first,
  // so that a dictation started here is meant for that page.
  const back = (run: () => void) => () => {
    if (page) giveKeyboardToPage(page);
    run();
  };
  if (phase === "idle") items.push({ label: "Start dictation", shortcut, run: back(() => toggleDictation("button")) });
  if (running) items.push({ label: "Stop and insert", shortcut, run: back(() => toggleDictation("button")) });
  if (phase !== "idle") items.push({ label: "Cancel dictation", shortcut: "Esc", run: back(cancelDictation) });
  items.push({ label: "Turn dictation off", hint: "Hides this button and the hotkey", run: turnOff });
  items.push({ label: "Dictation settings…", run: openDictationSettings });
  return items;
}

export function DictateButton() {
  const phase = useDictation((s) => s.phase);
  const stored = useSettings((s) => s.settings.voice);
  // The button's own menu, while it is the one open: its tooltip would cover the menu.
  const ownMenu = useRef<MenuItem[] | null>(null);
  const menuOpen = useWindowMenu((s) => s.menu !== null && s.menu.items === ownMenu.current);
  if (!voicePrefsOf(stored).enabled) return null;
  const label = phase === "starting" || phase === "recording" ? "Stop dictation" : phase === "transcribing" ? "Transcribing…" : "Dictate";
  const pressed = phase === "starting" || phase === "recording";
  return (
    <button
      type="button"
      data-dock-dictate={phase}
      aria-label={label}
      aria-pressed={pressed}
      title={menuOpen ? undefined : `${label} (${formatHotkey(hotkeyOf(stored as VoiceSettings | undefined))})`}
      {...keepsKeyboard}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => {
        toggleDictation("button");
        returnKeyboardToPage();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        const voice = (useSettings.getState().settings.voice ?? {}) as Record<string, unknown>;
        const items = dockMicMenu(
          phase,
          formatHotkey(hotkeyOf(stored as VoiceSettings | undefined)),
          () => useSettings.getState().update({ voice: { ...voice, enabled: false } }),
          nativePageTab(),
        );
        ownMenu.current = items;
        openWindowMenu(e.clientX, e.clientY, items);
      }}
      style={pressed ? { animationDuration: "1.6s" } : undefined}
      className={`flex h-9 w-9 items-center justify-center rounded-lg ${pressed ? "animate-pulse bg-red-500 text-white" : "text-muted hover:bg-hover"}`}
    >
      {phase === "transcribing" ? (
        <span aria-hidden className="h-4 w-4 animate-spin rounded-full border-2 border-muted border-t-transparent" />
      ) : (
        <svg aria-hidden viewBox="0 0 24 24" className="h-5 w-5" fill="none" stroke="currentColor" strokeWidth="2">
          <rect x="9" y="3" width="6" height="11" rx="3" />
          <path d="M5 11a7 7 0 0 0 14 0M12 18v3" />
        </svg>
      )}
    </button>
  );
}
