import { beforeEach, describe, expect, it } from "vitest";
import { previewWorkspaces, type PreviewWorkspaces } from "../testing/previewWorkspaces";
import { resetToasts, shownToasts } from "../shell/stores/ui";
import { resetWorkspacesForTests, setWorkspacesApi, useWorkspaces, type Presence, type WorkspaceDef } from "./store";
import {
  alsoShownIn,
  deleteBlocker,
  deleteMessage,
  deleteWorkspace,
  moveWorkspace,
  nameProblem,
  nextWorkspaceDefaults,
  projectSummary,
  runningProgramsSentence,
  stopsText,
} from "./actions";
import { resetSyncForTests } from "./sync";

const def = (id: string, name: string, projects: string[] = []): WorkspaceDef => ({ id, name, color: "#19b5b0", projects, webApps: [] });
const here = (shown: string | null, satellite = false): Presence => ({ shown, mounted: shown ? [shown] : [], activity: {}, satellite });

function catalog(ids: string[]) {
  return {
    items: Object.fromEntries(ids.map((id) => [id, { name: id.toUpperCase(), color: "#19b5b0", projects: [], webApps: [] }])),
    order: ids,
    rev: 1,
    webAppsBackfilled: true,
  };
}

let hub: PreviewWorkspaces;

beforeEach(() => {
  resetWorkspacesForTests();
  resetSyncForTests();
  resetToasts();
  hub = previewWorkspaces({ catalog: catalog(["a", "b", "c"]) });
  setWorkspacesApi(hub.api());
  useWorkspaces.getState().setCatalog(catalog(["a", "b", "c"]));
});

describe("running programs and stopping terminals", () => {
  it.each([
    [[], false, ""],
    [["node"], false, "A terminal is running node"],
    [["node"], true, "A terminal is running node. It stops."],
    [["node", "vim"], false, "2 terminals are running: node, vim"],
    [["node", "vim", "top"], true, "3 terminals are running: node, vim, top. They stop."],
    [["node", "node", "vim", "?"], false, "4 terminals are running: node ×2, vim and 1 more"],
    [["node", "node", "vim", ""], true, "4 terminals are running: node ×2, vim and 1 more. They stop."],
    [["?"], false, "A terminal is running a program"],
    [["?", ""], true, "2 terminals are running programs. They stop."],
    // A name running twice is one name beyond the four listed, as in the terminals' own text.
    [["a", "b", "c", "d", "e", "e"], false, "6 terminals are running: a, b, c, d and 1 more"],
    [["a", "b", "c", "d", "e", "e", "f", "?"], true, "8 terminals are running: a, b, c, d and 3 more. They stop."],
  ])("%j (stop %s) reads %j", (programs, stop, text) => {
    expect(runningProgramsSentence(programs, stop)).toBe(text);
  });

  it.each([
    [{ here: [], elsewhere: {} }, ""],
    [{ here: ["app — node"], elsewhere: {} }, "This terminal stops: app — node. "],
    [{ here: ["app — node", "app — vim"], elsewhere: {} }, "These 2 terminals stop: app — node, app — vim. "],
    [{ here: [], elsewhere: { "2": 1 } }, "About 1 terminal stops (1 in Window 2). "],
    [{ here: ["app — node"], elsewhere: { "3": 2, "2": 1 } }, "About 4 terminals stop (1 in Window 2, 2 in Window 3): app — node. "],
  ])("%j reads %j", (summary, text) => {
    useWorkspaces.setState({ presence: { main: here("a"), "2": here("b"), "3": here("c") } });
    expect(stopsText(summary)).toBe(text);
  });

  it("words the delete question from programs, else stopping terminals, else no terminal", () => {
    const tail = "Its folders stay on disk and in other workspaces; web app logins are kept. Its layout is forgotten. This can't be undone.";
    expect(deleteMessage([], [])).toBe(`No terminal is running in it. ${tail}`);
    expect(deleteMessage(["p — sh"], [])).toBe(`This terminal stops: p — sh. ${tail}`);
    expect(deleteMessage(["p — sh"], ["node"])).toBe(`A terminal is running node. It stops. ${tail}`);
  });
});

