
// The web apps the dock shows in this window, in their order: the web-apps area keeps it to the
// listed workspace's list (`listedWebApps`) so that the dock draws again when that changes; null
// shows every entry in registry order.

import { create } from "zustand";

export const useDockWebOrder = create<{ ids: readonly string[] | null }>()(() => ({ ids: null }));

export function setDockWebOrder(ids: readonly string[] | null): void {
  const now = useDockWebOrder.getState().ids;
  if (now === ids || (now && ids && now.length === ids.length && now.every((x, i) => x === ids[i]))) return;
  useDockWebOrder.setState({ ids: ids ? [...ids] : null });
}
