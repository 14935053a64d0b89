/// <reference lib="webworker" />
/**
 * The highlighter's worker: Shiki with the Oniguruma regular-expression engine the
 * grammars are written for (compiled from WebAssembly shipped in the bundle), grammars
 * loaded on first use. It answers the HTML of a whole text, or the token lines of a text
 * continuing from a parser state it handed out before: the grammar's state cannot cross to
 * the page, so it is kept here and the page holds its name.
 */
import { bundledLanguages, createHighlighter, type GrammarState, type HighlighterGeneric } from "shiki";
import { createOnigurumaEngine } from "shiki/engine/oniguruma";
import type { CancelRequest, HighlightReply, HighlightRequest, TokenState } from "./highlightProtocol";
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

/**
 * Parser states handed out, by name, the most recently used last. A reader goes on from the
 * state of the text before, so only the newest few hundred are kept; a name not kept any more
 * fails its request, and that text stays plain.
 */
const MAX_STATES = 512;
const states = new Map<TokenState, GrammarState>();
let stateCount = 0;

function keepState(state: GrammarState): TokenState {
  const name = `s${++stateCount}`;
  states.set(name, state);
  while (states.size > MAX_STATES) states.delete(states.keys().next().value!);
  return name;
}

function stateNamed(name: TokenState): GrammarState {
  const state = states.get(name);
  if (!state) throw new Error("parser state no longer kept");
  states.delete(name);
  states.set(name, state);
  return state;
}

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
  const h = await withLanguage(msg.lang);
  if (cancelled.delete(msg.id)) return null;
  if (msg.type === "highlight") {
    const html = h.codeToHtml(msg.code, { lang: msg.lang, themes: THEMES, defaultColor: "light" });
    return { id: msg.id, html };
  }
  const before = msg.state == null ? undefined : stateNamed(msg.state);
  const result = h.codeToTokens(msg.code, { lang: msg.lang, themes: THEMES, defaultColor: "light", grammarState: before });
  // Fewer, longer tokens: each one is an element the page lays out, and a screenful of them
  // arrives at once.
  const lines = result.tokens.map((line) => compactTokens(line.map((t) => [t.content, styleOf(t.htmlStyle)] as [string, string])));
  return { id: msg.id, lines, state: result.grammarState ? keepState(result.grammarState) : null };
}

self.onmessage = (e: MessageEvent<HighlightRequest | CancelRequest>) => {
  const msg = e.data;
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
      self.postMessage({ id: msg.id, error: err instanceof Error ? err.message : String(err) } satisfies HighlightReply);
    },
  );
};
