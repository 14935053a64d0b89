import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { pullChipState, pullChipText, setProjectPulls, useProjectPulls, type ProjectPull } from "../../pulls/projectPulls";
import { freshStage } from "../../shell/stage/fixtures";
import { resetWorkspacesForTests, useWorkspaces } from "../store";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { currentWindowLabel } from "../../native";
import { ProjectTabs, revealTab, selectedTabMinWidth } from "./ProjectTabs";
import { setSessionsSource, type TerminalTab } from "../signals";
import { fakeSessions } from "../../testing/fakeSessions";
import { useSettings } from "../../shell/stores/settings";

const item = (root: string, name: string) => ({ root, name, color: "#60a5fa", files: [], loading: false, expanded: {} });
const pr = (over: Partial<ProjectPull> = {}): ProjectPull => ({ key: "github:acme/api#12", state: "open", draft: false, title: "Faster builds", number: 12, ...over });

beforeEach(() => {
  resetProjects();
  resetWorkspacesForTests();
  freshStage();
  useProjectPulls.setState({ pulls: {} });
  useProjects.setState({ items: { "/p/api": item("/p/api", "api"), "/p/web": item("/p/web", "web") } as never, order: ["/p/api", "/p/web"], activeRoot: "/p/api" });
});
afterEach(() => cleanup());

describe("the pull request chip of a project tab", () => {
  it.each([
    ["an open pull request", pr(), "open", "PR #12 · open — Faster builds"],
    ["an open draft", pr({ draft: true }), "draft", "PR #12 · draft — Faster builds"],
    ["a merged one", pr({ state: "merged", draft: true }), "merged", "PR #12 · merged — Faster builds"],
    ["a closed one", pr({ state: "closed" }), "closed", "PR #12 · closed — Faster builds"],
  ])("%s", (_name, p, state, text) => {
    expect(pullChipState(p)).toBe(state);
    expect(pullChipText(p)).toBe(text);
    setProjectPulls({ "/p/web": p });
    const { container } = render(<ProjectTabs />);
    const chip = container.querySelector<HTMLElement>('[data-project-tab="/p/web"] [data-project-pr]')!;
    expect(chip.dataset.projectPr).toBe("github:acme/api#12");
    expect(chip.dataset.prState).toBe(state);
    expect(chip.title).toBe(text);
    expect(chip.textContent).toBe(text);
    expect(container.querySelector('[data-project-tab="/p/api"] [data-project-pr]')).toBeNull();
  });

  it("announces a publish only when the key, state, draft flag or title changed", () => {
    let told = 0;
    const off = useProjectPulls.subscribe(() => (told += 1));
    setProjectPulls({ "/p/api": pr() });
    setProjectPulls({ "/p/api": pr({ number: 12 }) });
    expect(told).toBe(1);
    for (const change of [{ title: "Slower builds" }, { draft: true }, { state: "merged" as const }, { key: "github:acme/api#13" }]) {
      setProjectPulls({ "/p/api": pr(change) });
    }
    expect(told).toBe(5);
    setProjectPulls({});
    expect(told).toBe(6);
    off();
  });

  it("the chip follows a new publish in a rendered tab", () => {
    const { container } = render(<ProjectTabs />);
    expect(container.querySelector("[data-project-pr]")).toBeNull();
    act(() => setProjectPulls({ "/p/api": pr({ state: "merged" }) }));
    expect(container.querySelector<HTMLElement>('[data-project-tab="/p/api"] [data-project-pr]')!.dataset.prState).toBe("merged");
  });
});

