import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { freshStage } from "../stage/fixtures";
import { stageViewIds, useStage } from "../stage/store";
import { useUi } from "../stores/ui";
import { installFileFocusRouting } from "./fileFocus";

const st = () => useStage.getState();
const shownApps = () => {
  const s = st();
  return [...stageViewIds(s), ...(s.panel ? [s.panel] : [])].map((id) => s.views[id]?.app);
};
const file = { kind: "file" as const, root: "/p", path: "a.txt", canvas: null };

let off: () => void = () => {};
beforeEach(() => {
  freshStage();
  useUi.getState().setFocus(null);
  off = installFileFocusRouting();
});
afterEach(() => off());

/** A stage holding only the given apps' views (the fresh stage's board view closed). */
function stageOf(apps: string[], panel?: string): void {
  for (const app of apps) st().addView(app);
  if (!apps.includes("boards")) st().closeView("boards");
  if (panel) st().openInPanel(panel);
}

describe("file focus routing", () => {
  it.each([
    { name: "only a terminal: the files app opens", apps: ["terminal"], opens: true },
    { name: "a terminal and git: the files app opens", apps: ["terminal", "git"], opens: true },
    { name: "a board view shows it in its focus view", apps: ["boards", "terminal"], opens: false },
    { name: "a files view on the stage takes it", apps: ["files", "terminal"], opens: false },
  ])("$name", ({ apps, opens }) => {
    stageOf(apps);
    const before = shownApps();
    useUi.getState().setFocus(file);
    if (opens) expect(shownApps()).toEqual([...before, "files"]);
    else expect(shownApps()).toEqual(before);
  });

  it("a files view in the side panel takes it: nothing else opens", () => {
    stageOf(["terminal"], "files");
    const before = shownApps();
    useUi.getState().setFocus(file);
    expect(shownApps()).toEqual(before);
  });

  it("a focus that is no file opens nothing, and neither does clearing it", () => {
    stageOf(["terminal"]);
    useUi.getState().setFocus({ kind: "node", board: "/p//b.canvas", nodeId: "n" });
    useUi.getState().setFocus(null);
    expect(shownApps()).toEqual(["terminal"]);
  });

  it("stops routing once removed", () => {
    stageOf(["terminal"]);
    off();
    useUi.getState().setFocus(file);
    expect(shownApps()).toEqual(["terminal"]);
  });
});
