import { beforeEach, describe, expect, it } from "vitest";
import { createMemoryBackend, type MemoryBackend } from "../shell/preview";
import { applyMemberOp, createMemoryHub, createMemoryWorkspacesApi, dropWindow, nestArrangements, PREVIEW_WEBAPPS_KEY, type MemoryHub } from "./preview";
import type { Catalog, ChangedPayload, MemberOp, Session, WorkspacesApi } from "./store";

type Heard = { payload: ChangedPayload; origin: string };

let mem: MemoryBackend;
let hub: MemoryHub;
let heard: Heard[];

const catalog = (ids: string[], extra: Record<string, unknown> = {}): Catalog => ({
  items: Object.fromEntries(ids.map((id) => [id, { name: id.toUpperCase(), color: "#19b5b0", projects: [`/p/${id}`], webApps: [] }])),
  order: ids,
  rev: 4,
  ...extra,
});

const client = (label = "main") => createMemoryWorkspacesApi({ hub, label, backend: mem });
const stored = () => mem.kvLoad<Catalog>("workspaces");
const storedSession = () => mem.kvLoad<Session>("workspace-session");
const items = async () => (await stored())!.items as Record<string, Record<string, unknown>>;

async function seed(c: Catalog | null, session: Session = { windows: {}, arrangements: {} }): Promise<void> {
  if (c) await mem.kvSave("workspaces", c);
  await mem.kvSave("workspace-session", session);
}

beforeEach(() => {
  mem = createMemoryBackend({}, { label: "main" });
  hub = createMemoryHub();
  heard = [];
  hub.listeners.add((payload, origin) => heard.push({ payload, origin }));
  localStorage.clear();
});

describe("the documents", () => {
  it("are the back end's key-value entries, seen by every window of the page", async () => {
    await seed(catalog(["a"]));
    await mem.kvSave("session", { workspaces: ["/old"] });
    const other = createMemoryWorkspacesApi({ hub: createMemoryHub(), label: "w2", backend: mem });
    await client().create({ id: "b", name: "B" });
    expect((await other.loadCatalog())?.order).toEqual(["a", "b"]);
    expect(await other.legacySession()).toEqual({ workspaces: ["/old"] });
    expect((await other.load()).catalog?.rev).toBe(5);
  });

  it("reads as no catalogue before the first start, and a session with its defaults", async () => {
    expect(await client().load()).toEqual({ catalog: null, session: { windows: {}, arrangements: {}, v: 1 } });
  });

  it("are the page back end's when none is given, under its window label", async () => {
    const { setPreviewFactory } = await import("../native");
    setPreviewFactory(() => mem);
    await seed(catalog(["a", "b"]));
    const api = createMemoryWorkspacesApi({ hub });
    await api.arrangementPut("a", { n: 1 }, false);
    expect((await storedSession())?.arrangements).toEqual({ a: { main: { n: 1 } } });
    expect((await api.loadCatalog())?.order).toEqual(["a", "b"]);
  });
});

