/**
 * The "More actions" button of a header: the app's buttons (and choice lists) that no longer
 * fit the header's right slot are cut off at the last one that fits and offered in a menu
 * instead, so that a narrow view loses none of its actions.
 */
import { useEffect, useLayoutEffect, useRef, useState, type ComponentType } from "react";
import { createPortal, flushSync } from "react-dom";
import { setMenuFocusReturn, useContextMenu, type MenuItem } from "../../lib/ContextMenu";

/** A button whose right edge is past the slot's by more than this is cut off (sub-pixel rounding is not). */
const EDGE_TOLERANCE_PX = 0.5;
/** A button's text up to this many characters, beside a label of its own, is its icon. */
const GLYPH_CHARS = 2;
/** The menu opens this far below the button. */
const MENU_GAP_PX = 4;

/** Index of the first button that passes the container's right edge, or -1 when all fit. */
export function firstOverflowing(limitRight: number, buttonRights: readonly number[]): number {
  return buttonRights.findIndex((right) => right > limitRight + EDGE_TOLERANCE_PX);
}

/** The menu entry's text for a hidden button: its accessible label, else its title, else its text. */
export function overflowLabel(button: HTMLElement): string {
  const label = button.getAttribute("aria-label")?.trim() || button.getAttribute("title")?.trim() || button.textContent?.trim() || "Action";
  const popup = button.getAttribute("aria-haspopup");
  return popup && popup !== "false" && !label.endsWith("…") ? `${label}…` : label;
}

/** A copy of a drawn icon, at the menu's size. */
function copiedIcon(picture: Element): ComponentType<{ size?: number }> {
  return function CopiedIcon({ size = 14 }) {
    const place = useRef<HTMLSpanElement>(null);
    useLayoutEffect(() => {
      const el = place.current;
      if (!el) return;
      const copy = picture.cloneNode(true) as HTMLElement | SVGElement;
      copy.setAttribute("width", String(size));
      copy.setAttribute("height", String(size));
      copy.style.width = `${size}px`;
      copy.style.height = `${size}px`;
      el.replaceChildren(copy);
      return () => el.replaceChildren();
    }, [size]);
    return <span ref={place} aria-hidden data-menu-icon="" className="inline-flex shrink-0 items-center justify-center" style={{ width: size, height: size }} />;
  };
}

/**
 * The hidden button's icon for its menu entry: the picture it draws, else its text when that is
 * a glyph or two beside a label of its own (⇣ for "Fetch"); nothing for a button made of words.
 */
export function overflowIcon(button: HTMLElement): Pick<MenuItem, "icon" | "glyph"> {
  const picture = button.querySelector("svg, img");
  if (picture) return { icon: copiedIcon(picture) };
  const text = button.textContent?.trim() ?? "";
  const named = button.getAttribute("aria-label")?.trim() || button.getAttribute("title")?.trim();
  if (named && text && text !== named && Array.from(text).length <= GLYPH_CHARS) return { glyph: text };
  return {};
}

function overflowItem(button: HTMLElement, at: () => { x: number; y: number }): MenuItem {
  const pressed = button.getAttribute("aria-pressed") ?? button.getAttribute("aria-checked");
  return {
    label: overflowLabel(button),
    ...overflowIcon(button),
    disabled: (button as HTMLButtonElement).disabled || button.getAttribute("aria-disabled") === "true",
    ...(pressed === "true" ? { checked: true } : pressed === "false" ? { checked: false } : {}),
    run: () => {
      const { x, y } = at();
      button.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, clientX: x, clientY: y }));
    },
  };
}

/**
 * The entries for a hidden choice list: its options in their order, the chosen one checked, as
 * the entries of a hidden radio group are; the list's name heads them.
 */
