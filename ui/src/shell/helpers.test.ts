import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend, setPreviewFactory } from "../native";
import { appById, appNeedsProject, appsForWorkspace, isPristineView, listApps, registerApp, unregisterApp } from "./apps/registry";
import { registerBuiltinApps } from "./apps/builtins";
import { registerBrowserApp } from "../browser/area";
import { classifyLink, gestureOf, linkTitle, openLinkNow, registerLinkHandler } from "./links/links";
import { provide } from "./slots";
import { baseName, displayName, fileKind, formatReferences, joinPath, normalizeRelative, parentPath, referenceText, relativePath, resolveTypedPath } from "./paths";
import { createMemoryBackend } from "./preview";
import { refresh, resetRepoStatus, setRepoFetcher, subscribeRepos, summarize, useRepoStatus, type RepoRecord } from "../git/repoStatus";
import { resetSettingsForTests } from "./stores/settings";
import { titleProjectRoot, windowTitle } from "./window/title";
import { resetToasts, useUi } from "./stores/ui";
import { crashText, windowsLoadFailureText } from "./window/windowsLoad";

setPreviewFactory(() => createMemoryBackend({}, { label: "main" }));

describe("paths", () => {
  const typed: [string, { root?: string | null; home?: string | null }, unknown][] = [
    ["/src/x.ts", { root: "/home/u/p", home: "/home/u" }, { kind: "project", rel: "src/x.ts" }],
    ["/home/u/p/src/x.ts", { root: "/home/u/p", home: "/home/u" }, { kind: "project", rel: "src/x.ts" }],
    ["/usr/bin/env", { root: "/home/u/p", home: "/home/u" }, { kind: "external", spelled: "/usr/bin/env", abs: "/usr/bin/env" }],
    ["/mnt/data/a.csv", { root: "/home/u/p", home: "/home/u" }, { kind: "external", spelled: "/mnt/data/a.csv", abs: "/mnt/data/a.csv" }],
    ["/home/other/a.md", { root: "/home/u/p", home: "/home/u" }, { kind: "external", spelled: "/home/other/a.md", abs: "/home/other/a.md" }],
    ["/lib/x.ts", { root: "/home/u/p", home: "/home/u" }, { kind: "project", rel: "lib/x.ts" }],
    ["../../x", { root: null, home: "/home/u" }, { kind: "external", spelled: "../../x" }],
    ["../q/x", { root: "/home/u/p", home: "/home/u" }, { kind: "external", spelled: "../q/x", abs: "/home/u/q/x" }],
    ["~/notes.md", { home: "/home/u" }, { kind: "external", spelled: "~/notes.md", abs: "/home/u/notes.md" }],
    ["file:///tmp/a%20b", { home: "/home/u" }, { kind: "external", spelled: "file:///tmp/a%20b", abs: "/tmp/a b" }],
    ["file://server/share", { home: "/home/u" }, { kind: "external", spelled: "file://server/share" }],
    ["docs/./a.md", { root: "/r" }, { kind: "project", rel: "docs/a.md" }],
  ];
  it.each(typed)("resolveTypedPath(%j)", (text, opts, want) => expect(resolveTypedPath(text, opts)).toEqual(want));

  it("walks between folders", () => {
    expect(relativePath("a/b", "a/c/d")).toBe("../c/d");
    expect(relativePath("a/b", "a/b")).toBe(".");
    expect(joinPath("a", "./b", "..", "c")).toBe("a/c");
    expect(normalizeRelative("../x")).toBeUndefined();
    expect(parentPath("a/b/c")).toBe("a/b");
    expect(parentPath("/a")).toBe("");
    expect(baseName("a/b.md")).toBe("b.md");
    expect(displayName({ kind: "external", spelled: "https://x/a%20b" })).toBe("a b");
  });

  const kinds: [string, string][] = [
    ["Dockerfile", "code"],
    ["notes.MDX", "markdown"],
    ["board.canvas", "canvas"],
    ["pic.HEIC", "image"],
    ["index.htm", "html"],
    ["archive.zip", "other"],
  ];
  it.each(kinds)("fileKind(%j) is %j", (p, k) => expect(fileKind(p)).toBe(k));

  it("formats references as Markdown and plain text", () => {
    expect(formatReferences([{ kind: "file", path: "img/a b.png", isDir: false }], { syntax: "markdown", fromDir: "docs" })).toBe("![a b](<../img/a b.png>)");
    expect(formatReferences([{ kind: "file", path: "src", isDir: true }, { kind: "url", url: "https://x.y/a b" }], { syntax: "markdown" })).toBe("[src](src/)\n<https://x.y/a%20b>");
    expect(formatReferences([{ kind: "file", path: "a#1.md", isDir: false }], { syntax: "markdown" })).toBe("[a#1](a%231.md)");
    expect(formatReferences([{ kind: "file", path: "src/a.ts", isDir: false }, { kind: "text", text: "" }, { kind: "reference", abs: "/etc/hosts", isDir: false }], { fromDir: "src" })).toBe("a.ts /etc/hosts");
  });

  it("writes references near the base relative, under the home with a tilde, else as a file URL", () => {
    expect(referenceText("/home/u/a/x.md", "/home/u/a/b", "/home/u")).toBe("../x.md");
    expect(referenceText("/home/u/x/y.md", "/home/u/a/b/c/d/e", "/home/u")).toBe("~/x/y.md");
    expect(referenceText("/opt/a b", "/home/u", "/home/u")).toBe("file:///opt/a%20b");
  });
});

