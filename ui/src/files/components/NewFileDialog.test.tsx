import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend, type MemoryBackend } from "../../shell/preview";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { useStage } from "../../shell/stage";
import { resetToasts, useUi } from "../../shell/stores/ui";
import { projectFolders } from "../newFile";
import { defaultNewFileTarget } from "../newFileTarget";
import { noteTreeSelection } from "../views";
import { act } from "react";
import { NewFileDialogHost, NO_PROJECT, openNewFileDialog, useNewFileDialog } from "../newFileHost";
import { NewFileDialog } from "./NewFileDialog";

const FILES = {
  "src/utils/date.ts": "export {};\n",
  "src/main.ts": "\n",
  "node_modules/x/index.js": "\n",
  "docs/a.md": "# A\n",
};

const mem: MemoryBackend = createMemoryBackend(FILES, { label: "w1" });
setPreviewFactory(() => mem);
let root: string;
let n = 0;
const VIEW = "files-1";

beforeEach(async () => {
  resetProjects();
  resetToasts();
  root = (await useProjects.getState().open(`/nf${++n}`))!;
  await useProjects.getState().refresh(root, { deep: true });
  useStage.setState((s) => ({ views: { ...s.views, [VIEW]: { id: VIEW, app: "files", root, pinned: false, state: { byRoot: {} } } }, focused: VIEW }));
  noteTreeSelection(VIEW, null);
});
afterEach(() => {
  cleanup();
  useNewFileDialog.setState({ start: null });
});

const status = () => screen.getByTestId("new-file-status").textContent;
const submit = () => screen.getByTestId("new-file-submit") as HTMLButtonElement;

describe("the new-file dialog", { timeout: 20_000 }, () => {
  it("starts at the tree's selection, else the folder of the file shown, else the root", () => {
    expect(defaultNewFileTarget()).toEqual({ root, folder: "", viewId: VIEW });
    useStage.getState().setViewState(VIEW, { byRoot: { [root]: { kind: "file", root, path: "docs/a.md", canvas: null } } });
    expect(defaultNewFileTarget()).toEqual({ root, folder: "docs", viewId: VIEW });
    noteTreeSelection(VIEW, { root, path: "src/utils/date.ts", isDir: false });
    expect(defaultNewFileTarget()).toEqual({ root, folder: "src/utils", viewId: VIEW });
    noteTreeSelection(VIEW, { root, path: "src", isDir: true });
    expect(defaultNewFileTarget()).toEqual({ root, folder: "src", viewId: VIEW });
  });

  it("says how to make an untitled file when no project is open", () => {
    resetProjects();
    useStage.setState((s) => ({ views: { ...s.views, [VIEW]: { ...s.views[VIEW]!, root: null } } }));
    openNewFileDialog();
    expect(useUi.getState().toasts.map((t) => t.message)).toContain(NO_PROJECT);
  });

  it("is drawn by its host while open, from where the user is looking, once at a time", async () => {
    render(<NewFileDialogHost />);
    expect(screen.queryByTestId("new-file-path")).toBeNull();
    noteTreeSelection(VIEW, { root, path: "docs", isDir: true });
    act(() => openNewFileDialog());
    const field = (await screen.findByTestId("new-file-path")) as HTMLInputElement;
    expect(field.value).toBe("docs/");
    // Asked again while it is open, it keeps what the user typed.
    fireEvent.change(field, { target: { value: "docs/b.md" } });
    noteTreeSelection(VIEW, { root, path: "src", isDir: true });
    act(() => openNewFileDialog());
    expect((screen.getByTestId("new-file-path") as HTMLInputElement).value).toBe("docs/b.md");
    expect(screen.getAllByTestId("new-file-path")).toHaveLength(1);
    fireEvent.keyDown(field, { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("new-file-path")).toBeNull());
    expect(useNewFileDialog.getState().start).toBeNull();
    act(() => openNewFileDialog());
    expect(((await screen.findByTestId("new-file-path")) as HTMLInputElement).value).toBe("src/");
  });

  it("suggests the project's folders, shallowest first, without node_modules", () => {
    expect(projectFolders(root)).toEqual(["docs/", "src/", "src/utils/"]);
  });

  it.each([
    ["", "Type a path relative to the project: src/utils/date.ts", false, "Create"],
    ["../x.ts", "“..” is not allowed: the file stays inside the project", false, "Create"],
    ["src/", "Add a file name after the folder", false, "Create"],
    ["notes.pdf", "kivo can't create .pdf files", false, "Create"],
    ["plan.canvas", "Starts as an empty board.", true, "Create"],
    ["work.ipynb", "Starts as a notebook with one empty code cell.", true, "Create"],
    ["src/new.ts", "", true, "Create"],
    ["src/main.ts", "src/main.ts exists: Enter opens it", true, "Open"],
  ])("typing %j reads %j", async (typed, want, enabled, button) => {
    render(<NewFileDialog root={root} folder="" viewId={VIEW} onClose={() => {}} />);
    fireEvent.change(screen.getByTestId("new-file-path"), { target: { value: typed } });
    await waitFor(() => expect(status()).toBe(want));
    expect(submit().disabled).toBe(!enabled);
    expect(submit().textContent).toBe(button);
  });

  it("creates the typed file and shows it in the files view", async () => {
    let closed = false;
    render(<NewFileDialog root={root} folder="src" viewId={VIEW} onClose={() => (closed = true)} />);
    const field = screen.getByTestId("new-file-path") as HTMLInputElement;
    expect(field.value).toBe("src/");
    expect(screen.getByText(`Path in ${useProjects.getState().items[root]!.name}`)).toBeTruthy();
    fireEvent.change(field, { target: { value: "src/lib/today.ts" } });
    await waitFor(() => expect(screen.getByTestId("new-file-full-path").textContent).toBe(`${root}/src/lib/today.ts`));
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(closed).toBe(true));
    expect(await mem.readText(root, "src/lib/today.ts")).toBe("");
    const state = useStage.getState().views[VIEW]!.state as { byRoot: Record<string, { path: string }> };
    expect(state.byRoot[root]!.path).toBe("src/lib/today.ts");
  });

  it("opens an existing file instead of making it again", async () => {
    let closed = false;
    render(<NewFileDialog root={root} folder="" viewId={VIEW} onClose={() => (closed = true)} />);
    fireEvent.change(screen.getByTestId("new-file-path"), { target: { value: "docs/a.md" } });
    await waitFor(() => expect(submit().textContent).toBe("Open"));
    fireEvent.click(submit());
    await waitFor(() => expect(closed).toBe(true));
    expect(await mem.readText(root, "docs/a.md")).toBe("# A\n");
    const state = useStage.getState().views[VIEW]!.state as { byRoot: Record<string, { path: string }> };
    expect(state.byRoot[root]!.path).toBe("docs/a.md");
  });
});
