import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import { createPreviewApi, previewIsSearch, previewResolve, setBrowserApi } from "./api";
import { addressParts, columnTooltipOf, commandOfKey, iconAddress, markdownLink, stepMatch, tooltipOf, zoomStep } from "./BrowserApp";
import { childPath, docKindOf, filterJson, reindentXml } from "./JsonView";
import { hostAndPath, isLocalUrl } from "./PageContent";
import { applyTab, closeTab, initBrowserViewState, nextActive, openTab, reopenClosedTab, resetBrowserStoreForTests, tabTitle, useBrowser, viewStateOf, wakeTab, type ViewTab } from "./store";
import { visiblePart } from "./surface";
import { sessionLabel, setAppTitleSource } from "./sessions";
import { settle } from "../native/testing/fakeShell";

const key = (code: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean } = {}) => ({
  code,
  ctrlKey: !!mods.ctrl,
  altKey: !!mods.alt,
  shiftKey: !!mods.shift,
  metaKey: !!mods.meta,
});

describe("browser keys and steps", () => {
  it("zooms one step from the first step at or above the zoom", () => {
    expect(zoomStep(1.05, 1)).toBe(1.25);
    expect(zoomStep(1.05, -1)).toBe(1);
    expect(zoomStep(3, -1)).toBe(0.9);
    expect(zoomStep(2, 1)).toBe(2);
    expect(zoomStep(0.5, -1)).toBe(0.5);
  });

  it("steps the find bar's match with the count the step answered, wrapping at both ends", () => {
    // [current, count, backwards, landed on]
    const cases: [number, number, boolean, number][] = [
      [1, 3, false, 2],
      [3, 3, false, 1],
      [1, 3, true, 3],
      [2, 3, true, 1],
      // The page had no match when the bar counted, and has some now.
      [0, 4, false, 1],
      [0, 4, true, 4],
      // Matches left the page: counted from the last one there is.
      [5, 2, false, 1],
      [5, 2, true, 1],
      [3, 1, false, 1],
    ];
    for (const [current, count, backwards, landed] of cases) expect([current, count, backwards, stepMatch(current, count, backwards)]).toEqual([current, count, backwards, landed]);
  });

  it("loads a tab's icon from the engine's picture, an https address or the page's own origin, else the origin's /favicon.ico", () => {
    const profile = { kind: "profile" as const, id: "default" };
    const cases: [string, string | null, string | null][] = [
      ["http://a.example/x", null, "http://a.example/favicon.ico"],
      ["http://a.example/x", "http://a.example/i.png", "http://a.example/i.png"],
      ["http://a.example/x", "http://cdn.example/i.png", "http://a.example/favicon.ico"],
      ["http://a.example/x", "https://cdn.example/i.png", "https://cdn.example/i.png"],
      ["http://a.example/x", "data:image/png;base64,AA", "data:image/png;base64,AA"],
      ["https://a.example/x", null, "https://a.example/favicon.ico"],
      ["https://a.example/x", "http://a.example/i.png", "https://a.example/favicon.ico"],
      ["file:///tmp/a.html", null, null],
      ["about:blank", null, null],
    ];
    for (const [url, favicon, want] of cases) expect(iconAddress(url, favicon, profile), `${url} ${favicon}`).toBe(want);
    expect(iconAddress("https://a.example/", null, { kind: "clean" })).toBe(null);
  });

  it("writes a page as a Markdown link", () => {
    expect(markdownLink("A [b] \\ c", "https://x.example/a b)")).toBe("[A \\[b\\] \\\\ c](https://x.example/a%20b%29)");
    expect(markdownLink("", "https://x.example/")).toBe("[https://x.example/](https://x.example/)");
    // A title of blanks is no title; a title is written trimmed.
    expect(markdownLink("  \t ", "https://x.example/")).toBe("[https://x.example/](https://x.example/)");
    expect(markdownLink("  Docs ", "https://x.example/")).toBe("[Docs](https://x.example/)");
  });

  it("reads the view's keys on Linux and macOS", () => {
    const cases: [ReturnType<typeof key>, boolean, string | null][] = [
      [key("KeyT", { ctrl: true }), false, "new-tab"],
      [key("KeyT", { ctrl: true, shift: true }), false, "reopen-tab"],
      [key("KeyW", { ctrl: true }), false, "close-tab"],
      [key("Tab", { ctrl: true }), false, "next-tab"],
      [key("Tab", { ctrl: true, shift: true }), false, "prev-tab"],
      [key("Digit3", { alt: true }), false, "tab-3"],
      [key("Digit3", { ctrl: true }), true, "tab-3"],
      [key("Digit3", { alt: true, shift: true }), false, null],
      [key("Equal", { ctrl: true, shift: true }), false, "zoom-in"],
      [key("KeyI", { ctrl: true, alt: true }), false, "devtools"],
      [key("KeyF", { meta: true }), true, "find"],
      [key("KeyF", { meta: true }), false, null],
      [key("KeyB", { ctrl: true }), false, null],
      [key("KeyB", { ctrl: true, shift: true }), false, "bookmarks-bar"],
      [key("KeyB", { ctrl: true, shift: true, alt: true }), false, "bookmarks-manager"],
      [key("KeyS", { ctrl: true }), false, "save-page"],
      [key("KeyS", { ctrl: true, shift: true }), false, null],
      [key("KeyS", { meta: true }), true, "save-page"],
      [key("BracketRight", { ctrl: true, shift: true }), false, "next-tab"],
      [key("BracketLeft", { ctrl: true, shift: true }), false, "prev-tab"],
      [key("NumpadSubtract", { ctrl: true }), false, "zoom-out"],
      [key("Numpad0", { ctrl: true }), false, "zoom-reset"],
      [key("KeyC", { ctrl: true, shift: true }), false, "copy-url"],
      [key("KeyC", { ctrl: true, shift: true, alt: true }), false, "copy-markdown"],
      [key("KeyY", { ctrl: true }), false, "history"],
      [key("KeyA", { ctrl: true, shift: true }), false, "tab-search"],
    ];
    for (const [e, mac, want] of cases) expect(commandOfKey(e, mac), `${e.code} mac=${mac}`).toBe(want);
  });

  it("splits an address into host, rest and its security mark", () => {
    expect(addressParts("about:blank")).toBeNull();
    expect(addressParts("https://example.com/")).toEqual({ host: "example.com", rest: "", mark: "https" });
    expect(addressParts("http://localhost:3000/a?b")).toEqual({ host: "localhost:3000", rest: "/a?b", mark: "local" });
    expect(addressParts("http://shop.test/x")).toMatchObject({ mark: "local" });
    expect(addressParts("http://example.com/x#y")).toEqual({ host: "example.com", rest: "/x#y", mark: "http" });
    expect(addressParts("ftp://example.com/")).toEqual({ host: "ftp://example.com/", rest: "", mark: null });
  });

  it("tells local addresses from remote ones", () => {
    for (const u of ["http://localhost:5173/", "http://127.0.0.5/", "http://app.localhost/", "http://box.local/", "http://0.0.0.0:8000/"]) expect(isLocalUrl(u), u).toBe(true);
    for (const u of ["https://example.com/", "http://nothing.invalid/", "file:///tmp/x", "about:blank"]) expect(isLocalUrl(u), u).toBe(false);
  });
});

describe("a tab's tooltip", () => {
  const work = { id: "p1", name: "Work", color: "#2fb67c" };
  it.each([
    [{ session: { kind: "profile", id: "p1" } }, null, "Title\nhttps://a.test/\nWork — Signed-in profile · cookies and storage kept"],
    [{ pinned: true, session: { kind: "profile", id: "p1" } }, null, "Pinned · Title\nhttps://a.test/\nWork — Signed-in profile · cookies and storage kept"],
    [{ session: { kind: "clean" } }, "Memory: 12 MB", "Title\nhttps://a.test/\nClean — Clean · no cookies, nothing kept — every clean tab is its own\nMemory: 12 MB"],
  ] as const)("%j with %s", (tab, memory, text) => {
    expect(tooltipOf(tab as never, "Title", "https://a.test/", [work], memory)).toBe(text);
  });
  it.each([
    [null, "Title\nhttps://a.test/"],
    ["Memory: 12 MB", "Title\nhttps://a.test/\nMemory: 12 MB"],
  ] as const)("a column item's with memory %s names no session", (memory, text) => {
    expect(columnTooltipOf("Title", "https://a.test/", memory)).toBe(text);
  });
});

describe("a session's label", () => {
  afterEach(() => setAppTitleSource(() => null));
  const work = { id: "p1", name: "Work", color: "#2fb67c" };
  it.each([
    [{ kind: "profile", id: "p1" }, "Work"],
    [{ kind: "profile", id: "gone" }, "Profile"],
    [{ kind: "project", root: "/home/me/code/alpha" }, "Guest · alpha"],
    [{ kind: "project", root: "/" }, "Guest · project"],
    [{ kind: "window", label: "main" }, "Guest · this window"],
    [{ kind: "clean" }, "Clean"],
    [{ kind: "app", id: "mail" }, "Mail Online"],
    [{ kind: "app", id: "chat" }, "App · chat"],
  ] as const)("%j reads %s", (session, label) => {
    setAppTitleSource((id) => (id === "mail" ? "Mail Online" : undefined));
    expect(sessionLabel(session as never, [work])).toBe(label);
  });
});

describe("the native page surface", () => {
  const rect = { x: 0, y: 0, w: 800, h: 600 };
  it("hides for a hide overlay and keeps the largest band beside a clip overlay", () => {
    expect(visiblePart(rect, [{ x: 10, y: 10, w: 50, h: 50, mode: "hide" }])).toBeNull();
    // A toast in the bottom right corner: the band above it is the largest.
    expect(visiblePart(rect, [{ x: 500, y: 450, w: 300, h: 150, mode: "clip" }])).toEqual({ x: 0, y: 0, w: 800, h: 450 });
    // One that leaves less than half of the surface hides the page.
    expect(visiblePart(rect, [{ x: 0, y: 200, w: 800, h: 400, mode: "clip" }])).toBeNull();
    // Half of the page is still enough.
    expect(visiblePart(rect, [{ x: 0, y: 300, w: 800, h: 300, mode: "clip" }])).toEqual({ x: 0, y: 0, w: 800, h: 300 });
    expect(visiblePart({ x: 0, y: 0, w: 800, h: 100 }, [])).toBeNull();
    expect(visiblePart(rect, [])).toEqual(rect);
  });
});