describe("window texts", () => {
  const titles: [string | null, string | null, string | null, string][] = [
    ["atlas", "Boards", null, "atlas — Boards"],
    ["atlas", null, "Work", "Work · atlas"],
    [null, null, "Work", "Work — kivo"],
    [null, "Files", null, "kivo"],
  ];
  it.each(titles)("title of %j %j %j", (p, v, w, want) => expect(windowTitle(p, v, w)).toBe(want));

  const open = (r: string) => r === "/a" || r === "/b";
  const projects: [{ root?: string | null } | null, string | null, string | null][] = [
    [{ root: "/b" }, "/a", "/b"],
    [{ root: null }, "/a", "/a"],
    [{ root: "/gone" }, "/a", "/a"],
    [null, "/b", "/b"],
    [null, "/gone", null],
  ];
  it.each(projects)("the title names the project of view %j with %j active: %j", (view, active, want) =>
    expect(titleProjectRoot(view, active, open)).toBe(want),
  );

  it("cuts a long crash text and names an empty one", () => {
    expect(crashText(new Error("x".repeat(200)))).toBe("x".repeat(157) + "…");
    expect(crashText(new TypeError("  "))).toBe("TypeError");
  });

  it("says when the data folder cannot be written", () => {
    expect(windowsLoadFailureText("Read-only file system (os error 30)")).toBe(
      "Couldn't load your windows: Read-only file system (os error 30). kivo can't write to its data folder: check that folder's permissions, then restart kivo.",
    );
    expect(windowsLoadFailureText("no workspace to show")).toBe("Couldn't load your windows (no workspace to show) — restart kivo");
  });
});

