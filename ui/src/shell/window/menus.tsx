/**
 * Window-wide context menus: providers offer menus for any element (links,
 * for example), the window shows one menu, and the keyboard opens menus too.
 */
import { create } from "zustand";
import { ContextMenu, type MenuItem } from "../../lib/ContextMenu";
import { isTextEntry } from "../../lib/focusable";
import { peek } from "../slots/table";

type MenuItems = MenuItem[] | null | undefined;

/**
 * Offers a menu for an element, or nothing. A provider whose code comes in with its first menu
 * answers a promise: the window's menu opens where the click was once the items are there, and
 * an answer of no items lets the providers after it answer instead.
 */
export type MenuProvider = (element: Element, event: MouseEvent) => MenuItems | Promise<MenuItems>;

const providers: MenuProvider[] = [];
const keyboardEvents = new WeakSet<Event>();

interface WindowMenuState {
  menu: { x: number; y: number; items: MenuItem[]; anchor?: HTMLElement | null } | null;
}
export const useWindowMenu = create<WindowMenuState>()(() => ({ menu: null }));

export function registerMenuProvider(provider: MenuProvider): () => void {
  providers.push(provider);
  return () => {
    const i = providers.indexOf(provider);
    if (i >= 0) providers.splice(i, 1);
  };
}

/**
 * Shows `items` at (x, y). With `anchor` (the button that opened it), the button says the menu
 * is expanded, gets the focus back when it closes, and a click on it while open only closes it.
 */
export function openWindowMenu(
  x: number,
  y: number,
  items: MenuItem[],
  options: { allowEmpty?: boolean; anchor?: HTMLElement | null } = {},
): void {
  if (items.length === 0 && !options.allowEmpty) return;
  useWindowMenu.setState({ menu: { x, y, items, anchor: options.anchor ?? null } });
}

export function isKeyboardMenu(event: Event): boolean {
  return keyboardEvents.has(event);
}

/** Whether the engine's own menu may show, until the focus model answers: text entries, selected text, media and marked areas keep theirs. */
const basicNativeMenuPolicy = (event: MouseEvent): boolean => {
  const t = event.target instanceof Element ? event.target : null;
  if (!t) return false;
  if (isTextEntry(t) || t.closest("[data-native-menu]")) return true;
  if (t.closest("video, audio, img")) return true;
  const sel = window.getSelection();
  return sel !== null && !sel.isCollapsed && sel.toString().trim() !== "";
};


export function WindowMenuHost() {
  const menu = useWindowMenu((s) => s.menu);
  if (!menu) return null;
  return (
    <ContextMenu x={menu.x} y={menu.y} items={menu.items} anchor={menu.anchor} onClose={() => useWindowMenu.setState({ menu: null })} />
  );
}

/** How long after a later menu's items are in its press's tail click is still held back. */
const TAIL_HOLD_MS = 1000;

/**
 * The press that asks for a menu may end in a plain click on what lies under the pointer (a
 * link, say). The menu, once shown, holds that click back itself; a menu whose items come later
 * is not there yet, so until it is, a click that follows no press since the menu was asked for
 * is held back here. A click from the keyboard has no click count and passes.
 */
function holdTailClick(until: Promise<unknown>): void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const done = () => {
    clearTimeout(timer);
    window.removeEventListener("pointerdown", done, true);
    window.removeEventListener("click", onClick, true);
    window.removeEventListener("auxclick", onClick, true);
  };
  const onClick = (e: MouseEvent) => {
    if (e.detail === 0) return;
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

/**
 * The first non-empty list that the providers from `from` on answer for the element, asked in
 * order: at once, or a promise when a provider before the winner answers later.
 */
function firstMenu(list: readonly MenuProvider[], from: number, el: Element, event: MouseEvent): MenuItem[] | null | Promise<MenuItem[] | null> {
  for (let i = from; i < list.length; i++) {
    let items: MenuItems | Promise<MenuItems>;
    try {
      items = list[i]!(el, event);
    } catch {
      items = null;
    }
    if (items instanceof Promise) {
      return items.then(
        (later) => (later && later.length > 0 ? later : firstMenu(list, i + 1, el, event)),
        () => firstMenu(list, i + 1, el, event),
      );
    }
    if (items && items.length > 0) return items;
  }
  return null;
}

export function installWindowMenus(): () => void {
  const onContext = (event: MouseEvent) => {
    if (event.defaultPrevented) return;
    const el = event.target instanceof Element ? event.target : event.target instanceof Node ? event.target.parentElement : null;
    const found = el ? firstMenu([...providers], 0, el, event) : null;
    if (Array.isArray(found)) {
      event.preventDefault();
      openWindowMenu(event.clientX, event.clientY, found);
      return;
    }
    const nativeMenu = (peek("nativeMenuPolicy") ?? basicNativeMenuPolicy)(event);
    if (!nativeMenu) event.preventDefault();
    if (!(found instanceof Promise)) return;
    // No list yet: the engine's menu is decided now, as when no provider answers. Where it
    // shows, a list that comes later opens nothing over it; else the window's menu opens once
    // a provider has answered with items, and nothing when none does.
    if (nativeMenu) return;
    holdTailClick(found);
    const { clientX, clientY } = event;
    found.then(
      (items) => {
        if (items) openWindowMenu(clientX, clientY, items);
      },
      () => undefined,
    );
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.defaultPrevented) return;
    const menuKey = event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey && !event.metaKey && !event.ctrlKey && !event.altKey);
    if (!menuKey) return;
    const el = document.activeElement;
    if (!(el instanceof HTMLElement) || el === document.body || isTextEntry(el)) return;
    event.preventDefault();
    const r = el.getBoundingClientRect();
    const x = Math.round(r.left + Math.min(32, r.width / 2));
    const y = Math.round(r.top + Math.min(r.height, 28));
    const menuEvent = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, buttons: 2, clientX: x, clientY: y });
    keyboardEvents.add(menuEvent);
    el.dispatchEvent(menuEvent);
  };
  window.addEventListener("contextmenu", onContext);
  window.addEventListener("keydown", onKey);
  return () => {
    window.removeEventListener("contextmenu", onContext);
    window.removeEventListener("keydown", onKey);
  };
}
