import { beforeEach, describe, expect, it, vi } from "vitest";
import { applyMemberOp } from "./preview";
import { previewWorkspaces, type PreviewWorkspaces } from "../testing/previewWorkspaces";
import { resetToasts, useUi } from "../shell/stores/ui";
import {
  CLOSED_SLOT,
  WORKSPACE_COLORS,
  currentWorkspace,
  defsOf,
  entryOf,
  initialsOf,
  installedIdsOf,
  listenForCatalogChanges,
  loadSessionDocs,
  mountSlotOf,
  newWorkspaceId,
  placeWindow,
  setPersisterSeeder,
  setWorkspacesApi,
  shownElsewhere,
  uniqueWorkspaceName,
  useWorkspaces,
  whenWorkspacesLoaded,
  windowNumberOf,
  workspaceAt,
  workspacesOfProject,
  workspacesOfWebApp,
  type Catalog,
  resetWorkspacesForTests,
  type Presence,
  type SessionDocs,
} from "./store";

const ws = () => useWorkspaces.getState();
const presence = (shown: string | null, satellite = false): Presence => ({ shown, mounted: [], activity: {}, satellite });

function catalog(ids: string[], extra: Record<string, unknown> = {}) {
  return {
    items: Object.fromEntries(ids.map((id) => [id, { name: id.toUpperCase(), color: "#fff", projects: [`/p/${id}`], webApps: [] }])),
    order: ids,
    rev: 1,
    webAppsBackfilled: true,
    ...extra,
  };
}

function hubWith(ids: string[], extra: Record<string, unknown> = {}, more: Parameters<typeof previewWorkspaces>[0] = {}): PreviewWorkspaces {
  return previewWorkspaces({ catalog: catalog(ids, extra), ...more });
}

beforeEach(() => {
  resetWorkspacesForTests();
  resetToasts();
  localStorage.clear();
});

describe("catalogue", () => {
  it("reads defaults, drops non-strings and unknown ids, keeps a repeat as the back end does, and orders the unlisted after", () => {
    const got = defsOf({
      items: { b: { name: "", projects: ["/x", 3], webApps: "no" }, a: { name: "A", color: "#123", browserProfile: "p" }, c: {} },
      order: ["a", "ghost", "a"],
      lastUsed: "ghost",
    });
    expect(got.order).toEqual(["a", "a", "b", "c"]);
    expect(got.lastUsed).toBeNull();
    expect(got.defs.b).toEqual({ id: "b", name: "Workspace", color: WORKSPACE_COLORS[0], projects: ["/x"], webApps: [] });
    expect(got.defs.a.browserProfile).toBe("p");
  });

  it("drops items that are not objects, from the order and the last used too", () => {
    const items = { keep: { name: "K" }, nul: null, num: 3, text: "x", list: [{ name: "L" }], yes: true } as unknown as Catalog["items"];
    const got = defsOf({ items, order: ["list", "keep", "num"], lastUsed: "text" });
    expect(Object.keys(got.defs)).toEqual(["keep"]);
    expect(got.order).toEqual(["keep"]);
    expect(got.lastUsed).toBeNull();
  });

  it("ignores a catalogue whose revision is not newer", () => {
    expect(ws().setCatalog(catalog(["a"]))).toBe(true);
    expect(ws().setCatalog({ ...catalog(["a", "b"]), rev: 1 })).toBe(false);
    expect(ws().order).toEqual(["a"]);
    expect(ws().setCatalog({ ...catalog(["a", "b"]), rev: 2 })).toBe(true);
    expect(ws().setCatalog({ items: {}, order: [] })).toBe(true);
    expect(ws().rev).toBe(2);
  });

  it("answers membership and position lookups", () => {
    ws().setCatalog(catalog(["a", "b"]));
    expect(workspacesOfProject("/p/b")).toEqual(["b"]);
    expect([workspaceAt(1), workspaceAt(2), workspaceAt(3), workspaceAt(0)]).toEqual(["a", "b", null, null]);
  });
});