describe("app registry", () => {
  registerBuiltinApps();
  // The browser area fills its entry over the shell's placeholder.
  registerBrowserApp();

  it("registers the built-ins in order, with their sizes", () => {
    expect(listApps().map((a) => a.id).slice(0, 9)).toEqual(["boards", "files", "git", "terminal", "pulls", "browser", "activity", "feedback", "settings"]);
    expect(appById("files")).toMatchObject({ width: 320, wideWidth: 960, minWidth: 260, maxWidth: 1800 });
    expect(appById("files")!.column).toMatchObject({ label: "File tree", width: 300, defaults: { stage: true, panel: "auto" }, narrow: "stack" });
  });

  it("says which apps need a project", () => {
    expect(["settings", "pulls", "browser", "boards"].map((id) => appNeedsProject(appById(id)!))).toEqual([false, true, false, true]);
  });

  it("keeps one entry at the first position when an id registers twice", () => {
    const component = () => null;
    registerApp({ id: "x-test", title: "one", component });
    registerApp({ id: "y-test", title: "y", component });
    registerApp({ id: "x-test", title: "two", component });
    const ids = listApps().map((a) => a.id);
    expect(ids.filter((id) => id === "x-test")).toHaveLength(1);
    expect(ids.indexOf("x-test")).toBeLessThan(ids.indexOf("y-test"));
    expect(appById("x-test")!.title).toBe("two");
    unregisterApp("x-test");
    unregisterApp("y-test");
  });

  it("treats a browser split as new and a view with the initial state as pristine", () => {
    expect(appById("browser")!.onSplit!({ tabs: [1, 2, 3], active: 1 }, { id: "v", app: "browser" })).toEqual({ tabs: [], active: null });
    expect(isPristineView({ id: "v", app: "files", state: { byRoot: {} } })).toBe(true);
    expect(isPristineView({ id: "v", app: "files", state: { byRoot: { "/r": {} } } })).toBe(false);
    expect(isPristineView({ id: "v", app: "nope" })).toBe(true);
  });

  it("places a workspace's web apps where the first web app stood", () => {
    const list = ["boards", "web:a", "files", "web:c", "web:b", "web:+", "settings"].map((id) => ({ id }));
    expect(appsForWorkspace(list, ["b", "a"]).map((a) => a.id)).toEqual(["boards", "web:b", "web:a", "files", "web:+", "settings"]);
    expect(appsForWorkspace([{ id: "boards" }, { id: "web:+" }, { id: "web:a" }], ["a"]).map((a) => a.id)).toEqual(["boards", "web:a", "web:+"]);
    expect(appsForWorkspace(list, null)).toHaveLength(7);
  });
});

describe("links", () => {
  beforeEach(() => {
    resetSettingsForTests();
    resetToasts();
  });
  let offOpener: (() => void) | undefined;
  afterEach(() => offOpener?.());

  const kinds: [string, string][] = [
    ["javascript:alert(1)", "unsafe"],
    ["file:///etc/passwd", "unsafe"],
    ["ssh://host", "unsafe"],
    ["not a url", "unsafe"],
    ["mailto:a@b.c", "mailto"],
    ["http://app.test/x", "local"],
    ["http://127.0.0.1:3000", "local"],
    ["https://example.com", "web"],
    ["zoommtg://join", "app"],
  ];
  it.each(kinds)("classifies %j as %j", (url, kind) => expect(classifyLink(url).kind).toBe(kind));

  it("refuses unsafe links with a notice and opens nothing", async () => {
    const opener = vi.fn(async () => {});
    offOpener = provide("browserOpener", opener);
    await openLinkNow("javascript:alert(1)");
    expect(opener).not.toHaveBeenCalled();
    expect(useUi.getState().toasts.at(-1)?.message).toBe("This link can't be opened from kivo");
  });

  it("opens a .test address where localhost links go", async () => {
    const { useSettings } = await import("./stores/settings");
    const opener = vi.fn(async () => {});
    offOpener = provide("browserOpener", opener);
    useSettings.getState().update({ links: { openIn: "builtin", localhostIn: "system" } });
    await openLinkNow("http://shop.test/");
    expect(opener).toHaveBeenLastCalledWith("http://shop.test/", "system", undefined, "ui");
    useSettings.getState().update({ links: { openIn: "builtin", localhostIn: "same" } });
    await openLinkNow("http://shop.test/");
    expect(opener).toHaveBeenLastCalledWith("http://shop.test/", "builtin", undefined, "ui");
  });

  it("falls back to the browser when a web app's opener fails", async () => {
    const opener = vi.fn(async () => {});
    offOpener = provide("browserOpener", opener);
    const off = registerLinkHandler({ id: "docs", match: (u) => (u.includes("docs.example") ? { label: "Open in Docs", open: async () => { throw new Error("offline"); } } : null) });
    await openLinkNow("https://docs.example/a");
    expect(useUi.getState().toasts.at(-1)?.message).toBe("Couldn't open it in Docs: offline — opening in the browser");
    expect(opener).toHaveBeenCalledTimes(1);
    expect(linkTitle("https://docs.example/a")).toBe("https://docs.example/a\nClick: Docs · Shift: kivo browser · Alt: copy · right-click: more");
    off();
  });

  it("needs the primary modifier in a terminal", () => {
    expect(gestureOf({ button: 0 }, "terminal")).toBeNull();
    expect(gestureOf({ button: 0, ctrlKey: true, metaKey: true }, "terminal")).toBe("open");
    expect(gestureOf({ button: 0, ctrlKey: true, metaKey: true, altKey: true }, "terminal")).toBe("copy");
    expect(gestureOf({ button: 0, shiftKey: true })).toBe("alternate");
  });
});

