import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { freshStage } from "../../shell/stage/fixtures";
import { addPane, focusPane, navigate, resetBoardPanes } from "./paneStore";
import { BoardsSidebar } from "./Sidebar";
import { boardKey } from "../doc";
import { useBoardDocs } from "../store";
import { wireBoards } from "./wire";

const fileCard = (id: string, file: string) => ({ id, type: "file", file, x: 0, y: 0, width: 200, height: 100 });
const board = (...nodes: object[]) => JSON.stringify({ nodes, edges: [] });

// top → mid → leaf: a sub-board below a sub-board.
const files = {
  "top.canvas": board(fileCard("a", "mid.canvas")),
  "mid.canvas": board(fileCard("b", "leaf.canvas")),
  "leaf.canvas": board(),
};
const mem = createMemoryBackend(files, { label: "sidebar" });
setPreviewFactory(() => mem);

let n = 0;
let P = "/s0";

beforeAll(() => {
  resetProjects();
  wireBoards();
});
beforeEach(async () => {
  n += 1;
  P = `/s${n}`;
  freshStage();
  resetBoardPanes();
  await useProjects.getState().addProject(P);
});
afterEach(() => cleanup());

const row = (board: string) => document.querySelector<HTMLElement>(`[data-board-row="${board}"]`);

