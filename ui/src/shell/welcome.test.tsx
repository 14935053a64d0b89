import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../native";
import { createMemoryBackend } from "./preview";
import { resetSettingsForTests, useSettings } from "./stores/settings";
import { freshStage } from "./stage/fixtures";
import { ViewContext } from "./stage/AppColumns";
import { useStage } from "./stage/store";
import { Welcome, welcomeInset } from "./Welcome";
import { resetWorkspacesForTests, useWorkspaces } from "../workspaces/store";
import { provideWindowWorkspaces } from "../testing/windowWorkspaces";

provideWindowWorkspaces();

setPreviewFactory(() => createMemoryBackend({}, { label: "main" }));

const catalog = (names: string[], projects: Record<string, string[]> = {}) => ({
  items: Object.fromEntries(names.map((n, i) => [`w${i}`, { name: n, projects: projects[n] ?? [], webApps: [] }])),
  order: names.map((_, i) => `w${i}`),
  rev: 1,
});

const recent = (paths: string[]) => useSettings.setState((s) => ({ settings: { ...s.settings, recentProjects: paths } }));

beforeEach(() => {
  resetSettingsForTests();
  resetWorkspacesForTests();
  freshStage();
});
afterEach(() => cleanup());

describe("the welcome screen", () => {
  it.each([
    ["a window of one of several workspaces", ["Design", "Ops"], "w0", "Design has no projects yet"],
    ["the only workspace", ["Design"], "w0", "Think in boards, keep it in your repo"],
    ["no shown workspace", ["Design", "Ops"], null, "Think in boards, keep it in your repo"],
  ])("%s", (_name, names, current, heading) => {
    useWorkspaces.getState().setCatalog(catalog(names));
    useWorkspaces.setState({ current });
    render(<Welcome />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(heading);
    expect(screen.getByRole("img", { name: "kivo" })).toBeTruthy();
    expect(screen.getByRole("button", { name: /Open folder…/ })).toBeTruthy();
    expect(screen.getByRole("button", { name: /New window/ })).toBeTruthy();
    expect(screen.getByTestId("welcome").textContent).toContain("Ctrl+O open folder · Ctrl+Shift+N new window · Ctrl+K commands");
  });

  it("without recent folders says so; with them lists at most twelve with the workspaces holding each", () => {
    useWorkspaces.getState().setCatalog(catalog(["Design", "Ops"], { Design: ["/src/app"], Ops: ["/src/app", "/src/infra"] }));
    const { rerender } = render(<Welcome />);
    expect(screen.getByTestId("welcome").textContent).toContain("No recent folders yet. Open a project folder — or an empty one and create a sample board.");
    act(() => recent(["/src/app", "/", ...Array.from({ length: 14 }, (_, i) => `/src/p${i}`)]));
    rerender(<Welcome />);
    const rows = [...document.querySelectorAll<HTMLElement>("[data-recent]")];
    expect(rows).toHaveLength(12);
    expect(rows[0]!.textContent).toContain("app/src/app · in Design, Ops");
    expect(rows[1]!.textContent).toContain("//");
    expect(rows[2]!.textContent).not.toContain(" · in ");
  });

  it("removes a folder from the recent list", () => {
    recent(["/src/app", "/src/web"]);
    render(<Welcome />);
    fireEvent.click(screen.getAllByRole("button", { name: "Remove from recent" })[0]!);
    expect(useSettings.getState().settings.recentProjects).toEqual(["/src/web"]);
  });

  it("shows the drop hint while a folder is dragged over it", () => {
    render(<Welcome />);
    const welcome = screen.getByTestId("welcome");
    expect(screen.queryByTestId("shell-drop-hint")).toBeNull();
    const dataTransfer = { types: ["Files"], dropEffect: "none", getData: () => "" };
    fireEvent.dragEnter(welcome, { dataTransfer });
    fireEvent.dragOver(welcome, { dataTransfer });
    expect(screen.getByTestId("shell-drop-hint").textContent).toBe("Drop a folder to open it");
    expect(welcome.hasAttribute("data-drop-target")).toBe(true);
    fireEvent.dragLeave(welcome, { dataTransfer });
    expect(screen.queryByTestId("shell-drop-hint")).toBeNull();
  });
});

describe("the welcome's left inset beside a side panel", () => {
  // Where the centred content (24 px padding, at most 760 px) starts for an inset.
  const contentLeft = (inset: number, width: number) => inset + 24 + Math.max(0, (width - inset - 48 - 760) / 2);
  it.each([
    ["no panel", null, 1302, 64],
    ["a panel well left of the centred content", 100, 1302, 64],
    ["a panel reaching into the centred content", 300, 1302, 90],
    ["a panel in a window too narrow to centre the content", 400, 900, 392],
  ] as const)("keeps 64 px, grown only to clear the content of %s", (_what, panelRight, width, want) => {
    const inset = welcomeInset(panelRight, width);
    expect(inset).toBe(want);
    if (panelRight !== null && inset > 64) expect(contentLeft(inset, width)).toBeCloseTo(panelRight + 16, 0);
  });
});

describe("the welcome's insets by where it is shown", () => {
  // A side panel 900 px wide at the dock's edge: a welcome on the stage clears it, one shown in
  // that panel keeps nothing free of its own card (its header is above, the window's controls away).
  it.each([
    ["on the stage", "stage", "956px", true],
    ["in the side panel", "panel", "0px", false],
  ] as const)("%s", (_where, placement, left, top) => {
    act(() => useStage.getState().setPanelRect({ x: 64, y: 10, w: 900, h: 700 }));
    render(
      <ViewContext.Provider value={{ viewId: "boards-1", placement }}>
        <Welcome />
      </ViewContext.Provider>,
    );
    const welcome = screen.getByTestId("welcome");
    expect(welcome.style.paddingLeft).toBe(left);
    expect(welcome.classList.contains("pt-[44px]")).toBe(top);
  });
});