describe("catalogue changes", () => {
  // Each row: what is stored, the change, and the failure text (none when it succeeds).
  const refusals: [string, Catalog | null, (api: WorkspacesApi) => Promise<unknown>, string][] = [
    ["a change before the first start", null, (api) => api.lastUsed("a"), "workspaces are not initialized"],
    ["creating an id that exists", catalog(["a"]), (api) => api.create({ id: "a", name: "Again" }), "workspace exists: a"],
    ["creating with a blank name", catalog(["a"]), (api) => api.create({ id: "b", name: "  \t" }), "workspace name must not be empty"],
    ["creating without a name", catalog(["a"]), (api) => api.create({ id: "b" }), "workspace name must not be empty"],
    ["deleting an unknown workspace", catalog(["a", "b"]), (api) => api.remove("x"), "unknown workspace: x"],
    ["deleting the last workspace", catalog(["a"]), (api) => api.remove("a"), "the last workspace cannot be deleted"],
    ["patching a list", catalog(["a"]), (api) => api.patch("a", { projects: [] }), "workspace patch may not change projects"],
    ["patching an unknown workspace", catalog(["a"]), (api) => api.patch("x", { name: "X" }), "unknown workspace: x"],
    ["renaming to blanks", catalog(["a"]), (api) => api.patch("a", { name: " " }), "workspace name must not be empty"],
    ["a member op of another kind", catalog(["a"]), (api) => api.memberOp("a", { kind: "boards" as never, op: "add", value: "x" }), "unknown member kind: boards"],
    ["a member op without a kind", catalog(["a"]), (api) => api.memberOp("a", { op: "add", value: "x" }), "unknown member kind: "],
    ["a member op of an unknown workspace", catalog(["a"]), (api) => api.memberOp("x", { kind: "projects", op: "add", value: "/p" }), "unknown workspace: x"],
    ["last used of an unknown workspace", catalog(["a"]), (api) => api.lastUsed("x"), "unknown workspace: x"],
    ["an arrangement of an unknown workspace", catalog(["a"]), (api) => api.arrangementPut("x", {}, false), "unknown workspace: x"],
    ["showing an unknown workspace", catalog(["a"]), (api) => api.show("x"), "unknown workspace: x"],
    ["an init without workspaces", null, (api) => api.init({ items: {}, order: [] }, {}), "at least one workspace is required"],
  ];
  it.each(refusals)("%s fails, changing nothing", async (_n, c, run, text) => {
    await seed(c);
    const before = await stored();
    await expect(run(client())).rejects.toThrow(new Error(text));
    expect(await stored()).toEqual(before);
    expect(heard).toEqual([]);
  });

  // Each row: the change and the catalogue's items and order after it.
  const changes: [string, (api: WorkspacesApi) => Promise<unknown>, (c: Catalog) => void][] = [
    [
      "create trims the name, keeps the colour and appends the id",
      (api) => api.create({ id: "n", name: "  New  ", color: "#ffffff", projects: ["/x"], extra: 1 }),
      (c) => {
        expect((c.items as Record<string, unknown>).n).toEqual({ name: "New", color: "#ffffff", projects: ["/x"], webApps: [] });
        expect(c.order).toEqual(["a", "b", "c", "n"]);
      },
    ],
    [
      "remove drops the item, its place and last used",
      (api) => api.remove("b"),
      (c) => {
        expect(Object.keys(c.items!)).toEqual(["a", "c"]);
        expect(c.order).toEqual(["a", "c"]);
        expect(c.lastUsed).toBeUndefined();
      },
    ],
    [
      "patch renames (trimmed) and a null profile removes it",
      (api) => api.patch("a", { name: " Alpha ", browserProfile: null }),
      (c) => expect((c.items as Record<string, unknown>).a).toEqual({ name: "Alpha", color: "#19b5b0", projects: ["/p/a"], webApps: [] }),
    ],
    [
      "order puts the listed first and keeps the others behind",
      (api) => api.order(["c", "ghost", "c"]),
      (c) => expect(c.order).toEqual(["c", "a", "b"]),
    ],
    [
      "a member op changes the list of its kind",
      (api) => api.memberOp("a", { kind: "webApps", op: "add", value: "mail" }),
      (c) => expect((c.items as Record<string, { webApps: string[]; projects: string[] }>).a).toMatchObject({ webApps: ["mail"], projects: ["/p/a"] }),
    ],
    ["last used", (api) => api.lastUsed("c"), (c) => expect(c.lastUsed).toBe("c")],
  ];
  it.each(changes)("%s, counting rev up by one and telling every window", async (_n, run, check) => {
    const c = catalog(["a", "b", "c"], { lastUsed: "b" });
    (c.items as Record<string, Record<string, unknown>>).a.browserProfile = "work";
    await seed(c);
    const answer = (await run(client())) as Catalog;
    const now = (await stored())!;
    check(now);
    expect(now.rev).toBe(5);
    expect(answer).toEqual(now);
    expect(heard).toEqual([{ payload: { origin: "main", rev: 5 }, origin: "main" }]);
  });

  const unchanged: [string, (api: WorkspacesApi) => Promise<unknown>][] = [
    ["adding a member that is listed", (api) => api.memberOp("a", { kind: "projects", op: "add", value: "/p/a" })],
    ["removing a member that is not listed", (api) => api.memberOp("a", { kind: "projects", op: "remove", value: "/nope" })],
    ["the order it has", (api) => api.order(["a", "b"])],
    ["the name it has", (api) => api.patch("a", { name: "A" })],
    ["last used again", (api) => api.lastUsed("b")],
  ];
  it.each(unchanged)("%s keeps rev and tells nobody", async (_n, run) => {
    await seed(catalog(["a", "b"], { lastUsed: "b" }));
    await run(client());
    expect((await stored())!.rev).toBe(4);
    expect(heard).toEqual([]);
  });

  it("counts from 0 when the catalogue has no rev", async () => {
    await seed(catalog(["a"], { rev: undefined }));
    await client().lastUsed("a");
    expect((await stored())!.rev).toBe(1);
  });

  it("keeps every change of changes made at the same time", async () => {
    await seed(catalog(["a"]));
    const api = client();
    await Promise.all([api.create({ id: "b", name: "B" }), api.create({ id: "c", name: "C" }), api.memberOp("a", { kind: "projects", op: "add", value: "/q" })]);
    const now = (await stored())!;
    expect(now.order).toEqual(["a", "b", "c"]);
    expect((now.items as Record<string, { projects: string[] }>).a.projects).toEqual(["/p/a", "/q"]);
    expect(now.rev).toBe(7);
  });

  it("deleting removes the workspace's arrangements from the session", async () => {
    await seed(catalog(["a", "b"]), { windows: {}, arrangements: { a: { main: { n: 1 } }, b: { main: { n: 2 } } } });
    await client().remove("a");
    expect((await storedSession())!.arrangements).toEqual({ b: { main: { n: 2 } } });
  });

  it.each([
    ["a regular window", false, "workspace_shown_elsewhere: a is shown in window w2"],
    ["a separate window", true, "workspace_shown_elsewhere: a is shown in a separate window"],
  ])("deleting a workspace shown in %s fails with its text", async (_n, satellite, text) => {
    await seed(catalog(["a", "b"]));
    await client("w2").show("a", satellite);
    heard = [];
    await expect(client("main").remove("a")).rejects.toThrow(new Error(text));
    expect(Object.keys((await stored())!.items!)).toEqual(["a", "b"]);
    // The window that shows it may delete it.
    await expect(client("w2").remove("a")).resolves.toBeTruthy();
  });
});

