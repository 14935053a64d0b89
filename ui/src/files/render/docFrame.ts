/**
 * Documents for frames that show outside markup (Word documents, notebook
 * outputs): sanitised, under a policy that loads nothing but inline styles and
 * data images, in a frame that may not run scripts, submit forms or navigate.
 */
import { safeImageDataUrl, sanitizeHtml } from "./sanitize";

export const DOC_FRAME_CSP = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";
/** Same origin only so that the interface can size the frame and tame its menu; no scripts run. */
export const DOC_FRAME_SANDBOX = "allow-same-origin";

/** An image source kept only when it is a data address of a raster image. */
export const keepDataImage = (value: string): string | null => safeImageDataUrl(value);

/** The markup sanitised for a document frame: styles kept, links inert, only data images. */
export function docMarkup(markup: string): string {
  return sanitizeHtml(markup, { keepStyle: true, stripNavHref: true, resolveSrc: keepDataImage });
}

/** A complete document for a frame's srcdoc. */
export function docSrcdoc(markup: string, extraHead: string): string {
  return (
    "<!doctype html><html><head>" +
    `<meta http-equiv="Content-Security-Policy" content="${DOC_FRAME_CSP}">` +
    '<meta charset="utf-8">' +
    extraHead +
    "</head><body>" +
    docMarkup(markup) +
    "</body></html>"
  );
}

function editable(target: EventTarget | null): boolean {
  const el = target as Element | null;
  if (!el || typeof el.closest !== "function") return false;
  return el.closest("input,textarea,select,[contenteditable=''],[contenteditable=true]") !== null;
}

/** The window's own menu rule inside a frame: the browser's menu only over text fields and selections. */
export function suppressContextMenu(doc: Document): () => void {
  const onMenu = (e: Event) => {
    if (editable(e.target)) return;
    const sel = doc.getSelection?.();
    if (sel && sel.toString().trim() !== "") return;
    e.preventDefault();
  };
  doc.addEventListener("contextmenu", onMenu);
  return () => doc.removeEventListener("contextmenu", onMenu);
}