export function overflowChoices(select: HTMLSelectElement): MenuItem[] {
  const name = select.getAttribute("aria-label")?.trim() || select.getAttribute("title")?.trim() || "";
  return [...select.options].map((option, i) => ({
    label: option.textContent?.trim() || option.value,
    ...(i === 0 && name ? { header: name } : {}),
    checked: option.selected,
    disabled: select.disabled || option.disabled,
    run: () => {
      if (select.value === option.value) return;
      select.value = option.value;
      select.dispatchEvent(new Event("change", { bubbles: true }));
    },
  }));
}

/** The menu entries for the hidden controls, in their order in the header. */
export function overflowItems(hidden: readonly HTMLElement[], at: () => { x: number; y: number }): MenuItem[] {
  return hidden.flatMap((el) => (el instanceof HTMLSelectElement ? overflowChoices(el) : [overflowItem(el, at)]));
}

/** What the header may hide: its buttons, and the choice lists among them. */
const HIDEABLE = "button, select";
/** Marks the one piece of a header (no button) that stays in sight however narrow it gets. */
const KEEP_ATTR = "data-header-keep";
/** Marks a control taken out of the row's flow so that the kept piece after it stays in sight. */
const COLLAPSED_ATTR = "data-overflow-collapsed";

/** Takes `el` out of the row, and with it each holder (a group's frame) left with nothing shown. */
function collapse(el: HTMLElement, container: HTMLElement) {
  for (let at: HTMLElement | null = el; at && at !== container; at = at.parentElement) {
    if (at !== el && ![...at.children].every((c) => c.hasAttribute(COLLAPSED_ATTR))) break;
    at.setAttribute(COLLAPSED_ATTR, "");
    at.style.display = "none";
  }
}

function uncollapseAll(container: HTMLElement) {
  for (const el of container.querySelectorAll<HTMLElement>(`[${COLLAPSED_ATTR}]`)) {
    el.removeAttribute(COLLAPSED_ATTR);
    el.style.display = "";
  }
}

/**
 * Marks the buttons of `container` that do not fit and cuts the container off after the last that
 * does. The "More" button that then comes takes its room from the slot, which is measured again.
 *
 * A piece marked with `KEEP_ATTR` (a status that no menu could offer) is never cut: the controls
 * after it go first, and once it would pass the edge itself, every control after it is cut and
 * those before it are taken out of the row from the last one back until it fits.
 */
export function measureOverflow(container: HTMLElement): HTMLElement[] {
  container.style.maxWidth = "";
  container.style.flexShrink = "";
  uncollapseAll(container);
  const buttons = [...container.querySelectorAll<HTMLElement>(HIDEABLE)];
  const box = container.getBoundingClientRect();
  const rights = buttons.map((b) => b.getBoundingClientRect().right);
  const mark = (hidden: readonly HTMLElement[]) => {
    const set = new Set(hidden);
    for (const b of buttons) {
      if (set.has(b)) b.setAttribute("data-overflowed", "");
      else b.removeAttribute("data-overflowed");
    }
  };
  const cut = (right: number) => {
    container.style.maxWidth = `${Math.max(0, Math.floor(right - box.left))}px`;
    container.style.flexShrink = "0";
  };
  const first = firstOverflowing(box.right, rights);
  if (first < 0) {
    mark([]);
    return [];
  }
  const kept = container.querySelector<HTMLElement>(`[${KEEP_ATTR}]`);
  if (kept) {
    // Controls before the kept piece, then those after it, in the header's order.
    const before = buttons.filter((b) => b.compareDocumentPosition(kept) & Node.DOCUMENT_POSITION_FOLLOWING);
    const after = buttons.slice(before.length);
    const keptRight = () => kept.getBoundingClientRect().right;
    if (keptRight() <= box.right + EDGE_TOLERANCE_PX) {
      const hidden = buttons.slice(Math.max(first, before.length));
      mark(hidden);
      const lastShown = first > before.length ? rights[first - 1] : keptRight();
      cut(Math.max(lastShown, keptRight()));
      return hidden;
    }
    const collapsed: HTMLElement[] = [];
    for (let i = before.length - 1; i >= 0 && keptRight() > box.right + EDGE_TOLERANCE_PX; i--) {
      collapse(before[i], container);
      collapsed.unshift(before[i]);
    }
    const hidden = [...collapsed, ...after];
    mark(hidden);
    cut(keptRight());
    return hidden;
  }
  mark(buttons.slice(first));
  const end = first > 0 ? rights[first - 1] : box.left;
  cut(end);
  return buttons.slice(first);
}

