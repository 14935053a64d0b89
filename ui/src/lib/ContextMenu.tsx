/** The context menu and its hook: placement inside the window, keyboard movement, focus return. */
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ComponentType, type ReactNode } from "react";
import { joinClasses } from "./color";
import { createPortal } from "react-dom";
import { LAYER } from "./layers";
import { formatShortcut } from "./shortcut";

/** One row of a menu. */
export interface MenuItem {
  id?: string;
  label: string;
  run?: () => void;
  shortcut?: string;
  checked?: boolean;
  disabled?: boolean;
  danger?: boolean;
  separatorBefore?: boolean;
  header?: string;
  hint?: string;
  /** The row's tooltip, for instance why it is disabled. */
  title?: string;
  icon?: ComponentType<{ size?: number }>;
  glyph?: string;
  swatch?: { background: string; color: string; text: string };
}

/** The menu keeps this far inside every window edge. */
const EDGE_PX = 8;
/** A click on the anchor this soon after a press that closed the menu is swallowed. */
const ANCHOR_CLICK_MS = 400;

/** Where the keyboard goes when an anchor's menu closes, when that is not the anchor itself. */
const focusReturns = new WeakMap<HTMLElement, () => HTMLElement | null | undefined>();

/**
 * Lets an anchor name the element that gets the keyboard back when its menu closes, instead of
 * the anchor: an anchor that may be drawn away while its menu is open (a button that exists
 * only while something overflows) answers a place that is still there. The answer is asked
 * for at closing; nothing, or an element no longer in the page, leaves it with the anchor.
 * `null` forgets the anchor's target.
 */
export function setMenuFocusReturn(anchor: HTMLElement, target: (() => HTMLElement | null | undefined) | null): void {
  if (target) focusReturns.set(anchor, target);
  else focusReturns.delete(anchor);
}

/** What gets the keyboard back from a menu opened by `invoker`: its registered target, else itself. */
function focusReturnOf(invoker: HTMLElement | null, anchor: HTMLElement | null | undefined): HTMLElement | null {
  const instead = anchor && invoker === anchor ? focusReturns.get(anchor)?.() : null;
  if (instead?.isConnected) return instead;
  return invoker?.isConnected ? invoker : null;
}

/**
 * An element's accessible name, computed simply: the text of the elements its
 * `aria-labelledby` names, else its `aria-label`, else its own text; undefined when all are blank.
 */
export function accessibleNameOf(el: Element | null | undefined): string | undefined {
  if (!el) return undefined;
  const clean = (text: string | null | undefined) => (text ?? "").replace(/\s+/g, " ").trim();
  const ids = clean(el.getAttribute("aria-labelledby")).split(" ").filter(Boolean);
  const byIds = clean(ids.map((id) => el.ownerDocument.getElementById(id)?.textContent ?? "").join(" "));
  if (byIds !== "") return byIds;
  const own = clean(el.getAttribute("aria-label"));
  if (own !== "") return own;
  return clean(el.textContent) || undefined;
}

export interface ContextMenuProps {
  x: number;
  y: number;
  items: MenuItem[];
  onClose: () => void;
  anchor?: HTMLElement | null;
  label?: string;
}

