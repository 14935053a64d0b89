/** Reader view: the tab's article as clean text, rendered as sanitised Markdown in place of the page. */
import { useEffect, useMemo, useRef, useState } from "react";
import { Button } from "../lib/primitives";
import { copyWithToast } from "../shell/clipboard";
import { renderMarkdownHtml, loadMarkdown } from "../files";
import { hostOf, type TabInfo } from "./api";
import { BrowserIcon } from "./icons";
import "./reader.css";
import { pageTools, readerImageUrls, readerMarkdown, readerRenderable, readerSafeLinks, readerWithImages, type ReaderArticle } from "./pagetools";

export { readerImageUrls, readerMarkdown, readerRenderable, readerWithImages };

/** A click that might follow a link of the article: the main or the middle button on a link
 * inside the view whose address is http(s) or file goes to `onOpen` (the middle button, or
 * Ctrl, for a new tab) and goes no further; anything else is left alone. Answers whether it
 * took the click. */
export function readerLink(
  e: Pick<MouseEvent, "button" | "target" | "metaKey" | "ctrlKey" | "preventDefault" | "stopPropagation">,
  view: Element | null,
  onOpen: (url: string, newTab: boolean) => void,
): boolean {
  if (e.button !== 0 && e.button !== 1) return false;
  const a = (e.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
  if (!a || !view?.contains(a)) return false;
  const href = a.getAttribute("href") ?? "";
  if (!/^(https?|file):/i.test(href)) return false;
  e.preventDefault();
  e.stopPropagation();
  onOpen(href, e.button === 1 || e.metaKey || e.ctrlKey);
  return true;
}

export function ReaderView({ tab, takeFocus, onOpen, onClose }: { tab: Pick<TabInfo, "id" | "url" | "loading">; takeFocus?: () => boolean; onOpen: (url: string, newTab: boolean) => void; onClose: () => void }) {
  const [article, setArticle] = useState<ReaderArticle | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [images, setImages] = useState<Record<string, string>>({});
  const [, setReady] = useState(0);
  const scroll = useRef<HTMLDivElement>(null);
  useEffect(() => {
    void loadMarkdown().then(() => setReady((n) => n + 1));
  }, []);
  useEffect(() => {
    if (tab.loading) return;
    let live = true;
    setError(null);
    pageTools.reader(tab.id).then(
      (a) => live && setArticle(a),
      (e: unknown) => live && setError(e instanceof Error ? e.message : String(e)),
    );
    return () => {
      live = false;
    };
  }, [tab.id, tab.url, tab.loading]);
  const md = useMemo(() => (article ? readerMarkdown(article) : ""), [article]);
  useEffect(() => {
    setImages({});
    const urls = article ? readerImageUrls(article.text) : [];
    if (!urls.length) return;
    let live = true;
    pageTools.readerImages(tab.id, urls).then((r) => live && setImages(r), () => undefined);
    return () => {
      live = false;
    };
  }, [tab.id, article]);
  useEffect(() => {
    if (takeFocus?.()) scroll.current?.focus({ preventScroll: true });
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const html = article && article.text.trim() ? readerSafeLinks(renderMarkdownHtml(readerRenderable(readerWithImages(md, images)), { allowRemote: false })) : "";
  const onClick = (e: React.MouseEvent) => void readerLink(e, scroll.current, onOpen);
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape" && !e.metaKey && !e.ctrlKey && !e.altKey) {
      e.stopPropagation();
      onClose();
    }
  };
  let body: React.ReactNode;
  if (error) body = <p className="select-text text-[12px] text-muted">Reader view can't show this page: {error}</p>;
  else if (article && !article.text.trim()) body = <p>This page has no article text to show.</p>;
  else if (article) body = <div className="markdown-body" dangerouslySetInnerHTML={{ __html: html }} />;
  else body = <p className="text-faint">Reading the page…</p>;
  return (
    <div data-browser-reader={tab.id} className="absolute inset-0 flex flex-col bg-app" onKeyDown={onKeyDown}>
      <div data-chrome="" className="flex h-8 shrink-0 items-center gap-2 border-b border-line bg-panel px-3 text-[12px] text-muted">
        <span className="text-accent">
          <BrowserIcon name="book-open-text" size={14} />
        </span>
        <span className="min-w-0 flex-1 truncate">
          Reader view · {hostOf(tab.url)}
          <span className="text-faint"> · Esc or Ctrl+Alt+R shows the page</span>
        </span>
        <Button size="sm" disabled={!article || !article.text.trim()} onClick={() => void copyWithToast(md, "Article copied as Markdown")}>
          <BrowserIcon name="copy" size={13} /> Copy as Markdown
        </Button>
        <Button size="sm" onClick={onClose}>
          Show the page
        </Button>
      </div>
      <div ref={scroll} tabIndex={-1} className="min-h-0 flex-1 overflow-auto outline-none" onClickCapture={onClick} onAuxClickCapture={onClick}>
        <article aria-busy={!article && !error} className="mx-auto max-w-[72ch] px-6 py-8 text-[15px] leading-relaxed">
          {body}
        </article>
      </div>
    </div>
  );
}