describe("the selected tab's least width", () => {
  // The name's length in characters up to 2.75rem, then 1.75rem, 1.125rem more with a pull
  // request chip and 1.5rem more with a terminal badge.
  it.each([
    ["ab", false, false, "calc(min(2ch, 2.75rem) + 1.75rem)"],
    ["a long project name", true, false, "calc(min(19ch, 2.75rem) + 2.875rem)"],
    ["api", true, true, "calc(min(3ch, 2.75rem) + 4.375rem)"],
    ["web", false, true, "calc(min(3ch, 2.75rem) + 3.25rem)"],
    ["a long project name", true, true, "calc(min(19ch, 2.75rem) + 4.375rem)"],
    ["名前", false, false, "calc(min(2ch, 2.75rem) + 1.75rem)"],
  ])("%s (pull request %s, badge %s)", (name, pull, badge, want) => {
    expect(selectedTabMinWidth(name, pull, badge)).toBe(want);
  });

  it("only the selected tab gets it, whatever the strip's width; the others shrink first and have none", () => {
    const { container } = render(<ProjectTabs />);
    const selected = container.querySelector<HTMLElement>('[data-project-tab="/p/api"]')!.style;
    const other = container.querySelector<HTMLElement>('[data-project-tab="/p/web"]')!.style;
    expect(selected.minWidth).toBe("calc(min(3ch, 2.75rem) + 1.75rem)");
    expect(other.minWidth).toBe("");
    expect(other.maxWidth).toBe("9rem");
    expect(Number(other.flexShrink)).toBeGreaterThan(Number(selected.flexShrink));
    // The list keeps room for it, and the strip for it and the menu button, so that the header
    // around them gives way instead of drawing one over the other.
    expect(container.querySelector<HTMLElement>('[role="tablist"]')!.style.minWidth).toBe(selected.minWidth);
    expect(container.querySelector<HTMLElement>("[data-project-tabs]")!.style.minWidth).toBe("calc(calc(min(3ch, 2.75rem) + 1.75rem) + 1.625rem)");
  });

  it("the selected tab is bold and highlighted, the others normal weight and muted", () => {
    const { container } = render(<ProjectTabs />);
    const selected = container.querySelector<HTMLElement>('[data-project-tab="/p/api"]')!.classList;
    const other = container.querySelector<HTMLElement>('[data-project-tab="/p/web"]')!.classList;
    expect([selected.contains("font-bold"), selected.contains("bg-hover")]).toEqual([true, true]);
    expect([other.contains("font-normal"), other.contains("text-muted")]).toEqual([true, true]);
  });

  it("follows what the selected tab carries: a pull request chip and a terminal badge widen it", () => {
    const { container } = render(<ProjectTabs />);
    const least = () => container.querySelector<HTMLElement>('[data-project-tab="/p/api"]')!.style.minWidth;
    act(() => setProjectPulls({ "/p/api": pr({ state: "open" }) }));
    expect(least()).toBe("calc(min(3ch, 2.75rem) + 2.875rem)");
    expect(container.querySelector<HTMLElement>('[role="tablist"]')!.style.minWidth).toBe(least());
    act(() => setProjectPulls({}));
    expect(least()).toBe("calc(min(3ch, 2.75rem) + 1.75rem)");
  });
});

describe("keeping the selected tab in view", () => {
  it.each([
    ["inside", 100, 80, 50, 300, 50],
    ["left of the view", 20, 80, 50, 300, 20],
    ["right of the view", 400, 80, 50, 300, 180],
    ["wider than the view", 400, 500, 50, 300, 400],
  ])("a tab %s", (_n, start, width, scroll, visible, want) => expect(revealTab(start, width, scroll, visible)).toBe(want));
});

