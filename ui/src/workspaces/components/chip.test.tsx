import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetWorkspacesForTests, useWorkspaces } from "../store";
import { useWorkspaceUi } from "../look";
import { WorkspaceChip } from "./WorkspaceChip";
import { provide } from "../../shell/slots/table";
import { setSessionsSource, type SessionsSource, type TerminalTab } from "../signals";
import { fakeSessions } from "../../testing/fakeSessions";

const catalog = (n: number) => ({
  items: Object.fromEntries(Array.from({ length: n }, (_, i) => [`w${i + 1}`, { name: `Space ${i + 1}`, color: "#a78bfa", projects: [`/p/proj${i + 1}`], webApps: [] }])),
  order: Array.from({ length: n }, (_, i) => `w${i + 1}`),
  rev: 1,
});

beforeEach(() => {
  resetWorkspacesForTests();
  useWorkspaceUi.setState({ menuOpen: false, dialog: null });
});
afterEach(() => cleanup());

describe("the workspace chip", () => {
  it.each([
    ["a shown workspace", { current: "w1", satellite: null }, "Workspace: Space 1", false, "S1"],
    ["no workspace", { current: null, satellite: null }, "No workspace yet — choose one", false, ""],
    ["a satellite", { current: null, satellite: { from: "main", workspace: "w2" } }, "Workspace: Space 2 — switch workspaces in the window it came from", true, "S2"],
    ["a satellite without a workspace", { current: null, satellite: { from: "main", workspace: null } }, "Workspace: none — switch workspaces in the window it came from", true, ""],
  ])("with %s", (_what, state, label, inert, text) => {
    useWorkspaces.getState().setCatalog(catalog(2));
    useWorkspaces.setState(state);
    render(<WorkspaceChip />);
    const chip = screen.getByRole("button", { name: label });
    // Inert, not disabled: the keyboard still reaches it and reads why it does nothing.
    expect(chip.getAttribute("aria-disabled")).toBe(inert ? "true" : null);
    expect(chip.textContent).toBe(text);
    // Without a workspace the face is a plus.
    expect(chip.querySelector("svg")?.dataset.icon ?? null).toBe(text === "" ? "plus" : null);
    fireEvent.click(chip);
    fireEvent.contextMenu(chip);
    expect(useWorkspaceUi.getState().menuOpen).toBe(!inert);
  });

  it("tells of other workspaces' failed terminals in its description and its tooltip's attention block", () => {
    useWorkspaces.getState().setCatalog(catalog(3));
    // Another window reports one failed terminal in each of the other two workspaces.
    useWorkspaces.setState({
      current: "w1",
      presence: { other: { activity: { w2: { look: 1, tone: "danger" }, w3: { look: 1, tone: "danger" } } } } as never,
    });
    render(<WorkspaceChip />);
    const chip = screen.getByRole("button", { name: "Workspace: Space 1" });
    expect(chip.getAttribute("aria-description")).toBe("Other workspaces — Space 2: 1 terminal failed · Space 3: 1 terminal failed");
    fireEvent.mouseEnter(chip);
    const tip = screen.getByRole("tooltip");
    const block = tip.querySelector("[data-workspace-chip-attention]")!;
    expect(block.textContent).toContain("Other workspaces");
    expect([...block.querySelectorAll("[data-workspace-chip-line]")].map((l) => l.textContent)).toEqual([
      "Space 2: 1 terminal failed",
      "Space 3: 1 terminal failed",
    ]);
    fireEvent.mouseLeave(chip);
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it.each<[string, number, Record<string, unknown>, string]>([
    ["a shown workspace of three", 3, { current: "w1", satellite: null }, "Workspace: Space 1\nCtrl+Shift+1 … Ctrl+Shift+3"],
    ["twelve workspaces: the range stops at 9", 12, { current: "w2", satellite: null }, "Workspace: Space 2\nCtrl+Shift+1 … Ctrl+Shift+9"],
    ["no workspace shown", 2, { current: null, satellite: null }, "Choose a workspace\nCtrl+Shift+1 … Ctrl+Shift+2"],
    ["no workspace at all", 0, { current: null, satellite: null }, "Choose a workspace"],
    ["a separate view window", 3, { current: null, satellite: { from: "main", workspace: "w2" } }, "Workspace: Space 2 — switch workspaces in the window it came from"],
  ])("its tooltip with %s: the dock's tooltip, beside the chip", (_what, n, state, text) => {
    useWorkspaces.getState().setCatalog(n > 0 ? catalog(n) : { items: {}, order: [], rev: 1 });
    useWorkspaces.setState(state);
    render(<WorkspaceChip />);
    const chip = document.querySelector<HTMLElement>("[data-workspace-chip]")!;
    // The chip's box in the window: 32 px square, 40 px from the top, its right edge at 40.
    chip.getBoundingClientRect = () => ({ left: 8, right: 40, top: 40, bottom: 72, width: 32, height: 32, x: 8, y: 40, toJSON: () => ({}) });
    fireEvent.mouseEnter(chip);
    const tip = screen.getByRole("tooltip");
    expect(tip.dataset.dockTip).toBe("");
    expect(tip.firstElementChild!.textContent).toBe(text);
    // Over the whole window (the dock's strip clips), 12 px right of the chip, centred on it; a tip
    // taller than the room above is kept 8 px inside the window.
    expect(tip.parentElement).toBe(document.body);
    expect([tip.style.left, tip.style.top]).toEqual(["52px", "56px"]);
    Object.defineProperty(tip, "offsetHeight", { configurable: true, value: 100 });
    fireEvent(window, new Event("resize"));
    expect(tip.style.top).toBe("8px");
    // Not while the menu is open.
    act(() => useWorkspaceUi.getState().setMenuOpen(true));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("loads this window's terminals when it first shows and follows their changes alone", async () => {
    // A terminal store of this window, handed out by the terminal area on request.
    let state = { tabs: {} as Record<string, TerminalTab>, order: [] as string[] };
    const listeners = new Set<() => void>();
    const failed = (id: string, workspace: string) => ({ id, activity: "error", status: "exited", workspace }) as unknown as TerminalTab;
    const set = (tabs: TerminalTab[]) => {
      state = { tabs: Object.fromEntries(tabs.map((t) => [t.id, t])), order: tabs.map((t) => t.id) };
      for (const l of listeners) l();
    };
    const store: SessionsSource = fakeSessions({
      getState: () => state,
      subscribe: (l: () => void) => (listeners.add(l), () => void listeners.delete(l)),
      isAgent: () => false,
    });
    let asked = 0;
    set([failed("t1", "w2")]);
    const unprovide = provide("terminalSessions", async () => (asked++, store));
    try {
      useWorkspaces.getState().setCatalog(catalog(3));
      useWorkspaces.setState({ current: "w1", presence: {} as never });
      render(<WorkspaceChip />);
      const chip = document.querySelector<HTMLElement>("[data-workspace-chip]")!;
      const badge = () => [...chip.querySelectorAll<HTMLElement>("[data-badge]")].map((m) => [m.dataset.tone, m.textContent]);
      await act(async () => {});
      expect(asked).toBe(1);
      expect(badge()).toEqual([["danger", "1"]]);
      // A second terminal fails in another workspace: the store changed, nothing else did.
      act(() => set([failed("t1", "w2"), failed("t2", "w3")]));
      expect(badge()).toEqual([["danger", "2"]]);
      expect(chip.getAttribute("aria-description")).toBe("Other workspaces — Space 2: 1 terminal failed · Space 3: 1 terminal failed");
      cleanup();
      expect(listeners.size).toBe(0);
    } finally {
      unprovide();
      setSessionsSource(null);
    }
  });

  it.each<[string, Record<string, unknown>, { satellite?: unknown }, [string, string | null, string, boolean] | null]>([
    ["failed terminals elsewhere: a count in their tone", { w2: { look: 1, tone: "danger" }, w3: { look: 1, tone: "danger" } }, {}, ["main", "danger", "2", false]],
    ["many looks elsewhere: 99+", { w2: { look: 150, tone: "warning" } }, {}, ["main", "warning", "99+", false]],
    ["agents working elsewhere only: a breathing dot", { w2: { agents: 2 } }, {}, ["busy", null, "", true]],
    ["the shown workspace's own signals: nothing", { w1: { look: 3, tone: "danger" } }, {}, null],
    ["a separate view window: nothing", { w2: { look: 1, tone: "danger" } }, { satellite: { from: "main", workspace: "w1" } }, null],
  ])("its badge: %s", (_what, activity, extra, drawn) => {
    useWorkspaces.getState().setCatalog(catalog(3));
    useWorkspaces.setState({ current: "w1", presence: { other: { activity } } as never, ...(extra as object) });
    render(<WorkspaceChip />);
    const chip = document.querySelector<HTMLElement>("[data-workspace-chip]")!;
    const marks = [...chip.querySelectorAll<HTMLElement>("[data-badge]")];
    expect(marks.map((m) => [m.dataset.badge!, m.dataset.tone ?? null, m.textContent!, m.classList.contains("kivo-breathe")])).toEqual(drawn ? [drawn] : []);
  });

  it("opens the menu, which lists every workspace with a shortcut for the first nine only", async () => {
    useWorkspaces.getState().setCatalog(catalog(12));
    useWorkspaces.setState({ current: "w1", mounted: ["w1"] });
    render(<WorkspaceChip />);
    fireEvent.click(screen.getByRole("button", { name: "Workspace: Space 1" }));
    // The menu's code comes in with its first open.
    const rows = await screen.findAllByRole("option");
    expect(rows).toHaveLength(12);
    expect(rows[8]!.textContent).toContain("Ctrl+Shift+9");
    expect(rows[9]!.textContent).not.toContain("Ctrl+Shift");
    expect(rows[0]!.getAttribute("aria-label")).toBe("Space 1, proj1, shown here");
    const filter = screen.getByPlaceholderText("Switch workspace…");
    fireEvent.change(filter, { target: { value: "proj12" } });
    expect(screen.getAllByRole("option").map((r) => r.dataset.workspaceRow)).toEqual(["w12"]);
    fireEvent.change(filter, { target: { value: "nothing" } });
    expect(screen.getByText("No workspace matches “nothing”.")).toBeTruthy();
    fireEvent.keyDown(filter, { key: "Escape" });
    expect((filter as HTMLInputElement).value).toBe("");
    fireEvent.keyDown(filter, { key: "Escape" });
    expect(useWorkspaceUi.getState().menuOpen).toBe(false);
  });

  it("disables deleting the only workspace with the reason", async () => {
    useWorkspaces.getState().setCatalog(catalog(1));
    useWorkspaces.setState({ current: "w1", mounted: ["w1"] });
    render(<WorkspaceChip />);
    act(() => useWorkspaceUi.getState().setMenuOpen(true));
    const del = (await screen.findByText("Delete workspace…")).closest("button")!;
    expect(del.disabled).toBe(true);
    expect(del.title).toBe("Only one workspace");
  });
});