describe("names and numbers", () => {
  const initials: [string, string][] = [
    ["my cool-project", "MC"],
    ["atlas", "At"],
    ["   ", "?"],
    ["x", "X"],
    ["a·b", "AB"],
    ["🚀 launch pad", "🚀L"],
    ["team 𝒳-ray", "T𝒳"],
  ];
  it.each(initials)("initials of %j", (name, want) => expect(initialsOf(name)).toBe(want));

  it("numbers windows: main is 1, others by label from 2, satellites not counted", () => {
    ws().setPresence({ main: presence("a"), w3: presence("a"), w2: presence("b"), s1: presence("a", true) });
    expect([windowNumberOf("main"), windowNumberOf("w2"), windowNumberOf("w3"), windowNumberOf("w4")]).toEqual([1, 2, 3, 4]);
    expect(shownElsewhere("a", "main")).toEqual(["w3"]);
  });

  it("numbers windows of the presence it is given, else of the store's", () => {
    ws().setPresence({ main: presence("a"), w0: presence("a"), w2: presence("a") });
    const given = { main: presence("a"), w1: presence("b"), w3: presence("a"), s0: presence("a", true) };
    const cases: [string, number, number][] = [
      ["main", 1, 1],
      ["w1", 2, 3],
      ["w3", 3, 4],
      ["w9", 4, 4],
    ];
    for (const [label, inGiven, inStore] of cases) {
      expect(windowNumberOf(label, given), `${label} in the given presence`).toBe(inGiven);
      expect(windowNumberOf(label), `${label} in the store's presence`).toBe(inStore);
    }
  });

  it("reads the state it is given, else the current one", () => {
    const items = (ids: string[]) =>
      Object.fromEntries(ids.map((id) => [id, { name: id, projects: [`/p/${id}`, "/shared"], webApps: [`app-${id}`] }]));
    ws().setCatalog({ items: items(["a", "b"]), order: ["a", "b"] });
    useWorkspaces.setState({ current: "a", presence: { main: presence("a"), w2: presence("b") } });
    const given = {
      ...ws(),
      ...defsOf({ items: items(["x", "y"]), order: ["y", "x"] }),
      current: "x",
      presence: { main: presence("x"), w4: presence("x"), s1: presence("x", true) },
    };
    const cases: [string, (s?: typeof given) => unknown, unknown, unknown][] = [
      ["currentWorkspace", (s) => currentWorkspace(s)?.id, "x", "a"],
      ["workspacesOfProject", (s) => workspacesOfProject("/shared", s), ["y", "x"], ["a", "b"]],
      ["workspacesOfWebApp", (s) => workspacesOfWebApp("app-y", s), ["y"], []],
      ["workspaceAt", (s) => workspaceAt(1, s), "y", "a"],
      ["shownElsewhere", (s) => shownElsewhere("x", "main", s), ["w4"], []],
    ];
    for (const [name, read, inGiven, inStore] of cases) {
      expect(read(given), `${name} of the given state`).toEqual(inGiven);
      expect(read(), `${name} of the current state`).toEqual(inStore);
    }
  });

  it("draws a new id again while the definitions it is given hold it, by default the store's", () => {
    let n = 0;
    const draw = vi.spyOn(crypto, "getRandomValues").mockImplementation(<T extends ArrayBufferView | null>(a: T): T => {
      (a as unknown as Uint8Array).set([0, 0, 0, ++n]);
      return a;
    });
    try {
      ws().setCatalog({ items: { "w-00000002": { name: "B" } }, order: [] });
      expect(newWorkspaceId({ "w-00000001": {} })).toBe("w-00000002");
      n = 1;
      expect(newWorkspaceId()).toBe("w-00000003");
      expect(draw).toHaveBeenCalledTimes(4);
    } finally {
      draw.mockRestore();
    }
  });

  it("makes unique names and fresh ids", () => {
    expect(uniqueWorkspaceName("Work", ["Work", "Work 2"])).toBe("Work 3");
    expect(uniqueWorkspaceName("New", ["Work"])).toBe("New");
    expect(newWorkspaceId()).toMatch(/^w-[0-9a-f]{8}$/);
  });
});

describe("installedIdsOf", () => {
  const cases: [string, unknown, string[] | string][] = [
    ["empty array", [], []],
    ["array of apps", [{ id: "a" }, { id: 3 }, null], ["a"]],
    ["object form", { apps: [{ id: "m" }] }, ["m"]],
    ["problem with no apps", { apps: [], problem: "x" }, "webapps_list: x"],
    ["read-only list", { apps: [{ id: "m" }], readOnly: "locked" }, "webapps_list: the list can't be read (locked)"],
    ["something else", "nope", "webapps_list: unexpected answer"],
  ];
  it.each(cases)("%s", (_n, answer, want) => {
    if (typeof want === "string") expect(() => installedIdsOf(answer)).toThrow(want);
    else expect(installedIdsOf(answer)).toEqual(want);
  });
});

