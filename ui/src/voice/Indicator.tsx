/** The dictation indicator at the bottom of the window while a dictation runs. */
import { LAYER } from "../lib/layers";
import { useSettings } from "../shell/stores/settings";
import { formatHotkey, hotkeyOf, type VoiceSettings } from "../shell/commands/hotkey";
import { cancelDictation, openDictationSettings, stopDictation, useDictation } from "./controller";
import { voice } from "./client";
import { voicePrefsOf } from "./settings";
import { keepsKeyboard, returnKeyboardToPage } from "./keyboard";

const WEIGHTS = [0.55, 0.85, 1, 0.75, 0.5];

export function clock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function preview(text: string): string {
  return text.length > 220 ? `…${text.slice(-220)}` : text;
}

const keep = (e: React.MouseEvent) => e.preventDefault();

export function DictationIndicator() {
  const s = useDictation();
  const stored = useSettings((st) => st.settings.voice) as VoiceSettings | undefined;
  const shortcut = formatHotkey(hotkeyOf(stored));
  // A toggle shortcut never talks while held: the hint offers holding only where it works.
  const holds = voicePrefsOf(stored).mode !== "toggle";
  if (s.phase === "idle") return null;
  const label = s.target.kind === "none" ? "Clipboard / focused field" : s.target.label;
  const status =
    (s.phase === "recording" ? `Dictating into ${label}` : s.phase === "transcribing" ? "Transcribing" : "Starting the microphone") +
    (s.warning ? `. ${s.warning.message}` : "");
  const line = s.phase === "starting" ? "Opening the microphone…" : s.phase === "transcribing" ? "Transcribing…" : `→ ${label}`;
  return (
    // The marked element only places the panel; the panel is its one child, the element the
    // browser's native pages leave room for, so it fills the marked box exactly.
    <div
      data-dictation-indicator={s.phase}
      {...keepsKeyboard}
      onMouseDown={keep}
      onClick={returnKeyboardToPage}
      className="absolute bottom-6 left-1/2 w-[min(560px,90%)] -translate-x-1/2"
      style={{ zIndex: LAYER.overlays }}
    >
      <div className="rounded-xl border border-line bg-panel p-3 shadow-lg">
        <div role="status" className="sr-only">
          {status}
        </div>
        <div className="flex items-center gap-3">
          {s.phase === "recording" ? (
            <span aria-hidden className="h-3 w-3 animate-pulse rounded-full bg-red-500" />
          ) : (
            <span aria-hidden className="h-3 w-3 animate-spin rounded-full border-2 border-muted border-t-transparent" />
          )}
          <div className="flex h-5 items-end gap-0.5" aria-hidden>
            {WEIGHTS.map((w, i) => (
              <span
                key={i}
                className="w-1 rounded bg-fg"
                style={{ height: `${s.phase === "recording" ? Math.max(3, Math.round(20 * Math.min(1, s.level * w * 1.25))) : 3}px` }}
              />
            ))}
          </div>
          <span className="tabular-nums text-xs text-muted">{clock(s.seconds)}</span>
          <span className="flex-1 truncate text-sm" title={s.device ? `Microphone: ${s.device}` : undefined}>
            {line}
          </span>
          {s.phase === "recording" && (
            <button type="button" onMouseDown={keep} onClick={() => void stopDictation()} title={`Insert (${shortcut})`} className="rounded-md border border-line px-2 py-0.5 text-sm">
              Insert
            </button>
          )}
          <button type="button" onMouseDown={keep} onClick={cancelDictation} title="Cancel (Esc)" className="rounded-md border border-line px-2 py-0.5 text-sm">
            Cancel dictation (Esc)
          </button>
        </div>
        {s.partial && <div className="mt-2 line-clamp-2 text-sm text-muted">{preview(s.partial)}</div>}
        {s.warning && (
          <div className="mt-2 text-sm text-amber-500">
            {s.warning.message}
            {s.warning.code === "blocked" && (
              <button
                type="button"
                className="ml-2 underline"
                onClick={(e) => {
                  // The settings take the keyboard: the page is not given it back.
                  e.stopPropagation();
                  void voice.openMicSettings().catch(openDictationSettings);
                }}
              >
                Open privacy settings
              </button>
            )}
          </div>
        )}
        {s.phase === "recording" && !s.warning && (
          <div data-dictation-hint="" className="mt-1 text-xs text-muted">{`${shortcut} or Insert to finish · Esc to cancel${holds ? ` · hold ${shortcut} to talk` : ""}`}</div>
        )}
      </div>
    </div>
  );
}
