import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { REVEAL_LABEL } from "../../shell/commands/registry";
import { createMemoryBackend, type MemoryBackend } from "../../shell/preview";
import { stashDraft } from "../../shell/stores/editors";
import { fileTextCache } from "../../shell/stores/fileText";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { registerBuiltinApps } from "../../shell/apps/builtins";
import { AppColumns } from "../../shell/stage/AppColumns";
import { columnKey, noteMeasured, resetColumns, toggleColumn } from "../../shell/stage/columns";
import { resetDocuments } from "../documents";
import FileTargetView from "./FileTargetView";

const mem: MemoryBackend = createMemoryBackend({ "notes.md": "# Notes\n", "a.txt": "plain\n", "pic.png": "\x89PNG\r\n\x1a\n\0\0\0\rIHDR" }, { label: "w1" });
setPreviewFactory(() => mem);
let root: string;
let n = 0;

beforeEach(async () => {
  resetProjects();
  fileTextCache.clear();
  root = (await useProjects.getState().open(`/t${++n}`))!;
});
afterEach(() => {
  cleanup();
  resetDocuments();
});

const mount = (path: string) =>
  render(<FileTargetView target={{ kind: "file", root, path, canvas: null }} viewerKey={`v|${root}|${path}`} onClose={() => {}} isActive={() => true} />);
const viewer = () => screen.getByTestId("file-target").getAttribute("data-viewer");
const moreItems = async () => {
  fireEvent.click(screen.getByLabelText("More"));
  return screen.findAllByRole("menuitem");
};
// A menu entry may lead with the icon copied from its button; the label is what follows it.
const labelsOf = (items: HTMLElement[]) => items.map((i) => (i.textContent ?? "").replace(/^[^\p{L}\p{N}]+/u, ""));

// Laid out as in a narrow view: the tools row ends at 150 px and each of its buttons, choice
// lists and the save status takes 60 px, one after another; a control taken out of the row takes
// none. Gives back the function that undoes it.
const narrowLayout = () => {
  const rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const row = this.closest("[data-file-tools]");
    const self = this.closest<HTMLElement>("[data-header-keep]") ?? this;
    let left = 0;
    let right = 0;
    if (this.matches("[data-file-tools]")) right = 150;
    else if (row && self.matches("button, select, [data-header-keep]") && self.style.display !== "none") {
      const placed = [...row.querySelectorAll<HTMLElement>("button, select, [data-header-keep]")].filter((el) => el.style.display !== "none");
      left = 60 * placed.indexOf(self);
      right = left + 60;
    }
    return { left, right, top: 0, bottom: 40, width: right - left, height: 40, x: left, y: 0, toJSON: () => ({}) } as DOMRect;
  });
  // The engine reports the observed sizes once it has laid them out; here, as soon as asked.
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(private readonly report: ResizeObserverCallback) {}
      observe(target: Element) {
        queueMicrotask(() => this.report([{ target } as ResizeObserverEntry], this as unknown as ResizeObserver));
      }
      unobserve() {}
      disconnect() {}
    },
  );
  return () => {
    rect.mockRestore();
    vi.unstubAllGlobals();
  };
};