export function ContextMenu({ x, y, items, onClose, anchor, label }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  const invoker = useRef<HTMLElement | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  // Placed from its laid-out size, and again whenever that size or the window's changes (rows
  // drawn in a face that arrived late, a window made smaller): every row stays inside the
  // window. A menu taller than the window is as tall as the window allows and scrolls.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const place = () => {
      const r = el.getBoundingClientRect();
      const left = Math.max(EDGE_PX, Math.min(x, window.innerWidth - EDGE_PX - r.width));
      const top = Math.max(EDGE_PX, Math.min(y, window.innerHeight - EDGE_PX - r.height));
      setPos((p) => (p.left === left && p.top === top ? p : { left, top }));
    };
    place();
    const sized = typeof ResizeObserver !== "undefined" ? new ResizeObserver(place) : null;
    sized?.observe(el);
    window.addEventListener("resize", place);
    return () => {
      sized?.disconnect();
      window.removeEventListener("resize", place);
    };
  }, [x, y, items]);

  useEffect(() => {
    const active = document.activeElement;
    invoker.current = anchor ?? (active instanceof HTMLElement && active !== document.body ? active : null);
    if (anchor) {
      if (!anchor.hasAttribute("aria-haspopup")) anchor.setAttribute("aria-haspopup", "menu");
      anchor.setAttribute("aria-expanded", "true");
    }
    const first = ref.current?.querySelector<HTMLElement>('[role^="menuitem"]:not([disabled])');
    first?.focus({ preventScroll: true });
    const menuEl = ref.current;
    return () => {
      if (anchor) anchor.setAttribute("aria-expanded", "false");
      const now = document.activeElement;
      if (!now || now === document.body || (menuEl && menuEl.contains(now)) || !now.isConnected) {
        focusReturnOf(invoker.current, anchor)?.focus({ preventScroll: true });
      }
    };
  }, [anchor]);

  // Before the menu can be seen: a menu opened from a promise (after an address is read) is
  // drawn before the passive effects run, and an Escape or a press in that gap was lost.
  useLayoutEffect(() => {
    // The press that opened the menu (a right button, a long press) may still end in a click
    // on what lies under the pointer, reported as a plain click; that click is not the user's
    // choice and must neither close the menu nor act on the element under it. A click that
    // follows no press since the menu opened is that tail; one from the keyboard has no press
    // either but has no click count.
    let pressed = false;
    const onDown = () => {
      pressed = true;
    };
    const onTail = (e: MouseEvent) => {
      if (pressed || e.detail === 0) return;
      const t = e.target as Node | null;
      if (ref.current && t && ref.current.contains(t)) return;
      e.stopPropagation();
      e.preventDefault();
    };
    const onPress = (e: PointerEvent | MouseEvent) => {
      const t = e.target as Node | null;
      if (ref.current && t && ref.current.contains(t)) return;
      if (anchor && t && anchor.contains(t)) {
        e.stopPropagation();
        e.preventDefault();
        const until = Date.now() + ANCHOR_CLICK_MS;
        const swallow = (c: MouseEvent) => {
          if (Date.now() <= until && anchor.contains(c.target as Node)) {
            c.stopPropagation();
            c.preventDefault();
          }
          window.removeEventListener("click", swallow, true);
        };
        window.addEventListener("click", swallow, true);
      }
      closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" || e.key === "Tab") {
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
        }
        closeRef.current();
      }
    };
    const onBlur = () => closeRef.current();
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("click", onTail, true);
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("click", onTail, true);
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [anchor]);

  const move = (e: React.KeyboardEvent) => {
    const list = [...(ref.current?.querySelectorAll<HTMLElement>('[role^="menuitem"]:not([disabled])') ?? [])];
    if (list.length === 0) return;
    const i = list.indexOf(document.activeElement as HTMLElement);
    let next: number | null = null;
    if (e.key === "ArrowDown") next = (i + 1) % list.length;
    else if (e.key === "ArrowUp") next = (i - 1 + list.length) % list.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = list.length - 1;
    if (next === null) return;
    e.preventDefault();
    e.stopPropagation();
    // In a menu that scrolls, the row the keys reach is scrolled into the menu's view: Up from
    // the first row lands on the last, which is below the menu's bottom edge.
    const row = list[next]!;
    row.focus({ preventScroll: true });
    row.scrollIntoView?.({ block: "nearest" });
  };

  // The keyboard goes back to what opened the menu before the chosen entry runs: a question
  // the entry asks opens while the menu is still going away, and takes what held the keyboard
  // as the place to give it back to once answered (with the entry's row gone, that was nowhere).
  const handBack = () => {
    focusReturnOf(invoker.current, anchor)?.focus({ preventScroll: true });
  };

  const stop = (e: React.SyntheticEvent) => e.stopPropagation();
  // In the body, not inside the view that opened it: a view's frame is placed with a
  // transform, which would make it the menu's frame too and move the menu by the view's offset.
  return createPortal(
    <div
      ref={ref}
      role="menu"
      aria-label={label || accessibleNameOf(anchor)}
      data-overlay=""
      onKeyDown={move}
      onPointerDown={stop}
      onMouseDown={stop}
      onClick={stop}
      onDoubleClick={stop}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
      // Above the toasts and the panels (lib/layers): a menu the user opened is what they are reading now.
      style={{ left: pos.left, top: pos.top, maxHeight: "calc(100vh - 16px)", zIndex: LAYER.menu }}
      className="animate-in fixed min-w-[200px] overflow-y-auto rounded-lg border border-line bg-card py-1 text-[13px] shadow-pop"
    >
      {items.map((item, i) => (
        <MenuRow key={item.id ?? `${i}:${item.label}`} item={item} onClose={onClose} onChoose={handBack} />
      ))}
    </div>,
    document.body,
  );
}

