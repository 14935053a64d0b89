import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { commandAction } from "../agents/catalog";
import { findCommand, registerBuiltinCommands } from "../shell/commands/registry";
import { freshStage } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage/store";
import { useProjects } from "../shell/stores/projects";
import { resetToasts, useUi } from "../shell/stores/ui";
import { setWorkspaceSwitcher, useWorkspaces } from "../workspaces/store";
import { terminalArea } from "./area";
import { fixtureTab } from "./fixtures";
import { resetTerminalsForTests, useTerminals, type TerminalTab } from "./store";

const ROOT = "/home/u/proj";
const def = (id: string, name: string) => ({ id, name, color: "blue", projects: [ROOT], webApps: [] });

/** Workspaces w1 (shown), w2 and w3; a switch to one shows it, unless `refuse` says the window cannot. */
function workspaces(refuse = false): string[] {
  const switched: string[] = [];
  useWorkspaces.setState({
    defs: { w1: def("w1", "Work"), w2: def("w2", "Home"), w3: def("w3", "Client") },
    order: ["w1", "w2", "w3"],
    current: "w1",
    mounted: ["w1", "w2", "w3"],
  });
  setWorkspaceSwitcher(async () => ({
    async switchTo(id) {
      switched.push(id);
      if (refuse) return false;
      useWorkspaces.setState({ current: id });
      return true;
    },
    ensureShown: async () => true,
    mountParked: async () => true,
  }));
  return switched;
}

/** Terminals of the project, given as [id, workspace, activity]. */
function terminals(list: [string, string, TerminalTab["activity"]][]): void {
  const tabs: Record<string, TerminalTab> = {};
  for (const [id, workspace, activity] of list) tabs[id] = fixtureTab(id, ROOT, { workspace, activity });
  useTerminals.setState({ tabs, order: list.map(([id]) => id) });
}

/** The terminal the side panel's terminal view shows for the project, if one does. */
function panelShows(): unknown {
  const s = useStage.getState();
  const view = s.panel ? s.views[s.panel] : undefined;
  return view?.app === "terminal" ? (view.state as { byRoot?: Record<string, string> }).byRoot?.[ROOT] : undefined;
}

/** The command as an agent runs it: its whole answer. */
const runAsAgent = () =>
  commandAction(findCommand("terminal.nextAttention")!).run({}, { caller: { kind: "terminal", label: "codex", client: "Codex" } as never, window: "main", signal: new AbortController().signal });
const infoToasts = () => useUi.getState().toasts.filter((t) => t.kind === "info").map((t) => t.message);

let offArea: () => void;
beforeEach(() => {
  resetTerminalsForTests();
  resetToasts();
  freshStage();
  useProjects.setState({ items: { [ROOT]: { root: ROOT, name: "proj" } } as never, order: [ROOT], activeRoot: ROOT });
  registerBuiltinCommands();
  offArea = terminalArea.install() as () => void;
});
afterEach(() => {
  offArea();
  setWorkspaceSwitcher(null);
  useWorkspaces.setState({ current: null, defs: {}, order: [], mounted: [] });
  resetTerminalsForTests();
});

describe("Next terminal that needs a look, as agents run it", () => {
  it("brings the shown workspace's most urgent terminal into view and counts those waiting elsewhere", async () => {
    const switched = workspaces();
    terminals([
      ["quiet", "w1", "idle"],
      ["finished", "w1", "done"],
      ["failed", "w1", "error"],
      ["away", "w2", "blocked"],
    ]);
    const answer = (await runAsAgent()) as { revealed: Record<string, unknown> };
    expect(answer).toEqual({
      ok: true,
      revealed: { id: "failed", title: "failed", root: ROOT, workspace: "w1", workspaceName: "Work", switchedWorkspace: false, state: "error" },
      elsewhere: 1,
    });
    expect(Object.keys(answer.revealed)).toEqual(["id", "title", "root", "workspace", "workspaceName", "switchedWorkspace", "state"]);
    expect(switched).toEqual([]);
    expect(useWorkspaces.getState().current).toBe("w1");
    expect(panelShows()).toBe("failed");
  });

  it("with nothing here, switches this window to the workspace of the most urgent other one and shows it", async () => {
    const switched = workspaces();
    terminals([
      ["quiet", "w1", "idle"],
      ["finished", "w2", "done"],
      ["asking", "w3", "blocked"],
    ]);
    expect(await runAsAgent()).toEqual({
      ok: true,
      revealed: { id: "asking", title: "asking", root: ROOT, workspace: "w3", workspaceName: "Client", switchedWorkspace: true, state: "needs-input" },
      elsewhere: 1,
    });
    expect(switched).toEqual(["w3"]);
    expect(useWorkspaces.getState().current).toBe("w3");
    expect(useTerminals.getState().workspace).toBe("w3");
    expect(panelShows()).toBe("asking");
    expect(infoToasts()).toEqual([]);
  });

  it.each([
    { name: "nothing needs a look anywhere", refuse: false, list: [["quiet", "w1", "idle"]], elsewhere: 0, switched: [] },
    { name: "the window cannot show the other workspace", refuse: true, list: [["quiet", "w1", "idle"], ["finished", "w2", "done"]], elsewhere: 1, switched: ["w2"] },
  ] as { name: string; refuse: boolean; list: [string, string, TerminalTab["activity"]][]; elsewhere: number; switched: string[] }[])(
    "answers no terminal when $name",
    async ({ refuse, list, elsewhere, switched }) => {
      const asked = workspaces(refuse);
      terminals(list);
      expect(await runAsAgent()).toEqual({ ok: true, revealed: null, elsewhere });
      expect(asked).toEqual(switched);
      expect(useWorkspaces.getState().current).toBe("w1");
      expect(panelShows()).toBeUndefined();
      // The answer says it; an agent's call puts up no notice for the user.
      expect(infoToasts()).toEqual([]);
    },
  );

  it("tells the user when they ran it and nothing was brought into view", async () => {
    workspaces(true);
    terminals([["finished", "w2", "done"]]);
    expect(await findCommand("terminal.nextAttention")!.run("user")).toEqual({ revealed: null, elsewhere: 1 });
    workspaces();
    terminals([["quiet", "w1", "idle"]]);
    await findCommand("terminal.nextAttention")!.run();
    expect(infoToasts()).toEqual(["Nothing here needs a look — 1 elsewhere", "No terminal needs a look"]);
  });
});
