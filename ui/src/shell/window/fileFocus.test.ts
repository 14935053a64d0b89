import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { freshStage } from "../stage/fixtures";
import { stageViewIds, useStage } from "../stage/store";
import { useUi } from "../stores/ui";
import { installFileFocusRouting, routeFile, setFileRouter } from "./fileFocus";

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

describe("the file router", () => {
  // A router as the files app registers: the first shown files view takes the target.
  const taken: { view: string; path: string }[] = [];
  const firstFilesView = () => {
    const s = st();
    return [s.focused, ...stageViewIds(s), ...(s.panel ? [s.panel] : [])].find((id) => s.views[id]?.app === "files" && (stageViewIds(s).includes(id) || s.panel === id));
  };
  const router = (t: { path: string }) => {
    const v = firstFilesView();
    if (!v) return false;
    taken.push({ view: v, path: t.path });
    return true;
  };
  let offRouter: () => void = () => {};
  beforeEach(() => {
    taken.length = 0;
  });
  afterEach(() => offRouter());

  it.each([
    { name: "a files view on the stage takes it and the focus is cleared", apps: ["files", "terminal"], panel: undefined, opened: false, focusAfter: null, takenBy: "files" },
    { name: "a files view in the panel takes it", apps: ["terminal"], panel: "files", opened: false, focusAfter: null, takenBy: "files" },
    { name: "no files or board view: the files app opens and its new view takes it", apps: ["terminal"], panel: undefined, opened: true, focusAfter: null, takenBy: "files" },
    { name: "only a board view: nothing takes it, the board's focus view keeps showing it", apps: ["boards"], panel: undefined, opened: false, focusAfter: file, takenBy: null },
  ])("$name", ({ apps, panel, opened, focusAfter, takenBy }) => {
    stageOf(apps, panel);
    offRouter = setFileRouter(router);
    const before = shownApps();
    useUi.getState().setFocus(file);
    expect(shownApps()).toEqual(opened ? [...before, "files"] : before);
    expect(useUi.getState().focus).toEqual(focusAfter);
    expect(taken.map((t) => st().views[t.view]?.app)).toEqual(takenBy ? [takenBy] : []);
    expect(taken.map((t) => t.path)).toEqual(takenBy ? ["a.txt"] : []);
  });

  it("takes a file focused before it was registered, and nothing once removed", () => {
    stageOf(["files"]);
    off();
    useUi.getState().setFocus(file);
    off = installFileFocusRouting();
    offRouter = setFileRouter(router);
    expect(taken.map((t) => t.path)).toEqual(["a.txt"]);
    expect(useUi.getState().focus).toBeNull();
    offRouter();
    expect(routeFile(file)).toBe(false);
    expect(taken).toHaveLength(1);
  });
});
