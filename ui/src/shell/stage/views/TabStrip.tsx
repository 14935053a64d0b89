/**
 * A strip of tabs for a view header (terminals, browser tabs, pull requests):
 * it scrolls sideways, fades at the edges it hides, keeps the active tab in
 * view, and, while tabs lie outside, offers a button with their count that
 * opens a searchable list of every tab.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { LAYER } from "../../../lib/layers";
import { moveTabFocus } from "./tabKeys";

export interface StripItem {
  id: string;
  label: string;
  hint?: string;
  current?: boolean;
  lead?: ReactNode;
  trail?: ReactNode;
}

/** The active tab keeps this much room to the strip's edges. */
const KEEP_MARGIN_PX = 16;
/** Line-mode wheel deltas are this many pixels. */
const WHEEL_LINE_PX = 16;
export const SEARCH_MENU_WIDTH = 320;
const SEARCH_MENU_MAX_HEIGHT = 440;
const EDGE_PX = 8;
const GAP_PX = 6;

/** Items whose "<label> <hint>" holds every blank-separated word of the query (case-insensitive). */
export function filterStripItems(items: readonly StripItem[], query: string): StripItem[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return [...items];
  return items.filter((it) => {
    const text = `${it.label} ${it.hint ?? ""}`.toLowerCase();
    return words.every((w) => text.includes(w));
  });
}

/** "start end", "start" or "end" for the edges the strip hides content beyond; null when none. */
export function fadeOf(scrollLeft: number, clientWidth: number, scrollWidth: number): string | null {
  const start = scrollLeft > 1;
  const end = scrollLeft + clientWidth < scrollWidth - 1;
  return start && end ? "start end" : start ? "start" : end ? "end" : null;
}

/** Where the strip scrolls to keep [left, right) in view with the margin, or null when it already is. */
export function keepInView(left: number, right: number, scrollLeft: number, width: number): number | null {
  if (left - KEEP_MARGIN_PX < scrollLeft) return Math.max(0, left - KEEP_MARGIN_PX);
  if (right + KEEP_MARGIN_PX > scrollLeft + width) return Math.min(left - KEEP_MARGIN_PX, right + KEEP_MARGIN_PX - width);
  return null;
}

/** How many of `n` tabs laid out left to right (tab `i` spans `edges(i)`) lie wholly or partly
 *  outside [left, right]. The tabs in view form one run, so two binary searches find its ends
 *  and only a few tabs are measured, however many the strip holds. */
export function countOutside(n: number, edges: (i: number) => { left: number; right: number }, left: number, right: number): number {
  // The first tab that starts at or after the view's left edge.
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (edges(mid).left < left - 0.5) lo = mid + 1;
    else hi = mid;
  }
  const before = lo;
  // The first tab that ends past the view's right edge.
  lo = before;
  hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (edges(mid).right > right + 0.5) hi = mid;
    else lo = mid + 1;
  }
  return before + (n - lo);
}

/** The search menu's place: below the button, right-aligned with it, above it when it would pass the window's bottom. */
export function searchMenuPlace(button: { right: number; top: number; bottom: number }, win: { width: number; height: number }, height: number): { x: number; y: number; maxHeight: number } {
  const maxHeight = Math.min(SEARCH_MENU_MAX_HEIGHT, win.height - 16);
  const x = Math.max(EDGE_PX, Math.min(button.right - SEARCH_MENU_WIDTH, win.width - SEARCH_MENU_WIDTH - EDGE_PX));
  let y = button.bottom + GAP_PX;
  const h = Math.min(height, maxHeight);
  if (y + h > win.height - EDGE_PX) y = Math.max(EDGE_PX, button.top - GAP_PX - h);
  return { x, y, maxHeight };
}

