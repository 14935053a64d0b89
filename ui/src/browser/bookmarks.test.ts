import { describe, expect, it } from "vitest";
import { allLinks, bookmarkForUrl, bookmarkPath, countLinks, folderList, parentOf, sameUrl, searchBookmarks, type BookmarkTree } from "./bookmarks";
import { buildSuggestions } from "./suggest";
import { byDay, dayLabel } from "./HistoryPanel";
import type { SessionSpec } from "./api";

const tree: BookmarkTree = {
  version: 1,
  roots: [
    { id: "bar", title: "Bookmarks bar", added: 0, children: [{ id: "f", title: "Docs", added: 0, children: [{ id: "a", title: "Rust Book", url: "https://doc.rust-lang.org/book/", added: 0 }] }] },
    { id: "other", title: "Other bookmarks", added: 0, children: [{ id: "b", title: "News", url: "https://news.test/", added: 0 }] },
  ],
};

describe("the bookmark tree in the interface", () => {
  it("finds, counts and searches as the back end does", () => {
    expect(parentOf(tree, "a")).toEqual({ parent: "f", index: 0 });
    expect(parentOf(tree, "bar")).toBeNull();
    expect(folderList(tree).map((f) => [f.id, f.depth])).toEqual([["bar", 0], ["f", 1], ["other", 0]]);
    expect(countLinks(tree.roots[0])).toBe(1);
    expect(searchBookmarks(tree, "BOOK rust-lang")).toEqual([{ id: "a", title: "Rust Book", url: "https://doc.rust-lang.org/book/", folder: false, path: "Bookmarks bar › Docs" }]);
    expect(searchBookmarks(tree, "", 2).map((r) => r.id)).toEqual(["f", "a"]);
    expect(sameUrl("https://news.test", "https://news.test/")).toBe(true);
    expect(bookmarkForUrl(tree, "https://news.test")?.id).toBe("b");
  });

  it("lists every link depth first and names a node's folders from its root down", () => {
    expect(allLinks(tree)).toEqual([
      { title: "Rust Book", url: "https://doc.rust-lang.org/book/" },
      { title: "News", url: "https://news.test/" },
    ]);
    expect(allLinks(null)).toEqual([]);
    expect(bookmarkPath(tree, "a")).toBe("Bookmarks bar › Docs");
    expect(bookmarkPath(tree, "b")).toBe("Other bookmarks");
    expect(bookmarkPath(tree, "bar")).toBe("");
    expect(bookmarkPath(tree, "nothing")).toBe("");
  });

  it("offers history rows after the typed text and open tabs", () => {
    const out = buildSuggestions({
      typed: "news",
      looksLikeAddress: () => false,
      keywords: [],
      engine: null,
      tabs: [],
      current: null,
      engineSuggestions: [],
      history: [{ url: "https://news.test/", title: "News" }, { url: "https://news.test/b", title: "" }],
    });
    expect(out.filter((s) => s.kind === "history").map((s) => [s.title, s.value])).toEqual([
      ["News", "https://news.test/"],
      ["https://news.test/b", "https://news.test/b"],
    ]);
  });

  it("groups visits by day", () => {
    const now = new Date(2026, 11, 19, 12).getTime();
    const midnight = new Date(2026, 11, 19).getTime();
    expect(dayLabel(midnight, now)).toBe("Today");
    expect(dayLabel(midnight - 1, now)).toBe("Yesterday");
    const visits = [midnight + 5, midnight, midnight - 10].map((at) => ({ url: "u", title: "", at, visits: 1, typed: 0 }));
    expect(byDay(visits, now).map((g) => [g.day, g.visits.length])).toEqual([["Today", 2], ["Yesterday", 1]]);
  });
});

describe("the bookmarks bar", () => {
  const link = (id: string, url: string) => ({ id, title: id, url, added: 0 });
  const folder = (id: string, children: ReturnType<typeof link>[]) => ({ id, title: id, children, added: 0 });
  it("shows while the setting is not off and the bar folder has entries", async () => {
    const { bookmarksBarShown } = await import("./BookmarksBar");
    const tree = (bar: unknown[]) => ({ version: 1, roots: [{ id: "bar", title: "Bookmarks bar", children: bar, added: 0 }, { id: "other", title: "Other bookmarks", children: [], added: 0 }] });
    expect(bookmarksBarShown(undefined, tree([link("a", "https://a.example/")]) as never)).toBe(true);
    expect(bookmarksBarShown(false, tree([link("a", "https://a.example/")]) as never)).toBe(false);
    expect(bookmarksBarShown(true, tree([]) as never)).toBe(false);
    expect(bookmarksBarShown(true, null)).toBe(false);
  });
  it("lists a folder's entries, offers to open several pages and marks an empty folder", async () => {
    const { folderItems } = await import("./BookmarksBar");
    const opened: string[] = [];
    const open = (url: string, newTab: boolean) => opened.push(`${newTab ? "new " : ""}${url}`);
    const items = folderItems(folder("f", [link("a", "https://a.example/x"), link("s", "javascript:void 0"), link("b", "https://b.example/"), folder("sub", []) as never]), open, () => undefined);
    expect(items.map((i) => [i.label, i.hint ?? null])).toEqual([
      ["a", "a.example"],
      ["s", "bookmarklet"],
      ["b", "b.example"],
      ["sub ›", null],
      ["Open all 2 in new tabs", null],
    ]);
    // Links lead with the page's icon; a sub-folder with its mark.
    expect(items.map((i) => [!!i.icon, i.glyph ?? null])).toEqual([[true, null], [true, null], [true, null], [false, "▸"], [false, null]]);
    items[4].run!();
    expect(opened).toEqual(["new https://a.example/x", "new https://b.example/"]);
    expect(folderItems(folder("e", []), open, () => undefined).map((i) => [i.label, !!i.disabled])).toEqual([["Empty folder", true]]);
    expect(folderItems(folder("one", [link("a", "https://a.example/")]), open, () => undefined).map((i) => i.label)).toEqual(["a"]);
  });
});

