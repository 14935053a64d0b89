import { describe, expect, it, vi } from "vitest";
import { WORKSPACE_COLORS } from "./store";
import { DEFAULT_WORKSPACE_NAME, migratedId, migrateSession, migrateSessionToWorkspaces, sortLabels } from "./migrate";

describe("migratedId", () => {
  // 32-bit FNV-1a over UTF-16 code units, checked against an independent computation.
  it.each([
    ["", "w-811c9dc5"],
    ["a", "w-e40c292c"],
    ["main", "w-ea90e208"],
    ["2", "w-370cabd5"],
    ["10", "w-1beb2a44"],
    ["é", "w-6c0b6c44"],
  ])("%j -> %s", (label, id) => {
    expect(migratedId(label)).toBe(id);
  });

  it("always answers w- and eight lower-case hexadecimal digits", () => {
    for (const label of ["x", "window-with-a-long-label_1", "😀"]) expect(migratedId(label)).toMatch(/^w-[0-9a-f]{8}$/);
  });
});

describe("the labels' collator", () => {
  // The collator's tables stay in the window's memory for its life once built: a first start
  // (no old windows) or one with the main window alone must not build it.
  it("is built only once two labels are compared, and then once", async () => {
    vi.resetModules();
    const Real = Intl.Collator;
    const made: unknown[] = [];
    const Counting = function (...args: ConstructorParameters<typeof Intl.Collator>) {
      made.push(args);
      return new Real(...args);
    } as unknown as typeof Intl.Collator;
    Intl.Collator = Counting;
    try {
      const fresh = await import("./migrate");
      fresh.migrateSessionToWorkspaces({ v1: null, detached: {}, webApps: [], legacyRoot: "/x/a" });
      fresh.migrateSessionToWorkspaces({ v1: { windows: { main: { workspaces: ["/x/a"] } } }, detached: {}, webApps: [], legacyRoot: null });
      expect(fresh.sortLabels([])).toEqual([]);
      expect(fresh.sortLabels(["main"])).toEqual(["main"]);
      expect(made).toHaveLength(0);
      expect(fresh.sortLabels(["10", "main", "2"])).toEqual(["main", "2", "10"]);
      expect(fresh.sortLabels(["b", "a", "A1", "a10", "a9"])).toEqual(["a", "A1", "a9", "a10", "b"]);
      expect(made).toHaveLength(1);
    } finally {
      Intl.Collator = Real;
    }
  });
});

describe("migrateSessionToWorkspaces", () => {
  const base = { detached: {}, webApps: [], legacyRoot: null };

  it("orders main first and the rest naturally", () => {
    expect(sortLabels(["10", "2", "main", "b", "a"])).toEqual(["main", "2", "10", "a", "b"]);
  });

  it("turns windows main, 2 and 10 into workspaces in that order, the first named Default", () => {
    const v1 = {
      windows: {
        "10": { workspaces: ["/x/ten"], activeRoot: "/x/ten" },
        main: { workspaces: ["/x/a", "/x/b", "/x/a", 7], activeRoot: "/x/b", appWidths: { files: 200 }, main: "boards" },
        "2": { workspaces: [], appWidths: 5 },
      },
    };
    const { catalog, session } = migrateSessionToWorkspaces({ ...base, v1, webApps: ["mail", "mail", 3] });
    const ids = [migratedId("main"), migratedId("2"), migratedId("10")];
    expect(catalog.order).toEqual(ids);
    expect(catalog.lastUsed).toBe(ids[0]);
    expect(catalog.webAppsBackfilled).toBe(true);
    const items = catalog.items as Record<string, { name: string; color: string; projects: string[]; webApps: string[] }>;
    expect(items[ids[0]!]).toEqual({ name: DEFAULT_WORKSPACE_NAME, color: WORKSPACE_COLORS[0], projects: ["/x/a", "/x/b"], webApps: ["mail"] });
    expect(items[ids[1]!]).toEqual({ name: "Workspace 2", color: WORKSPACE_COLORS[1], projects: [], webApps: [] });
    expect(items[ids[2]!]!.name).toBe("ten");
    expect(session.windows).toEqual({
      main: { workspace: ids[0], appWidths: { files: 200 } },
      "2": { workspace: ids[1], appWidths: {} },
      "10": { workspace: ids[2], appWidths: {} },
    });
    expect(session.arrangements?.[ids[0]!]).toEqual({ main: { activeRoot: "/x/b", main: "boards" } });
  });

  it("names two windows whose active roots end alike name and name 2", () => {
    const v1 = { windows: { main: { workspaces: ["/m"] }, "2": { workspaces: ["/a/app"], activeRoot: "/a/app" }, "3": { workspaces: ["/b/app/"] } } };
    const { catalog } = migrateSessionToWorkspaces({ ...base, v1 });
    const names = (catalog.order as string[]).map((id) => (catalog.items as Record<string, { name: string }>)[id]!.name);
    expect(names).toEqual(["Default", "app", "app 2"]);
  });

  it("an empty old session with a legacy root gives one Default workspace holding it", () => {
    const { catalog, session } = migrateSessionToWorkspaces({ ...base, v1: null, legacyRoot: "/home/u/proj", webApps: ["w"] });
    const id = migratedId("main");
    expect(catalog.order).toEqual([id]);
    expect(catalog.lastUsed).toBe(id);
    expect(catalog.items).toEqual({ [id]: { name: "Default", color: WORKSPACE_COLORS[0], projects: ["/home/u/proj"], webApps: ["w"] } });
    expect(session).toEqual({ v: 1, arrangements: {}, windows: {} });
    expect(migrateSessionToWorkspaces({ ...base, v1: "garbage", legacyRoot: "" }).catalog.items).toEqual({
      [id]: { name: "Default", color: WORKSPACE_COLORS[0], projects: [], webApps: [] },
    });
  });

  it("a satellite follows its origin window, or the first workspace when the origin is unknown", () => {
    const v1 = { windows: { main: { workspaces: ["/a"] }, "2": { workspaces: ["/b"] }, s1: { stage: { v: 1 } }, s2: {} } };
    const { catalog, session } = migrateSessionToWorkspaces({ ...base, v1, detached: { s1: "2", s2: "gone" } });
    expect(catalog.order).toHaveLength(2);
    expect(session.windows?.s1).toEqual({ stage: { v: 1 }, satellite: { from: "2", workspace: migratedId("2") } });
    expect(session.windows?.s2).toEqual({ satellite: { from: "gone", workspace: migratedId("main") } });
  });

  it("a window labelled like an object's own member name is a regular window", () => {
    const v1 = { windows: { main: { workspaces: ["/a"] }, constructor: { workspaces: ["/b"] }, toString: {} } };
    const { catalog, session } = migrateSessionToWorkspaces({ ...base, v1 });
    expect(catalog.order).toHaveLength(3);
    expect(session.windows?.constructor).not.toHaveProperty("satellite");
    expect(session.windows?.toString).not.toHaveProperty("satellite");
  });
});

