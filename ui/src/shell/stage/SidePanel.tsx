/** The side panel: a floating card over the left of the stage that shows one view outside the tile tree. */
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { create } from "zustand";
import { joinClasses } from "../../lib/color";
import { appById, appNeedsProject } from "../apps/registry";
import { inTransientLayer, isTextEntry, lastIntentKeyTime, transientLayerOpen, useFocusOwner } from "./focus";
import { isRestoringFocus, nativePageHasKeyboard, rememberedFocus } from "./focusModel";
import { useStageDrag } from "./dropzones";
import { useStage } from "./store";
import { AppGlyph, ColumnToggle, separateWindowControl, ViewTitleText, type Control } from "./viewParts";
import { ProjectTabsPart } from "../slots/parts";
import { ColumnResizer, openDrawers } from "./AppColumns";
import { BodyHost } from "./bodies";
import { AgentMarkOverlay } from "./AgentMarkOverlay";
import { closeDrawers, columnFits, columnKey, useColumns, wanted } from "./columns";
import { useUi } from "../stores/ui";
import { AppHeaderBar, PanelHeaderSlots, usePanelTitles } from "./AppHeader";
import { Glyph } from "./shapeGlyphs";

const DOCK = 64;
const TOP = 10;
/** A press on the stage right after a panel width change does not close the panel. */
/** A panel resize, or a key that moved the keyboard, counts as recent for this long. */
const RECENT_RESIZE_MS = 600;

/** When the panel's width last changed (page-local; never, at first): a press right after it does not
 *  close the panel. A page younger than that pause is no reason to keep the panel. */
export const usePanelWidths = create<{ changedAt: number }>()(() => ({ changedAt: Number.NEGATIVE_INFINITY }));

/** The key the panel's width is stored under: "<app>:wide" while the app's column is docked in it, else "<app>". */
export function panelWidthKey(app: string, wide: boolean): string {
  return wide ? `${app}:wide` : app;
}

/** The default width of the panel's narrow or wide form. */
export function panelDefaultWidth(app: string, wide: boolean): number {
  const def = appById(app);
  if (!def) return 360;
  if (wide) return def.wideWidth ?? (def.width ?? 360) + (def.column?.width ?? 0);
  return def.width ?? 360;
}

/** Whether the panel shows its app in the wide form: the app's column is wanted there and fits beside the content. */
export function panelWide(app: string, view: string, windowWidth: number): boolean {
  const spec = appById(app)?.column;
  return !!spec && wanted(app, view, "panel") && columnFits(spec, "panel", app, undefined, windowWidth);
}

export function panelWidthFor(app: string, windowWidth: number, widths: Record<string, number> = {}, wide = false): number {
  const def = appById(app);
  if (!def) return Math.max(0, Math.min(360, windowWidth - 78));
  const min = def.minWidth ?? 0;
  const max = def.maxWidth ?? 1400;
  const want = widths[panelWidthKey(app, wide)] ?? panelDefaultWidth(app, wide);
  const w = Math.max(min, Math.min(max, want, windowWidth - 88));
  return Math.max(0, Math.min(w, windowWidth - 78));
}

/**
 * The panel's shadow, drawn beside the panel rather than by it. A blurred box shadow on the panel
 * itself is blurred again over the panel's whole size whenever anything inside it is drawn again
 * (a caret, a tab's title, a loading mark): tens of milliseconds a frame for a browser page's load.
 * These soft bands lie outside the panel's box, so a change inside the panel draws none of them.
 */
function PanelShadow({ width }: { width: number }) {
  return (
    <div aria-hidden data-app-panel-shadow="" className="pointer-events-none fixed" style={{ left: DOCK, top: TOP, bottom: TOP, width, zIndex: 39 }}>
      <div className="absolute left-1 right-1 top-full h-3 rounded-b-[50%]" style={{ background: "linear-gradient(to bottom, rgb(0 0 0 / 0.12), transparent)" }} />
      <div className="absolute bottom-2 right-full top-16 w-1.5" style={{ background: "linear-gradient(to left, rgb(0 0 0 / 0.05), transparent)" }} />
      <div className="absolute bottom-2 left-full top-16 w-1.5" style={{ background: "linear-gradient(to right, rgb(0 0 0 / 0.05), transparent)" }} />
    </div>
  );
}

