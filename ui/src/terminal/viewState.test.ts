import { beforeEach, describe, expect, it } from "vitest";
import { useProjects } from "../shell/stores/projects";
import { freshStage } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage/store";
import { resolveTerminals, roleOf, tabDropped, terminalViewSpecs, viewNumber, type TerminalViewSpec } from "./viewState";

const A = "/p/a";
const B = "/p/b";

/** A view spec: id, root, remembered terminal for that root, rank, and options. */
function spec(id: string, root: string | null, own: string | null, rank: number, more: Partial<TerminalViewSpec> = {}): TerminalViewSpec {
  return { id, root, byRoot: root && own ? { [root]: own } : {}, pending: false, rank, shared: [], ...more };
}

type Terms = Record<string, { root: string }>;
const terms: Terms = { t1: { root: A }, t2: { root: A }, t3: { root: A }, b1: { root: B } };
const order = ["t1", "t2", "t3", "b1"];

describe("which terminal each view shows", () => {
  it.each([
    {
      name: "two views of one project share out two terminals, the remembered ones first",
      specs: [spec("v1", A, "t2", 1), spec("v2", A, null, 0)],
      terminals: { t1: { root: A }, t2: { root: A } },
      active: {},
      selected: { v1: "t2", v2: "t1" },
    },
    {
      name: "with one terminal the less recently used view shows none",
      specs: [spec("v1", A, null, 1), spec("v2", A, null, 0)],
      terminals: { t1: { root: A } },
      active: {},
      selected: { v1: null, v2: "t1" },
    },
    {
      name: "two views remembering the same terminal: the first in layout order keeps it",
      specs: [spec("v1", A, "t1", 1), spec("v2", A, "t1", 0)],
      terminals: terms,
      active: { [A]: "t3" },
      selected: { v1: "t1", v2: "t3" },
    },
    {
      name: "the project's active terminal comes before the terminal order",
      specs: [spec("v1", A, null, 0)],
      terminals: terms,
      active: { [A]: "t3" },
      selected: { v1: "t3" },
    },
    {
      name: "a remembered terminal of another project does not count",
      specs: [spec("v1", A, null, 0, { byRoot: { [A]: "b1" } })],
      terminals: terms,
      active: {},
      selected: { v1: "t1" },
    },
    {
      name: "a shared terminal is shown in both views",
      specs: [spec("v1", A, "t1", 1), spec("v2", A, "t1", 0, { shared: ["t1"] })],
      terminals: terms,
      active: {},
      selected: { v1: "t1", v2: "t1" },
    },
    {
      name: "a shared terminal does not take a free terminal's place in the first pass",
      specs: [spec("v2", A, "t1", 0, { shared: ["t1"] }), spec("v1", A, "t1", 1)],
      terminals: terms,
      active: {},
      selected: { v1: "t1", v2: "t1" },
    },
    {
      name: "pending views and views without a project show nothing and take nothing",
      specs: [spec("v1", A, "t1", 0, { pending: true }), spec("v2", null, null, 1), spec("v3", A, null, 2)],
      terminals: terms,
      active: {},
      selected: { v1: null, v2: null, v3: "t1" },
    },
    {
      name: "views of different projects take their own terminals",
      specs: [spec("v1", A, null, 1), spec("v2", B, null, 0)],
      terminals: terms,
      active: {},
      selected: { v1: "t1", v2: "b1" },
    },
  ] as { name: string; specs: TerminalViewSpec[]; terminals: Terms; active: Record<string, string>; selected: Record<string, string | null> }[])("$name", ({ specs, terminals, active, selected }) => {
    expect(resolveTerminals(specs, terminals, order, active).selected).toEqual(selected);
  });

  it("lists each terminal's viewers in layout order; the first shows it primarily", () => {
    const specs = [spec("v1", A, "t1", 2), spec("v2", A, "t1", 0, { shared: ["t1"] }), spec("v3", A, "t1", 1, { shared: ["t1"] })];
    const r = resolveTerminals(specs, terms, order, {});
    expect(r.viewers).toEqual({ t1: ["v1", "v2", "v3"] });
    expect(r.shownBy).toEqual({ t1: "v1" });
  });
});

describe("how a view shows a terminal", () => {
  const specs = [spec("v1", A, "t1", 3), spec("v2", A, "t1", 2, { shared: ["t1"] }), spec("v3", A, "t1", 0, { shared: ["t1"] }), spec("v4", A, "t2", 1)];
  const r = resolveTerminals(specs, terms, order, {});
  it.each([
    // [view, terminal, mirror limit, role]
    ["v1", "t1", 1, "primary"],
    ["v3", "t1", 1, "mirror"],
    ["v2", "t1", 1, "peek"],
    ["v2", "t1", 2, "mirror"],
    ["v3", "t1", 0, "peek"],
    ["v4", "t1", 1, "primary"],
    ["v4", "t2", 0, "primary"],
  ] as const)("%s shows %s with %i mirrors as %s", (view, terminal, n, role) => {
    expect(roleOf(r, specs, view, terminal, n)).toBe(role);
  });
});

describe("terminal views on the stage", () => {
  beforeEach(() => {
    freshStage();
    useProjects.setState({ order: [A, B], activeRoot: A });
  });

  it("derives specs from the views' records, ranked by use, numbered by position", () => {
    const s = useStage.getState();
    const v1 = s.addView("terminal", { root: B, state: { byRoot: { [B]: "b1" }, shared: ["b1", 7] } })!;
    const v2 = s.addView("terminal", { state: { byRoot: {}, spawnFrom: v1 } })!;
    const files = s.addView("files")!;
    useStage.getState().focus(v1);
    const specs = terminalViewSpecs(useStage.getState(), A);
    expect(specs.map((x) => x.id)).toEqual([v1, v2]);
    expect(specs[0]).toMatchObject({ root: B, byRoot: { [B]: "b1" }, shared: ["b1"], pending: false, rank: 0 });
    expect(specs[1]).toMatchObject({ root: A, pending: true });
    expect(specs[1]!.rank).toBeGreaterThan(0);
    expect([viewNumber(v1), viewNumber(v2), viewNumber(files), viewNumber("gone")]).toEqual([1, 2, 0, 0]);
  });

  it.each([
    // [copy, same view, source keeps it, target still lists it as shared]
    [false, false, false, false],
    [true, false, true, true],
    [false, true, true, true],
  ])("a drop (copy %s, same view %s) leaves the source with it: %s, the target sharing it: %s", (copy, same, sourceKeeps, targetShares) => {
    const s = useStage.getState();
    const from = s.addView("terminal", { root: A, state: { byRoot: { [A]: "t1", [B]: "b1" }, shared: ["t1", "t2"] } })!;
    const to = same ? from : s.addView("terminal", { root: A, state: { byRoot: {}, shared: ["t1"] } })!;
    tabDropped("t1", from, to, copy);
    const st = (id: string) => useStage.getState().views[id]!.state as { byRoot: Record<string, string | null>; shared: string[] };
    expect(st(from).byRoot[A] === "t1").toBe(sourceKeeps);
    expect(st(from).byRoot[B]).toBe("b1");
    expect(st(from).shared.includes("t1")).toBe(sourceKeeps);
    expect(st(from).shared.includes("t2")).toBe(true);
    expect(st(to).shared.includes("t1")).toBe(targetShares);
  });
});