const sameList = (a: readonly HTMLElement[], b: readonly HTMLElement[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export function HeaderOverflow({ container }: { container: HTMLElement | null }) {
  const [hidden, setHidden] = useState<HTMLElement[]>([]);
  const menu = useContextMenu();

  useLayoutEffect(() => {
    if (!container) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const next = measureOverflow(container);
      setHidden((prev) => (sameList(prev, next) ? prev : next));
    };
    const later = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    // The first measure waits for the engine's own layout, which reports the slot's size before
    // the frame is painted: measured here, in the middle of the commit, the window would be laid
    // out once for the measure and once more for the paint. The "More" button it may call for
    // is drawn in the same frame.
    let first = true;
    const sized = () => {
      if (!first) return later();
      first = false;
      flushSync(measure);
    };
    const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(sized);
    if (!sizes) measure();
    const observeSizes = () => {
      if (!sizes) return;
      sizes.disconnect();
      sizes.observe(container);
      const parent = container.parentElement;
      if (parent) {
        sizes.observe(parent);
        for (const child of parent.children) if (child !== container) sizes.observe(child);
      }
    };
    observeSizes();
    // The app changes what its header holds at any time; the marks this component sets are no change.
    const content = new MutationObserver(later);
    content.observe(container, { childList: true, subtree: true, characterData: true });
    const siblings = container.parentElement ? new MutationObserver(observeSizes) : null;
    if (container.parentElement) siblings?.observe(container.parentElement, { childList: true });
    return () => {
      cancelAnimationFrame(frame);
      sizes?.disconnect();
      content.disconnect();
      siblings?.disconnect();
      container.style.maxWidth = "";
      container.style.flexShrink = "";
      uncollapseAll(container);
    };
  }, [container]);

  // The button, once there, takes its room from the slot: measured again before anything is
  // painted, so that the header never shows it past its edge with a count that no longer holds.
  const shown = hidden.length > 0;
  useLayoutEffect(() => {
    if (!shown || !container) return;
    const next = measureOverflow(container);
    setHidden((prev) => (sameList(prev, next) ? prev : next));
  }, [shown, container]);

  const closeMenu = menu.close;
  useEffect(() => {
    if (hidden.length === 0) closeMenu();
  }, [hidden.length, closeMenu]);

  if (hidden.length === 0) return null;
  const label = `More actions (${hidden.length})`;
  return (
    <>
      <button
        type="button"
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        data-header-more={hidden.length}
        onClick={(e) => {
          const anchor = e.currentTarget;
          const r = anchor.getBoundingClientRect();
          const at = { x: r.left, y: r.bottom + MENU_GAP_PX };
          // The header may widen while the menu is open (the window grows, a neighbour closes):
          // the button goes with its overflow, and the keyboard would go nowhere. It goes to the
          // first of the offered buttons now back in the header, else to the view holding it.
          const offered = hidden;
          const frame = anchor.closest<HTMLElement>("[data-view-frame]");
          setMenuFocusReturn(anchor, () => {
            if (anchor.isConnected) return null;
            return offered.find((b) => b.isConnected && !b.hasAttribute("data-overflowed") && !(b as HTMLButtonElement).disabled) ?? frame;
          });
          menu.openAt(at.x, at.y, overflowItems(hidden, () => at), anchor);
        }}
        className="inline-flex h-6 min-w-6 shrink-0 items-center justify-center rounded-md px-1 text-muted hover:bg-hover hover:text-fg"
      >
        ⋯
      </button>
      {/* The frame is transformed and clips: the menu lives on the page's body to stay whole. */}
      {menu.node && createPortal(menu.node, document.body)}
    </>
  );
}
