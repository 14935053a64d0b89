/**
 * A pull request's Markdown as the interface shows it: rendered and sanitised, links opened
 * through the link handler (web links only), https images only after "Load images".
 */
import { useEffect, useMemo, useState, type MouseEvent as ReactMouseEvent } from "react";
import { loadMarkdown, markdownReady, renderMarkdownHtml } from "../../files";
import { Button } from "../../lib/primitives";
import { openLink } from "../../shell/links/open";

const WEB = /^(?:https?|mailto):/i;

/** Every attribute by which an element of the sanitised text fetches something. */
const RESOURCE_ATTRS = ["src", "srcset", "poster", "background", "href", "xlink:href"];
const https = (url: string) => url.trim().toLowerCase().startsWith("https://");

/** The srcset's https entries, or null when it has none. */
function httpsSrcset(value: string): string | null {
  const kept = value.split(",").map((e) => e.trim()).filter((e) => e !== "" && https(e.split(/\s+/)[0]!));
  return kept.length === 0 ? null : kept.join(", ");
}

/**
 * A pull request's text names places on the web: a link to anything else (a relative path, a
 * local scheme) keeps only its words, and a kept link is marked as leading outside. One rule
 * holds for everything the text would fetch (an image, a video's poster, a table's
 * background, an SVG image or filter image): nothing until asked for (`images`), then https
 * addresses only. Until then each image is a placeholder naming it, and an image from anywhere
 * else shows only its words; `placeholders` counts what "Load images" would fetch.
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
    if (!https(src)) {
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
  for (const el of [...doc.body.querySelectorAll("*")]) {
    // A link's href is where a click goes, not a fetch; an HTML link was settled above.
    const link = el.localName.toLowerCase() === "a";
    for (const name of RESOURCE_ATTRS) {
      const value = el.getAttribute(name);
      if (value === null || (link && (name === "href" || name === "xlink:href"))) continue;
      // A reference inside the text itself (an SVG gradient or symbol) fetches nothing.
      if ((name === "href" || name === "xlink:href") && value.trim().startsWith("#")) continue;
      const kept = name === "srcset" ? httpsSrcset(value) : https(value) ? value : null;
      if (kept !== null && !images) placeholders++;
      if (kept === null || !images) el.removeAttribute(name);
      else if (kept !== value) el.setAttribute(name, kept);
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
    () => (ready ? prHtml(renderMarkdownHtml(text, { allowRemote: true, hostText: true }), images) : { html: "", placeholders: 0 }),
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
      <div data-pr-body className="markdown-body [overflow-wrap:anywhere]" onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />
    </div>
  );
}
