// Ending an edit conflict of an open document as its banner does: the editor's text written
// over the disk, or the disk's text taken, and nothing when there is no conflict.
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../native";
import { createMemoryBackend } from "../shell/preview";
import { markMoving, stashDraft } from "../shell/stores/editors";
import { fileTextCache } from "../shell/stores/fileText";
import { resolveConflict, useTextDocument, type TextDocument } from "./documents";

const ROOT = "/home/me/notes";
const mem = createMemoryBackend(
  {
    "notes/a.md": "# a\n",
    "notes/b.md": "# b\n",
    "notes/c.md": "# c\n",
    ...Object.fromEntries(Array.from({ length: 8 }, (_, i) => [`disk/f${i}.md`, "on disk\n"])),
  },
  { label: "main" },
);
setPreviewFactory(() => mem);
afterEach(() => cleanup());

let latest: TextDocument | null = null;
function Probe({ path }: { path: string }) {
  latest = useTextDocument(ROOT, path);
  return null;
}

async function inConflict(path: string, disk: string): Promise<void> {
  render(<Probe path={path} />);
  await waitFor(() => expect(latest?.draft).not.toBeNull());
  act(() => latest!.setDraft("mine\n"));
  // Another program writes the file while the edit is not saved yet.
  await mem.writeText(ROOT, path, disk);
  act(() => fileTextCache.invalidate(ROOT, [path]));
  await waitFor(() => expect(latest!.conflict).toBe(true));
}

describe("resolving an edit conflict", () => {
  it("keeping mine writes the editor's text over the disk", async () => {
    await inConflict("notes/a.md", "theirs\n");
    await act(async () => expect(await resolveConflict(ROOT, "notes/a.md", "mine")).toBe(true));
    expect(await mem.readText(ROOT, "notes/a.md")).toBe("mine\n");
    expect(latest!.conflict).toBe(false);
    // Once resolved there is nothing left to resolve.
    expect(await resolveConflict(ROOT, "notes/a.md", "mine")).toBe(false);
  });

  it("keeping the disk's text drops the edits", async () => {
    await inConflict("notes/b.md", "theirs\n");
    await act(async () => expect(await resolveConflict(ROOT, "notes/b.md", "disk")).toBe(true));
    expect(latest!.draft).toBe("theirs\n");
    expect(latest!.conflict).toBe(false);
  });

  it("keeping mine passes a failed write back to the caller and keeps the conflict", async () => {
    await inConflict("notes/c.md", "theirs\n");
    const write = vi.spyOn(mem, "writeText").mockRejectedValueOnce("the disk is full");
    await act(async () => {
      await expect(resolveConflict(ROOT, "notes/c.md", "mine")).rejects.toThrow("the disk is full");
    });
    write.mockRestore();
    expect(await mem.readText(ROOT, "notes/c.md")).toBe("theirs\n");
    expect(latest!.saveError).toBe("the disk is full");
    expect(latest!.conflict).toBe(true);
    // Trying again once the disk takes writes succeeds, and the earlier failure is not reported.
    await act(async () => expect(await resolveConflict(ROOT, "notes/c.md", "mine")).toBe(true));
    expect(await mem.readText(ROOT, "notes/c.md")).toBe("mine\n");
    expect(latest!.saveError).toBeNull();
  });

  it("a file no editor holds has no conflict", async () => {
    expect(await resolveConflict(ROOT, "notes/none.md", "mine")).toBe(false);
  });
});

describe("an open document follows the file's cache entry", () => {
  let n = 0;
  const next = () => `disk/f${n++}.md`;
  async function opened(path: string) {
    render(<Probe path={path} />);
    await waitFor(() => expect(latest?.draft).toBe("on disk\n"));
  }
  const outside = async (path: string, change: () => Promise<void>) => {
    await change();
    act(() => fileTextCache.invalidate(ROOT, [path]));
  };

  // Each case: what the editor holds, what happens on disk, and what the editor then shows.
  it.each<[string, string | null, "write" | "delete", { draft: string | null; conflict: boolean; deleted: boolean }]>([
    ["without edits, a change on disk is taken", null, "write", { draft: "theirs\n", conflict: false, deleted: false }],
    ["with unsaved edits, a change on disk is a conflict", "mine\n", "write", { draft: "mine\n", conflict: true, deleted: false }],
    ["with unsaved edits, a deletion marks the document deleted", "mine\n", "delete", { draft: "mine\n", conflict: false, deleted: true }],
  ])("%s", async (_name, edit, change, want) => {
    const path = next();
    await opened(path);
    if (edit !== null) act(() => latest!.setDraft(edit));
    await outside(path, () => (change === "write" ? mem.writeText(ROOT, path, "theirs\n") : mem.trash(ROOT, path)));
    await waitFor(() => expect({ draft: latest!.draft, conflict: latest!.conflict, deleted: latest!.deleted }).toEqual(want));
    // A blocked document's automatic save does not run: the disk keeps what the other program left.
    await act(() => new Promise((r) => setTimeout(r, 800)));
    expect(await mem.readText(ROOT, path).catch(() => null)).toBe(change === "write" ? "theirs\n" : null);
  });

  it("reads nothing of its own: the cache's one read serves it", async () => {
    const path = next();
    await opened(path);
    const read = vi.spyOn(mem, "readText");
    await outside(path, () => mem.writeText(ROOT, path, "theirs\n"));
    await waitFor(() => expect(latest!.draft).toBe("theirs\n"));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(read).toHaveBeenCalledTimes(1);
    read.mockRestore();
  });

  it("a file being renamed is not marked deleted when its old name goes", async () => {
    const path = next();
    await opened(path);
    act(() => latest!.setDraft("mine\n"));
    const done = markMoving(ROOT, path);
    await outside(path, () => mem.trash(ROOT, path));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(latest!.deleted).toBe(false);
    done();
  });

  it("a missing file shows the cache's read error; with edits kept for it, they come back as deleted", async () => {
    render(<Probe path="disk/never.md" />);
    await waitFor(() => expect(latest!.loadError).toMatch(/never\.md/));
    expect(latest!.loading).toBe(false);
    expect(latest!.draft).toBeNull();
    cleanup();
    stashDraft(ROOT, "disk/gone.md", "kept\n");
    render(<Probe path="disk/gone.md" />);
    await waitFor(() => expect(latest!.draft).toBe("kept\n"));
    expect(latest!.deleted).toBe(true);
    expect(latest!.status).toBe("unsaved");
  });

  it("a new version of the same text counts: the file found gone by a save is there again", async () => {
    const path = next();
    await opened(path);
    // The save finds no file (another program had it away for a moment); the cache still holds its text.
    const write = vi.spyOn(mem, "writeTextIfUnchanged").mockResolvedValueOnce({ written: false, disk: null });
    act(() => latest!.setDraft("mine\n"));
    await waitFor(() => expect(latest!.deleted).toBe(true), { timeout: 3000 });
    write.mockRestore();
    // The file is back with the text the cache held: the cache reads it again, at a new version.
    act(() => fileTextCache.invalidate(ROOT, [path]));
    await waitFor(() => expect(latest!.deleted).toBe(false));
    expect(latest!.draft).toBe("mine\n");
  });
});
