// A small app table for the stage's tests: the shapes of the built-in apps
// that matter to the stage (instances, minimum sizes, initial state).

import { setStageApps, type StageApp } from "./apps";
import { resetStageEnv } from "./env";
import { initialStage, resetStageBookkeeping, useStage } from "./store";
import type { Rect } from "./types";

export const TEST_APPS: StageApp[] = [
  { id: "boards", title: "Boards", multi: true, minSize: { w: 320, h: 200 } },
  { id: "files", title: "Files", multi: true, minSize: { w: 320, h: 200 }, initViewState: () => ({ byRoot: {} }) },
  { id: "terminal", title: "Terminal", multi: true, minSize: { w: 320, h: 160 }, initViewState: () => ({ byRoot: {} }) },
  { id: "git", title: "Source control", multi: true, minSize: { w: 320, h: 200 }, initViewState: () => ({ byRoot: {} }) },
  { id: "activity", title: "Activity", bottom: true },
  { id: "settings", title: "Settings", bottom: true },
];

export function useTestApps(apps: StageApp[] = TEST_APPS): void {
  const byId = new Map(apps.map((a) => [a.id, a]));
  setStageApps((id) => byId.get(id));
}

/** A fresh stage in a box of the given size, with the test apps. */
export function freshStage(box: Rect = { x: 64, y: 10, w: 1366, h: 880 }): void {
  resetStageEnv();
  resetStageBookkeeping();
  useTestApps();
  useStage.getState().replaceAll(initialStage(box));
}