describe("repository status", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetRepoStatus();
  });
  afterEach(() => vi.useRealTimers());

  it("summarises the repositories of a root", () => {
    expect(summarize([])).toBeNull();
    expect(summarize([{ path: "", detached: true, changed: 1 }, { path: "lib", branch: "x", changed: 2, ahead: 1 }])).toEqual({
      branch: "detached", changed: 3, ahead: 1, behind: 0, repos: 2,
    });
  });

  it("shares one fetch between two subscribers and keeps identical answers out of the store", async () => {
    const answer: RepoRecord[] = [{ path: "", branch: "main", changed: 2 }];
    const fetch = vi.fn(async () => JSON.parse(JSON.stringify(answer)) as RepoRecord[]);
    setRepoFetcher(fetch);
    const offA = subscribeRepos("/r");
    const offB = subscribeRepos("/r");
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch).toHaveBeenCalledTimes(1);
    const first = useRepoStatus.getState().byRoot["/r"];
    expect(first?.repos).toEqual(answer);
    await refresh("/r");
    expect(useRepoStatus.getState().byRoot["/r"]).toBe(first);
    offA();
    offB();
  });

  it("refreshes a root for any subscriber that finds its list older than 2,000 ms", async () => {
    const fetch = vi.fn(async () => [{ path: "", branch: "main" }] as RepoRecord[]);
    setRepoFetcher(fetch);
    const first = subscribeRepos("/s");
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch).toHaveBeenCalledTimes(1);
    // A second view of a root already followed asks nothing while the list is young …
    await vi.advanceTimersByTimeAsync(1_900);
    const young = subscribeRepos("/s");
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch).toHaveBeenCalledTimes(1);
    // … and once it is old, asks again.
    await vi.advanceTimersByTimeAsync(600);
    const second = subscribeRepos("/s");
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch).toHaveBeenCalledTimes(2);
    young();
    second();
    first();
    // Subscribed afresh within 2,000 ms of the last answer: nothing; later, once.
    await vi.advanceTimersByTimeAsync(1_900);
    const again = subscribeRepos("/s");
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch).toHaveBeenCalledTimes(2);
    again();
    await vi.advanceTimersByTimeAsync(200);
    const late = subscribeRepos("/s");
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch).toHaveBeenCalledTimes(3);
    late();
  });

  it("runs a forced refresh again after the one in flight", async () => {
    let n = 0;
    setRepoFetcher(async (_root, force) => [{ path: "", branch: force ? "forced" : "plain", changed: n++ }]);
    const a = refresh("/q");
    const b = refresh("/q", { force: true });
    await Promise.all([a, b]);
    expect(useRepoStatus.getState().byRoot["/q"]?.repos?.[0]?.branch).toBe("forced");
  });

  it("fetches a file change 1,500 ms and a repository change 250 ms after it, also while the page is hidden; focus asks nothing then", async () => {
    const fetch = vi.fn(async () => [{ path: "", branch: "main" }] as RepoRecord[]);
    setRepoFetcher(fetch);
    const off = subscribeRepos("/v");
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch).toHaveBeenCalledTimes(1);
    const memory = backend as unknown as { emitGitChanged(root: string): void; emitExternal(c: { root: string; paths: string[] }): void };
    let shown: DocumentVisibilityState = "visible";
    const visibility = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => shown);
    try {
      memory.emitExternal({ root: "/v", paths: [] });
      memory.emitExternal({ root: "/v", paths: ["a.txt"] });
      await vi.advanceTimersByTimeAsync(1_499);
      expect(fetch).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(2);
      expect(fetch).toHaveBeenCalledTimes(2);
      memory.emitGitChanged("/v");
      await vi.advanceTimersByTimeAsync(249);
      expect(fetch).toHaveBeenCalledTimes(2);
      await vi.advanceTimersByTimeAsync(2);
      expect(fetch).toHaveBeenCalledTimes(3);
      // Hidden: both kinds of change are still fetched after their delays …
      shown = "hidden";
      memory.emitExternal({ root: "/v", paths: ["a.txt"] });
      await vi.advanceTimersByTimeAsync(1_501);
      expect(fetch).toHaveBeenCalledTimes(4);
      memory.emitGitChanged("/v");
      await vi.advanceTimersByTimeAsync(251);
      expect(fetch).toHaveBeenCalledTimes(5);
      // … but focus asks nothing, however old the list.
      await vi.advanceTimersByTimeAsync(6_000);
      window.dispatchEvent(new Event("focus"));
      document.dispatchEvent(new Event("visibilitychange"));
      await vi.advanceTimersByTimeAsync(0);
      expect(fetch).toHaveBeenCalledTimes(5);
      // Shown again: a list at least 5 s old is asked for.
      shown = "visible";
      document.dispatchEvent(new Event("visibilitychange"));
      await vi.advanceTimersByTimeAsync(0);
      expect(fetch).toHaveBeenCalledTimes(6);
    } finally {
      visibility.mockRestore();
      off();
    }
  });

  it("keeps the old list and records the error of a failed fetch", async () => {
    setRepoFetcher(async () => [{ path: "", branch: "main" }]);
    await refresh("/e");
    setRepoFetcher(async () => {
      throw new Error("Command git_repos not found");
    });
    await refresh("/e");
    expect(useRepoStatus.getState().byRoot["/e"]).toMatchObject({ repos: [{ path: "", branch: "main" }], error: "Command git_repos not found", loading: false });
  });
});

