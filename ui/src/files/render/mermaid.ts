/**
 * The Mermaid diagram renderer: mermaid is loaded on first use and run in its strict
 * security level (no scripts, no clicks, labels as plain SVG text); the drawing is shown
 * as an image, so nothing in it runs in the page. Board cards and the files app share it.
 */
type Mermaid = (typeof import("mermaid"))["default"];

let engine: Promise<Mermaid> | null = null;
let renders = 0;

function loadMermaid(): Promise<Mermaid> {
  engine ??= import("mermaid").then((m) => {
    const mermaid = m.default;
    mermaid.initialize({ startOnLoad: false, securityLevel: "strict", htmlLabels: false, flowchart: { htmlLabels: false }, theme: "default" });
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
    htmlLabels: false,
    flowchart: { htmlLabels: false },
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
    const svg = await renderMermaid(text.trim());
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
