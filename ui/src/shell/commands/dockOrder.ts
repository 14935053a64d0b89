// The dock's arrangement of the built-in apps: their order and which are hidden,
// kept in the settings document so every window draws the same dock.

import { useSettings, type DockSettings } from "../stores/settings";

export const DEFAULT_DOCK_ORDER: readonly string[] = ["files", "browser", "terminal", "boards", "git", "pulls"];
/** Settings can never leave the dock: it is the way back to every other choice. */
export const NEVER_HIDDEN = "settings";

function dockOf(): DockSettings {
  return useSettings.getState().settings.dock ?? {};
}

function writeDock(next: DockSettings): void {
  const out: DockSettings = {};
  if (next.order && next.order.length > 0) out.order = next.order;
  if (next.hidden && next.hidden.length > 0) out.hidden = next.hidden;
  useSettings.getState().update({ dock: out });
}

/** The full order of the given built-ins: stored order first, then the default order, then the rest. */
export function dockOrder(ids: readonly string[], stored: readonly string[] | undefined = dockOf().order): string[] {
  const known = new Set(ids);
  const out: string[] = [];
  const add = (id: string) => {
    if (known.has(id) && !out.includes(id)) out.push(id);
  };
  for (const id of stored ?? []) add(id);
  for (const id of DEFAULT_DOCK_ORDER) add(id);
  for (const id of ids) add(id);
  return out;
}

export function hiddenInDock(): string[] {
  return dockOf().hidden ?? [];
}

/**
 * The order after moving `id` to position `index` among the visible built-ins;
 * hidden ids keep their slots in the full order.
 */
export function orderAfterMove(full: readonly string[], hidden: readonly string[], id: string, index: number): string[] | null {
  const isHidden = new Set(hidden);
  const visible = full.filter((x) => !isHidden.has(x));
  const from = visible.indexOf(id);
  if (from < 0) return null;
  const to = Math.max(0, Math.min(index, visible.length - 1));
  const moved = [...visible];
  moved.splice(from, 1);
  moved.splice(to, 0, id);
  let v = 0;
  return full.map((x) => (isHidden.has(x) ? x : moved[v++]!));
}

export function moveInDock(ids: readonly string[], id: string, index: number): boolean {
  const full = dockOrder(ids);
  const next = orderAfterMove(full, hiddenInDock(), id, index);
  if (!next || next.join("\n") === full.join("\n")) return false;
  writeDock({ ...dockOf(), order: next });
  return true;
}

/** Moves `id` one place among the visible built-ins; false when it is hidden or would leave the list. */
export function stepInDock(ids: readonly string[], id: string, delta: -1 | 1): boolean {
  const hidden = new Set(hiddenInDock());
  const visible = dockOrder(ids).filter((x) => !hidden.has(x));
  const at = visible.indexOf(id);
  if (at < 0 || at + delta < 0 || at + delta >= visible.length) return false;
  return moveInDock(ids, id, at + delta);
}

/** Swaps `id` with its neighbour in the full order, hidden ones included. */
export function swapInDock(ids: readonly string[], id: string, delta: -1 | 1): boolean {
  const full = dockOrder(ids);
  const at = full.indexOf(id);
  const to = at + delta;
  if (at < 0 || to < 0 || to >= full.length) return false;
  [full[at], full[to]] = [full[to]!, full[at]!];
  writeDock({ ...dockOf(), order: full });
  return true;
}

export function setHiddenInDock(id: string, hidden: boolean): void {
  if (id === NEVER_HIDDEN) return;
  const now = hiddenInDock();
  if (hidden === now.includes(id)) return;
  writeDock({ ...dockOf(), hidden: hidden ? [...now, id] : now.filter((x) => x !== id) });
}

export function resetDockOrder(): void {
  const { hidden } = dockOf();
  writeDock(hidden ? { hidden } : {});
}

export function dockOrderCustomised(ids: readonly string[]): boolean {
  return dockOrder(ids).join("\n") !== dockOrder(ids, []).join("\n");
}
