import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appHooks, hiddenHere, listedWebApps, listedWorkspace, registerApp, unregisterApp } from "../apps/registry";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { useWorkspaces, type WorkspaceDef } from "../../workspaces/store";
import { dockColumns } from "./dockEntries";

const e = (id: string) => ({ id, title: id, component: () => null, ...(id.startsWith("web:") ? { group: "web" } : { group: "other" }) });
const ids = (list: { id: string }[]) => list.map((a) => a.id);

let off: () => void = () => {};
beforeEach(() => {
  off = provideWindowWorkspaces();
  useWorkspaces.setState({ defs: {}, current: null, satellite: null });
});
afterEach(() => off());

// The window shows workspace `w` (or is a satellite of it) listing `webApps`.
function listing(webApps: string[], how: "shown" | "satellite" = "shown") {
  useWorkspaces.setState({
    defs: { w: { id: "w", name: "W", webApps, projects: [] } as never },
    current: how === "shown" ? "w" : null,
    satellite: how === "satellite" ? { from: "main", workspace: "w" } : null,
  });
}

describe("web entries in the dock", () => {
  const apps = ["notes", "web:a", "web:b", "web:c", "web:+", "extra"].map(e);
  it.each([
    { what: "every entry without a workspace", list: null, entries: apps, want: ["notes", "web:a", "web:b", "web:c", "web:+", "extra"] },
    { what: "the workspace's apps in its order, where the first stood", list: ["c", "a"], entries: apps, want: ["notes", "web:c", "web:a", "web:+", "extra"] },
    { what: "ids no entry answers are skipped", list: ["gone", "b"], entries: apps, want: ["notes", "web:b", "web:+", "extra"] },
    { what: "an empty workspace keeps only the add button", list: [], entries: apps, want: ["notes", "web:+", "extra"] },
    { what: "before the add button when it comes first", list: ["b", "a"], entries: ["notes", "web:+", "web:a", "web:b"].map(e), want: ["notes", "web:b", "web:a", "web:+"] },
    { what: "at the end when no web entry stands", list: ["a"], entries: ["notes", "extra"].map(e), want: ["notes", "extra"] },
  ])("$what", ({ list, entries, want }) => {
    if (list) listing(list);
    expect(listedWebApps()).toEqual(list);
    expect(ids(dockColumns(entries as never, undefined, undefined, listedWebApps()).others)).toEqual(want);
  });

  it.each([
    { what: "the shown workspace", how: "shown" as const },
    { what: "a satellite window's workspace", how: "satellite" as const },
  ])("lists $what and hides the web apps it does not list", ({ how }) => {
    listing(["b"], how);
    expect(listedWorkspace()).toBe("w");
    expect([hiddenHere("web:a"), hiddenHere("web:b"), hiddenHere("web:+"), hiddenHere("files")]).toEqual([true, false, false, false]);
  });

  it("hides nothing while no workspace is listed, or the listed one is unknown", () => {
    expect([listedWorkspace(), listedWebApps(), hiddenHere("web:a")]).toEqual([null, null, false]);
    useWorkspaces.setState({ current: "gone" });
    expect([listedWorkspace(), listedWebApps(), hiddenHere("web:a")]).toEqual(["gone", null, false]);
  });
});

describe("the listing functions over a given state", () => {
  const given = (current: string | null, satellite: string | null, webApps: string[] | null) => ({
    defs: (webApps ? { g: { id: "g", name: "G", color: "#19b5b0", webApps: [...webApps], projects: [] } } : {}) as Record<string, WorkspaceDef>,
    current,
    satellite: satellite ? { from: "main", workspace: satellite } : null,
  });
  it.each([
    ["a shown workspace", given("g", null, ["b"]), ["g", ["b"], true, false]],
    ["a satellite's workspace", given(null, "g", ["a"]), ["g", ["a"], false, true]],
    ["an unknown workspace", given("gone", null, null), ["gone", null, false, false]],
    ["no workspace", given(null, null, ["a"]), [null, null, false, false]],
  ] as const)("read %s, not the store's", (_what, state, want) => {
    // The store lists another workspace that hides nothing.
    listing(["a", "b"]);
    expect([listedWorkspace(state), listedWebApps(state), hiddenHere("web:a", state), hiddenHere("web:b", state)]).toEqual(want);
    expect([listedWorkspace(), hiddenHere("web:a")]).toEqual(["w", false]);
  });
});

describe("an app's hook object", () => {
  afterEach(() => ["t.hooks", "t.none", "t.broken"].forEach(unregisterApp));
  it("is loaded from the app, and null for an unknown app, one without hooks or hooks that fail to load", async () => {
    const hooks = { adopt: () => ({}) };
    registerApp({ ...e("t.hooks"), hooks: async () => hooks });
    registerApp(e("t.none"));
    registerApp({ ...e("t.broken"), hooks: () => Promise.reject(new Error("chunk gone")) });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await appHooks("t.hooks")).toBe(hooks);
    expect(await Promise.all(["t.none", "t.broken", "t.unknown"].map(appHooks))).toEqual([null, null, null]);
  });
});
