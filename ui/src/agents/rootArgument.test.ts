// The `root` argument of the board and terminal actions is read by the rules every agent action
// shares: a root, or a project's own name among the caller's workspace's projects; a name two
// projects share is refused rather than guessed, and the refusals say what is open.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../native";
import { createMemoryBackend } from "../shell/preview";
import { resetProjects, useProjects, type ProjectItem } from "../shell/stores/projects";
import { ACTION_CODES, ActionError, ROOT_ARG_DESCRIPTION } from "../shell/commands/actionErrors";
import { useWorkspaces } from "../workspaces/store";
import { provideWindowWorkspaces } from "../testing/windowWorkspaces";
import { boardViewActions } from "../boards/view/actions";
import { terminalActions } from "../terminal/actions";
import { useTerminals } from "../terminal/store";
import type { ActionDescriptor, CallerInfo } from "./registry";

provideWindowWorkspaces();
const mem = createMemoryBackend({}, { label: "w1" });
setPreviewFactory(() => mem);

function project(root: string, name: string): ProjectItem {
  const plan = { path: "plan.canvas", name: "plan.canvas", isDir: false, kind: "file", size: 20 };
  return { root, name, color: "#19b5b0", files: root === "/c/deck" ? [] : [plan], loading: false, expanded: {} };
}

/** Projects of the shown workspace "Work", plus others open in the window but parked in "Side". */
function open(shown: [string, string][], parked: [string, string][] = []): void {
  useProjects.setState({
    items: Object.fromEntries([...shown, ...parked].map(([r, n]) => [r, project(r, n)])),
    order: shown.map(([r]) => r),
    activeRoot: shown[0]?.[0] ?? null,
    shownGroup: "w1",
    parkedBy: parked.length > 0 ? { w2: { order: parked.map(([r]) => r), activeRoot: parked[0]![0] } } : {},
  } as never);
}

/** A new terminal is not started: the project it would start in is the call's failure. */
class MadeIn extends Error {
  constructor(readonly root: string) {
    super(`made in ${root}`);
  }
}
const realCreate = useTerminals.getState().create;

beforeEach(() => {
  resetProjects();
  useWorkspaces.setState({
    defs: {
      w1: { id: "w1", name: "Work", color: "#000000", projects: [], webApps: [] },
      w2: { id: "w2", name: "Side", color: "#000000", projects: [], webApps: [] },
    },
    order: ["w1", "w2"],
    current: "w1",
    mounted: ["w1"],
    satellite: null,
  } as never);
  useTerminals.setState({
    create: (root: string) => {
      throw new MadeIn(root);
    },
  } as never);
});
afterEach(() => useTerminals.setState({ create: realCreate } as never));

const ACTIONS: Record<string, ActionDescriptor> = Object.fromEntries([...boardViewActions(), ...terminalActions()].map((a) => [a.id, a]));

// Each action with the arguments it needs besides `root`: they get it as far as the project it works in.
// board.create makes its board each time, under a name of its own.
let made = 0;
const CALLS: [string, () => Record<string, unknown>][] = [
  ["board.list", () => ({})],
  ["board.open", () => ({ board: "other.canvas" })],
  ["board.create", () => ({ path: `made-${++made}.canvas` })],
  ["board.state", () => ({ board: "plan.canvas" })],
  ["board.rename", () => ({ board: "other.canvas", name: "Next" })],
  ["terminal.create", () => ({})],
  ["terminal.run", () => ({ command: "true" })],
];

/** The project root a call worked in, as its answer, its refusal of a missing board or its terminal shows. */
async function rootUsed(id: string, args: Record<string, unknown>, caller: Partial<CallerInfo> = {}): Promise<string | { code: number; message: string }> {
  const context = { caller: { kind: "terminal", label: "agent", ...caller }, window: "w1", signal: new AbortController().signal, afterAnswer: () => {}, undoable: () => "" };
  try {
    const answer = (await ACTIONS[id]!.run({ ...args }, context)) as { root?: string } | null;
    // board.create leaves out the root when the call gave it as it is.
    return answer?.root ?? String(args.root);
  } catch (failure) {
    if (failure instanceof MadeIn) return failure.root;
    if (!(failure instanceof ActionError)) throw failure;
    const missing = /^no board \S+ in (\S+) \(board\.list lists them\)$/.exec(failure.message);
    if (missing) return missing[1]!;
    return { code: failure.code, message: failure.message };
  }
}

describe("the board and terminal actions' root", () => {
  const SITES: [string, string][] = [["/a/site", "site"], ["/b/site", "site"], ["/c/deck", "Slides"]];

  it.each(CALLS)("%s describes it as every action does", (id) => {
    const props = (ACTIONS[id]!.params as { properties: Record<string, { description?: string }> }).properties;
    expect(props.root).toEqual({ type: "string", description: ROOT_ARG_DESCRIPTION });
  });

  const cases: [string, [string, string][], [string, string][], Record<string, unknown>, Partial<CallerInfo>, string | { code: number; message: string }][] = [
    [
      "a name two open projects share",
      SITES,
      [],
      { root: "site" },
      {},
      { code: ACTION_CODES.INVALID_PARAMS, message: 'Several open projects are named "site"; pass the root path.' },
    ],
    ["the root of one of them", SITES, [], { root: "/b/site/" }, {}, "/b/site"],
    ["a project's own name, not its folder's", SITES, [], { root: "Slides" }, {}, "/c/deck"],
    [
      "a folder's name that is no project's name",
      SITES,
      [],
      { root: "deck" },
      {},
      {
        code: ACTION_CODES.INVALID_PARAMS,
        message: "Project deck is not open in workspace Work (open: site, site, Slides). Projects of other workspaces are reachable by their root path; project.open adds a folder.",
      },
    ],
    [
      "the name of a project of another workspace",
      [["/c/deck", "Slides"]],
      [["/o/app", "app"]],
      { root: "app" },
      {},
      {
        code: ACTION_CODES.INVALID_PARAMS,
        message: "Project app is not open in workspace Work (open: Slides). Projects of other workspaces are reachable by their root path; project.open adds a folder.",
      },
    ],
    ["no root from a kivo terminal: that terminal's project", SITES, [], {}, { tab: { id: "t1", root: "/b/site", workspace: "w1" } }, "/b/site"],
    ["no root: the project in focus", SITES, [], {}, {}, "/a/site"],
    [
      "no root and no project open",
      [],
      [],
      {},
      {},
      { code: ACTION_CODES.NOT_AVAILABLE_NOW, message: "No project is open in workspace Work. Open one with project.open." },
    ],
  ];

  const rows = cases.flatMap(([name, shown, parked, given, caller, want]) =>
    CALLS.map(([id, args]) => [id, name, shown, parked, given, caller, want, args] as const),
  );

  it.each(rows)("%s: %s", async (id, _name, shown, parked, given, caller, want, args) => {
    open(shown, parked);
    expect(await rootUsed(id, { ...args(), ...given }, caller)).toEqual(want);
  });
});
