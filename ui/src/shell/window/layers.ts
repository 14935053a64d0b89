/** The window-wide handlers the page installs before its boot: menus, links, the focus model and the command layer. */
import { backend } from "../../native";
import { installCommandLayer } from "../commands/mount";
import { installLinkMenus } from "../links/linkMenus";
import { openLink } from "../links/links";
import { installFocusModel } from "../stage/focusModel";
import { installWindowMenus } from "./menus";

/** Takes over link clicks that would navigate the window away. */
export function installLinkClicks(): () => void {
  const handler = (event: MouseEvent) => {
    if (event.defaultPrevented || (event.button !== 0 && event.button !== 1)) return;
    const anchor = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!(anchor instanceof HTMLAnchorElement)) return;
    const raw = anchor.getAttribute("href") ?? "";
    if (anchor.hasAttribute("download") || raw === "" || raw.startsWith("#")) return;
    let url: URL;
    try {
      url = new URL(raw, anchor.baseURI);
    } catch {
      return;
    }
    if (url.protocol === "javascript:") return;
    if ((url.protocol === "http:" || url.protocol === "https:") && url.origin === location.origin) return;
    event.preventDefault();
    const text = url.toString();
    if (/^tel:/i.test(text)) {
      backend.openUrl(text).catch(() => {});
    } else if (/^(https?|mailto):/i.test(text)) {
      openLink(text, { source: "app" }).catch(() => {});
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

