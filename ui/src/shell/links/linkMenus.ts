/**
 * The context menu of links anywhere in the window, and of addresses in
 * terminal text. The menu's items come from a link-menu module that the
 * browser area may replace; until it does, a small one offers opening and
 * copying.
 */
import { peek } from "../slots/table";
import { openWindowMenu, registerMenuProvider, useWindowMenu } from "../window/menus";
import type { LinkProfile, LinkMenuRequest, LinkMenuModule } from "../slots/types";
export type { LinkProfile, LinkMenuRequest, LinkMenuModule } from "../slots/types";

export function currentLinkProfiles(): LinkProfile[] {
  try {
    return peek("linkProfiles")?.() ?? [];
  } catch {
    return [];
  }
}

// The basic menu asks the link opener what each link does; both load with the menu, not with the window.
const basicModule = (): Promise<LinkMenuModule> => import("./basicMenu").then((m) => ({ linkMenu: m.basicLinkMenu }));
let loaded: LinkMenuModule | null = null;
let loading: Promise<void> | null = null;
let loadedFrom: (() => Promise<LinkMenuModule>) | null = null;

/** The browser area's link menu when it provides one, else the basic menu; loaded again when the provider changes. */
function loadModule(): Promise<void> {
  const moduleLoader = peek("linkMenuModule") ?? basicModule;
  if (moduleLoader !== loadedFrom) {
    loadedFrom = moduleLoader;
    loaded = null;
    loading = null;
  }
  loading ??= moduleLoader().then(
    (m) => {
      // A module whose provider was replaced while it loaded is not the one to offer.
      if (loadedFrom === moduleLoader) loaded = m;
    },
    () => {
      // A failed load is tried again on the next right click.
      if (loadedFrom === moduleLoader) loading = null;
    },
  );
  return loading;
}

const ADDRESS_RE = /(?:https?:\/\/|mailto:)[^\s"'<>`]+/g;

/** The address in `text` that covers character `offset`, trailing punctuation left out. */
export function addressAt(text: string, offset: number): string | null {
  for (const m of text.matchAll(ADDRESS_RE)) {
    const url = m[0].replace(/[.,;:!?)\]}]+$/, "");
    const start = m.index ?? 0;
    if (offset >= start && offset <= start + url.length) return url;
  }
  return null;
}

function addressUnderPointer(container: Element, event: MouseEvent): string | null {
  const doc = container.ownerDocument as Document & {
    caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
    caretRangeFromPoint?: (x: number, y: number) => Range | null;
  };
  let node: Node | null = null;
  let offset = 0;
  const pos = doc.caretPositionFromPoint?.(event.clientX, event.clientY);
  if (pos) {
    node = pos.offsetNode;
    offset = pos.offset;
  } else {
    const range = doc.caretRangeFromPoint?.(event.clientX, event.clientY);
    if (range) {
      node = range.startContainer;
      offset = range.startOffset;
    }
  }
  if (node && node.nodeType === Node.TEXT_NODE && container.contains(node)) return addressAt(node.textContent ?? "", offset);
  // Without a caret position, a line holding exactly one address is clear enough.
  const all = [...(container.textContent ?? "").matchAll(ADDRESS_RE)];
  return all.length === 1 ? addressAt(container.textContent ?? "", all[0].index ?? 0) : null;
}

let installed: (() => void) | null = null;

/** Without an idle moment the menu's module still loads this soon after start. */
export const LINK_MENU_LOAD_MS = 1500;

let idleLoad: (() => void) | null = null;

/** The menu's module loads when the window is first idle, so that a right click finds it in. */
function loadWhenIdle(): () => void {
  const g = globalThis as {
    requestIdleCallback?: (fn: () => void, o?: { timeout: number }) => number;
    cancelIdleCallback?: (id: number) => void;
  };
  if (g.requestIdleCallback) {
    const id = g.requestIdleCallback(() => void loadModule(), { timeout: LINK_MENU_LOAD_MS });
    return () => g.cancelIdleCallback?.(id);
  }
  const timer = setTimeout(() => void loadModule(), LINK_MENU_LOAD_MS);
  return () => clearTimeout(timer);
}

