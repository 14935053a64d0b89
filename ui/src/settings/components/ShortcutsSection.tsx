/** The "Shortcuts" section: the application's shortcut groups as the shortcut catalogue lists them. */
import { formatShortcut } from "../../lib/shortcut";
import { formatHotkey, hotkeyOf, type VoiceSettings } from "../../shell/commands/hotkey";
import { shortcutCatalogue } from "../../shell/commands/shortcutCatalogue";
import { useSettings } from "../../shell/stores/settings";

/** Key texts longer than this wrap inside their key cap. */
const KEYCAP_WRAP = 18;

export interface ShortcutGroup {
  title: string;
  note?: string;
  rows: { description: string; keys: string }[];
}

export function shortcutGroups(voiceHotkey: string | null): ShortcutGroup[] {
  return shortcutCatalogue(voiceHotkey).map((g) => ({
    title: g.group,
    ...(g.note ? { note: g.note } : {}),
    rows: g.items.map(([keys, description]) => ({ description, keys })),
  }));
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
