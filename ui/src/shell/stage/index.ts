// The stage of a window: its store, its pure models and the hooks through
// which the rest of the interface plugs in (apps, notices, panes, columns).

export * from "./types";
export { setStageApps, stageApp, type StageApp, type AppLookup, viewIsPristine, appNeedsProject } from "./apps";
export { configureStage, stageEnv, NO_ROOM, type StageEnv } from "./env";
export * from "./tree";
export {
  stageBoxFor,
  stageLayout,
  canScrollStage,
  contentBox,
  viewRect,
  viewOnScreen,
  isSingleBoard,
  planeTransform,
  overviewScale,
  canvasHooks,
  layoutScroll,
  toScrollTree,
  fromScrollTree,
} from "./layout";
export * from "./store";
export * as canvas from "./canvas";
export { migrateCanvas, windowTree, emptyCanvas, CANVAS_VERSION } from "./canvas";
export * from "./dropzones";
export * from "./navigation";
export * from "./persistence";
export * as focusModel from "./focus";
export { useFocusOwner } from "./focus";
export { installProjectBinding, retarget, retargetView, pointView, focusHook } from "./binding";
// Small facilities shared by several apps' views: tab keys, the seen registry, status traces and device viewports.
// The tab strip and scroll synchronisation are the views' own to import from views/: re-exported
// here, they would load with every module of the first screen that reads the stage.
export { isCloseTabKey, tabCycleKey } from "./views/tabKeys";
export { forgetSeen, installSeenTracking, isSeen, lastSeen, onSeenChange, pageSeenState, seenKeys, watchedBy, watchSeen } from "./views/seen";
export { createStatusTrace, formatTrace, TRACE_MAX, type StatusTrace, type TraceEntry } from "./views/statusTrace";
export { fitViewport, VIEWPORT_CHOICES, VIEWPORT_PRESETS, viewportHeightFor, viewportPreset, type ViewportPreset } from "./views/viewports";
export { AppHeader, SidebarHeaders, useHeaderPlacement, type AppHeaderProps, type HeaderPlacement } from "./AppHeader";
