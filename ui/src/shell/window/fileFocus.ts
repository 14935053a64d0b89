/** Where a file made the window's focus goes when no view on the stage is there to show it. */
import { stageViewIds, useStage } from "../stage/store";
import { useUi } from "../stores/ui";

/**
 * A file focus is shown by the first shown files view, which takes it over and clears it, or by a
 * board view's focus view. With neither on the stage the focus would be shown nowhere, so the
 * files app opens and its new view takes the file.
 */
export function routeFileFocus(): void {
  if (useUi.getState().focus?.kind !== "file") return;
  const s = useStage.getState();
  const shown = [...stageViewIds(s), ...(s.panel ? [s.panel] : [])].map((id) => s.views[id]?.app);
  if (shown.includes("files") || shown.includes("boards")) return;
  s.openApp("files");
}

/** Routes every file focus the window takes from now on; the answer stops it. */
export function installFileFocusRouting(): () => void {
  return useUi.subscribe((now, before) => {
    if (now.focus !== before.focus && now.focus?.kind === "file") routeFileFocus();
  });
}
