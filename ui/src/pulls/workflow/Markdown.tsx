/**
 * A pull request's Markdown as the interface shows it: rendered and sanitised, links opened
 * through the link handler (web links only), remote images only after "Load images".
 */
import { useEffect, useMemo, useState, type MouseEvent as ReactMouseEvent } from "react";
import { loadMarkdown, markdownReady, renderMarkdownHtml } from "../../files";
import { Button } from "../../lib/primitives";
import { openLink } from "../../shell/links/links";

const WEB = /^(?:https?|mailto):/i;

/**
 * A pull request's text names places on the web: a link to anything else (a relative path, a
 * local scheme) keeps only its words, and a kept link is marked as leading outside.
 */
export function webLinksOnly(html: string): string {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
  for (const a of [...doc.body.querySelectorAll("a")]) {
    const href = a.getAttribute("href") ?? "";
    if (WEB.test(href.trim())) a.setAttribute("data-external", "1");
    else a.replaceWith(...a.childNodes);
  }
  return doc.body.innerHTML;
}

export function MarkdownPreview({ text }: { text: string }) {
  const [ready, setReady] = useState(markdownReady());
  const [images, setImages] = useState(false);
  useEffect(() => {
    if (!ready) void loadMarkdown().then(() => setReady(true));
  }, [ready]);
  const html = useMemo(() => (ready ? webLinksOnly(renderMarkdownHtml(text, { allowRemote: images })) : ""), [ready, text, images]);
  const hasRemote = /!\[[^\]]*\]\(\s*https?:|<img[^>]+src=["']?https?:/i.test(text);
  const onClick = (e: ReactMouseEvent) => {
    const a = (e.target as HTMLElement).closest("a");
    if (!a) return;
    e.preventDefault();
    const href = a.getAttribute("href");
    if (href) void openLink(href, { source: "ui" });
  };
  return (
    <div>
      {hasRemote && !images && (
        <Button size="sm" onClick={() => setImages(true)}>
          Load images
        </Button>
      )}
      {/* The HTML is the sanitiser's output: no script, no event attributes, no remote images. */}
      <div data-pr-body className="markdown-body" onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />
    </div>
  );
}
