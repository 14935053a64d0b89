/**
 * The Mermaid diagram renderer: mermaid is loaded on first use and run in its strict
 * security level (no scripts, no clicks); its drawing is placed in the page as SVG after a
 * sanitising pass of its own (below). Board cards and the files app share it.
 */
import type { Config, DOMPurify } from "dompurify";
import { cleanCss, isDangerousUrl, loadSanitizer } from "./sanitize";

type Mermaid = (typeof import("mermaid"))["default"];

let engine: Promise<Mermaid> | null = null;
let renders = 0;

function loadMermaid(): Promise<Mermaid> {
  engine ??= import("mermaid").then((m) => {
    const mermaid = m.default;
    mermaid.initialize({ startOnLoad: false, securityLevel: "strict", theme: "default" });
    return mermaid;
  });
  engine.catch(() => (engine = null));
  return engine;
}

/** The SVG text of a diagram; fails with the parser's message. */
export async function renderMermaid(text: string): Promise<string> {
  const mermaid = await loadMermaid();
  // Mermaid keeps one global configuration and renders into the document; one diagram at a time.
  const id = `kivo-mermaid-${++renders}`;
  try {
    const { svg } = await mermaid.render(id, text);
    return svg;
  } finally {
    document.getElementById(id)?.remove();
    document.getElementById(`d${id}`)?.remove();
  }
}

/** The first line of a failure's message, as diagrams show it. */
export function diagramError(failure: unknown): string {
  const message = failure instanceof Error ? failure.message : String(failure);
  return message.split("\n")[0] ?? message;
}

export type DiagramTheme = "light" | "dark";

/** Colours of diagrams in each page theme: transparent ground, the interface's own greys. */
function themeConfig(theme: DiagramTheme) {
  const dark = theme === "dark";
  return {
    startOnLoad: false,
    securityLevel: "strict" as const,
    fontFamily: "Inter, -apple-system, system-ui, sans-serif",
    theme: dark ? ("dark" as const) : ("default" as const),
    themeVariables: dark
      ? { background: "transparent", primaryColor: "#1e2126", primaryBorderColor: "#3a404a", primaryTextColor: "#e6e8eb", lineColor: "#9ba2ac", secondaryColor: "#24282e", tertiaryColor: "#181a1e", fontSize: "13px" }
      : { background: "transparent", primaryColor: "#ffffff", primaryBorderColor: "#c8cdd5", primaryTextColor: "#16191e", lineColor: "#58606b", secondaryColor: "#eef0f3", tertiaryColor: "#f6f7f9", fontSize: "13px" },
  };
}

/** At most this many drawn diagrams are kept; the oldest goes first. */
export const DIAGRAM_CACHE_MAX = 100;
const diagramCache = new Map<string, string>();
let configuredTheme: DiagramTheme | null = null;
/** The engine keeps one global configuration and is not re-entrant: each diagram waits for the previous one. */
let chain: Promise<unknown> = Promise.resolve();

const diagramKey = (text: string, theme: DiagramTheme) => `${theme}\u0000${text.trim()}`;

/** A diagram already drawn in this theme, or undefined. */
export function cachedDiagram(text: string, theme: DiagramTheme): string | undefined {
  return diagramCache.get(diagramKey(text, theme));
}

/** Draws a diagram in the page theme, one at a time, cached by theme and code. */
export function renderDiagram(text: string, theme: DiagramTheme): Promise<string> {
  const key = diagramKey(text, theme);
  const hit = diagramCache.get(key);
  if (hit !== undefined) return Promise.resolve(hit);
  const job = chain.then(async () => {
    const again = diagramCache.get(key);
    if (again !== undefined) return again;
    const mermaid = await loadMermaid();
    if (configuredTheme !== theme) {
      mermaid.initialize(themeConfig(theme));
      configuredTheme = theme;
    }
    const purify = await loadSanitizer();
    if (!purify) throw new Error("the HTML sanitiser could not be loaded");
    const svg = safeDiagramSvg(purify, await renderMermaid(text.trim()));
    diagramCache.set(key, svg);
    while (diagramCache.size > DIAGRAM_CACHE_MAX) diagramCache.delete(diagramCache.keys().next().value as string);
    return svg;
  });
  chain = job.catch(() => undefined);
  return job;
}

/** The first non-blank line of a failure's message, at most 160 characters. */
export function diagramErrorLine(failure: unknown): string {
  const message = failure instanceof Error ? failure.message : String(failure);
  const line = message.split("\n").find((l) => l.trim() !== "") ?? message;
  return line.trim().slice(0, 160);
}