describe("init", () => {
  it("stores the catalogue and the nested session once and tells the windows", async () => {
    const c = catalog(["a"], { rev: undefined });
    // An old single-window arrangement, as a session written before windows had slots holds it.
    const old = { windows: { w3: { workspace: "a" } }, arrangements: { a: { activeRoot: "/p/a" } } } as unknown as Session;
    const answer = await client().init(c, old);
    const session = { windows: { w3: { workspace: "a" } }, arrangements: { a: { w3: { activeRoot: "/p/a" } } }, v: 1 };
    expect(answer).toEqual({ catalog: c, session, created: true });
    expect(await stored()).toEqual(c);
    expect(await storedSession()).toEqual(session);
    expect(heard).toEqual([{ payload: { origin: "main", rev: 0 }, origin: "main" }]);

    heard = [];
    const again = await client("w2").init(catalog(["z"]), {});
    expect(again).toEqual({ catalog: c, session, created: false });
    expect(await stored()).toEqual(c);
    expect(heard).toEqual([]);
  });
});

describe("applyMemberOp", () => {
  const cases: [string, string[], MemberOp, string[]][] = [
    ["add appends", ["/a"], { op: "add", value: "/b" }, ["/a", "/b"]],
    ["add before a member", ["/a", "/b"], { op: "add", value: "/c", before: "/b" }, ["/a", "/c", "/b"]],
    ["add before a stranger appends", ["/a"], { op: "add", value: "/c", before: "/x" }, ["/a", "/c"]],
    ["add of a member keeps the list", ["/a", "/b"], { op: "add", value: "/a", before: "/b" }, ["/a", "/b"]],
    ["remove", ["/a", "/b"], { op: "remove", value: "/a" }, ["/b"]],
    ["move before", ["/a", "/b", "/c"], { op: "move", value: "/c", before: "/a" }, ["/c", "/a", "/b"]],
    ["move to the end", ["/a", "/b"], { op: "move", value: "/a", before: null }, ["/b", "/a"]],
    ["move of a stranger changes nothing", ["/a", "/b"], { op: "move", value: "/x", before: "/a" }, ["/a", "/b"]],
    ["move before itself changes nothing", ["/a", "/b"], { op: "move", value: "/a", before: "/a" }, ["/a", "/b"]],
  ];
  it.each(cases)("%s", (_n, list, op, want) => {
    expect(applyMemberOp(list, op)).toEqual(want);
  });
});

