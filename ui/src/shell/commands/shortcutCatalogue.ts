/**
 * Every key the application answers, in groups, for the shortcut list of the settings: the
 * commands that carry a key (grouped as the command list groups them), the keys a board answers
 * while it has the keyboard (which are not commands of their own) and the dictation hotkey.
 */
import { primaryPrefix } from "./keys";
import { COMMANDS } from "./registry";

/** [keys, description]. */
export type ShortcutItem = [string, string];

export interface ShortcutCatalogueGroup {
  group: string;
  note?: string;
  items: ShortcutItem[];
}

const P = primaryPrefix();

/** Keys of the board itself, answered only while a board has the keyboard. */
const BOARD_KEYS: ShortcutItem[] = [
  ["Enter", "Edit the selected note, open the selected card"],
  ["Esc", "Back to the select tool, then clear the selection"],
  ["Arrow keys", "Move the selected cards, by 20 with Shift"],
  ["Alt+Arrow keys", "Select the nearest card in that direction"],
  ["Space + drag", "Pan the board"],
  ["Shift+F10", "Menu of the selection"],
];

export function shortcutCatalogue(dictationHotkey: string | null): ShortcutCatalogueGroup[] {
  const groups = new Map<string, ShortcutCatalogueGroup>();
  groups.set("General", { group: "General", items: [[`${P}K`, "Show all commands"]] });
  for (const c of COMMANDS) {
    if (!c.shortcut) continue;
    const g = groups.get(c.group) ?? { group: c.group, items: [] };
    g.items.push([c.shortcut, c.title]);
    groups.set(c.group, g);
  }
  groups.set("On a board", { group: "On a board", note: "While the board has the keyboard focus.", items: BOARD_KEYS });
  if (dictationHotkey) {
    groups.set("Dictation", {
      group: "Dictation",
      items: [
        [dictationHotkey, "Dictate: tap to start / stop, hold to talk (Settings › Dictation)"],
        ["Esc while dictating", "Cancel dictation"],
      ],
    });
  }
  return [...groups.values()];
}
