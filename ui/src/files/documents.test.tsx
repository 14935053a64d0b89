// Ending an edit conflict of an open document as its banner does: the editor's text written
// over the disk, or the disk's text taken, and nothing when there is no conflict.
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../native";
import { createMemoryBackend } from "../shell/preview";
import { fileTextCache } from "../shell/stores/fileText";
import { resolveConflict, useTextDocument, type TextDocument } from "./documents";

const ROOT = "/home/me/notes";
const mem = createMemoryBackend({ "notes/a.md": "# a\n", "notes/b.md": "# b\n", "notes/c.md": "# c\n" }, { label: "main" });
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