describe("the document viewer", () => {
  it("knows JSON and XML content types", () => {
    expect(docKindOf("application/json; charset=utf-8")).toBe("json");
    expect(docKindOf("application/ld+json")).toBe("json");
    expect(docKindOf("text/xml")).toBe("xml");
    expect(docKindOf("application/atom+xml")).toBe("xml");
    expect(docKindOf("application/xhtml+xml")).toBeNull();
    expect(docKindOf("image/svg+xml")).toBeNull();
    expect(docKindOf("text/html")).toBeNull();
  });

  it("filters keys and values and names paths", () => {
    expect(filterJson({ name: "alpha", size: 3 }, "alp").value).toEqual({ name: "alpha" });
    expect(filterJson({ list: [{ a: 1 }, { b: "x" }] }, "b").value).toEqual({ list: [{ b: "x" }] });
    expect(filterJson({ a: 1 }, "zzz").keep).toBe(false);
    expect(childPath("a", "b")).toBe("a.b");
    expect(childPath("a", 0)).toBe("a[0]");
    expect(childPath("a", "key with space")).toBe('a["key with space"]');
  });

  // Keys match ignoring case; a value matches only as written.
  it("matches keys ignoring case and values as typed", () => {
    const doc = { Name: "Alpha", size: 3, tags: ["Beta", "beta"], note: null };
    const cases: [string, unknown][] = [
      ["name", { Name: "Alpha" }],
      ["NAME", { Name: "Alpha" }],
      ["Alp", { Name: "Alpha" }],
      ["alp", undefined],
      ["beta", { tags: ["beta"] }],
      ["Beta", { tags: ["Beta"] }],
      ["TAGS", { tags: ["Beta", "beta"] }],
      ["3", { size: 3 }],
      ["null", { note: null }],
      ["NULL", undefined],
    ];
    for (const [filter, want] of cases) {
      const r = filterJson(doc, filter);
      expect(r.keep ? r.value : undefined, filter).toEqual(want);
    }
  });

  it("names the count of characters read from a cut document plainly", async () => {
    const text = '{"a": "' + "x".repeat(12340);
    setBrowserApi({ ...createPreviewApi(), source: async () => ({ url: "https://a.example/big.json", contentType: "application/json", from: "document", chars: 99999, truncated: true, text }) });
    try {
      const { JsonView } = await import("./JsonView");
      render(<JsonView tab="bt1" url="https://a.example/big.json" kind="json" onRaw={() => undefined} />);
      expect(await screen.findByText(/Too large for the tree/)).toHaveProperty("textContent", expect.stringContaining(`Too large for the tree: only the first ${text.length} characters were read.`));
      expect(screen.getByText(/ · first /).textContent).toBe(`application/json · first ${text.length} characters`);
    } finally {
      cleanup();
      setBrowserApi(null);
    }
  });

  // After "Expand all" or "Collapse" a click changes only the node clicked; the others keep
  // what the reset made of them, deeper than the initial depth too.
  it("toggles one node after Expand all and Collapse, leaving every other node as it was", async () => {
    const doc = { a: { b: { c: { d: { e: 1 } } } }, x: { y: { z: { w: 2 } } } };
    const text = JSON.stringify(doc);
    setBrowserApi({ ...createPreviewApi(), source: async () => ({ url: "https://a.example/doc.json", contentType: "application/json", from: "document", chars: text.length, truncated: false, text }) });
    try {
      const { JsonView } = await import("./JsonView");
      const { container } = render(<JsonView tab="bt1" url="https://a.example/doc.json" kind="json" onRaw={() => undefined} />);
      await screen.findByRole("button", { name: "Expand all" });
      const paths = ["a", "a.b", "a.b.c", "a.b.c.d", "a.b.c.d.e", "x", "x.y", "x.y.z", "x.y.z.w"];
      const shown = () => paths.filter((p) => container.querySelector(`[title="${p}"]`));
      const click = (label: string) => act(() => void fireEvent.click(screen.getByRole("button", { name: label })));
      // The document's own row has no tooltip (its path is empty): it is the tree's first row.
      const row = (path: string) => (path ? container.querySelector(`[title="${path}"]`) : container.querySelector(".cursor-default"));
      const toggle = (path: string) => act(() => void fireEvent.click(row(path)!));
      const steps: [string, () => void, string[]][] = [
        ["at first", () => undefined, ["a", "a.b", "a.b.c", "x", "x.y", "x.y.z"]],
        ["Expand all", () => click("Expand all"), paths],
        ["x closed", () => toggle("x"), ["a", "a.b", "a.b.c", "a.b.c.d", "a.b.c.d.e", "x"]],
        ["x open again", () => toggle("x"), paths],
        ["Collapse", () => click("Collapse"), []],
        ["the root open", () => toggle(""), ["a", "x"]],
        ["a open", () => toggle("a"), ["a", "a.b", "x"]],
      ];
      for (const [name, step, want] of steps) {
        step();
        expect(shown(), name).toEqual(want);
      }
    } finally {
      cleanup();
      setBrowserApi(null);
    }
  });

  // Every row's tooltip is the node's path; the document itself, at the empty path, has none.
  it.each([
    // [document, the rows' tooltips in order, null where a row has none]
    ['{"a":{"b":1},"list":[true],"key with space":null}', [null, "a", "a.b", "list", "list[0]", '["key with space"]']],
    ['[{"x y":2},[3]]', [null, "[0]", '[0]["x y"]', "[1]", "[1][0]"]],
    ["42", [null]],
  ])("gives the rows of %s their paths as tooltips", async (text, want) => {
    setBrowserApi({ ...createPreviewApi(), source: async () => ({ url: "https://a.example/doc.json", contentType: "application/json", from: "document", chars: text.length, truncated: false, text }) });
    try {
      const { JsonView } = await import("./JsonView");
      const { container } = render(<JsonView tab="bt1" url="https://a.example/doc.json" kind="json" onRaw={() => undefined} />);
      await screen.findByRole("button", { name: "Expand all" });
      // The tree's rows are the elements indented by their depth.
      const rows = [...container.querySelectorAll("div[style*='padding-left']")];
      expect(rows.map((r) => r.getAttribute("title"))).toEqual(want);
    } finally {
      cleanup();
      setBrowserApi(null);
    }
  });

  it("lays out XML and leaves laid-out XML alone", () => {
    expect(reindentXml("<a><b>x</b><c/></a>")).toBe("<a>\n  <b>x</b>\n  <c/>\n</a>");
    const laid = "<a>\n<b/>\n<c/>\n<d/>\n</a>";
    expect(reindentXml(laid)).toBe(laid);
  });
});

describe("the browser preview", () => {
  it("resolves typed input as the desktop does", () => {
    expect(previewResolve("localhost:3000/x")).toBe("http://localhost:3000/x");
    expect(previewResolve("example.com")).toBe("https://example.com");
    expect(previewResolve("two words", "https://s.example/?q=%s")).toBe("https://s.example/?q=two+words");
    for (const refused of ["file:///etc/passwd", "JavaScript:alert(1)", "data:text/html,x", "kivoasset://localhost/a.png", "kivoproto://x/y", "kivo-app://localhost/index.html", "KIVO-APP://localhost/"]) {
      expect(() => previewResolve(refused), refused).toThrow("This kind of link is not opened in the built-in browser");
    }
    expect(previewIsSearch("two words")).toBe(true);
    expect(previewIsSearch("localhost:3000")).toBe(false);
    expect(previewIsSearch("example.com")).toBe(false);
  });

  it("drops the forward entries when navigating after going back", async () => {
    const api = createPreviewApi();
    const t = await api.open("https://a.example/");
    expect(t.id).toBe("bt1");
    await api.navigate(t.id, "https://b.example/");
    await api.go(t.id, "back");
    await api.navigate(t.id, "https://c.example/");
    const seen: boolean[] = [];
    await api.on<{ canGoForward: boolean }>("browser:tab", (p) => seen.push(p.canGoForward));
    await api.go(t.id, "forward");
    expect(seen).toEqual([false]);
    expect((await api.state()).tabs[0].url).toBe("https://c.example/");
  });
});

