/** The boards area as the window installs it: the app, its wiring and the agents' board tools. */
import { contributeAgentActions } from "../agents";
import type { AreaModule } from "../shell/slots";
import { lazy } from "react";
import { fillApp } from "../shell/apps/registry";
import { loadWiring, wireBoards } from "./view/wire";

// The boards app's body loads when a board is first shown, with what the boards do with
// documents: every document opens once that is in place.
const BoardsApp = lazy(() => Promise.all([import("./view/BoardsApp"), loadWiring()]).then(([app]) => app));

export const boardsArea: AreaModule = {
  id: "boards",
  install() {
    const offApp = fillApp("boards", { component: BoardsApp });
    const offWire = wireBoards();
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
    };
  },
};
