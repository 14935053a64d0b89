/** Whether a label names one of the open windows, as the back end lists them. */
import { inDesktopShell, invokeCommand } from "../../native";

/**
 * Outside the desktop there is no other window. A list that cannot be read counts as "no
 * window": the caller then keeps its own settings, which is the side that loses nothing.
 */
export async function isWindowLabel(label: string | null): Promise<boolean> {
  if (label === null || !inDesktopShell) return false;
  try {
    const list = await invokeCommand<{ label: string }[]>("window_list");
    return Array.isArray(list) && list.some((w) => w?.label === label);
  } catch {
    return false;
  }
}