describe("the browser store", () => {
  beforeEach(() => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    resetBrowserStoreForTests();
    setBrowserApi(createPreviewApi());
  });
  afterEach(() => {
    cleanup();
    setBrowserApi(null);
  });

  const entry = (id: string): ViewTab => ({ id, url: `https://${id}.example/`, title: id, session: { kind: "profile", id: "default" } });

  it("picks the next active tab at or after the closed one, else the last", () => {
    expect(nextActive([entry("a"), entry("c")], 1)).toBe("c");
    expect(nextActive([entry("a"), entry("b")], 2)).toBe("b");
    expect(nextActive([], 0)).toBeNull();
    expect(tabTitle({ url: "about:blank", title: "x" })).toBe("New tab");
    expect(tabTitle({ url: "https://h.example/p", title: " " })).toBe("h.example");
  });

  it("closes a tab into the closed list and reopens it at its place", async () => {
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const a = await openTab(view, "https://a.example/");
    const b = await openTab(view, "https://b.example/");
    const c = await openTab(view, "https://c.example/");
    expect(viewStateOf(view).tabs.map((t) => t.id)).toEqual([a!.id, b!.id, c!.id]);
    useStage.getState().setViewState(view, { active: b!.id });
    await closeTab(view, b!.id);
    expect(viewStateOf(view).active).toBe(c!.id);
    expect(useBrowser.getState().closed.map((e) => [e.url, e.index])).toEqual([["https://b.example/", 1]]);
    const [entry] = useBrowser.getState().closed;
    const back = await reopenClosedTab(view);
    expect(viewStateOf(view).tabs.map((t) => t.url)).toEqual(["https://a.example/", "https://b.example/", "https://c.example/"]);
    expect(viewStateOf(view).active).toBe(back!.id);
    expect(useBrowser.getState().closed).toEqual([]);
    // Undoing the close after the tab came back reopens the entry as any reopen does: after the
    // active tab, then to its own place.
    const { reopenEntry } = await import("./store");
    const again = await reopenEntry(entry!);
    expect(viewStateOf(view).tabs.map((t) => t.url)).toEqual(["https://a.example/", "https://b.example/", "https://b.example/", "https://c.example/"]);
    expect(viewStateOf(view).tabs.map((t) => t.id).slice(1, 3)).toEqual([again.id, back!.id]);
    expect(viewStateOf(view).active).toBe(again.id);
  });

  it("opens a bookmark in the shown tab, or in a new tab that stays behind only when a page is shown", async () => {
    const { openBookmarkUrl } = await import("./BookmarkScreens");
    const { registerViewCommands } = await import("./store");
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const ran: string[] = [];
    const stop = registerViewCommands(view, (c) => ran.push(c));
    // No tab yet: a bookmarklet has no page to run on and says so, opening nothing.
    await openBookmarkUrl("javascript:void(document.title='x')", false, view, "b1");
    const { useUi } = await import("../shell/stores/ui");
    expect(useUi.getState().toasts.at(-1)?.message).toBe("Open a page first: a bookmarklet runs on the page the tab shows");
    expect(viewStateOf(view).tabs).toEqual([]);
    // No tab yet: a background open is shown all the same.
    await openBookmarkUrl("https://first.example/", true, view, null);
    const first = viewStateOf(view).tabs[0]!;
    expect(viewStateOf(view).active).toBe(first.id);
    // With a page shown, a plain open loads in its tab and gives the page the keyboard again...
    await openBookmarkUrl("https://second.example/", false, view, null);
    expect(viewStateOf(view).tabs).toHaveLength(1);
    const { browserApi } = await import("./api");
    expect((await browserApi().state()).tabs.find((t) => t.id === first.id)?.url).toBe("https://second.example/");
    expect(ran).toEqual(["focus-page"]);
    // ...and a background open leaves it in front.
    await openBookmarkUrl("https://third.example/", true, view, null);
    expect(viewStateOf(view).tabs.map((t) => t.url).slice(1)).toEqual(["https://third.example/"]);
    expect(viewStateOf(view).active).toBe(first.id);
    stop();
  });

  it("a bookmarklet on the start page: the manager hands the runner the tab, the bar asks for a page first", async () => {
    const { openBarBookmark, openBookmarkUrl } = await import("./BookmarkScreens");
    const { useUi } = await import("../shell/stores/ui");
    const runs: [string, string][] = [];
    setBrowserApi({ ...createPreviewApi(), bookmarkletRun: async (id: string, tab: string) => void runs.push([id, tab]) });
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const blank = (await openTab(view, "about:blank"))!;
    // The manager's open gives the runner the active tab, whatever it shows: the runner's own
    // check answers for a page it cannot run on.
    await openBookmarkUrl("javascript:void(0)", false, view, "b1");
    expect(runs).toEqual([["b1", blank.id]]);
    runs.length = 0;
    await openBarBookmark("javascript:void(0)", false, view, "b1");
    expect(runs).toEqual([]);
    expect(useUi.getState().toasts.at(-1)).toMatchObject({ message: "Open a page first: a bookmarklet runs on the page the tab shows", kind: "info" });
    // The same tab while it loads a page, or once it failed, is a page to run on from the bar too.
    for (const change of [{ loading: true }, { loadError: "refused" }]) {
      applyTab({ ...useBrowser.getState().tabs[blank.id]!, loading: false, loadError: null, ...change });
      await openBarBookmark("javascript:void(0)", false, view, "b1");
    }
    expect(runs).toEqual([["b1", blank.id], ["b1", blank.id]]);
  });

  it("a background open without an active tab stays behind from the manager and is shown from the bar", async () => {
    const { openBarBookmark, openBookmarkUrl } = await import("./BookmarkScreens");
    const { patchView } = await import("./store");
    const cases: [typeof openBookmarkUrl, boolean][] = [
      [openBookmarkUrl, false],
      [openBarBookmark, true],
    ];
    for (const [open, shown] of cases) {
      const view = useStage.getState().addView("browser")!;
      await useBrowser.getState().init();
      // The view lists a tab the browser store does not hold (yet): no active tab counts.
      patchView(view, { tabs: [{ id: "gone", url: "https://gone.example/", title: "", session: { kind: "clean" } }], active: "gone" });
      await open("https://behind.example/", true, view, null);
      const opened = viewStateOf(view).tabs.find((t) => t.url === "https://behind.example/")!;
      expect(opened).toBeDefined();
      expect(viewStateOf(view).active === opened.id).toBe(shown);
    }
  });

  it("reopens the newest closed tab into the view it is asked from, not the view it came from", async () => {
    const first = useStage.getState().addView("browser")!;
    const second = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const a = await openTab(first, "https://a.example/");
    await openTab(first, "https://keep.example/");
    await openTab(second, "https://b.example/");
    await closeTab(first, a!.id);
    const back = await reopenClosedTab(second);
    expect(viewStateOf(second).tabs.map((t) => t.id)).toContain(back!.id);
    expect(viewStateOf(first).tabs.map((t) => t.url)).toEqual(["https://keep.example/"]);
    expect(viewStateOf(second).active).toBe(back!.id);
  });

  it("reopens a closed tab from the history panel into the panel's view when its own view is gone", async () => {
    const { HistoryPanel } = await import("./HistoryPanel");
    const first = useStage.getState().addView("browser")!;
    const second = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const a = await openTab(first, "https://gone.example/");
    await closeTab(first, a!.id);
    useStage.getState().closeView(first);
    const closed = vi.fn();
    render(<HistoryPanel viewId={second} tab={null} onClose={closed} />);
    await act(async () => settle());
    fireEvent.click(await screen.findByTitle("Reopen https://gone.example/ with its history"));
    await act(async () => settle());
    expect(viewStateOf(second).tabs.map((t) => t.url)).toEqual(["https://gone.example/"]);
    expect(viewStateOf(second).active).toBe(viewStateOf(second).tabs[0]!.id);
    expect(useBrowser.getState().closed).toEqual([]);
    expect(closed).toHaveBeenCalledTimes(1);
  });

  it("keeps an agent's close with its place, and reopens entries pinned, into their view or into one on screen", async () => {
    const store = await import("./store");
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const a = await openTab(view, "https://a.example/");
    const b = await openTab(view, "https://b.example/");
    store.pinTab(view, b!.id, true);
    // Listed in a view: the entry has the view's place and pin, and its undo takes it out again.
    const undo = store.rememberClosed(b!.id);
    expect(undo.entry).toMatchObject({ viewId: view, index: 0, pinned: true, by: "agent", url: "https://b.example/" });
    undo();
    expect(useBrowser.getState().closed).toEqual([]);
    // Known live but in no view: no place; a blank tab leaves nothing.
    for (const [url, kept] of [["https://c.example/", true], ["about:blank", false]] as const) {
      const t = await createPreviewApi().open(url);
      applyTab({ ...t, id: `bt${url.length}`, url });
      const r = store.rememberClosed(`bt${url.length}`);
      expect(!!r.entry, url).toBe(kept);
      if (r.entry) expect(r.entry).toMatchObject({ viewId: "", by: "agent" });
      expect(r.entry?.index).toBeUndefined();
      r();
    }
    // The user's close goes to the list; reopening the entry pins it again at its place.
    await closeTab(view, b!.id);
    const entry = useBrowser.getState().closed.at(-1)!;
    const back = await store.reopenEntry(entry);
    expect(viewStateOf(view).tabs.map((t) => [t.url, !!t.pinned])).toEqual([["https://b.example/", true], ["https://a.example/", false]]);
    expect(back.id).not.toBe(b!.id);
    // With no Browser view at all the entry cannot go anywhere.
    await closeTab(view, a!.id);
    const gone = useBrowser.getState().closed.at(-1)!;
    store.setBrowserViewMaker(() => null);
    await expect(store.reopenEntry({ ...gone, viewId: "" })).rejects.toThrow("needs a Browser view");
    store.setBrowserViewMaker(null);
  });

  it("wakes a listed tab: a deleted profile's opens in the default one, a failed wake says so, and pins reach the back end", async () => {
    const store = await import("./store");
    const { useUi } = await import("../shell/stores/ui");
    const view = useStage.getState().addView("browser")!;
    const pins: [string, boolean][] = [];
    const wakes: string[] = [];
    const preview = createPreviewApi();
    setBrowserApi({ ...preview, pin: async (id: string, on: boolean) => void pins.push([id, on]), wake: async (id: string) => (wakes.push(id), Promise.reject("the tab is gone")) });
    await useBrowser.getState().init();
    const old = "bt00000000000009";
    useStage.getState().setViewState(view, { tabs: [{ id: old, url: "https://w.example/", title: "W", session: { kind: "profile", id: "deleted" }, pinned: true }], active: old });
    expect(await store.wakeTab(view, "bt0000000000000f")).toBeNull();
    const now = await store.wakeTab(view, old);
    const listed = viewStateOf(view).tabs[0];
    expect(listed).toMatchObject({ id: now, session: { kind: "profile", id: useBrowser.getState().defaultProfile }, pinned: true });
    expect(viewStateOf(view).active).toBe(now);
    expect(pins).toEqual([[now, true]]);
    expect(useBrowser.getState().waking).toEqual({});
    // Unpinning a live tab tells the back end.
    store.pinTab(view, now!, false);
    expect(pins.at(-1)).toEqual([now, false]);
    // A sleeping tab whose wake fails: the toast names it.
    applyTab({ ...useBrowser.getState().tabs[now!], asleep: true });
    expect(await store.wakeTab(view, now!)).toBe(now);
    expect(useUi.getState().toasts.at(-1)?.message).toBe("Couldn't wake the tab: the tab is gone");
    // A sleeping tab the back end already tells as waking is asked to wake all the same.
    applyTab({ ...useBrowser.getState().tabs[now!], asleep: true, waking: true });
    expect(await store.wakeTab(view, now!)).toBe(now);
    expect(wakes).toEqual([now, now]);
  });

  it("opens new tabs in the current workspace's browser profile while that profile exists", async () => {
    const { useWorkspaces } = await import("../workspaces/store");
    const store = await import("./store");
    await useBrowser.getState().init();
    useBrowser.setState({ profiles: [{ id: "default", name: "Default", color: "#4f8cff" }, { id: "work", name: "Work", color: "#2fb67c" }], defaultProfile: "default" });
    const ws = (profile?: string) =>
      useWorkspaces.setState({ current: "w-1", defs: { "w-1": { id: "w-1", name: "Client", color: "blue", projects: [], webApps: [], ...(profile ? { browserProfile: profile } : {}) } } } as never);
    try {
      ws("work");
      expect(store.workspaceSession()).toEqual({ kind: "profile", id: "work" });
      const view = useStage.getState().addView("browser")!;
      expect((await openTab(view, "https://a.example/"))?.session).toEqual({ kind: "profile", id: "work" });
      // A profile that was deleted falls back to the default one.
      ws("gone");
      expect(store.workspaceProfile()).toBe("default");
      ws();
      expect(store.newTabSession()).toEqual({ kind: "profile", id: "default" });
      // The default profile is the back end's to name, listed or not: no other profile stands in.
      useBrowser.setState({ defaultProfile: "main" });
      expect(store.workspaceProfile()).toBe("main");
      ws("gone");
      expect(store.workspaceSession()).toEqual({ kind: "profile", id: "main" });
    } finally {
      useWorkspaces.setState({ current: null } as never);
    }
  });

  it("reveals a tab where its view stands, a hidden view as the panel, and keeps a view's device frame", async () => {
    const store = await import("./store");
    const onStage = useStage.getState().addView("browser")!;
    const other = useStage.getState().addView("browser")!;
    const hidden = useStage.getState().addHiddenView("browser")!;
    for (const view of [onStage, other, hidden]) useStage.getState().setViewState(view, { tabs: [entry(`t-${view}`)], active: null });
    useStage.getState().focus(other);
    store.revealTab(onStage, `t-${onStage}`);
    expect(viewStateOf(onStage).active).toBe(`t-${onStage}`);
    expect(useBrowser.getState().lastView).toBe(onStage);
    expect(useStage.getState().focused).toBe(onStage);
    expect(useStage.getState().panel).toBe(null);
    store.revealTab(hidden, `t-${hidden}`);
    expect(viewStateOf(hidden).active).toBe(`t-${hidden}`);
    expect(useStage.getState().panel).toBe(hidden);
    store.setDevice(onStage, "iphone-15");
    expect(viewStateOf(onStage).device).toBe("iphone-15");
    store.setDevice(onStage, null);
    expect(viewStateOf(onStage).device).toBe(null);
  });

  it("writes a tab's address, title and icon into the view's entry; an inline picture never replaces the icon, no icon takes it away", async () => {
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const tab = (await openTab(view, "https://a.example/"))!;
    const icon = "https://a.example/i.png";
    const cases: [string | undefined, string | null, string | undefined][] = [
      [undefined, icon, icon],
      [icon, "https://b.example/j.png", "https://b.example/j.png"],
      [icon, "data:image/png;base64,AA", icon],
      [undefined, "data:image/png;base64,AA", undefined],
      // The next site has no icon: the last site's icon goes.
      [icon, null, undefined],
    ];
    for (const [stored, given, want] of cases) {
      const st = viewStateOf(view);
      useStage.getState().setViewState(view, { tabs: st.tabs.map((t) => ({ id: t.id, url: t.url, title: t.title, session: t.session, ...(stored ? { favicon: stored } : {}) })) });
      applyTab({ ...useBrowser.getState().tabs[tab.id], url: `https://n.example/${given}`, title: `${given}`, favicon: given });
      const listed = viewStateOf(view).tabs[0];
      expect([stored, given, listed.favicon]).toEqual([stored, given, want]);
      expect(listed).toMatchObject({ url: `https://n.example/${given}`, title: `${given}` });
      expect("favicon" in listed, `${stored} ${given}`).toBe(want !== undefined);
    }
  });

  it("brings the Browser view things open in to the user: on the stage where it stands, else as the panel, else a new one", async () => {
    const { ensureBrowserView } = await import("./background");
    expect(useStage.getState().panel).toBe(null);
    // None at all: the Browser app opens, and its new panel is the answer.
    const made = ensureBrowserView();
    expect(made).not.toBe(null);
    expect(useStage.getState().panel).toBe(made);
    expect(useStage.getState().views[made!]?.app).toBe("browser");
    useStage.getState().setPanel(null);
    // The view last used stands hidden while another Browser view is on the stage: the view last
    // used is the one, made the panel.
    const onStage = useStage.getState().addView("browser")!;
    const hidden = useStage.getState().addHiddenView("browser")!;
    useBrowser.setState({ lastView: hidden });
    expect(ensureBrowserView()).toBe(hidden);
    expect(useStage.getState().panel).toBe(hidden);
    // One on the stage is focused there.
    useBrowser.setState({ lastView: onStage });
    expect(ensureBrowserView()).toBe(onStage);
    expect(useStage.getState().focused).toBe(onStage);
  });

  it("brings back the tabs of every Browser view at start in one batch, asleep, each once", async () => {
    const { registerRestoredTabs } = await import("./restore");
    const first = useStage.getState().addView("browser")!;
    const second = useStage.getState().addView("browser")!;
    const batches: string[][] = [];
    const sentTabs: Record<string, unknown>[] = [];
    const preview = createPreviewApi();
    setBrowserApi({
      ...preview,
      restoreTabs: async (tabs: unknown[]) => {
        batches.push(tabs.map((t) => (t as { id: string }).id));
        sentTabs.push(...(tabs as Record<string, unknown>[]));
        return preview.restoreTabs(tabs);
      },
      picture: async (id: string) => `picture of ${id}`,
    });
    await useBrowser.getState().init();
    const [a, b, blank] = ["bt0000000000000a", "bt0000000000000b", "bt0000000000000c"];
    useStage.getState().setViewState(first, { tabs: [{ ...entry("a"), id: a, pinned: true }], active: a });
    useStage.getState().setViewState(second, { tabs: [{ ...entry("b"), id: b }, { ...entry("c"), id: blank, url: "" }], active: b });
    await registerRestoredTabs();
    await registerRestoredTabs();
    // A listed tab with no address has nothing to come back to.
    expect(batches).toEqual([[a, b]]);
    // Only a pinned tab says so; the others carry no pinned mark at all.
    expect(sentTabs[0]).toMatchObject({ id: a, pinned: true });
    expect(sentTabs[1]).not.toHaveProperty("pinned");
    expect(useBrowser.getState().tabs[a]).toMatchObject({ asleep: true, url: "https://a.example/" });
    expect(useBrowser.getState().tabs[b]).toMatchObject({ asleep: true });
    expect(useBrowser.getState().tabs[blank]).toBeUndefined();
    // Their saved pictures follow, for every view, not only one on screen.
    const { loadRestoredPictures } = await import("./restore");
    await loadRestoredPictures();
    expect(useBrowser.getState().thumbs[a]).toBe(`picture of ${a}`);
    expect(useBrowser.getState().thumbs[b]).toBe(`picture of ${b}`);
  });

  it("marks no tab of the start's restore batch as waking; a tab shown meanwhile is opened by its wake, marked only while that runs", async () => {
    const { registerRestoredTabs } = await import("./restore");
    const view = useStage.getState().addView("browser")!;
    const preview = createPreviewApi();
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    const opens: (string | null | undefined)[] = [];
    const wakingWhileOpening: boolean[] = [];
    setBrowserApi({
      ...preview,
      open: async (url, session, openedBy, options) => {
        opens.push(options?.reuseId);
        wakingWhileOpening.push(!!useBrowser.getState().waking[options?.reuseId ?? ""]);
        return preview.open(url, session, openedBy, options);
      },
      restoreTabs: async (tabs: unknown[]) => {
        await held;
        return preview.restoreTabs(tabs);
      },
    });
    await useBrowser.getState().init();
    const id = "bt0000000000000d";
    useStage.getState().setViewState(view, { tabs: [{ ...entry("d"), id }], active: id });
    const restoring = registerRestoredTabs();
    expect(useBrowser.getState().waking).toEqual({});
    expect(await wakeTab(view, id)).toBe(id);
    expect(opens).toEqual([id]);
    expect(wakingWhileOpening).toEqual([true]);
    expect(useBrowser.getState().waking).toEqual({});
    release();
    await restoring;
    expect(useBrowser.getState().waking).toEqual({});
    expect(viewStateOf(view).tabs.map((t) => t.id)).toEqual([id]);
  });

  it("logs the user's navigations and closes: an address by itself, a search only as such, a close with its reopen", async () => {
    const store = await import("./store");
    const { provide } = await import("../shell/slots");
    const log: { id: string; summary: string; label?: string; undo?: string }[] = [];
    const off = provide("userActionRecorder", (id, e) => void log.push({ id, summary: e.summary, label: e.target?.label, undo: (e.undo as { label?: string } | undefined)?.label }));
    try {
      for (const [input, address] of [
        ["https://a.example/x y", true],
        ["example.org", true],
        ["localhost:5173", true],
        ["what is a url", false],
        ["a.b", false],
        ["10.0.0.1", true],
        ["a.b.c", true],
        ["x.y z", false],
        // Read as it was sent: a blank around an address makes it words.
        [" example.org", false],
      ] as const)
        expect(store.navigationIsAddress(input), input).toBe(address);
      store.logNavigation("example.org", "bt1");
      store.logNavigation("cheap flights", null);
      store.logNavigation("https://d.example/a b", "bt1");
      const view = useStage.getState().addView("browser")!;
      await useBrowser.getState().init();
      const t = await openTab(view, "https://c.example/");
      await closeTab(view, t!.id);
      expect(log).toEqual([
        { id: "browser.navigate", summary: "open example.org", label: "example.org", undo: undefined },
        { id: "browser.navigate", summary: "search the web", label: undefined, undo: undefined },
        { id: "browser.navigate", summary: "open https://d.example/a b", label: "https://d.example/a b", undo: undefined },
        { id: "browser.close", summary: `close tab ${useBrowser.getState().closed.at(-1)!.title}`, label: useBrowser.getState().closed.at(-1)!.title, undo: `Reopen ${useBrowser.getState().closed.at(-1)!.title}` },
      ]);
    } finally {
      off();
    }
  });

  it("a tab opened from a grouped tab lands right after it, in its group; a duplicate of a pinned tab is pinned", async () => {
    const store = await import("./store");
    const { groupTabs } = await import("./tabGroups");
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const a = await openTab(view, "https://a.example/");
    const b = await openTab(view, "https://b.example/");
    const g = groupTabs(view, [a!.id])!;
    const popup = await createPreviewApi().open("https://p.example/");
    store.attachTab(view, { ...popup, id: "bt0000000000000p" }, true, a!.id, true);
    expect(viewStateOf(view).tabs.map((t) => [t.url, t.group ?? null])).toEqual([
      ["https://a.example/", g],
      ["https://p.example/", g],
      ["https://b.example/", null],
    ]);
    store.pinTab(view, b!.id, true);
    const copy = await store.duplicateTab(view, b!.id, true);
    expect(viewStateOf(view).tabs.find((t) => t.id === copy!.id)?.pinned).toBe(true);
    expect(viewStateOf(view).active).not.toBe(copy!.id);
  });

  it("loads the saved closed tabs: place only with a known view, a guest session becomes this window's", async () => {
    const store = await import("./store");
    const view = useStage.getState().addView("browser")!;
    const rows = [
      { id: "bt00000000000002", url: "https://n.example/", title: "N", favicon: null, session: { kind: "window" as const, label: "old" }, closedAt: 2, view: "gone", index: 3, group: "g1" },
      { id: "bt00000000000001", url: "https://o.example/", title: "O", favicon: null, session: { kind: "profile" as const, id: "default" }, closedAt: 1, view, index: 1, group: "g2", closedBy: "agent" },
    ];
    setBrowserApi({ ...createPreviewApi(), closedTabs: async () => rows });
    await store.loadClosedTabs("main");
    expect(useBrowser.getState().closed).toEqual([
      { viewId: view, url: "https://o.example/", title: "O", session: { kind: "profile", id: "default" }, id: "bt00000000000001", closedAt: 1, by: "agent", index: 1, group: "g2" },
      { viewId: "", url: "https://n.example/", title: "N", session: { kind: "window", label: "main" }, id: "bt00000000000002", closedAt: 2, by: "user" },
    ]);
  });

  it("reads the saved closed tabs once per window, whether the background or an agent asks first", async () => {
    const store = await import("./store");
    const { agentTabActions } = await import("./agentTabActions");
    const listed = agentTabActions().find((a) => a.id === "browser.closedTabs")!;
    let asked = 0;
    const row = { id: "bt00000000000003", url: "https://c.example/", title: "C", favicon: null, session: { kind: "window" as const, label: "main" }, closedAt: 3 };
    setBrowserApi({ ...createPreviewApi(), closedTabs: async () => (asked++, [row]) });
    const ids = async () => ((await listed.run({}, {} as never)) as { closed: { id: string }[] }).closed.map((e) => e.id);
    expect(await ids()).toEqual(["bt00000000000003"]);
    // The entry leaves this window's list (reopened, or its close undone): it stays gone.
    useBrowser.setState({ closed: [] });
    expect(await ids()).toEqual([]);
    await store.loadClosedTabsOnce();
    expect([asked, useBrowser.getState().closed]).toEqual([1, []]);
  });

  it("pins after the pinned tabs, unpins first among the rest, and closes others or those to the right", async () => {
    const { pinTab, closeOtherTabs, closeTabsToRight } = await import("./store");
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const ids: string[] = [];
    for (const u of ["a", "b", "c", "d", "e"]) ids.push((await openTab(view, `https://${u}.example/`))!.id);
    const urls = () => viewStateOf(view).tabs.map((t) => t.url.slice(8, 9) + (t.pinned ? "*" : ""));
    pinTab(view, ids[0], true);
    pinTab(view, ids[2], true);
    expect(urls()).toEqual(["a*", "c*", "b", "d", "e"]);
    pinTab(view, ids[0], false);
    expect(urls()).toEqual(["c*", "a", "b", "d", "e"]);
    closeTabsToRight(view, ids[1]);
    await new Promise((r) => setTimeout(r, 0));
    expect(urls()).toEqual(["c*", "a", "b"]);
    closeOtherTabs(view, ids[0]);
    await new Promise((r) => setTimeout(r, 0));
    expect(urls()).toEqual(["c*", "a"]);
  });

  it("a view mounted on a web page counts today for the default-browser offer", async () => {
    const { useSettings } = await import("../shell/stores/settings");
    const { localDay } = await import("./defaultOffer");
    const written: unknown[] = [];
    useSettings.setState((s) => ({
      loaded: true,
      settings: { ...s.settings, browser: { defaultOffer: { state: "waiting", since: "2000-01-01", days: [] } } },
      update: (patch: unknown) => {
        written.push(patch);
        return Promise.resolve();
      },
    }) as never);
    const view = useStage.getState().addView("browser")!;
    await openTab(view, "https://a.example/");
    const { default: BrowserApp } = await import("./BrowserApp");
    render(<BrowserApp viewId={view} visible />);
    await waitFor(() => expect(written).toContainEqual({ browser: { defaultOffer: { state: "waiting", since: "2000-01-01", days: [localDay()] } } }));
  });

  it("the view opens a typed address and shows the preview's notice", async () => {
    const view = useStage.getState().addView("browser")!;
    const { default: BrowserApp } = await import("./BrowserApp");
    render(<BrowserApp viewId={view} visible />);
    const field = await screen.findByRole("combobox", { name: "Address" });
    expect(field.getAttribute("placeholder")).toBe("Search or enter address — localhost:3000");
    await act(async () => {
      fireEvent.change(field, { target: { value: "localhost:3000/x" } });
      fireEvent.keyDown(field, { key: "Enter" });
    });
    expect(await screen.findByText("Browser preview — the desktop app shows the page here (native webview).")).toBeTruthy();
    expect(viewStateOf(view).tabs.map((t) => t.url)).toEqual(["http://localhost:3000/x"]);
  });

  // In the desktop app the page's last picture fills the page area; a crashed page shows its
  // panel over it, a page without a picture the panel alone.
  it.each([
    ["crashed, with a picture", true, true, true, true],
    ["crashed, without a picture", true, false, true, false],
    ["live, with a picture", false, true, false, true],
  ])("a desktop tab %s", async (_name, crashed, picture, panel, cover) => {
    setBrowserApi({ ...createPreviewApi(), native: true });
    await useBrowser.getState().init();
    const view = useStage.getState().addView("browser")!;
    const tab = (await openTab(view, "https://a.example/"))!;
    applyTab({ ...useBrowser.getState().tabs[tab.id]!, title: "Page A", loading: false, loadError: null, crashed });
    if (picture) useBrowser.getState().setCover(tab.id, "AAAA");
    const { default: BrowserApp } = await import("./BrowserApp");
    const { container } = render(<BrowserApp viewId={view} visible />);
    await act(async () => settle());
    const surface = container.querySelector(`[data-browser-surface="${tab.id}"]`)!;
    const img = surface.querySelector<HTMLImageElement>(`img[data-page-cover="${tab.id}"]`);
    const heading = [...surface.querySelectorAll("h2")].find((h) => h.textContent === "The page crashed");
    expect([!!heading, !!img]).toEqual([panel, cover]);
    if (img) expect(img.getAttribute("src")).toBe("data:image/jpeg;base64,AAAA");
    if (heading) {
      const box = heading.closest<HTMLElement>("[data-browser-panel]")!;
      expect(box.textContent).toContain("Page A");
      expect([...box.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Reload"]);
    }
    // Under the panel: the picture comes first in the page area, the panel is drawn after it.
    if (img && heading) expect(img.compareDocumentPosition(heading) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});

describe("the view's menus and commands", () => {
  const real = globalThis.ResizeObserver;
  // Every view measures 0 pixels wide (the developer items go into More), and a project is
  // active, so the guest entry names the project's guest session (a window's would ask the
  // desktop shell).
  // A Browser view on the stage, wide enough for its tab column, with the given tabs open and
  // the column docked; `choose` picks an item of its More menu.
  async function dockedColumnView(urls: string[]) {
    await narrowInAProject();
    const { columnKey, noteMeasured, resetColumns } = await import("../shell/stage/columns");
    const { ViewContext } = await import("../shell/stage/AppColumns");
    resetColumns();
    onTestFinished(resetColumns);
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const { default: BrowserApp } = await import("./BrowserApp");
    const { container } = render(
      <ViewContext.Provider value={{ viewId: view, placement: "stage" }}>
        <BrowserApp viewId={view} visible />
      </ViewContext.Provider>,
    );
    // The layout measures nothing here: the view's body is wide enough for the column.
    act(() => noteMeasured(columnKey(view, "stage"), 1200));
    for (const url of urls) await act(async () => void (await openTab(view, url)));
    const choose = async (name: string) => {
      await act(async () => void fireEvent.click(screen.getByRole("button", { name: "More" })));
      await screen.findByRole("menu");
      const item = [...document.querySelectorAll<HTMLElement>("[role^=menuitem]")].find((el) => el.textContent?.startsWith(name))!;
      await act(async () => void fireEvent.click(item));
    };
    if (!container.querySelector('[data-column-state="docked"]')) await choose("Vertical tabs");
    return { view, container, choose };
  }
  async function narrowInAProject(): Promise<void> {
    globalThis.ResizeObserver = class {
      constructor(private readonly report: ResizeObserverCallback) {}
      observe() {
        this.report([], this as unknown as ResizeObserver);
      }
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
    const { useProjects } = await import("../shell/stores/projects");
    const projects = useProjects.getState();
    useProjects.setState({ activeRoot: "/w/p" });
    onTestFinished(() => useProjects.setState(projects, true));
  }
  beforeEach(() => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    resetBrowserStoreForTests();
    setBrowserApi(createPreviewApi());
  });
  afterEach(() => {
    cleanup();
    setBrowserApi(null);
    globalThis.ResizeObserver = real;
  });

  it("a narrow view's More menu without a live tab disables the screenshot setting and the colour picker; with one they run", async () => {
    // The view measures 0 pixels wide here: the developer items are in More.
    await narrowInAProject();
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const { default: BrowserApp } = await import("./BrowserApp");
    render(<BrowserApp viewId={view} visible />);
    const item = async (name: string) => {
      await screen.findByRole("menu");
      return [...document.querySelectorAll("[role^=menuitem]")].find((el) => el.textContent?.includes(name))!;
    };
    const menuStates = async () => {
      await act(async () => void fireEvent.click(screen.getByRole("button", { name: "More" })));
      const out = await Promise.all(["Save screenshots to Downloads", "Pick colour…", "Full page"].map(async (n) => (await item(n)).hasAttribute("disabled")));
      await act(async () => void fireEvent.keyDown(window, { key: "Escape" }));
      return out;
    };
    expect(await menuStates()).toEqual([true, true, true]);
    await act(async () => void (await openTab(view, "https://a.example/")));
    expect(await menuStates()).toEqual([false, false, false]);
  });

  // Every key the view names reads the one Linux way: Ctrl, Alt, Shift in that order, keys spelt out.
  it("names its keys in menus and tooltips the Linux way", async () => {
    // A narrow view (0 pixels here) lists the developer items in More too.
    await narrowInAProject();
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const { default: BrowserApp } = await import("./BrowserApp");
    render(<BrowserApp viewId={view} visible />);
    await act(async () => void (await openTab(view, "https://a.example/")));
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "More" })));
    await screen.findByRole("menu");
    const rows = [...document.querySelectorAll("[role^=menuitem]")].map((el) => el.textContent ?? "");
    for (const [label, keys] of [
      ["Bookmark manager…", "Ctrl+Alt+Shift+B"],
      ["Bookmarks bar", "Ctrl+Shift+B"],
      ["Copy as Markdown link", "Ctrl+Alt+Shift+C"],
      ["Zoom out", "Ctrl+-"],
      ["Reader view", "Ctrl+Alt+R"],
      ["Web Inspector", "Ctrl+Alt+I"],
      ["Reload without cache", "Ctrl+Shift+R"],
    ])
      expect(rows.find((r) => r.startsWith(label))?.endsWith(keys), `${label}: ${rows.find((r) => r.startsWith(label))}`).toBe(true);
    const titles = [...document.querySelectorAll("[title]")].map((el) => el.getAttribute("title"));
    for (const t of ["Back (Ctrl+[)", "Reload (Ctrl+R)", "Bookmark this page (Ctrl+D)", "New tab (Ctrl+T) — right-click: choose a session"]) expect(titles).toContain(t);
    expect([...rows, ...titles].join(" ")).not.toMatch(/[⌘⌥⇧⌃⌫]/);
  });

  // With the tab column docked beside the page, the console strip lies under the page's content
  // area only: inside the content side of the column layout, not under the column too.
  it("opens the console under the content area, beside the docked tab column", async () => {
    // A narrow view (0 pixels here) lists the developer items in More.
    const { container, choose } = await dockedColumnView(["https://a.example/"]);
    const column = container.querySelector<HTMLElement>('[data-column-state="docked"]');
    expect(column).not.toBeNull();
    await choose("Console");
    const panel = container.querySelector<HTMLElement>("[data-browser-console]")!;
    expect(panel).not.toBeNull();
    const content = panel.closest<HTMLElement>("[data-column-content]");
    expect(content).not.toBeNull();
    expect(content!.contains(container.querySelector("[data-browser-surface]"))).toBe(true);
    expect(content!.contains(column)).toBe(false);
    // Below the page's area, as the content side's last row.
    expect(content!.lastElementChild).toBe(panel);
  });

  // The tab search is the strip's list; with the column docked in the strip's place the same
  // list opens from the column, whichever way it is asked for.
  it("opens the tab search from the docked tab column, by its keys and from More", async () => {
    const { view, container, choose } = await dockedColumnView(["https://a.example/", "https://b.example/"]);
    expect(container.querySelector('[data-column-state="docked"]')).not.toBeNull();
    expect(container.querySelector("[data-tab-strip]")).toBeNull();
    const menu = () => document.querySelector<HTMLElement>("[data-search-menu]");
    expect(menu()).toBeNull();

    const root = container.querySelector<HTMLElement>("[data-browser-view]")!;
    await act(async () => void fireEvent.keyDown(root, { code: "KeyA", key: "A", ctrlKey: true, shiftKey: true }));
    await waitFor(() => expect(menu()).not.toBeNull());
    const field = menu()!.querySelector<HTMLInputElement>("input")!;
    expect(document.activeElement).toBe(field);
    expect([...menu()!.querySelectorAll("[data-search-item]")].map((el) => el.textContent?.includes("example"))).toEqual([true, true]);
    // Picking a tab makes it the view's active one.
    const first = viewStateOf(view).tabs[0]!.id;
    fireEvent.change(field, { target: { value: "a.example" } });
    await act(async () => void fireEvent.keyDown(field, { key: "Enter" }));
    expect(menu()).toBeNull();
    expect(viewStateOf(view).active).toBe(first);

    await choose("Search tabs…");
    await waitFor(() => expect(menu()).not.toBeNull());
    await act(async () => void fireEvent.keyDown(menu()!.querySelector("input")!, { key: "Escape" }));
    expect(menu()).toBeNull();

    // Back in the strip, the column's past requests do not open the strip's list by themselves.
    await choose("Vertical tabs");
    expect(container.querySelector("[data-tab-strip]")).not.toBeNull();
    await act(async () => void fireEvent.keyDown(root, { code: "KeyA", key: "A", ctrlKey: true, shiftKey: true }));
    await waitFor(() => expect(menu()).not.toBeNull());
  });

  // An agent at work on a tab that shows the start page still has its bar, so the user can
  // see who holds the tab and take it over.
  it("shows the agent bar over the start page of a tab an agent holds", async () => {
    await narrowInAProject();
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const { default: BrowserApp } = await import("./BrowserApp");
    const { container } = render(<BrowserApp viewId={view} visible />);
    await act(async () => void (await openTab(view, "about:blank")));
    const id = viewStateOf(view).tabs[0]!.id;
    expect(useBrowser.getState().tabs[id]?.url).toBe("about:blank");
    const cases: [string, Record<string, unknown>, string][] = [
      ["active", { active: true, paused: false, by: "Claude", log: [] }, "Take over"],
      ["held", { active: false, paused: true, by: "Claude", log: [] }, "Let agent continue"],
    ];
    for (const [name, agent, button] of cases) {
      act(() => useBrowser.setState((s) => ({ tabs: { ...s.tabs, [id]: { ...s.tabs[id]!, agent: agent as never } } })));
      expect(container.querySelector("[data-browser-start]"), name).not.toBeNull();
      expect(screen.getByRole("button", { name: button }), name).toBeTruthy();
    }
  });

  it("Stop emulating takes the device frame away once the back end answers, and tells a refusal", async () => {
    await narrowInAProject();
    const { setDevice } = await import("./store");
    const { useUi } = await import("../shell/stores/ui");
    const preview = createPreviewApi();
    const cases: [string, () => Promise<void>, string | null][] = [
      ["ended", async () => undefined, null],
      ["refused", async () => Promise.reject(new Error("no tab bt9")), "no tab bt9"],
    ];
    for (const [name, endEmulation, told] of cases) {
      cleanup();
      useUi.setState({ toasts: [] });
      setBrowserApi({ ...preview, endEmulation });
      const view = useStage.getState().addView("browser")!;
      await useBrowser.getState().init();
      const { default: BrowserApp } = await import("./BrowserApp");
      render(<BrowserApp viewId={view} visible />);
      await act(async () => void (await openTab(view, "https://a.example/")));
      act(() => setDevice(view, "iphone-15"));
      await act(async () => void fireEvent.click(screen.getByRole("button", { name: "More" })));
      await screen.findByRole("menu");
      const item = [...document.querySelectorAll<HTMLElement>("[role^=menuitem]")].find((el) => el.textContent?.startsWith("Stop emulating"))!;
      expect(item.hasAttribute("disabled"), name).toBe(false);
      await act(async () => void fireEvent.click(item));
      await waitFor(() => expect(viewStateOf(view).device, name).toBe(null));
      expect(useUi.getState().toasts.filter((t) => t.kind === "error").map((t) => t.message), name).toEqual(told ? [told] : []);
    }
  });

  it("picks a colour onto the clipboard with its toast, and tells a picker's failure", async () => {
    const { pickColour } = await import("./BrowserApp");
    const { useUi } = await import("../shell/stores/ui");
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t: string) => void copied.push(t) }, configurable: true });
    const cases: [() => Promise<string>, string, string | null][] = [
      [async () => "#12ab9f", "#12ab9f copied", "#12ab9f"],
      [async () => Promise.reject(new Error("The colour picker needs the desktop app.")), "The colour picker needs the desktop app.", null],
    ];
    for (const [pick, toast, copy] of cases) {
      copied.length = 0;
      setBrowserApi({ ...createPreviewApi(), pickColor: pick });
      await pickColour();
      expect([useUi.getState().toasts.at(-1)?.message, copied[0] ?? null]).toEqual([toast, copy]);
    }
  });

  it("find on a JSON tab filters the document once loaded; while it loads the page's find bar opens", async () => {
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const tab = (await openTab(view, "https://a.example/doc.json"))!;
    const { default: BrowserApp } = await import("./BrowserApp");
    const { runViewCommand } = await import("./store");
    const filters: unknown[] = [];
    const heard = (e: Event) => filters.push((e as CustomEvent).detail);
    window.addEventListener("kivo:json-filter", heard);
    try {
      render(<BrowserApp viewId={view} visible />);
      for (const loading of [true, false]) {
        filters.length = 0;
        await act(async () => applyTab({ ...useBrowser.getState().tabs[tab.id]!, contentType: "application/json", loading }));
        await act(async () => {
          runViewCommand(view, "find");
          await settle();
        });
        expect([loading, filters]).toEqual([loading, loading ? [] : [{ tab: tab.id }]]);
      }
      // The loading tab got the find bar.
      expect(screen.queryByRole("textbox", { name: /find/i }) ?? screen.queryByPlaceholderText(/find/i)).toBeTruthy();
    } finally {
      window.removeEventListener("kivo:json-filter", heard);
    }
  });

  it("reader mode shows over a page, never over the document viewer, and turns on with a document shown raw", async () => {
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const tab = (await openTab(view, "https://a.example/doc"))!;
    const { default: BrowserApp } = await import("./BrowserApp");
    const { runViewCommand } = await import("./store");
    render(<BrowserApp viewId={view} visible />);
    const shows = () => ({ reader: !!document.querySelector("[data-browser-reader]"), viewer: document.querySelector("[data-json-view]")?.getAttribute("data-json-view") ?? null });
    // Each case is a fresh tab state with reader mode asked for once.
    const cases: [string, string, boolean, { reader: boolean; viewer: string | null }][] = [
      ["a page", "text/html", false, { reader: true, viewer: null }],
      ["a JSON document", "application/json", false, { reader: false, viewer: "json" }],
      ["a +json document", "application/vnd.api+json", false, { reader: false, viewer: "json" }],
      ["an XML document", "text/xml", false, { reader: false, viewer: "xml" }],
      // The viewer shows only a loaded document.
      ["a JSON document while it loads", "application/json", true, { reader: true, viewer: null }],
      ["an SVG picture", "image/svg+xml", false, { reader: true, viewer: null }],
    ];
    for (const [name, contentType, loading, want] of cases) {
      // Each case on its own address, so that the reader entry of the one before has ended.
      const url = `https://a.example/${encodeURIComponent(name)}`;
      await act(async () => applyTab({ ...useBrowser.getState().tabs[tab.id]!, url, contentType, loading }));
      await act(async () => {
        runViewCommand(view, "reader");
        await settle();
      });
      await waitFor(() => expect([name, shows()]).toEqual([name, want]));
    }
    // A JSON document the user asked reader mode for keeps its viewer; shown raw, the entry for
    // its address holds, unless a second press took it away. Each on a tab of its own: the
    // choice of the raw page is the tab's.
    for (const presses of [1, 2]) {
      const doc = (await act(async () => openTab(view, `https://a.example/raw-${presses}.json`)))!;
      await act(async () => applyTab({ ...useBrowser.getState().tabs[doc.id]!, contentType: "application/json", loading: false }));
      for (let i = 0; i < presses; i++) {
        await act(async () => {
          runViewCommand(view, "reader");
          await settle();
        });
        await waitFor(() => expect(shows()).toEqual({ reader: false, viewer: "json" }));
      }
      await act(async () => void fireEvent.click(await screen.findByRole("button", { name: "Raw page" })));
      await waitFor(() => expect([presses, shows()]).toEqual([presses, { reader: presses === 1, viewer: null }]));
    }
  });

  it("History takes the keyboard from the page before its modal opens", async () => {
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    await openTab(view, "https://a.example/");
    const held: (() => void)[] = [];
    const asked: string[] = [];
    setBrowserApi({
      ...createPreviewApi(),
      focusChrome: () => {
        asked.push(document.querySelector("[data-history-panel] [role=dialog]") ? "after" : "before");
        return new Promise<void>((done) => held.push(done));
      },
    });
    const release = () => held.splice(0).forEach((done) => done());
    await useBrowser.getState().init();
    const { default: BrowserApp } = await import("./BrowserApp");
    const { runViewCommand } = await import("./store");
    render(<BrowserApp viewId={view} visible />);
    const historyShown = () => !!document.querySelector("[data-history-panel] [role=dialog]");
    // What the view took at mount is not the command's.
    await act(async () => {
      release();
      await settle();
    });
    asked.length = 0;
    await act(async () => {
      runViewCommand(view, "history");
      await settle();
    });
    expect([asked, historyShown()]).toEqual([["before"], false]);
    await act(async () => {
      release();
      await settle();
    });
    await waitFor(() => expect(historyShown()).toBe(true));
    await act(async () => void fireEvent.keyDown(document.querySelector("[data-history-panel] [role=dialog]")!, { key: "Escape" }));
    await waitFor(() => expect(historyShown()).toBe(false));
  });

  it("a failed go or zoom says nothing; a failed Web Inspector tells its failure", async () => {
    const view = useStage.getState().addView("browser")!;
    const { useUi } = await import("../shell/stores/ui");
    const preview = createPreviewApi();
    setBrowserApi({
      ...preview,
      go: async () => Promise.reject(new Error("the tab is gone")),
      zoom: async () => Promise.reject(new Error("the tab is gone")),
      devtools: async () => Promise.reject(new Error("no inspector")),
    });
    await useBrowser.getState().init();
    await openTab(view, "https://a.example/");
    const { default: BrowserApp } = await import("./BrowserApp");
    const { runViewCommand } = await import("./store");
    render(<BrowserApp viewId={view} visible />);
    const cases: [string, string[]][] = [
      ...["reload", "hard-reload", "back", "forward", "stop", "zoom-in", "zoom-out", "zoom-reset"].map((c): [string, string[]] => [c, []]),
      ["devtools", ["no inspector"]],
    ];
    for (const [command, want] of cases) {
      useUi.setState({ toasts: [] });
      await act(async () => {
        runViewCommand(view, command);
        await settle();
      });
      expect([command, useUi.getState().toasts.map((t) => t.message)]).toEqual([command, want]);
    }
  });

  it("More leaves the web page's entries out on other pages and searches tabs also with none", async () => {
    // The guest entry names the project's guest session.
    const { useProjects } = await import("../shell/stores/projects");
    const projects = useProjects.getState();
    useProjects.setState({ activeRoot: "/w/p" });
    onTestFinished(() => useProjects.setState(projects, true));
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const { default: BrowserApp } = await import("./BrowserApp");
    render(<BrowserApp viewId={view} visible />);
    const webEntries = ["Copy page address", "Copy as Markdown link", "Install as app…"];
    // Each listed entry of the menu: whether it can be chosen.
    const menu = async () => {
      await act(async () => void fireEvent.click(screen.getByRole("button", { name: "More" })));
      await screen.findByRole("menu");
      const out: Record<string, boolean> = {};
      for (const el of document.querySelectorAll("[role^=menuitem]")) {
        const label = [...webEntries, "Search tabs…", "Open page in system browser"].find((n) => el.textContent?.includes(n));
        if (label) out[label] = !el.hasAttribute("disabled") && el.getAttribute("aria-disabled") !== "true";
      }
      await act(async () => void fireEvent.keyDown(window, { key: "Escape" }));
      return out;
    };
    expect(await menu()).toEqual({ "Search tabs…": true });
    for (const url of ["file:///tmp/a.html", "about:blank", "https://a.example/"]) {
      await act(async () => void (await openTab(view, url)));
      const got = await menu();
      delete got["Open page in system browser"];
      const web = url.startsWith("https:");
      expect([url, got]).toEqual([url, { "Search tabs…": true, ...(web ? Object.fromEntries(webEntries.map((n) => [n, true])) : {}) }]);
    }
  });
});

