import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

vi.mock("../../native", () => ({
  inDesktopShell: true,
  backend: {},
  loadShellEvents: () => Promise.resolve({ listen: () => () => undefined }),
  invokeCommand: () => Promise.resolve(null),
}));

import { useSettings } from "../../shell/stores/settings";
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
