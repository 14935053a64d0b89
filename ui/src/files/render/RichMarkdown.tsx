// Rendered Markdown wherever the interface shows it (cards, previews, notebooks): sanitised
// HTML runs, highlighted code blocks and diagrams.

import { useEffect, useMemo, useState, type ReactNode } from "react";
import { cachedHighlight, fenceLanguage, highlightHtml } from "../../lib/highlight/highlight";
import "./rich.css";
import { copyText } from "../../shell/clipboard";
import { useTheme } from "../../shell/window/theme";
import { useLinkHandler } from "../../shell/links/links";
import { cachedDiagram, diagramErrorLine, renderDiagram, type DiagramTheme } from "./mermaid";
import { markdownReady, onMarkdownReady, loadMarkdown, peekMarkdownParts, renderMarkdownParts, scheduleRender, sourceMark, type RenderedPart } from "./markdown";

export interface RichMarkdownProps {
  content: string;
  className?: string;
  live?: boolean;
  root: string | null;
  baseDir?: string;
  allowRemote?: boolean;
  /** Marks each part, block and list item with its source line, for a view that scrolls beside the source. */
  sourceLines?: boolean;
}

function useMarkdownReady(): boolean {
  const [ready, setReady] = useState(markdownReady());
  useEffect(() => {
    if (ready) return;
    let live = true;
    const off = onMarkdownReady(() => setReady(true));
    // The renderer may arrive after the view is gone: nothing is set on a view that left.
    void loadMarkdown().then(() => {
      if (live) setReady(markdownReady());
    });
    return () => {
      live = false;
      off();
    };
  }, [ready]);
  return ready;
}

function CopyCode({ code }: { code: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);
  const label = copied ? "Copied" : "Copy";
  return (
    <button
      type="button"
      data-testid="code-copy-btn"
      data-no-drag=""
      aria-label={copied ? "Copied" : "Copy code"}
      title={label}
      className="absolute right-1 top-1 rounded px-1.5 text-[11px] opacity-70 hover:opacity-100"
      style={{ background: "rgb(var(--raised))" }}
      onClick={() => void copyText(code).then((ok) => ok && setCopied(true))}
    >
      {label}
    </button>
  );
}

export function CodeBlock({ code, language, maxLines, className, variant = "block", copyable = variant === "block" }: { code: string; language?: string; maxLines?: number; className?: string; variant?: "block" | "bare"; copyable?: boolean }) {
  let shown = code;
  let omitted = 0;
  if (maxLines !== undefined) {
    // A final newline ends the last line; it does not start another.
    const lines = (code.endsWith("\n") ? code.slice(0, -1) : code).split("\n");
    if (lines.length > maxLines) {
      shown = lines.slice(0, maxLines).join("\n");
      omitted = lines.length - maxLines;
    }
  }
  // A fence's info text may carry more than its language ("ts title=\"x\""): the block names
  // the grammar it is highlighted with.
  const lang = fenceLanguage(language);
  const [html, setHtml] = useState<string | null>(() => (lang ? (cachedHighlight(shown, lang) ?? null) : null));
  useEffect(() => {
    if (!lang) {
      setHtml(null);
      return;
    }
    const cached = cachedHighlight(shown, lang) ?? null;
    setHtml(cached);
    if (cached !== null) return;
    const abort = new AbortController();
    // An unknown language or a failed highlighter leaves the code plain.
    void highlightHtml(shown, lang, abort.signal).then((h) => {
      if (!abort.signal.aborted) setHtml(h);
    });
    return () => abort.abort();
  }, [shown, lang]);
  return (
    <div data-testid="code-block" data-lang={lang ?? ""} className={`relative ${variant === "block" ? "my-2 rounded-md p-2" : ""} ${className ?? ""}`} style={variant === "block" ? { border: "1px solid rgb(var(--line))" } : undefined}>
      {copyable && <CopyCode code={code} />}
      {html !== null ? (
        <div data-testid="code-highlighted" className="overflow-auto text-[12px]" dangerouslySetInnerHTML={{ __html: html }} />
      ) : (
        <pre className="overflow-auto text-[12px]" style={{ fontFamily: "var(--font-mono, monospace)" }}>
          {shown}
        </pre>
      )}
      {omitted > 0 && (
        <div data-testid="code-omitted" style={{ color: "rgb(var(--muted))" }}>
          … {omitted} more {omitted === 1 ? "line" : "lines"}
        </div>
      )}
    </div>
  );
}

function usePageTheme(): DiagramTheme {
  const resolved = useTheme((t) => t.resolved);
  const shown = typeof document === "undefined" ? undefined : document.documentElement.dataset.theme;
  return shown === "dark" || shown === "light" ? shown : resolved;
}