describe("the address field after Enter", () => {
  beforeEach(() => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    resetBrowserStoreForTests();
  });
  afterEach(() => {
    cleanup();
    setBrowserApi(null);
  });

  // Enter with the tab on a.example; the back end answers when `release` is called, with the
  // new address (the record follows as an event) or a refusal.
  async function typeAndEnter(typed: string, answer: "load" | "refuse", asked: string[] = []) {
    const preview = createPreviewApi();
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    setBrowserApi({
      ...preview,
      historySuggest: async (profile, input, limit) => {
        asked.push(input);
        return preview.historySuggest(profile, input, limit);
      },
      navigate: async (id, input) => {
        await held;
        if (answer === "refuse") throw new Error("refused");
        const url = await preview.navigate(id, input);
        // The tab's record, as the back end announces it.
        applyTab({ ...useBrowser.getState().tabs[id]!, url, loading: true });
        return url;
      },
    });
    const view = useStage.getState().addView("browser")!;
    await openTab(view, "https://a.example/");
    const { default: BrowserApp } = await import("./BrowserApp");
    render(<BrowserApp viewId={view} visible />);
    const field = (await screen.findByRole("combobox", { name: "Address" })) as HTMLInputElement;
    act(() => field.focus());
    await act(async () => {
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.keyDown(field, { key: "Enter" });
    });
    return { field, release };
  }

  it("opens the typed address in a view without a tab as a typed open; other opens are not", async () => {
    const preview = createPreviewApi();
    const opens: [string, boolean][] = [];
    setBrowserApi({ ...preview, open: async (url, session, openedBy, options) => (opens.push([url, !!options?.typed]), preview.open(url, session, openedBy, options)) });
    const view = useStage.getState().addView("browser")!;
    const { default: BrowserApp } = await import("./BrowserApp");
    render(<BrowserApp viewId={view} visible />);
    const field = (await screen.findByRole("combobox", { name: "Address" })) as HTMLInputElement;
    act(() => field.focus());
    await act(async () => {
      fireEvent.change(field, { target: { value: "b.example/x" } });
      fireEvent.keyDown(field, { key: "Enter" });
    });
    await waitFor(() => expect(opens).toEqual([["b.example/x", true]]));
    await act(async () => void (await openTab(view, "https://c.example/")));
    expect(opens.at(-1)).toEqual(["https://c.example/", false]);
  });

  it("keeps the typed address until the tab's record names it, never showing the old one", async () => {
    const { field, release } = await typeAndEnter("b.example/x", "load");
    expect(field.value).toBe("b.example/x");
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(field.value).toBe("b.example/x");
    await act(async () => {
      release();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(field.value).toBe("https://b.example/x");
  });

  it("asks the history for the typed text, and not again for the records of the load it sent", async () => {
    const asked: string[] = [];
    const { release } = await typeAndEnter("b.example/x", "load", asked);
    await act(async () => settle());
    expect(asked).toEqual(["b.example/x"]);
    // While the load runs, each record the back end sends carries its own copy of the session.
    const id = Object.keys(useBrowser.getState().tabs)[0]!;
    for (const title of ["", "B", "B page"]) {
      const rec = useBrowser.getState().tabs[id]!;
      await act(async () => {
        applyTab({ ...rec, title, session: { ...rec.session } });
        await settle();
      });
    }
    await act(async () => {
      release();
      await settle();
    });
    expect(asked).toEqual(["b.example/x"]);
  });

  it("shows the tab's address again shortly after a refused load", async () => {
    const { field, release } = await typeAndEnter("b.example/y", "refuse");
    expect(field.value).toBe("b.example/y");
    await act(async () => {
      release();
      await new Promise((r) => setTimeout(r, 600));
    });
    expect(field.value).toBe("https://a.example/");
  });
});

describe("the address field's suggestions", () => {
  beforeEach(() => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    resetBrowserStoreForTests();
  });
  afterEach(() => {
    cleanup();
    setBrowserApi(null);
  });

  async function mount(asked: string[]) {
    setBrowserApi({
      ...createPreviewApi(),
      historySuggest: async (_profile, input) => {
        asked.push(input);
        return { items: [{ url: "https://kivo.example/docs", title: "Kivo docs" }], inline: null };
      },
    });
    const view = useStage.getState().addView("browser")!;
    await openTab(view, "https://a.example/");
    const { default: BrowserApp } = await import("./BrowserApp");
    render(<BrowserApp viewId={view} visible />);
    return (await screen.findByRole("combobox", { name: "Address" })) as HTMLInputElement;
  }

  // The history is asked as soon as there is typed text, not only once the list shows, so the
  // list opens with it.
  it("asks the history for typed text at once, the field unfocused and the list closed", async () => {
    const asked: string[] = [];
    const field = await mount(asked);
    // A view that opens may put the keyboard in the field a frame later: that first.
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    act(() => field.blur());
    await act(async () => {
      fireEvent.change(field, { target: { value: "kivo docs" } });
      await settle();
    });
    expect(document.activeElement).not.toBe(field);
    expect(asked).toEqual(["kivo docs"]);
    expect(screen.queryByRole("listbox", { name: "Suggestions" })).toBeNull();
    await act(async () => {
      field.focus();
      fireEvent.keyDown(field, { key: "ArrowDown" });
      await settle();
    });
    const rows = [...screen.getByRole("listbox", { name: "Suggestions" }).querySelectorAll("[role=option]")];
    expect(rows.map((r) => [r.getAttribute("data-suggestion-kind"), r.textContent?.startsWith("Kivo docs")])).toContainEqual(["history", true]);
    expect(asked).toEqual(["kivo docs"]);
  });

  // Up from no highlight starts at the bottom, as Down starts at the top; both wrap.
  it.each([
    [["ArrowUp"], (n: number) => n - 1],
    [["ArrowDown"], () => 0],
    [["ArrowDown", "ArrowUp"], (n: number) => n - 1],
    [["ArrowUp", "ArrowDown"], () => 0],
    [["ArrowUp", "ArrowUp"], (n: number) => n - 2],
  ])("moves the highlight with %j", async (keys, want) => {
    const field = await mount([]);
    await act(async () => {
      field.focus();
      fireEvent.change(field, { target: { value: "kivo docs" } });
      await settle();
    });
    const rows = () => [...screen.getByRole("listbox", { name: "Suggestions" }).querySelectorAll("[role=option]")];
    const n = rows().length;
    expect(n).toBeGreaterThanOrEqual(2);
    expect(rows().filter((r) => r.getAttribute("aria-selected") === "true")).toEqual([]);
    for (const key of keys) act(() => void fireEvent.keyDown(field, { key }));
    expect(rows().map((r) => r.getAttribute("aria-selected") === "true").indexOf(true)).toBe(want(n));
  });

  // A row that goes to an address shows that address's icon, as the other page rows do.
  it("shows the icon of the address a go row leads to", async () => {
    const field = await mount([]);
    await act(async () => {
      field.focus();
      fireEvent.change(field, { target: { value: "https://kivo.example/x" } });
      await settle();
    });
    const row = screen.getByRole("listbox", { name: "Suggestions" }).querySelector("[role=option]")!;
    expect(row.getAttribute("data-suggestion-kind")).toBe("go");
    expect(row.querySelector("img")?.getAttribute("src")).toBe("https://kivo.example/favicon.ico");
  });

  // Only search rows carry the search icon; a keyword row, the bare one included, is drawn from
  // its icon address or its value like the page rows (the bare one has neither: the plain globe).
  it.each([
    // [typed, the row's title, its kind, the icon drawn]
    ["two words", "two words — Search", "search", "search"],
    ["gh rust", "rust — Search GitHub", "keyword", "https://github.com/favicon.ico"],
    ["gh", "Search GitHub", "keyword", "globe"],
  ] as const)("the row %s offers as %s shows the %s row's icon", async (typed, title, kind, drawn) => {
    const { BrowserIcon } = await import("./icons");
    const drawnOf = (name: string) => {
      const { container, unmount } = render(<BrowserIcon name={name} size={13} />);
      const html = container.innerHTML;
      unmount();
      return html;
    };
    const search = drawnOf("search");
    const globe = drawnOf("globe");
    const field = await mount([]);
    await act(async () => {
      field.focus();
      fireEvent.change(field, { target: { value: typed } });
      await settle();
    });
    const row = [...screen.getByRole("listbox", { name: "Suggestions" }).querySelectorAll("[role=option]")].find((r) => r.textContent?.startsWith(title))!;
    expect(row, title).toBeTruthy();
    expect(row.getAttribute("data-suggestion-kind")).toBe(kind);
    const icon = row.firstElementChild!;
    const shown = icon.querySelector("img")?.getAttribute("src") ?? (icon.innerHTML.includes(search) ? "search" : icon.innerHTML.includes(globe) ? "globe" : icon.innerHTML);
    expect(shown).toBe(drawn);
  });
});