function MenuRow({ item, onClose, onChoose }: { item: MenuItem; onClose: () => void; onChoose?: () => void }) {
  const Icon = item.icon;
  let lead: ReactNode;
  if (item.swatch) {
    lead = (
      <span style={{ background: item.swatch.background, color: item.swatch.color }} className="inline-flex h-4 w-4 items-center justify-center rounded text-[8px]">
        {item.swatch.text}
      </span>
    );
  } else if (item.glyph) lead = <span className="inline-flex w-3.5 justify-center">{item.glyph}</span>;
  else if (Icon) lead = <Icon size={14} />;
  else lead = <span className="inline-block w-3.5" />;
  return (
    <>
      {item.separatorBefore && <div role="separator" className="my-1 border-t border-line" />}
      {item.header && <div className="px-3 pt-1.5 pb-0.5 text-[10px] font-semibold tracking-wide text-faint uppercase">{item.header}</div>}
      <button
        type="button"
        role={item.checked !== undefined ? "menuitemcheckbox" : "menuitem"}
        {...(item.checked !== undefined ? { "aria-checked": item.checked } : {})}
        disabled={item.disabled}
        title={item.title}
        onClick={() => {
          onChoose?.();
          onClose();
          item.run?.();
        }}
        className={joinClasses(
          "flex w-full items-center gap-2 px-3 py-1 text-left outline-none hover:bg-hover focus:bg-hover disabled:opacity-40",
          item.danger ? "text-danger" : "text-fg",
        )}
      >
        {lead}
        <span className={joinClasses("flex-1 truncate", item.checked && "font-semibold")}>{item.label}</span>
        {item.hint && <span className="max-w-[160px] truncate text-faint">{formatShortcut(item.hint)}</span>}
        {item.checked && <span aria-hidden>✓</span>}
        {item.shortcut && <span className="text-faint">{formatShortcut(item.shortcut)}</span>}
      </button>
    </>
  );
}

interface MenuState {
  x: number;
  y: number;
  items: MenuItem[];
  anchor: HTMLElement | null;
  label?: string;
}

/**
 * Opens a context menu from a component; the caller renders `node`. A `label` given to `open`
 * or `openAt` names the menu; without one it is named after its anchor.
 */
export function useContextMenu() {
  const [state, setState] = useState<MenuState | null>(null);
  const close = useCallback(() => setState(null), []);
  const open = useCallback(
    (event: { clientX: number; clientY: number; type?: string; currentTarget?: EventTarget | null }, items: MenuItem[], label?: string) => {
      const anchor = event.type === "contextmenu" ? null : event.currentTarget instanceof HTMLElement ? event.currentTarget : null;
      setState({ x: event.clientX, y: event.clientY, items, anchor, label });
    },
    [],
  );
  const openAt = useCallback((x: number, y: number, items: MenuItem[], anchor?: HTMLElement | null, label?: string) => {
    setState({ x, y, items, anchor: anchor ?? null, label });
  }, []);
  // Entries that could only be known after the menu opened: swapped in while that menu still shows.
  const replace = useCallback((from: MenuItem[], to: MenuItem[]) => {
    setState((s) => (s && s.items === from ? { ...s, items: to } : s));
  }, []);
  const node = state ? <ContextMenu x={state.x} y={state.y} items={state.items} anchor={state.anchor} label={state.label} onClose={close} /> : null;
  return { open, openAt, close, replace, node };
}
