import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { freshStage } from "../../shell/stage/fixtures";
import { resetToasts, useUi } from "../../shell/stores/ui";
import { createUntitled, loadUntitled, useUntitled } from "../untitled";
import { UntitledView, defaultFileName, detectUntitledLanguage, stemRange } from "./UntitledEditor";
import { useStage } from "../../shell/stage";
import { registerBuiltinApps } from "../../shell/apps/builtins";
import { AppColumns } from "../../shell/stage/AppColumns";
import { columnKey, noteMeasured, resetColumns, toggleColumn } from "../../shell/stage/columns";

const mem = createMemoryBackend({ "notes/keep.md": "# keep\n", "taken.py": "x = 1\n" }, { label: "main" });
setPreviewFactory(() => mem);

beforeEach(async () => {
  resetProjects();
  resetToasts();
  freshStage();
  await loadUntitled();
});
afterEach(() => cleanup());

/** A files view on the stage, for the saved file to open in. */
const filesView = () => Object.values(useStage.getState().views).find((v) => v.app === "files")?.id ?? useStage.getState().addView("files")!;

describe("names and languages of untitled texts", () => {
  it.each([
    ["a Python shebang", { lang: null, text: "#!/usr/bin/env python3\nprint(1)\n" }, "python", "untitled.py"],
    ["plain words", { lang: null, text: "just some words" }, "text", "untitled.txt"],
    ["a chosen language", { lang: "rs", text: "#!/usr/bin/env python3\n" }, "python", "untitled.rs"],
  ])("%s", (_n, b, detected, name) => {
    expect(detectUntitledLanguage(b.text)).toBe(detected);
    expect(defaultFileName(b)).toBe(name);
  });

  it.each([
    ["untitled.py", [0, 8]],
    [".env", [0, 4]],
    ["README", [0, 6]],
    ["a.b.c", [0, 3]],
  ])("the stem of %s", (name, want) => expect(stemRange(name)).toEqual(want));
});

