// The rendered Markdown of cards: sanitised HTML runs, code blocks and diagrams.

import { useEffect, useMemo, useState } from "react";
import { cachedHighlight, fenceLanguage, highlightHtml } from "../../files/render/highlight";
import "./rich.css";
import { openLink } from "../../shell/links";
import { markdownReady, onMarkdownReady, loadMarkdown, peekMarkdownParts, renderMarkdownParts, scheduleRender, type RenderedPart } from "../../files/render/markdown";

export interface RichMarkdownProps {
  content: string;
  className?: string;
  live?: boolean;
  root: string | null;
  baseDir?: string;
  allowRemote?: boolean;
}

function useMarkdownReady(): boolean {
  const [ready, setReady] = useState(markdownReady());
  useEffect(() => {
    if (ready) return;
    const off = onMarkdownReady(() => setReady(true));
    void loadMarkdown().then(() => setReady(markdownReady()));
    return off;
  }, [ready]);
  return ready;
}

export function CodeBlock({ code, language, maxLines }: { code: string; language?: string; maxLines?: number }) {
  let shown = code;
  let omitted = 0;
  if (maxLines !== undefined) {
    const lines = code.split("\n");
    if (lines.length > maxLines) {
      shown = lines.slice(0, maxLines).join("\n");
      omitted = lines.length - maxLines;
    }
  }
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
    highlightHtml(shown, lang, abort.signal).then(
      (h) => {
        if (!abort.signal.aborted) setHtml(h);
      },
      () => undefined,
    );
    return () => abort.abort();
  }, [shown, lang]);
  return (
    <div data-testid="code-block" data-lang={language ?? ""} className="my-2 rounded-md p-2" style={{ border: "1px solid rgb(var(--line))" }}>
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

export function MermaidDiagram({ code, live = true }: { code: string; live?: boolean }) {
  void live;
  return (
    <div data-testid="mermaid-placeholder" title={code} className="my-2 rounded-md p-2 text-center" style={{ border: "1px dashed rgb(var(--line))", color: "rgb(var(--muted))" }}>
      Diagram
    </div>
  );
}

export function RichMarkdown({ content, className, live = true, root, baseDir = "", allowRemote = true }: RichMarkdownProps) {
  const ready = useMarkdownReady();
  const cached = useMemo(() => (ready ? peekMarkdownParts(content, root, baseDir, allowRemote) : null), [ready, content, root, baseDir, allowRemote]);
  const [rendered, setRendered] = useState<{ content: string; parts: RenderedPart[] } | null>(null);
  useEffect(() => {
    if (!ready || cached) return;
    return scheduleRender(() => setRendered({ content, parts: renderMarkdownParts(content, root, baseDir, allowRemote) }));
  }, [ready, cached, content, root, baseDir, allowRemote]);
  const parts = cached ?? (rendered && rendered.content === content ? rendered.parts : null);
  if (parts === null) {
    // Until its turn comes, the text shows as written.
    return (
      <div data-testid="rich-markdown" data-pending="" className={`md selectable whitespace-pre-wrap ${className ?? ""}`}>
        {content}
      </div>
    );
  }
  const onClick = (e: React.MouseEvent) => {
    const a = (e.target as Element).closest?.("a[href]");
    if (!a) return;
    e.preventDefault();
    void openLink(a.getAttribute("href") ?? "", { source: "markdown" });
  };
  return (
    <div data-testid="rich-markdown" className={`md selectable ${className ?? ""}`} onClick={onClick}>
      {parts.map((part, i) =>
        part.type === "html" ? (
          <div key={i} dangerouslySetInnerHTML={{ __html: part.html }} />
        ) : part.type === "code" ? (
          <CodeBlock key={i} code={part.code} language={part.lang} />
        ) : (
          <MermaidDiagram key={i} code={part.code} live={live} />
        ),
      )}
    </div>
  );
}
