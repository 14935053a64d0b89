import { beforeEach, describe, expect, it } from "vitest";
import { resetProjects, useProjects, type ProjectItem } from "../stores/projects";
import { useWorkspaces } from "../../workspaces/store";
import {
  requireShownWorkspace,
  resolveProject,
  resolveProjectIn,
  resolveWorkspace,
  workspaceForProject,
  workspaceShown,
} from "./actionContext";
import { ACTION_CODES, ActionError } from "./actionErrors";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";

provideWindowWorkspaces();

function project(root: string, name: string): ProjectItem {
  return { root, name, color: "#19b5b0", files: [], loading: false, expanded: {} };
}

function openProjects(list: [string, string][], active: string | null = list[0]?.[0] ?? null): void {
  useProjects.setState({
    items: Object.fromEntries(list.map(([r, n]) => [r, project(r, n)])),
    order: list.map(([r]) => r),
    activeRoot: active,
    shownGroup: "w1",
    parkedBy: {},
  });
}

function workspaces(defs: [string, string, string[]][], current: string | null, satellite = false): void {
  useWorkspaces.setState({
    defs: Object.fromEntries(defs.map(([id, name, projects]) => [id, { id, name, color: "#000000", projects, webApps: [] }])),
    order: defs.map(([id]) => id),
    current,
    mounted: current ? [current] : [],
    satellite: satellite ? { from: "main", workspace: current } : null,
  });
}

function failure(fn: () => unknown): { code: number; message: string } {
  try {
    fn();
  } catch (e) {
    if (e instanceof ActionError) return { code: e.code, message: e.message };
    throw e;
  }
  throw new Error("no failure");
}

beforeEach(() => {
  resetProjects();
  workspaces([["w1", "Work", []]], "w1");
});

describe("resolveProjectIn", () => {
  it("a trailing slash and a name both reach the project", () => {
    openProjects([["/home/u/myproj", "myproj"]]);
    expect(resolveProjectIn("myproj/", "w1")).toBe("/home/u/myproj");
    expect(resolveProjectIn("/home/u/myproj/", "w1")).toBe("/home/u/myproj");
    expect(resolveProjectIn("myproj", "w1")).toBe("/home/u/myproj");
  });

  it("a root in another Unicode form is the open root", () => {
    openProjects([["/p/cafe\u0301", "café"]]);
    expect(resolveProjectIn("/p/caf\u00e9", "w1")).toBe("/p/cafe\u0301");
  });

  it("two projects named app: the name fails and asks for the root; a root works", () => {
    openProjects([["/a/app", "app"], ["/b/app", "app"]]);
    expect(failure(() => resolveProjectIn("app", "w1"))).toEqual({
      code: ACTION_CODES.INVALID_PARAMS,
      message: 'Several open projects are named "app"; pass the root path.',
    });
    expect(resolveProjectIn("/b/app", "w1")).toBe("/b/app");
  });

  it("empty gives the preferred root, else the active project, else says none is open", () => {
    openProjects([["/a", "a"], ["/b", "b"]], "/b");
    expect(resolveProjectIn("", "w1", "/a")).toBe("/a");
    expect(resolveProjectIn("  ", "w1", "/gone")).toBe("/b");
    openProjects([]);
    expect(failure(() => resolveProjectIn("", "w1"))).toEqual({
      code: ACTION_CODES.NOT_AVAILABLE_NOW,
      message: "No project is open in workspace Work. Open one with project.open.",
    });
  });

  it("an unknown project names what is open", () => {
    openProjects([["/a", "alpha"], ["/b", "beta"]]);
    expect(failure(() => resolveProjectIn("gamma", "w1")).message).toBe(
      "Project gamma is not open in workspace Work (open: alpha, beta). Projects of other workspaces are reachable by their root path; project.open adds a folder.",
    );
  });

  it("in a separate view window it says where the call ran", () => {
    openProjects([["/a", "alpha"]]);
    workspaces([["w1", "Work", []]], "w1", true);
    expect(failure(() => resolveProjectIn("gamma", "w1")).message).toMatch(
      /^Project gamma is not open in this window: the call ran in separate view window .+, which has only alpha open\. Run it in a main window: pass window \(app\.windows lists them; kind "main"\)\.$/,
    );
  });

  it("resolveProject prefers the caller terminal's project", () => {
    openProjects([["/a", "a"], ["/b", "b"]], "/a");
    expect(resolveProject("", { tab: { id: "t1", root: "/b", workspace: "w1" } })).toBe("/b");
    expect(resolveProject("", { tab: { id: "t1", root: "/b", workspace: "other" } })).toBe("/a");
  });
});

describe("workspaces", () => {
  beforeEach(() => workspaces([["w1", "Work", ["/a"]], ["w2", "Play", []], ["w3", "play ", []]], "w1"));

  it.each([
    ["", "w1"],
    ["w2", "w2"],
    ["WORK", "w1"],
  ])("resolveWorkspace(%j) is %s", (value, id) => {
    expect(resolveWorkspace(value)).toBe(id);
  });

  it("names that are ambiguous or unknown fail with what exists", () => {
    expect(failure(() => resolveWorkspace("play"))).toEqual({
      code: ACTION_CODES.INVALID_PARAMS,
      message: 'Several workspaces are named "play"; pass its id (workspace.list).',
    });
    expect(failure(() => resolveWorkspace("nope")).message).toBe("unknown workspace “nope” (workspaces: Work, Play, play )");
  });

  it("a workspace that is not shown is refused with the marker", () => {
    expect(workspaceShown("w1")).toBe(true);
    expect(workspaceShown(null)).toBe(true);
    expect(failure(() => requireShownWorkspace("w2", "board.edit"))).toEqual({
      code: ACTION_CODES.NOT_AVAILABLE_NOW,
      message:
        "board.edit: workspace Play is not shown in this window (workspace_not_shown; the user sees Work). Agents never switch the user's view — ask the user, or workspace.switch.",
    });
  });

  it("workspaceForProject: the caller's when it holds the root, else a failure that says how to add it", () => {
    openProjects([["/a", "a"]]);
    expect(workspaceForProject("/a")).toBe("w1");
    expect(workspaceForProject(null)).toBe("w1");
    useProjects.setState({ shownGroup: "w1" });
    expect(failure(() => workspaceForProject("/zzz")).message).toBe(
      "/zzz is not a project of workspace Work nor of another workspace open in this window — add it first with project.open {path, workspace}.",
    );
  });
});
