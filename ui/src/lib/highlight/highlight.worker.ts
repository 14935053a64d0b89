/// <reference lib="webworker" />
/**
 * The highlighter's worker: Shiki with the Oniguruma regular-expression engine the
 * grammars are written for (compiled from WebAssembly shipped in the bundle), grammars
 * loaded on first use. It answers whole-text HTML for small
 * texts and line tokens chunk by chunk for large ones, keeping each document's grammar
 * state here, since the state cannot cross to the page.
 */
import { bundledLanguages, createHighlighter, type GrammarState, type HighlighterGeneric } from "shiki";
import { createOnigurumaEngine } from "shiki/engine/oniguruma";
import type { CancelRequest, HighlightReply, HighlightRequest } from "./highlightProtocol";
import { compactTokens } from "./tokens";

const THEMES = { light: "github-light-default", dark: "github-dark-default" } as const;

let highlighter: Promise<HighlighterGeneric<string, string>> | null = null;
function getHighlighter() {
  highlighter ??= createHighlighter({ themes: [THEMES.light, THEMES.dark], langs: [], engine: createOnigurumaEngine(import("shiki/wasm")) }) as Promise<
    HighlighterGeneric<string, string>
  >;
  return highlighter;
}

async function withLanguage(lang: string) {
  const h = await getHighlighter();
  if (!(lang in bundledLanguages)) throw new Error(`no grammar for ${lang}`);
  if (!h.getLoadedLanguages().includes(lang)) await h.loadLanguage(lang as keyof typeof bundledLanguages);
  return h;
}

// Grammar state after each tokenised chunk, per document; only the newest few documents are kept.
const MAX_DOCS = 8;
const states = new Map<string, Map<number, GrammarState>>();

function styleOf(style: Record<string, string> | string | undefined): string {
  if (!style) return "";
  if (typeof style === "string") return style;
  return Object.entries(style)
    .map(([k, v]) => `${k}:${v}`)
    .join(";");
}

// Jobs nobody waits for any more; one still waiting for its grammar is skipped when that arrives.
const cancelled = new Set<number>();

async function handle(msg: HighlightRequest): Promise<HighlightReply | null> {
  if (msg.type === "html") {
    const h = await withLanguage(msg.lang);
    if (cancelled.delete(msg.id)) return null;
    const html = h.codeToHtml(msg.text, { lang: msg.lang, themes: THEMES, defaultColor: "light" });
    return { id: msg.id, ok: true, html };
  }
  const h = await withLanguage(msg.lang);
  let doc = states.get(msg.doc);
  if (!doc) {
    doc = new Map();
    states.set(msg.doc, doc);
    while (states.size > MAX_DOCS) states.delete(states.keys().next().value!);
  }
  const before = msg.chunk === 0 ? undefined : doc.get(msg.chunk - 1);
  if (msg.chunk > 0 && !before) throw new Error("chunk out of order");
  const result = h.codeToTokens(msg.lines.join("\n"), { lang: msg.lang, themes: THEMES, defaultColor: "light", grammarState: before });
  if (result.grammarState) doc.set(msg.chunk, result.grammarState);
  // Fewer, longer tokens: each one is an element the page lays out, and a screenful of them
  // arrives at once.
  const lines = result.tokens.map((line) => compactTokens(line.map((t) => [t.content, styleOf(t.htmlStyle)] as [string, string])));
  return { id: msg.id, ok: true, lines };
}

self.onmessage = (e: MessageEvent<HighlightRequest | CancelRequest | { type: "forget"; doc: string }>) => {
  const msg = e.data;
  if (msg.type === "forget") {
    states.delete(msg.doc);
    return;
  }
  if (msg.type === "cancel") {
    cancelled.add(msg.id);
    return;
  }
  handle(msg).then(
    (reply) => {
      cancelled.delete(msg.id);
      if (reply) self.postMessage(reply);
    },
    (err) => {
      cancelled.delete(msg.id);
      self.postMessage({ id: msg.id, ok: false, error: err instanceof Error ? err.message : String(err) } satisfies HighlightReply);
    },
  );
};
