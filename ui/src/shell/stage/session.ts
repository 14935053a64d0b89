// The window keeps its stage across restarts: the stage record is stored in the
// window's entry of the window session, saved shortly after every change that
// matters, flushed when the application quits, and restored at boot.

import { currentWindowLabel, inDesktopShell, invokeCommand } from "../../native";
import { registerFlushParticipant } from "../window/flush";
import { isMulti, stageApp } from "./apps";
import { windowBox } from "./layout";
import { isStageRecord, restoreStage, stageSnapshot } from "./persistence";
import { useStage } from "./store";
import type { StageData } from "./types";

/** Quiet time after the last change before the stage is written. */
export const SAVE_DELAY_MS = 400;

const WATCHED = ["tree", "views", "focused", "maximized", "panel", "mode", "scroll", "canvas", "parked", "viewWs"] as const;

export function stageChanged(a: StageData, b: StageData): boolean {
  return WATCHED.some((k) => a[k] !== b[k]);
}

/** What the window entry held when it was loaded; the stage only replaces its own field. */
let entry: Record<string, unknown> = {};

interface LoadAnswer {
  session?: { windows?: Record<string, unknown> };
}

/**
 * Restores the stage this window had, if the session holds a usable record.
 * A record that does not fit is repaired or dropped by the restore itself;
 * whatever happens, the window keeps a usable stage.
 */
export async function restoreWindowStage(opened: string[]): Promise<boolean> {
  if (!inDesktopShell) return false;
  let record: unknown = null;
  try {
    const loaded = await invokeCommand<LoadAnswer>("ws_load");
    const mine = loaded?.session?.windows?.[currentWindowLabel()];
    if (mine && typeof mine === "object" && !Array.isArray(mine)) {
      entry = { ...(mine as Record<string, unknown>) };
      record = entry.stage;
    }
  } catch (failure) {
    console.warn("the window session could not be read", failure);
    return false;
  }
  if (!isStageRecord(record)) return false;
  try {
    const next = restoreStage(record, opened, windowBox(), (app) => !!stageApp(app), isMulti);
    useStage.getState().replaceAll(next);
    return true;
  } catch (failure) {
    console.warn("the stored stage could not be restored", failure);
    return false;
  }
}

async function save(): Promise<void> {
  const stage = stageSnapshot(useStage.getState());
  entry = { ...entry, stage };
  await invokeCommand("ws_window_put", { entry });
}

/** Saves the stage after changes and takes part in the window's flush; answers the uninstaller. */
export function installStageSaver(delay = SAVE_DELAY_MS): () => void {
  if (!inDesktopShell) return () => {};
  let timer: ReturnType<typeof setTimeout> | null = null;
  let failed = false;
  const run = async () => {
    timer = null;
    try {
      await save();
      failed = false;
    } catch (failure) {
      failed = true;
      console.warn("the stage could not be saved", failure);
    }
  };
  const off = useStage.subscribe((s, prev) => {
    if (!stageChanged(s, prev)) return;
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => void run(), delay);
  });
  const offFlush = registerFlushParticipant({
    flush: async () => {
      if (timer) clearTimeout(timer);
      timer = null;
      await save();
    },
    unsaved: () => [],
    unsavedOnFailure: () => (failed ? ["window layout"] : []),
  });
  return () => {
    off();
    offFlush();
    if (timer) clearTimeout(timer);
  };
}
