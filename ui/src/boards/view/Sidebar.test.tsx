import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { freshStage } from "../../shell/stage/fixtures";
import { resetBoardPanes } from "./paneStore";
import { BoardsSidebar } from "./Sidebar";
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
