/** The settings screen's recorder of the dictation shortcut: press the keys, see what they make. */
import { useEffect, useRef, useState } from "react";
import { Button } from "../lib/primitives";
import { formatHotkey, parseHotkey, suppressHotkey, typesLetter } from "../shell/commands/hotkey";
import { Recording, shortcutCaution, type RecordStep } from "./recorder";

const MODS_HINT = () => `${formatHotkey("Ctrl+Alt")}, right Alt`;

export function HotkeyRecorder({ label, value, fallback, onChange }: { label: string; value: string; fallback: string; onChange: (text: string) => void }) {
  const [recording, setRecording] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [shown, setShown] = useState("");
  const session = useRef<Recording | null>(null);
  // The screen hands a new callback on every render; a recording must not restart for that.
  const changed = useRef(onChange);
  changed.current = onChange;
  const current = value || fallback;

  useEffect(() => {
    if (!recording) return;
    suppressHotkey(true);
    const rec = new Recording();
    session.current = rec;
    setShown(rec.shown());
    const take = (step: RecordStep) => {
      if (step.kind === "cancel") setRecording(false);
      else if (step.kind === "problem") setProblem(step.text);
      else if (step.kind === "accept") {
        changed.current(step.value);
        setProblem(null);
        setRecording(false);
      }
      setShown(rec.shown());
    };
    const down = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const h = parseHotkey([e.ctrlKey && "Ctrl", e.altKey && "Alt", e.shiftKey && "Shift", e.metaKey && "Meta", e.code].filter(Boolean).join("+"));
      take(rec.down(e, !!h && typesLetter(e, h)));
    };
    const up = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      take(rec.up(e));
    };
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
      suppressHotkey(false);
      session.current = null;
    };
  }, [recording]);

  const caution = shortcutCaution(current);
  const hint = recording
    ? problem ?? `A combination (${formatHotkey(fallback)}, ${formatHotkey("Ctrl+Alt+KeyD")}) or modifiers alone, held and let go (${MODS_HINT()}). Esc cancels.`
    : caution ?? `Click, then press the keys. Modifiers alone work too (${MODS_HINT()}).`;
  const warn = recording ? !!problem : !!caution;
  return (
    <div className="flex flex-col items-end gap-1">
      <div className="flex items-center gap-2">
        <button
          type="button"
          data-hotkey-recorder=""
          aria-label={label}
          aria-pressed={recording}
          onClick={() => {
            setProblem(null);
            setRecording((r) => !r);
          }}
          onBlur={() => setRecording(false)}
          className={`min-w-32 rounded-md border px-2 py-1 text-sm ${recording ? "border-accent bg-accent/10" : "border-line bg-app"}`}
        >
          {recording ? shown : formatHotkey(current)}
        </button>
        {!recording && value !== "" && value !== fallback && (
          <Button size="sm" title={`Back to ${formatHotkey(fallback)}`} onClick={() => onChange(fallback)}>
            Reset
          </Button>
        )}
      </div>
      <div data-hotkey-hint="" aria-live="polite" className={`max-w-80 text-right text-xs ${warn ? "text-amber-600" : "text-muted"}`}>
        {hint}
      </div>
    </div>
  );
}
