import { beforeEach, describe, expect, it } from "vitest";
import { resetWorkspacesForTests, useWorkspaces } from "./store";
import { projectContextItems } from "./projectItems";
import { CloseIcon, FolderMinusIcon, LayersIcon, PlusIcon } from "../shell/commands";
import { provideWindowWorkspaces } from "../testing/windowWorkspaces";
import { provideAll } from "../shell/slots";

provideWindowWorkspaces();

const catalog = (ids: string[], projects: Record<string, string[]> = {}) => ({
  items: Object.fromEntries(ids.map((id) => [id, { name: id.toUpperCase(), color: "#19b5b0", projects: projects[id] ?? [], webApps: [] }])),
  order: ids,
  rev: 1,
});

beforeEach(() => resetWorkspacesForTests());

describe("project context items", () => {
  it("offer the other workspaces in catalogue order, the one that lists the root disabled", () => {
    useWorkspaces.getState().setCatalog(catalog(["a", "b", "c"], { c: ["/r"] }));
    useWorkspaces.setState({ current: "a" });
    const items = projectContextItems("/r");
    expect(items.map((i) => i.id)).toEqual(["win", "reveal", "ws:b", "ws:c", "ws:new", "ws:move", "ws:remove"]);
    // A rule sets the workspace rows apart from the project's own items above them.
    expect(items[2]).toMatchObject({ label: "B", header: "Add to workspace", separatorBefore: true });
    expect(items[2]!.disabled).toBeFalsy();
    expect(items[3]).toMatchObject({ label: "C", disabled: true, hint: "Already in it" });
    expect(items[4]).toMatchObject({ separatorBefore: true });
    expect(items[6]).toMatchObject({ label: "Remove from “A”", danger: true, separatorBefore: true });
  });

  it("with one workspace: New workspace… carries the header and the last item closes the project", () => {
    useWorkspaces.getState().setCatalog(catalog(["a"]));
    useWorkspaces.setState({ current: "a" });
    const items = projectContextItems("/r");
    expect(items.map((i) => i.id)).toEqual(["win", "reveal", "ws:new", "ws:move", "ws:remove"]);
    expect(items[2]).toMatchObject({ header: "Add to workspace", separatorBefore: true });
    expect(items[4]!.label).toBe("Close project");
  });

  it("a list with sub-lists gets one Add to workspace… item", () => {
    useWorkspaces.getState().setCatalog(catalog(["a", "b"]));
    useWorkspaces.setState({ current: "a" });
    let opened: string[] = [];
    const items = projectContextItems("/r", { subList: (list) => (opened = list.map((i) => i.id!)) });
    expect(items.map((i) => i.id)).toEqual(["win", "reveal", "ws:add", "ws:move", "ws:remove"]);
    items[2]!.run!();
    expect(opened).toEqual(["ws:b", "ws:new"]);
  });

  it.each<[string, string[], string | null, boolean, Record<string, unknown>]>([
    ["one workspace", ["a"], "a", false, { "ws:new": PlusIcon, "ws:remove": CloseIcon }],
    ["two workspaces", ["a", "b"], "a", false, { "ws:new": PlusIcon, "ws:remove": FolderMinusIcon }],
    ["two workspaces with a sub-list", ["a", "b"], "a", true, { "ws:add": LayersIcon, "ws:remove": FolderMinusIcon }],
    ["a satellite", ["a", "b"], null, false, { close: CloseIcon }],
  ])("with %s the workspace rows carry their icons", (_what, ids, current, sub, icons) => {
    useWorkspaces.getState().setCatalog(catalog(ids));
    useWorkspaces.setState(current ? { current } : { current: null, satellite: { from: "main", workspace: "a" } });
    const items = projectContextItems("/r", sub ? { subList: () => {} } : {});
    expect(Object.fromEntries(items.filter((i) => i.icon).map((i) => [i.id, i.icon]))).toEqual(icons);
  });

  it("every workspace row closes the menu around it before it acts; the row opening the sub-list leaves it open", () => {
    useWorkspaces.getState().setCatalog(catalog(["a", "b"]));
    useWorkspaces.setState({ current: "a" });
    const log: string[] = [];
    const off = provideAll({
      addProjectToWorkspace: (root: string, id: string) => void log.push(`add ${root} ${id}`),
      workspaceNew: (root?: string) => void log.push(`new ${root}`),
      moveProjectToNewWorkspace: (root: string) => void log.push(`move ${root}`),
      removeProjectFromWorkspace: (root: string) => void log.push(`remove ${root}`),
    });
    try {
      const close = () => void log.push("close");
      const run = (items: ReturnType<typeof projectContextItems>, id: string) => items.find((i) => i.id === id)!.run!();
      const inline = projectContextItems("/r", { close });
      for (const id of ["ws:b", "ws:new", "ws:move", "ws:remove"]) run(inline, id);
      expect(log).toEqual(["close", "add /r b", "close", "new /r", "close", "move /r", "close", "remove /r"]);
      log.length = 0;
      let sub: ReturnType<typeof projectContextItems> = [];
      run(projectContextItems("/r", { close, subList: (list) => (sub = list) }), "ws:add");
      expect(log).toEqual([]);
      run(sub, "ws:b");
      expect(log).toEqual(["close", "add /r b"]);
    } finally {
      off();
    }
  });

  it("a satellite ends with Close project and offers no workspace items", () => {
    useWorkspaces.getState().setCatalog(catalog(["a", "b"]));
    useWorkspaces.setState({ current: null, satellite: { from: "main", workspace: "a" } });
    expect(projectContextItems("/r").map((i) => i.id)).toEqual(["win", "reveal", "close"]);
  });
});