describe("boot", () => {
  it("places a window whose pointer names a deleted workspace on lastUsed, else the first", async () => {
    for (const [lastUsed, want] of [["b", "b"], [undefined, "a"]] as const) {
      resetWorkspacesForTests();
      const hub = hubWith(["a", "b"], lastUsed ? { lastUsed } : {}, { session: { windows: { main: { workspace: "gone" } } } });
      setWorkspacesApi(hub.api("main"));
      const docs = await loadSessionDocs("main");
      const placed = await placeWindow("main", docs);
      expect(placed).toMatchObject({ workspace: want });
      expect(ws().current).toBe(want);
      expect(hub.hub.presence.main.shown).toBe(want);
    }
  });

  it("fails with no workspace to show", async () => {
    setWorkspacesApi(hubWith([]).api());
    const docs = await loadSessionDocs("main");
    await expect(placeWindow("main", docs)).rejects.toThrow("no workspace to show");
  });

  it("migrates on the first run, keeping the legacy projects and marking the back-fill open when web apps fail", async () => {
    const hub = previewWorkspaces({ legacy: { workspaces: ["/old"] } });
    const client = hub.api();
    client.installedWebApps = () => Promise.reject(new Error("down"));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    setWorkspacesApi(client);
    const docs = await loadSessionDocs("main", { legacyRoot: "/last" });
    expect(Object.values(docs.catalog!.items!)[0]).toMatchObject({ projects: ["/last", "/old"] });
    expect((await hub.catalog())!.webAppsBackfilled).toBeUndefined();
    expect(ws().rev).toBe(0);
  });

  it("tells the user when the old catalogue could not be read", async () => {
    const client = previewWorkspaces().api();
    const init = client.init;
    client.init = async (c, s) => ({ ...(await init(c, s)), catalogUnreadable: true, keptAside: ["a.bad", "b.bad"] });
    setWorkspacesApi(client);
    await loadSessionDocs("w2");
    expect(useUi.getState().toasts.map((t) => t.message)).toEqual([
      "kivo couldn't read your workspace list, so it started with a new one. The old files are kept in kivo's data folder (store/a.bad, store/b.bad).",
    ]);
  });

  it("back-fills web apps into a catalogue not yet back-filled", async () => {
    const hub = hubWith(["a"], { webAppsBackfilled: false }, { webApps: ["mail"] });
    setWorkspacesApi(hub.api());
    const docs = await loadSessionDocs("main");
    expect((docs.catalog!.items as Record<string, { webApps: string[] }>).a.webApps).toEqual(["mail"]);
  });

  it("places a satellite on the workspace of the window it came from", async () => {
    const hub = hubWith(["a", "b"], {}, { session: { windows: { main: { workspace: "b" } } } });
    setWorkspacesApi(hub.api("s1"));
    const seeds: unknown[] = [];
    setPersisterSeeder((s) => seeds.push(s));
    const placed = await placeWindow("s1", await loadSessionDocs("s1"), { satelliteFrom: "main" });
    expect(placed).toEqual({ satellite: null });
    expect(ws().satellite).toEqual({ from: "main", workspace: "b" });
    await vi.waitFor(() => expect(hub.hub.presence.s1).toMatchObject({ shown: "b", satellite: true }));
    expect(seeds).toHaveLength(1);
  });

  it("takes a satellite's workspace from the session only, not from what the windows show", async () => {
    const hub = hubWith(["a", "b"]);
    await hub.api("main").show("b", false);
    const api = hub.api("s1");
    setWorkspacesApi(api);
    setPersisterSeeder(() => {});
    const asked = vi.spyOn(api, "presence");
    const shown = vi.spyOn(api, "show");
    const placed = await placeWindow("s1", await loadSessionDocs("s1"), { satelliteFrom: "main" });
    expect(placed).toEqual({ satellite: null });
    expect(ws().satellite).toEqual({ from: "main", workspace: null });
    expect(asked).not.toHaveBeenCalled();
    expect(shown).not.toHaveBeenCalled();
  });

  const satelliteCases: [string, Record<string, unknown>, string][] = [
    ["its pointer's", { s1: { satellite: { from: "main", workspace: "a" } }, main: { workspace: "b" } }, "a"],
    ["its source's satellite", { s1: { satellite: { from: "s0" } }, s0: { workspace: "a", satellite: { from: "main", workspace: "b" } } }, "b"],
    ["its source's", { s1: { satellite: { from: "s0" } }, s0: { workspace: "a" } }, "a"],
  ];
  it.each(satelliteCases)("takes a satellite's workspace from %s", async (_n, windows, want) => {
    const hub = hubWith(["a", "b"], {}, { session: { windows } as never });
    setWorkspacesApi(hub.api("s1"));
    setPersisterSeeder(() => {});
    await placeWindow("s1", await loadSessionDocs("s1"));
    expect(ws().satellite?.workspace).toBe(want);
  });

  it("mounts from the window's own slot, else adopts the closed one", () => {
    ws().setCatalog(catalog(["a"]));
    const docs: SessionDocs = {
      catalog: null,
      session: {
        windows: { main: { workspace: "a", appWidths: { files: 300 } } },
        arrangements: { a: { [CLOSED_SLOT]: { activeRoot: "/p/a", stage: { v: 1 } } } },
      },
    };
    expect(mountSlotOf(docs, "a", "main")).toMatchObject({ adopted: true });
    expect(entryOf(docs, "a", "main")).toEqual({ activeRoot: "/p/a", lastBoard: {}, stage: { v: 1 }, workspaces: ["/p/a"], appWidths: { files: 300 } });
    docs.session!.arrangements!.a.main = { activeRoot: null };
    expect(mountSlotOf(docs, "a", "main")).toMatchObject({ adopted: false });
  });

  it("is loaded once the catalogue is read and a workspace is shown", async () => {
    vi.useFakeTimers();
    const wait = whenWorkspacesLoaded(1000);
    ws().setCatalog(catalog(["a"]));
    useWorkspaces.setState({ current: "a" });
    await expect(wait).resolves.toBe(true);
    resetWorkspacesForTests();
    const late = whenWorkspacesLoaded(1000);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(late).resolves.toBe(false);
    vi.useRealTimers();
  });
});

