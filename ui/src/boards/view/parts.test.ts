import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { cardAgentText, pickFileToAdd } from "./cardActions";
import { boardViewActions } from "./actions";
import { useProjects } from "../../shell/stores/projects";
import { useUi } from "../../shell/stores/ui";
import { boardPrompt } from "../../agentconnect/bridge";
import type { BoardDoc, BoardNode } from "../doc";
import { formatRefSize } from "./FileBodies";
import { applyPreviewTheme, hasThemeSupport } from "./PrototypeCard";
import { toolbarPlace } from "./SelectionToolbar";
import { layerTree, nextLayerTree } from "./Sidebar";
import { resetBoardPanes } from "./paneStore";
import { navigateBoard, paneBack, paneForward, goToTrail, useBoardPanes, PANE_HISTORY_MAX, boardOfView, trailOfView } from "./panes";
import { useStage } from "../../shell/stage/store";
import { folderLayout, isTemporary, layoutRows } from "./drop";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";

describe("theme support of a prototype page", () => {
  it.each([
    ["@media (prefers-color-scheme: dark) { body { color: white } }", true],
    ['<meta name="color-scheme" content="light dark">', true],
    [":root { color-scheme: light dark; }", true],
    ['<div class="dark:bg-black">', true],
    ["tailwind.config = { darkMode: 'class' }", true],
    ["html.dark { background: #000 }", true],
    [".theme-dark .x { color: red }", true],
    ['[data-theme="dark"] body { color: red }', true],
    ["[data-bs-theme=dark] { }", true],
    ['<html data-theme="light">', true],
    ['<html lang="en" class="dark">', true],
    ['<html data-mode="dark">', false],
    ["[data-mode=dark] body { color: white }", true],
    ['<html class="page light">', true],
    ['<html class="theme-light">', false],
    ["<html><body><h1>Plain page</h1><p>It is a dark and stormy night.</p></body></html>", false],
    ["<style>body { background: #fff }</style>", false],
  ])("%s → %s", (html, supported) => {
    expect(hasThemeSupport(html)).toBe(supported);
  });
});

describe("where the theme script goes", () => {
  const marker = '<meta name="color-scheme" content="dark"><script data-kivo-theme>';
  it.each([
    ['<!doctype html><html><head><title>t</title><style>\n.dark body { color: #fff }</style></head><body></body></html>', '<!doctype html><html><head>'],
    ['<html lang="en" data-theme="light"><body></body></html>', '<html lang="en" data-theme="light"><head>'],
    ["<!DOCTYPE html><style>@media (prefers-color-scheme: dark){}</style>", "<!DOCTYPE html>"],
    ["<style>@media (prefers-color-scheme: dark){}</style>", ""],
  ])("%s", (html, before) => {
    const out = applyPreviewTheme(html, "dark");
    expect(out.startsWith(before + marker)).toBe(true);
    expect(out.endsWith(html.slice(html.length - 10))).toBe(true);
  });

  it("leaves a page without theme support alone", () => {
    const plain = "<html><body>hi</body></html>";
    expect(applyPreviewTheme(plain, "dark")).toBe(plain);
    expect(applyPreviewTheme(plain, "light")).toBe(plain);
  });
});

describe("sizes of outside files", () => {
  it.each([
    [0, "0 bytes"],
    [999, "999 bytes"],
    [1000, "1.0 KB"],
    [9_949, "9.9 KB"],
    [10_000, "10 KB"],
    [2_500_000, "2.5 MB"],
    [123_000_000_000, "123 GB"],
    [4_000_000_000_000, "4.0 TB"],
  ])("%d → %s", (n, text) => expect(formatRefSize(n)).toBe(text));
});

