// Plugs the window's app registry, toasts and projects into the stage, once per window.

import { appById, runProjectClosedHooks, subscribeApps, type AppDefinition } from "../apps/registry";
import { setProjectHooks, useProjects } from "../stores/projects";
import { toast } from "../stores/ui";
import { setStageApps, type StageApp } from "./apps";
import { installProjectBinding, retarget, retargetView } from "./binding";
import { copyColumns, dropColumns, toggleColumn } from "./columns";
import { configureStage } from "./env";
import { currentViews, useStage } from "./store";
import type { ViewState } from "./types";

/** The stage's view of a registered app; the registry's callbacks take loosely typed state. */
export function toStageApp(def: AppDefinition): StageApp {
  return {
    id: def.id,
    title: def.title,
    multi: def.multi,
    minSize: def.minSize,
    bottom: def.bottom,
    needsProject: def.needsProject,
    closeRemoves: def.closeRemoves,
    action: def.action,
    initViewState: def.initViewState ? (root) => (def.initViewState!(root) ?? {}) as ViewState : undefined,
    onSplit: def.onSplit ? (state, view) => (def.onSplit!(state, view) ?? {}) as ViewState : undefined,
    isPristine: def.isPristine ? (state) => def.isPristine!(state) : undefined,
    viewStateFor: def.viewStateFor ? (state) => (def.viewStateFor!(state) ?? {}) as ViewState : undefined,
    onRetarget: def.onRetarget ? (id, root) => root !== null && def.onRetarget!(id, root) : undefined,
    openRow: def.openRow,
  };
}

let installed: (() => void) | null = null;

export function installStageLinks(): () => void {
  if (installed) return installed;
  const cache = new Map<string, { def: AppDefinition; app: StageApp }>();
  setStageApps((id) => {
    const def = appById(id);
    if (!def) return undefined;
    const hit = cache.get(id);
    if (hit && hit.def === def) return hit.app;
    const app = toStageApp(def);
    cache.set(id, { def, app });
    return app;
  });
  const offApps = subscribeApps(() => cache.clear());
  configureStage({
    notice: (message, kind) => void toast(message, kind),
    activeProject: () => useProjects.getState().activeRoot,
    openProjects: () => useProjects.getState().order,
    activateProject: (root) => useProjects.getState().activate(root),
    copyColumns,
    removeColumns: dropColumns,
    toggleColumn: (id) => {
      const s = useStage.getState();
      const v = s.views[id];
      if (v) toggleColumn(id, s.panel === id ? "panel" : "stage", undefined, v.app);
    },
  });
  const offBinding = installProjectBinding();
  setProjectHooks({
    activated: (root) => retarget(root),
    closed: (root, next) => {
      const stage = useStage.getState();
      for (const v of currentViews(stage)) if (v.root === root) retargetView(v.id, next);
    },
    removed: (root, group, next) => {
      const stage = useStage.getState();
      const ws = group ?? stage.current;
      for (const v of Object.values(stage.views)) if (v.root === root && (stage.viewWs[v.id] ?? "") === ws) retargetView(v.id, next);
      void runProjectClosedHooks(root, group);
    },
  });
  if (typeof navigator !== "undefined" && navigator.webdriver)
    Object.defineProperty(window, "__KIVO_STAGE__", { configurable: true, value: useStage });
  installed = () => {
    offApps();
    offBinding();
    setProjectHooks({});
    installed = null;
  };
  return installed;
}