function PanelControls({ id }: { id: string }) {
  const s = useStage();
  const focusedApp = s.views[s.focused]?.app;
  const me = appById(s.views[id]?.app ?? "")?.title ?? "";
  const other = appById(focusedApp ?? "")?.title ?? "";
  const separate = separateWindowControl(id);
  const list: Control[] = [
    {
      key: "swap",
      label: "Swap with main window",
      title: `Swap: ${me} to the main window, ${other} to the panel (Ctrl+Alt+Enter)`,
      // The panel's swap keys read on this platform: Control with Alt, as its title names them.
      keys: "Control+Alt+Enter",
      glyph: "⇆",
      run: () => s.swapPanel(),
    },
    { key: "open", label: "Open in main window", title: "Open in main window (Ctrl+Shift+Enter)", keys: "Control+Shift+Enter", glyph: "⤢", run: () => s.stepUp(id) },
    ...(separate ? [separate] : []),
    { key: "hide-panel", label: "Hide panel", title: "Hide panel (Esc)", keys: "Escape", glyph: "×", run: () => s.setPanel(null) },
  ];
  return (
    <div data-window-controls="panel" className="flex shrink-0 items-center gap-0.5">
      <ColumnToggle id={id} app={s.views[id]?.app ?? ""} placement="panel" />
      {list.map((c) => (
        <button
          key={c.key}
          type="button"
          aria-label={c.label}
          title={c.title}
          data-control={c.key}
          aria-keyshortcuts={c.keys}
          {...(c.pressed ? { "aria-pressed": true } : {})}
          onClick={c.run}
          className={joinClasses("inline-flex h-6 w-6 items-center justify-center rounded-md hover:bg-hover hover:text-fg", c.pressed ? "text-accent" : "text-muted")}
        >
          <Glyph glyph={c.glyph} />
        </button>
      ))}
    </div>
  );
}

