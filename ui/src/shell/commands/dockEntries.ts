/**
 * The dock's entries from the stores alone: which apps it shows in each of its groups, top to
 * bottom. The dock draws these, and a reader that needs them before the dock is drawn (an
 * agent's first call on a window nobody sees) reads the same list.
 */
import { appsForWorkspace, listApps, type AppDefinition } from "../apps/registry";
import { useSettings } from "../stores/settings";
import { useDockWebOrder } from "./dockWebOrder";
import { dockOrder } from "./dockOrder";

export function isBuiltin(app: AppDefinition): boolean {
  return !app.group && !app.bottom && !app.action && !app.id.startsWith("web:");
}

export interface DockColumns {
  /** The built-ins in the user's order, the hidden ones left out. */
  shown: AppDefinition[];
  /** The other entries of the list (web apps and grouped entries), in their order. */
  others: AppDefinition[];
  /** The entries at the dock's foot, the hidden ones left out. */
  bottom: AppDefinition[];
}

export function dockColumns(
  apps: readonly AppDefinition[],
  order: readonly string[] | undefined,
  hiddenList: readonly string[] | undefined,
  /** The listed workspace's web apps (ids without "web:"), null for all. */
  webOrder: readonly string[] | null,
): DockColumns {
  const hidden = new Set(hiddenList ?? []);
  const builtins = apps.filter(isBuiltin);
  const shown = dockOrder(
    builtins.map((a) => a.id),
    order,
  )
    .filter((id) => !hidden.has(id))
    .map((id) => builtins.find((a) => a.id === id)!);
  const others = appsForWorkspace(
    apps.filter((a) => !isBuiltin(a) && !a.bottom),
    webOrder,
  );
  const bottom = apps.filter((a) => a.bottom && !hidden.has(a.id));
  return { shown, others, bottom };
}

/** The ids of the apps the dock shows now, top to bottom. */
export function dockAppIds(): string[] {
  const dock = useSettings.getState().settings.dock;
  const { shown, others, bottom } = dockColumns(listApps(), dock?.order, dock?.hidden, useDockWebOrder.getState().ids);
  return [...shown, ...others, ...bottom].map((a) => a.id);
}