/** What never stays in a drawing: the elements that run, fetch, embed or animate. */
const DIAGRAM_FORBID_TAGS = [
  "script", "iframe", "frame", "frameset", "object", "embed", "applet", "link", "meta", "base", "form", "noscript", "noembed",
  "noframes", "xmp", "plaintext", "template", "textarea", "title", "math", "animate", "set", "animatemotion",
  "animatetransform", "discard",
];
const DIAGRAM_URL_ATTRS = ["href", "src", "xlink:href", "action", "formaction", "srcset", "poster", "background"];

/**
 * The drawing's own style rules: only rules whose every selector starts at the drawing's root
 * element. Keyframes are dropped too (their names are page-wide: one could replace the interface's).
 */
function scopedCss(css: string, rootId: string | null): string {
  if (rootId === null || typeof CSSStyleSheet === "undefined") return "";
  const cleaned = cleanCss(css);
  let sheet: CSSStyleSheet;
  try {
    sheet = new CSSStyleSheet();
    sheet.replaceSync(cleaned);
  } catch {
    return "";
  }
  const scope = `#${rootId}`;
  const inScope = (sel: string) => sel.split(",").every((one) => {
    const t = one.trim();
    return t === scope || t.startsWith(`${scope} `) || t.startsWith(`${scope}.`) || t.startsWith(`${scope}>`) || t.startsWith(`${scope}:`) || t.startsWith(`${scope}[`);
  });
  const kept: string[] = [];
  for (const rule of [...sheet.cssRules]) {
    if ("selectorText" in rule && typeof rule.selectorText === "string" && inScope(rule.selectorText)) kept.push(rule.cssText);
  }
  return kept.join("\n");
}

function diagramPass(purify: DOMPurify, svg: string): string {
  // The drawing's root id, the scope of its style rules; it is the renderer's own ("kivo-mermaid-N").
  const rootId = /^\s*<svg\b[^>]*\bid="(kivo-mermaid-\d+)"/.exec(svg)?.[1] ?? null;
  const config: Config = {
    USE_PROFILES: { html: true, svg: true, svgFilters: true },
    // Labels are HTML inside foreignObject; the drawing's colours and fonts are its style element.
    ADD_TAGS: ["foreignobject", "style", "use"],
    HTML_INTEGRATION_POINTS: { foreignobject: true },
    FORBID_TAGS: DIAGRAM_FORBID_TAGS,
    FORBID_ATTR: ["srcdoc", "formaction", "action"],
    ADD_ATTR: ["xlink:href"],
    // The interface reads its own marks from data attributes (what Ctrl+C copies, which view an
    // element belongs to, where a press counts as chrome): a label written in a file carries none.
    ALLOW_DATA_ATTR: false,
    ALLOWED_URI_REGEXP: /^(?!\s*(javascript|vbscript|data:text))/i,
    ADD_DATA_URI_TAGS: ["img", "image", "feimage"],
  };
  purify.removeAllHooks();
  purify.addHook("uponSanitizeElement", (node) => {
    // A style element of the drawing keeps only rules scoped to the drawing: in the page, a rule
    // that reaches past it would restyle the interface.
    if (node.nodeName.toLowerCase() === "style") (node as Element).textContent = scopedCss(node.textContent ?? "", rootId);
  });
  purify.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (!el.getAttribute) return;
    for (const attr of [...el.attributes]) {
      const an = attr.name.toLowerCase();
      if (an === "style") el.setAttribute("style", cleanCss(attr.value));
      else if (an.startsWith("on") || an === "srcdoc") el.removeAttribute(attr.name);
      else if (DIAGRAM_URL_ATTRS.includes(an) && isDangerousUrl(attr.value)) el.removeAttribute(attr.name);
      // A paint or marker reference reaches only into the drawing itself, never out of the page.
      else if (/url\s*\(/i.test(attr.value) && ![...attr.value.matchAll(/url\s*\(\s*['"]?([^)'"]*)/gi)].every((m) => m[1]!.trim().startsWith("#"))) el.removeAttribute(attr.name);
    }
    const name = el.nodeName.toLowerCase();
    if (name === "a" || name === "area") {
      el.setAttribute("data-no-drag", "");
      el.setAttribute("rel", "noopener noreferrer");
      el.removeAttribute("target");
    }
    if (name === "input" || name === "button" || name === "select") {
      el.setAttribute("disabled", "");
      el.setAttribute("tabindex", "-1");
    }
  });
  try {
    return String(purify.sanitize(svg, config));
  } finally {
    purify.removeAllHooks();
  }
}

/**
 * The engine's drawing made safe to place in the page: nothing that runs or fetches, none of the
 * interface's own data marks, style rules only for the drawing itself. Sanitised again until it
 * no longer changes; a drawing that keeps changing is refused.
 */
export function safeDiagramSvg(purify: DOMPurify, svg: string): string {
  let current = diagramPass(purify, svg);
  for (let i = 0; i < 4; i++) {
    const again = diagramPass(purify, current);
    if (again === current) return current;
    current = again;
  }
  throw new Error("the diagram could not be shown safely");
}