describe("the boards sidebar", () => {
  it("opens the top-level rows only; a deeper row opens when asked and Collapse all closes them all", async () => {
    render(<BoardsSidebar viewId="boards" root={P} board={null} />);
    await waitFor(() => expect(row("top.canvas")?.getAttribute("aria-expanded")).toBe("true"));
    expect(row("mid.canvas")?.getAttribute("aria-expanded")).toBe("false");
    expect(row("leaf.canvas")).toBeNull();
    fireEvent.click(row("mid.canvas")!.querySelector("[aria-label=Expand]")!);
    expect(row("mid.canvas")?.getAttribute("aria-expanded")).toBe("true");
    expect(row("leaf.canvas")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Collapse all" }));
    await waitFor(() => expect(row("top.canvas")?.getAttribute("aria-expanded")).toBe("false"));
    expect(row("mid.canvas")).toBeNull();
  });

  it("indents each tree row 4 + 14 px per level, the top level counting as level 1", async () => {
    render(<BoardsSidebar viewId="boards" root={P} board={null} />);
    await waitFor(() => expect(row("mid.canvas")).not.toBeNull());
    fireEvent.click(row("mid.canvas")!.querySelector("[aria-label=Expand]")!);
    const seen = ["top.canvas", "mid.canvas", "leaf.canvas"].map((b) => [row(b)?.getAttribute("aria-level"), row(b)?.style.paddingLeft]);
    expect(seen).toEqual([
      ["1", "18px"],
      ["2", "32px"],
      ["3", "46px"],
    ]);
  });

  it("shows a search icon in the filter field", () => {
    render(<BoardsSidebar viewId="boards" root={P} board={null} />);
    const field = screen.getByRole("textbox", { name: "Filter boards" });
    expect(field.parentElement?.querySelector("svg[data-icon=search]")).not.toBeNull();
  });

  it("marks each project section with the project's colour, and one still listing with a loading mark", async () => {
    const other = `${P}-other`;
    await useProjects.getState().addProject(other);
    act(() => {
      useProjects.setState((s) => ({ items: { ...s.items, [other]: { ...s.items[other]!, color: "#ff0000", loading: true } } }));
    });
    render(<BoardsSidebar viewId="boards" root={P} board={null} />);
    const section = document.querySelector<HTMLElement>(`[data-project-section="${other}"]`)!;
    expect(section.querySelector<HTMLElement>("[data-project-colour]")!.style.background).toBe("#ff0000");
    expect(section.querySelector("[role=progressbar]")).not.toBeNull();
    const mine = document.querySelector<HTMLElement>(`[data-project-section="${P}"]`)!;
    expect(mine.querySelector("[role=progressbar]")).toBeNull();
  });
});

describe("a board whose extension is written in capitals", () => {
  it("is a row named without its extension, and the filter finds it", async () => {
    await mem.writeText(P, "Odd.CANVAS", board());
    await useProjects.getState().refresh(P);
    render(<BoardsSidebar viewId="boards" root={P} board={null} />);
    await waitFor(() => expect(row("Odd.CANVAS")).not.toBeNull());
    expect(row("Odd.CANVAS")!.dataset.rowLabel).toBe("Odd");
    fireEvent.change(screen.getByRole("textbox", { name: "Filter boards" }), { target: { value: "odd" } });
    await waitFor(() => expect([...document.querySelectorAll<HTMLElement>("[role=treeitem]")].map((r) => r.textContent)).toEqual(["Odd.CANVAS"]));
  });
});

describe("the boards tree follows the links of boards already listed", () => {
  // top → mid → leaf at first; the change puts leaf directly under top as well.
  const relinked = board(fileCard("a", "mid.canvas"), fileCard("c", "leaf.canvas"));
  it.each([
    [
      "a board rewritten from outside",
      async () => {
        mem.files(P).set("top.canvas", relinked);
        mem.emitExternal({ root: P, paths: ["top.canvas"] } as never);
      },
    ],
    [
      "a sub-board card added in an open board, not yet saved",
      async () => {
        const key = boardKey(P, "top.canvas");
        await useBoardDocs.getState().open(key);
        useBoardDocs.getState().apply(key, (d) => ({ ...d, nodes: [...d.nodes, fileCard("c", "leaf.canvas")] }) as never);
      },
    ],
  ])("%s", async (_what, change) => {
    render(<BoardsSidebar viewId="boards" root={P} board={null} />);
    await waitFor(() => expect(row("mid.canvas")).not.toBeNull());
    expect(row("leaf.canvas")).toBeNull();
    const listed = useProjects.getState().items[P]?.files;
    await act(change);
    await waitFor(() => expect(row("leaf.canvas")?.getAttribute("aria-level")).toBe("2"));
    // The listing itself did not change: the tree followed the board's links.
    expect(useProjects.getState().items[P]?.files).toBe(listed);
  });
});

describe("reaching the boards tree with Tab", () => {
  const tabbable = () => [...document.querySelectorAll<HTMLElement>("[role=treeitem]")].filter((r) => r.tabIndex === 0).map((r) => r.dataset.boardRow ?? r.textContent);
  it.each([
    ["the pane shows no board", null, "top.canvas"],
    ["the pane shows a board the tree shows", "mid.canvas", "mid.canvas"],
    ["the pane shows a board below a closed row", "leaf.canvas", "top.canvas"],
  ])("one row takes Tab when %s", async (_what, shown, want) => {
    render(<BoardsSidebar viewId="boards" root={P} board={shown} />);
    await waitFor(() => expect(row("mid.canvas")).not.toBeNull());
    expect(tabbable()).toEqual([want]);
  });

  it("keeps one row tabbable as the arrows move, the row moved to", async () => {
    render(<BoardsSidebar viewId="boards" root={P} board={null} />);
    await waitFor(() => expect(row("mid.canvas")).not.toBeNull());
    act(() => row("top.canvas")!.focus());
    fireEvent.keyDown(row("top.canvas")!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(row("mid.canvas"));
    expect(tabbable()).toEqual(["mid.canvas"]);
  });

  it("hands Tab to the board the pane goes to after the arrows moved elsewhere", async () => {
    const { rerender } = render(<BoardsSidebar viewId="boards" root={P} board={null} />);
    await waitFor(() => expect(row("mid.canvas")).not.toBeNull());
    act(() => row("top.canvas")!.focus());
    fireEvent.keyDown(row("top.canvas")!, { key: "ArrowDown" });
    expect(tabbable()).toEqual(["mid.canvas"]);
    rerender(<BoardsSidebar viewId="boards" root={P} board="top.canvas" />);
    expect(tabbable()).toEqual(["top.canvas"]);
  });

  it("gives every project's tree a row that takes Tab", async () => {
    const other = `${P}-other`;
    await useProjects.getState().addProject(other);
    render(<BoardsSidebar viewId="boards" root={P} board={null} />);
    fireEvent.click(document.querySelector<HTMLElement>(`[data-project-section="${other}"]`)!);
    await waitFor(() => expect(document.querySelectorAll("[role=tree]")).toHaveLength(2));
    await waitFor(() => expect(document.querySelectorAll("[data-board-row='top.canvas']")).toHaveLength(2));
    const perTree = [...document.querySelectorAll("[role=tree]")].map((t) => [...t.querySelectorAll<HTMLElement>("[role=treeitem]")].filter((r) => r.tabIndex === 0).length);
    expect(perTree).toEqual([1, 1]);
  });

  it("makes a filtered list reachable too", async () => {
    render(<BoardsSidebar viewId="boards" root={P} board={null} />);
    fireEvent.change(screen.getByRole("textbox", { name: "Filter boards" }), { target: { value: ".canvas" } });
    await waitFor(() => expect(document.querySelectorAll("[role=treeitem]")).toHaveLength(3));
    expect(tabbable()).toEqual(["leaf.canvas"]);
  });
});

describe("the Layers tab", () => {
  it("shows the layers of the active pane's board, not of its own view's", async () => {
    navigate({ root: P, board: "top.canvas" }, { pane: "boards" });
    addPane("boards#2", { root: P, board: "leaf.canvas" });
    focusPane("boards#2");
    render(<BoardsSidebar viewId="boards" root={P} board="top.canvas" />);
    fireEvent.click(screen.getByRole("tab", { name: "Layers" }));
    const panel = () => document.querySelector("[role=tabpanel]")?.textContent ?? "";
    await waitFor(() => expect(panel()).toContain("0 elements · 0 connections"));
    act(() => focusPane("boards"));
    await waitFor(() => expect(panel()).toContain("1 elements · 0 connections"));
    expect(document.querySelector("[data-layer-row=a]")).not.toBeNull();
  });
});

describe("the sidebar's own New board", () => {
  it("offers a board at the project's top, whatever board the pane shows; rows tell how to open to the side", async () => {
    const { useUi } = await import("../../shell/stores/ui");
    await mem.writeText(P, "docs/plan.canvas", board());
    render(<BoardsSidebar viewId="boards" root={P} board="docs/plan.canvas" />);
    await waitFor(() => expect(row("mid.canvas")).not.toBeNull());
    expect(row("mid.canvas")!.title).toContain("Ctrl-click to open to the side");
    fireEvent.click(screen.getByRole("button", { name: "New board" }));
    const dialog = useUi.getState().dialog as { kind: string; value?: string } | null;
    expect(dialog?.kind).toBe("prompt");
    expect(dialog?.value).toBe("untitled.canvas");
    act(() => useUi.getState().showDialog(null));
  });
});