describe("nestArrangements", () => {
  const cases: [string, unknown, unknown][] = [
    ["nothing stored", null, { windows: {}, arrangements: {}, v: 1 }],
    ["a nested session stays", { v: 1, windows: { main: {} }, arrangements: { a: { main: { n: 1 }, _closed: { n: 2 } } } }, {
      v: 1,
      windows: { main: {} },
      arrangements: { a: { main: { n: 1 }, _closed: { n: 2 } } },
    }],
    ["a flat entry goes to the regular window that shows it", {
      windows: { w2: { workspace: "a" }, w1: { workspace: "a", satellite: { from: "w2" } }, w3: { workspace: "a" } },
      arrangements: { a: { stage: {} } },
    }, {
      v: 1,
      windows: { w2: { workspace: "a" }, w1: { workspace: "a", satellite: { from: "w2" } }, w3: { workspace: "a" } },
      arrangements: { a: { w2: { stage: {} } } },
    }],
    ["main first", { windows: { a1: { workspace: "a" }, main: { workspace: "a" } }, arrangements: { a: { lastBoard: {} } } }, {
      v: 1,
      windows: { a1: { workspace: "a" }, main: { workspace: "a" } },
      arrangements: { a: { main: { lastBoard: {} } } },
    }],
    ["under main when no window shows it", { windows: { w2: { workspace: "b" } }, arrangements: { a: { activeRoot: "/p" } } }, {
      v: 1,
      windows: { w2: { workspace: "b" } },
      arrangements: { a: { main: { activeRoot: "/p" } } },
    }],
    ["a key that is no window label makes it flat", { arrangements: { a: { "no label": {} } } }, {
      v: 1,
      windows: {},
      arrangements: { a: { main: { "no label": {} } } },
    }],
    ["a slot that is no object makes it flat", { arrangements: { a: { main: 3 } } }, { v: 1, windows: {}, arrangements: { a: { main: { main: 3 } } } }],
  ];
  it.each(cases)("%s", (_n, input, want) => {
    expect(nestArrangements(input)).toEqual(want);
  });
});

describe("the window session", () => {
  it("puts this window's arrangement and pointer, an adopted one taking the closed slot's place", async () => {
    await seed(catalog(["a"]), { windows: {}, arrangements: { a: { _closed: { n: 0 } } } });
    const api = client("w2");
    await api.arrangementPut("a", { n: 1 }, false);
    expect((await storedSession())!.arrangements).toEqual({ a: { _closed: { n: 0 }, w2: { n: 1 } } });
    await api.arrangementPut("a", { n: 2 }, true);
    expect((await storedSession())!.arrangements).toEqual({ a: { w2: { n: 2 } } });
    await api.windowPut({ workspace: "a" });
    expect((await storedSession())!.windows).toEqual({ w2: { workspace: "a" } });
    await api.windowPut(null);
    expect((await storedSession())!.windows).toEqual({});
  });

  // Each row: the closing window, the arrangements before and after.
  const closes: [string, string, Session["arrangements"], Session["arrangements"]][] = [
    ["main alone keeps its slot as the closed one", "main", { a: { main: { n: 1 } } }, { a: { _closed: { n: 1 } } }],
    ["another window alone keeps it as main", "w2", { a: { w2: { n: 1 } } }, { a: { main: { n: 1 } } }],
    ["beside a closed slot it becomes main", "w2", { a: { w2: { n: 1 }, _closed: { n: 0 } } }, { a: { _closed: { n: 0 }, main: { n: 1 } } }],
    ["main beside a closed slot replaces it", "main", { a: { main: { n: 1 }, _closed: { n: 0 } } }, { a: { _closed: { n: 1 } } }],
    ["beside another window's slot it goes", "w2", { a: { w2: { n: 1 }, w3: { n: 3 } } }, { a: { w3: { n: 3 } } }],
    ["beside main it goes", "w2", { a: { w2: { n: 1 }, main: { n: 3 } } }, { a: { main: { n: 3 } } }],
    ["other workspaces stay as they are", "w2", { a: { w3: { n: 3 } } }, { a: { w3: { n: 3 } } }],
  ];
  it.each(closes)("closing: %s", async (_n, label, before, after) => {
    await seed(catalog(["a"]), { windows: { [label]: { workspace: "a" }, w9: {} }, arrangements: before });
    await client(label).windowClose();
    const session = (await storedSession())!;
    expect(session.arrangements).toEqual(after);
    expect(session.windows).toEqual({ w9: {} });
  });

  it("closing a window's session leaves its presence to the window's destruction", async () => {
    await seed(catalog(["a"]));
    await client("w2").show("a");
    heard = [];
    await client("w2").windowClose();
    expect(Object.keys(hub.presence)).toEqual(["w2"]);
    expect(heard).toEqual([]);
    dropWindow(hub, "w2");
    expect(hub.presence).toEqual({});
    expect(heard).toEqual([{ payload: { origin: "w2", presence: true }, origin: "w2" }]);
  });

  it("prunes arrangements of deleted workspaces and slots of windows that are gone, answering whether it did", async () => {
    const arrangements = { a: { main: {}, _closed: {}, w2: {}, gone: {} }, deleted: { main: {} } };
    await seed(catalog(["a"]), { windows: { w2: {} }, arrangements });
    expect(await client().prune()).toBe(true);
    expect((await storedSession())!.arrangements).toEqual({ a: { main: {}, _closed: {}, w2: {} } });
    expect(await client().prune()).toBe(false);
  });
});

