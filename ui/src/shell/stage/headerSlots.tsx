/**
 * The places in a view's header where its app's content and actions go. The stage and the
 * side panel register their header slots here by view, slot and placement; the app header
 * portals into whichever set belongs to the frame that shows the view, so the content
 * follows the view when it moves between them.
 */
import { create } from "zustand";
import type { ColumnPlacement } from "./columns";

export type HeaderSlotName = "center" | "right";

const slotKey = (viewId: string, slot: HeaderSlotName, placement: ColumnPlacement) => `${viewId}\u0000${slot}\u0000${placement}`;

export const useHeaderSlots = create<{ slots: Record<string, HTMLElement> }>()(() => ({ slots: {} }));

// One ref callback per slot, so React does not detach and attach it on every render.
const callbacks = new Map<string, (el: HTMLElement | null) => void>();

/** The element of a header slot while it is mounted. */
export function useHeaderSlot(viewId: string, slot: HeaderSlotName, placement: ColumnPlacement): HTMLElement | null {
  return useHeaderSlots((s) => s.slots[slotKey(viewId, slot, placement)] ?? null);
}

/** The ref of a header slot element: registers it while it is mounted. */
export function headerSlotRef(viewId: string, slot: HeaderSlotName, placement: ColumnPlacement): (el: HTMLElement | null) => void {
  const key = slotKey(viewId, slot, placement);
  let fn = callbacks.get(key);
  if (!fn) {
    fn = (el) => {
      const slots = useHeaderSlots.getState().slots;
      if (el) {
        if (slots[key] !== el) useHeaderSlots.setState({ slots: { ...slots, [key]: el } });
      } else if (slots[key]) {
        const next = { ...slots };
        delete next[key];
        useHeaderSlots.setState({ slots: next });
      }
    };
    callbacks.set(key, fn);
  }
  return fn;
}
