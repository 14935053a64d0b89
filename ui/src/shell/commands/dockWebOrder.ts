// Which web-app entries the dock shows in this window, and in what order. The web-apps area
// sets the list from the window's workspace; null shows every entry in registry order.

import { create } from "zustand";

export const WEB_GROUP = "web";

export const useDockWebOrder = create<{ ids: readonly string[] | null }>()(() => ({ ids: null }));

export function setDockWebOrder(ids: readonly string[] | null): void {
  const now = useDockWebOrder.getState().ids;
  if (now === ids || (now && ids && now.length === ids.length && now.every((x, i) => x === ids[i]))) return;
  useDockWebOrder.setState({ ids: ids ? [...ids] : null });
}

/**
 * The entries with those of the web group narrowed to `ids`, in that order, standing where the
 * first web entry stood; the other entries keep their places.
 */
export function arrangeWebEntries<T extends { id: string; group?: string }>(apps: readonly T[], ids: readonly string[] | null): T[] {
  if (!ids) return [...apps];
  const first = apps.findIndex((a) => a.group === WEB_GROUP);
  if (first < 0) return [...apps];
  const web = new Map(apps.filter((a) => a.group === WEB_GROUP).map((a) => [a.id, a]));
  const listed = ids.map((id) => web.get(id)).filter((a): a is T => !!a);
  const rest = apps.filter((a) => a.group !== WEB_GROUP);
  return [...rest.slice(0, first), ...listed, ...rest.slice(first)];
}
