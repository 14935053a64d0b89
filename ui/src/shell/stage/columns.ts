// App columns beside a view's content: per view and placement docked, hidden, or
// open as a drawer when there is no room to dock them; plus the widths users set.

import { create } from "zustand";
import { appById, type AppColumn } from "../apps/registry";

export type ColumnPlacement = "stage" | "panel";

/** Least width the content keeps beside a docked column, unless the app says otherwise. */
export const MIN_CONTENT = 360;

/** The app's least width for its content beside a docked column. */
export function minContentOf(app: string): number {
  return appById(app)?.minContent ?? MIN_CONTENT;
}

export interface DrawerState {
  drawer: boolean;
  auto?: boolean;
  fits?: boolean;
  measured?: number;
}

interface ColumnStore {
  /** View id -> placement -> docked (true) or hidden (false); absent means the app's default. */
  columns: Record<string, Partial<Record<ColumnPlacement, boolean>>>;
  /** Page-local drawer state per column key. */
  drawers: Record<string, DrawerState>;
  /** "<app>", "<app>:wide" and "<app>:column" widths in whole pixels. */
  appWidths: Record<string, number>;
}

export const useColumns = create<ColumnStore>()(() => ({ columns: {}, drawers: {}, appWidths: {} }));

export function columnKey(view: string, placement: ColumnPlacement): string {
  return `${view}@${placement}`;
}

function patchDrawer(key: string, patch: Partial<DrawerState>): void {
  useColumns.setState((s) => ({ drawers: { ...s.drawers, [key]: { ...{ drawer: false }, ...s.drawers[key], ...patch } } }));
}

export function wanted(app: string, view: string, placement: ColumnPlacement): boolean {
  const pref = useColumns.getState().columns[view]?.[placement];
  if (pref !== undefined) return pref;
  const def = appById(app)?.column?.defaults[placement];
  if (def === "auto") return useColumns.getState().drawers[columnKey(view, placement)]?.auto ?? false;
  return def ?? false;
}

/** Whether the column fits beside the content of a host this wide (the window minus the dock and margins before measuring). */
export function columnFits(spec: AppColumn, placement: ColumnPlacement, app: string, measured: number | undefined, windowWidth: number): boolean {
  const def = appById(app);
  const minContent = minContentOf(app);
  if (placement === "stage") return (measured ?? windowWidth - 74) - spec.min >= minContent;
  const stored = useColumns.getState().appWidths[`${app}:wide`];
  const base = stored ?? def?.wideWidth ?? (def?.width ?? 360) + spec.width;
  const wide = Math.min(Math.max(base, def?.minWidth ?? 0), def?.maxWidth ?? 1400, windowWidth - 88);
  return wide - spec.min >= minContent;
}

export function columnWidth(app: string, spec: AppColumn, docked: boolean, measured: number | undefined): number {
  const stored = useColumns.getState().appWidths[`${app}:column`];
  let w = Math.min(Math.max(stored ?? spec.width, spec.min), spec.max);
  if (docked && measured !== undefined) w = Math.max(spec.min, Math.min(w, measured - minContentOf(app)));
  return w;
}

export function setColumn(view: string, placement: ColumnPlacement, value: boolean | undefined): void {
  useColumns.setState((s) => {
    const cur = { ...s.columns[view] };
    if (value === undefined) delete cur[placement];
    else cur[placement] = value;
    const columns = { ...s.columns, [view]: cur };
    if (Object.keys(cur).length === 0) delete columns[view];
    return { columns };
  });
}

export function toggleColumn(view: string, placement: ColumnPlacement, known?: { docked?: boolean; fits?: boolean }, app?: string): void {
  const key = columnKey(view, placement);
  const d = useColumns.getState().drawers[key];
  if (d?.drawer) {
    patchDrawer(key, { drawer: false });
    return;
  }
  const fits = known?.fits ?? d?.fits ?? true;
  const docked = known?.docked ?? (app ? wanted(app, view, placement) && fits : false);
  if (docked) setColumn(view, placement, false);
  else if (fits) setColumn(view, placement, true);
  else patchDrawer(key, { drawer: true });
}

