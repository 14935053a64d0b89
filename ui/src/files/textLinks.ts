/**
 * Web and mail addresses in plain text: found under the pointer and opened with
 * the command key held, as in a terminal, so that ordinary clicks still place the caret.
 */
import { gestureOf, runGestureNow } from "../shell/links/links";

/** Text collected around the caret is kept to about this much either side. */
const CONTEXT_CHARS = 4000;
// The schemes as written, in lower case: "HTTP://" does not start an address.
const ADDRESS = /\b(?:https?:\/\/|mailto:)[^\s<>"'`)\]}]+/g;
const TRAILING = /[.,;:!?]+$/;

/** The address in a line that covers a column, or null. */
export function urlInLine(line: string, column: number): string | null {
  for (const m of line.matchAll(ADDRESS)) {
    const url = m[0].replace(TRAILING, "");
    const start = m.index!;
    if (start <= column && start + url.length >= column) return url;
  }
  return null;
}

function caretAt(x: number, y: number): { node: Node; offset: number } | null {
  const doc = document as Document & {
    caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
    caretRangeFromPoint?: (x: number, y: number) => Range | null;
  };
  if (doc.caretPositionFromPoint) {
    const p = doc.caretPositionFromPoint(x, y);
    return p ? { node: p.offsetNode, offset: p.offset } : null;
  }
  const r = doc.caretRangeFromPoint?.(x, y);
  return r ? { node: r.startContainer, offset: r.startOffset } : null;
}

/** The address under a point of an element marked data-link-text, or null. */
export function urlAtPoint(x: number, y: number): string | null {
  const caret = caretAt(x, y);
  if (!caret || caret.node.nodeType !== Node.TEXT_NODE) return null;
  const host = (caret.node.parentElement as Element | null)?.closest("[data-link-text]");
  if (!host) return null;
  // Line numbers (hidden from assistive technology) are no part of the text, and the rows of a
  // long text's list hold one line each with no "\n" between them: without both, an address at
  // the start of a line is glued to its number and one at the end runs into the next row.
  const walker = document.createTreeWalker(host, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => {
      const hidden = n.parentElement?.closest('[aria-hidden="true"]');
      return hidden && host.contains(hidden) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT;
    },
  });
  let before = "";
  let after = "";
  let seen = false;
  let row: Element | null | undefined;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const at = n.parentElement?.closest("[data-line]") ?? null;
    let t = n.nodeValue ?? "";
    if (row !== undefined && at !== row) t = "\n" + t;
    row = at;
    if (!seen && n !== caret.node) {
      before += t;
      if (before.length > 2 * CONTEXT_CHARS) before = before.slice(-CONTEXT_CHARS);
      continue;
    }
    if (n === caret.node) {
      seen = true;
      const offset = caret.offset + t.length - (n.nodeValue ?? "").length;
      before += t.slice(0, offset);
      after = t.slice(offset);
    } else after += t;
    if (after.includes("\n") || after.length > CONTEXT_CHARS) break;
  }
  const head = before.slice(before.lastIndexOf("\n") + 1);
  const nl = after.indexOf("\n");
  const line = head + (nl >= 0 ? after.slice(0, nl) : after);
  return urlInLine(line, head.length);
}

/** Opens the address under a click made with the command key; answers whether it did. */
export function openLinkAtClick(event: MouseEvent | React.MouseEvent): boolean {
  const gesture = gestureOf(event, "terminal");
  if (gesture === null) return false;
  const url = urlAtPoint(event.clientX, event.clientY);
  if (!url) return false;
  event.preventDefault();
  void runGestureNow(gesture, url, "file");
  return true;
}
