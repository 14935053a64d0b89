/** The `voice` object of the settings document, read one way everywhere. */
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
}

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
  cloudProvider: "openai",
  cloudModel: "",
  cloudBaseUrl: "",
  terminalEnter: false,
  projectVocabulary: true,
};

const text = (v: unknown, d: string) => (typeof v === "string" ? v : d);
const flag = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);

export function voicePrefsOf(v: unknown): VoicePrefs {
  const o = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const provider = o.cloudProvider === "groq" || o.cloudProvider === "custom" ? o.cloudProvider : "openai";
  return {
    enabled: flag(o.enabled, true),
    engine: o.engine === "cloud" ? "cloud" : "local",
    model: text(o.model, ""),
    language: text(o.language, "auto"),
    languages: Array.isArray(o.languages) ? o.languages.filter((l): l is string => typeof l === "string") : [],
    vocabulary: text(o.vocabulary, ""),
    dropFillers: flag(o.dropFillers, false),
    partials: flag(o.partials, true),
    device: text(o.device, ""),
    cloudProvider: provider,
    cloudModel: text(o.cloudModel, ""),
    cloudBaseUrl: text(o.cloudBaseUrl, ""),
    terminalEnter: flag(o.terminalEnter, false),
    projectVocabulary: flag(o.projectVocabulary, true),
  };
}

/** Vocabulary terms: one a line or comma-separated; "#" lines are comments. */
export function vocabularyTerms(textValue: string): string[] {
  const out: string[] = [];
  for (const line of textValue.split(/\r?\n/)) {
    if (line.trim().startsWith("#")) continue;
    for (const t of line.split(",")) if (t.trim()) out.push(t.trim());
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
