// What the boards area offers the rest of the window: documents and their
// store, operations and geometry, hierarchy and names, and templates. The
// agents' board tools load with the agent layer, not with the window, so they
// are not offered here.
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
export { boardInFocus } from "./view/focus";
