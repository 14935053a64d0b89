/** The views of this window as agents see them: where each one is and which has the focus. */
import { useStage, stageViewIds, isHidden } from "../shell/stage";
import type { Args } from "./registry";

export function viewsOnStage(): Args[] {
  const s = useStage.getState();
  const shown = new Set(stageViewIds(s));
  return Object.values(s.views).map((v) => ({
    id: v.id,
    app: v.app,
    root: v.root ?? null,
    where: s.panel === v.id ? "panel" : shown.has(v.id) ? "stage" : isHidden(s, v.id) ? "hidden" : "elsewhere",
    focused: s.focused === v.id,
  }));
}
