// What the window does for an item of the native application menu. The menu
// calls the same operations as the commands, so an item and its command agree.

import { appShown, useStage } from "../stage";
import { noteUserIntent } from "../stage/focus";
import { splitWithPicker } from "../stage/splitPicker";
import { appById } from "../apps/registry";
import { hook, peekHook } from "./hooks";
import { menuActionOf, type MenuAction } from "./keys";
import { closeActiveProject, newBoardProject, newFileInProject, newUntitled, openFolderDialog, openSettings, promptNewCanvas } from "./registry";

/** Performs one menu action. */
export function runMenuAction(action: MenuAction): void {
  const stage = useStage.getState();
  switch (action.kind) {
    case "settings": {
      if (!action.agent) {
        openSettings(action.section);
        return;
      }
      // An agent's request goes only through the agent settings link, which asks first when
      // the user is busy: opening Settings here instead would pass over the user's OK.
      const forAgent = peekHook("showSettingsForAgent");
      try {
        forAgent?.(action.section);
      } catch {
        // The agent's request is a courtesy; its failure is nobody's business here.
      }
      return;
    }
    case "openFolder": void openFolderDialog(); return;
    case "newUntitled": newUntitled(); return;
    case "newFileInProject": newFileInProject(); return;
    case "newBoard": {
      const root = newBoardProject();
      if (root) promptNewCanvas("", root);
      return;
    }
    case "activity":
      if (!appShown(stage, "activity")) stage.toggleApp("activity");
      return;
    case "feedback": void appById("feedback")?.action?.(); return;
    case "closeProject": void closeActiveProject(); return;
    case "split": splitWithPicker(action.side === "right" ? "right" : "down"); return;
    case "stageClose":
      if (stage.panel) stage.hideView(stage.panel);
      else stage.closeViewByUser();
      return;
    case "zoom": stage.toggleMaximize(); return;
    case "swapPanel": stage.swapPanel(); return;
    case "equalize": stage.equalizeAll(); return;
    case "mode": stage.setMode(action.mode); return;
    case "overview": stage.toggleOverview(); return;
    case "focusDir": stage.focusDir(action.dir); return;
    case "moveDir": stage.moveDir(action.dir); return;
    case "toggleApp": stage.toggleApp(action.app); return;
    // The menu item detaches, also in a window that holds a detached view.
    case "detach": void hook("detachView")?.(stage.focused); return;
  }
}

/** Handles the payload of a "menu" event; unknown payloads are ignored. */
export function handleMenuPayload(payload: unknown): boolean {
  const action = menuActionOf(payload);
  if (!action) return false;
  if (!(action.kind === "settings" && action.agent)) noteUserIntent();
  runMenuAction(action);
  return true;
}