describe("typed text", () => {
  it("reads as an address or as words to search for", async () => {
    const { looksLikeAddress } = await import("./BrowserApp");
    for (const t of ["localhost:3000/x", "localhost", "a.bc", "127.0.0.1:8080", "[::1]:5173/", "https://x y", "about:blank", "example.com/path?q"]) expect(looksLikeAddress(t), t).toBe(true);
    for (const t of ["a.b", "two words", "hello", "x.y z"]) expect(looksLikeAddress(t), t).toBe(false);
  });
});

describe("typed text while no search engine is chosen", () => {
  beforeEach(async () => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    resetBrowserStoreForTests();
    const { resetSettingsForTests } = await import("../shell/stores/settings");
    resetSettingsForTests();
  });
  afterEach(async () => {
    cleanup();
    setBrowserApi(null);
    const { resetSettingsForTests } = await import("../shell/stores/settings");
    resetSettingsForTests();
  });

  // The back end's answer decides, whatever the field's own guess: "http://a b" reads as an
  // address to the field and as a search to the back end.
  it.each([
    // [typed, stored engine, the back end's answer, asked, engine question shown, sent]
    ["http://a b", undefined, true, true, true, false],
    ["two words", undefined, true, true, true, false],
    ["b.example/x", undefined, false, true, false, true],
    ["http://a b", undefined, "fails", true, false, true],
    ["http://a b", "altavista", true, true, true, false],
    ["http://a b", "duckduckgo", true, false, false, true],
  ] as const)("%s with engine %s, the back end answering %s", async (typed, engine, answer, asked, question, sent) => {
    const { useSettings } = await import("../shell/stores/settings");
    useSettings.setState((s) => ({ loaded: true, settings: { ...s.settings, browser: { setup: "skipped", ...(engine ? { searchEngine: engine } : {}) } } }) as never);
    const preview = createPreviewApi();
    const questions: string[] = [];
    const navigated: string[] = [];
    setBrowserApi({
      ...preview,
      inputIsSearch: async (input) => {
        questions.push(input);
        if (answer === "fails") throw new Error("no back end");
        return answer;
      },
      navigate: async (id, input) => {
        navigated.push(input);
        return preview.navigate(id, input);
      },
    });
    const view = useStage.getState().addView("browser")!;
    await openTab(view, "https://a.example/");
    const { default: BrowserApp } = await import("./BrowserApp");
    render(<BrowserApp viewId={view} visible />);
    const field = (await screen.findByRole("combobox", { name: "Address" })) as HTMLInputElement;
    await act(async () => {
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.keyDown(field, { key: "Enter" });
      await settle();
    });
    expect(questions).toEqual(asked ? [typed] : []);
    expect(!!screen.queryByText("Choose your search engine")).toBe(question);
    expect(navigated).toEqual(sent ? [typed] : []);
  });
});