describe("following changes", () => {
  it("reloads a newer catalogue, ignores an equal revision and refreshes presence", async () => {
    const hub = hubWith(["a"]);
    const here = hub.api("main");
    const other = hub.api("w2");
    setWorkspacesApi(here);
    await loadSessionDocs("main");
    const load = vi.spyOn(here, "loadCatalog");
    await listenForCatalogChanges();
    await vi.waitFor(() => expect(load).toHaveBeenCalledTimes(1));
    for (const l of hub.hub.listeners) l({ rev: ws().rev }, "w2");
    await Promise.resolve();
    expect(load).toHaveBeenCalledTimes(1);
    await other.create({ id: "b", name: "B", projects: [], webApps: [] });
    await vi.waitFor(() => expect(ws().order).toEqual(["a", "b"]));
    await other.show("b");
    await vi.waitFor(() => expect(ws().presence.w2?.shown).toBe("b"));
  });

  it("answers its stop at once and follows changes while the first presence refresh has not answered", async () => {
    const hub = hubWith(["a"]);
    const here = hub.api("main");
    const other = hub.api("w2");
    let answer: (p: Record<string, never>) => void = () => {};
    setWorkspacesApi({ ...here, presence: () => new Promise((resolve) => (answer = resolve)) });
    await loadSessionDocs("main");
    const stop = listenForCatalogChanges();
    expect(stop).toBeTypeOf("function");
    await other.create({ id: "b", name: "B", projects: [], webApps: [] });
    await vi.waitFor(() => expect(ws().order).toEqual(["a", "b"]));
    answer({ w2: { shown: "b" } } as never);
    await vi.waitFor(() => expect(ws().presence.w2?.shown).toBe("b"));
    stop();
    await other.create({ id: "c", name: "C", projects: [], webApps: [] });
    await new Promise((r) => setTimeout(r, 20));
    expect(ws().order).toEqual(["a", "b"]);
  });
});

describe("applyMemberOp", () => {
  const cases: [string, string[], Parameters<typeof applyMemberOp>[1], string[]][] = [
    ["add appends", ["/a"], { op: "add", value: "/b" }, ["/a", "/b"]],
    ["add of a member keeps the list", ["/a", "/b"], { op: "add", value: "/a" }, ["/a", "/b"]],
    ["remove", ["/a", "/b"], { op: "remove", value: "/a" }, ["/b"]],
    ["move before", ["/a", "/b", "/c"], { op: "move", value: "/c", before: "/a" }, ["/c", "/a", "/b"]],
    ["move to the end", ["/a", "/b"], { op: "move", value: "/a", before: null }, ["/b", "/a"]],
  ];
  it.each(cases)("%s", (_n, list, op, want) => expect(applyMemberOp(list, op)).toEqual(want));
});
