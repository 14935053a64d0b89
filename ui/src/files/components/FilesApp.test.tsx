import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { fileTextCache } from "../../shell/stores/fileText";
import { createMemoryBackend, type MemoryBackend } from "../../shell/preview";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { useStage } from "../../shell/stage";
import { noteMeasured, resetColumns } from "../../shell/stage/columns";
import { registerBuiltinApps } from "../../shell/apps/builtins";
import { resetToasts, useUi } from "../../shell/stores/ui";
import { createUntitled, loadUntitled, resetUntitledForTests, useUntitled } from "../untitled";
import { resetDocuments } from "../documents";
import FilesApp from "./FilesApp";
import FocusView from "./FocusView";
import { TEXT_COMMIT_MS } from "./CardFocus";
import { useBoardDocs } from "../../boards/store";
import { DialogHost } from "../../shell/notices/DialogHost";
import { setCommandHooks } from "../../shell/commands/hooks";
import { installFileFocusRouting } from "../../shell/window/fileFocus";
import { filesArea } from "../area";
import { openFileIn, treeSelectionOf } from "../views";
import { defaultNewFileTarget } from "../newFileTarget";

const FILES = {
  "src/main.ts": "export const x = <b>1</b>;\n",
  "notes.md": "# Notes\n",
  "data.csv": "a,b\n1,2\n",
};

// The back end is picked once per page, so every test opens a project of its own.
const mem: MemoryBackend = createMemoryBackend(FILES, { label: "w1" });
setPreviewFactory(() => mem);
let root: string;
let n = 0;
const VIEW = "files-1";

// The view is as wide as a window's stage, so the tree docks beside the file; a test of a
// narrow view sets its own width.
let hostWidth = 1200;
const rectOf = HTMLElement.prototype.getBoundingClientRect;
HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
  if (!this.hasAttribute("data-app-columns")) return rectOf.call(this);
  return { left: 64, top: 0, right: 64 + hostWidth, bottom: 700, width: hostWidth, height: 700, x: 64, y: 0, toJSON: () => ({}) } as DOMRect;
};

beforeEach(async () => {
  hostWidth = 1200;
  registerBuiltinApps();
  resetColumns();
  resetProjects();
  resetToasts();
  fileTextCache.clear();
  localStorage.clear();
  root = (await useProjects.getState().open(`/p${++n}`))!;
  useStage.setState((s) => ({ views: { ...s.views, [VIEW]: { id: VIEW, app: "files", root, pinned: false, state: { byRoot: {} } } }, focused: VIEW }));
});
const undoAfter: (() => void)[] = [];
/** Undoes an installation after the test, passed or failed. */
const afterEachOnce = (off: () => void) => undoAfter.push(off);
afterEach(() => {
  for (const off of undoAfter.splice(0)) off();
  cleanup();
  resetUntitledForTests();
  resetDocuments();
});

async function openRow(container: HTMLElement, path: string) {
  const parts = path.split("/");
  for (let i = 1; i < parts.length; i++) {
    const dir = parts.slice(0, i).join("/");
    const row = await waitFor(() => {
      const el = container.querySelector(`[data-path="${dir}"]`);
      expect(el).not.toBeNull();
      return el as HTMLElement;
    });
    if (row.getAttribute("aria-expanded") !== "true") fireEvent.click(row);
  }
  const row = await waitFor(() => {
    const el = container.querySelector(`[data-path="${path}"]`);
    expect(el).not.toBeNull();
    return el as HTMLElement;
  });
  fireEvent.click(row);
}

const viewer = () => screen.getByTestId("file-target").getAttribute("data-viewer");
// A CSV file opens in the editor, its preview the table: the view names the table viewer only
// until the file's text is in, so the table drawn is what shows it. The table viewer loads on
// first use, its first import compiled on demand, which on a loaded machine takes seconds.
const tableShown = () => waitFor(() => expect(document.querySelector('[data-testid="file-target"] [role="table"]')).not.toBeNull(), { timeout: 5000 });

