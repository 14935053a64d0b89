// What a window opened with an init request does with it: which project becomes active, and
// how the board it names is shown.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../preview";
import { resetProjects, useProjects } from "../stores/projects";
import { resetSettingsForTests } from "../stores/settings";
import { freshStage } from "../stage/fixtures";
import { provide, resetSlots } from "../slots";
import { applyInitRequest, type InitRequest } from "./boot";

const mem = createMemoryBackend({ "README.md": "# hi\n" }, { label: "w2" });
setPreviewFactory(() => mem);

const shown: unknown[][] = [];

beforeEach(() => {
  vi.restoreAllMocks();
  resetSlots();
  resetProjects();
  resetSettingsForTests();
  freshStage();
  shown.length = 0;
  provide("boardHooks", { showBoard: (...args: unknown[]) => void shown.push(args) });
  vi.spyOn(mem, "projectOpen").mockImplementation(async (path: string) => {
    if (path.includes("missing")) throw new Error("No such folder");
    return { root: path, name: path.split("/").at(-1)! };
  });
});

describe("the project an init request activates", () => {
  it.each([
    ["its focus", { projects: ["/p/a", "/p/b"], focus: "/p/b", activeRoot: "/p/a" }, "/p/b"],
    ["else its active root", { projects: ["/p/a", "/p/b"], activeRoot: "/p/b" }, "/p/b"],
    ["else its board's root", { projects: ["/p/a", "/p/b"], board: { root: "/p/b", board: "x.canvas" } }, "/p/b"],
    ["else its first root", { projects: ["/p/a", "/p/b"] }, "/p/a"],
    ["none when its first root did not open, though a later one did", { projects: ["/p/missing", "/p/b"] }, null],
    ["none when the root it names did not open", { projects: ["/p/a", "/p/missing"], focus: "/p/missing" }, null],
  ])("%s", async (_name, request, active) => {
    await applyInitRequest(request as InitRequest);
    expect(useProjects.getState().order).toEqual((request.projects as string[]).filter((p) => !p.includes("missing")));
    expect(useProjects.getState().activeRoot).toBe(active);
  });
});

describe("the board an init request names", () => {
  it("is shown without a history entry, once its project is open", async () => {
    await applyInitRequest({ projects: ["/p/a"], board: { root: "/p/a", board: "plan.canvas" } });
    expect(shown).toEqual([["/p/a", "plan.canvas", { history: false }]]);
  });

  it("is not shown when its project did not open", async () => {
    await applyInitRequest({ projects: ["/p/missing"], board: { root: "/p/missing", board: "plan.canvas" } });
    expect(shown).toEqual([]);
  });
});
