/** The dock: the strip at the window's left edge with the menu button, one button per app and the bottom entries. */
import { useEffect, useLayoutEffect, useRef, useState, type ComponentType, type MouseEvent as ReactMouseEvent } from "react";
import { createPortal, flushSync } from "react-dom";
import { formatKeysInText, formatShortcut } from "../../lib/shortcut";
import { invokeCommand, usePlatformCaps } from "../../native";
import { listApps, subscribeApps, type AppDefinition, type Badge, type MenuItem } from "../apps/registry";
import { useSettings } from "../stores/settings";
import { logView, stageViewIds, useStage } from "../stage";
import { openWindowMenu, useWindowMenu } from "../window/menus";
import { beginStageDrag } from "../stage/drag";
import { useDockWebOrder } from "./dockWebOrder";
import { dockColumns, isBuiltin } from "./dockEntries";
import { dockOrder, dockOrderCustomised, moveInDock, NEVER_HIDDEN, resetDockOrder, setHiddenInDock, stepInDock } from "./dockOrder";
import { BadgeView } from "./DockBadge";
import { DockIcon } from "./icons";
import { platformIsMac } from "./keys";
import { menuGroups, openSettings } from "./registry";
import { dockAppMenu } from "./viewMenus";
import { SlotPart } from "../slots/parts";
import { showsFocusRing } from "../../lib/focusRing";

/** A press held this long opens the entry's menu. */
const LONG_PRESS_MS = 500;
/** A focused button keeps this far inside the list's visible part. */
const SCROLL_KEEP_PX = 12;

/** One entry of the native application menu as the back end lists it. */
export interface AppMenuEntry {
  section: string;
  id: string;
  label: string;
  checked: boolean | null;
}

/** The in-window rows of the application menu: a header and separator at each new section. */
export function appMenuItems(entries: readonly AppMenuEntry[] | null | undefined, pick: (id: string) => void, mac = platformIsMac()): MenuItem[] {
  const list = entries ?? [];
  return list.map((e, i) => {
    const starts = i === 0 || list[i - 1]!.section !== e.section;
    const item: MenuItem = {
      id: e.id,
      label: e.label,
      separatorBefore: starts && i > 0,
      run: () => pick(e.id),
    };
    if (starts && e.section) item.header = e.section;
    if (typeof e.checked === "boolean") item.checked = e.checked;
    if (e.id === "settings") item.shortcut = formatShortcut("⌘,", mac);
    return item;
  });
}

function pickMenuItem(id: string): void {
  void invokeCommand("app_menu_pick", { id }).catch(() => {});
}

export function AppMenuButton() {
  const caps = usePlatformCaps();
  if (caps.os === "macos") return null;
  const open = async (e: ReactMouseEvent<HTMLButtonElement>) => {
    const { clientX: x, clientY: y } = e;
    const anchor = e.currentTarget;
    let entries: AppMenuEntry[] | null;
    try {
      entries = await invokeCommand<AppMenuEntry[] | null>("app_menu_items");
    } catch {
      return;
    }
    const items = appMenuItems(entries, pickMenuItem);
    // The application menu opens even when the back end offers nothing (an empty menu),
    // where other window menus with no items show nothing.
    if (items.length === 0) useWindowMenu.setState({ menu: { x, y, items, anchor } });
    else openWindowMenu(x, y, items, { anchor });
  };
  return (
    <button
      type="button"
      data-app-menu=""
      aria-label="Menu"
      title="Menu"
      className="flex h-8 w-8 items-center justify-center rounded-full text-muted hover:bg-hover hover:text-fg"
      onClick={(e) => void open(e)}
    >
      <DockIcon name="ellipsis" size={16} />
    </button>
  );
}

/* ---------- the registry's entries ---------- */

function useAppList(): readonly AppDefinition[] {
  const [, bump] = useState(0);
  useEffect(() => subscribeApps(() => bump((n) => n + 1)), []);
  return listApps();
}

export { isBuiltin };

function hideableBottom(app: AppDefinition): boolean {
  return !!app.bottom && app.id !== NEVER_HIDDEN;
}