describe("the selection toolbar's place", () => {
  const view = { width: 800, height: 600 };
  const none = { left: 0, top: 0, right: 0, bottom: 0 };
  it.each([
    ["above the cards", { x: 300, y: 200, width: 200, height: 100 }, none, { left: 240, top: 152 }],
    ["below when there is no room above", { x: 300, y: 20, width: 200, height: 100 }, none, { left: 240, top: 132 }],
    ["kept inside the left edge", { x: -100, y: 200, width: 150, height: 100 }, none, { left: 8, top: 152 }],
    ["kept clear of the dock", { x: 0, y: 200, width: 100, height: 100 }, { left: 64, top: 44, right: 0, bottom: 0 }, { left: 72, top: 152 }],
    ["hidden when out of view", { x: 900, y: 200, width: 100, height: 100 }, none, null],
  ])("%s", (_name, anchor, insets, place) => {
    expect(toolbarPlace(anchor, 320, view, insets)).toEqual(place);
  });

  // A pane too narrow and too short for the dock's and the title strip's insets lays its cards
  // out over the whole view: a card under that chrome still has its bar, kept off the chrome's
  // edges as far as the view allows.
  it("shown for a card under chrome a small view gives up", () => {
    const small = { width: 200, height: 150 };
    const chrome = { left: 64, top: 44, right: 0, bottom: 0 };
    expect(toolbarPlace({ x: 0, y: 60, width: 50, height: 50 }, 160, small, chrome)).toEqual({ left: 32, top: 106 });
    expect(toolbarPlace({ x: 0, y: 60, width: 50, height: 50 }, 160, { width: 800, height: 600 }, chrome)).toBeNull();
  });
});

describe("layers of a board", () => {
  const n = (id: string, type: BoardNode["type"], x: number, y: number, width: number, height: number, extra: Record<string, unknown> = {}): BoardNode =>
    ({ id, type, x, y, width, height, ...(type === "text" ? { text: id } : type === "group" ? { label: id } : {}), ...extra }) as BoardNode;
  it("nests cards in the smallest group around them, sorted by y then x", () => {
    const doc: BoardDoc = {
      nodes: [
        n("outer", "group", 0, 0, 1000, 1000),
        n("inner", "group", 100, 100, 400, 400),
        n("b", "text", 200, 300, 100, 50),
        n("a", "text", 300, 150, 100, 50),
        n("loose", "text", 2000, 0, 100, 50),
        n("f", "file", 600, 600, 100, 50, { file: "docs/readme.md" }),
        n("half", "text", 950, 950, 100, 100),
      ],
      edges: [],
    } as BoardDoc;
    const tree = layerTree(doc);
    const shape = (list: ReturnType<typeof layerTree>): unknown[] => list.map((it) => (it.children.length ? { [it.title]: shape(it.children) } : it.title));
    expect(shape(tree)).toEqual([{ outer: [{ inner: ["a", "b"] }, "readme.md"] }, "loose", "half"]);
  });

  const base: BoardDoc = { nodes: [n("g", "group", 0, 0, 600, 600), n("a", "text", 100, 100, 100, 50), n("b", "text", 100, 300, 100, 50)], edges: [] } as BoardDoc;
  const withCard = (id: string, patch: Partial<BoardNode>): BoardDoc => ({ ...base, nodes: base.nodes.map((c) => (c.id === id ? { ...c, ...patch } : c)) as BoardNode[] });
  it.each<[string, BoardDoc, boolean]>([
    ["a card moved within its group, its place in the order kept", withCard("a", { x: 300, y: 120 }), true],
    ["an edge added", { ...base, edges: [{ id: "e", fromNode: "a", toNode: "b" }] }, true],
    ["a card moved below the other", withCard("a", { y: 400 }), false],
    ["a card moved out of its group", withCard("b", { x: 900 }), false],
    ["a card's text changed", withCard("a", { text: "renamed" }), false],
    ["a card added", { ...base, nodes: [...base.nodes, n("c", "text", 100, 500, 100, 50)] }, false],
  ])("keeps the tree object after %s only while its shape and titles stay", (_what, doc, same) => {
    const tree = nextLayerTree(null, base);
    expect(nextLayerTree(tree, doc) === tree).toBe(same);
  });
});