/** The searchable list of every tab, placed by `anchor`; also opened from a tab list laid out elsewhere (a vertical column). */
export function SearchMenu(props: { items: StripItem[]; anchor: HTMLElement; label: string; onPick: (id: string) => void; onClose: (picked: boolean) => void }) {
  const { items, anchor, label, onPick, onClose } = props;
  const [query, setQuery] = useState("");
  const shown = filterStripItems(items, query);
  const [hi, setHi] = useState(() => Math.max(0, items.findIndex((i) => i.current)));
  const input = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState(() => searchMenuPlace(anchor.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight }, SEARCH_MENU_MAX_HEIGHT));

  useEffect(() => input.current?.focus(), []);
  useLayoutEffect(() => {
    const h = box.current?.getBoundingClientRect().height ?? SEARCH_MENU_MAX_HEIGHT;
    setPlace(searchMenuPlace(anchor.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight }, h));
  }, [anchor, shown.length]);
  useEffect(() => {
    box.current?.querySelector(`[data-search-index="${hi}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [hi]);
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (!box.current?.contains(t) && !anchor.contains(t)) onClose(false);
    };
    const onBlur = () => onClose(false);
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [anchor, onClose]);

  const pick = (id: string) => {
    onClose(true);
    onPick(id);
  };
  const onKey = (e: ReactKeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (shown.length > 0) setHi((h) => (h + (e.key === "ArrowDown" ? 1 : -1) + shown.length) % shown.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      const it = shown[hi];
      if (it) pick(it.id);
    } else if (e.key === "Tab") {
      e.preventDefault();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      if (query) setQuery("");
      else onClose(false);
    }
  };

  return createPortal(
    <div
      ref={box}
      data-search-menu=""
      role="dialog"
      aria-label={label}
      className="fixed flex flex-col overflow-hidden rounded-lg border border-line bg-raised text-sm shadow-lg"
      style={{ left: place.x, top: place.y, width: SEARCH_MENU_WIDTH, maxHeight: place.maxHeight, zIndex: LAYER.panel }}
    >
      <input
        ref={input}
        role="combobox"
        aria-expanded="true"
        aria-label={label}
        placeholder="Filter…"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setHi(0);
        }}
        onKeyDown={onKey}
        className="m-2 rounded border border-line-input bg-transparent px-2 py-1"
      />
      <div role="listbox" className="min-h-0 flex-1 overflow-auto pb-1">
        {shown.length === 0 ? (
          <div className="px-3 py-2 text-muted">Nothing matches “{query}”.</div>
        ) : (
          shown.map((it, i) => (
            <div
              key={it.id}
              role="option"
              aria-selected={i === hi}
              data-search-index={i}
              data-search-item={it.id}
              onPointerMove={() => setHi(i)}
              onClick={() => pick(it.id)}
              className={`flex cursor-default items-center gap-2 px-3 py-1 ${i === hi ? "bg-hover" : ""}`}
            >
              {it.lead}
              <span className={`truncate ${it.current ? "font-semibold" : ""}`}>{it.label}</span>
              {it.hint && <span className="truncate text-xs text-faint">{it.hint}</span>}
              <span className="flex-1" />
              {it.trail}
              {it.current && <span aria-hidden>✓</span>}
            </div>
          ))
        )}
      </div>
    </div>,
    document.body,
  );
}

export function TabStrip(props: {
  label: string;
  active: string | null;
  items: StripItem[];
  onPick: (id: string) => void;
  listLabel: string;
  lead?: ReactNode;
  description?: string;
  /** Opens the search menu each time it changes, after mount, to a new number above 0 (the tab search command). */
  searchRequest?: number;
  /** Where the keyboard goes when the search menu closes without a pick; without it, back to the strip. */
  onDismiss?: () => void;
  children: ReactNode;
}) {
  const { label, active, items, onPick, listLabel, lead, description, searchRequest = 0, onDismiss, children } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const more = useRef<HTMLButtonElement | null>(null);
  // The menu is placed by the button, which a request opening it without an overflow renders first.
  const [moreEl, setMoreEl] = useState<HTMLButtonElement | null>(null);
  const moreRef = useCallback((el: HTMLButtonElement | null) => {
    more.current = el;
    setMoreEl(el);
  }, []);
  const [fade, setFade] = useState<string | null>(null);
  const [hidden, setHidden] = useState(0);
  const [open, setOpen] = useState(false);
  // The count the strip mounts with was asked before it existed (for the column it replaced, or
  // for a strip since gone): only a later request is this strip's to answer.
  const seenRequest = useRef(searchRequest);
  useEffect(() => {
    if (searchRequest === seenRequest.current) return;
    seenRequest.current = searchRequest;
    if (searchRequest > 0) setOpen(true);
  }, [searchRequest]);

  const measure = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    setFade(fadeOf(el.scrollLeft, el.clientWidth, el.scrollWidth));
    if (el.scrollWidth <= el.clientWidth + 1) {
      setHidden(0);
      return;
    }
    const view = el.getBoundingClientRect();
    const tabs = el.querySelectorAll<HTMLElement>("[data-strip-tab]");
    setHidden(countOutside(tabs.length, (i) => tabs[i]!.getBoundingClientRect(), view.left, view.right));
  }, []);

  // Read through a ref, so the strip's observer is made once and not again at every switch
  // (a new observer reports the strip's size once more, a layout read and a render more).
  const activeRef = useRef(active);
  activeRef.current = active;
  const keepActive = useCallback(() => {
    const el = scroller.current;
    const id = activeRef.current;
    if (!el || !id) return;
    const tab = el.querySelector<HTMLElement>(`[data-strip-tab="${CSS.escape(id)}"]`);
    if (!tab) return;
    // Measured against the scroller itself: a tab's offsetLeft counts from its positioned
    // ancestor, which also holds the strip's lead before the scroller.
    const box = el.getBoundingClientRect();
    const r = tab.getBoundingClientRect();
    const left = r.left - box.left - el.clientLeft + el.scrollLeft;
    const to = keepInView(left, left + r.width, el.scrollLeft, el.clientWidth);
    if (to !== null) el.scrollLeft = to;
  }, []);

  useLayoutEffect(() => {
    keepActive();
    measure();
  }, [keepActive, measure, active, items.length]);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    // The strip's size, each tab's size (a label that grows or shrinks moves the tabs after it
    // without resizing the strip) and its content (tabs and labels coming and going) all
    // change what is out of view.
    const ro =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver(() => {
            keepActive();
            measure();
          });
    const watchTabs = () => el.querySelectorAll("[data-strip-tab]").forEach((t) => ro?.observe(t));
    ro?.observe(el);
    watchTabs();
    const mo =
      typeof MutationObserver === "undefined"
        ? null
        : new MutationObserver(() => {
            watchTabs();
            measure();
          });
    mo?.observe(el, { childList: true, subtree: true, characterData: true });
    return () => {
      ro?.disconnect();
      mo?.disconnect();
    };
  }, [keepActive, measure]);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    // A vertical wheel turns into a sideways scroll, unless the strip is already at that end.
    const onWheel = (e: WheelEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
      const dy = e.deltaMode === 1 ? e.deltaY * WHEEL_LINE_PX : e.deltaY;
      const max = el.scrollWidth - el.clientWidth;
      if ((dy < 0 && el.scrollLeft <= 0) || (dy > 0 && el.scrollLeft >= max)) return;
      e.preventDefault();
      el.scrollLeft = Math.max(0, Math.min(max, el.scrollLeft + dy));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  const onKey = (e: ReactKeyboardEvent) => {
    // The lead's tabs (kept in view beside the scrolled ones) count as the first ones.
    moveTabFocus(e, [...e.currentTarget.querySelectorAll<HTMLElement>("[data-strip-tab]")]);
  };

  const close = useCallback(
    (picked: boolean) => {
      setOpen(false);
      if (picked) return;
      if (onDismiss) {
        onDismiss();
        return;
      }
      const a = document.activeElement;
      const lost = !a || a === document.body || !a.isConnected;
      // The list button stays only while tabs are out of view; a button about to go takes no keys.
      if (lost || hidden === 0) scroller.current?.querySelector<HTMLElement>(`[data-strip-tab="${CSS.escape(active ?? "")}"]`)?.focus();
      else more.current?.focus();
    },
    [active, hidden, onDismiss],
  );

  const pickFromMenu = (id: string) => {
    onPick(id);
    requestAnimationFrame(() => {
      if (!more.current) scroller.current?.querySelector<HTMLElement>(`[data-strip-tab="${CSS.escape(id)}"]`)?.focus();
    });
  };

  return (
    <div data-tab-strip="" role="tablist" aria-label={label} aria-description={description} onKeyDown={onKey} className="flex min-w-0 items-center">
      {lead}
      <div ref={scroller} data-strip-scroll="" {...(fade ? { "data-fade": fade } : {})} onScroll={measure} className="flex min-w-0 flex-1 items-center overflow-x-auto [scrollbar-width:none]">
        {children}
      </div>
      {(hidden > 0 || open) && (
        <button
          ref={moreRef}
          type="button"
          data-strip-more={hidden}
          aria-label={hidden > 0 ? `${listLabel} (${hidden} out of view)` : listLabel}
          title={listLabel}
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
          className="flex h-6 shrink-0 items-center gap-0.5 rounded px-1 text-xs text-muted hover:bg-hover"
        >
          <span aria-hidden>⌄</span>
          {hidden}
        </button>
      )}
      {open && moreEl && <SearchMenu items={items} anchor={moreEl} label={listLabel} onPick={pickFromMenu} onClose={close} />}
    </div>
  );
}
