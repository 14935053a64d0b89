import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { loadCanvasLayer } from "../stage/canvasLayerLoad";
import { setPreviewFactory } from "../../native";
import { registerBuiltinApps } from "../apps/builtins";
import { createMemoryBackend } from "../preview";
import { resetProjects } from "../stores/projects";
import { resetSettingsForTests } from "../stores/settings";
import { useStage } from "../stage";
import * as R from "../stage/canvasRuntime";
import { freshStage } from "../stage/fixtures";
import { splitChoices, splitWithPicker } from "../stage/splitPicker";
import { viewsOf } from "../stage/tree";
import { useUi } from "../stores/ui";
import { canvasBackgroundMenu, canvasGroupMenu, canvasMenuAt, canvasViewMenu } from "./canvasMenus";
import { resetCommandHooks } from "./hooks";
import { primaryPrefix } from "./keys";
import { registerBuiltinCommands } from "./registry";

const mem = createMemoryBackend({}, { label: "w1" });
setPreviewFactory(() => mem);
registerBuiltinApps();
registerBuiltinCommands();

const st = () => useStage.getState();
const ids = (items: { id?: string }[] | null) => (items ?? []).map((i) => i.id);

function reduceMotion() {
  Object.defineProperty(window, "matchMedia", {
    configurable: true,
    value: (q: string) => ({ matches: q.includes("reduce"), media: q, addEventListener() {}, removeEventListener() {} }),
  });
}

// The window loads the free layout's picture before a stage first enters it.
beforeAll(() => loadCanvasLayer());

beforeEach(() => {
  freshStage();
  resetProjects();
  resetSettingsForTests();
  resetCommandHooks();
  useUi.setState({ quickPick: null });
  reduceMotion();
  R.install();
  R.resetCanvasRuntime();
});

afterEach(() => {
  if (st().mode === "canvas") R.exitCanvas();
});

function canvasWithTerminal(): { board: string; term: string } {
  const board = st().focused;
  const term = st().split("right", board, "terminal")!;
  R.enterCanvas();
  return { board, term };
}

describe("the free layout's view menu", () => {
  it("lists closer, work, focus, the stage's split, panel and window items, then remove", () => {
    const { term } = canvasWithTerminal();
    st().focus(term);
    const items = canvasViewMenu(term)!;
    expect(ids(items)).toEqual(["canvas-closer", "canvas-enter", "canvas-focus", "split-right", "split-down", "panel", "window", "canvas-remove"]);
    expect(items.find((i) => i.id === "canvas-enter")?.shortcut).toBe("↩");
    expect(items.find((i) => i.id === "canvas-focus")?.shortcut).toBe(`⌥${primaryPrefix()}F`);
    // A terminal view closes for good when removed: no dock hint.
    expect(items.find((i) => i.id === "canvas-remove")?.hint).toBeUndefined();
  });

  it("a view that is not focused gets hints instead of shortcuts", () => {
    const { board, term } = canvasWithTerminal();
    st().focus(board);
    const items = canvasViewMenu(term)!;
    expect(items.find((i) => i.id === "canvas-enter")).toMatchObject({ hint: "double-click" });
    expect(items.find((i) => i.id === "canvas-enter")?.shortcut).toBeUndefined();
    expect(items.find((i) => i.id === "canvas-focus")?.shortcut).toBeUndefined();
  });

  it("with the view maximized holds only the way back", () => {
    const { term } = canvasWithTerminal();
    st().toggleMaximize(term);
    expect(canvasViewMenu(term)!.map((i) => i.label)).toEqual(["Back to the free layout"]);
  });

  it("offers to tile the selection, or to untile the view's group", () => {
    const { board, term } = canvasWithTerminal();
    R.select([board, term]);
    const tile = canvasViewMenu(term)!.find((i) => i.id === "canvas-group-sel")!;
    expect(tile.label).toBe("Tile 2 selected side by side");
    tile.run!();
    const group = st().canvas!.groups[0];
    expect(group.members.sort()).toEqual([board, term].sort());
    const untile = canvasViewMenu(term)!.find((i) => i.id === "canvas-ungroup")!;
    expect(untile.label).toBe(`Untile “${group.label}”`);
    untile.run!();
    expect(st().canvas!.groups).toEqual([]);
  });

  it("nothing for a view that is not on the stage", () => {
    canvasWithTerminal();
    expect(canvasViewMenu("nope")).toBeNull();
  });
});