describe("tabs that do not fit the strip", () => {
  it("stay drawn, cut at the list's edge, and the arrow keys, Home and End reach every one", () => {
    useProjects.setState({
      items: { "/p/api": item("/p/api", "api"), "/p/web": item("/p/web", "web"), "/p/docs": item("/p/docs", "docs") } as never,
      order: ["/p/api", "/p/web", "/p/docs"],
      activeRoot: "/p/docs",
    });
    // A strip 100 px wide scrolled to its selected last tab: the first tab lies wholly left of
    // it, the second only partly inside.
    const at: Record<string, [number, number]> = { "/p/api": [-80, 0], "/p/web": [-20, 60], "/p/docs": [60, 100] };
    // The strip is measured when its observer first reports it: here as soon as it is observed.
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly told: () => void) {}
        observe() {
          this.told();
        }
        disconnect() {}
      },
    );
    const real = Element.prototype.getBoundingClientRect;
    Element.prototype.getBoundingClientRect = function (this: Element) {
      const root = (this as HTMLElement).dataset?.projectTab;
      const [l, r] = root ? at[root]! : this.getAttribute("role") === "tablist" ? [0, 100] : [0, 0];
      return { left: l, right: r, width: r - l, top: 0, bottom: 24, height: 24, x: l, y: 0, toJSON: () => ({}) } as DOMRect;
    };
    try {
      const { container } = render(<ProjectTabs />);
      const list = container.querySelector<HTMLElement>('[role="tablist"]')!;
      expect(list.className).toContain("overflow-hidden");
      const tabs = [...container.querySelectorAll<HTMLElement>("[data-project-tab]")];
      expect(tabs.map((t) => t.style.visibility)).toEqual(["", "", ""]);
      const focused = () => (document.activeElement as HTMLElement | null)?.dataset.projectTab;
      tabs[2]!.focus();
      fireEvent.keyDown(tabs[2]!, { key: "ArrowRight" });
      expect(focused()).toBe("/p/api");
      fireEvent.keyDown(document.activeElement!, { key: "ArrowLeft" });
      expect(focused()).toBe("/p/docs");
      fireEvent.keyDown(document.activeElement!, { key: "Home" });
      expect(focused()).toBe("/p/api");
      fireEvent.keyDown(document.activeElement!, { key: "ArrowRight" });
      expect(focused()).toBe("/p/web");
      fireEvent.keyDown(document.activeElement!, { key: "End" });
      expect(focused()).toBe("/p/docs");
    } finally {
      Element.prototype.getBoundingClientRect = real;
      vi.unstubAllGlobals();
    }
  });
});

describe("the project bar as a drop-to-open zone", () => {
  const files = { dataTransfer: { types: ["Files"], files: [], getData: () => "", dropEffect: "none" } };
  const tabDrag = { dataTransfer: { types: ["application/x-kivo-project"], files: [], getData: () => "", dropEffect: "none" } };

  it.each([
    ["the tabs", () => undefined, "[data-project-tabs]"],
    ["the Open folder chip of an empty window", () => useProjects.setState({ items: {}, order: [], activeRoot: null }), "[data-project-chip]"],
  ])("%s say they take a drag of files while it is over them, through child elements, until it leaves or ends", (_what, setup, selector) => {
    setup();
    const { container } = render(<ProjectTabs />);
    const zone = container.querySelector<HTMLElement>(selector)!;
    const inner = zone.querySelector<HTMLElement>("[data-project-tab], svg") ?? zone;
    expect(zone.hasAttribute("data-drop-target")).toBe(false);
    fireEvent.dragEnter(zone, files);
    expect(zone.hasAttribute("data-drop-target")).toBe(true);
    fireEvent.dragEnter(inner, files);
    fireEvent.dragLeave(zone, files);
    expect(zone.hasAttribute("data-drop-target")).toBe(true);
    fireEvent.dragLeave(inner, files);
    expect(zone.hasAttribute("data-drop-target")).toBe(false);
    fireEvent.dragEnter(zone, files);
    act(() => void window.dispatchEvent(new Event("kivo:drag-end")));
    expect(zone.hasAttribute("data-drop-target")).toBe(false);
    // A dragged project tab is the strip's own business, not a drop to open.
    fireEvent.dragEnter(zone, tabDrag);
    expect(zone.hasAttribute("data-drop-target")).toBe(false);
  });
});

