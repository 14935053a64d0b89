// What the window does for an item of the native application menu. The menu
// calls the same operations as the commands, so an item and its command agree.

import { appShown, useStage } from "../stage";
import { noteUserIntent } from "../stage/focus";
import { hook } from "./hooks";
import { menuActionOf, type MenuAction } from "./keys";
import { closeActiveProject, newFileInProject, newUntitled, openFolderDialog, openSettings, promptNewCanvas } from "./registry";

/** Performs one menu action. */
export function runMenuAction(action: MenuAction): void {
  const stage = useStage.getState();
  switch (action.kind) {
    case "settings":
      // The agent form (an agent asking the user to look at a section) opens the same section.
      openSettings(action.section);
      return;
    case "openFolder": void openFolderDialog(); return;
    case "newUntitled": newUntitled(); return;
    case "newFileInProject": newFileInProject(); return;
    case "newBoard": promptNewCanvas(); return;
    case "activity":
      if (!appShown(stage, "activity")) hook("openActivity")?.();
      return;
    case "feedback": hook("feedback")?.("user"); return;
    case "closeProject": void closeActiveProject(); return;
    case "split": stage.split(action.side); return;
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