/** An entry's icon on a menu row, as its dock button draws it: its own picture, else its named icon, else its title's letter. */
export function entryMenuIcon(app: Pick<AppDefinition, "icon" | "title" | "renderIcon">): ComponentType<{ size?: number }> {
  const draw = app.renderIcon;
  if (draw) return ({ size = 14 }) => <>{draw(size)}</>;
  return ({ size = 14 }) => <DockIcon name={app.icon} size={size} fallback={app.title} />;
}

/** The dock's own menu groups: moving a built-in, which entries show, and resetting. */
export function dockGroups(id?: string): MenuItem[] {
  const apps = listApps();
  const builtins = apps.filter(isBuiltin).map((a) => a.id);
  const hidden = new Set(useSettings.getState().settings.dock?.hidden ?? []);
  const order = dockOrder(builtins);
  const visible = order.filter((x) => !hidden.has(x));
  const at = id ? visible.indexOf(id) : -1;
  const moves: MenuItem[] =
    at >= 0
      ? [
          { id: "dock:up", label: "Move up", hint: "⌥⇧↑", disabled: at === 0, run: () => void stepInDock(builtins, id!, -1) },
          { id: "dock:down", label: "Move down", hint: "⌥⇧↓", disabled: at === visible.length - 1, run: () => void stepInDock(builtins, id!, 1) },
        ]
      : [];
  const showable = [...order.map((x) => apps.find((a) => a.id === x)!), ...apps.filter(hideableBottom)];
  const shows: MenuItem[] = showable.map((a, i) => ({
    id: `dock:show:${a.id}`,
    label: a.title,
    icon: entryMenuIcon(a),
    checked: !hidden.has(a.id),
    ...(i === 0 ? { header: "Show in the dock" } : {}),
    run: () => {
      const hide = !hidden.has(a.id);
      setHiddenInDock(a.id, hide);
      if (hide) refocusAfterHide(a.id, visible);
    },
  }));
  return menuGroups(moves, shows, [
    { id: "dock:reset", label: "Reset to default order", disabled: !dockOrderCustomised(builtins), run: resetDockOrder },
    { id: "dock:settings", label: "Dock settings…", run: () => openSettings("dock") },
  ]);
}

