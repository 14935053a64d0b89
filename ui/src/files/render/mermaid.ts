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