export function setDrawer(view: string, placement: ColumnPlacement, open: boolean): void {
  patchDrawer(columnKey(view, placement), { drawer: open });
}

export function copyColumns(from: string, to: string): void {
  const c = useColumns.getState().columns[from];
  if (c) useColumns.setState((s) => ({ columns: { ...s.columns, [to]: { ...c } } }));
}

export function dropColumns(view: string): void {
  useColumns.setState((s) => {
    const columns = { ...s.columns };
    delete columns[view];
    const drawers = { ...s.drawers };
    delete drawers[columnKey(view, "stage")];
    delete drawers[columnKey(view, "panel")];
    return { columns, drawers };
  });
}

/** Adds the entries of views that have none (a mounted arrangement's settings). */
export function mergeColumns(incoming: Record<string, Partial<Record<ColumnPlacement, boolean>>>): void {
  useColumns.setState((s) => {
    const columns = { ...s.columns };
    for (const [k, v] of Object.entries(incoming)) if (!(k in columns) && v && typeof v === "object") columns[k] = { ...v };
    return { columns };
  });
}

export function setAppWidth(key: string, px: number): void {
  if (!Number.isFinite(px)) return;
  useColumns.setState((s) => ({ appWidths: { ...s.appWidths, [key]: Math.round(px) } }));
}

const OLD_NAMES: Record<string, string> = {
  "boards:nav": "boards:column",
  "files:nav": "files:column",
  "git:lists": "git:column",
  "terminal:rail": "terminal:column",
};

/** Takes stored widths, renaming older keys (the old value counts only when the new key is absent). */
export function restoreWidths(widths: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (!widths || typeof widths !== "object" || Array.isArray(widths)) return out;
  const src = widths as Record<string, unknown>;
  for (const [k, v] of Object.entries(src)) {
    if (k in OLD_NAMES || typeof v !== "number" || !Number.isFinite(v)) continue;
    out[k] = Math.round(v);
  }
  for (const [old, next] of Object.entries(OLD_NAMES)) {
    const v = src[old];
    if (!(next in out) && typeof v === "number" && Number.isFinite(v)) out[next] = Math.round(v);
  }
  useColumns.setState({ appWidths: out });
  return out;
}

/** The column state of a view as the header's toggle and the column layout see it. */
export function columnState(app: string, view: string, placement: ColumnPlacement, windowWidth: number) {
  const spec = appById(app)?.column;
  const key = columnKey(view, placement);
  const d = useColumns.getState().drawers[key];
  if (!spec) return { spec: null, key, wanted: false, fits: false, docked: false, drawer: false, width: 0 };
  const want = wanted(app, view, placement);
  const fits = columnFits(spec, placement, app, d?.measured, windowWidth);
  const docked = want && fits;
  return { spec, key, wanted: want, fits, docked, drawer: !docked && !!d?.drawer, width: columnWidth(app, spec, docked, d?.measured) };
}

/** Closes the drawers of these column keys. */
export function closeDrawers(keys: string[]): void {
  const open = keys.filter((k) => useColumns.getState().drawers[k]?.drawer);
  if (open.length === 0) return;
  useColumns.setState((s) => {
    const drawers = { ...s.drawers };
    for (const k of open) drawers[k] = { ...drawers[k]!, drawer: false };
    return { drawers };
  });
}

export function noteMeasured(key: string, width: number): void {
  const d = useColumns.getState().drawers[key];
  if (d?.measured === width) return;
  patchDrawer(key, { measured: width });
}

export function noteFits(key: string, fits: boolean): void {
  const d = useColumns.getState().drawers[key];
  if (d?.fits === fits) return;
  // A column that starts to fit again closes its drawer.
  patchDrawer(key, fits ? { fits, drawer: false } : { fits });
}

export function noteAuto(key: string, auto: boolean): void {
  if (useColumns.getState().drawers[key]?.auto === auto) return;
  patchDrawer(key, { auto });
}

/** Test hook. */
export function resetColumns(): void {
  useColumns.setState({ columns: {}, drawers: {}, appWidths: {} }, true);
}