/**
 * A Mermaid diagram. The engine draws in its strict mode and the drawing, sanitised, is
 * placed in the page as SVG. Cards that are not live show a placeholder unless the diagram
 * was drawn before.
 */
export function MermaidDiagram({ code, className, live = true }: { code: string; className?: string; live?: boolean }) {
  const theme = usePageTheme();
  const cached = cachedDiagram(code, theme);
  const [state, setState] = useState<{ key: string; svg?: string; error?: string; message?: string } | null>(null);
  const key = `${theme}\u0000${code}`;
  useEffect(() => {
    if (!live || cachedDiagram(code, theme) !== undefined) return;
    let alive = true;
    renderDiagram(code, theme).then(
      (svg) => alive && setState({ key, svg }),
      (failure) => alive && setState({ key, error: diagramErrorLine(failure), message: failure instanceof Error ? failure.message : String(failure) }),
    );
    return () => {
      alive = false;
    };
  }, [code, theme, live, key]);
  const mine = state?.key === key ? state : null;
  const svg = cached ?? mine?.svg;
  if (svg !== undefined)
    return (
      // The drawing was sanitised when it was drawn (`renderDiagram`): it is placed as it stands.
      <div data-testid="mermaid-renderer" className={`my-2 flex justify-center [&>svg]:h-auto [&>svg]:max-w-full ${className ?? ""}`} dangerouslySetInnerHTML={{ __html: svg }} />
    );
  if (mine?.error !== undefined)
    return (
      <div data-testid="mermaid-error" className={`my-2 rounded-md p-2 text-[12px] ${className ?? ""}`} style={{ border: "1px solid rgb(var(--danger) / 0.5)" }}>
        <div title={mine.message} style={{ color: "rgb(var(--danger))" }}>
          Diagram error: {mine.error}
        </div>
        <details data-no-drag="">
          <summary>Source</summary>
          <pre className="whitespace-pre-wrap" style={{ fontFamily: "var(--font-mono, monospace)" }}>{code}</pre>
        </details>
      </div>
    );
  if (!live)
    return (
      <div data-testid="mermaid-placeholder" title={code} className={`my-2 rounded-md p-2 text-center ${className ?? ""}`} style={{ border: "1px dashed rgb(var(--line))", color: "rgb(var(--muted))" }}>
        Diagram
      </div>
    );
  return <div data-testid="mermaid-loading" aria-label="Rendering diagram" aria-busy="true" className={`my-2 h-16 animate-pulse rounded-md ${className ?? ""}`} style={{ background: "rgb(var(--raised))" }} />;
}

function Marked({ mark, children }: { mark: Record<string, string>; children: ReactNode }) {
  return Object.keys(mark).length === 0 ? <>{children}</> : <div {...mark}>{children}</div>;
}

export function RichMarkdown({ content, className, live = true, root, baseDir = "", allowRemote = true, sourceLines = false }: RichMarkdownProps) {
  const ready = useMarkdownReady();
  // Links follow the click's gesture and say so in their tooltip.
  const links = useLinkHandler("markdown", "document");
  const cached = useMemo(() => (ready ? peekMarkdownParts(content, root, baseDir, allowRemote, { sourceLines }) : null), [ready, content, root, baseDir, allowRemote, sourceLines]);
  const [rendered, setRendered] = useState<{ content: string; marks: boolean; parts: RenderedPart[] } | null>(null);
  useEffect(() => {
    if (!ready || cached) return;
    return scheduleRender(() => setRendered({ content, marks: sourceLines, parts: renderMarkdownParts(content, root, baseDir, allowRemote, { sourceLines }) }));
  }, [ready, cached, content, root, baseDir, allowRemote, sourceLines]);
  const parts = cached ?? (rendered && rendered.content === content && rendered.marks === sourceLines ? rendered.parts : null);
  const mark = (part: RenderedPart): Record<string, string> => (sourceLines && part.line !== undefined ? { "data-source-line": sourceMark(part.line) } : {});
  if (parts === null) {
    // Nothing shows until the parser has loaded and the text's turn to render has come.
    return <div data-testid="rich-markdown" data-pending="" className={`md selectable ${className ?? ""}`} />;
  }
  return (
    <div data-testid="rich-markdown" className={`md selectable ${className ?? ""}`} {...links.bind}>
      {parts.map((part, i) =>
        part.type === "html" ? (
          <div key={i} {...mark(part)} dangerouslySetInnerHTML={{ __html: part.html }} />
        ) : (
          // A code block or diagram with a source line sits in an element with its mark.
          <Marked key={i} mark={mark(part)}>
            {part.type === "code" ? <CodeBlock code={part.code} language={part.lang} /> : <MermaidDiagram code={part.code} live={live} />}
          </Marked>
        ),
      )}
    </div>
  );
}