describe("names and summaries", () => {
  it.each([
    [["a", "b", "c"], ["Workspace 1", "Workspace 2", "Workspace 3"], "Workspace 4", "#60a5fa"],
    [["a", "b", "c", "d"], ["x", "y", "z", "Workspace 5"], "Workspace 5 2", "#f472b6"],
    [[], [], "Workspace 1", "#19b5b0"],
  ])("with %j named %j the next is %s in %s", (ids, names, name, color) => {
    const defs = Object.fromEntries(ids.map((id, i) => [id, def(id, names[i]!)]));
    expect(nextWorkspaceDefaults(defs)).toEqual({ name, color });
  });

  it.each([
    ["", null, { level: "error", text: "Give the workspace a name." }],
    ["   ", null, { level: "error", text: "Give the workspace a name." }],
    [" alpha ", null, { level: "warning", text: "Another workspace is called “alpha”." }],
    ["Alpha", "a", null],
    ["Gamma", null, null],
  ])("name %j (editing %s)", (name, editing, problem) => {
    const defs = { a: def("a", "Alpha"), b: def("b", "Beta") };
    expect(nameProblem(name, editing, defs)).toEqual(problem);
  });

  it("summarises projects by folder name", () => {
    expect(projectSummary(def("a", "A", ["/x/one", "/y/two/"]))).toBe("one · two");
    expect(projectSummary(def("a", "A"))).toBe("No projects");
  });
});

describe("deleting", () => {
  it.each([
    ["z", {}, null, "Unknown workspace"],
    ["b", { "2": here("b") }, null, "Window 2 shows it — switch it to another workspace first"],
    ["b", { "2": here("b"), "3": here("b") }, null, "Window 2 and Window 3 shows it — switch them to another workspace first"],
    ["b", { s: here("b", true) }, null, "Shown in a separate window — close it first"],
    ["b", { "2": here("a") }, null, null],
    ["b", {}, { from: "main", workspace: "b" }, "Delete workspaces in the window that shows them"],
  ])("%s with presence %j (satellite %j) is blocked by %j", (id, presence, satellite, reason) => {
    useWorkspaces.setState({ presence: { main: here("a"), ...presence }, satellite });
    expect(deleteBlocker(id)).toBe(reason);
  });

  it("names the other windows by number", () => {
    useWorkspaces.setState({ presence: { main: here("a"), w9: here("b"), w3: here("b"), w5: here("b"), sat: here("b", true) } });
    expect(alsoShownIn("b")).toBe("Window 2, Window 3 and Window 4");
    expect(alsoShownIn("c")).toBeNull();
  });

  it("refuses the only workspace", () => {
    useWorkspaces.getState().setCatalog({ ...catalog(["a"]), rev: 5 });
    expect(deleteBlocker("a")).toBe("Only one workspace");
  });

  it("a blocked delete leaves the catalogue as it was and says why", async () => {
    useWorkspaces.setState({ presence: { main: here("a"), "2": here("b") } });
    expect(await deleteWorkspace("b")).toBe(false);
    expect((await hub.catalog())?.order).toEqual(["a", "b", "c"]);
    expect(shownToasts.at(-1)?.message).toBe("Window 2 shows it — switch it to another workspace first");
  });

  it("deletes a workspace not shown here and applies the answer at once", async () => {
    useWorkspaces.setState({ current: "a", mounted: ["a"] });
    expect(await deleteWorkspace("c")).toBe(true);
    expect(useWorkspaces.getState().order).toEqual(["a", "b"]);
    expect(shownToasts.at(-1)?.message).toBe("Deleted “C”");
  });
});

describe("ordering", () => {
  it.each([
    ["a", 1, ["b", "a", "c"]],
    ["c", -1, ["a", "c", "b"]],
    ["a", -1, ["a", "b", "c"]],
    ["c", 1, ["a", "b", "c"]],
  ] as const)("moving %s by %i gives %j", async (id, delta, order) => {
    await moveWorkspace(id, delta);
    expect(useWorkspaces.getState().order).toEqual(order);
  });
});

