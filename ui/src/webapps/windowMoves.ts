/**
 * A web-app view moving to another window: its page is one native tab of this window, so the
 * tab goes along where the platform can move tabs between windows; elsewhere the move is
 * refused before anything leaves.
 */
import { currentWindowLabel, NOT_AVAILABLE_TEXT, platformCaps } from "../native";
import { browserParts } from "../browser";
import type { TransferHooks } from "../shell/apps/registry";
// What a view's move to another window answers where tabs cannot change windows.
export const VIEW_MOVE_REFUSED = `${NOT_AVAILABLE_TEXT}: moving web apps to another window`;

export function webAppHooks(id: string): TransferHooks {
  return {
    transfer() {
      if (!platformCaps().moveTabsBetweenWindows) throw new Error(VIEW_MOVE_REFUSED);
      return { carried: null, moved: (label) => void moveAppTab(id, label) };
    },
  };
}

async function moveAppTab(id: string, label: string): Promise<void> {
  try {
    const b = await browserParts();
    const here = currentWindowLabel();
    const tab = Object.values(b.useBrowser.getState().tabs).find((t) => t.session.kind === "app" && t.session.id === id && t.window === here);
    if (!tab) return;
    await b.browserApi().move([tab.id], label);
    b.applyTab({ ...tab, window: label });
  } catch {
    // The page stays here; the moved view shows it as open in this window.
  }
}
