/**
 * The menu of a link offered until the browser area brings its own: the apps that claim the
 * link, both browsers, the browser profiles, and copying.
 */
import type { MenuItem } from "../apps/registry";
import { copyWithToast } from "../clipboard";
import type { LinkMenuRequest } from "../slots/types";
import { classifyLink, defaultAppFor, defaultBrowserFor, linkHandlersFor, openLinkNow, otherBrowser } from "./links";

const browserName = (place: "builtin" | "system") => (place === "builtin" ? "kivo browser" : "system browser");

/** The menu offered until the browser area brings its own. */
export function basicLinkMenu(request: LinkMenuRequest): MenuItem[] {
  const c = classifyLink(request.url);
  if (c.kind === "unsafe") return [{ label: "Copy link", run: () => void copyWithToast(request.url, "Link copied") }];
  const items: MenuItem[] = [];
  if (c.kind === "app") {
    items.push({ label: "Open in its app", run: () => void openLinkNow(c.url, { source: request.source }) });
  } else {
    for (const handler of linkHandlersFor(c.url)) items.push({ label: handler.label, run: () => void handler.open() });
    if (c.kind !== "mailto") {
      const def = defaultBrowserFor(c.url);
      for (const place of [def, otherBrowser(def)]) {
        items.push({ label: `Open in ${browserName(place)}`, run: () => void openLinkNow(c.url, { source: request.source, target: place }) });
      }
      for (const p of request.profiles) {
        items.push({ label: `Open in ${p.name}`, run: () => void openLinkNow(c.url, { source: request.source, target: "builtin", session: p.id }) });
      }
    } else {
      items.push({ label: "Open in mail app", run: () => void openLinkNow(c.url, { source: request.source }) });
    }
    if (items.length > 0 && defaultAppFor(c.url)) items[0] = { ...items[0], hint: "default" };
  }
  items.push({ label: "Copy link", separatorBefore: true, run: () => void copyWithToast(c.url, "Link copied") });
  if (request.text.trim() !== "" && request.text.trim() !== c.url) {
    items.push({ label: "Copy link text", run: () => void copyWithToast(request.text.trim(), "Link text copied") });
  }
  return items;
}