describe("a project tab dropped on another tab of this window", () => {
  const A = "/p/alpha";
  const B = "/p/beta";
  const G = "/p/gamma";
  beforeEach(() => {
    useProjects.setState({ items: { [A]: item(A, "alpha"), [B]: item(B, "beta"), [G]: item(G, "gamma") } as never, order: [A, B, G], activeRoot: A });
  });

  const drop = (container: HTMLElement, dragged: string, target: string, from = "") => {
    const data: Record<string, string> = { "application/x-kivo-project": dragged, "application/x-kivo-project-window": from };
    const dataTransfer = { types: Object.keys(data), getData: (t: string) => data[t] ?? "", setData: () => {}, dropEffect: "move", effectAllowed: "move" };
    const tab = container.querySelector(`[data-project-tab="${target}"]`)!;
    fireEvent.dragOver(tab, { dataTransfer });
    fireEvent.drop(tab, { dataTransfer });
  };

  it.each([
    ["the first onto the last", A, G, [B, G, A]],
    ["a tab onto its right-hand neighbour", A, B, [B, A, G]],
    ["the middle onto the last", B, G, [A, G, B]],
    ["the last onto the first", G, A, [G, A, B]],
    ["a tab onto its left-hand neighbour", G, B, [A, G, B]],
    ["a tab onto itself", B, B, [A, B, G]],
  ])("%s takes the target's place", (_name, dragged, target, want) => {
    const { container } = render(<ProjectTabs />);
    drop(container, dragged, target);
    expect(useProjects.getState().order).toEqual(want);
    expect([...container.querySelectorAll<HTMLElement>("[data-project-tab]")].map((t) => t.dataset.projectTab)).toEqual(want);
    // The marker shown while dragging over the target goes with the drop.
    expect(container.querySelector("[data-drop-marker]")).toBeNull();
  });

  it("a dragged tab carries its project and this window, to be moved, and nothing else", () => {
    const { container } = render(<ProjectTabs />);
    const data: Record<string, string> = {};
    const dataTransfer = { types: [] as string[], setData: (t: string, v: string) => void (data[t] = v), getData: (t: string) => data[t] ?? "", effectAllowed: "all", dropEffect: "none" };
    let seen: DataTransfer | null = null;
    container.addEventListener("dragstart", (e) => void (seen = (e as DragEvent).dataTransfer), true);
    fireEvent.dragStart(container.querySelector(`[data-project-tab="${B}"]`)!, { dataTransfer });
    expect(Object.keys(data).sort()).toEqual(["application/x-kivo-project", "application/x-kivo-project-window"]);
    expect(data["application/x-kivo-project"]).toBe(B);
    expect(data["application/x-kivo-project-window"]).toBe(currentWindowLabel());
    expect(seen!.effectAllowed).toBe("move");
  });

  it("ignores a tab dragged from another window", () => {
    const { container } = render(<ProjectTabs />);
    drop(container, A, G, "other-window");
    expect(useProjects.getState().order).toEqual([A, B, G]);
  });
});

describe("terminal and agent readings of the tabs, the menu button and the menu rows", () => {
  // The window's terminal store, shown workspace included, as the terminal area hands it out.
  let state = { tabs: {} as Record<string, TerminalTab>, order: [] as string[], workspace: "" };
  const listeners = new Set<() => void>();
  const tab = (id: string, root: string, workspace: string, over: Partial<TerminalTab>) => ({ id, root, workspace, ...over }) as TerminalTab;
  const set = (tabs: TerminalTab[], workspace: string) => {
    state = { tabs: Object.fromEntries(tabs.map((t) => [t.id, t])), order: tabs.map((t) => t.id), workspace };
    for (const l of listeners) l();
  };
  // Project api is open in both workspaces: its failed terminal and its agent belong to w2.
  const tabs = [
    tab("1", "/p/api", "w2", { activity: "error" }),
    tab("2", "/p/api", "w2", { activity: "working", program: "claude" }),
    tab("3", "/p/web", "w1", { activity: "working", program: "claude" }),
    tab("4", "/p/web", "w1", { activity: "needs-input" }),
  ];
  beforeEach(() => {
    listeners.clear();
    set([], "");
    setSessionsSource(fakeSessions({ getState: () => state, subscribe: (l) => (listeners.add(l), () => void listeners.delete(l)) }));
  });
  afterEach(() => setSessionsSource(null));

  const read = (container: HTMLElement) =>
    Object.fromEntries(
      ["/p/api", "/p/web"].map((root) => {
        const el = container.querySelector<HTMLElement>(`[data-project-tab="${root}"]`)!;
        return [root, { pulse: !!el.querySelector("[data-agent-pulse]"), badge: el.querySelector<HTMLElement>("[data-tone]")?.textContent ?? null, label: el.getAttribute("aria-label") }];
      }),
    );
  const busyMark = (container: HTMLElement) => !!container.querySelector("[data-project-chip] [data-busy-elsewhere]");

  it("count only the terminals of the workspace the terminal store shows, and follow its switch", () => {
    set(tabs, "w1");
    const { container } = render(<ProjectTabs />);
    expect(read(container)).toEqual({
      "/p/api": { pulse: false, badge: null, label: "api" },
      "/p/web": { pulse: true, badge: "1", label: "web, 1 terminal needs a look, 1 agent working" },
    });
    // api is selected; agents work in web.
    expect(busyMark(container)).toBe(true);
    act(() => set(tabs, "w2"));
    expect(read(container)).toEqual({
      "/p/api": { pulse: true, badge: "1", label: "api, 1 terminal needs a look, 1 agent working" },
      "/p/web": { pulse: false, badge: null, label: "web" },
    });
    // Only the selected project's agents work now.
    expect(busyMark(container)).toBe(false);
    act(() => set(tabs, ""));
    expect(read(container)["/p/api"]!.label).toBe("api, 1 terminal needs a look, 1 agent working");
    expect(read(container)["/p/web"]!.label).toBe("web, 1 terminal needs a look, 1 agent working");
  });

  it("the project menu's rows show the agents of the shown workspace", async () => {
    set(tabs, "w2");
    const { ProjectMenu } = await import("./ProjectMenu");
    render(<ProjectMenu anchor={null} onClose={() => {}} />);
    const row = (root: string) => document.querySelector<HTMLElement>(`[data-project-row="${root}"]`)!;
    expect(row("/p/api").getAttribute("aria-label")).toBe("api, 1 agent working");
    expect(row("/p/web").getAttribute("aria-label")).toBe("web");
    act(() => set(tabs, "w1"));
    expect(row("/p/api").getAttribute("aria-label")).toBe("api");
    expect(row("/p/web").getAttribute("aria-label")).toBe("web, 1 agent working");
  });
});

