// The parts of a board view that floating window chrome covers: the dock on the left (or a
// side panel beside the view), the title strip on top. A view keeps the figures it last
// measured, so that a fit or a reveal works against a settled layout rather than one caught
// mid-animation, and measures again whenever that chrome can have moved.
import { useColumns } from "../../shell/stage/columns";
import { useStage } from "../../shell/stage/store";
import type { Insets } from "./geometry";

/** The second measurement after a change, once the panel's and columns' motion has ended. */
export const INSETS_SETTLED_MS = 260;

const NONE: Insets = { left: 0, top: 0, right: 0, bottom: 0 };

/** The insets of a view's container as the page lays it out now, as measured. */
export function measureSafeInsets(el: Element | null): Insets {
  if (!el) return NONE;
  const r = el.getBoundingClientRect();
  const raw = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--dock-inset"));
  const dock = raw > 0 ? raw : 64;
  let left = Math.max(0, dock - r.left);
  // A side panel floating over the stage covers the left of a view beside it.
  const panel = el.closest("[data-app-panel]") ? null : document.querySelector<HTMLElement>("[data-app-panel]:not([hidden])");
  const pr = panel?.getBoundingClientRect();
  if (pr && pr.width > 0) left = Math.max(left, pr.right + 8 - r.left);
  const top = Math.max(0, 44 - r.top);
  // What the chrome covers, even where it leaves a view too little room: dropping an inset
  // for a narrow or short view is for the ones laying cards out (safeViewRect), while agents
  // and the empty board's hint still see the chrome where it is.
  return { left, top, right: 0, bottom: 0 };
}

export interface SafeInsetsTracker {
  /** The insets last measured. */
  current(): Insets;
  /** Measures at once (the container itself changed size). */
  measure(): void;
  stop(): void;
}

/**
 * Keeps a container's insets: measured now, and again one animation frame and 260 ms after
 * the window resizes or the side panel, the column widths or the drawers change.
 */
export function trackSafeInsets(el: Element): SafeInsetsTracker {
  let insets = measureSafeInsets(el);
  const measure = () => {
    insets = measureSafeInsets(el);
  };
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const later = () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    frame = requestAnimationFrame(measure);
    timer = setTimeout(measure, INSETS_SETTLED_MS);
  };
  window.addEventListener("resize", later);
  const offStage = useStage.subscribe((s, p) => {
    if (s.panel !== p.panel || s.panelRect !== p.panelRect) later();
  });
  const offColumns = useColumns.subscribe((s, p) => {
    if (s.appWidths !== p.appWidths || s.drawers !== p.drawers || s.columns !== p.columns) later();
  });
  return {
    current: () => insets,
    measure,
    stop: () => {
      window.removeEventListener("resize", later);
      offStage();
      offColumns();
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    },
  };
}