describe("the group and background menus", () => {
  it("a group's menu zooms, renames and ungroups", () => {
    const { board, term } = canvasWithTerminal();
    const g = R.groupIds([board, term])!;
    let renamed = false;
    const items = canvasGroupMenu(g.id, () => (renamed = true))!;
    expect(items.map((i) => i.label)).toEqual(["Zoom to group", "Rename group…", "Ungroup"]);
    items[1].run!();
    expect(renamed).toBe(true);
    items[2].run!();
    expect(st().canvas!.groups).toEqual([]);
    expect(canvasGroupMenu("missing", () => {})).toBeNull();
  });

  it.each([
    ["nothing selected", [] as number[], ["canvas-fit", "canvas-100", "canvas-select-all", "canvas-tidy", "canvas-input", "canvas-off"]],
    ["one selected", [0], ["canvas-fit", "canvas-100", "canvas-fit-sel", "canvas-select-all", "canvas-tidy", "canvas-input", "canvas-off"]],
    ["two selected", [0, 1], ["canvas-fit", "canvas-100", "canvas-fit-sel", "canvas-select-all", "canvas-group-sel", "canvas-tidy", "canvas-input", "canvas-off"]],
  ])("the background menu with %s", (_name, picks, expected) => {
    const { board, term } = canvasWithTerminal();
    const both = [board, term];
    R.select(picks.map((i) => both[i]));
    expect(ids(canvasBackgroundMenu())).toEqual(expected);
  });

  it("the background menu of a free layout without views still offers 100 %", () => {
    canvasWithTerminal();
    useStage.setState({ tree: { kind: "split", dir: "row", size: 1, children: [] } as never });
    expect(viewsOf(st().tree)).toEqual([]);
    expect(ids(canvasBackgroundMenu())).toEqual(["canvas-100", "canvas-input", "canvas-off"]);
  });

  it("the input item switches between arranging and working; the last item leaves the free layout", () => {
    canvasWithTerminal();
    const input = () => canvasBackgroundMenu().find((i) => i.id === "canvas-input")!;
    expect(input().label).toBe("Work in the apps");
    input().run!();
    expect(st().canvas!.input).toBe("app");
    expect(input().label).toBe("Arrange the canvas");
    canvasBackgroundMenu().find((i) => i.id === "canvas-off")!.run!();
    expect(st().mode).toBe("fit");
  });
});

describe("which menu a right click on the stage opens", () => {
  function dom(html: string): HTMLElement {
    document.body.innerHTML = `<div data-stage="sheets">${html}</div>`;
    return document.body.firstElementChild as HTMLElement;
  }

  it("a card selects and focuses its view and opens the view menu; the background opens its own", () => {
    const { board, term } = canvasWithTerminal();
    st().focus(board);
    const stage = dom(`<section data-view-frame="${term}"><div data-canvas-card="${term}"><span id="in"></span></div></section>`);
    const items = canvasMenuAt(document.getElementById("in")!, false);
    expect(ids(items)).toContain("canvas-remove");
    expect(R.useCanvasUi.getState().selection).toEqual([term]);
    expect(st().focused).toBe(term);
    expect(ids(canvasMenuAt(stage, false))).toContain("canvas-off");
  });

  it("a keyboard-opened menu on the stage uses the first selected view", () => {
    const { board } = canvasWithTerminal();
    const stage = dom("");
    R.select([board]);
    expect(ids(canvasMenuAt(stage, true))).toContain("canvas-remove");
    expect(ids(canvasMenuAt(stage, false))).toContain("canvas-off");
  });

  it("header slots, view content and tiled stages are left to the other menus", () => {
    const { term } = canvasWithTerminal();
    dom(`<section data-view-frame="${term}"><div data-view-header="${term}"><div data-view-header-slot="center"><b id="slot"></b></div></div><div id="body"></div></section>`);
    expect(canvasMenuAt(document.getElementById("slot")!, false)).toBeNull();
    expect(canvasMenuAt(document.getElementById("body")!, false)).toBeNull();
    R.exitCanvas();
    expect(canvasMenuAt(document.body.firstElementChild!, false)).toBeNull();
  });
});

describe("the split picker", () => {
  it("a view of an app with several views splits at once", () => {
    splitWithPicker("down");
    expect(viewsOf(st().tree)).toHaveLength(2);
    const tree = st().tree;
    expect(tree.kind === "split" ? tree.dir : null).toBe("col");
    expect(useUi.getState().quickPick).toBeNull();
  });

  it("a single-view app asks which app to open beside it, without its own app", () => {
    const settings = st().split("right", st().focused, "settings")!;
    splitWithPicker("right", settings);
    const pick = useUi.getState().quickPick as { title: string; placeholder: string; items: { id: string; detail?: string }[]; onPick(i: { id: string }): void };
    expect(pick.title).toBe("Split right");
    expect(pick.placeholder).toBe("Open beside Settings …");
    expect(pick.items.map((i) => i.id)).not.toContain("settings");
    expect(pick.items.find((i) => i.id === "terminal")?.detail).toBe("New view");
    pick.onPick({ id: "terminal" });
    const views = viewsOf(st().tree);
    expect(views).toHaveLength(3);
    expect(st().views[st().focused].app).toBe("terminal");
  });

  it("a single-view app already on the stage reads Move here", () => {
    st().split("right", st().focused, "settings");
    const terminal = st().split("right", st().focused, "terminal")!;
    expect(splitChoices(st().views[terminal].app).find((c) => c.id === "settings")?.detail).toBe("Move here");
  });
});

describe("the overview key on the free layout", () => {
  it("fits everything, and a second time goes back", () => {
    canvasWithTerminal();
    R.setCam({ x: -500, y: -300, k: 1.5 });
    st().toggleOverview();
    expect(st().overview).toBeNull();
    expect(st().canvas!.cam.k).toBeLessThan(1.5);
    st().toggleOverview();
    expect(st().canvas!.cam).toEqual({ x: -500, y: -300, k: 1.5 });
  });
});
