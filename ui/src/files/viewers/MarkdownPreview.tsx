/** The Markdown preview: the document rendered and sanitised; links open through the app's link routing. */
import { useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { previewGeometry, countLines, type ScrollCoordinator } from "../../shell/stage/views/scrollSync";
import { Spinner } from "../../lib/primitives";
import { clickLink } from "../../shell/links/links";
import { loadMarkdown, markdownReady, renderMarkdownHtml } from "../render/markdown";
import "./markdown.css";

export interface MarkdownPreviewProps {
  content: string;
  root: string;
  base: string;
  /** Joins the source's scrolling; the preview then carries source-line marks. */
  scrollSync?: ScrollCoordinator | null;
}

export default function MarkdownPreview({ content, root, base, scrollSync }: MarkdownPreviewProps) {
  const text = useDeferredValue(content);
  const box = useRef<HTMLDivElement>(null);
  const textRef = useRef(text);
  textRef.current = text;
  const [ready, setReady] = useState(markdownReady());
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void loadMarkdown().then((parser) => {
      if (!live) return;
      if (parser && markdownReady()) setReady(true);
      else setError("The Markdown renderer could not be loaded.");
    });
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    const el = box.current;
    if (!scrollSync || !el || !ready) return;
    const geometry = previewGeometry(el, () => countLines(textRef.current));
    const off = scrollSync.attach("preview", el, geometry);
    const changed = () => {
      geometry.refresh();
      scrollSync.contentChanged();
    };
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(changed) : null;
    if (el.firstElementChild) ro?.observe(el.firstElementChild);
    const mo = new MutationObserver(changed);
    mo.observe(el, { childList: true, subtree: true, characterData: true });
    return () => {
      off();
      ro?.disconnect();
      mo.disconnect();
    };
  }, [scrollSync, ready]);
  const blank = text.trim() === "";
  const sourceLines = !!scrollSync;
  // A long document takes seconds to parse and clean; the views around the preview render
  // again as the user scrolls or the status line changes, and none of that may parse it anew.
  const html = useMemo(
    () => (ready && !blank ? renderMarkdownHtml(text, { root, base, sourceLines }) : ""),
    [ready, blank, text, root, base, sourceLines],
  );
  if (error) return <div className="flex h-full items-center justify-center text-sm text-red-600">{error}</div>;
  if (!ready) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  return (
    <div ref={box} className="h-full overflow-auto" data-testid="markdown-preview">
      {blank ? <div className="flex h-full items-center justify-center text-sm text-muted">Nothing to preview</div> : null}
      <article
        hidden={blank}
        className="kivo-markdown mx-auto max-w-[820px] px-8 py-6"
        onClick={(e) => {
          const a = (e.target as Element).closest?.("a");
          if (!a) return;
          e.preventDefault();
          const href = a.getAttribute("href") ?? "";
          if (href.startsWith("#")) {
            const id = decodeURIComponent(href.slice(1));
            e.currentTarget.querySelector(`[id="${CSS.escape(id)}"]`)?.scrollIntoView();
          } else if (/^(https?:|mailto:)/i.test(href)) void clickLink(href, e, "document", "markdown");
        }}
        // Sanitised above: no script, handler or frame survives.
        dangerouslySetInnerHTML={{ __html: html }}
      />
    </div>
  );
}
