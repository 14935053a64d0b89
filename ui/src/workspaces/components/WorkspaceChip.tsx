/** The workspace chip: the shown workspace's colour and initials, its badge, and the menu it opens. */
import { lazy, Suspense, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { initialsOf, useWorkspaces } from "../store";
import { textOn, useWorkspaceUi } from "../look";
import { workspaceShortcutText } from "../../shell/commands/keys";
import { capLines, chipBadge, otherWorkspaceLines } from "../signals";
import { useSignals } from "./useSignals";
import { DockIcon } from "../../shell/commands/icons";
import { BadgeView } from "../../shell/commands/DockBadge";
import { showsFocusRing } from "../../lib/focusRing";

// The menu's code comes in when the pointer or the focus reaches the chip, so that it is there by
// the click, and a window whose menu is never opened does not hold it.
const loadMenu = () => import("./WorkspaceMenu");
const WorkspaceMenu = lazy(() => loadMenu().then((m) => ({ default: m.WorkspaceMenu })));
const preloadMenu = () => void loadMenu().catch(() => undefined);

export { useSignals } from "./useSignals";

export function WorkspaceChip() {
  const { defs, order, current, satellite } = useWorkspaces();
  const menuOpen = useWorkspaceUi((s) => s.menuOpen);
  const setMenuOpen = useWorkspaceUi((s) => s.setMenuOpen);
  const signals = useSignals();
  const ref = useRef<HTMLButtonElement>(null);
  const [tip, setTip] = useState(false);
  const listedId = current ?? satellite?.workspace ?? null;
  const def = listedId ? defs[listedId] : undefined;
  let label: string;
  if (satellite) label = `Workspace: ${def?.name ?? "none"} — switch workspaces in the window it came from`;
  else if (def) label = `Workspace: ${def.name}`;
  else label = "No workspace yet — choose one";
  const badge = satellite ? null : chipBadge(signals, current, defs, order);
  const tipLines = [def || satellite ? label : "Choose a workspace"];
  if (!satellite && order.length > 0) tipLines.push(`${workspaceShortcutText(1)} … ${workspaceShortcutText(Math.min(9, order.length))}`);
  const attention = badge ? capLines(otherWorkspaceLines(signals, current, defs, order)) : [];

  return (
    <div className="relative flex flex-col items-center" style={{ width: 44 }} data-workspace-chip-box="">
      <button
        ref={ref}
        type="button"
        data-workspace-chip={listedId ?? ""}
        aria-label={label}
        {...(badge?.label ? { "aria-description": badge.label } : {})}
        {...(satellite ? { "aria-disabled": "true" } : { "aria-haspopup": "menu" as const, "aria-expanded": menuOpen })}
        onMouseEnter={() => {
          if (!satellite) preloadMenu();
          setTip(true);
        }}
        onMouseLeave={() => setTip(false)}
        onFocus={(e) => {
          if (!satellite) preloadMenu();
          // The tooltip comes with a focus the keyboard brought (one that shows a ring).
          if (showsFocusRing(e.currentTarget)) setTip(true);
        }}
        onBlur={() => setTip(false)}
        onClick={() => {
          // A separate view window switches workspaces in the window it came from: the chip is inert.
          if (!satellite) setMenuOpen(!menuOpen);
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          if (!satellite && !menuOpen) setMenuOpen(true);
        }}
        className="relative flex items-center justify-center rounded-md text-[13px] font-semibold shadow-sm"
        style={
          def
            ? { width: 32, height: 32, background: def.color, color: textOn(def.color) }
            : { width: 32, height: 32, border: "1.5px dashed currentColor", opacity: 0.7 }
        }
      >
        {def ? initialsOf(def.name) : <DockIcon name="plus" size={16} />}
        {/* A count in its tone's colour, or a breathing dot while only agents work elsewhere; its words are the chip's description. */}
        {badge && <BadgeView badge={{ value: badge.value, tone: badge.tone ?? "info", busy: badge.busy === true }} />}
      </button>
      {def && order.length > 1 && (
        <span data-workspace-chip-name="" data-workspace-name="" className="mt-0.5 max-w-[44px] truncate text-[9px] text-muted" title={def.name}>
          {def.name}
        </span>
      )}
      {tip && !menuOpen && ref.current && (
        <ChipTip anchor={ref.current}>
          <div className="whitespace-pre">{tipLines.join("\n")}</div>
          {attention.length > 0 && (
            <div data-workspace-chip-attention="" className="mt-1 border-t border-line pt-1">
              <div className="text-muted">Other workspaces</div>
              {attention.map((line, i) => (
                <div key={i} data-workspace-chip-line="">
                  {line}
                </div>
              ))}
            </div>
          )}
        </ChipTip>
      )}
      {/* The menu lies over the whole window, not inside the dock's strip. */}
      {menuOpen &&
        !satellite &&
        createPortal(
          <Suspense fallback={null}>
            <WorkspaceMenu anchor={ref.current} onClose={() => setMenuOpen(false)} />
          </Suspense>,
          document.body,
        )}
    </div>
  );
}

/** The window's margin the chip's tooltip keeps, and its distance from the chip: the dock's tooltip rule. */
const TIP_MARGIN = 8;
const TIP_GAP = 12;

/**
 * The chip's tooltip, placed as every dock tooltip is: 12 px right of the chip, vertically centred on it
 * but kept 8 px inside the window, following scrolls, resizes and its own size. It lies over the whole
 * window, so the dock's strip (which clips and scrolls) never cuts it.
 */
function ChipTip({ anchor, children }: { anchor: HTMLElement; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const place = () => {
      const a = anchor.getBoundingClientRect();
      const h = ref.current?.offsetHeight ?? 0;
      const left = a.right + TIP_GAP;
      const top = Math.max(TIP_MARGIN, Math.min(a.top + a.height / 2 - h / 2, window.innerHeight - TIP_MARGIN - h));
      setPos((p) => (p && p.left === left && p.top === top ? p : { left, top }));
    };
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(place) : null;
    if (ref.current) ro?.observe(ref.current);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
      ro?.disconnect();
    };
  }, [anchor]);
  return createPortal(
    <div
      ref={ref}
      role="tooltip"
      data-dock-tip=""
      className="pointer-events-none fixed z-[90] max-w-[320px] rounded-md border border-line bg-raised px-2 py-1 text-[12px] text-fg shadow-lg"
      style={{ left: pos?.left ?? -9999, top: pos?.top ?? -9999 }}
    >
      {children}
    </div>,
    document.body,
  );
}