describe("adding a project to the shown workspace", () => {
  it("offers the folder picker, then recent folders not open here, naming the workspaces that list them", async () => {
    const { projectPickItems, pickProjectForShown } = await import("./actions");
    const { useSettings } = await import("../shell/stores/settings");
    const { useProjects } = await import("../shell/stores/projects");
    const { useUi } = await import("../shell/stores/ui");
    useWorkspaces.getState().setCatalog({
      items: { a: { name: "Work", projects: ["/src/api"] }, b: { name: "Play", projects: ["/src/api", "/src/game"] } },
      order: ["a", "b"],
      rev: 5,
    });
    useWorkspaces.setState({ current: "a" });
    useSettings.setState({ settings: { ...useSettings.getState().settings, recentProjects: ["/src/open", "/src/api", "/src/game", "/home/u/notes", "/src/api"] } });
    useProjects.setState({ order: ["/src/open"] });
    expect(projectPickItems().map(({ label, detail, hint }) => ({ label, detail, hint }))).toEqual([
      { label: "Choose folder…", detail: undefined, hint: "Ctrl+O" },
      { label: "api", detail: "/src/api · in Work, Play", hint: undefined },
      { label: "game", detail: "/src/game · in Play", hint: undefined },
      { label: "notes", detail: "/home/u/notes", hint: undefined },
    ]);
    pickProjectForShown();
    expect(useUi.getState().quickPick).toMatchObject({ title: "Add a project to Work", placeholder: "Recent folders…" });
    useWorkspaces.setState({ current: null });
    pickProjectForShown();
    expect(useUi.getState().quickPick).toMatchObject({ title: "Add a project" });
    useProjects.setState({ order: [] });
  });
});

describe("a project leaving a window that shows no workspace", () => {
  const row = (windowLabel: string, root: string, program: string, busy = true) => ({
    id: `${windowLabel}-${root}-${program}`,
    root,
    cwd: root,
    title: null,
    alive: true,
    windowLabel,
    workspace: "a",
    busy,
    program,
  });

  it.each([
    ["asks when this window's terminal of the project runs a program", [row("main", "/src/api", "node"), row("w2", "/src/api", "vim")], "A terminal is running node. It stops. The folder stays on disk."],
    ["asks nothing when only other windows' terminals run", [row("w2", "/src/api", "vim")], null],
    ["asks nothing for an idle shell or another project", [row("main", "/src/api", "bash", false), row("main", "/src/web", "node")], null],
  ])("%s", async (_name, rows, message) => {
    const { confirmLeaving } = await import("./actions");
    const { useProjects } = await import("../shell/stores/projects");
    const { useUi } = await import("../shell/stores/ui");
    const { setPtyClient } = await import("../terminal/client");
    const { terminalSessions } = await import("../terminal/sessions");
    const { busyPrograms } = await import("../terminal/store");
    const { provide } = await import("../shell/slots");
    const { setSessionsSource } = await import("./signals");
    setPtyClient({ list: async () => rows } as never);
    setSessionsSource(terminalSessions);
    const offBusy = provide("terminalBusyPrograms", (filter) => busyPrograms(filter));
    useWorkspaces.setState({ current: null, satellite: { from: "main", workspace: "a" } });
    useProjects.setState({ order: ["/src/api"] });
    useUi.setState({ dialog: null });
    try {
      const answer = confirmLeaving("/src/api");
      await new Promise((r) => setTimeout(r, 0));
      const dialog = useUi.getState().dialog as { title?: string; message?: string; confirmLabel?: string; onCancel?: () => void } | null;
      if (message === null) {
        expect(dialog).toBeNull();
        expect(await answer).toBe(true);
      } else {
        expect(dialog).toMatchObject({ title: "Close “api”?", message, confirmLabel: "Close project" });
        dialog!.onCancel!();
        expect(await answer).toBe(false);
      }
    } finally {
      offBusy();
      setSessionsSource(null);
      setPtyClient(null);
      useProjects.setState({ order: [] });
      useUi.setState({ dialog: null });
    }
  });
});

