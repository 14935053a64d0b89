// A view of a file through the shared text cache, rendered for real: what it shows after
// the project's texts were dropped from the cache while it was still on screen.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../preview";
import { fileTextCache, prefetchText, useFileText } from "./fileText";

const ROOT = "/home/me/cleared";
const mem = createMemoryBackend({ "notes/a.md": "first\n", "notes/b.md": "first\n", "notes/c.md": "first\n" }, { label: "main" });
setPreviewFactory(() => mem);
afterEach(() => cleanup());

function View({ root, path }: { root: string; path: string }) {
  const t = useFileText(root, path);
  return <div data-testid="view">{t.loading ? "loading" : t.error !== undefined ? `error: ${t.error}` : t.text}</div>;
}

describe("a view of a file whose project's texts were cleared", () => {
  it.each<[string, string, (root: string) => void]>([
    ["its project is cleared", "notes/a.md", (root) => fileTextCache.clearRoot(root)],
    ["the whole cache is cleared", "notes/b.md", () => fileTextCache.clear()],
  ])("reads the file again and shows it when %s", async (_what, path, drop) => {
    const reads = vi.spyOn(mem, "readText");
    render(<View root={ROOT} path={path} />);
    await waitFor(() => expect(screen.getByTestId("view").textContent).toBe("first\n"));
    expect(reads).toHaveBeenCalledTimes(1);
    await mem.writeText(ROOT, path, "second\n");
    act(() => drop(ROOT));
    // The render the clear caused is the one that reads again: the new text comes in,
    // not an endless "loading".
    await waitFor(() => expect(screen.getByTestId("view").textContent).toBe("second\n"));
    expect(reads).toHaveBeenCalledTimes(2);
    reads.mockRestore();
  });

  it("leaves a view of another project alone", async () => {
    const reads = vi.spyOn(mem, "readText");
    render(<View root="/home/me/other" path="notes/c.md" />);
    await waitFor(() => expect(screen.getByTestId("view").textContent).toBe("first\n"));
    act(() => fileTextCache.clearRoot(ROOT));
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.getByTestId("view").textContent).toBe("first\n");
    expect(reads).toHaveBeenCalledTimes(1);
    reads.mockRestore();
  });
});

describe("a view of a file whose read is still pending when its entry is evicted", () => {
  it("is told when that read ends, reads again and shows the text", async () => {
    const root = "/home/me/evicted";
    await mem.writeText(root, "slow.md", "slow text\n");
    const real = mem.readText.bind(mem);
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let slowReads = 0;
    const reads = vi.spyOn(mem, "readText").mockImplementation(async (r, path, options) => {
      if (path === "slow.md" && slowReads++ === 0) await held;
      return real(r, path, options);
    });
    render(<View root={root} path="slow.md" />);
    expect(screen.getByTestId("view").textContent).toBe("loading");
    // Three hundred other texts stored after it push its entry out of the cache.
    act(() => {
      for (let i = 0; i < 300; i++) prefetchText(root, `other-${i}.md`);
    });
    await act(async () => {
      release();
      await held;
    });
    await waitFor(() => expect(screen.getByTestId("view").textContent).toBe("slow text\n"));
    expect(slowReads).toBe(2);
    reads.mockRestore();
  });
});