describe("device presets", () => {
  it("place a device's box centred in the page area, cut to it with a note", async () => {
    const { DEVICE_PRESETS, deviceFrame } = await import("./bookmarks");
    const preset = (id: string) => DEVICE_PRESETS.find((p) => p.id === id)!;
    const cases: [string, { w: number; h: number }, { left: number; top: number; width: number; height: number; note: string }][] = [
      ["iphone-15", { w: 1000, h: 900 }, { left: 303.5, top: 24, width: 393, height: 852, note: "" }],
      ["iphone-15", { w: 1000, h: 600 }, { left: 303.5, top: 0, width: 393, height: 600, note: "iPhone 15 393×852 doesn't fit — showing 393×600" }],
      ["desktop-fhd", { w: 1200, h: 700 }, { left: 0, top: 0, width: 1200, height: 700, note: "Desktop FHD 1920×1080 doesn't fit — showing 1200×700" }],
    ];
    for (const [id, area, want] of cases) {
      const f = deviceFrame(preset(id), area);
      expect({ left: f.left, top: f.top, width: f.width, height: f.height, note: f.note }, id).toEqual(want);
      expect(f.clipped).toBe(want.note !== "");
    }
  });

  it("derive the emulation a device brings and takes back", async () => {
    const { DEVICE_PRESETS, emulationChange, userAgentLabel } = await import("./bookmarks");
    const preset = (id: string) => DEVICE_PRESETS.find((p) => p.id === id)!;
    const cases: [string, Record<string, unknown> | null, Record<string, unknown> | null][] = [
      ["iphone-15", null, { userAgent: "iphone-safari", deviceScaleFactor: 3 }],
      ["iphone-15", { userAgent: "iphone-safari", deviceScaleFactor: 3 }, null],
      ["iphone-se", { userAgent: "iphone-safari", deviceScaleFactor: 3 }, { deviceScaleFactor: 2 }],
      ["laptop", { userAgent: "iphone-safari", deviceScaleFactor: 3 }, { userAgent: "default", deviceScaleFactor: 0 }],
      // A user agent or pixel ratio chosen apart from the devices stays.
      ["laptop", { userAgent: "firefox", deviceScaleFactor: 1.5 }, null],
      ["laptop", { userAgent: "firefox", deviceScaleFactor: 2.625 }, { deviceScaleFactor: 0 }],
      ["desktop", null, null],
    ];
    for (const [id, current, want] of cases) expect(emulationChange(preset(id), current), `${id} from ${JSON.stringify(current)}`).toEqual(want);
    expect([undefined, "default", "chrome", "android-chrome", "Mozilla/5.0 x"].map(userAgentLabel)).toEqual([
      "Safari (kivo)",
      "Safari (kivo)",
      "Chrome (Mac)",
      "Android Chrome",
      "Custom",
    ]);
  });
});

describe("the history panel's profile", () => {
  it("is the tab's profile when it browses in one, else the workspace's while it exists, else the default one", async () => {
    const { panelProfile } = await import("./HistoryPanel");
    const { useBrowser } = await import("./store");
    const { useWorkspaces } = await import("../workspaces");
    const profile = (id: string) => ({ id, name: id, color: "#4f8cff" });
    const tab = (session: SessionSpec) => ({ id: "t1", session });
    const cases: { profiles: string[]; defaultProfile: string; own?: string; tab?: ReturnType<typeof tab>; want: string | null }[] = [
      { profiles: ["default", "work", "p9"], defaultProfile: "default", own: "work", tab: tab({ kind: "profile", id: "p9" }), want: "p9" },
      { profiles: ["default", "work"], defaultProfile: "default", own: "work", tab: tab({ kind: "clean" }), want: "work" },
      { profiles: ["default"], defaultProfile: "default", tab: tab({ kind: "project", root: "/p" }), want: "default" },
      { profiles: ["default", "work"], defaultProfile: "default", own: "work", want: "work" },
      { profiles: ["default"], defaultProfile: "default", own: "gone", want: "default" },
      { profiles: ["p2", "p3"], defaultProfile: "p3", want: "p3" },
      { profiles: [], defaultProfile: "default", want: null },
    ];
    for (const c of cases) {
      useBrowser.setState({ profiles: c.profiles.map(profile), defaultProfile: c.defaultProfile });
      useWorkspaces.setState({ current: "w", defs: { w: { id: "w", name: "W", projects: [], ...(c.own ? { browserProfile: c.own } : {}) } } } as never);
      expect(panelProfile(c.tab ?? null), JSON.stringify(c)).toBe(c.want);
    }
  });
});
