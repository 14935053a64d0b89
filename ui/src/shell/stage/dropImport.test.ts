import { beforeEach, describe, expect, it } from "vitest";
import { backend, setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../preview";
import { attachmentsFolderOf, blobName, dropPaths, importDropped, MAX_DROP_BYTES, type DroppedItem } from "./drops";

let mem = createMemoryBackend({ "notes.md": "hello", "img/a.png": "png" });
beforeEach(async () => {
  mem = createMemoryBackend({ "notes.md": "hello", "img/a.png": "png" });
  setPreviewFactory(() => mem);
  // The in-memory back end knows a project once something of it was read.
  for (const root of ["/a", "/b"]) await backend.exists(root, "notes.md");
});

/** A dropped file whose size is claimed without holding the bytes. */
function bigFile(name: string): File {
  const f = new File(["x"], name);
  Object.defineProperty(f, "size", { value: MAX_DROP_BYTES + 1 });
  return f;
}

describe("importing dropped items into a project", () => {
  it("leaves the project's own files where they are, copies other projects' and writes in-memory files", async () => {
    const items: DroppedItem[] = [
      { kind: "project", root: "/a", path: "notes.md", isDir: false, abs: "/a/notes.md" },
      { kind: "project", root: "/b", path: "notes.md", isDir: false, abs: "/b/notes.md" },
      { kind: "blob", file: new File(["hi"], "drop.txt") },
      { kind: "text", text: "ignored" },
    ];
    const out = await importDropped("/a", "in", items);
    expect(out).toEqual([
      { path: "notes.md", isDir: false, created: false },
      { path: "in/notes.md", isDir: false, created: true },
      { path: "in/drop.txt", isDir: false, created: true },
    ]);
    expect(await backend.exists("/a", "in/notes.md")).toBe(true);
  });


  it("refuses a file over 64 MiB and leaves no copies of the ones before it", async () => {
    const items: DroppedItem[] = [
      { kind: "blob", file: new File(["1"], "one.txt") },
      { kind: "blob", file: new File(["2"], "two.txt") },
      { kind: "blob", file: bigFile("three.bin") },
    ];
    await expect(importDropped("/a", "in", items)).rejects.toThrow("three.bin is too large (more than 64 MB)");
    expect(await backend.exists("/a", "in/one.txt")).toBe(false);
    expect(await backend.exists("/a", "in/two.txt")).toBe(false);
  });

  it.each([
    [{ name: "a.png", type: "image/png" }, "a.png"],
    [{ name: "", type: "image/jpeg" }, "Dropped file.jpg"],
    [{ name: "", type: "image/svg+xml" }, "Dropped file.svg"],
    [{ name: "", type: "application/pdf" }, "Dropped file"],
  ])("a dropped %j is written as %s", (file, name) => {
    expect(blobName(file)).toBe(name);
  });

  it("a nameless file that is too large says so without a name", async () => {
    await expect(importDropped("/a", "", [{ kind: "blob", file: bigFile("") }])).rejects.toThrow("The dropped file is too large (more than 64 MB)");
  });
});

describe("lasting paths", () => {
  it("project and outside items keep their paths; in-memory files have none outside the desktop", async () => {
    const items: DroppedItem[] = [
      { kind: "project", root: "/a", path: "x.md", isDir: false, abs: "/a/x.md" },
      { kind: "external", abs: "/tmp/y.png", isDir: false },
      { kind: "blob", file: new File(["z"], "z.txt") },
      { kind: "url", url: "https://example.com" },
    ];
    expect(await dropPaths(items)).toEqual(["/a/x.md", "/tmp/y.png"]);
  });

  it.each([
    ["boards/plan.canvas", "boards/attachments"],
    ["plan.canvas", "attachments"],
    ["a/b/c.canvas", "a/b/attachments"],
  ])("the attachments folder of %s is %s", (path, folder) => {
    expect(attachmentsFolderOf(path)).toBe(folder);
  });
});