function dockButton(id: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[data-dock] [data-app="${CSS.escape(id)}"]`);
}

/** When hiding an entry took the keyboard's place away, the next visible built-in after it (else the
 *  previous one) gets it. A bottom entry stands below every built-in: the last of them is its previous. */
function refocusAfterHide(id: string, visibleBefore: readonly string[]): void {
  requestAnimationFrame(() => {
    const active = document.activeElement;
    if (active && active !== document.body && active.isConnected) return;
    const found = visibleBefore.indexOf(id);
    const at = found < 0 ? visibleBefore.length : found;
    const next = [...visibleBefore.slice(at + 1), ...visibleBefore.slice(0, at).reverse()].map(dockButton).find((b) => b);
    (next ?? document.querySelector<HTMLElement>("[data-dock] [data-app]"))?.focus({ preventScroll: true });
  });
}

/* ---------- badges ---------- */

function NoBadge(): null {
  return null;
}

/* ---------- rich badge faces ---------- */

type ChipComponent = typeof import("../ActivityChip").ActivityChip;
/** What a badge's `chip` holds: one agent's face, a colour bar and three short lines. */
interface BadgeChipFace {
  name: string;
  verb: string;
  target: string;
  color?: string | null;
  dim?: boolean;
}

function chipOf(badge: Badge | null): BadgeChipFace | null {
  const c = (badge as { chip?: unknown } | null)?.chip;
  if (!c || typeof c !== "object") return null;
  const f = c as Record<string, unknown>;
  return typeof f.name === "string" && typeof f.verb === "string" && typeof f.target === "string"
    ? { name: f.name, verb: f.verb, target: f.target, color: typeof f.color === "string" ? f.color : null, dim: f.dim === true }
    : null;
}

// The face's code comes in the first time a badge carries one; until then the icon stays.
let chipComponent: ChipComponent | null = null;
let chipLoad: Promise<ChipComponent> | null = null;

function useChipComponent(wanted: boolean): ChipComponent | null {
  // A component is a function: kept through an initialiser, not called as one.
  const [loaded, setLoaded] = useState<ChipComponent | null>(() => chipComponent);
  useEffect(() => {
    if (!wanted || loaded) return;
    let live = true;
    chipLoad ??= import("../ActivityChip").then((m) => (chipComponent = m.ActivityChip));
    chipLoad.then(
      (c) => live && setLoaded(() => c),
      () => {
        chipLoad = null;
      },
    );
    return () => {
      live = false;
    };
  }, [wanted, loaded]);
  return loaded;
}

/* ---------- reorder drag ---------- */

/** A press turns into a drag once the pointer moved this far (horizontal plus vertical). */
const DRAG_START_PX = 4;
/** Leaving the list by more than this hands the drag over to the stage. */
const LIST_SLACK_PX = 14;
/** Near the list's top or bottom edge a reorder scrolls it, by up to this much per frame. */
const LIST_EDGE_PX = 24;
const LIST_SCROLL_MAX_PX = 12;

/** How far a reorder scrolls the list in one frame for a pointer height: negative upwards, 0 away from the edges. */
export function listScrollStep(y: number, list: { top: number; bottom: number }): number {
  const intoTop = list.top + LIST_EDGE_PX - y;
  if (intoTop > 0) return -Math.ceil((LIST_SCROLL_MAX_PX * Math.min(LIST_EDGE_PX, intoTop)) / LIST_EDGE_PX);
  const intoBottom = y - (list.bottom - LIST_EDGE_PX);
  if (intoBottom > 0) return Math.ceil((LIST_SCROLL_MAX_PX * Math.min(LIST_EDGE_PX, intoBottom)) / LIST_EDGE_PX);
  return 0;
}

interface Reorder {
  id: string;
  index: number | null;
}

const reorderListeners = new Set<(r: Reorder | null) => void>();
let reorder: Reorder | null = null;
function setReorder(r: Reorder | null): void {
  reorder = r;
  for (const l of [...reorderListeners]) l(r);
}

function useReorder(): Reorder | null {
  const [r, set] = useState<Reorder | null>(reorder);
  useEffect(() => {
    reorderListeners.add(set);
    return () => void reorderListeners.delete(set);
  }, []);
  return r;
}

/** The drop index among the built-in buttons for a pointer height; null outside the built-ins' band. */
export function dropIndexAt(y: number, zone: { top: number; bottom: number }, centres: readonly number[]): number | null {
  if (y < zone.top || y > zone.bottom) return null;
  return centres.filter((c) => c < y).length;
}

/** Where a drop at `index` puts the button now at `from`. */
export function dropTarget(index: number, from: number): number {
  return index > from ? index - 1 : index;
}

/**
 * Follows a press on a dock button: a built-in reorders within the list until the
 * pointer leaves it, then it becomes a stage drag; any other entry is a stage drag at once.
 * Answers whether a drag started, so the click that ends it can be swallowed.
 */
function beginDockDrag(app: AppDefinition, builtinIds: readonly string[], down: PointerEvent, onStart: () => void): void {
  // An entry that is not a built-in has no place in the list to move to: its press is the
  // stage's drag from the start, which itself waits for the pointer to move before it shows.
  if (!isBuiltin(app)) {
    beginStageDrag({ kind: "app", app: app.id }, { clientX: down.clientX, clientY: down.clientY, pointerId: down.pointerId }, { onActivate: onStart });
    return;
  }
  const start = { x: down.clientX, y: down.clientY };
  let active = false;
  let lastY = start.y;
  let frame = 0;
  const list = document.querySelector<HTMLElement>("[data-dock-list]");
  const zoneEl = document.querySelector<HTMLElement>("[data-dock-builtins]");
  const place = (y: number) => {
    const z = zoneEl?.getBoundingClientRect();
    const buttons = [...(zoneEl?.querySelectorAll<HTMLElement>("[data-app]") ?? [])];
    const index = z ? dropIndexAt(y, z, buttons.map((b) => { const br = b.getBoundingClientRect(); return br.top + br.height / 2; })) : null;
    document.documentElement.style.cursor = index === null ? "not-allowed" : "grabbing";
    setReorder({ id: app.id, index });
  };
  // While the pointer rests near the list's top or bottom, the list keeps scrolling and the index follows.
  const edgeScroll = () => {
    frame = 0;
    if (!active || !list) return;
    const step = listScrollStep(lastY, list.getBoundingClientRect());
    if (step === 0) return;
    const before = list.scrollTop;
    list.scrollTop += step;
    if (list.scrollTop === before) return;
    place(lastY);
    frame = requestAnimationFrame(edgeScroll);
  };
  const toStage = (e: PointerEvent) => {
    finish(false);
    beginStageDrag({ kind: "app", app: app.id }, { clientX: e.clientX, clientY: e.clientY, pointerId: e.pointerId });
  };
  const move = (e: PointerEvent) => {
    if (!active) {
      if (Math.abs(e.clientX - start.x) + Math.abs(e.clientY - start.y) < DRAG_START_PX) return;
      active = true;
      onStart();
    }
    const r = list?.getBoundingClientRect();
    if (!r || e.clientX < r.left - LIST_SLACK_PX || e.clientX > r.right + LIST_SLACK_PX || e.clientY < r.top - LIST_SLACK_PX || e.clientY > r.bottom + LIST_SLACK_PX) {
      toStage(e);
      return;
    }
    lastY = e.clientY;
    place(e.clientY);
    if (!frame) frame = requestAnimationFrame(edgeScroll);
  };
  const up = () => finish(true);
  const key = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    finish(false);
  };
  function finish(drop: boolean): void {
    window.removeEventListener("pointermove", move, true);
    window.removeEventListener("pointerup", up, true);
    window.removeEventListener("pointercancel", cancel, true);
    window.removeEventListener("keydown", key, true);
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    document.documentElement.style.cursor = "";
    const r = reorder;
    setReorder(null);
    if (!drop || !active || !r || r.index === null) return;
    const hidden = new Set(useSettings.getState().settings.dock?.hidden ?? []);
    const visible = dockOrder(builtinIds).filter((x) => !hidden.has(x));
    const from = visible.indexOf(app.id);
    const to = dropTarget(r.index, from);
    if (from >= 0 && to !== from) moveInDock(builtinIds, app.id, to);
  }
  const cancel = () => finish(false);
  window.addEventListener("pointermove", move, true);
  window.addEventListener("pointerup", up, true);
  window.addEventListener("pointercancel", cancel, true);
  window.addEventListener("keydown", key, true);
}

/* ---------- buttons ---------- */

interface DockButtonProps {
  app: AppDefinition;
  builtinIds: readonly string[];
  builtin: boolean;
}

function openEntryMenu(app: AppDefinition, builtinIds: readonly string[], x: number, y: number): void {
  if (app.action) {
    if (!hideableBottom(app)) return;
    const items = menuGroups([{ id: "run", label: app.title, icon: entryMenuIcon(app), run: () => void app.action?.() }], dockGroups(app.id));
    openWindowMenu(x, y, items);
    return;
  }
  void builtinIds;
  const extra = isBuiltin(app) || hideableBottom(app) ? [dockGroups(app.id)] : [];
  if (!app.dockMenu) {
    openWindowMenu(x, y, dockAppMenu(app.id, extra) ?? []);
    return;
  }
  // The app's own groups (read when the menu opens, so they show the current state) come first.
  app.dockMenu().then(
    (own) => openWindowMenu(x, y, dockAppMenu(app.id, [...own.map((g) => g.items), ...extra]) ?? []),
    () => openWindowMenu(x, y, dockAppMenu(app.id, extra) ?? []),
  );
}

/** Entries without a running state answer nothing, so their description and tooltip say nothing of it. */
const NoRunningState = (): boolean | null => null;

/** The words after a dock entry's title in its tooltip. */
export function dockTipText(
  app: Pick<AppDefinition, "title" | "shortcut" | "action">,
  { running, label, onStage }: { running: boolean | null; label?: string | null; onStage: boolean },
): string {
  return [
    app.title,
    app.shortcut ? formatShortcut(app.shortcut) : null,
    running === null ? null : running ? "· running" : "· not running",
    label ? `· ${label}` : null,
    app.action ? null : onStage ? "· on the stage" : formatKeysInText("· ⌥-click or drag: on the stage"),
  ]
    .filter(Boolean)
    .join(" ");
}

/** A dock entry's description: whether it runs (for entries that can) and its badge's words. */
export function dockDescription(running: boolean | null, label?: string | null): string {
  return [running === null ? null : running ? "Running" : "Not running", label || null].filter(Boolean).join(" · ");
}

/** The window's margin a dock tooltip keeps, and its distance from the entry. */
const TIP_MARGIN = 8;
const TIP_GAP = 12;

/**
 * A dock tooltip beside its anchor: vertically centred on it, kept inside the window, following scrolls and resizes.
 * `faint` is a quieter tail after the text.
 */
export function DockTip({ anchor, text, faint }: { anchor: HTMLElement; text: string; faint?: string | null }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const place = () => {
      const a = anchor.getBoundingClientRect();
      const h = ref.current?.offsetHeight ?? 0;
      const top = Math.max(TIP_MARGIN, Math.min(a.top + a.height / 2 - h / 2, window.innerHeight - TIP_MARGIN - h));
      setPos((p) => (p && p.left === a.right + TIP_GAP && p.top === top ? p : { left: a.right + TIP_GAP, top }));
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
  }, [anchor, text, faint]);
  return createPortal(
    <div
      ref={ref}
      role="tooltip"
      data-dock-tip=""
      className="pointer-events-none fixed z-[90] max-w-[320px] rounded-md border border-line bg-raised px-2 py-1 text-[12px] text-fg shadow-lg"
      style={{ left: pos?.left ?? -9999, top: pos?.top ?? -9999 }}
    >
      {text}
      {faint ? <span className="text-faint">{` ${faint}`}</span> : null}
    </div>,
    document.body,
  );
}


function DockButton({ app, builtinIds, builtin }: DockButtonProps) {
  const useBadge = app.useBadge ?? NoBadge;
  const badge = useBadge();
  const useRunning = app.useRunning ?? NoRunningState;
  const running = useRunning();
  const inPanel = useStage((s) => s.panel !== null && s.views[s.panel]?.app === app.id);
  const onStage = useStage((s) => stageViewIds(s).some((id) => s.views[id]?.app === app.id));
  const menuOpen = useWindowMenu((s) => s.menu !== null);
  const longPress = useRef<{ timer: ReturnType<typeof setTimeout> | null; swallow: boolean }>({ timer: null, swallow: false });
  const ref = useRef<HTMLButtonElement>(null);
  const [hovered, setHovered] = useState(false);
  const [ringFocus, setRingFocus] = useState(false);
  // A reorder moves the buttons under a resting pointer, and the engine tells the moved ones no
  // leave: a hover seen before or during the drag is forgotten when it starts and when it ends,
  // so no tooltip stays behind at a place the pointer has long left.
  useEffect(() => {
    let dragging = reorder !== null;
    const onReorder = (r: Reorder | null) => {
      if (dragging !== (r !== null)) setHovered(false);
      dragging = r !== null;
    };
    reorderListeners.add(onReorder);
    return () => void reorderListeners.delete(onReorder);
  }, []);
  // A menu opened from the entry keeps its tooltip away until the pointer or focus comes again.
  const [menuFromHere, setMenuFromHere] = useState(false);

  const stopLongPress = () => {
    if (longPress.current.timer !== null) clearTimeout(longPress.current.timer);
    longPress.current.timer = null;
  };
  const openMenuHere = (x: number, y: number) => {
    setMenuFromHere(true);
    openEntryMenu(app, builtinIds, x, y);
  };

  const onClick = (e: ReactMouseEvent) => {
    if (longPress.current.swallow) {
      longPress.current.swallow = false;
      return;
    }
    if (app.action) {
      void app.action();
      return;
    }
    const stage = useStage.getState();
    const wasShown = inPanel || onStage;
    if (e.altKey) {
      const id = stage.openOnStage(app.id);
      if (id) logView("open", { id, app: app.id }, true);
    } else stage.toggleApp(app.id);
    if (app.onDockShow && !wasShown && appShown(app.id)) app.onDockShow();
  };

  const chip = chipOf(badge);
  const Chip = useChipComponent(chip !== null);
  const label = badge?.label;
  const description = dockDescription(running, label);
  const tip = (hovered || ringFocus) && !inPanel && !menuFromHere && !menuOpen && ref.current ? dockTipText(app, { running, label, onStage }) : null;

  return (
    <button
      ref={ref}
      type="button"
      data-app={app.id}
      aria-label={onStage ? `${app.title} (on the stage)` : app.title}
      {...(description ? { "aria-description": description } : {})}
      aria-pressed={app.action ? undefined : inPanel}
      aria-current={onStage ? "page" : undefined}
      {...(onStage ? { "data-main": "" } : {})}
      {...(running === null ? {} : { "data-running": running ? "true" : "false" })}
      title={inPanel && label ? `${app.title} · ${label}` : undefined}
      className={`relative flex h-9 w-9 shrink-0 items-center justify-center rounded-lg ${inPanel ? "bg-accent text-accent-fg" : "text-muted hover:bg-hover hover:text-fg"}`}
      onClick={onClick}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        const { clientX: x, clientY: y } = e;
        stopLongPress();
        beginDockDrag(app, builtinIds, e.nativeEvent, () => {
          stopLongPress();
          // The click that ends a drag is no click; one that never comes must not eat the next.
          longPress.current.swallow = true;
          window.addEventListener("pointerup", () => setTimeout(() => (longPress.current.swallow = false), 0), { once: true, capture: true });
        });
        if (app.action) return;
        longPress.current.timer = setTimeout(() => {
          longPress.current.timer = null;
          longPress.current.swallow = true;
          openMenuHere(x, y);
        }, LONG_PRESS_MS);
      }}
      onPointerUp={stopLongPress}
      onPointerCancel={stopLongPress}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        stopLongPress();
        openMenuHere(e.clientX, e.clientY);
      }}
      onKeyDown={(e) => {
        if (!builtin || !e.altKey || !e.shiftKey || e.ctrlKey || e.metaKey) return;
        if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
        e.preventDefault();
        e.stopPropagation();
        if (stepInDock(builtinIds, app.id, e.key === "ArrowUp" ? -1 : 1)) {
          requestAnimationFrame(() => dockButton(app.id)?.focus({ preventScroll: true }));
        }
      }}
      onPointerEnter={() => {
        setMenuFromHere(false);
        setHovered(true);
      }}
      onPointerLeave={() => setHovered(false)}
      onBlur={() => setRingFocus(false)}
      onFocus={(e) => {
        if (showsFocusRing(e.currentTarget)) {
          setMenuFromHere(false);
          setRingFocus(true);
        }
        keepInList(e.currentTarget);
      }}
    >
      {/* Within the list's side padding: the scrolling list clips what stands outside it. */}
      {onStage && <span aria-hidden data-stage-bar="" className="absolute top-1/2 -left-1 h-4 w-[3px] -translate-y-1/2 rounded-full bg-accent" />}
      {chip && Chip ? (
        // On the accent face of an app in the panel, the dim lines take the button's own colour.
        <span
          data-dock-face="chip"
          className={`flex h-full w-full items-center overflow-hidden px-0.5 text-left ${inPanel ? "[&_.text-muted]:text-current [&_.text-muted]:opacity-80" : ""}`}
        >
          <Chip face={{ name: chip.name, verb: chip.verb, target: chip.target, color: chip.color ?? null, more: 0, ...(chip.dim ? { dim: true as const } : {}) }} />
        </span>
      ) : app.renderIcon ? (
        app.renderIcon()
      ) : (
        <DockIcon name={app.icon} fallback={app.title} />
      )}
      {running && <span data-dock-running="" aria-hidden className="absolute bottom-0.5 left-1/2 h-1 w-1 -translate-x-1/2 rounded-full bg-muted" />}
      {badge && <BadgeView badge={badge} />}
      {tip && ref.current && <DockTip anchor={ref.current} text={tip} />}
    </button>
  );
}

/** Scrolls the dock's list so that a button stays 12 px inside its visible part. */
function keepInList(button: HTMLElement): void {
  const list = button.closest<HTMLElement>("[data-dock-list]");
  if (!list) return;
  const b = button.getBoundingClientRect();
  const l = list.getBoundingClientRect();
  if (b.top < l.top + SCROLL_KEEP_PX) list.scrollTop -= l.top + SCROLL_KEEP_PX - b.top;
  else if (b.bottom > l.bottom - SCROLL_KEEP_PX) list.scrollTop += b.bottom - (l.bottom - SCROLL_KEEP_PX);
}

/** Whether an app is shown now: in the panel or on the stage. */
function appShown(id: string): boolean {
  const s = useStage.getState();
  return (s.panel !== null && s.views[s.panel]?.app === id) || stageViewIds(s).some((v) => s.views[v]?.app === id);
}

function DropMarker({ after = false }: { after?: boolean }) {
  return <div data-dock-drop="" aria-hidden className="absolute left-0 h-0.5 w-9 rounded bg-accent" style={after ? { top: 0 } : { top: -3 }} />;
}

function Rule() {
  return <div aria-hidden className="mx-auto my-1 h-px w-6 shrink-0 bg-line" />;
}

function fadeOf(el: HTMLElement): string {
  const top = el.scrollTop > 1;
  const bottom = el.scrollHeight - el.clientHeight - el.scrollTop > 1;
  return [top && "top", bottom && "bottom"].filter(Boolean).join(" ");
}

export function Dock() {
  const apps = useAppList();
  const order = useSettings((s) => s.settings.dock?.order);
  const hiddenList = useSettings((s) => s.settings.dock?.hidden);
  const caps = usePlatformCaps();
  const listRef = useRef<HTMLDivElement>(null);
  const [fade, setFade] = useState("");
  const builtinIds = apps.filter(isBuiltin).map((a) => a.id);
  const webOrder = useDockWebOrder((s) => s.ids);
  const { shown, others, bottom } = dockColumns(apps, order, hiddenList, webOrder);
  const panelApp = useStage((s) => (s.panel ? (s.views[s.panel]?.app ?? null) : null));
  const drag = useReorder();

  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const update = () => setFade(fadeOf(el));
    el.addEventListener("scroll", update);
    window.addEventListener("resize", update);
    // The list's first measure waits for the engine's report of its laid-out size, drawn in the
    // same frame: measured here, in the middle of the window's first commit, it would lay the
    // whole window out once more than the paint itself does.
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(() => flushSync(update)) : null;
    if (ro) ro.observe(el);
    else update();
    return () => {
      el.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
      ro?.disconnect();
    };
  }, [apps.length, shown.length]);

  useEffect(() => {
    const button = panelApp ? dockButton(panelApp) : null;
    if (button) keepInList(button);
  }, [panelApp]);

  const top = caps.os === "macos" ? 38 : 10;
  return (
    <nav
      data-dock=""
      aria-label="Apps"
      className="fixed left-2 flex w-12 flex-col items-center gap-1 rounded-xl border border-line bg-panel py-2"
      style={{ top, maxHeight: "calc(100vh - 78px)", zIndex: 30 }}
      onContextMenu={(e) => {
        if (e.defaultPrevented) return;
        e.preventDefault();
        openWindowMenu(e.clientX, e.clientY, dockGroups());
      }}
    >
      <AppMenuButton />
      <SlotPart slot="workspaceChip" />
      <Rule />
      <div ref={listRef} data-dock-list="" data-fade={fade} className="flex min-h-0 flex-col items-center gap-1 overflow-y-auto px-1">
        <div
          data-dock-builtins=""
          role="group"
          aria-label="Built-in apps"
          aria-description="Alt+Shift+Arrow Up / Down moves an app"
          className="flex flex-col items-center gap-1"
        >
          {shown.map((a, i) => (
            <div key={a.id} className="relative flex flex-col items-center">
              {drag?.index === i && <DropMarker />}
              <DockButton app={a} builtinIds={builtinIds} builtin />
            </div>
          ))}
          {drag?.index === shown.length && shown.length > 0 && (
            <div className="relative h-0 w-9">
              <DropMarker after />
            </div>
          )}
        </div>
        {others.map((a, i) => {
          const web = a.group === "web";
          const prevWeb = i > 0 && others[i - 1]!.group === "web";
          const rule = web && ((i === 0 && shown.length > 0) || (i > 0 && !prevWeb));
          return (
            <div key={a.id} className="flex flex-col items-center gap-1">
              {rule && <Rule />}
              <DockButton app={a} builtinIds={builtinIds} builtin={false} />
            </div>
          );
        })}
      </div>
      {/* One group: with nothing in it (no bottom entry, no update, dictation off) it takes no room. */}
      <div data-dock-bottom="" className="flex flex-col items-center gap-1 empty:hidden">
        {bottom.length > 0 && <Rule />}
        <SlotPart slot="updateChip" />
        {bottom.map((a) => (
          <DockButton key={a.id} app={a} builtinIds={builtinIds} builtin={false} />
        ))}
        <SlotPart slot="dictateButton" />
      </div>
    </nav>
  );
}
