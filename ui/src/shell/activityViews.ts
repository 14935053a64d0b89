/** The stage side of the activity marks: which views on this window show a target. */
import { fileTarget, markedViews, viewMatch, type ActivityTarget, type MatchView } from "./stores/activity";
import { useProjects } from "./stores/projects";
import { isOnStage, useStage } from "./stage";

/** Views on the stage or in the side panel: focused first, then by recent use, then the rest. */
export function viewsInUse(): MatchView[] {
  const s = useStage.getState();
  const visible = (id: string) => !!s.views[id] && (isOnStage(s, id) || s.panel === id);
  const ids = [...new Set([s.focused, ...s.mru, ...Object.keys(s.views)])].filter(visible);
  return ids.map((id) => s.views[id]);
}

export function marksView(viewId: string, target: ActivityTarget): boolean {
  return markedViews(viewsInUse(), target, { activeRoot: useProjects.getState().activeRoot }).includes(viewId);
}

export function fileShown(root: string, path: string): boolean {
  const target = fileTarget(root, path);
  return viewsInUse().some((v) => v.app === "files" && viewMatch(v, target, { activeRoot: useProjects.getState().activeRoot }) === 2);
}
