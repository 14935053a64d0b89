import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { freshStage } from "../../shell/stage/fixtures";
import { resetBoardPanes } from "./paneStore";
import { BoardsSidebar } from "./Sidebar";
import { wireBoards } from "./wire";

const mem = createMemoryBackend({ "main.canvas": JSON.stringify({ nodes: [], edges: [] }) }, { label: "library" });
setPreviewFactory(() => mem);

const P = "/lib";
beforeAll(async () => {
  resetProjects();
  wireBoards();
  await useProjects.getState().addProject(P);
});
beforeEach(() => {
  freshStage();
  resetBoardPanes();
});
afterEach(() => cleanup());

function openLibrary() {
  render(<BoardsSidebar viewId="boards" root={P} board={null} />);
  fireEvent.click(screen.getByRole("tab", { name: "Library" }));
}

describe("the Library tab", () => {
  it.each([
    ["note", "Note", "Heading and a few lines", "template-note"],
    ["todo", "Checklist", "Task list with checkboxes", "template-todo"],
    ["story", "User story", "As a … I want … so that …", "template-story"],
    ["decision", "Decision", "Context, decision, consequences", "template-decision"],
    ["risk", "Risk", "Risk with impact and mitigation", "template-risk"],
    ["flow", "Mermaid flow", "Flowchart rendered from text", "template-flow"],
    ["proto-system", "Prototype on shared tokens", "Screen styled by prototypes/tokens.css — edit a token, every screen follows", "file-html"],
    ["tokens", "Design tokens", "tokens.css: colors, spacing, type, radius for light & dark", "file-code"],
    ["proto", "HTML prototype", "Responsive page with light & dark themes", "file-html"],
    ["doc", "Markdown doc", "Spec / notes document", "file-markdown"],
    ["adr", "ADR", "Architecture decision record", "file-markdown"],
    ["kanban", "Kanban", "To do · Doing · Done columns", "file-canvas"],
    ["blank", "Blank", "Empty sub-board", "file-canvas"],
  ])("shows the %s template's button with an icon, its title and its hint", (id, title, hint, icon) => {
    openLibrary();
    const button = document.querySelector<HTMLButtonElement>(`button[data-template="${id}"]`)!;
    expect(button).not.toBeNull();
    const svg = button.querySelector("svg")!;
    expect(svg.dataset.icon).toBe(icon);
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(button.textContent).toBe(title + hint);
    expect(button.title).toBe(hint);
  });

  it("draws a card template's icon in the colour of the card it adds", () => {
    openLibrary();
    const ink = (id: string) => document.querySelector<SVGElement>(`button[data-template="${id}"] svg`)!.style.color;
    expect(ink("note")).toBe("rgb(var(--accent))");
    expect(ink("risk")).not.toBe(ink("note"));
    expect(ink("risk")).not.toBe("");
  });

  it("gives every button of every section an icon", () => {
    openLibrary();
    const buttons = [...document.querySelectorAll<HTMLButtonElement>("button[data-template]")];
    expect(buttons.length).toBe(15);
    expect(buttons.filter((b) => b.querySelector("svg[data-icon]") === null).map((b) => b.dataset.template)).toEqual([]);
  });
});