/** How long after a menu that waited for its module is shown its press's tail click is still held back. */
const TAIL_HOLD_MS = 1000;

/**
 * The press that asks for a menu may end in a plain click on what lies under the pointer (the
 * link itself). A shown menu holds that click back itself; until the waiting menu is shown, a
 * click that follows no press since the right click is held back here, so that the link does
 * not open. A click from the keyboard has no click count and passes.
 */
function holdTailClick(until: Promise<unknown>, event: MouseEvent): void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const done = () => {
    clearTimeout(timer);
    window.removeEventListener("pointerdown", done, true);
    window.removeEventListener("click", onClick, true);
    window.removeEventListener("auxclick", onClick, true);
  };
  const onClick = (e: MouseEvent) => {
    // Where the engine's own menu took the right click, its tail is the engine's business.
    if (e.detail === 0 || !event.defaultPrevented) return;
    e.stopPropagation();
    e.preventDefault();
    done();
  };
  window.addEventListener("pointerdown", done, true);
  window.addEventListener("click", onClick, true);
  window.addEventListener("auxclick", onClick, true);
  const later = () => {
    timer = setTimeout(done, TAIL_HOLD_MS);
  };
  until.then(later, later);
}

/** Counts right clicks on links, so that only the last one waiting for the module opens its menu. */
let asks = 0;

/**
 * A right click that comes before the menu's module is in: the module is loaded and the menu
 * then opens where the click was. It does not open when the user has pressed elsewhere since,
 * when the engine's own menu took the click, or over another menu that opened meanwhile.
 */
function openWhenLoaded(request: LinkMenuRequest, event: MouseEvent): void {
  const ask = asks;
  let pressed = false;
  const onPress = () => {
    pressed = true;
  };
  const { clientX, clientY } = event;
  const ready = loadModule();
  holdTailClick(ready, event);
  // The right press came before this event; only a later one means the user went on.
  window.addEventListener("pointerdown", onPress, true);
  void ready.then(() => {
    window.removeEventListener("pointerdown", onPress, true);
    if (ask !== asks || pressed || !event.defaultPrevented || !loaded) return;
    if (useWindowMenu.getState().menu) return;
    openWindowMenu(clientX, clientY, loaded.linkMenu({ ...request, profiles: currentLinkProfiles() }));
  });
}

/**
 * Offers the link menu for every link and terminal address of the window; once per page.
 * A right click that comes before the menu's module is in loads it and opens the menu then.
 */
export function installLinkMenus(): () => void {
  if (installed) return installed;
  idleLoad = loadWhenIdle();
  const off = registerMenuProvider((element, event) => {
    const anchor = element.closest("a[href]");
    const terminal = anchor ? null : element.closest("[data-link-text]");
    if (!anchor && !terminal) return null;
    let request: LinkMenuRequest | null;
    if (anchor) {
      const href = anchor.getAttribute("href") ?? "";
      if (href === "" || href.startsWith("#")) return null;
      const url = (anchor as HTMLAnchorElement).href || href;
      request = { url, text: anchor.textContent ?? "", source: "page", surface: "document", profiles: [] };
    } else {
      const url = addressUnderPointer(terminal!, event);
      request = url ? { url, text: url, source: "file", surface: "terminal", profiles: [] } : null;
    }
    if (!request) return null;
    asks += 1;
    if (!loaded || loadedFrom !== (peek("linkMenuModule") ?? basicModule)) {
      openWhenLoaded(request, event);
      return null;
    }
    return loaded.linkMenu({ ...request, profiles: currentLinkProfiles() });
  });
  installed = () => {
    off();
    idleLoad?.();
    idleLoad = null;
    installed = null;
  };
  return installed;
}

/** Forgets the module and the provider; for tests. */
export function resetLinkMenusForTests(): void {
  installed?.();
  loadedFrom = null;
  loaded = null;
  loading = null;
}
