/** The window-wide handlers the root installs before its boot: menus, links, the focus model and the command layer. */
import { backend } from "../../native";
import { installCommandLayer } from "../commands/mount";
import { installLinkMenus } from "../links/linkMenus";
import { openLink } from "../links/open";
import { installFocusModel } from "../stage/focusModel";
import { installSeenTracking } from "../stage/views/seen";
import { installFileFocusRouting } from "./fileFocus";
import { installWindowMenus } from "./menus";

/** The window's own link under an event, when a click on it would navigate the window away. */
function outsideLink(event: Event): { url: string } | null {
  const anchor = event.target instanceof Element ? event.target.closest("a[href]") : null;
  if (!(anchor instanceof HTMLAnchorElement)) return null;
  const raw = anchor.getAttribute("href") ?? "";
  if (anchor.hasAttribute("download") || raw.startsWith("#")) return null;
  // An empty address is taken and opens nothing: left to the engine it would load the window's
  // own page again, and everything not yet saved in it would go.
  if (raw.trim() === "") return { url: "" };
  let url: URL;
  try {
    url = new URL(raw, anchor.baseURI);
  } catch {
    return null;
  }
  if (url.protocol === "javascript:") return null;
  if ((url.protocol === "http:" || url.protocol === "https:") && url.origin === location.origin) return null;
  return { url: url.toString() };
}

/**
 * Takes over link clicks that would navigate the window away. A primary or middle click on such a
 * link opens it through the link opener, whatever keys are held: the window's own links carry no
 * gestures (containers that give their links gestures take those clicks first). A "tel:" address
 * goes to the system's handler.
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
      openLink(link.url, { source: "app" }).catch(() => {});
    }
  };
  window.addEventListener("click", handler);
  window.addEventListener("auxclick", handler);
  return () => {
    window.removeEventListener("click", handler);
    window.removeEventListener("auxclick", handler);
  };
}

let layers: (() => void) | null = null;

/**
 * The window-wide handlers: menus, link menus and clicks, the focus model, the file-focus routing,
 * the command layer and the seen registry's tracking.
 * The root installs them before its boot starts, so that the boot's first changes already meet
 * them, and keeps them while it is mounted. Installed once; the answer removes them.
 */
export function installWindowLayers(): () => void {
  if (layers) return layers;
  const off = [installWindowMenus(), installLinkMenus(), installLinkClicks(), installFocusModel(), installFileFocusRouting(), installCommandLayer()];
  // What the terminal and pull-request views show is seen only while this window is in front and
  // shown: the registry follows the focus model's window focus, the page's visibility and the
  // desktop shell's focus events, once for the page (it stays when the layers are removed).
  installSeenTracking();
  const remove = () => {
    if (layers !== remove) return;
    layers = null;
    off.forEach((f) => f());
  };
  layers = remove;
  return remove;
}

