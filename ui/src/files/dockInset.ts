/** How far the window's floating dock reaches over an element, for views that keep their content clear of it. */
import { useLayoutEffect, useState, type RefObject } from "react";

/** The dock's width from the root element's `--dock-inset`, 64 px when unset or not positive. */
function dockWidth(): number {
  const raw = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--dock-inset"));
  return raw > 0 ? raw : 64;
}

/** Whole pixels of the element's left part that lie under the dock (0 when it starts clear of it). */
export function dockInsetOver(el: Element): number {
  return Math.max(0, Math.round(dockWidth() - el.getBoundingClientRect().left));
}

/** The dock inset over an element, measured again when the window or the element is resized. */
export function useDockInset(ref: RefObject<HTMLElement | null>): number {
  const [inset, setInset] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setInset(dockInsetOver(el));
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    window.addEventListener("resize", measure);
    return () => {
      ro?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [ref]);
  return inset;
}