// These tests wait on real autosave delays; a loaded machine needs room beyond the default.
describe("files view", { timeout: 20_000 }, () => {
  it("opens a text file in the editor and saves typing 700 ms later", async () => {
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    await openRow(container, "src/main.ts");
    // The first file opened loads the editor's modules; a loaded machine needs more than a second.
    const editor = (await screen.findByTestId("text-editor", {}, { timeout: 5000 })) as HTMLTextAreaElement;
    expect(editor.value).toBe(FILES["src/main.ts"]);
    expect(editor.getAttribute("data-language")).toBe("typescript");
    expect(editor.getAttribute("aria-label")).toBe("main.ts source");
    // Markup in a file stays text.
    expect(container.querySelector("[data-testid=file-target] b")).toBeNull();
    expect(screen.getByTestId("file-title").textContent).toBe("main.ts");

    fireEvent.change(editor, { target: { value: "export const x = 2;\n" } });
    expect(screen.getByTestId("save-status").getAttribute("data-status")).toBe("unsaved");
    await new Promise((r) => setTimeout(r, 300));
    expect(await mem.readText(root, "src/main.ts")).toBe(FILES["src/main.ts"]);
    await waitFor(() => expect(screen.getByTestId("save-status").getAttribute("data-status")).toBe("saved"), { timeout: 5000 });
    expect(await mem.readText(root, "src/main.ts")).toBe("export const x = 2;\n");
  });

  it("shows the conflict bar when the file changes on disk under unsaved edits, and keeps both sides", async () => {
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    await openRow(container, "notes.md");
    const editor = (await screen.findByTestId("text-editor")) as HTMLTextAreaElement;
    fireEvent.change(editor, { target: { value: "# Mine\n" } });
    await act(async () => {
      await mem.writeText(root, "notes.md", "# Theirs\n");
      fileTextCache.invalidate(root, ["notes.md"]);
    });
    const bar = await screen.findByTestId("conflict-bar");
    expect(bar.textContent).toContain("This file changed on disk.");
    expect(bar.textContent).toContain("Autosave is paused.");
    await new Promise((r) => setTimeout(r, 900));
    // Autosave did not overwrite the outside change.
    expect(await mem.readText(root, "notes.md")).toBe("# Theirs\n");
    expect(editor.value).toBe("# Mine\n");
    fireEvent.click(screen.getByText("Keep mine"));
    await waitFor(async () => expect(await mem.readText(root, "notes.md")).toBe("# Mine\n"));
    await waitFor(() => expect(screen.queryByTestId("conflict-bar")).toBeNull());
  });

  it("an outside write that lands while an automatic save runs is kept, and shows the conflict bar", async () => {
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    await openRow(container, "notes.md");
    const editor = (await screen.findByTestId("text-editor")) as HTMLTextAreaElement;
    // Another program writes while the save is under way: after any look at the disk,
    // before the compare-and-write step.
    const { readText, writeTextIfUnchanged } = mem;
    let raced = false;
    const race = async () => {
      if (raced) return;
      raced = true;
      await writeText.call(mem, root, "notes.md", "# Theirs\n");
    };
    const writeText = mem.writeText;
    mem.readText = async (...args) => {
      const answer = await readText.apply(mem, args);
      if (args[1] === "notes.md") await race();
      return answer;
    };
    mem.writeTextIfUnchanged = async (...args) => {
      await race();
      return writeTextIfUnchanged.apply(mem, args);
    };
    try {
      fireEvent.change(editor, { target: { value: "# Mine\n" } });
      await screen.findByTestId("conflict-bar", {}, { timeout: 5000 });
      expect(raced).toBe(true);
      expect(await readText.call(mem, root, "notes.md")).toBe("# Theirs\n");
      expect(editor.value).toBe("# Mine\n");
    } finally {
      mem.readText = readText;
      mem.writeTextIfUnchanged = writeTextIfUnchanged;
    }
  });

  it("shows the deleted bar when the file goes under unsaved edits, and recreates it on request", async () => {
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    await openRow(container, "notes.md");
    const editor = (await screen.findByTestId("text-editor")) as HTMLTextAreaElement;
    fireEvent.change(editor, { target: { value: "# Kept\n" } });
    await act(async () => {
      await mem.trash(root, "notes.md");
      fileTextCache.invalidate(root, ["notes.md"]);
    });
    const bar = await screen.findByTestId("deleted-bar");
    expect(bar.textContent).toContain("This file was deleted on disk.");
    await new Promise((r) => setTimeout(r, 900));
    expect(await mem.exists(root, "notes.md")).toBe(false);
    fireEvent.click(screen.getByText("Keep mine (recreate)"));
    await waitFor(async () => expect(await mem.exists(root, "notes.md")).toBe(true));
    expect(await mem.readText(root, "notes.md")).toBe("# Kept\n");
    await waitFor(() => expect(screen.queryByTestId("deleted-bar")).toBeNull());
  });

  it("reloads quietly when the file changes on disk without unsaved edits", async () => {
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    await openRow(container, "notes.md");
    const editor = (await screen.findByTestId("text-editor")) as HTMLTextAreaElement;
    await act(async () => {
      await mem.writeText(root, "notes.md", "# Changed\n");
      fileTextCache.invalidate(root, ["notes.md"]);
    });
    await waitFor(() => expect(editor.value).toBe("# Changed\n"));
    expect(screen.queryByTestId("conflict-bar")).toBeNull();
  });

  it.each<[string, Uint8Array, string, string | RegExp]>([
    ["blob.bin", new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]), "binary", /^17 bytes$/],
    ["photo.png", new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]), "image", ""],
  ])("shows %s in the %s viewer", async (path, bytes, expected, status) => {
    mem.setBytes(root, path, bytes);
    await useProjects.getState().refresh(root);
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    await openRow(container, path);
    await waitFor(() => expect(viewer()).toBe(expected));
    if (status) await waitFor(() => expect(screen.getByTestId("status-line").textContent).toMatch(status));
    // The file-info card names the type beside the size.
    if (expected === "binary") expect(screen.getByTestId("file-info").textContent).toContain("BIN file · 17 bytes");
  });

  it("shows a binary file's 17 bytes as two hex rows", async () => {
    mem.setBytes(root, "blob.bin", new Uint8Array([0, ...Array.from({ length: 16 }, (_, i) => 0x41 + i)]));
    await useProjects.getState().refresh(root);
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    await openRow(container, "blob.bin");
    await waitFor(() => expect(viewer()).toBe("binary"));
    fireEvent.click(screen.getByLabelText("More"));
    fireEvent.click(await screen.findByText("Open as hex"));
    await waitFor(() => expect(container.querySelector('[data-hex-row="1"]')?.textContent?.length ?? 0).toBeGreaterThan(8));
    expect(container.querySelectorAll("[data-hex-row]").length).toBe(2);
    const rows = [...container.querySelectorAll("[data-hex-row]")].map((r) => r.textContent);
    expect(rows[0]).toBe("00000000  00 41 42 43 44 45 46 47  48 49 4a 4b 4c 4d 4e 4f  .ABCDEFGHIJKLMNO");
    expect(rows[1]!.startsWith("00000010  50 ")).toBe(true);
    expect(rows[1]!.endsWith("  P")).toBe(true);
    expect(screen.getByTestId("status-line").textContent).toBe("17 bytes · read-only");
  });

  it.each<[string, string, string, boolean]>([
    ["a board with cards", JSON.stringify({ nodes: [{ id: "a", type: "text", text: "# Hello board", x: 0, y: 0, width: 200, height: 80 }, { id: "b", type: "file", file: "notes.md", x: 300, y: 0, width: 200, height: 80 }], edges: [{ id: "e", fromNode: "a", toNode: "b" }] }), "canvas-preview", true],
    ["an empty board", '{"nodes":[],"edges":[]}', "canvas-empty", true],
    ["a broken board", "{ not json", "canvas-invalid", false],
  ])("shows %s in the board preview", async (_what, text, shown, opens) => {
    await mem.writeText(root, "plan.canvas", text);
    const asked: [string, string, boolean | undefined][] = [];
    setCommandHooks({ navigateBoard: (r, b, asChild) => asked.push([r, b, asChild]) });
    useStage.getState().setViewState(VIEW, { byRoot: { [root]: { kind: "file", root, path: "plan.canvas", canvas: null } } });
    render(<FilesApp viewId={VIEW} visible />);
    await screen.findByTestId(shown, {}, { timeout: 5000 });
    expect(viewer()).toBe("canvas");
    const open = screen.getByTestId("open-board") as HTMLButtonElement;
    expect(open.textContent).toBe("Open board");
    await waitFor(() => expect(open.disabled).toBe(!opens));
    if (shown === "canvas-preview") {
      expect(screen.getByTestId("canvas-drawing").getAttribute("aria-label")).toBe("Board with 2 cards");
      expect(screen.getByTestId("canvas-preview").textContent).toContain("Hello board");
      expect(screen.getByTestId("canvas-preview").textContent).toContain("notes.md");
    }
    if (opens) {
      fireEvent.click(open);
      expect(asked).toEqual([[root, "plan.canvas", true]]);
      // The focus closed: the view no longer holds the board file.
      await waitFor(() => expect(screen.queryByTestId("file-target")).toBeNull());
    }
  });

  it("redraws the board preview when the board changes on disk", async () => {
    await mem.writeText(root, "plan.canvas", '{"nodes":[],"edges":[]}');
    useStage.getState().setViewState(VIEW, { byRoot: { [root]: { kind: "file", root, path: "plan.canvas", canvas: null } } });
    render(<FilesApp viewId={VIEW} visible />);
    await screen.findByTestId("canvas-empty", {}, { timeout: 5000 });
    await act(async () => {
      await mem.writeText(root, "plan.canvas", JSON.stringify({ nodes: [{ id: "a", type: "text", text: "Later", x: 0, y: 0, width: 100, height: 50 }], edges: [] }));
      fileTextCache.invalidate(root, ["plan.canvas"]);
    });
    await waitFor(() => expect(screen.getByTestId("canvas-drawing").getAttribute("aria-label")).toBe("Board with 1 card"), { timeout: 5000 });
  });

  it("shows the app-wide focus over a board, and closes it from the board button or Escape", async () => {
    const { container, rerender } = render(<FocusView boardName="roadmap" isActive={() => true} />);
    expect(container.innerHTML).toBe("");
    act(() => useUi.getState().setFocus({ kind: "node", board: `${root}//b.canvas`, nodeId: "n1" }));
    expect(container.innerHTML).toBe("");
    act(() => useUi.getState().setFocus({ kind: "file", root, path: "notes.md", canvas: null }));
    rerender(<FocusView boardName="roadmap" isActive={() => true} />);
    await screen.findByTestId("text-editor", {}, { timeout: 5000 });
    expect(screen.getByTestId("focus-overlay")).toBeTruthy();
    expect(screen.getByTestId("file-title").textContent).toBe("notes.md");
    const back = screen.getByTestId("back-to-board");
    expect(back.textContent).toBe("roadmap");
    expect(back.getAttribute("title")).toBe("Back to board (Esc)");
    fireEvent.click(back);
    expect(useUi.getState().focus).toBeNull();
    await waitFor(() => expect(screen.queryByTestId("focus-overlay")).toBeNull());

    // Without a board the button reads "Board"; Escape closes the focus.
    rerender(<FocusView boardName={null} isActive={() => true} />);
    act(() => useUi.getState().setFocus({ kind: "file", root, path: "data.csv", canvas: null }));
    expect((await screen.findByTestId("back-to-board")).textContent).toBe("Board");
    await tableShown();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(useUi.getState().focus).toBeNull();
  });

  it("edits a board's text card in focus mode: one undo step, written 250 ms after typing, closed when the card goes", async () => {
    const board = { nodes: [{ id: "t1", type: "text", text: "# Plan\nfirst", x: 0, y: 0, width: 200, height: 100 }, { id: "l1", type: "link", url: "https://example.org/x", x: 300, y: 0, width: 200, height: 100 }, { id: "f1", type: "file", file: "data.csv", x: 0, y: 300, width: 200, height: 100 }], edges: [] };
    await mem.writeText(root, "plan.canvas", JSON.stringify(board));
    const key = `${root}//plan.canvas`;
    await useBoardDocs.getState().open(key);
    const textOf = () => useBoardDocs.getState().docs[key]!.data.nodes.find((n) => n.id === "t1")?.text;
    const pastBefore = useBoardDocs.getState().docs[key]!.past.length;
    render(<FocusView boardName="plan" isActive={() => true} />);
    act(() => useUi.getState().setFocus({ kind: "node", board: key, nodeId: "t1" }));
    const editor = (await screen.findByTestId("text-editor", {}, { timeout: 5000 })) as HTMLTextAreaElement;
    expect(editor.value).toBe("# Plan\nfirst");
    expect(editor.getAttribute("aria-label")).toBe("Markdown source");
    expect(screen.getByTestId("file-title").textContent).toBe("Plan");
    expect(screen.getByTestId("back-to-board").textContent).toBe("plan");
    expect(screen.getByTestId("split-layout").getAttribute("data-mode")).toBe("split");
    // The header: the label, the mode switch, then the board's save status.
    const header = screen.getByTestId("file-title").closest("header")!;
    expect(Array.from(header.querySelectorAll("[data-testid=file-title], [data-testid=mode-switch], [data-testid=save-status]"), (e) => e.getAttribute("data-testid"))).toEqual(["file-title", "mode-switch", "save-status"]);
    // The commit timer runs on a fake clock: on real time a loaded machine can let more than the
    // whole delay pass between two steps, and the restart could not be told from a late write.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      fireEvent.change(editor, { target: { value: "# Plan\nfirst\nsecond" } });
      expect(textOf()).toBe("# Plan\nfirst");
      act(() => vi.advanceTimersByTime(TEXT_COMMIT_MS - 100));
      fireEvent.change(editor, { target: { value: "# Goals\nfirst\nsecond\nthird" } });
      act(() => vi.advanceTimersByTime(TEXT_COMMIT_MS - 1));
      // The timer restarts with each edit.
      expect(textOf()).toBe("# Plan\nfirst");
      act(() => vi.advanceTimersByTime(1));
      expect(textOf()).toBe("# Goals\nfirst\nsecond\nthird");
    } finally {
      vi.useRealTimers();
    }
    expect(screen.getByTestId("file-title").textContent).toBe("Goals");
    // Both edits undo in one step.
    act(() => useBoardDocs.getState().undo(key));
    expect(textOf()).toBe("# Plan\nfirst");
    expect(useBoardDocs.getState().docs[key]!.past.length).toBe(pastBefore);
    // A change from elsewhere shows while nothing is pending.
    await waitFor(() => expect(editor.value).toBe("# Plan\nfirst"));

    // The link card's panel writes a changed address into the card.
    act(() => useUi.getState().setFocus({ kind: "node", board: key, nodeId: "l1" }));
    expect((await screen.findByTestId("card-focus")).getAttribute("data-card")).toBe("link");
    expect(screen.getByText("Websites usually block embedding; open it in your browser.")).toBeTruthy();
    const url = screen.getByLabelText("URL") as HTMLInputElement;
    fireEvent.change(url, { target: { value: "https://example.org/y" } });
    fireEvent.blur(url);
    expect(useBoardDocs.getState().docs[key]!.data.nodes.find((n) => n.id === "l1")?.url).toBe("https://example.org/y");
    fireEvent.change(url, { target: { value: "  " } });
    fireEvent.blur(url);
    expect(url.value).toBe("https://example.org/y");

    // A file card in the project shows its file in the focus view.
    act(() => useUi.getState().setFocus({ kind: "node", board: key, nodeId: "f1" }));
    await tableShown();
    expect(screen.getByTestId("back-to-board").textContent).toBe("plan");

    // The card goes: the focus closes by itself.
    act(() => useUi.getState().setFocus({ kind: "node", board: key, nodeId: "t1" }));
    await screen.findByTestId("text-editor");
    act(() => void useBoardDocs.getState().apply(key, (d) => ({ ...d, nodes: d.nodes.filter((n) => n.id !== "t1") })));
    await waitFor(() => expect(useUi.getState().focus).toBeNull());
    await useBoardDocs.getState().close(key);
  });

  it("renames a file through the context menu's prompt and trashes another after asking", async () => {
    const { container } = render(
      <>
        <FilesApp viewId={VIEW} visible />
        <DialogHost />
      </>,
    );
    const row = await waitFor(() => container.querySelector('[data-path="data.csv"]') as HTMLElement);
    fireEvent.contextMenu(row);
    fireEvent.click(await screen.findByText("Rename…"));
    await screen.findByText("Rename file");
    const field = (await screen.findByDisplayValue("data.csv")) as HTMLInputElement;
    await waitFor(() => expect([field.selectionStart, field.selectionEnd]).toEqual([0, 4]));
    fireEvent.change(field, { target: { value: "a/b" } });
    fireEvent.click(screen.getByRole("button", { name: "Rename" }));
    expect(await screen.findByText("Name cannot contain /")).toBeTruthy();
    fireEvent.change(field, { target: { value: "table.csv" } });
    fireEvent.click(screen.getByRole("button", { name: "Rename" }));
    await waitFor(() => expect(container.querySelector('[data-path="table.csv"]')).not.toBeNull());
    expect(await mem.exists(root, "data.csv")).toBe(false);
    expect(await mem.readText(root, "table.csv")).toBe(FILES["data.csv"]);

    fireEvent.contextMenu(container.querySelector('[data-path="notes.md"]')!);
    fireEvent.click(await screen.findByText("Move to Trash"));
    expect(await screen.findByText("Move “notes.md” to Trash?")).toBeTruthy();
    expect(screen.getByText("You can restore it from the Trash.")).toBeTruthy();
    expect(await mem.exists(root, "notes.md")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Move to Trash" }));
    await waitFor(() => expect(container.querySelector('[data-path="notes.md"]')).toBeNull());
    expect(await mem.exists(root, "notes.md")).toBe(false);
  });

  it("filters files by path in one Unicode form, and offers the file and folder menus", async () => {
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    await waitFor(() => expect(container.querySelector('[data-path="notes.md"]')).not.toBeNull());
    fireEvent.change(screen.getByLabelText("Filter files"), { target: { value: "MAIN" } });
    await waitFor(() => expect([...container.querySelectorAll("[role=treeitem]")].map((r) => r.textContent)).toEqual(["src/main.ts"]));
    fireEvent.change(screen.getByLabelText("Filter files"), { target: { value: "zzz" } });
    expect(await screen.findByText("No files match “zzz”")).toBeTruthy();
    // Escape is not the filter's: the query stays.
    fireEvent.keyDown(screen.getByLabelText("Filter files"), { key: "Escape" });
    expect((screen.getByLabelText("Filter files") as HTMLInputElement).value).toBe("zzz");
    fireEvent.change(screen.getByLabelText("Filter files"), { target: { value: "" } });

    fireEvent.contextMenu(await waitFor(() => container.querySelector('[data-path="notes.md"]') as HTMLElement));
    const fileItems = await waitFor(() => {
      const items = [...document.querySelectorAll("[role=menuitem]")].map((e) => e.textContent ?? "");
      expect(items.length).toBeGreaterThan(0);
      return items;
    });
    for (const label of ["Open", "Open to the side", "Open in editor", "New file here…", "Show in file manager", "Copy relative path", "Rename…", "Move to Trash"]) {
      expect(fileItems.some((t) => t.startsWith(label))).toBe(true);
    }
    expect(fileItems[0]).toBe("Open");
    // The menu's rows and separators in order: a separator comes only before "New file here…" and "Rename…".
    const shape = () =>
      [...document.querySelectorAll("[role=menu] [role=menuitem], [role=menu] [role=separator]")].map((e) =>
        e.getAttribute("role") === "separator" ? "—" : (e.textContent ?? "").replace(/(Ctrl\+|⌘)Click$|⌥↵$|Alt\+Enter$/, ""),
      );
    expect(shape()).toEqual(["Open", "Open to the side", "Add to board", "Open in editor", "—", "New file here…", "Show in file manager", "Copy relative path", "—", "Rename…", "Move to Trash"]);
    fireEvent.keyDown(document.activeElement ?? window, { key: "Escape" });
    fireEvent.contextMenu(container.querySelector('[data-path="src"]')!);
    await waitFor(() => expect([...document.querySelectorAll("[role=menuitem]")].some((e) => e.textContent?.startsWith("New board here…"))).toBe(true));
    expect(shape()).toEqual(["New file…", "New folder…", "New board here…", "Show in file manager", "Copy relative path", "—", "Rename…", "Move to Trash"]);
  });

  it("takes over a file made the app-wide focus while it is the first shown files view, in place of its untitled text", async () => {
    const offArea = filesArea.install();
    const offRouting = installFileFocusRouting();
    try {
      await loadUntitled();
      const b = createUntitled({ text: "draft" });
      useStage.getState().setViewState(VIEW, { untitled: b.id });
      useStage.setState({ panel: VIEW });
      render(<FilesApp viewId={VIEW} visible />);
      await screen.findByTestId("untitled-view");
      act(() => useUi.getState().setFocus({ kind: "file", root, path: "notes.md", canvas: null }));
      await waitFor(() => expect(screen.getByTestId("file-title").textContent).toBe("notes.md"));
      expect(useUi.getState().focus).toBeNull();
      expect(useStage.getState().views[VIEW]!.state).toMatchObject({ untitled: null });
      expect(screen.queryByTestId("untitled-view")).toBeNull();
    } finally {
      offRouting();
      offArea();
      useStage.setState({ panel: null });
    }
  });

  it.each([
    // [what the view shows before, whether it is first drawn hidden]
    ["nothing", false],
    ["nothing", true],
    ["an untitled text", true],
  ] as const)("a file left as the focus opens in the files view becoming visible (showing %s, first hidden: %s)", async (before, hiddenFirst) => {
    await loadUntitled();
    const b = before === "an untitled text" ? createUntitled({ text: "draft" }) : null;
    if (b) useStage.getState().setViewState(VIEW, { untitled: b.id });
    const focus = { kind: "file" as const, root, path: "notes.md", canvas: null };
    useUi.getState().setFocus(focus);
    useStage.setState({ panel: VIEW });
    onTestFinished(() => useStage.setState({ panel: null }));
    const { rerender } = render(<FilesApp viewId={VIEW} visible={!hiddenFirst} />);
    const byRoot = () => (useStage.getState().views[VIEW]!.state as { byRoot: Record<string, unknown> }).byRoot;
    if (hiddenFirst) {
      // Drawn but hidden, it leaves the focus where it is.
      await act(async () => {});
      expect(byRoot()).toEqual({});
      expect(useUi.getState().focus).toEqual(focus);
      rerender(<FilesApp viewId={VIEW} visible />);
    }
    await waitFor(() => expect(byRoot()).toEqual({ [root]: focus }));
    expect(useUi.getState().focus).toBeNull();
    if (b) {
      // The untitled text stays in view; closing it shows the file.
      expect(useStage.getState().views[VIEW]!.state).toMatchObject({ untitled: b.id });
      await screen.findByTestId("untitled-view");
    } else {
      await waitFor(() => expect(screen.getByTestId("file-title").textContent).toBe("notes.md"));
    }
  });

  it("without a view id shows the app-wide focus: a file opened from the tree, in focus mode", async () => {
    useUi.getState().setFocus(null);
    const { container } = render(<FilesApp />);
    // Nothing focused: the placeholder.
    expect(await screen.findByText("Open a file from the tree to see and edit it here.")).toBeTruthy();
    const row = await waitFor(() => container.querySelector('[data-path="notes.md"]') as HTMLElement);
    fireEvent.contextMenu(row);
    const first = await waitFor(() => {
      const items = [...document.querySelectorAll("[role=menuitem]")].map((e) => e.textContent ?? "");
      expect(items.length).toBeGreaterThan(0);
      return items[0];
    });
    expect(first).toBe("Open in focus mode");
    fireEvent.keyDown(document.activeElement ?? window, { key: "Escape" });
    fireEvent.click(row);
    expect(useUi.getState().focus).toMatchObject({ kind: "file", root, path: "notes.md" });
    const overlay = await screen.findByTestId("focus-overlay");
    await waitFor(() => expect(overlay.querySelector('[data-testid="file-title"]')?.textContent).toBe("notes.md"));
    // The view id's own state is not touched.
    expect(useStage.getState().views[VIEW]!.state).toEqual({ byRoot: {} });
    act(() => useUi.getState().setFocus(null));
    await waitFor(() => expect(screen.queryByTestId("focus-overlay")).toBeNull());
  });

  it("moves through the tree with the keyboard, opens folders and files, and finds rows by typing", async () => {
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    const first = await waitFor(() => container.querySelector('[role=treeitem][data-path="src"]') as HTMLElement);
    const paths = () => [...container.querySelectorAll("[role=treeitem]")].map((r) => r.getAttribute("data-path"));
    const tabbable = () => [...container.querySelectorAll("[role=treeitem]")].filter((r) => r.getAttribute("tabindex") === "0").map((r) => r.getAttribute("data-path"));
    expect(tabbable()).toEqual([paths()[0]]);
    first.focus();
    fireEvent.keyDown(first, { key: " " });
    expect(tabbable()).toEqual(["src"]);
    fireEvent.keyDown(first, { key: "ArrowRight" });
    await waitFor(() => expect(container.querySelector('[data-path="src/main.ts"]')).not.toBeNull());
    fireEvent.keyDown(document.activeElement!, { key: "ArrowRight" });
    expect(document.activeElement?.getAttribute("data-path")).toBe("src/main.ts");
    expect(tabbable()).toEqual(["src/main.ts"]);
    fireEvent.keyDown(document.activeElement!, { key: "ArrowLeft" });
    expect(document.activeElement?.getAttribute("data-path")).toBe("src");
    fireEvent.keyDown(document.activeElement!, { key: "n" });
    expect(document.activeElement?.getAttribute("data-path")).toBe("notes.md");
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    await waitFor(() => expect(screen.getByTestId("file-title").textContent).toBe("notes.md"));
    fireEvent.keyDown(container.querySelector('[role=treeitem][data-path="notes.md"]')!, { key: "End" });
    expect(document.activeElement?.getAttribute("data-path")).toBe(paths().at(-1));
    fireEvent.keyDown(document.activeElement!, { key: "Home" });
    expect(document.activeElement?.getAttribute("data-path")).toBe(paths()[0]);
  });

  it("shows one tree bare, and several under headers with the view's project first and open", async () => {
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    await waitFor(() => expect(container.querySelector('[data-path="notes.md"]')).not.toBeNull());
    expect(screen.queryByTestId("project-header")).toBeNull();
    const other = (await act(() => useProjects.getState().open(`/other${n}`)))!;
    await waitFor(() => expect(screen.getAllByTestId("project-header")).toHaveLength(2));
    const headers = screen.getAllByTestId("project-header");
    expect(headers.map((h) => [h.getAttribute("title"), h.getAttribute("aria-expanded")])).toEqual([
      [root, "true"],
      [other, "false"],
    ]);
    expect(container.querySelectorAll(`[role=tree][data-root="${other}"] [role=treeitem]`)).toHaveLength(0);
    fireEvent.click(headers[1]!);
    await waitFor(() => expect(container.querySelectorAll(`[role=tree][data-root="${other}"] [role=treeitem]`).length).toBeGreaterThan(0));
    fireEvent.click(screen.getByRole("button", { name: "Collapse all" }));
    await waitFor(() => expect(screen.getAllByTestId("project-header")[1]!.getAttribute("aria-expanded")).toBe("false"));
  });

  it("says there is nothing to preview for a blank Markdown text", async () => {
    await mem.writeText(root, "blank.md", "  \n");
    await useProjects.getState().refresh(root);
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    await openRow(container, "blank.md");
    await waitFor(() => expect(screen.getByTestId("markdown-preview").textContent).toBe("Nothing to preview"));
  });

  it("follows the shown file through a rename of its folder, and lets go of it when it is trashed", async () => {
    const offArea = filesArea.install();
    afterEachOnce(offArea);
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    await openRow(container, "src/main.ts");
    await waitFor(() => expect(screen.getByTestId("file-title").textContent).toBe("main.ts"));
    const shown = () => (useStage.getState().views[VIEW]!.state as { byRoot: Record<string, { path: string } | null> }).byRoot[root];
    await act(() => useProjects.getState().renamePath(root, "src", "lib"));
    await waitFor(() => expect(shown()?.path).toBe("lib/main.ts"));
    await act(() => useProjects.getState().trashPath(root, "lib"));
    await waitFor(() => expect(shown()).toBeNull());
    expect(screen.queryByTestId("file-target")).toBeNull();
  });

  it("adds a file to the board of its project open beside the tree, and says so when there is none", async () => {
    await mem.writeText(root, "plan.canvas", '{"nodes":[],"edges":[]}');
    await useProjects.getState().refresh(root);
    const added: string[] = [];
    let board: string | null = null;
    const off = setCommandHooks({
      shownBoard: () => (board ? { pane: "boards-1", root, board, trail: [], ready: true } : null),
      addFileCard: (path) => {
        added.push(path);
        return true;
      },
      boardHasFileCard: (path) => added.includes(path),
    });
    try {
      const { container } = render(<FilesApp viewId={VIEW} visible />);
      const row = await waitFor(() => container.querySelector('[role=treeitem][data-path="notes.md"]') as HTMLElement);
      row.focus();
      fireEvent.keyDown(row, { key: "Enter", altKey: true });
      expect(useUi.getState().toasts.map((t) => t.message)).toContain("Open a board of this project first");
      expect(added).toEqual([]);
      // An Alt-double-click says the same.
      resetToasts();
      fireEvent.doubleClick(row, { altKey: true });
      expect(useUi.getState().toasts.map((t) => [t.message, t.kind])).toEqual([["Open a board of this project first", "info"]]);
      expect(added).toEqual([]);
      board = "plan.canvas";
      fireEvent.doubleClick(row, { altKey: true });
      expect(added).toEqual(["notes.md"]);
      added.length = 0;
      fireEvent.keyDown(row, { key: "Enter", altKey: true });
      expect(added).toEqual(["notes.md"]);
      fireEvent.contextMenu(row);
      const item = await waitFor(() => [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent?.startsWith("Add to board")) as HTMLElement);
      fireEvent.click(item);
      expect(added).toEqual(["notes.md", "notes.md"]);

      // The board's own file: the double-click, the row button and the menu entry leave it
      // alone; Alt+Enter adds its card.
      const own = await waitFor(() => container.querySelector('[role=treeitem][data-path="plan.canvas"]') as HTMLElement);
      expect(own.querySelector('[data-testid="row-add-to-board"]')).toBeNull();
      fireEvent.doubleClick(own, { altKey: true });
      fireEvent.contextMenu(own);
      const ownItem = await waitFor(() => [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent?.startsWith("Add to board")) as HTMLElement);
      expect(ownItem.getAttribute("aria-disabled") ?? String((ownItem as HTMLButtonElement).disabled)).toBe("true");
      fireEvent.click(ownItem);
      expect(added).toEqual(["notes.md", "notes.md"]);
      own.focus();
      fireEvent.keyDown(own, { key: "Enter", altKey: true });
      expect(added).toEqual(["notes.md", "notes.md", "plan.canvas"]);

      // The focus header's button: on board already for notes.md, free for data.csv until pressed.
      await openRow(container, "notes.md");
      await waitFor(() => expect(screen.getByTestId("add-to-board").textContent).toBe("On board"));
      expect((screen.getByTestId("add-to-board") as HTMLButtonElement).disabled).toBe(true);
      await openRow(container, "data.csv");
      await waitFor(() => expect(screen.getByTestId("file-title").textContent).toBe("data.csv"));
      const button = screen.getByTestId("add-to-board") as HTMLButtonElement;
      expect([button.textContent, button.title, button.disabled]).toEqual(["Add to board", "Add a card for this file to the board", false]);
      fireEvent.click(button);
      expect(added.at(-1)).toBe("data.csv");
      await waitFor(() => expect(screen.getByTestId("add-to-board").textContent).toBe("On board"));
      board = null;
      await openRow(container, "notes.md");
      await waitFor(() => expect(screen.getByTestId("add-to-board").title).toBe("Open a board of this project first"));
    } finally {
      off();
    }
  });

  it.each([
    // [cards on the file's own board, what the header's button reads]
    [[] as string[], "Add to board"],
    [["data.csv"], "On board"],
  ])("a file seen from a board keeps that board after the pane moves on (cards there: %o)", async (cards, label) => {
    const added: string[] = [];
    const off = setCommandHooks({
      shownBoard: () => ({ pane: "boards-1", root, board: "other.canvas", trail: [], ready: true }),
      boardHasFileCard: () => false,
      fileCardOnBoard: (key, path) => (key === `${root}//plan.canvas` && cards.includes(path) ? "c1" : null),
      addFileCard: (path) => {
        added.push(path);
        return true;
      },
    });
    try {
      useStage.getState().setViewState(VIEW, { byRoot: { [root]: { kind: "file", root, path: "data.csv", canvas: `${root}//plan.canvas` } } });
      render(<FilesApp viewId={VIEW} visible />);
      const button = (await screen.findByTestId("add-to-board", {}, { timeout: 5000 })) as HTMLButtonElement;
      expect(button.textContent).toBe(label);
      fireEvent.click(button);
      // The pane shows another board now: nothing lands on either.
      expect(added).toEqual([]);
    } finally {
      off();
    }
  });

  it("shows the hint until it is dismissed, for good", async () => {
    const first = render(<FilesApp viewId={VIEW} visible />);
    expect(screen.getByTestId("files-hint").textContent).toContain("Click a file to open it.");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss hint" }));
    expect(screen.queryByTestId("files-hint")).toBeNull();
    expect(localStorage.getItem("kivo.navigator.filesHintDismissed")).toBe("1");
    first.unmount();
    render(<FilesApp viewId={VIEW} visible />);
    expect(screen.queryByTestId("files-hint")).toBeNull();
  });

  it("closes the file with Escape after blurring the editor", async () => {
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    await openRow(container, "notes.md");
    const editor = await screen.findByTestId("text-editor");
    editor.focus();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByTestId("file-target")).not.toBeNull();
    expect(document.activeElement).not.toBe(editor);
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("file-target")).toBeNull());
  });

  it("makes files and folders from the inline row, with the path rules' messages", async () => {
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    await waitFor(() => expect(container.querySelector('[data-path="notes.md"]')).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "New file…" }));
    let field = (await screen.findByLabelText("New file name")) as HTMLInputElement;
    expect(field.placeholder).toBe("name.ext or folder/name.ext");
    fireEvent.change(field, { target: { value: "a/b/" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect((await screen.findByRole("alert")).textContent).toBe("Add a file name after the folder");
    expect(field.getAttribute("aria-invalid")).toBe("true");
    fireEvent.change(field, { target: { value: "notes.pdf" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("kivo can't create .pdf files"));
    fireEvent.change(field, { target: { value: "docs/plan.canvas" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(screen.queryByLabelText("New file name")).toBeNull());
    expect(await mem.readText(root, "docs/plan.canvas")).toBe('{\n  "nodes": [],\n  "edges": []\n}\n');

    fireEvent.click(screen.getByRole("button", { name: "New folder…" }));
    field = (await screen.findByLabelText("New folder name")) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "a/b/" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(screen.queryByLabelText("New folder name")).toBeNull());
    expect(await mem.exists(root, "a/b")).toBe(true);

    // Escape leaves without making anything.
    fireEvent.click(screen.getByRole("button", { name: "New file…" }));
    field = (await screen.findByLabelText("New file name")) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "never.txt" } });
    fireEvent.keyDown(field, { key: "Escape" });
    await waitFor(() => expect(screen.queryByLabelText("New file name")).toBeNull());
    expect(await mem.exists(root, "never.txt")).toBe(false);
  });

  it("opens a new file in the view, inside the folder chosen in the tree", async () => {
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    const src = await waitFor(() => container.querySelector('[data-path="src"]') as HTMLElement);
    fireEvent.click(src);
    fireEvent.click(screen.getByRole("button", { name: "New file…" }));
    const field = (await screen.findByLabelText("New file name")) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "util.ts" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(screen.getByTestId("file-title").getAttribute("title")).toBe("src/util.ts"));
    expect(await mem.readText(root, "src/util.ts")).toBe("");
  });

  it("a file named in the inline row opens as a file of its own, not as a card of the board open beside", async () => {
    const off = setCommandHooks({ shownBoard: () => ({ pane: "boards-1", root, board: "plan.canvas", trail: [], ready: true }) });
    try {
      render(<FilesApp viewId={VIEW} visible />);
      fireEvent.click(await screen.findByRole("button", { name: "New file…" }));
      const field = (await screen.findByLabelText("New file name")) as HTMLInputElement;
      fireEvent.change(field, { target: { value: "fresh.md" } });
      fireEvent.keyDown(field, { key: "Enter" });
      await waitFor(() => expect(screen.getByTestId("file-title").getAttribute("title")).toBe("fresh.md"));
      const state = useStage.getState().views[VIEW]!.state as { byRoot: Record<string, unknown> };
      expect(state.byRoot[root]).toEqual({ kind: "file", root, path: "fresh.md", canvas: null });
    } finally {
      off();
    }
  });

  it("the tree is the app's column: docked beside the file in a wide view, filling a narrow one, a drawer for New file… over a file", async () => {
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    const column = () => container.querySelector<HTMLElement>("[data-column-state]");
    await waitFor(() => expect(column()?.getAttribute("data-column-state")).toBe("docked"));
    expect(column()!.style.width).toBe("300px");
    expect(column()!.querySelector("nav[aria-label='File tree'] [data-testid=files-filter]")).not.toBeNull();
    expect(column()!.querySelector("[role=separator]")?.getAttribute("aria-label")).toBe("Resize file tree");
    // With no file shown, the detail is the folder-tree icon and its text.
    const placeholder = container.querySelector("[data-files-placeholder]")!;
    expect(placeholder.querySelector("[data-files-placeholder-icon] svg")).not.toBeNull();
    expect(placeholder.textContent).toBe("Open a file from the tree to see and edit it here.");

    // A view 500 px wide has no room for the tree beside content: with no file it fills the view.
    hostWidth = 500;
    // (jsdom has no resize observer: the host's new width is noted as the observer would.)
    act(() => noteMeasured(container.querySelector("[data-app-columns]")!.getAttribute("data-app-columns")!, 500));
    await waitFor(() => expect(column()?.getAttribute("data-column-state")).toBe("fill"));
    expect(container.querySelector("[data-files-placeholder]")).toBeNull();
    // Opening a file gives the view to the file, and the tree steps aside.
    await openRow(container, "notes.md");
    await waitFor(() => expect(screen.getByTestId("file-title").textContent).toBe("notes.md"));
    expect(column()).toBeNull();
    // New file… brings the tree back as a drawer over the file, with the new row's field focused.
    fireEvent.click(screen.getByRole("button", { name: "New file…" }));
    const field = (await screen.findByLabelText("New file name")) as HTMLInputElement;
    const drawer = container.querySelector<HTMLElement>("[data-column-drawer]")!;
    expect(drawer.getAttribute("aria-label")).toBe("File tree");
    expect(drawer.contains(field)).toBe(true);
    await waitFor(() => expect(document.activeElement).toBe(field));
    // The scrim closes the drawer (the empty row goes with it), and New folder… opens it again.
    fireEvent.click(container.querySelector<HTMLElement>("[data-column-scrim]")!);
    expect(container.querySelector("[data-column-drawer]")).toBeNull();
    expect(screen.getByTestId("file-title").textContent).toBe("notes.md");
    fireEvent.click(screen.getByRole("button", { name: "New folder…" }));
    expect(await screen.findByLabelText("New folder name")).toBeTruthy();
    expect(container.querySelector("[data-column-drawer]")?.contains(screen.getByLabelText("New folder name"))).toBe(true);
  });

  it("forgets the tree's selection when the tree steps aside, so new entries start where the view looks", async () => {
    hostWidth = 500;
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    const column = () => container.querySelector<HTMLElement>("[data-column-state]");
    act(() => noteMeasured(container.querySelector("[data-app-columns]")!.getAttribute("data-app-columns")!, 500));
    await waitFor(() => expect(column()?.getAttribute("data-column-state")).toBe("fill"));
    fireEvent.click(await waitFor(() => container.querySelector('[role=treeitem][data-path="src"]') as HTMLElement));
    expect(treeSelectionOf(VIEW)).toEqual({ root, folder: "src" });
    expect(defaultNewFileTarget()).toEqual({ root, folder: "src", viewId: VIEW });
    // A file shown from elsewhere takes the narrow view: the tree unmounts with its selection.
    act(() => openFileIn(VIEW, { kind: "file", root, path: "notes.md", canvas: null }));
    await waitFor(() => expect(screen.getByTestId("file-title").textContent).toBe("notes.md"));
    expect(column()).toBeNull();
    expect(treeSelectionOf(VIEW)).toBeNull();
    expect(defaultNewFileTarget()).toEqual({ root, folder: "", viewId: VIEW });
    // New file… opens the tree as a drawer with the new row at the project's top, not in src.
    fireEvent.click(screen.getByRole("button", { name: "New file…" }));
    const field = await screen.findByLabelText("New file name");
    const tree = container.querySelector("[data-column-drawer] [role=tree]")!;
    expect(tree.querySelector('[data-path="src"]')!.compareDocumentPosition(field) & Node.DOCUMENT_POSITION_PRECEDING).toBeTruthy();
  });

  it("lists untitled texts under Unsaved and edits one in the view", async () => {
    await loadUntitled();
    const b = createUntitled({ text: "  first line here\nsecond" });
    const { container } = render(<FilesApp viewId={VIEW} visible />);
    const group = await screen.findByTestId("unsaved-group");
    const row = group.querySelector(`[data-untitled="${b.id}"]`) as HTMLElement;
    expect(row.title).toBe(`${b.name}: not saved yet\nfirst line here`);
    // A file's icon leads the row.
    expect(row.firstElementChild?.getAttribute("data-icon")).toBe("file-other");
    expect(row.textContent).toContain("first line here");
    fireEvent.click(row);
    const editor = await screen.findByTestId("untitled-view");
    const area = editor.querySelector("textarea") as HTMLTextAreaElement;
    expect(area.value).toBe("  first line here\nsecond");
    fireEvent.change(area, { target: { value: "changed" } });
    expect(useUntitled.getState().buffers[b.id]!.text).toBe("changed");
    // Discarding a text that is not empty asks first.
    fireEvent.contextMenu(row);
    fireEvent.click(await screen.findByText("Discard…"));
    expect(useUi.getState().dialog).toMatchObject({ title: `Discard “${b.name}”?`, message: "Its text is deleted and cannot be restored.", confirmLabel: "Discard" });
    act(() => (useUi.getState().dialog as { onConfirm: () => void }).onConfirm());
    await waitFor(() => expect(screen.queryByTestId("untitled-view")).toBeNull());
    expect(container.querySelector(`[data-untitled="${b.id}"]`)).toBeNull();
  });
});
