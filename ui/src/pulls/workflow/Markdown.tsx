/**
 * A pull request's Markdown as the interface shows it: rendered and sanitised, links opened
 * through the link handler (web links only), https images only after "Load images".
 */
import { useEffect, useMemo, useState, type MouseEvent as ReactMouseEvent } from "react";
import { loadMarkdown, markdownReady, renderMarkdownHtml } from "../../files";
import { Button } from "../../lib/primitives";
import { openLink } from "../../shell/links/links";

const WEB = /^(?:https?|mailto):/i;

/**
 * A pull request's text names places on the web: a link to anything else (a relative path, a
 * local scheme) keeps only its words, and a kept link is marked as leading outside. Images are
 * shown only from https addresses, and only once asked for (`images`); until then each is a
 * placeholder naming it, and an image from anywhere else shows only its words.
 */
export function prHtml(html: string, images: boolean): { html: string; placeholders: number } {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
  for (const a of [...doc.body.querySelectorAll("a")]) {
    const href = a.getAttribute("href") ?? "";
    if (WEB.test(href.trim())) a.setAttribute("data-external", "1");
    else a.replaceWith(...a.childNodes);
  }
  let placeholders = 0;
  for (const img of [...doc.body.querySelectorAll("img")]) {
    const src = (img.getAttribute("src") ?? "").trim();
    const alt = img.getAttribute("alt") ?? "";
    if (!src.startsWith("https://")) {
      const span = doc.createElement("span");
      span.className = "pr-md-noimg";
      span.textContent = alt;
      img.replaceWith(span);
    } else if (!images) {
      const span = doc.createElement("span");
      span.className = "pr-md-imgph";
      span.setAttribute("data-pr-image", src);
      span.textContent = `🖼 ${alt || "image"}`;
      img.replaceWith(span);
      placeholders++;
    } else {
      img.setAttribute("loading", "lazy");
      img.setAttribute("referrerpolicy", "no-referrer");
    }
  }
  return { html: doc.body.innerHTML, placeholders };
}

export function MarkdownPreview({ text }: { text: string }) {
  const [ready, setReady] = useState(markdownReady());
  const [images, setImages] = useState(false);
  useEffect(() => {
    if (!ready) void loadMarkdown().then(() => setReady(true));
  }, [ready]);
  const { html, placeholders } = useMemo(
    () => (ready ? prHtml(renderMarkdownHtml(text, { allowRemote: true }), images) : { html: "", placeholders: 0 }),
    [ready, text, images],
  );
  const onClick = (e: ReactMouseEvent) => {
    const a = (e.target as HTMLElement).closest("a");
    if (!a) return;
    e.preventDefault();
    const href = a.getAttribute("href");
    if (href) void openLink(href, { source: "ui" });
  };
  return (
    <div>
      {placeholders > 0 && (
        <Button size="sm" onClick={() => setImages(true)}>
          Load images
        </Button>
      )}
      {/* The HTML is the sanitiser's output (no script, no event attributes), images only as above. */}
      <div data-pr-body className="markdown-body" onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />
    </div>
  );
}
