/**
 * The built-in search engines (the same table the back end compiles in) and the rules of the
 * engine chooser: which choice the settings hold and whether a custom search URL is usable.
 */
import table from "./search_engines.json";

export interface SearchEngineRow {
  id: string;
  name: string;
  host: string;
  url: string;
  suggest?: string;
}

export const SEARCH_ENGINES: readonly SearchEngineRow[] = table as SearchEngineRow[];
export const CUSTOM_ENGINE = "custom";

export interface EngineChoice {
  engine: string | null;
  custom: string;
}

/** The choice in the settings' "browser" section: only "custom" or a built-in id counts. */
export function engineChoice(browser: unknown): EngineChoice {
  const b = browser && typeof browser === "object" ? (browser as Record<string, unknown>) : {};
  const id = typeof b.searchEngine === "string" ? b.searchEngine : null;
  const known = id === CUSTOM_ENGINE || SEARCH_ENGINES.some((e) => e.id === id);
  return { engine: known ? id : null, custom: typeof b.searchCustom === "string" ? b.searchCustom : "" };
}

/** What the custom search URL field says of a template, and whether it can be used. */
export function checkTemplate(raw: string): { ok: boolean; message: string } {
  const t = raw.trim();
  if (!t.includes("%s")) return { ok: false, message: "Put %s where the search words go" };
  let url: URL;
  try {
    url = new URL(t.replace("%s", "q"));
  } catch {
    return { ok: false, message: "Not a web address" };
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return { ok: false, message: "Use an http(s) address" };
  return { ok: true, message: "%s is replaced by what you type." };
}

/** The settings patch of a choice: the engine, and for a custom one its trimmed template. */
export function choicePatch(browser: unknown, choice: EngineChoice): Record<string, unknown> {
  const b = browser && typeof browser === "object" ? (browser as Record<string, unknown>) : {};
  const next: Record<string, unknown> = { ...b, searchEngine: choice.engine };
  if (choice.engine === CUSTOM_ENGINE) next.searchCustom = choice.custom.trim();
  return { browser: next };
}

/** Whether a choice can be confirmed: an engine, and for a custom one a usable template. */
export function choiceComplete(choice: EngineChoice): boolean {
  if (!choice.engine) return false;
  return choice.engine !== CUSTOM_ENGINE || checkTemplate(choice.custom).ok;
}

/** The confirm button of the dialog. */
export function confirmLabel(choice: EngineChoice): string {
  if (!choice.engine) return "Choose";
  if (choice.engine === CUSTOM_ENGINE) return "Search with custom search";
  return `Search with ${SEARCH_ENGINES.find((e) => e.id === choice.engine)?.name ?? choice.engine}`;
}
