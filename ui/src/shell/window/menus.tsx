/**
 * Window-wide context menus: providers offer menus for any element (links,
 * for example), the window shows one menu, and the keyboard opens menus too.
 */
import { create } from "zustand";
import { ContextMenu, type MenuItem } from "../../lib/ContextMenu";
import { isTextEntry } from "../../lib/focusable";
import { peek } from "../slots/table";

type MenuItems = MenuItem[] | null | undefined;

/** Offers a menu for an element, or nothing; an empty list lets the providers after it answer. */
export type MenuProvider = (element: Element, event: MouseEvent) => MenuItems;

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
 * Shows `items` at (x, y); an empty list shows nothing. With `anchor` (the button that opened
 * it), the button says the menu is expanded, gets the focus back when it closes, and a click on
 * it while open only closes it.
 */
export function openWindowMenu(x: number, y: number, items: MenuItem[], options: { anchor?: HTMLElement | null } = {}): void {
  if (items.length === 0) return;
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

/** The first non-empty list that the providers answer for the element, asked in registration order. */
function firstMenu(list: readonly MenuProvider[], el: Element, event: MouseEvent): MenuItem[] | null {
  for (const provider of list) {
    let items: MenuItems;
    try {
      items = provider(el, event);
    } catch {
      // One broken provider must not keep the others' menus (or the engine's policy) away.
      items = null;
    }
    if (items && items.length > 0) return items;
  }
  return null;
}

export function installWindowMenus(): () => void {
  const onContext = (event: MouseEvent) => {
    if (event.defaultPrevented) return;
    const el = event.target instanceof Element ? event.target : event.target instanceof Node ? event.target.parentElement : null;
    const found = el ? firstMenu([...providers], el, event) : null;
    if (found) {
      event.preventDefault();
      openWindowMenu(event.clientX, event.clientY, found);
      return;
    }
    if (!(peek("nativeMenuPolicy") ?? basicNativeMenuPolicy)(event)) event.preventDefault();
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