describe("navigating a boards view", () => {
  const root = "/p";
  const view = () => {
    useStage.setState((s) => ({ views: { ...s.views, v1: { id: "v1", app: "boards", root: null, state: {} } as never } }));
    resetBoardPanes();
    return "v1";
  };
  const loc = () => ({ board: boardOfView("v1", root), trail: trailOfView("v1", root) });

  it("goes down into sub-boards, back up the trail, and back and forward", () => {
    const v = view();
    navigateBoard(v, { root, board: "a.canvas" });
    expect(useBoardPanes.getState().panes[v].back).toEqual([]);
    navigateBoard(v, { root, board: "a/b.canvas" }, { asChild: true });
    navigateBoard(v, { root, board: "a/b/c.canvas" }, { asChild: true });
    expect(loc()).toEqual({ board: "a/b/c.canvas", trail: ["a.canvas", "a/b.canvas"] });
    goToTrail(v, 0);
    expect(loc()).toEqual({ board: "a.canvas", trail: [] });
    paneBack(v);
    expect(loc()).toEqual({ board: "a/b/c.canvas", trail: ["a.canvas", "a/b.canvas"] });
    paneForward(v);
    expect(loc()).toEqual({ board: "a.canvas", trail: [] });
    expect(useBoardPanes.getState().panes[v].forward).toEqual([]);
  });

  it("records nothing for the board already shown, and keeps the last 50 places", () => {
    const v = view();
    navigateBoard(v, { root, board: "0.canvas" });
    navigateBoard(v, { root, board: "0.canvas" });
    expect(useBoardPanes.getState().panes[v].back).toEqual([]);
    for (let i = 1; i <= 51; i++) navigateBoard(v, { root, board: `${i}.canvas` });
    const back = useBoardPanes.getState().panes[v].back;
    expect(back).toHaveLength(PANE_HISTORY_MAX);
    expect(back[0].board).toBe("1.canvas");
  });
});

describe("laying out a drop", () => {
  it("puts rows of four around the drop point, the first entry centred on it", () => {
    const sizes = [
      { width: 300, height: 200 },
      { width: 100, height: 300 },
      { width: 100, height: 100 },
      { width: 100, height: 100 },
      { width: 200, height: 100 },
    ];
    expect(layoutRows(sizes, { x: 1000, y: 1000 }, false)).toEqual([
      { x: 850, y: 900 },
      { x: 1190, y: 900 },
      { x: 1330, y: 900 },
      { x: 1470, y: 900 },
      { x: 850, y: 1240 },
    ]);
    expect(layoutRows(sizes.slice(0, 1), { x: 1005, y: 1013 }, true)).toEqual([{ x: 860, y: 920 }]);
  });

  it("sizes a folder's group around its cards with 40 units of room", () => {
    expect(folderLayout([])).toEqual({ width: 400, height: 200, places: [] });
    const six = folderLayout(Array.from({ length: 6 }, () => ({ width: 200, height: 100 })));
    expect(six.width).toBe(4 * 200 + 3 * 40 + 80);
    expect(six.height).toBe(2 * 100 + 40 + 80);
    expect(six.places[0]).toEqual({ x: 40, y: 40 });
    expect(six.places[4]).toEqual({ x: 40, y: 180 });
  });

  it.each([
    ["/tmp/x.png", true],
    ["/var/tmp/a", true],
    ["/home/u/.cache/thumb.png", true],
    ["/home/u/Documents/spec.pdf", false],
  ])("%s is a temporary place: %s", (abs, temp) => expect(isTemporary(abs)).toBe(temp));
});

describe("the theme script's media rewrite", () => {
  it("finds scheme conditions in any spacing and case", () => {
    const script = applyPreviewTheme("<style>@media (prefers-color-scheme: dark){}</style>", "dark");
    const source = /var re=\/(.+?)\/gi;/.exec(script)?.[1];
    expect(source).toBeTruthy();
    const re = new RegExp(source!, "gi");
    expect("screen and ( Prefers-Color-Scheme :  DARK )".replace(re, "X")).toBe("screen and X");
    expect("(prefers-color-scheme:light)".replace(re, "X")).toBe("X");
  });
});

