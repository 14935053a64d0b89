// "Split right" and "Split down": a view of an app that allows several views splits
// at once; any other view asks which app should open beside it.

import { appById, hiddenHere, listApps } from "../apps/registry";
import { useUi } from "../stores/ui";
import { isMulti } from "./apps";
import { stageViewIds, useStage } from "./store";

export type SplitSide = "right" | "down";

export interface SplitChoice {
  id: string;
  label: string;
  detail: string;
}

/** The apps offered beside a view of `ownApp`, in registry order. */
export function splitChoices(ownApp: string): SplitChoice[] {
  const s = useStage.getState();
  const onStage = new Set(stageViewIds(s).map((id) => s.views[id]?.app));
  const out: SplitChoice[] = [];
  for (const app of listApps()) {
    if (app.id === ownApp || app.action) continue;
    let hidden = false;
    try {
      // Web apps the window's workspace does not list are not offered.
      hidden = hiddenHere(app.id);
    } catch {
      hidden = false;
    }
    if (hidden) continue;
    const multi = isMulti(app.id);
    out.push({ id: app.id, label: app.title, detail: multi ? "New view" : onStage.has(app.id) ? "Move here" : "" });
  }
  return out;
}

/** Splits a view (the given one when on the stage, else the focused one) beside itself. */
export function splitWithPicker(side: SplitSide, view?: string): void {
  const s = useStage.getState();
  const ids = stageViewIds(s);
  const target = view && ids.includes(view) ? view : s.focused;
  const record = s.views[target];
  if (!record) return;
  const dir = side === "right" ? "right" : "bottom";
  if (isMulti(record.app)) {
    s.split(dir, target);
    return;
  }
  const title = appById(record.app)?.title ?? record.app;
  useUi.setState({
    quickPick: {
      title: side === "right" ? "Split right" : "Split down",
      placeholder: `Open beside ${title} …`,
      items: splitChoices(record.app).map((c) => (c.detail ? c : { id: c.id, label: c.label })),
      onPick: (item: { id: string }) => void useStage.getState().split(dir, target, item.id),
    },
  });
}
