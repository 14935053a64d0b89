import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

// The file manager's two ways in: a file by its absolute path, and a project's file.
const fileManager = vi.hoisted(() => ({ pathOpen: vi.fn(async () => undefined), reveal: vi.fn(async () => undefined) }));
vi.mock("../../native", () => ({
  inDesktopShell: true,
  backend: fileManager,
  loadShellEvents: () => Promise.resolve({ listen: () => () => undefined }),
  invokeCommand: () => Promise.resolve(null),
}));

import { REVEAL_LABEL } from "../../shell/commands/registry";
import { useSettings } from "../../shell/stores/settings";
import { useUi } from "../../shell/stores/ui";
import { useCheckedOut } from "../checkout/client";
import type { PrFile } from "../client";
import { patchPrData, usePulls } from "../store";
import { FileList, fileOrder, listFilterIn } from "./FileList";

const KEY = "git.example/team/app#3";
const file = (path: string): PrFile => ({ path, status: "modified", additions: 1, deletions: 0, binary: false, viewed: "unviewed" } as PrFile);
const PATHS = ["README.md", "src/a.ts", "src/b.ts", "src/lib/c.ts", "src/lib/d.ts"];

const setView = (view: "list" | "tree") => useSettings.setState((s) => ({ settings: { ...s.settings, pullsFilesView: view } }));
const rowOf = (el: Element | null) => {
  const row = el?.closest<HTMLElement>("[data-file-row]");
  return row?.dataset.prFile ?? (row ? `${row.dataset.prFolder}/` : null);
};

function show(onOpen = vi.fn()) {
  const view = render(<FileList prKey={KEY} selected={null} onOpen={onOpen} onBack={() => {}} backLabel="back" headOf={() => null} />);
  return { ...view, onOpen };
}

afterEach(cleanup);
beforeEach(() => {
  usePulls.setState({ prs: {} });
  patchPrData(KEY, { files: PATHS.map(file) });
  setView("list");
});

describe("the changed-files list from the keyboard", () => {
  test.each([
    // [view, the row whose name has the keyboard, key, the row it moves to]
    ["list", "src/b.ts", "ArrowDown", "src/lib/"],
    ["list", "src/b.ts", "ArrowUp", "src/a.ts"],
    ["list", "src/lib/c.ts", "Home", "README.md"],
    ["tree", "src/b.ts", "ArrowDown", "README.md"],
    ["tree", "src/lib/d.ts", "ArrowLeft", "src/lib/"],
  ] as const)("%s: the name of %s has the keyboard, %s goes to %s", (view, from, key, to) => {
    setView(view);
    const { container } = show();
    const name = container.querySelector<HTMLButtonElement>(`[data-pr-file="${from}"] button`)!;
    name.focus();
    fireEvent.keyDown(name, { key });
    expect(rowOf(document.activeElement)).toBe(to);
  });

  test("Enter on a row's name opens the file; Space on its viewed box ticks it and opens nothing", () => {
    const { container, onOpen } = show();
    const name = container.querySelector<HTMLButtonElement>('[data-pr-file="src/a.ts"] button')!;
    name.focus();
    fireEvent.keyDown(name, { key: "Enter" });
    expect(onOpen).toHaveBeenCalledWith("src/a.ts");
    onOpen.mockClear();
    const box = container.querySelector<HTMLInputElement>('[data-pr-file="src/b.ts"] input[type=checkbox]')!;
    box.focus();
    const notPrevented = fireEvent.keyDown(box, { key: " " });
    expect(notPrevented).toBe(true);
    expect(onOpen).not.toHaveBeenCalled();
  });
});

describe("the order j/k and n/N step through", () => {
  test("a folded folder keeps its files in the order; the filter leaves out what it does not list", () => {
    setView("tree");
    const { container } = show();
    // Folded: its files are no longer drawn, but they are still stepped through.
    act(() => fireEvent.click(container.querySelector('[data-pr-folder="src/lib"]')!));
    expect(container.querySelector('[data-pr-file="src/lib/c.ts"]')).toBeNull();
    expect(fileOrder(KEY, listFilterIn(container))).toEqual(["src/lib/c.ts", "src/lib/d.ts", "src/a.ts", "src/b.ts", "README.md"]);
    fireEvent.change(container.querySelector('[aria-label="Filter files"]')!, { target: { value: "LIB" } });
    expect(listFilterIn(container)).toBe("LIB");
    expect(fileOrder(KEY, listFilterIn(container))).toEqual(["src/lib/c.ts", "src/lib/d.ts"]);
  });

  test("the list mode's order, and all files where no list is shown", () => {
    expect(fileOrder(KEY, listFilterIn(null))).toEqual(["README.md", "src/a.ts", "src/b.ts", "src/lib/c.ts", "src/lib/d.ts"]);
  });
});

describe("showing a changed file's local copy in the file manager", () => {
  const HEAD = "a".repeat(40);
  const menuEntry = async (container: HTMLElement, path: string, label: string) => {
    fireEvent.contextMenu(container.querySelector(`[data-pr-file="${path}"] button`)!);
    const item = [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((m) => m.textContent?.includes(label));
    expect(item, label).toBeTruthy();
    await act(async () => {
      item!.click();
      await new Promise((r) => setTimeout(r, 0));
    });
  };
  afterEach(() => {
    fileManager.pathOpen.mockClear();
    fileManager.reveal.mockClear();
    useCheckedOut.setState({ byKey: {} });
  });

  test.each([
    // [how it was checked out, the call the file manager gets]
    ["into a worktree", { mode: "worktree", path: "/home/u/app-pr-3/" }, ["pathOpen", ["/home/u/app-pr-3/src/a.ts", true]]],
    ["in the project's repository", { mode: "branch", path: "/home/u/app" }, ["reveal", ["/home/u/app", "pkg/src/a.ts"]]],
  ] as const)("checked out %s", async (_name, copy, [call, args]) => {
    useCheckedOut.getState().record(KEY, { root: "/home/u/app", repo: "pkg", branch: "topic", sha: HEAD, ...copy });
    const { container } = render(<FileList prKey={KEY} selected={null} onOpen={() => {}} onBack={() => {}} backLabel="back" headOf={() => HEAD} />);
    await menuEntry(container, "src/a.ts", REVEAL_LABEL);
    expect(fileManager[call]).toHaveBeenCalledWith(...args);
    expect(fileManager[call === "pathOpen" ? "reveal" : "pathOpen"]).not.toHaveBeenCalled();
  });

  test("a path from the host that climbs out of the worktree is not shown", async () => {
    patchPrData(KEY, { files: [file("../../etc/passwd")] });
    useCheckedOut.getState().record(KEY, { root: "/home/u/app", repo: ".", branch: "topic", sha: HEAD, mode: "worktree", path: "/home/u/app-pr-3" });
    const { container } = render(<FileList prKey={KEY} selected={null} onOpen={() => {}} onBack={() => {}} backLabel="back" headOf={() => HEAD} />);
    await menuEntry(container, "../../etc/passwd", REVEAL_LABEL);
    expect(fileManager.pathOpen).not.toHaveBeenCalled();
    expect(useUi.getState().toasts.at(-1)?.message).toBe("../../etc/passwd is not a file of the worktree");
  });
});