describe("the focus view of one file", () => {
  it("offers the image's zoom while the image is still loading, and keeps it when the image cannot be decoded", async () => {
    mount("pic.png");
    await waitFor(() => expect(viewer()).toBe("image"));
    // No size is known yet: the page has not decoded the picture.
    expect(screen.getByTestId("status-line").textContent).toBe("");
    const zoom = screen.getByRole("button", { name: "Actual size (100%)" });
    fireEvent.click(zoom);
    expect(screen.getByRole("button", { name: "Fit to window" }).getAttribute("aria-pressed")).toBe("true");
    await waitFor(() => expect(document.querySelector("[data-testid=file-target] img")).not.toBeNull());
    fireEvent.error(document.querySelector("[data-testid=file-target] img")!);
    await waitFor(() => expect(document.querySelector("[data-testid=file-target] img")).toBeNull());
    expect(screen.getByRole("button", { name: "Fit to window" }).getAttribute("aria-pressed")).toBe("true");
  });

  it.each([
    ["the pointer", { clientX: 12, clientY: 14, detail: 1 }],
    ["the keyboard", { clientX: 0, clientY: 0, detail: 0 }],
  ])("opens the More menu under its button, from %s", async (_how, click) => {
    mount("a.txt");
    const more = await screen.findByLabelText("More");
    more.getBoundingClientRect = () => ({ x: 300, y: 8, left: 300, top: 8, right: 324, bottom: 36, width: 24, height: 28, toJSON: () => ({}) });
    fireEvent.click(more, click);
    const menu = await screen.findByRole("menu");
    await waitFor(() => expect([menu.style.left, menu.style.top]).toEqual(["300px", "36px"]));
  });

  it("shows a read-only page in the bare prototype frame, without the prototype tools", async () => {
    // Over 1 MiB: read-only, yet under the HTML viewer's own limit.
    const page = `<!doctype html><html><body><p>Big page</p>${"<!-- padding -->".repeat(70_000)}</body></html>`;
    mem.setBytes(root, "site/big.html", new TextEncoder().encode(page));
    mount("site/big.html");
    await waitFor(() => expect(screen.getByTestId("status-line").textContent).toBe("UTF-8 · large file · read-only"));
    const frame = await waitFor(() => {
      const f = document.querySelector<HTMLIFrameElement>("[data-testid=file-target] iframe");
      expect(f).not.toBeNull();
      return f!;
    });
    expect(frame.title).toBe("site/big.html");
    expect(screen.queryByRole("toolbar", { name: "Prototype tools" })).toBeNull();
    expect(screen.getByTestId("viewer-tools").childElementCount).toBe(0);
    // The shell gets the file's text as it stands, in the light scheme.
    const post = vi.spyOn(frame.contentWindow!, "postMessage").mockImplementation(() => {});
    act(() => {
      window.dispatchEvent(new MessageEvent("message", { data: { type: "kivo-shell-ready", v: 1 }, source: frame.contentWindow }));
    });
    expect(post).toHaveBeenCalledWith(expect.objectContaining({ type: "kivo-shell-doc", html: page, scheme: "light" }), "*");
  });

  it("leaves an Escape typed in the tree's drawer to the drawer, and closes on one typed elsewhere", async () => {
    registerBuiltinApps();
    resetColumns();
    const onClose = vi.fn();
    const { container } = render(
      <AppColumns app="files" column={<input aria-label="Filter files" />}>
        <FileTargetView target={{ kind: "file", root, path: "a.txt", canvas: null }} viewerKey={`v|${root}|a.txt`} onClose={onClose} isActive={() => true} />
      </AppColumns>,
    );
    await screen.findByTestId("text-editor", {}, { timeout: 5000 });
    // Too narrow to dock the tree: the toggle opens it as a drawer over the file, the field focused.
    act(() => noteMeasured(columnKey("files", "stage"), 500));
    act(() => toggleColumn("files", "stage", undefined, "files"));
    const field = screen.getByLabelText("Filter files");
    await waitFor(() => expect(document.activeElement).toBe(field));
    fireEvent.keyDown(field, { key: "Escape" });
    expect(container.querySelector("[data-column-drawer]")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByTestId("text-editor")).toBeTruthy();
    // Outside any drawer the file's Escape is its own again (the editor's field given up first).
    (document.activeElement as HTMLElement | null)?.blur();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("puts the host's own actions in the header in place of Add to board", async () => {
    render(
      <FileTargetView target={{ kind: "file", root, path: "a.txt", canvas: null }} viewerKey={`v|${root}|a.txt`} onClose={() => {}} isActive={() => true}
        actions={<button type="button">Host action</button>} />,
    );
    const header = (await screen.findByRole("button", { name: "Host action" })).closest("header")!;
    expect(header.closest("[data-testid=file-target]")).not.toBeNull();
    expect(screen.queryByTestId("add-to-board")).toBeNull();
    cleanup();
    mount("a.txt");
    expect(await screen.findByTestId("add-to-board")).toBeTruthy();
  });

  it("shows the missing-file placeholder, without modes, for a file that cannot be sniffed", async () => {
    mount("gone.md");
    await waitFor(() => expect(screen.getByTestId("file-placeholder").hasAttribute("data-missing")).toBe(true));
    expect(screen.getByTestId("file-placeholder-text").textContent).toBe("File not found");
    expect(within(screen.getByTestId("file-placeholder")).getByRole("button", { name: "Open in editor" })).toBeTruthy();
    expect(screen.queryByTestId("mode-switch")).toBeNull();
  });

  it("opens the editor on a missing file whose unsaved edits were kept, so they can be written back", async () => {
    stashDraft(root, "gone.md", "# Kept edits\n");
    mount("gone.md");
    await waitFor(() => expect(viewer()).toBe("editor"));
    const area = await screen.findByLabelText("gone.md source");
    expect((area as HTMLTextAreaElement).value).toBe("# Kept edits\n");
    await waitFor(() => expect(screen.getByTestId("deleted-bar")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Keep mine (recreate)" }));
    await waitFor(async () => expect(await mem.readText(root, "gone.md")).toBe("# Kept edits\n"));
  });

  it("does not sniff a file again while it is held in the editor", async () => {
    const sniff = vi.spyOn(mem, "sniff");
    mount("a.txt");
    await waitFor(() => expect(viewer()).toBe("editor"));
    const before = sniff.mock.calls.length;
    await act(async () => {
      await mem.writeText(root, "a.txt", "changed\n");
      fileTextCache.invalidate(root, ["a.txt"]);
    });
    await waitFor(async () => expect(((await screen.findByLabelText("a.txt source")) as HTMLTextAreaElement).value).toBe("changed\n"));
    expect(sniff.mock.calls.length).toBe(before);
    sniff.mockRestore();
  });

  it("shows the new content of a file whose folder changed on disk", async () => {
    // A folder replaced from outside is reported as the folder alone, not file by file.
    mem.setBytes(root, "docs/blob.bin", new Uint8Array(10));
    mount("docs/blob.bin");
    await waitFor(() => expect(screen.getByTestId("status-line").textContent).toBe("10 bytes"));
    await act(async () => {
      mem.setBytes(root, "docs/blob.bin", new Uint8Array(12));
      fileTextCache.invalidate(root, ["docs"]);
    });
    await waitFor(() => expect(screen.getByTestId("status-line").textContent).toBe("12 bytes"));
  });

  it("shows the loading state while a changed file's new answer is on its way, and ignores an older key's late answer", async () => {
    mem.setBytes(root, "docs/late.bin", new Uint8Array(10));
    mount("docs/late.bin");
    await waitFor(() => expect(screen.getByTestId("status-line").textContent).toBe("10 bytes"));
    // The next two sniffs answer only when the test lets them.
    const real = mem.sniff.bind(mem);
    const pending: Array<() => void> = [];
    const sniff = vi.spyOn(mem, "sniff").mockImplementation((...args: Parameters<typeof mem.sniff>) =>
      new Promise((resolve) => pending.push(() => resolve(real(...args)))));
    const change = async (size: number) =>
      act(async () => {
        mem.setBytes(root, "docs/late.bin", new Uint8Array(size));
        fileTextCache.invalidate(root, ["docs/late.bin"]);
      });
    await change(12);
    await waitFor(() => expect(pending.length).toBe(1));
    expect(screen.queryByTestId("file-info")).toBeNull();
    expect(within(screen.getByTestId("file-target")).getByRole("progressbar")).toBeTruthy();
    await change(14);
    await waitFor(() => expect(pending.length).toBe(2));
    // The answer for the older key (read now: 14 bytes) comes first and is not shown.
    await act(async () => pending[0]!());
    expect(screen.queryByTestId("file-info")).toBeNull();
    await act(async () => pending[1]!());
    await waitFor(() => expect(screen.getByTestId("status-line").textContent).toBe("14 bytes"));
    sniff.mockRestore();
  });

  it("names the board it looks at on the breadcrumb, or Board without one, and the breadcrumb closes the focus", async () => {
    const onClose = vi.fn();
    const { unmount } = render(<FileTargetView target={{ kind: "file", root, path: "a.txt", canvas: `${root}//plans/road map.canvas` }} viewerKey={`v|${root}|a.txt`} onClose={onClose} isActive={() => true} />);
    const back = await screen.findByTestId("back-to-board");
    expect(back.textContent).toBe("road map");
    expect(back.getAttribute("title")).toBe("Back to board (Esc)");
    fireEvent.click(back);
    expect(onClose).toHaveBeenCalledTimes(1);
    unmount();
    mount("a.txt");
    expect((await screen.findByTestId("back-to-board")).textContent).toBe("Board");
  });

  it("keeps the header to one line: the tools that do not fit go into the More actions menu, and Close stays", async () => {
    const restore = narrowLayout();
    try {
      mount("a.txt");
      await waitFor(() => expect(viewer()).toBe("editor"));
      const header = screen.getByTestId("file-target").querySelector("header")!;
      expect(header.className).toContain("h-10");
      expect(header.className).not.toContain("flex-wrap");
      const more = await screen.findByRole("button", { name: /^More actions \(\d+\)$/ });
      // Measured again once the save status has come into the row.
      await waitFor(() => {
        const hidden = [...header.querySelectorAll("[data-file-tools] button[data-overflowed]")];
        expect(hidden.length).toBeGreaterThan(0);
        expect(more.getAttribute("aria-label")).toBe(`More actions (${hidden.length})`);
      });
      const close = screen.getByRole("button", { name: "Close" });
      expect(close.hasAttribute("data-overflowed")).toBe(false);
      fireEvent.click(more);
      const items = labelsOf(await screen.findAllByRole("menuitem"));
      expect(items).toContain("Open in editor");
      expect(items).toContain(REVEAL_LABEL);
      expect(items).not.toContain("Close");
    } finally {
      restore();
    }
  });

  it("offers a page's device presets in the More actions menu of a narrow header, in their order, the chosen one checked", async () => {
    const restore = narrowLayout();
    try {
      mem.setBytes(root, "site/page.html", new TextEncoder().encode("<!doctype html><html><body><p>page</p></body></html>"));
      mount("site/page.html");
      const device = await screen.findByRole<HTMLSelectElement>("combobox", { name: "Device" });
      await waitFor(() => expect(device.hasAttribute("data-overflowed")).toBe(true));
      fireEvent.click(await screen.findByRole("button", { name: /^More actions \(\d+\)$/ }));
      const menu = await screen.findByRole("menu");
      const entries = [...menu.querySelectorAll<HTMLElement>('[role^="menuitem"]')];
      const presets = ["Responsive", "Mobile 390×844", "Tablet 820×1180", "Desktop 1440×900"];
      const shown = entries.map((e) => [(e.textContent ?? "").replace("✓", "").trim(), e.getAttribute("aria-checked")]);
      const at = shown.findIndex(([label]) => label === presets[0]);
      expect(shown.slice(at, at + 4)).toEqual(presets.map((p, i) => [p, String(i === 0)]));
      fireEvent.click(entries[at + 1]!);
      await waitFor(() => expect(device.value).toBe("mobile"));
      expect(screen.getByTestId("device-caption").textContent).toMatch(/^390 × 844 · \d+%$/);
    } finally {
      restore();
    }
  });

  it("keeps the save status in sight in a narrow header, right after the status line, and it follows the edits", async () => {
    const restore = narrowLayout();
    try {
      mount("notes.md");
      await waitFor(() => expect(viewer()).toBe("editor"));
      await screen.findByRole("button", { name: /^More actions \(\d+\)$/ });
      const row = screen.getByTestId("file-target").querySelector<HTMLElement>("[data-file-tools]")!;
      const badge = screen.getByTestId("save-status");
      const kept = badge.closest<HTMLElement>("[data-header-keep]")!;
      expect(kept.parentElement).toBe(row);
      expect(kept.previousElementSibling).toBe(screen.getByTestId("status-line"));
      // The actions after it are cut first; then the mode switch before it gives way from its
      // end until it fits: 60 px for "Preview", 60 for the status, within the row's 150.
      const modes = within(screen.getByTestId("mode-switch")).getAllByRole("radio", { hidden: true });
      await waitFor(() => expect(modes.map((m) => m.hasAttribute("data-overflowed"))).toEqual([false, true, true]));
      expect(modes.map((m) => m.style.display)).toEqual(["", "none", "none"]);
      expect(kept.getBoundingClientRect().right).toBeLessThanOrEqual(parseFloat(row.style.maxWidth));
      for (const name of ["Open in editor", REVEAL_LABEL]) expect(screen.getByRole("button", { name, hidden: true }).hasAttribute("data-overflowed")).toBe(true);
      fireEvent.click(screen.getByRole("button", { name: /^More actions \(\d+\)$/ }));
      const menu = await screen.findByRole("menu");
      const items = labelsOf([...menu.querySelectorAll<HTMLElement>('[role^="menuitem"]')]);
      expect(items.slice(0, 2).map((i) => i.replace("✓", "").trim())).toEqual(["Split", "Source"]);
      expect(items).toContain("Open in editor");
      fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });

      expect(badge.textContent).toBe("Saved");
      const area = (await screen.findByLabelText("notes.md source")) as HTMLTextAreaElement;
      fireEvent.change(area, { target: { value: "# Notes, edited\n" } });
      await waitFor(() => expect(screen.getByTestId("save-status").textContent).toBe("Unsaved"));
      expect(screen.getByTestId("save-status").getAttribute("title")).toMatch(/S to save$/);
      await waitFor(() => expect(screen.getByTestId("save-status").textContent).toBe("Saved"), { timeout: 3000 });
      expect(await mem.readText(root, "notes.md")).toBe("# Notes, edited\n");
    } finally {
      restore();
    }
  });

  it("puts the mode switch in the middle of the header, before the status line", async () => {
    mount("notes.md");
    await waitFor(() => expect(screen.getByTestId("mode-switch")).toBeTruthy());
    const switcher = screen.getByTestId("mode-switch");
    const status = screen.getByTestId("status-line");
    expect(switcher.compareDocumentPosition(status) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("offers the file's own app only in the viewers embedded here, and marks the hex entry with the binary symbol", async () => {
    mem.setBytes(root, "blob.bin", new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]));
    mount("blob.bin");
    await waitFor(() => expect(viewer()).toBe("binary"));
    expect(screen.getByTestId("status-line").textContent).toBe("10 bytes");
    const items = await moreItems();
    expect(labelsOf(items)).not.toContain("Open in default app");
    const hex = items.find((i) => i.textContent === "Open as hex")!;
    expect(hex.querySelector('[data-icon="binary"]')).not.toBeNull();
    fireEvent.click(hex);
    await waitFor(() => expect(viewer()).toBe("hex"));
    expect(labelsOf(await moreItems())).toContain("Open in default app");
  });

  it("keeps the file's own app out of the editor's menu", async () => {
    mount("notes.md");
    await waitFor(() => expect(viewer()).toBe("editor"));
    expect(labelsOf(await moreItems())).not.toContain("Open in default app");
  });
});