describe("presence", () => {
  it("shows, reports and tells the windows only of a change", async () => {
    await seed(catalog(["a", "b", "c"]));
    const api = client("w2");
    await api.show("b");
    expect(hub.presence.w2).toEqual({ shown: "b", satellite: false, mounted: ["b"], activity: {} });
    expect(heard).toEqual([{ payload: { origin: "w2", presence: true }, origin: "w2" }]);
    await api.show("b");
    expect(heard).toHaveLength(1);
    await api.report(["a", "b", "a"], { a: { running: 1 }, c: { running: 2 }, b: "busy" });
    expect(hub.presence.w2).toEqual({ shown: "b", satellite: false, mounted: ["b", "a"], activity: { a: { running: 1 } } });
    expect(heard).toHaveLength(2);
    await api.report(["a"], { a: { running: 1 } });
    expect(heard).toHaveLength(2);
    await api.show("a");
    expect(hub.presence.w2.mounted).toEqual(["a", "b"]);
    expect(await api.presence()).toEqual(hub.presence);
  });

  it("keeps a separate window's activity of every workspace", async () => {
    await seed(catalog(["a", "b"]));
    const api = client("s1");
    await api.show("a", true);
    await api.report([], { b: { running: 1 }, a: [1] });
    expect(hub.presence.s1).toEqual({ shown: "a", satellite: true, mounted: ["a"], activity: { b: { running: 1 } } });
  });

  it("drops a window's presence and tells the others", () => {
    hub.presence.w2 = { shown: "a", mounted: ["a"], activity: {}, satellite: false };
    dropWindow(hub, "w2");
    expect(hub.presence).toEqual({});
    expect(heard).toEqual([{ payload: { origin: "w2", presence: true }, origin: "w2" }]);
  });

  it("stops telling a listener that unsubscribed", async () => {
    await seed(catalog(["a"]));
    const api = client();
    const got: unknown[] = [];
    const off = api.onChanged((p) => got.push(p));
    await api.show("a");
    off();
    await api.report(["a"], { a: {} });
    expect(got).toEqual([{ origin: "main", presence: true }]);
  });
});

describe("web apps", () => {
  it.each([
    ["the preview's installed apps", JSON.stringify([{ id: "mail" }, { id: 3 }, "x", { id: "chat", name: "Chat" }]), ["mail", "chat"]],
    ["nothing stored", null, []],
    ["no list", JSON.stringify({ id: "mail" }), []],
    ["unreadable", "{", []],
  ])("installed: %s", async (_n, value, want) => {
    if (value !== null) localStorage.setItem(PREVIEW_WEBAPPS_KEY, value);
    expect(await client().installedWebApps()).toEqual(want);
  });

  it("back-fills the apps no workspace lists into the first workspace, once", async () => {
    const c = catalog(["b", "a"]);
    (c.items as Record<string, { webApps: string[] }>).a.webApps = ["chat"];
    (c.items as Record<string, { webApps: string[] }>).b.webApps = ["docs"];
    await seed(c);
    const answer = await client().backfillWebApps(["chat", "mail", "docs", "news"]);
    expect((answer!.items as Record<string, { webApps: string[] }>).b.webApps).toEqual(["docs", "mail", "news"]);
    expect(answer!.webAppsBackfilled).toBe(true);
    expect(answer!.rev).toBe(5);
    await client().backfillWebApps(["late"]);
    expect((await items()).b.webApps).toEqual(["docs", "mail", "news"]);
    expect((await stored())!.rev).toBe(5);
  });

  it.each([
    ["an empty order", catalog([], { items: {} })],
    ["an order whose first id has no workspace", catalog(["gone", "a"], { items: catalog(["a"]).items })],
  ])("marks the catalogue back-filled with %s, and later calls add nothing", async (_n, c) => {
    await seed(c);
    const answer = await client().backfillWebApps(["mail"]);
    expect(answer!.webAppsBackfilled).toBe(true);
    expect(answer!.rev).toBe(5);
    expect(heard.map((h) => h.payload)).toEqual([{ origin: "main", rev: 5 }]);
    await mem.kvSave("workspaces", { ...(await stored())!, order: ["a"], items: catalog(["a"]).items });
    await client().backfillWebApps(["chat"]);
    expect((await items()).a.webApps).toEqual([]);
  });
});