describe("the console panel", () => {
  afterEach(() => {
    cleanup();
    setBrowserApi(null);
  });
  it("shows the page's lines, filters them and clears them", async () => {
    const api = createPreviewApi();
    setBrowserApi(api);
    const t = await api.open("https://a.example/");
    const { ConsolePanel } = await import("./ConsolePanel");
    render(<ConsolePanel tab={t.id} url={t.url} onClose={() => {}} />);
    expect(await screen.findByText("Browser preview: https://a.example/ renders in an iframe")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Errors & warnings" }));
    expect(screen.getByText(/^No messages\./)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "All" }));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    });
    expect(await api.console(t.id)).toEqual([]);
    expect(screen.getByText(/^No messages\./)).toBeTruthy();
  });
});

describe("address bar suggestions", () => {
  const base = { looksLikeAddress: (t: string) => /\./.test(t) && !/\s/.test(t), keywords: [{ keyword: "gh", name: "GitHub", url: "https://github.com/search?q=%s" }], engine: "DuckDuckGo", tabs: [], current: null, engineSuggestions: [] };
  it("puts the typed input first, as a search, an address or a keyword search", async () => {
    const { buildSuggestions } = await import("./suggest");
    const first = (typed: string) => buildSuggestions({ ...base, typed })[0];
    expect(first("two words")).toMatchObject({ kind: "search", title: "two words — Search DuckDuckGo" });
    expect(first("a.bc")).toMatchObject({ kind: "go", value: "a.bc" });
    expect(first("gh kivo")).toMatchObject({ kind: "keyword", title: "kivo — Search GitHub" });
    const bare = buildSuggestions({ ...base, typed: "gh" });
    expect(bare.find((s) => s.fill)).toMatchObject({ title: "Search GitHub", fill: "gh ", detail: "gh + your words — Tab" });
    expect(buildSuggestions({ ...base, typed: "   " })).toEqual([]);
  });
  // The keyword row names and draws the search address itself, "%s" and all, not a query made of it.
  it.each([
    // [keyword, its search address, typed]
    ["gh", "https://github.com/search?q=%s", "gh kivo"],
    ["yt", "https://www.youtube.com/results?search_query=%s", "yt two words"],
    ["w", "https://%s.wiki.example/", "w x"],
  ])("gives the %s keyword's query row its search address as detail and icon", async (keyword, url, typed) => {
    const { buildSuggestions } = await import("./suggest");
    const [first] = buildSuggestions({ ...base, keywords: [{ keyword, name: "", url }], typed });
    expect(first).toMatchObject({ kind: "keyword", detail: url, icon: url });
  });
  it("offers open tabs once and the engine's suggestions after the typed search", async () => {
    const { buildSuggestions } = await import("./suggest");
    const tabs = [
      { id: "t1", view: "v", url: "https://docs.example/kivo", title: "Kivo docs" },
      { id: "t2", view: "v", url: "https://docs.example/kivo/", title: "Kivo docs again" },
      { id: "t3", view: "v", url: "about:blank", title: "" },
    ];
    const out = buildSuggestions({ ...base, typed: "kivo docs", tabs, engineSuggestions: ["kivo docs api", "kivo docs"] });
    expect(out.map((s) => [s.kind, s.title])).toEqual([
      ["search", "kivo docs — Search DuckDuckGo"],
      ["tab", "Kivo docs"],
      ["search", "kivo docs api"],
    ]);
  });
  it("offers bookmarks and every history page, as the tab that shows it when one does", async () => {
    const { buildSuggestions } = await import("./suggest");
    const tabs = [{ id: "t1", view: "v", url: "https://open.example/kivo", title: "Open kivo" }];
    const bookmarks = [
      { url: "https://marked.example/kivo", title: "Marked kivo" },
      { url: "https://www.open.example/kivo/", title: "Open, bookmarked" },
      { url: "javascript:alert('kivo')", title: "kivo bookmarklet" },
    ];
    const history = [
      { url: "https://open.example/kivo", title: "Open kivo (history)" },
      { url: "https://seen.example/kivo", title: "Seen kivo" },
      { url: "https://marked.example/kivo", title: "Marked kivo again" },
    ];
    const out = buildSuggestions({ ...base, typed: "kivo", tabs, bookmarks, history });
    expect(out.map((s) => [s.kind, s.title, s.deletable ?? false])).toEqual([
      ["search", "kivo — Search DuckDuckGo", false],
      ["tab", "Open kivo", false],
      ["bookmark", "Marked kivo", false],
      ["history", "Seen kivo", true],
    ]);
  });
  // The page of the current tab is no open tab of its own words, yet its history entry (and a
  // bookmark of it) is the tab that shows it, not a history row.
  it("offers the current tab's page from the history and bookmarks as that tab", async () => {
    const { buildSuggestions } = await import("./suggest");
    const tabs = [
      { id: "t1", view: "v", url: "https://a.example/page", title: "Page A" },
      { id: "t2", view: "v", url: "https://b.example/page", title: "Page B" },
    ];
    const history = [
      { url: "https://b.example/page", title: "Page B" },
      { url: "https://a.example/page", title: "Page A" },
    ];
    const out = buildSuggestions({ ...base, typed: "page", tabs, current: "t2", history, bookmarks: [{ url: "https://www.b.example/page/", title: "B marked" }] });
    expect(out.map((s) => [s.kind, s.title, s.tab ?? null])).toEqual([
      ["search", "page — Search DuckDuckGo", null],
      ["tab", "Page A", "t1"],
      ["tab", "Page B", "t2"],
    ]);
  });
  it("completes inline only where the history's completion continues what was typed", async () => {
    const { buildSuggestions, inlineApplies } = await import("./suggest");
    const inline = { text: "127.0.0.1:8080/a", url: "http://127.0.0.1:8080/a" };
    const cases: [string, boolean][] = [["127", true], ["127.0.0.1:8080/", true], ["127.0.0.1:8080/A", false], ["12 7", false], ["", false], ["128", false]];
    for (const [typed, applies] of cases) expect(inlineApplies(typed, inline), typed).toBe(applies);
    expect(inlineApplies("127", null)).toBe(false);
    const history = [{ url: "http://127.0.0.1:8080/a", title: "Page A" }];
    expect(buildSuggestions({ ...base, typed: "127", history, inline })[0]).toMatchObject({ kind: "go", title: "Page A", value: "http://127.0.0.1:8080/a" });
    expect(buildSuggestions({ ...base, typed: "127", history: [], inline })[0]).toMatchObject({ kind: "go", title: "127.0.0.1:8080/a" });
  });
  it("reads the user's keywords and names them", async () => {
    const { keywordsOf, keywordName, matchKeyword } = await import("./suggest");
    expect(keywordsOf(undefined).map((k) => k.keyword)).toContain("gh");
    expect(keywordsOf({ searchKeywords: [{ keyword: " w ", name: "", url: "https://www.wiki.example/?q=%s" }, { keyword: "g h", url: "https://x/?q=%s" }] })).toEqual([{ keyword: "w", name: "", url: "https://www.wiki.example/?q=%s" }]);
    const named: [string, string, string][] = [
      [" Wiki ", "https://www.wiki.example/?q=%s", "Wiki"],
      ["", "https://www.wiki.example/?q=%s", "wiki.example"],
      ["", "http://localhost:8080/search?q=%s", "localhost:8080"],
      ["", "https://www.wiki.example:8443/?q=%s", "wiki.example:8443"],
      ["", "https://%s.wiki.example/", "q.wiki.example"],
      ["  ", "not an address %s", "w"],
    ];
    for (const [name, url, want] of named) expect(keywordName({ keyword: "w", name, url }), url).toBe(want);
    expect(matchKeyword("GH  two words ", base.keywords)).toMatchObject({ query: "two words", bare: false });
    expect(matchKeyword(" gh x", base.keywords)).toBeNull();
    // Every rule of the keyword list drops an entry from use, not only the missing word or "%s".
    const ok = { keyword: "ok", name: "", url: "https://ok.example/?q=%s" };
    const broken = [
      { keyword: "k".repeat(33), name: "", url: "https://a.example/?q=%s" },
      { keyword: "ftp", name: "", url: "ftp://a.example/?q=%s" },
      { keyword: "twice", name: "", url: "https://a.example/?q=%s" },
      { keyword: "TWICE", name: "", url: "https://b.example/?q=%s" },
    ];
    expect(keywordsOf({ searchKeywords: [ok, ...broken] })).toEqual([ok]);
    const { keywordUrl } = await import("./suggest");
    expect(keywordUrl(ok, "two words & more")).toBe("https://ok.example/?q=two+words+%26+more");
    expect(keywordUrl(ok, "it's (a)~b*$&")).toBe("https://ok.example/?q=it%27s+%28a%29%7Eb*%24%26");
  });
});

