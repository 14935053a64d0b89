/**
 * The addresses other parts of the window claim: a web app registers a handler for the pages it
 * owns, and a click on such a link may open there. Kept apart from the link opener so that an
 * area can register at start without loading the opener.
 */

export interface LinkItem {
  label: string;
  open: () => void | Promise<void>;
}
export interface LinkHandler {
  id: string;
  priority?: number;
  match: (url: string) => LinkItem | LinkItem[] | null | undefined;
}

const handlers = new Map<string, LinkHandler>();

export function registerLinkHandler(handler: LinkHandler): () => void {
  handlers.set(handler.id, handler);
  return () => {
    if (handlers.get(handler.id) === handler) handlers.delete(handler.id);
  };
}

export function linkHandlersFor(url: string, skipped: readonly string[] = []): LinkItem[] {
  const list = [...handlers.values()].filter((h) => !skipped.includes(h.id));
  list.sort((a, b) => (a.priority ?? 100) - (b.priority ?? 100));
  const out: LinkItem[] = [];
  for (const h of list) {
    try {
      const m = h.match(url);
      if (Array.isArray(m)) out.push(...m);
      else if (m) out.push(m);
    } catch {
      // A handler that throws offers nothing.
    }
  }
  return out;
}
