/** The boards area as the window installs it: the app, its wiring and the agents' board tools. */
import { contributeAgentActions } from "../agents";
import { provide, type AreaModule } from "../shell/slots";
import { lazy } from "react";
import { fillApp } from "../shell/apps/registry";
import { loadWiring, wireBoards } from "./view/wire";
import { openBoardRow, retargetBoardsView } from "./view/panes";

// The boards app's body loads when a board is first shown, with what the boards do with
// documents: every document opens once that is in place.
const BoardsApp = lazy(() => Promise.all([import("./view/BoardsApp"), loadWiring()]).then(([app]) => app));
// The reference view of a file outside the project, for the focus view of such a card.
const ExternalReference = lazy(() => import("./view/FileBodies").then((m) => ({ default: m.ReferenceCard })));

export const boardsArea: AreaModule = {
  id: "boards",
  install() {
    const offApp = fillApp("boards", {
      component: BoardsApp,
      // A view split off another starts with a state of its own; the stage copies the pane
      // (the same board, fitted on first show rather than on the camera the other view was
      // left at).
      onRetarget: retargetBoardsView,
      openRow: openBoardRow,
    });
    const offWire = wireBoards();
    const offReference = provide("externalReference", ExternalReference);
    const offActions = contributeAgentActions(
      "boards",
      () => Promise.all([import("./view/toolActions"), import("./view/actions"), loadWiring()]).then(([tools, view]) => [...tools.boardToolActions(), ...view.boardViewActions()]),
      // A board's search of its project's files is among them.
      { provides: ["board.", "files.search"] },
    );
    return () => {
      offActions();
      offApp();
      offWire();
      offReference();
    };
  },
};