describe("the feedback action", () => {
  it("hands the opener the page with where it is sent from, and who asked", async () => {
    const { provide } = await import("./slots");
    const { FEEDBACK_URL, feedbackUrl, sendFeedback } = await import("./apps/builtins");
    const calls: [string, string][] = [];
    const off = provide("feedbackOpener", async (url, by) => {
      calls.push([url, by]);
      return { tab: "t1", url, reused: false };
    });
    try {
      // Outside the shell there is no version to name; the system is the page's.
      expect(await sendFeedback("agent")).toEqual({ tab: "t1", url: calls[0]?.[0], reused: false });
      const sent = new URL(calls[0][0]);
      expect([sent.origin + sent.pathname, sent.searchParams.get("from"), sent.searchParams.has("v"), calls[0][1]]).toEqual([FEEDBACK_URL, "app", false, "agent"]);
      expect(sent.searchParams.get("os")).toMatch(/^(macOS|Windows|Linux)$/);
    } finally {
      off();
    }
    const long = new URL(feedbackUrl("1.1.3", `linux ${"x".repeat(200)}`));
    expect([long.searchParams.get("v"), long.searchParams.get("os")?.length, long.searchParams.get("os")?.startsWith("Linux x")]).toEqual(["1.1.3", 120, true]);
  });
});