export function SidePanel() {
  const panel = useStage((s) => s.panel);
  const view = useStage((s) => (s.panel ? s.views[s.panel] : undefined));
  const appWidths = useColumns((c) => c.appWidths);
  // Read so that the panel follows the column being docked or hidden.
  useColumns((c) => (view ? c.columns[view.id]?.panel : undefined));
  useColumns((c) => (view ? c.drawers[columnKey(view.id, "panel")]?.auto : undefined));
  const keyboardHere = useFocusOwner((f) => f.area === "panel" && f.windowFocused);
  const appTitle = usePanelTitles((t) => (panel ? t[panel] : undefined));
  const [winW, setWinW] = useState(() => window.innerWidth);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const on = () => setWinW(window.innerWidth);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);

  const wide = view ? panelWide(view.app, view.id, winW) : false;
  const width = view ? panelWidthFor(view.app, winW, appWidths, wide) : 0;

  // The store knows the panel's rectangle, so views it covers count as off screen. Measured
  // when another view comes into the panel or its width changes, and then as it resizes: the
  // view's own state changing (a tab's address, say) moves nothing, and measuring in every such
  // commit would lay the whole window out before it is drawn.
  const viewId = view?.id;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!viewId || !el) {
      useStage.getState().setPanelRect(null);
      return;
    }
    const measure = () => {
      const r = el.getBoundingClientRect();
      useStage.getState().setPanelRect({ x: r.x, y: r.y, w: r.width, h: r.height });
    };
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, [viewId, width]);

  // Opening and closing the panel are no width changes: a press on the stage right after the
  // panel opened closes it as any other press does.
  const lastWidth = useRef(width);
  useEffect(() => {
    const before = lastWidth.current;
    lastWidth.current = width;
    if (before > 0 && width > 0 && before !== width) usePanelWidths.setState({ changedAt: performance.now() });
  }, [width]);

  // A panel opened from the keyboard (the app's shortcut, Enter on its dock button) takes the
  // keyboard along: the panel sits after the stage in the tab order, so Tab from where the key
  // was pressed would reach the stage first, and the keyboard entering the stage closes the
  // panel; it could never be reached without a pointer. The keyboard goes back to the element of
  // the view it had last, else to the first part of the view that takes focus (the card holds it
  // while the view loads). A panel opened by a pointer or by an agent leaves the keyboard where it is.
  useEffect(() => {
    if (!panel || performance.now() - lastIntentKeyTime() >= RECENT_RESIZE_MS) return;
    let frame = requestAnimationFrame(() => {
      const card = ref.current;
      if (!card || useStage.getState().panel !== panel) return;
      if (!useFocusOwner.getState().windowFocused || nativePageHasKeyboard()) return;
      const active = document.activeElement;
      if (active && (card.contains(active) || inTransientLayer(active))) return;
      if (document.querySelector('[role="menu"], [role="dialog"], [role="alertdialog"], [data-popover]')) return;
      const last = rememberedFocus(panel);
      if (last instanceof HTMLElement && card.contains(last)) return last.focus({ preventScroll: true });
      card.focus({ preventScroll: true });
      // The app's own keys belong to what it draws: once its view is there (it may still be
      // loading), the first part of it that takes focus has the keyboard, if it is still on the card.
      let tries = 60;
      const inner = () => {
        if (document.activeElement !== card) return;
        const first = card.querySelector<HTMLElement>("[data-app-body] :is([tabindex], button, input, textarea, select, a[href])");
        if (first) first.focus({ preventScroll: true });
        else if (tries-- > 0) frame = requestAnimationFrame(inner);
      };
      inner();
    });
    return () => cancelAnimationFrame(frame);
  }, [panel]);

  // A press on the stage outside the panel closes it, unless a menu, dialog or popover is open in
  // the window's transient layer (a dialog an app keeps inside its own view is not), a stage drag
  // runs, or the panel was just resized.
  useEffect(() => {
    if (!panel) return;
    const onPress = (e: PointerEvent) => {
      const t = e.target instanceof Element ? e.target : null;
      // The resize edge lies just outside the card; pressing it starts a resize, not a close.
      if (!t || !t.closest("[data-stage]") || t.closest("[data-app-panel], [data-app-panel-resizer]")) return;
      if (transientLayerOpen()) return;
      if (useStageDrag.getState().drag) return;
      if (performance.now() - usePanelWidths.getState().changedAt < RECENT_RESIZE_MS) return;
      useStage.getState().setPanel(null);
    };
    // The keyboard leaving the panel for the stage (Tab, a key that focuses a stage view) closes
    // it too, a stage drag or a resize notwithstanding (those only keep a press from closing it);
    // focus that the window moves by itself (the focus model giving it back as the previous
    // panel app leaves), or that a menu or dialog takes, does not.
    const onFocus = (e: FocusEvent) => {
      const t = e.target instanceof Element ? e.target : null;
      if (!t || !t.closest("[data-stage]") || t.closest("[data-app-panel], [data-app-panel-resizer]")) return;
      // A handler of a panel that has already gone decides nothing for the one shown now.
      if (useStage.getState().panel !== panel) return;
      if (performance.now() - lastIntentKeyTime() >= RECENT_RESIZE_MS || isRestoringFocus()) return;
      if (transientLayerOpen()) return;
      useStage.getState().setPanel(null);
    };
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("focusin", onFocus, true);
    return () => {
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("focusin", onFocus, true);
    };
  }, [panel]);

  // Escape first closes every open column drawer (wherever the keyboard is), and only without one
  // goes to the panel; neither while a dialog, menu, the palette, the quick pick or a file focus
  // takes it. Only a plain Escape: with a modifier held the key is another shortcut, which a view
  // may leave unhandled (the reader view takes only a plain Escape), and it must not hide the panel.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      const ui = useUi.getState();
      if (ui.dialog || ui.quickPick || ui.paletteOpen || ui.focus) return;
      if (document.querySelector('[role="menu"], [role="dialog"], [role="alertdialog"]')) return;
      const drawers = openDrawers(null);
      if (drawers.length > 0) {
        e.preventDefault();
        closeDrawers(drawers.map((d) => d.key));
        return;
      }
      const s = useStage.getState();
      if (!s.panel) return;
      const t = e.target instanceof Element ? e.target : null;
      const inPanel = !!t?.closest("[data-app-panel]");
      // Of the dock, only its app buttons: the menu button, the workspace chip and the other
      // controls there are outside the panel like the stage.
      const atPage = !t || t === document.body || t === document.documentElement || !!t.closest("[data-dock] button[data-app]");
      if (!inPanel && !atPage) return;
      // Escape is the terminal's own key everywhere in its app (its tabs and list too), not
      // only in the terminal's text.
      if (inPanel && s.views[s.panel]?.app === "terminal" && t?.closest(`[data-app-body="${CSS.escape(s.panel)}"]`)) return;
      if (inPanel && t && isTextEntry(t)) {
        // The entry lets go of the keyboard, which stays in the panel, on the nearest part of
        // the view around the entry that takes focus (else the card): left on the page, the
        // next Tab would start over in the stage, and the keyboard entering the stage closes
        // the panel. A second Escape, aimed there, closes the panel as before.
        const card = t.closest<HTMLElement>("[data-app-panel]");
        const around = t.parentElement?.closest<HTMLElement>("[tabindex]");
        (t as HTMLElement).blur();
        (around && card?.contains(around) ? around : card)?.focus({ preventScroll: true });
        return;
      }
      if (t && inTransientLayer(t)) return;
      useStage.getState().setPanel(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  if (!view) return <div data-app-panel="" hidden inert className="hidden" />;
  const def = appById(view.app);
  // The panel's view of an app that works on a project picks its project from the tabs, as on the stage.
  const tabs = def ? appNeedsProject(def) : false;
  // Drawn per view: the panel's view changes, and each app's title may follow a store of its own.
  const title = appTitle || <ViewTitleText key={view.id} view={view} fallback={def?.title || view.app} />;
  const min = def?.minWidth ?? 0;
  const max = def?.maxWidth ?? 1400;
  const widthKey = panelWidthKey(view.app, wide);
  return (
    <>
      <PanelShadow width={width} />
      <div
        ref={ref}
        data-app-panel=""
        tabIndex={-1}
        {...(keyboardHere ? { "data-focused": "" } : {})}
        onPointerDown={(e) => e.stopPropagation()}
        className={joinClasses(
          "fixed flex flex-col overflow-hidden rounded-lg border bg-app outline-none",
          keyboardHere ? "border-accent" : "border-line",
        )}
        style={{ left: DOCK, top: TOP, bottom: TOP, width, zIndex: 40 }}
      >
        <AppHeaderBar
          placement="panel"
          icon={<AppGlyph app={view.app} accent={keyboardHere} />}
          lead={tabs && <ProjectTabsPart viewId={view.id} />}
          title={title}
          slash={tabs}
        >
          <PanelHeaderSlots viewId={view.id} />
          <span aria-hidden className="h-4 w-px shrink-0 bg-line" />
          <PanelControls id={view.id} />
        </AppHeaderBar>
        <BodyHost id={view.id} />
        <AgentMarkOverlay id={view.id} left={view.app === "boards"} />
      </div>
      {/* The resize edge lies just outside the card; a press there starts a resize, nothing of the stage's. */}
      <div
        data-app-panel-resizer=""
        onPointerDown={(e) => e.stopPropagation()}
        className="fixed"
        style={{ left: DOCK + Math.min(width, winW - 78) - 1, top: TOP, bottom: TOP, width: 10, zIndex: 41 }}
      >
        <ColumnResizer widthKey={widthKey} width={width} min={min} max={max} reset={panelDefaultWidth(view.app, wide)} label="Resize panel" placement="fill" />
      </div>
    </>
  );
}