describe("moving tabs", () => {
  it("settles a dropped tab into its neighbours' group and out of one neither has", async () => {
    const { settleTab, pinnedFirst } = await import("./store");
    const tab = (id: string, extra: Record<string, unknown> = {}) => ({ id, url: "", title: id, session: { kind: "clean" as const }, ...extra });
    const ids = (tabs: { id: string; group?: string }[]) => tabs.map((t) => `${t.id}${t.group ? `:${t.group}` : ""}`).join(" ");
    expect(ids(settleTab([tab("a", { group: "g" }), tab("x"), tab("b", { group: "g" })], "x"))).toBe("a:g x:g b:g");
    expect(ids(settleTab([tab("a"), tab("x", { group: "g" }), tab("b")], "x"))).toBe("a x b");
    expect(ids(settleTab([tab("a", { group: "g" }), tab("x", { group: "g" }), tab("b")], "x"))).toBe("a:g x:g b");
    expect(ids(settleTab([tab("a", { group: "g" }), tab("x", { pinned: true }), tab("b", { group: "g" })], "x"))).toBe("a:g x b:g");
    expect(ids(pinnedFirst([tab("a"), tab("p", { pinned: true }), tab("b")]))).toBe("p a b");
  });
});

describe("the letter of a site without an icon", () => {
  it.each([
    ["https://www.example.com/a", "E"],
    ["http://localhost:3000/", "L"],
    ["http://127.0.0.1:8080/x", "1"],
    ["https://1password.com/", "1"],
    ["file:///tmp/a.html", "?"],
    ["not an address", null],
  ])("%s: %s", async (url, letter) => {
    const { siteLetter } = await import("./Favicon");
    expect(siteLetter(url)).toBe(letter);
  });
});

describe("a recent link's host and path on the start page", () => {
  it.each([
    ["https://h.test/a/b?x=1", "h.test", "/a/b?x=1"],
    ["http://localhost:3000/", "localhost:3000", ""],
    ["about:blank", "about:blank", ""],
    ["file:///tmp/report.html", "file:///tmp/report.html", ""],
    ["not an address", "not an address", ""],
  ])("%s", (url, host, rest) => {
    expect(hostAndPath(url)).toEqual({ host, rest });
  });
});
