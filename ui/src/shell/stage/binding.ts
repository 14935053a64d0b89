// Views follow the window's projects: the active project follows the focused
// view, and views that need a project follow the active one.

import { appNeedsProject, stageApp } from "./apps";
import { stageEnv } from "./env";
import { isMovingToPanel, isOnStage, takeMovingToPanel, useStage } from "./store";

export { movingToPanel } from "./store";
import { viewsOf } from "./tree";

/** Sets a view's root without touching its state. */
export function pointView(id: string, root: string | null): void {
  useStage.getState().setRoot(id, root);
}

export function retargetView(id: string, root: string | null): void {
  const s = useStage.getState();
  const v = s.views[id];
  if (!v || v.root === root) return;
  s.setRoot(id, root);
  const app = stageApp(v.app);
  if (app?.onRetarget) app.onRetarget(id, root);
  else if (app?.viewStateFor) {
    const cur = useStage.getState().views[id];
    if (cur) useStage.setState({ views: { ...useStage.getState().views, [id]: { ...cur, state: app.viewStateFor(cur.state, root) } } });
  }
}

/** A project became active: the views that work on a project follow it. */
export function retarget(root: string): void {
  const open = stageEnv.openProjects();
  if (!open.includes(root)) return;
  const s = useStage.getState();
  const needs = (id: string) => appNeedsProject(stageApp(s.views[id]?.app ?? ""));
  if (isOnStage(s, s.focused) && needs(s.focused) && !s.views[s.focused]?.pinned) retargetView(s.focused, root);
  if (s.panel && needs(s.panel) && !isOnStage(s, s.panel)) {
    if (isMovingToPanel(s.panel)) takeMovingToPanel(s.panel);
    else if (!s.views[s.panel]?.pinned) retargetView(s.panel, root);
  }
  for (const id of viewsOf(useStage.getState().tree)) {
    const v = useStage.getState().views[id];
    if (v && needs(id) && (v.root === null || !open.includes(v.root))) retargetView(id, root);
  }
}

/** After focus, panel or the focused view's root changed: the active project follows. */
export function focusHook(): void {
  const s = useStage.getState();
  const open = stageEnv.openProjects();
  const f = s.views[s.focused];
  const active = stageEnv.activeProject();
  if (f && isOnStage(s, f.id) && appNeedsProject(stageApp(f.app)) && f.root && f.root !== active && open.includes(f.root)) {
    stageEnv.activateProject(f.root);
    return;
  }
  const p = s.panel ? s.views[s.panel] : null;
  if (p && !isOnStage(s, p.id) && appNeedsProject(stageApp(p.app)) && !isMovingToPanel(p.id) && active && !p.pinned) {
    retargetView(p.id, active);
  }
}

/** Runs the focus hook whenever focus, the panel or the focused view's root changes. */
export function installProjectBinding(): () => void {
  let last = "";
  return useStage.subscribe((s) => {
    const key = `${s.focused}\n${s.panel ?? ""}\n${s.views[s.focused]?.root ?? ""}`;
    if (key === last) return;
    last = key;
    focusHook();
  });
}
