/** The "Shortcuts" section: every command that has a key, grouped as the command list groups them. */
import { formatShortcut } from "../../lib/shortcut";
import { formatHotkey, hotkeyOf, type VoiceSettings } from "../../shell/commands/hotkey";
import { COMMANDS } from "../../shell/commands/registry";
import { useSettings } from "../../shell/stores/settings";

/** Key texts longer than this wrap inside their key cap. */
const KEYCAP_WRAP = 18;

export interface ShortcutGroup {
  title: string;
  note?: string;
  rows: { description: string; keys: string }[];
}

export function shortcutGroups(voiceHotkey: string | null): ShortcutGroup[] {
  const groups = new Map<string, ShortcutGroup>();
  for (const c of COMMANDS) {
    if (!c.shortcut) continue;
    const g = groups.get(c.group) ?? { title: c.group, rows: [] };
    g.rows.push({ description: c.title, keys: c.shortcut });
    groups.set(c.group, g);
  }
  if (voiceHotkey) {
    groups.set("Dictation", {
      title: "Dictation",
      rows: [
        { description: "Dictate: tap to start / stop, hold to talk (Settings › Dictation)", keys: voiceHotkey },
        { description: "Cancel dictation", keys: "Esc while dictating" },
      ],
    });
  }
  return [...groups.values()];
}

function voiceHotkeyOf(voice: unknown): string | null {
  const v = voice as VoiceSettings | undefined;
  if (v?.enabled === false) return null;
  return formatHotkey(hotkeyOf(v));
}

export function ShortcutsSection() {
  const voice = useSettings((s) => s.settings.voice);
  const groups = shortcutGroups(voiceHotkeyOf(voice));
  return (
    <div data-settings-section-body="shortcuts" className="grid gap-4 xl:grid-cols-2">
      {groups.map((g) => (
        <section key={g.title} aria-label={g.title} className="rounded-lg border border-line p-3">
          <h3 className="pb-1 text-[13px] font-semibold text-fg">{g.title}</h3>
          {g.note && <p className="pb-1 text-xs text-muted">{g.note}</p>}
          <dl className="flex flex-col">
            {g.rows.map((r) => {
              const keys = formatShortcut(r.keys);
              return (
                <div key={`${r.description}:${r.keys}`} className="flex items-center justify-between gap-3 py-1">
                  <dt className="text-xs text-muted">{r.description}</dt>
                  <dd>
                    <kbd className={`inline-block rounded border border-line bg-raised px-1.5 py-0.5 font-sans text-[11px] text-fg ${keys.length > KEYCAP_WRAP ? "max-w-[10rem] break-words whitespace-normal" : "whitespace-nowrap"}`}>
                      {keys}
                    </kbd>
                  </dd>
                </div>
              );
            })}
          </dl>
        </section>
      ))}
    </div>
  );
}
