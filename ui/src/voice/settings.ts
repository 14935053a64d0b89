/** The `voice` object of the settings document, read one way everywhere. */
import { storedHotkey, VOICE_VERSION } from "../shell/commands/hotkey";
import type { Catalog, DictationConfig } from "./client";

export interface VoicePrefs {
  enabled: boolean;
  engine: "local" | "cloud";
  model: string;
  language: string;
  languages: string[];
  vocabulary: string;
  dropFillers: boolean;
  partials: boolean;
  device: string;
  cloudProvider: "openai" | "groq" | "custom";
  cloudModel: string;
  cloudBaseUrl: string;
  terminalEnter: boolean;
  projectVocabulary: boolean;
  /** The stored shortcut: empty for the default (and for the old default of older files). */
  hotkey: string;
  mode: "auto" | "toggle" | "hold";
  version: typeof VOICE_VERSION;
}

/** A vocabulary longer than this is cut: it goes into every recognition prompt. */
export const VOCABULARY_MAX = 20_000;

export const DEFAULT_VOICE: VoicePrefs = {
  enabled: true,
  engine: "local",
  model: "",
  language: "auto",
  languages: [],
  vocabulary: "",
  dropFillers: false,
  partials: true,
  device: "",
  cloudProvider: "groq",
  cloudModel: "",
  cloudBaseUrl: "",
  terminalEnter: false,
  projectVocabulary: true,
  hotkey: "",
  mode: "auto",
  version: VOICE_VERSION,
};

const text = (v: unknown, d: string) => (typeof v === "string" ? v : d);
const flag = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);

const LANGUAGE_CODE = /^[a-z]{2,3}$/;

function languageCodes(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  const out: string[] = [];
  for (const l of v) if (typeof l === "string" && LANGUAGE_CODE.test(l) && !out.includes(l)) out.push(l);
  return out;
}

function cut(v: string, max: number): string {
  if (v.length <= max) return v;
  // Counted in characters, so a cut never splits one written outside the basic plane.
  const chars = Array.from(v);
  return chars.length <= max ? v : chars.slice(0, max).join("");
}

/**
 * Every field, whatever the file holds: a missing or malformed value takes its default, so a
 * file written by an older version reads (and is written back on the next change) in the
 * current format. `version` is always the current one: the shortcut is read first, under the
 * file's own version, so an old default moves to the new one.
 */
export function voicePrefsOf(v: unknown): VoicePrefs {
  const o = (v && typeof v === "object" && !Array.isArray(v) ? v : {}) as Record<string, unknown>;
  const provider = o.cloudProvider === "openai" || o.cloudProvider === "groq" || o.cloudProvider === "custom" ? o.cloudProvider : DEFAULT_VOICE.cloudProvider;
  const language = o.language === "auto" || (typeof o.language === "string" && LANGUAGE_CODE.test(o.language)) ? o.language : "auto";
  return {
    enabled: flag(o.enabled, true),
    engine: o.engine === "cloud" ? "cloud" : "local",
    model: text(o.model, ""),
    language,
    languages: languageCodes(o.languages),
    vocabulary: cut(text(o.vocabulary, ""), VOCABULARY_MAX),
    dropFillers: flag(o.dropFillers, false),
    partials: flag(o.partials, true),
    device: text(o.device, ""),
    cloudProvider: provider,
    cloudModel: text(o.cloudModel, ""),
    cloudBaseUrl: text(o.cloudBaseUrl, ""),
    terminalEnter: flag(o.terminalEnter, false),
    projectVocabulary: flag(o.projectVocabulary, true),
    hotkey: storedHotkey(o),
    mode: o.mode === "toggle" || o.mode === "hold" ? o.mode : "auto",
    version: VOICE_VERSION,
  };
}

/**
 * Vocabulary terms: one a line or comma-separated; "#" lines are comments. A term given twice
 * in another case is one term, in its first spelling: the prompt has no room for repeats.
 */
export function vocabularyTerms(textValue: string): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const line of textValue.split(/\r?\n/)) {
    if (line.trim().startsWith("#")) continue;
    for (const piece of line.split(",")) {
      const t = piece.trim();
      const key = t.toLowerCase();
      if (!t || seen.has(key)) continue;
      seen.add(key);
      out.push(t);
    }
  }
  return out;
}

/**
 * The model in use, one rule for every screen and for dictation itself: the chosen model when
 * it is installed, else the recommended one when it is, else the first installed model; with
 * none installed, the chosen id (or the recommended one when nothing was chosen), so the
 * refusal names the model the user will download.
 */
export function modelInUse(catalog: Pick<Catalog, "models" | "recommended">, chosen: string): string {
  const installed = catalog.models.filter((m) => m.installed);
  if (chosen && installed.some((m) => m.id === chosen)) return chosen;
  if (installed.some((m) => m.id === catalog.recommended)) return catalog.recommended;
  return installed[0]?.id ?? (chosen || catalog.recommended);
}

export function configOf(prefs: VoicePrefs, model: string): DictationConfig {
  return {
    engine: prefs.engine,
    model,
    language: prefs.language,
    languages: prefs.languages,
    vocabulary: vocabularyTerms(prefs.vocabulary),
    dropFillers: prefs.dropFillers,
    partials: prefs.partials,
    device: prefs.device || null,
    cloudProvider: prefs.cloudProvider,
    cloudModel: prefs.cloudModel || null,
    cloudBaseUrl: prefs.cloudProvider === "custom" && prefs.cloudBaseUrl ? prefs.cloudBaseUrl : null,
  };
}

/** Whether the dictated text needs one blank in front, given the text before the caret. */
export function spaced(before: string, dictated: string): string {
  if (!dictated) return dictated;
  if (!before || /\s$/.test(before) || /[([{"'«„`/]$/.test(before)) return dictated;
  if (/^\s/.test(dictated) || /^[,.;:!?)\]}»]/.test(dictated)) return dictated;
  return ` ${dictated}`;
}
