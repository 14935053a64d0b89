// The app table of the stage's tests: the stage's view of the window's own built-in app
// definitions (instances, minimum sizes, initial state, splitting), so that a change there is
// a change here too.

import { registerBuiltinApps } from "../apps/builtins";
import { appById } from "../apps/registry";
import { setStageApps, type StageApp } from "./apps";
import { resetStageEnv } from "./env";
import { initialStage, resetStageBookkeeping, useStage } from "./store";
import type { Rect } from "./types";
import { toStageApp } from "./wire";

const TEST_APP_IDS = ["boards", "files", "terminal", "git", "activity", "settings"];

function builtinStageApps(): StageApp[] {
  registerBuiltinApps();
  return TEST_APP_IDS.map((id) => {
    const def = appById(id);
    if (!def) throw new Error(`no built-in app ${id}`);
    return toStageApp(def);
  });
}

export const TEST_APPS: StageApp[] = builtinStageApps();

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
