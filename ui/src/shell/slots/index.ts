// The window's slot table and the reading that tells the user when an area is missing.
import { failureToast } from "../stores/ui";
import { missingAreaText, peek, SLOTS, type SlotName, type Slots } from "./table";

export * from "./table";

/** The slot's implementation, or a failure notice and undefined when its area is missing. */
export function use<K extends SlotName>(slot: K): Slots[K] | undefined {
  const impl = peek(slot);
  if (impl === undefined) failureToast(SLOTS[slot].what, missingAreaText(slot));
  return impl;
}
