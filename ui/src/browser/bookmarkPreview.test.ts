import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { useUi } from "../shell/stores/ui";
import { createPreviewApi, setBrowserApi } from "./api";
import { removeWithUndo } from "./BookmarkScreens";
import { bookmarksOp, findNode, loadBookmarks, parentOf, useBookmarks, type BookmarkNode, type BookmarkTree } from "./bookmarks";

const add = (url: string, title?: string, parent = "bar", scripts = true) => bookmarksOp<{ node: BookmarkNode }>({ op: "add", url, ...(title ? { title } : {}), parent, scripts });

describe("the bookmarks outside the desktop app", () => {
  // One preview for the file: the screens follow the bookmarks once per loaded interface.
  beforeAll(() => {
    setBrowserApi(createPreviewApi());
    useBookmarks.setState({ tree: null });
  });
  afterAll(() => setBrowserApi(null));

  it("starts with the two roots and keeps the screens' store up to date with every change", async () => {
    const tree = await loadBookmarks();
    expect(tree.roots.map((r) => [r.id, r.title, r.children])).toEqual([
      ["bar", "Bookmarks bar", []],
      ["other", "Other bookmarks", []],
    ]);
    const first = await add("example.com/docs/");
    const folder = await bookmarksOp<{ node: BookmarkNode }>({ op: "addFolder", parent: "other", title: "  New \n folder " });
    expect(first.node).toMatchObject({ id: "m1", title: "example.com/docs/", url: "https://example.com/docs/" });
    expect(folder.node).toMatchObject({ id: "m2", title: "New folder", children: [] });
    const shown = useBookmarks.getState().tree;
    expect(findNode(shown, "m1")?.url).toBe("https://example.com/docs/");
    expect(parentOf(shown, "m2")).toEqual({ parent: "other", index: 0 });

    await bookmarksOp({ op: "move", id: "m1", parent: "m2" });
    await bookmarksOp({ op: "update", id: "m1", title: "Docs", url: "localhost:3000/x", scripts: true });
    const after = useBookmarks.getState().tree;
    expect(parentOf(after, "m1")).toEqual({ parent: "m2", index: 0 });
    expect(findNode(after, "m1")).toMatchObject({ title: "Docs", url: "http://localhost:3000/x" });
    // What the store holds is a copy: changing it changes nothing kept.
    (findNode(after, "m1") as BookmarkNode).title = "mangled";
    expect(findNode(await bookmarksOp<BookmarkTree>({ op: "get" }), "m1")?.title).toBe("Docs");
  });

  it("refuses what the back end refuses, in its words, and changes nothing then", async () => {
    const folder = (await bookmarksOp<{ node: BookmarkNode }>({ op: "addFolder", title: "Work" })).node;
    const inner = (await bookmarksOp<{ node: BookmarkNode }>({ op: "addFolder", title: "Inner", parent: folder.id })).node;
    const link = (await add("https://a.example/")).node;
    const before = await bookmarksOp<BookmarkTree>({ op: "get" });
    const refusals: [Record<string, unknown>, string][] = [
      [{ op: "remove", id: "bar" }, "the Bookmarks bar and Other bookmarks can't be removed"],
      [{ op: "move", id: "other", parent: "bar" }, "the Bookmarks bar and Other bookmarks can't be moved"],
      [{ op: "update", id: "bar", title: "x" }, "the Bookmarks bar and Other bookmarks keep their names"],
      [{ op: "move", id: folder.id, parent: folder.id }, "a folder can't move into itself"],
      [{ op: "move", id: folder.id, parent: inner.id }, "a folder can't move into itself"],
      [{ op: "move", id: link.id, parent: link.id }, "a folder can't move into itself"],
      [{ op: "move", id: link.id, parent: "nowhere" }, "no bookmark folder nowhere (list them with bookmarks.list)"],
      [{ op: "remove", id: "gone" }, "no bookmark gone (list them with bookmarks.list)"],
      [{ op: "update", id: link.id, title: "   " }, "the name is empty"],
      [{ op: "update", id: folder.id, url: "https://b.example/" }, "a folder has no address"],
      [{ op: "addFolder", title: " " }, "a folder needs a name"],
      [{ op: "add", url: "https://a.example/", parent: link.id }, `no bookmark folder ${link.id} (list them with bookmarks.list)`],
      [{ op: "add", url: "   " }, "the address is empty"],
      [{ op: "add", url: "ftp://files.example/x" }, "ftp: addresses can't be bookmarked (only web pages and files)"],
      [{ op: "add", url: "javascript:alert(1)" }, "javascript: addresses can't be bookmarked by agents"],
      [{ op: "add", url: "javascript:  ", scripts: true }, "the bookmarklet has no code"],
      [{ op: "import", source: "chrome-default" }, "import and export need the kivo app"],
      [{ op: "import", file: "/tmp/b.html", scripts: true }, "import and export need the kivo app"],
      [{ op: "export", path: "/tmp/b.html" }, "import and export need the kivo app"],
      [{ op: "rename", id: link.id }, "bookmarks: unknown variant `rename`"],
      [{ op: "update", title: "x" }, "bookmarks: missing field `id`"],
    ];
    for (const [op, sentence] of refusals) await expect(bookmarksOp(op as never), JSON.stringify(op)).rejects.toThrow(sentence);
    expect(await bookmarksOp<BookmarkTree>({ op: "get" })).toEqual(before);
    expect(await bookmarksOp({ op: "sources" })).toEqual({ sources: [] });
  });

  it("keeps bookmarklets the user adds, and names links without a title by host and path", async () => {
    const script = (await add("  javascript:alert(1)", "", "bar", true)).node;
    expect(script).toMatchObject({ title: "Bookmarklet", url: "javascript:alert(1)" });
    const plain = (await add("https://www.example.com/", "", "other", false)).node;
    expect(plain.title).toBe("www.example.com");
    const at = (await bookmarksOp<{ node: BookmarkNode }>({ op: "add", url: "https://c.example/", parent: "bar", index: 0 })).node;
    expect(parentOf(useBookmarks.getState().tree, at.id)).toEqual({ parent: "bar", index: 0 });
  });

  it("removes a folder with its contents and puts it back at its place with Undo", async () => {
    const folder = (await bookmarksOp<{ node: BookmarkNode }>({ op: "addFolder", title: "Reading" })).node;
    await add("https://a.example/", "A", folder.id);
    await add("https://b.example/", "B", folder.id);
    await add("https://c.example/", "C");
    const place = parentOf(useBookmarks.getState().tree, folder.id);
    useUi.setState({ toasts: [] });
    await removeWithUndo(folder.id);
    expect(findNode(useBookmarks.getState().tree, folder.id)).toBeNull();
    const note = useUi.getState().toasts.at(-1)!;
    expect(note.message ?? note.title).toContain("Folder “Reading” removed");
    note.action!.run();
    await new Promise((r) => setTimeout(r, 0));
    const back = useBookmarks.getState().tree;
    expect(parentOf(back, folder.id)).toEqual(place);
    expect(findNode(back, folder.id)?.children?.map((c) => c.title)).toEqual(["A", "B"]);
  });

  it("restores under Other bookmarks when the old folder went, with new ids for ids in use", async () => {
    const folder = (await bookmarksOp<{ node: BookmarkNode }>({ op: "addFolder", title: "Gone soon" })).node;
    const link = (await add("https://a.example/", "A", folder.id)).node;
    const removed = await bookmarksOp<{ removed: BookmarkNode; parent: string; index: number }>({ op: "remove", id: link.id });
    await bookmarksOp({ op: "remove", id: folder.id });
    const back = await bookmarksOp<{ node: BookmarkNode }>({ op: "restore", node: removed.removed, parent: removed.parent, index: removed.index });
    expect(back.node.id).toBe(link.id);
    expect(parentOf(useBookmarks.getState().tree, link.id)?.parent).toBe("other");
    const again = await bookmarksOp<{ node: BookmarkNode }>({ op: "restore", node: removed.removed, parent: "bar", index: 5 });
    expect(again.node.id).not.toBe(link.id);
    expect(again.node.id).toMatch(/^m\d+$/);
    await expect(bookmarksOp({ op: "restore", node: { title: "x" }, parent: "bar", index: 0 } as never)).rejects.toThrow("bookmarks: missing field `id` in struct Node");
  });

  it("searches titles and addresses by every word, with the folder path", async () => {
    const folder = (await bookmarksOp<{ node: BookmarkNode }>({ op: "addFolder", title: "Docs" })).node;
    await add("https://docs.example/api", "Client API", folder.id);
    await add("https://docs.example/guide", "Guide", folder.id);
    const found = await bookmarksOp<{ results: { title: string; path: string; folder: boolean }[] }>({ op: "search", query: "DOCS api" });
    expect(found.results).toEqual([{ id: expect.any(String), title: "Client API", url: "https://docs.example/api", folder: false, path: "Bookmarks bar › Docs" }]);
    expect((await bookmarksOp<{ results: unknown[] }>({ op: "search", query: "docs", limit: 2 })).results).toHaveLength(2);
    // A limit of 0 still answers one match.
    expect((await bookmarksOp<{ results: unknown[] }>({ op: "search", query: "docs", limit: 0 })).results).toHaveLength(1);
    // And never more than 500, whatever is asked.
    for (let i = 0; i < 501; i++) await add(`https://many.example/${i}`, `Many ${i}`, folder.id);
    expect((await bookmarksOp<{ results: unknown[] }>({ op: "search", query: "many", limit: 10000 })).results).toHaveLength(500);
  });
});
