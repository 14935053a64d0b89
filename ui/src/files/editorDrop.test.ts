import { describe, expect, it } from "vitest";
import { dropHint, editorTakesDrag, planDrop, type DropMode, type EditorDrop } from "./editorDrop";
import type { DroppedItem } from "../shell/stage/drops";

const note: EditorDrop = { root: "/p", docRel: "docs/notes.md", flavor: "note" };
const code: EditorDrop = { root: "/p", docRel: "src/main.ts", flavor: "code" };
const top: EditorDrop = { root: "/p", docRel: "README.md", flavor: "note" };

describe("the hint over an editor while files are dragged", () => {
  it.each<[string, EditorDrop, DropMode, boolean, string]>([
    ["reference in a note", note, "reference", false, "Link original"],
    ["reference in code", code, "reference", true, "Insert absolute path"],
    ["copy in a note", note, "copy", false, "Copy into docs/attachments/ and link"],
    ["copy in code", code, "copy", true, "Copy into src/attachments/ and insert path"],
    ["the app's own items in a note", note, null, true, "Link  ·  Alt copy"],
    ["the app's own items in code", code, null, true, "Insert path  ·  Alt copy"],
    ["system files in a note", note, null, false, "Link  ·  copies other files into docs/attachments/"],
    ["system files at the root", top, null, false, "Link  ·  copies other files into attachments/"],
  ])("%s", (_name, drop, mode, appItems, want) => {
    expect(dropHint(drop, mode, appItems)).toBe(want);
  });
});

describe("what becomes of each dropped item", () => {
  const own: DroppedItem = { kind: "project", root: "/p", path: "img/a.png", isDir: false, abs: "/p/img/a.png" };
  const ownDir: DroppedItem = { kind: "project", root: "/p", path: "img", isDir: true, abs: "/p/img" };
  const other: DroppedItem = { kind: "project", root: "/q", path: "b.txt", isDir: false, abs: "/q/b.txt" };
  const otherDir: DroppedItem = { kind: "project", root: "/q", path: "lib", isDir: true, abs: "/q/lib" };
  const outside: DroppedItem = { kind: "external", abs: "/home/u/c.pdf", isDir: false };
  const outsideDir: DroppedItem = { kind: "external", abs: "/home/u/photos", isDir: true };
  const fleeting: DroppedItem = { kind: "external", abs: "/var/folders/x/T/com.apple.mail.drag-1/d.pdf", isDir: false };
  const url: DroppedItem = { kind: "url", url: "https://example.com/" };

  it("without modifiers, files are imported and this project's folders linked in place", () => {
    expect(planDrop(note, [own, ownDir, other, outside, url], null)?.map((p) => p.kind)).toEqual(["import", "import", "import", "import", "url"]);
  });

  it.each<[string, DroppedItem, DropMode]>([
    ["another project's folder", otherDir, null],
    ["an outside folder", outsideDir, null],
    ["an outside folder, copied", outsideDir, "copy"],
  ])("refuses %s", (_name, item, mode) => {
    expect(planDrop(note, [own, item], mode)).toBeNull();
  });

  it("in reference mode, other projects and lasting outside paths become references, folders included", () => {
    expect(planDrop(note, [own, other, otherDir, outside, outsideDir, fleeting], "reference")).toEqual([
      { kind: "import", item: own },
      { kind: "reference", abs: "/q/b.txt", isDir: false },
      { kind: "reference", abs: "/q/lib", isDir: true },
      { kind: "reference", abs: "/home/u/c.pdf", isDir: false },
      { kind: "reference", abs: "/home/u/photos", isDir: true },
      { kind: "import", item: fleeting },
    ]);
  });

  it("in reference mode, files in the system's temporary folders are copied in, not referenced", () => {
    const inTmp: DroppedItem = { kind: "external", abs: "/tmp/shot.png", isDir: false };
    const inVarTmp: DroppedItem = { kind: "external", abs: "/var/tmp/log.txt", isDir: false };
    const inTmpdir: DroppedItem = { kind: "external", abs: "/scratch/u/clip.png", isDir: false };
    expect(planDrop(note, [inTmp, inVarTmp, inTmpdir, outside], "reference", "/scratch/u")).toEqual([
      { kind: "import", item: inTmp },
      { kind: "import", item: inVarTmp },
      { kind: "import", item: inTmpdir },
      { kind: "reference", abs: "/home/u/c.pdf", isDir: false },
    ]);
    // Without $TMPDIR known, its folder is an ordinary lasting place.
    expect(planDrop(note, [inTmpdir], "reference")).toEqual([{ kind: "reference", abs: "/scratch/u/clip.png", isDir: false }]);
  });
});

describe("the drags an editor takes", () => {
  const dt = (...types: string[]) => ({ types });
  it.each([
    [["application/x-kivo-files", "text/plain"], true],
    [["Files"], true],
    [["text/uri-list", "text/html"], true],
    [["text/uri-list", "text/html", "text/plain"], false],
    [["text/plain"], false],
    [[], false],
  ])("%j → %s", (types, want) => {
    expect(editorTakesDrag(dt(...types))).toBe(want);
  });
});