describe("handing cards to an agent", () => {
  it.each([
    [{ id: "t1", type: "text", text: "  Fix the login page  " }, "Fix the login page"],
    [{ id: "f1", type: "file", file: "src/app.ts" }, "file src/app.ts"],
    [{ id: "l1", type: "link", url: "https://example.org/a" }, "link https://example.org/a"],
    [{ id: "g1", type: "group", label: " Sprint " }, "group Sprint"],
    [{ id: "g2", type: "group" }, "group"],
  ])("spells %o as %s", (card, want) => {
    expect(cardAgentText(card as never)).toBe(want);
  });

  it("names the board and each card by id, indenting further lines of a text", () => {
    const prompt = boardPrompt({ board: "plans/Roadmap.canvas", cards: [{ id: "a", text: "one\ntwo" }, { id: "b", text: "file x.md" }] });
    const lines = prompt.split("\n");
    expect(lines[0]).toContain("plans/Roadmap.canvas");
    expect(lines.slice(2)).toEqual(["- a: one", "  two", "- b: file x.md"]);
  });
});

describe("the Add file to board picker", () => {
  it("names the kind of every file, \"other\" for the kinds a card has no body of its own for", () => {
    const root = "/picker";
    const paths = ["plan.canvas", "board.canvas", "a.md", "site.html", "pic.png", "main.ts", "data.csv", "book.xlsx", "paper.pdf", "nb.ipynb", "blob.bin"];
    useProjects.setState((s) => ({
      items: { ...s.items, [root]: { files: [...paths.map((path) => ({ path, isDir: false })), { path: "dir", isDir: true }] } as never },
    }));
    // The picker lists the project of the board the focused boards view shows, that board left out.
    resetBoardPanes();
    useStage.setState({ views: { pv: { id: "pv", app: "boards", root, state: {} } } as never, focused: "pv", panel: null });
    navigateBoard("pv", { root, board: "plan.canvas" });
    useBoardPanes.setState({ activePane: "pv" });
    pickFileToAdd(`${root}//plan.canvas`, { x: 0, y: 0 });
    const pick = useUi.getState().quickPick as unknown as { title: string; items: { id: string; hint: string }[] };
    expect(pick.title).toBe("Add file to board");
    expect(Object.fromEntries(pick.items.map((i) => [i.id, i.hint]))).toEqual({
      "board.canvas": "canvas",
      "a.md": "markdown",
      "site.html": "html",
      "pic.png": "image",
      "main.ts": "code",
      "data.csv": "other",
      "book.xlsx": "other",
      "paper.pdf": "other",
      "nb.ipynb": "other",
      "blob.bin": "other",
    });
  });
});

describe("board.list", () => {
  const root = "/listed";
  // The root it names is read as every action reads one, among the window's workspaces.
  let unprovide = () => {};
  beforeAll(() => {
    unprovide = provideWindowWorkspaces();
  });
  afterAll(() => unprovide());
  it("names the board shown for the project while the focus is elsewhere or in an empty boards view", () => {
    resetBoardPanes();
    useProjects.setState((s) => ({ items: { ...s.items, [root]: { files: [{ path: "a.canvas", isDir: false }, { path: "b.canvas", isDir: false }] } as never } }));
    const list = () => boardViewActions().find((a) => a.id === "board.list")!.run({ root }, {} as never) as { current: string | null; boards: string[] };
    useStage.setState({ views: { e: { id: "e", app: "boards", root: null, state: {} }, files: { id: "files", app: "files", root, state: {} } } as never, focused: "files", panel: null });
    expect(list().current).toBeNull();
    useStage.setState((s) => ({ views: { ...s.views, b1: { id: "b1", app: "boards", root, state: {} }, b2: { id: "b2", app: "boards", root, state: {} }, b3: { id: "b3", app: "boards", root, state: {} } } as never }));
    for (const v of ["b1", "b2", "b3"]) navigateBoard(v, { root, board: "b.canvas" });
    expect(list()).toMatchObject({ boards: ["a.canvas", "b.canvas"], current: "b.canvas" });
    // The focused boards view's own board counts first.
    navigateBoard("b3", { root, board: "a.canvas" });
    useStage.setState({ focused: "b3" });
    expect(list().current).toBe("a.canvas");
  });
});