describe("a project leaving the shown workspace", () => {
  const row = (windowLabel: string, workspace: string | null, program: string) =>
    ({ id: `${windowLabel}-${program}`, root: "/src/api", cwd: "/src/api", title: null, alive: true, windowLabel, workspace, busy: true, program });

  it.each([
    ["names this window's terminal that has no workspace yet", [row("main", null, "make")], "A terminal is running make. It stops. The folder stays on disk and in other workspaces."],
    ["names the workspace's terminals in any window", [row("w2", "a", "vim"), row("main", "b", "top")], "A terminal is running vim. It stops. The folder stays on disk and in other workspaces."],
    ["asks nothing for another window's terminal without a workspace", [row("w2", null, "top")], null],
  ])("%s", async (_name, rows, message) => {
    const { confirmLeaving } = await import("./actions");
    const { useProjects } = await import("../shell/stores/projects");
    const { useUi } = await import("../shell/stores/ui");
    const { setPtyClient } = await import("../terminal/client");
    const { busyPrograms, useTerminals } = await import("../terminal/store");
    const { provide } = await import("../shell/slots");
    setPtyClient({ list: async () => rows } as never);
    const offBusy = provide("terminalBusyPrograms", (filter) => busyPrograms(filter));
    useWorkspaces.setState({ current: "a", mounted: ["a"], satellite: null });
    useProjects.setState({ order: ["/src/api"] });
    useUi.setState({ dialog: null });
    try {
      expect(useTerminals.getState().workspace).toBe("a");
      const answer = confirmLeaving("/src/api");
      await new Promise((r) => setTimeout(r, 0));
      const dialog = useUi.getState().dialog as { title?: string; message?: string; onCancel?: () => void } | null;
      if (message === null) {
        expect(dialog).toBeNull();
        expect(await answer).toBe(true);
      } else {
        expect(dialog).toMatchObject({ title: "Remove “api” from “A”?", message });
        dialog!.onCancel!();
        expect(await answer).toBe(false);
      }
    } finally {
      offBusy();
      setPtyClient(null);
      useProjects.setState({ order: [] });
      useUi.setState({ dialog: null });
    }
  });
});

describe("adding a project to a workspace not mounted here", () => {
  it.each([
    ["the back end takes it", null, true, ["src is now in B too"], ["/p/src"]],
    ["the back end refuses it", "the catalogue is read-only", false, ["Couldn't update B: the catalogue is read-only", "Couldn't add src to B: the catalogue is read-only"], []],
  ])("%s", async (_name, refusal, answer, toasts, listed) => {
    const { addProjectToWorkspace } = await import("./actions");
    const api = hub.api();
    const sent: unknown[] = [];
    setWorkspacesApi({
      ...api,
      memberOp: (id, op) => {
        sent.push([id, op]);
        return refusal ? Promise.reject(refusal) : api.memberOp(id, op);
      },
    });
    useWorkspaces.setState({ current: "a", mounted: ["a"] });
    expect(await addProjectToWorkspace("/p/src", "b")).toBe(answer);
    expect(sent).toEqual([["b", { kind: "projects", op: "add", value: "/p/src" }]]);
    expect(shownToasts.map((t) => t.message)).toEqual(toasts);
    expect(useWorkspaces.getState().defs.b?.projects).toEqual(listed);
  });
});

describe("unmounting a workspace deleted elsewhere", () => {
  it("keeps open, in the shown group and as stray, only the refused roots no other group holds", async () => {
    const { unmountDeleted } = await import("./actions");
    const { useProjects } = await import("../shell/stores/projects");
    const item = (path: string) => ({ path, name: path.split("/").pop()! }) as never;
    useWorkspaces.setState({ current: "a", mounted: ["a", "b", "c"] });
    const { removeProject, addProject } = useProjects.getState();
    const added: unknown[] = [];
    useProjects.setState({
      items: { "/p/x": item("/p/x"), "/p/y": item("/p/y"), "/p/z": item("/p/z") },
      order: ["/p/y"],
      shownGroup: "a",
      parkedBy: { b: { order: ["/p/x", "/p/y", "/p/z"], activeRoot: "/p/x" }, c: { order: ["/p/z"], activeRoot: "/p/z" } },
      // A board of each could not be saved: every removal is refused.
      removeProject: async () => false,
      addProject: async (root: string, options?: unknown) => {
        added.push([root, options]);
        useProjects.setState({ order: [...useProjects.getState().order, root] });
        return root;
      },
    });
    try {
      await unmountDeleted("b");
      const p = useProjects.getState();
      expect(added).toEqual([["/p/x", { activate: false, internal: true }]]);
      expect(p.order).toEqual(["/p/y", "/p/x"]);
      expect(p.parkedBy.b).toBeUndefined();
      expect(useWorkspaces.getState().stray).toEqual({ a: ["/p/x"] });
      expect(useWorkspaces.getState().mounted).toEqual(["a", "c"]);
      expect(shownToasts.at(-1)?.message).toBe("Kept x open: a board couldn't be saved. Close the tab when you are done.");
    } finally {
      useProjects.setState({ removeProject, addProject });
    }
  });
});
