/** The Markdown preview: the document through the interface's one renderer; links open through the app's link routing. */
import { useDeferredValue, useEffect, useRef, useState } from "react";
import { previewGeometry, countLines, type ScrollCoordinator } from "../../shell/stage/views/scrollSync";
import { Spinner } from "../../lib/primitives";
import { loadMarkdown, markdownReady } from "../render/markdown";
import { RichMarkdown } from "../render/RichMarkdown";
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
  const article = useRef<HTMLElement>(null);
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
    // Highlighted code and drawn diagrams arrive after the text and change the heights.
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(changed) : null;
    if (article.current) ro?.observe(article.current);
    const mo = new MutationObserver(changed);
    mo.observe(el, { childList: true, subtree: true, characterData: true });
    return () => {
      off();
      ro?.disconnect();
      mo.disconnect();
    };
  }, [scrollSync, ready]);
  const blank = text.trim() === "";
  if (error) return <div className="flex h-full items-center justify-center text-sm text-red-600">{error}</div>;
  if (!ready) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  return (
    <div ref={box} className="h-full overflow-auto" data-testid="markdown-preview">
      {blank ? <div className="flex h-full items-center justify-center text-sm text-muted">Nothing to preview</div> : null}
      <article
        ref={article}
        hidden={blank}
        className="mx-auto max-w-[820px] px-8 py-6"
        onClickCapture={(e) => {
          // A link to a place in the document scrolls there; every other link goes to the
          // renderer's link opener.
          const a = (e.target as Element).closest?.("a");
          const href = a?.getAttribute("href") ?? "";
          if (!href.startsWith("#")) return;
          e.preventDefault();
          e.stopPropagation();
          let id = href.slice(1);
          try {
            id = decodeURIComponent(id);
          } catch {
            // A malformed escape names the id as written.
          }
          [...e.currentTarget.querySelectorAll("[id]")].find((el) => el.id === id)?.scrollIntoView();
        }}
      >
        {blank ? null : <RichMarkdown content={text} root={root} baseDir={base} sourceLines={!!scrollSync} className="kivo-markdown" />}
      </article>
    </div>
  );
}
