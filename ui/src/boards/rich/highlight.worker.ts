// The page's one highlighting worker: code to highlighted HTML off the main
// thread, with the grammar of each language loaded on first use.

import { bundledLanguages, createHighlighterCore, type HighlighterCore } from "shiki";
import { createJavaScriptRegexEngine } from "shiki/engine/javascript";

type Request = { type: "highlight"; id: number; code: string; lang: string } | { type: "cancel"; id: number } | { type: "tokens"; id: number; code: string; lang: string };

const cancelled = new Set<number>();
let highlighter: Promise<HighlighterCore> | null = null;

function get(): Promise<HighlighterCore> {
  highlighter ??= createHighlighterCore({
    themes: [import("shiki/themes/github-dark.mjs"), import("shiki/themes/github-light.mjs")],
    langs: [],
    engine: createJavaScriptRegexEngine({ forgiving: true }),
  });
  return highlighter;
}

async function highlight(code: string, lang: string): Promise<string> {
  const h = await get();
  const loader = (bundledLanguages as Record<string, unknown>)[lang];
  if (!loader) throw new Error(`unknown language ${lang}`);
  if (!h.getLoadedLanguages().includes(lang)) await h.loadLanguage(loader as never);
  return h.codeToHtml(code, { lang, themes: { light: "github-light", dark: "github-dark" }, defaultColor: false });
}

self.onmessage = async (event: MessageEvent<Request>) => {
  const msg = event.data;
  if (msg.type === "cancel") {
    cancelled.add(msg.id);
    return;
  }
  try {
    const html = await highlight(msg.code, msg.lang);
    if (cancelled.delete(msg.id)) return;
    if (msg.type === "tokens") self.postMessage({ id: msg.id, lines: html.split("\n"), state: null });
    else self.postMessage({ id: msg.id, html });
  } catch (failure) {
    if (cancelled.delete(msg.id)) return;
    self.postMessage({ id: msg.id, error: failure instanceof Error ? failure.message : String(failure) });
  }
};
