import { describe, expect, it } from "vitest";
import { registerBuiltinApps } from "./builtins";
import { appById, type ViewLike } from "./registry";
import { useProjects } from "../stores/projects";
import { windowTitle } from "../window/title";
import { focusedViewTitle } from "../install";
import { freshStage } from "../stage/fixtures";
import { useStage } from "../stage/store";

registerBuiltinApps();
useProjects.setState({ items: { "/p/atlas": { root: "/p/atlas", name: "atlas" } } as never, order: ["/p/atlas"], activeRoot: "/p/atlas" });

const view = (app: string, root: string | null, state: unknown = {}): ViewLike => ({ id: "v", app, root, state });

describe("the built-in view titles", () => {
  it.each([
    ["a boards view names the board its pane shows, without .canvas", view("boards", "/p/atlas", { byRoot: { "/p/atlas": { board: "plans/q3.canvas" } } }), "q3"],
    ["a boards view showing no board has no title of its own", view("boards", "/p/atlas", { byRoot: {} }), ""],
    ["a boards view without a project neither", view("boards", null), ""],
    ["a boards view carried over from the older layout names the board it holds", view("boards", "/p/atlas", { board: "x.canvas", trail: [] }), "x"],
    ["once mirrored, the per-project record is what it shows", view("boards", "/p/atlas", { board: "x.canvas", byRoot: { "/p/atlas": {} } }), ""],
    ["a terminal view names its project until the terminal area names its terminal", view("terminal", "/p/atlas"), "atlas"],
    ["a terminal view without a project has no title of its own", view("terminal", null), ""],
  ])("%s", (_name, v, want) => {
    expect(appById(v.app)!.viewTitle!(v)).toBe(want);
  });

  it("the window title with a focused boards view names its board, and the app while it shows none", () => {
    freshStage();
    const id = useStage.getState().focused!;
    useStage.getState().setRoot(id, "/p/atlas");
    expect(windowTitle("atlas", focusedViewTitle(), null)).toBe("atlas — Boards");
    useStage.getState().setViewState(id, { byRoot: { "/p/atlas": { board: "plan.canvas" } } } as never);
    expect(windowTitle("atlas", focusedViewTitle(), null)).toBe("atlas — plan");
  });
});