describe("the project menu after a row's context menu is closed with Escape", () => {
  let recentBefore: string[];
  let unprovide: () => void;
  beforeEach(() => {
    unprovide = provideWindowWorkspaces();
    useWorkspaces.getState().setCatalog({
      items: { w1: { name: "One", color: "#19b5b0", projects: ["/p/api", "/p/web"], webApps: [] }, w2: { name: "Two", color: "#a78bfa", projects: [], webApps: [] } },
      order: ["w1", "w2"],
      rev: 1,
    });
    useWorkspaces.setState({ current: "w1", satellite: null });
    recentBefore = useSettings.getState().settings.recentProjects;
    useSettings.setState((s) => ({ settings: { ...s.settings, recentProjects: ["/r/old"] } }));
  });
  afterEach(() => {
    useSettings.setState((s) => ({ settings: { ...s.settings, recentProjects: recentBefore } }));
    unprovide();
  });

  // After opening, what the user does before Escape: nothing, or open the workspace sub-list.
  const subList = () => {
    const item = [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((b) => b.textContent?.includes("Add to workspace…"))!;
    fireEvent.click(item);
    expect([...document.querySelectorAll('[role="menuitem"]')].some((b) => b.textContent?.endsWith("Two"))).toBe(true);
  };
  it.each([
    ["a project row", '[data-project-row="/p/web"]', () => {}],
    ["a project row's workspace sub-list", '[data-project-row="/p/web"]', subList],
    ["a recent row", '[data-project-recent="/r/old"]', () => {}],
  ])("opened on %s by a right click, the filter gets the keyboard back and the menu's keys work", async (_what, selector, before) => {
    const { ProjectMenu } = await import("./ProjectMenu");
    const onClose = vi.fn();
    render(<ProjectMenu anchor={null} onClose={onClose} />);
    const filter = document.querySelector<HTMLInputElement>('input[aria-label="Switch project…"]')!;
    expect(document.activeElement).toBe(filter);
    // The press on the row takes the keyboard off the filter before the menu opens.
    filter.blur();
    fireEvent.contextMenu(document.querySelector<HTMLElement>(selector)!, { clientX: 120, clientY: 90 });
    const menu = document.querySelector<HTMLElement>('[role="menu"]')!;
    expect(menu.contains(document.activeElement)).toBe(true);
    before();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(filter);

    const highlighted = () => document.querySelector<HTMLElement>('[data-highlighted="true"]');
    expect(highlighted()?.dataset.projectRow).toBe("/p/api");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(highlighted()?.dataset.projectRow).toBe("/p/web");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
