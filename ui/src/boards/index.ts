// What the boards area offers the rest of the window: documents and their
// store, operations and geometry, hierarchy and names, and templates. The
// agents' board tools load with the agent layer, not with the window, so they
// are not offered here.
import { contributeAgentActions } from "../agents";
import type { AreaModule } from "../shell/slots";
import { lazy } from "react";
import { fillApp } from "../shell/apps/registry";
import { wireBoards } from "./view/wire";

export * from "./doc";
export { configureBoards, resetBoardsEnv, boardsEnv, type BoardsEnv, type BoardFiles, type BoardNoticeKind } from "./env";
export * from "./store";
export * from "./ops";
export * from "./names";
export { resolveTypedPath } from "./refs";

/** Expands library ops into board ops; the library loads on first use. */
export async function expandLibraryOps(...args: Parameters<typeof import("./library").expandLibraryOps>) {
  return (await import("./library")).expandLibraryOps(...args);
}
export { activeBoard } from "./view/registry";
export { boardInFocus } from "./view/wire";

// The boards app's body loads when a board is first shown.
const BoardsApp = lazy(() => import("./view/BoardsApp"));

export const boardsArea: AreaModule = {
  id: "boards",
  install() {
    const offApp = fillApp("boards", { component: BoardsApp });
    const offWire = wireBoards();
    const offActions = contributeAgentActions("boards", () =>
      Promise.all([import("./view/toolActions"), import("./view/actions")]).then(([tools, view]) => [...tools.boardToolActions(), ...view.boardViewActions()]),
    );
    return () => {
      offActions();
      offApp();
      offWire();
    };
  },
};
