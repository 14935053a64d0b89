/** The window-wide handlers the page installs before its boot: menus, links, the focus model and the command layer. */
import { backend } from "../../native";
import { installCommandLayer } from "../commands/mount";
import { installLinkMenus } from "../links/linkMenus";
import { clickLink, hoverTitle } from "../links/links";
import { installFocusModel } from "../stage/focusModel";
import { installWindowMenus } from "./menus";

/** The window's own link under an event, when a click on it would navigate the window away. */
function outsideLink(event: Event): { anchor: HTMLAnchorElement; url: string } | null {
  const anchor = event.target instanceof Element ? event.target.closest("a[href]") : null;
  if (!(anchor instanceof HTMLAnchorElement)) return null;
  const raw = anchor.getAttribute("href") ?? "";
  if (anchor.hasAttribute("download") || raw === "" || raw.startsWith("#")) return null;
  let url: URL;
  try {
    url = new URL(raw, anchor.baseURI);
  } catch {
    return null;
  }
  if (url.protocol === "javascript:") return null;
  if ((url.protocol === "http:" || url.protocol === "https:") && url.origin === location.origin) return null;
  return { anchor, url: url.toString() };
}

/**
 * Takes over link clicks that would navigate the window away: a click follows its gesture
 * (Shift the other browser, Alt a copy), a middle click opens as a plain click; the pointer over
 * such a link gives it the tooltip that says what a click does.
 */
export function installLinkClicks(): () => void {
  const handler = (event: MouseEvent) => {
    if (event.defaultPrevented || (event.button !== 0 && event.button !== 1)) return;
    const link = outsideLink(event);
    if (!link) return;
    event.preventDefault();
    if (/^tel:/i.test(link.url)) {
      backend.openUrl(link.url).catch(() => {});
    } else if (/^(https?|mailto):/i.test(link.url)) {
      const gesture = event.button === 1 ? { button: 0, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false } : event;
      void clickLink(link.url, gesture, "document", "app").catch(() => {});
    }
  };
  const over = (event: MouseEvent) => {
    const link = outsideLink(event);
    if (link) hoverTitle(link.anchor, "document");
  };
  window.addEventListener("click", handler);
  window.addEventListener("auxclick", handler);
  window.addEventListener("mouseover", over);
  return () => {
    window.removeEventListener("click", handler);
    window.removeEventListener("auxclick", handler);
    window.removeEventListener("mouseover", over);
  };
}

let layers: (() => void) | null = null;

/**
 * The window-wide handlers: menus, link menus and clicks, the focus model and the command layer.
 * The page installs them before the boot starts, so that the boot's first changes already meet
 * them; the root keeps them while it is mounted. Installed once; the answer removes them.
 */
export function installWindowLayers(): () => void {
  if (layers) return layers;
  const off = [installWindowMenus(), installLinkMenus(), installLinkClicks(), installFocusModel(), installCommandLayer()];
  const remove = () => {
    if (layers !== remove) return;
    layers = null;
    off.forEach((f) => f());
  };
  layers = remove;
  return remove;
}

