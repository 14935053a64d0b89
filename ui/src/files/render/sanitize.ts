/**
 * The HTML sanitiser for outside markup (Markdown, notebook outputs, Word documents):
 * DOMPurify, loaded on first use. Scripts, event handlers, frames, forms and script
 * URLs never survive; links keep only web, mail and in-page targets.
 */
import type { Config, DOMPurify } from "dompurify";

let purifier: Promise<DOMPurify> | null = null;

/** Loads the sanitiser; later calls share the same instance. */
export function loadSanitizer(): Promise<DOMPurify> {
  purifier ??= import("dompurify").then((m) => {
    const p = m.default;
    p.addHook("afterSanitizeAttributes", (node) => {
      if (node.tagName === "A") {
        const href = node.getAttribute("href") ?? "";
        if (href && !/^(https?:|mailto:|#)/i.test(href)) node.setAttribute("data-href", href);
        // Links never navigate the page or a named frame; the view routes clicks itself.
        node.removeAttribute("target");
        node.setAttribute("rel", "noopener noreferrer");
      }
    });
    return p;
  });
  purifier.catch(() => (purifier = null));
  return purifier;
}

export interface SanitizeOptions {
  /** Keep `<style>` elements and style attributes (Word documents need their layout). */
  keepStyles?: boolean;
}

const FORBID_TAGS = ["script", "iframe", "frame", "frameset", "object", "embed", "form", "input", "button", "textarea", "select", "base", "meta", "link"];

/** Sanitises markup with a loaded sanitiser. */
export function sanitizeWith(p: DOMPurify, html: string, opts: SanitizeOptions = {}): string {
  const config: Config = {
    FORBID_TAGS: opts.keepStyles ? FORBID_TAGS : [...FORBID_TAGS, "style"],
    FORBID_ATTR: opts.keepStyles ? ["srcset", "action", "formaction"] : ["style", "srcset", "action", "formaction"],
    ALLOW_DATA_ATTR: true,
    ADD_TAGS: opts.keepStyles ? ["style"] : [],
    // Images may come from the web (data URLs only on images, as the sanitiser allows), or the project's files through the asset scheme.
    ALLOWED_URI_REGEXP: /^(?:(?:https?|mailto|kivoasset):|#|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i,
  };
  return p.sanitize(html, { ...config, RETURN_TRUSTED_TYPE: false }) as unknown as string;
}

/** Sanitises markup, loading the sanitiser when needed. */
export async function sanitizeHtml(html: string, opts: SanitizeOptions = {}): Promise<string> {
  return sanitizeWith(await loadSanitizer(), html, opts);
}