describe("the untitled view", () => {
  it("shows its name, the Not saved status and the language picker; Escape closes it", () => {
    const b = createUntitled({ text: "hello" });
    let closed = 0;
    render(<UntitledView id={b.id} viewId={filesView()} active={() => true} onClose={() => (closed += 1)} />);
    expect(screen.getByRole("region", { name: `${b.name} (not saved)` })).toBeTruthy();
    expect(screen.getByTestId("untitled-status").textContent).toContain("Not saved");
    const picker = screen.getByRole("combobox", { name: "Language" }) as HTMLSelectElement;
    fireEvent.change(picker, { target: { value: "md" } });
    expect(useUntitled.getState().buffers[b.id]!.lang).toBe("md");
    // Escape in the picker only lets go of it; the next one closes the view.
    picker.focus();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed).toBe(0);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed).toBe(1);
    expect(useUntitled.getState().buffers[b.id]).toBeTruthy();
  });

  it("leaves an Escape typed in the tree's drawer to the drawer, and closes on one typed elsewhere", async () => {
    registerBuiltinApps();
    resetColumns();
    const b = createUntitled({ text: "hello" });
    let closed = 0;
    const { container } = render(
      <AppColumns app="files" column={<input aria-label="Filter files" />}>
        <UntitledView id={b.id} viewId={filesView()} active={() => true} onClose={() => (closed += 1)} />
      </AppColumns>,
    );
    // Too narrow to dock the tree: the toggle opens it as a drawer over the text, the field focused.
    act(() => noteMeasured(columnKey("files", "stage"), 500));
    act(() => toggleColumn("files", "stage", undefined, "files"));
    const field = screen.getByLabelText("Filter files");
    await waitFor(() => expect(document.activeElement).toBe(field));
    fireEvent.keyDown(field, { key: "Escape" });
    expect(container.querySelector("[data-column-drawer]")).toBeNull();
    expect(closed).toBe(0);
    expect(screen.getByTestId("untitled-view")).toBeTruthy();
    // Outside any drawer the view's Escape is its own again.
    (document.activeElement as HTMLElement | null)?.blur();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(closed).toBe(1);
  });

  it("discards an empty text without asking", async () => {
    const b = createUntitled({ text: "" });
    render(<UntitledView id={b.id} viewId={filesView()} active={() => true} onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Discard…" }));
    await waitFor(() => expect(useUntitled.getState().buffers[b.id]).toBeUndefined());
    expect(useUi.getState().dialog).toBeNull();
  });

  it("Ctrl+S opens the save sheet; saving writes the file into the project and hands it on", async () => {
    await useProjects.getState().addProject("/p/save");
    const b = createUntitled({ text: "#!/usr/bin/env python3\nprint(1)\n" });
    const view = filesView();
    useStage.getState().setViewState(view, { untitled: b.id });
    render(<UntitledView id={b.id} viewId={view} active={() => true} onClose={() => {}} />);
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    const sheet = await screen.findByRole("dialog", { name: `Save ${b.name}` });
    const name = screen.getByRole("textbox", { name: "Name" }) as HTMLInputElement;
    expect(name.value).toBe("untitled.py");
    expect([name.selectionStart, name.selectionEnd]).toEqual([0, 8]);
    await waitFor(() => expect(screen.getByTestId("save-sheet-path").textContent).toBe("save/untitled.py"));
    fireEvent.change(screen.getByRole("combobox", { name: "Folder" }), { target: { value: "notes" } });
    await waitFor(() => expect(screen.getByTestId("save-sheet-path").textContent).toBe("save/notes/untitled.py"));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() =>
      expect((useStage.getState().views[view]!.state as { byRoot?: Record<string, unknown> }).byRoot?.["/p/save"]).toEqual({ kind: "file", root: "/p/save", path: "notes/untitled.py", canvas: null }),
    );
    expect((useStage.getState().views[view]!.state as { untitled?: string | null }).untitled).toBeNull();
    expect(await mem.readText("/p/save", "notes/untitled.py")).toBe("#!/usr/bin/env python3\nprint(1)\n");
    await waitFor(() => expect(useUntitled.getState().buffers[b.id]).toBeUndefined());
    expect(sheet.isConnected).toBe(false);
  });

  it("the sheet starts on the project a new file would start in, not the active one", async () => {
    await useProjects.getState().addProject("/p/near");
    await useProjects.getState().addProject("/p/far");
    expect(useProjects.getState().activeRoot).toBe("/p/far");
    useUi.getState().setFocus({ kind: "file", root: "/p/near", path: "notes/keep.md" });
    const b = createUntitled({ text: "words" });
    render(<UntitledView id={b.id} viewId={filesView()} active={() => true} onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: /^Save…/ }));
    await waitFor(() => expect(screen.getByTestId("save-sheet-path").textContent).toBe("near/untitled.txt"));
  });

  it("saving over an existing file takes Replace", async () => {
    await useProjects.getState().addProject("/p/replace");
    const b = createUntitled({ text: "y = 2\n" });
    render(<UntitledView id={b.id} viewId={filesView()} active={() => true} onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: /^Save…/ }));
    fireEvent.change(screen.getByRole("textbox", { name: "Name" }), { target: { value: "taken.py" } });
    await waitFor(() => expect(screen.getByTestId("save-sheet-path").textContent).toBe("taken.py exists: Replace overwrites it"));
    expect(screen.queryByRole("button", { name: "Save" })).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Replace" })));
    await waitFor(async () => expect(await mem.readText("/p/replace", "taken.py")).toBe("y = 2\n"));
  });

  it("without an open project the sheet says so", () => {
    const b = createUntitled({ text: "x" });
    render(<UntitledView id={b.id} viewId={filesView()} active={() => true} onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: /^Save…/ }));
    expect(screen.getByTestId("save-sheet").textContent).toContain("No project is open: pick any folder on this computer.");
    // A fixed 400 px, whatever the view's width.
    expect(screen.getByTestId("save-sheet").className.split(" ").filter((c) => /^(max-)?w-/.test(c))).toEqual(["w-[400px]"]);
  });
});
