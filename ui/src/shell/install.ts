// What the shell itself plugs into a window: the built-in app entries, the
// stage's link to the app registry, and the slots the shell owns (the focused
// view's title, the focus model's answer for dialogs, the free layout's keys,
// the hidden-view picker and feedback).

import { openFeedbackLink, registerBuiltinApps, sendFeedback, unregisterBuiltinApps } from "./apps/builtins";
import { appById } from "./apps/registry";
import { pickHiddenView } from "./commands/viewMenus";
import { provideAll, type AreaModule } from "./slots";
import { arrangeByKind, runKey } from "./stage/canvasRuntime";
import { dialogMayTakeFocus, nativeMenuAllowed } from "./stage/focus";
import { nativePageHasKeyboard } from "./stage/focusModel";
import { useStage } from "./stage/store";
import { installStageLinks } from "./stage/wire";
import { updateWindowTitle } from "./window/title";

/** The focused view's part of the window title: a board view names its board, any other view its app. */
export function focusedViewTitle(): string | null {
  const s = useStage.getState();
  // The stage's focused view, also while the keyboard is in the side panel.
  const view = s.focused ? s.views[s.focused] : undefined;
  if (!view) return null;
  const def = appById(view.app);
  if (!def) return null;
  // A boards view names the board its pane shows; with no board open it is named by its app.
  if (view.app === "boards" && def.viewTitle) {
    const board = def.viewTitle({ id: view.id, app: view.app, root: view.root ?? null, state: view.state });
    if (board) return board;
  }
  return def.title;
}

export const shellArea: AreaModule = {
  id: "shell",
  install() {
    registerBuiltinApps();
    const offStage = installStageLinks();
    const offSlots = provideAll({
      viewTitle: focusedViewTitle,
      dialogFocusProbe: (view) => dialogMayTakeFocus(view, nativePageHasKeyboard()),
      // The focus model holds the policy for the engine's own context menu.
      nativeMenuPolicy: (event) => nativeMenuAllowed(event),
      feedbackOpener: openFeedbackLink,
      feedback: (source) => sendFeedback(source),
      hiddenViewPicker: () => void pickHiddenView(),
      canvasKey: runKey,
      tidyCanvas: arrangeByKind,
    });
    // The title follows the focused view and what it shows.
    const offTitle = useStage.subscribe((s, p) => {
      if (s.focused !== p.focused || s.panel !== p.panel || s.views !== p.views) updateWindowTitle();
    });
    return () => {
      offTitle();
      offSlots();
      offStage();
      unregisterBuiltinApps();
    };
  },
};