describe("migrateSession", () => {
  const known = (app: string) => ["boards", "files", "git", "terminal"].includes(app);
  const leaf = (view: string) => ({ kind: "view", view, size: 1 });

  it("an old layout with main app navigator and two panes becomes a row split of boards and boards#2", () => {
    const { stage, columns } = migrateSession(
      { main: "navigator", panes: [{ root: "/a", board: "x.canvas" }, { root: "/b", board: null, trail: ["t"] }], activePane: 1, activeRoot: "/a", mainNav: { navigator: 240 } },
      known,
    );
    expect(stage).toEqual({
      v: 1,
      mode: "fit",
      tree: { kind: "split", dir: "row", size: 1, children: [leaf("boards"), leaf("boards#2")] },
      views: [
        { id: "boards", app: "boards", root: "/a", pinned: false, state: { board: "x.canvas", trail: [] } },
        { id: "boards#2", app: "boards", root: "/b", pinned: true, state: { board: null, trail: ["t"] } },
      ],
      focused: "boards#2",
      maximized: null,
      panel: null,
    });
    expect(columns).toEqual({ boards: { stage: 240 }, "boards#2": { stage: 240 } });
  });

  it.each([
    ["no panes: one default board on the active root", { activeRoot: "/r" }, ["boards"], "boards", null],
    ["an unknown main app falls back to boards", { main: "gone", panes: [{ root: "/r" }] }, ["boards"], "boards", null],
    ["another main app keeps the active pane off the tree", { main: "files", panes: [{ root: "/r" }, { root: "/s" }], activePane: 9 }, ["files", "boards"], "files", null],
    ["a side app becomes the panel", { main: "boards", app: "git" }, ["boards", "git"], "boards", "git"],
    ["a side app equal to the main app is no panel", { main: "files", app: "files" }, ["files"], "files", null],
  ])("%s", (_what, entry, ids, focused, panel) => {
    const { stage } = migrateSession(entry, known);
    expect((stage.views as { id: string }[]).map((v) => v.id)).toEqual(ids);
    expect(stage.focused).toBe(focused);
    expect(stage.panel).toBe(panel);
  });

  it("a current stage is kept and only its column states are converted", () => {
    const current = { v: 1, views: [], tree: leaf("boards") };
    expect(migrateSession({ stage: current, columns: { files: { main: 1, panel: 2, other: 3 } } }, known)).toEqual({
      stage: current,
      columns: { files: { stage: 1, panel: 2 } },
    });
  });
});
