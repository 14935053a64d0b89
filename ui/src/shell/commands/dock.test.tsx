import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { registerBuiltinApps } from "../apps/builtins";
import { fillApp, listApps, registerApp, unregisterApp } from "../apps/registry";
import { createMemoryBackend } from "../preview";
import { resetProjects, useProjects } from "../stores/projects";
import { resetSettingsForTests, useSettings } from "../stores/settings";
import { useStage } from "../stage";
import { freshStage, TEST_APPS, useTestApps } from "../stage/fixtures";
import { resetToasts, useUi } from "../stores/ui";
import { appMenuItems, Dock, dockGroups, dropIndexAt, dropTarget, entryMenuIcon, listScrollStep } from "./Dock";
import { BadgeView } from "./DockBadge";
import { provideAll } from "../slots/table";
import { useWindowMenu, WindowMenuHost } from "../window/menus";
import { dockAppIds } from "./dockEntries";
import { setDockWebOrder } from "./dockWebOrder";
import { dockOrder, dockOrderCustomised, moveInDock, orderAfterMove, resetDockOrder, setHiddenInDock, stepInDock, swapInDock } from "./dockOrder";
import { resetCommandHooks } from "./hooks";
import { useWorkspaces } from "../../workspaces/store";
import { addToWorkspaceItems, dockAppMenu, hiddenAgo, projectWorkspaceItems, hiddenViewItems, panelViewMenu, pickHiddenView, pickProjectForView, stageViewMenu } from "./viewMenus";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { useStageDrag } from "../stage/dropzones";


const mem = createMemoryBackend({ "a.canvas": "{}" }, { label: "w1" });
setPreviewFactory(() => mem);
registerBuiltinApps();

const BUILTINS = ["boards", "files", "git", "terminal", "pulls", "browser"];
const dock = () => useSettings.getState().settings.dock ?? {};
const registerWeb = (id: string) => {
  registerApp({ id, title: id, group: "web", icon: "globe", component: () => null } as never);
  return () => unregisterApp(id);
};

beforeEach(() => {
  freshStage();
  resetProjects();
  resetSettingsForTests();
  resetToasts();
  resetCommandHooks();
  provideWindowWorkspaces();
  useUi.setState({ quickPick: null, paletteOpen: false });
});

afterEach(() => cleanup());

describe("dock order", () => {
  it("fresh settings give the default order of the built-ins", () => {
    expect(dockOrder(BUILTINS)).toEqual(["files", "browser", "terminal", "boards", "git", "pulls"]);
    expect(dockOrderCustomised(BUILTINS)).toBe(false);
  });

  it("puts stored ids first, then the default order, then the registry's rest", () => {
    expect(dockOrder([...BUILTINS, "extra"], ["git", "gone", "boards"])).toEqual(["git", "boards", "files", "browser", "terminal", "pulls", "extra"]);
  });

  it("moves visible entries among themselves; hidden ones keep their slots", () => {
    setHiddenInDock("terminal", true);
    expect(stepInDock(BUILTINS, "boards", -1)).toBe(true);
    expect(dock()).toEqual({ order: ["files", "boards", "terminal", "browser", "git", "pulls"], hidden: ["terminal"] });
  });

  it.each([
    ["first entry up", "files", -1, false],
    ["last entry down", "pulls", 1, false],
    ["hidden entry", "terminal", 1, false],
    ["middle entry down", "browser", 1, true],
  ] as const)("stepInDock: %s", (_name, id, delta, moved) => {
    setHiddenInDock("terminal", true);
    expect(stepInDock(BUILTINS, id, delta)).toBe(moved);
  });

  it("orderAfterMove is a table of cases", () => {
    const full = ["a", "b", "c", "d"];
    expect(orderAfterMove(full, [], "d", 0)).toEqual(["d", "a", "b", "c"]);
    expect(orderAfterMove(full, ["b"], "d", 0)).toEqual(["d", "b", "a", "c"]);
    expect(orderAfterMove(full, ["b"], "b", 0)).toBeNull();
  });

  it("swapInDock swaps with the neighbour in the full order, hidden ones included", () => {
    setHiddenInDock("browser", true);
    expect(swapInDock(BUILTINS, "files", 1)).toBe(true);
    expect(dock().order).toEqual(["browser", "files", "terminal", "boards", "git", "pulls"]);
    expect(dockOrderCustomised(BUILTINS)).toBe(true);
  });

  it("settings can never be hidden; reset keeps only the hidden set", () => {
    setHiddenInDock("settings", true);
    expect(dock()).toEqual({});
    setHiddenInDock("git", true);
    moveInDock(BUILTINS, "git", 0);
    resetDockOrder();
    expect(dock()).toEqual({ hidden: ["git"] });
  });
});

describe("the dock", () => {
  it("draws the built-ins in order, then the bottom entries", () => {
    render(<Dock />);
    const ids = [...document.querySelectorAll("[data-dock] [data-app]")].map((e) => e.getAttribute("data-app"));
    expect(ids).toEqual(["files", "browser", "terminal", "boards", "git", "pulls", "activity", "feedback", "settings"]);
    expect(document.querySelector("[data-dock-builtins]")?.getAttribute("aria-label")).toBe("Built-in apps");
  });

  it.each([
    { name: "fresh settings", dock: undefined, web: null },
    { name: "an order of the user's with a built-in and a bottom entry hidden", dock: { order: ["git", "terminal"], hidden: ["boards", "feedback"] }, web: null },
    { name: "web apps in the workspace's order", dock: { hidden: ["pulls"] }, web: ["b", "a"] },
  ])("the entries read from the stores are those it draws: $name", ({ dock: setting, web }) => {
    const offs = [registerWeb("web:a"), registerWeb("web:b"), registerWeb("web:c")];
    try {
      if (setting) useSettings.setState((s) => ({ settings: { ...s.settings, dock: setting } }));
      setDockWebOrder(web);
      const before = dockAppIds();
      render(<Dock />);
      const drawn = [...document.querySelectorAll("[data-dock] [data-app]")].map((e) => e.getAttribute("data-app"));
      expect(before).toEqual(drawn);
      expect(drawn.length).toBeGreaterThan(5);
    } finally {
      setDockWebOrder(null);
      for (const off of offs) off();
    }
  });

  it("Alt+Shift+ArrowDown moves a built-in and stores the order", () => {
    render(<Dock />);
    const files = document.querySelector<HTMLElement>('[data-app="files"]')!;
    fireEvent.keyDown(files, { key: "ArrowDown", altKey: true, shiftKey: true });
    expect(dock().order).toEqual(["browser", "files", "terminal", "boards", "git", "pulls"]);
    const ids = [...document.querySelectorAll("[data-dock-builtins] [data-app]")].map((e) => e.getAttribute("data-app"));
    expect(ids.slice(0, 2)).toEqual(["browser", "files"]);
  });

  it("a click shows the app in the panel and a second click hides it", () => {
    render(<Dock />);
    fireEvent.click(screen.getByRole("button", { name: "Files" }));
    const s = useStage.getState();
    expect(s.panel && s.views[s.panel]?.app).toBe("files");
    expect(screen.getByRole("button", { name: "Files" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Files" }));
    expect(useStage.getState().panel).toBeNull();
  });

  it("an entry with a running state says so; its hook runs when a click made it appear, not when one hid it", () => {
    let running = false;
    const shown = vi.fn();
    const restore = fillApp("git", { useRunning: () => running, onDockShow: shown });
    try {
      const { rerender } = render(<Dock />);
      const probe = () => document.querySelector<HTMLElement>('[data-dock] [data-app="git"]')!;
      expect(probe().getAttribute("data-running")).toBe("false");
      expect(probe().getAttribute("aria-description")).toBe("Not running");
      // Entries without a running state carry none of it.
      expect(document.querySelector('[data-app="files"]')!.hasAttribute("data-running")).toBe(false);
      expect(document.querySelector('[data-app="files"]')!.hasAttribute("aria-description")).toBe(false);

      fireEvent.pointerEnter(probe());
      expect(document.querySelector("[data-dock-tip]")?.textContent).toMatch(/^Source control .*· not running · Alt-click or drag: on the stage$/);
      expect(probe().hasAttribute("title")).toBe(false);

      fireEvent.click(probe());
      expect(shown).toHaveBeenCalledTimes(1);
      // In the panel the entry's own tooltip gives way.
      expect(document.querySelector("[data-dock-tip]")).toBeNull();
      running = true;
      rerender(<Dock />);
      expect(probe().getAttribute("data-running")).toBe("true");
      expect(probe().getAttribute("aria-description")).toBe("Running");
      fireEvent.click(probe());
      expect(useStage.getState().panel).toBeNull();
      expect(shown).toHaveBeenCalledTimes(1);
      fireEvent.pointerLeave(probe());
      expect(document.querySelector("[data-dock-tip]")).toBeNull();
    } finally {
      restore();
    }
  });

  it("a badge that carries an agent's face shows it in place of the icon once its code is in", async () => {
    const face = { name: "Codex", verb: "Pushed", target: "kivo", color: "#f00", dim: true };
    const restore = fillApp("activity", { useBadge: () => ({ value: null, tone: "muted", label: "last: Codex · kivo · Pushed", chip: face }) as never });
    try {
      render(<Dock />);
      const button = document.querySelector<HTMLElement>('[data-dock] [data-app="activity"]')!;
      const chip = await vi.waitFor(() => {
        const c = button.querySelector("[data-activity-chip]");
        if (!c) throw new Error("no face yet");
        return c;
      });
      expect(chip.getAttribute("data-activity-chip")).toBe("last");
      expect(chip.textContent).toBe("CodexPushedkivo");
      expect(button.querySelector("svg")).toBeNull();
    } finally {
      restore();
    }
  });

  it("a menu opened from an entry keeps its tooltip away", () => {
    render(<Dock />);
    const git = document.querySelector<HTMLElement>('[data-dock] [data-app="git"]')!;
    fireEvent.pointerEnter(git);
    expect(document.querySelector("[data-dock-tip]")?.textContent).toContain("Source control");
    fireEvent.contextMenu(git);
    expect(document.querySelector("[data-dock-tip]")).toBeNull();
  });

  // The engine tells a button that a reorder moved away from under the pointer no leave: without
  // forgetting the hover at the drop, the tooltip of a button passed over stayed at its old place.
  it("a reorder drag leaves no tooltip of a button it passed over", () => {
    // An open menu keeps every tooltip away; the case before may leave one open.
    useWindowMenu.setState({ menu: null });
    render(<Dock />);
    const git = document.querySelector<HTMLElement>('[data-dock] [data-app="git"]')!;
    const terminal = document.querySelector<HTMLElement>('[data-dock] [data-app="terminal"]')!;
    fireEvent.pointerEnter(git);
    fireEvent.pointerDown(git, { button: 0, buttons: 1, clientX: 0, clientY: 0 });
    fireEvent.pointerMove(window, { buttons: 1, clientX: 4, clientY: 0 });
    // The drag's start forgets the pressed button's hover as well.
    expect(document.querySelector("[data-dock-tip]")).toBeNull();
    fireEvent.pointerLeave(git);
    fireEvent.pointerEnter(terminal);
    expect(document.querySelector("[data-dock-tip]")?.textContent).toMatch(/^Terminal /);
    act(() => void fireEvent.pointerUp(window, { clientX: 4, clientY: 0 }));
    expect(dock().order?.[0]).toBe("git");
    expect(document.querySelector("[data-dock-tip]")).toBeNull();
    // A pointer that comes again shows it again.
    fireEvent.pointerLeave(terminal);
    fireEvent.pointerEnter(terminal);
    expect(document.querySelector("[data-dock-tip]")?.textContent).toMatch(/^Terminal /);
  });

  // The stage's drag shows once the pointer has moved its own threshold from the press: an entry
  // that is not a built-in gives no extra distance of the dock's before it.
  it.each([
    ["a bottom entry", "activity", { kind: "app", app: "activity" }],
    ["a built-in, which first reorders in the list", "files", null],
  ] as const)("a press and a 4 px move on %s", (_name, id, drag) => {
    render(<Dock />);
    const button = document.querySelector<HTMLElement>(`[data-dock] [data-app="${id}"]`)!;
    fireEvent.pointerDown(button, { button: 0, buttons: 1, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(window, { buttons: 1, clientX: 14, clientY: 10 });
    expect(useStageDrag.getState().drag?.source ?? null).toEqual(drag);
    fireEvent.pointerUp(window, { clientX: 14, clientY: 10 });
    // The click that ends the drag opens nothing.
    fireEvent.click(button);
    expect(useStage.getState().panel).toBeNull();
    expect(useStageDrag.getState().drag).toBeNull();
  });

  it("a press on a bottom entry released where it was is a click", () => {
    render(<Dock />);
    const button = document.querySelector<HTMLElement>('[data-dock] [data-app="activity"]')!;
    fireEvent.pointerDown(button, { button: 0, buttons: 1, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(window, { buttons: 1, clientX: 12, clientY: 11 });
    fireEvent.pointerUp(window, { clientX: 12, clientY: 11 });
    fireEvent.click(button);
    const s = useStage.getState();
    expect(s.panel && s.views[s.panel]?.app).toBe("activity");
  });

  it("Alt+click puts the app on the stage", () => {
    render(<Dock />);
    fireEvent.click(screen.getByRole("button", { name: "Terminal" }), { altKey: true });
    expect(screen.getByRole("button", { name: "Terminal (on the stage)" }).hasAttribute("data-main")).toBe(true);
  });
});

describe("dock menus", () => {
  it("a built-in's menu offers the panel, the stage, moving and showing", () => {
    const items = dockAppMenu("git", [dockGroups("git")])!;
    expect(items.map((i) => i.id)).toEqual([
      "panel", "stage", "dock:up", "dock:down",
      "dock:show:files", "dock:show:browser", "dock:show:terminal", "dock:show:boards", "dock:show:git", "dock:show:pulls",
      "dock:show:activity", "dock:show:feedback", "dock:reset", "dock:settings",
    ]);
    expect(items.find((i) => i.id === "dock:show:files")?.header).toBe("Show in the dock");
    expect(items.find((i) => i.id === "dock:reset")?.disabled).toBe(true);
    expect(items.filter((i) => i.separatorBefore).map((i) => i.id)).toEqual(["dock:up", "dock:show:files", "dock:reset"]);
  });

  it("the first entry cannot move up and the last cannot move down", () => {
    expect(dockGroups("files").find((i) => i.id === "dock:up")?.disabled).toBe(true);
    expect(dockGroups("pulls").find((i) => i.id === "dock:down")?.disabled).toBe(true);
  });

  it("an unknown app has no menu", () => {
    expect(dockAppMenu("nowhere")).toBeNull();
  });
});

describe("the dock's entry menu", () => {
  afterEach(() => useWindowMenu.setState({ menu: null }));

  it("an action entry's menu runs it under its title and icon; every entry that may show or hide has its own icon", () => {
    render(
      <>
        <Dock />
        <WindowMenuHost />
      </>,
    );
    act(() => {
      fireEvent.contextMenu(document.querySelector('[data-dock] [data-app="feedback"]')!);
    });
    const rows = [...screen.getByRole("menu").querySelectorAll("[role^=menuitem]")].map((r) => [r.textContent!.replace("✓", ""), r.querySelector("svg")?.dataset.icon ?? null]);
    expect(rows).toEqual([
      ["Send feedback", "bug"],
      ["Files", "folder-tree"],
      ["Browser", "globe"],
      ["Terminal", "square-terminal"],
      ["Boards", "layout-dashboard"],
      ["Source control", "git-branch"],
      ["Pull Requests", "git-pull-request"],
      ["Activity", "activity"],
      ["Send feedback", "bug"],
      ["Reset to default order", null],
      ["Dock settings…", null],
    ]);
  });

  // Hiding the focused entry from its own menu takes the keyboard's place away: on the next frame
  // it goes to the next visible built-in after it, else the previous one, else the first dock button.
  it.each([
    ["a built-in with one after it", "terminal", [], "boards"],
    ["the last built-in", "pulls", [], "git"],
    ["a bottom entry, below every built-in", "feedback", [], "pulls"],
    ["a bottom entry whose last built-ins are hidden", "activity", ["pulls", "git"], "boards"],
    ["a bottom entry with every built-in hidden", "activity", BUILTINS, null],
  ])("hiding %s moves the focus to the right button", async (_name, id, before, expected) => {
    if (before.length) useSettings.getState().update({ dock: { hidden: [...before] } });
    render(<Dock />);
    const button = document.querySelector<HTMLElement>(`[data-dock] [data-app="${id}"]`)!;
    button.focus();
    const item = dockGroups(id).find((i) => i.id === `dock:show:${id}`)!;
    act(() => item.run!());
    expect(document.querySelector(`[data-dock] [data-app="${id}"]`)).toBeNull();
    await act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
    const first = document.querySelector<HTMLElement>("[data-dock] [data-app]")!;
    expect(document.activeElement).toBe(expected ? document.querySelector(`[data-dock] [data-app="${expected}"]`) : first);
  });

  it("a click right after an entry's menu opened from a right click is an ordinary click", () => {
    render(
      <>
        <Dock />
        <WindowMenuHost />
      </>,
    );
    const git = document.querySelector<HTMLElement>('[data-dock] [data-app="git"]')!;
    act(() => {
      fireEvent.contextMenu(git);
    });
    expect(screen.getByRole("menu")).toBeTruthy();
    act(() => {
      fireEvent.click(git);
    });
    const s = useStage.getState();
    expect(s.panel && s.views[s.panel]?.app).toBe("git");
  });

  it.each<[string, Parameters<typeof entryMenuIcon>[0], string]>([
    ["its named icon", { title: "Terminal", icon: "square-terminal" }, 'data-icon="square-terminal" width="14" height="14"'],
    ["its title's letter when the set has no such icon", { title: "zeta app", icon: "nothing-like-it" }, ">Z</span>"],
    ["its own picture", { title: "Mail", icon: "globe", renderIcon: (size) => <img alt="" data-size={size} /> }, '<img alt="" data-size="14">'],
  ])("a menu row shows an entry's icon as its button does: %s", (_what, app, drawn) => {
    const Icon = entryMenuIcon(app);
    const { container } = render(<Icon size={14} />);
    expect(container.innerHTML).toContain(drawn);
  });
});

describe("the dock's bottom group", () => {
  const Dictate = () => <button type="button" data-dock-dictate="idle" aria-label="Dictate" />;
  const Update = () => <button type="button" data-update-chip="" aria-label="Update" />;
  const Off = () => null;
  const childrenOf = (group: Element) => [...group.children].map((c) => (c.getAttribute("aria-hidden") ? "rule" : (c.getAttribute("data-app") ?? c.getAttribute("aria-label"))));

  it.each([
    { name: "dictation off and no update", slots: { dictateButton: Off, updateChip: Off }, hidden: [], drawn: ["rule", "activity", "feedback", "settings"] },
    { name: "dictation on", slots: { dictateButton: Dictate, updateChip: Off }, hidden: [], drawn: ["rule", "activity", "feedback", "settings", "Dictate"] },
    { name: "an update and dictation", slots: { dictateButton: Dictate, updateChip: Update }, hidden: ["activity"], drawn: ["rule", "Update", "feedback", "settings", "Dictate"] },
  ])("one rule, the update chip, the bottom entries, the dictation button: $name", ({ slots, hidden, drawn }) => {
    const off = provideAll(slots);
    try {
      useSettings.setState((s) => ({ settings: { ...s.settings, dock: { hidden } } }));
      render(<Dock />);
      const groups = document.querySelectorAll("[data-dock-bottom]");
      expect(groups).toHaveLength(1);
      expect(childrenOf(groups[0]!)).toEqual(drawn);
      // Nothing of the bottom lies outside its group.
      expect(document.querySelector("[data-dock] > [data-dock-bottom] ~ *")).toBeNull();
    } finally {
      off();
    }
  });

  it("with no bottom entry, no update and dictation off the group holds nothing, not even its rule", () => {
    const bottom = listApps().filter((a) => a.bottom);
    const off = provideAll({ dictateButton: () => null, updateChip: () => null });
    try {
      for (const a of bottom) unregisterApp(a.id);
      render(<Dock />);
      const group = document.querySelector("[data-dock-bottom]")!;
      // It is drawn empty, which its style hides.
      expect(group.childElementCount).toBe(0);
      expect(group.matches(":empty")).toBe(true);
      expect(group.className).toContain("empty:hidden");
    } finally {
      off();
      for (const a of bottom) registerApp(a);
    }
  });
});

describe("badge drawing", () => {
  it.each<[string, Parameters<typeof BadgeView>[0]["badge"], [string, string | null, string, boolean][]]>([
    ["a count", { value: 3, tone: "danger" }, [["main", "danger", "3", false]]],
    ["a count above 99", { value: 150, tone: "warning" }, [["main", "warning", "99+", false]]],
    ["a zero count", { value: 0, tone: "info" }, []],
    ["a busy mark alone", { value: null, tone: "info", busy: true }, [["busy", null, "", true]]],
    ["a busy mark under a count", { value: 2, tone: "info", busy: true }, [["main", "info", "2", false]]],
    ["an accent second count", { value: null, tone: "muted", secondary: { value: 4, tone: "accent" } }, [["secondary", "accent", "4", true]]],
    ["a still second count", { value: 1, tone: "muted", secondary: { value: 4, tone: "accent", still: true } }, [["main", "muted", "1", false], ["secondary", "accent", "4", false]]],
  ])("%s", (_what, badge, drawn) => {
    const { container } = render(<BadgeView badge={badge} />);
    const marks = [...container.querySelectorAll<HTMLElement>("[data-badge]")];
    expect(marks.map((m) => [m.dataset.badge!, m.dataset.tone ?? null, m.textContent!, m.classList.contains("kivo-breathe")])).toEqual(drawn);
  });
});

describe("view menus", () => {
  it("the only Boards view: split items and a separate window only", () => {
    const id = useStage.getState().focused;
    expect(stageViewMenu(id)!.map((i) => i.id)).toEqual(["split-right", "split-down", "window"]);
  });

  it("a view that is not focused shows no shortcuts", () => {
    const s = useStage.getState();
    const term = s.split("right", s.focused, "terminal")!;
    useStage.getState().focus(useStage.getState().tree && Object.keys(useStage.getState().views).find((v) => v !== term)!);
    const items = stageViewMenu(term)!;
    expect(items.map((i) => i.id)).toEqual(["split-right", "split-down", "zoom", "panel", "window", "hide", "close"]);
    expect(items.every((i) => i.shortcut === undefined)).toBe(true);
    useStage.getState().focus(term);
    expect(stageViewMenu(term)!.find((i) => i.id === "zoom")?.shortcut).toBe("Ctrl+Shift+Enter");
  });

  it("a panel view with nothing of its app focused on the stage swaps with the main window", () => {
    const panel = useStage.getState().openInPanel("files")!;
    const items = panelViewMenu(panel)!;
    expect(items.map((i) => i.label)).toEqual(["Open in main window", "Swap with Boards", "Open in separate window", "Hide panel", "Close view"]);
    expect(panelViewMenu("nope")).toBeNull();
  });

  it.each([
    [undefined, undefined],
    [0, "just now"],
    [59_000, "just now"],
    [90 * 60_000, "2 h ago"],
    [47 * 3_600_000, "47 h ago"],
    [48 * 3_600_000, "2 d ago"],
    [5 * 60_000, "5 min ago"],
  ])("hiddenAgo of %s ms ago is %s", (ago, text) => {
    const now = 1_000_000_000;
    expect(hiddenAgo(ago === undefined ? undefined : now - ago, now)).toBe(text);
  });

  it("each hidden view's row shows its app's icon: its own picture, its named icon, else an eye-off mark", () => {
    const offs = [
      (registerApp({ id: "pictured", title: "Pictured", multi: true, needsProject: false, renderIcon: (size = 18) => <img data-testid="own-picture" width={size} alt="" />, component: () => null } as never), () => unregisterApp("pictured")),
      (registerApp({ id: "plain", title: "Plain", multi: true, needsProject: false, component: () => null } as never), () => unregisterApp("plain")),
    ];
    try {
      freshStage({ x: 64, y: 10, w: 1200, h: 800 });
      useTestApps([...TEST_APPS, { id: "pictured", multi: true, needsProject: false }, { id: "plain", multi: true, needsProject: false }]);
      useStage.getState().setMode("scroll");
      for (const app of ["terminal", "pictured", "plain"]) {
        const id = useStage.getState().addView(app, { at: { edge: "right" } })!;
        useStage.getState().hideView(id);
      }
      const rows = hiddenViewItems();
      const drawn = rows.map((r) => {
        const Icon = r.icon!;
        const { container } = render(<Icon size={14} />);
        const img = container.querySelector("[data-testid='own-picture']");
        return img ? `picture ${img.getAttribute("width")}` : container.querySelector("svg")!.dataset.icon;
      });
      expect(drawn.sort()).toEqual(["eye-off", "picture 14", "square-terminal"]);
    } finally {
      for (const off of offs) off();
    }
  });

  it("picking a project on a view out of sight focuses it without scrolling the stage to it", () => {
    freshStage({ x: 64, y: 10, w: 1200, h: 800 });
    useStage.getState().setMode("scroll");
    for (let i = 0; i < 6; i++) useStage.getState().addView("terminal", { at: { edge: "right" } });
    const last = useStage.getState().focused!;
    useStage.getState().focus("boards");
    expect(useStage.getState().scroll.x).toBe(0);
    useProjects.setState({ items: { "/p": { root: "/p" } as never }, order: ["/p"] });
    pickProjectForView(last, "/p");
    expect(useStage.getState().focused).toBe(last);
    expect(useStage.getState().scroll.x).toBe(0);
  });

  it("pickHiddenView opens nothing without hidden views and a quick pick with them", () => {
    expect(pickHiddenView()).toBe(false);
    expect(useUi.getState().quickPick).toBeNull();
    const s = useStage.getState();
    const term = s.split("right", s.focused, "terminal")!;
    useStage.getState().hideView(term);
    expect(hiddenViewItems("terminal")[0]?.header).toBe("Hidden views");
    expect(pickHiddenView()).toBe(true);
    const req = useUi.getState().quickPick as { title: string; items: { id: string }[]; onPick: (it: { id: string }) => void };
    expect(req.title).toBe("Hidden views");
    act(() => req.onPick(req.items[0]!));
    expect(useStage.getState().panel).toBe(term);
  });
});

describe("the in-window application menu", () => {
  const entries = [
    { section: "kivo", id: "about", label: "About kivo", checked: null },
    { section: "kivo", id: "settings", label: "Settings…", checked: null },
    { section: "File", id: "open_folder", label: "Open Folder…", checked: null },
    { section: "View", id: "app_files", label: "Files", checked: null },
    { section: "Stage", id: "stage_mode_fit", label: "Fit", checked: true },
    { section: "Agents", id: "pause_agents", label: "Pause All Agents", checked: false },
  ];

  it("puts a header at each section, a separator before all but the first and a shortcut on Settings only", () => {
    const pick = vi.fn();
    const rows = appMenuItems(entries, pick, false);
    expect(rows.map((r) => [r.header, r.separatorBefore])).toEqual([
      ["kivo", false], [undefined, false], ["File", true], ["View", true], ["Stage", true], ["Agents", true],
    ]);
    expect(rows.filter((r) => r.shortcut).map((r) => [r.id, r.shortcut])).toEqual([["settings", "Ctrl+,"]]);
    expect(rows.map((r) => r.checked)).toEqual([undefined, undefined, undefined, undefined, true, false]);
    rows[2]!.run?.();
    expect(pick).toHaveBeenCalledWith("open_folder");
  });

  it("an empty answer gives an empty menu", () => {
    expect(appMenuItems(null, () => {})).toEqual([]);
  });
});

describe("a project chip's workspace items", () => {
  const set = (defs: [string, string, string[]][], current: string | null, satellite = false) =>
    useWorkspaces.setState({
      defs: Object.fromEntries(defs.map(([id, name, projects]) => [id, { id, name, color: "#19b5b0", projects, webApps: [] }])),
      order: defs.map(([id]) => id),
      current,
      satellite: satellite ? { from: "main", workspace: current } : null,
    });

  it("a workspace that holds the project already is disabled with a hint", () => {
    set([["a", "Alpha", ["/p"]], ["b", "Beta", ["/p"]], ["c", "Gamma", []]], "a");
    const items = addToWorkspaceItems("/p");
    expect(items.map((i) => [i.id, i.disabled ?? false, i.hint ?? null, i.header ?? null])).toEqual([
      ["ws:b", true, "Already in it", "Add to workspace"],
      ["ws:c", false, null, null],
      ["ws:new", false, null, null],
    ]);
    expect(items[0]!.swatch).toEqual({ background: "#19b5b0", color: "#111111", text: "Be" });
    expect(items[2]!.separatorBefore).toBe(true);
  });

  it("with one workspace the remove item reads Close project; with two it names the shown one", () => {
    set([["a", "Alpha", ["/p"]]], "a");
    expect(projectWorkspaceItems("/p")!.map((i) => i.label)).toEqual(["New workspace…", "Move to new workspace in new window", "Close project"]);
    set([["a", "Alpha", ["/p"]], ["b", "Beta", []]], "a");
    expect(projectWorkspaceItems("/p", { submenu: () => {} })!.map((i) => i.label)).toEqual([
      "Add to workspace…",
      "Move to new workspace in new window",
      "Remove from “Alpha”",
    ]);
  });

  it.each<[string, [string, string, string[]][], { submenu?: () => void }, Record<string, string>]>([
    ["one workspace", [["a", "Alpha", ["/p"]]], {}, { "ws:new": "plus", "ws:remove": "x" }],
    ["two workspaces, listed inline", [["a", "Alpha", ["/p"]], ["b", "Beta", []]], {}, { "ws:new": "plus", "ws:remove": "folder-minus" }],
    ["two workspaces, as a sub-menu", [["a", "Alpha", ["/p"]], ["b", "Beta", []]], { submenu: () => {} }, { "ws:add": "layers", "ws:remove": "folder-minus" }],
  ])("with %s the rows carry their icons", (_what, defs, options, icons) => {
    set(defs, "a");
    const items = projectWorkspaceItems("/p", options)!;
    const drawn = Object.fromEntries(
      items.filter((i) => i.icon).map((i) => {
        const Icon = i.icon!;
        const { container } = render(<Icon size={14} />);
        return [i.id, container.querySelector("svg")!.dataset.icon!];
      }),
    );
    expect(drawn).toEqual(icons);
  });

  it("a separate view window offers none", () => {
    set([["a", "Alpha", ["/p"]]], "a", true);
    expect(projectWorkspaceItems("/p")).toBeNull();
  });
});

describe("reorder drag arithmetic", () => {
  it.each([
    ["at the top edge", 100, -12],
    ["above the list", 90, -12],
    ["halfway into the top zone", 112, -6],
    ["just inside the top zone", 123, -1],
    ["just past the top zone", 124, 0],
    ["in the middle", 200, 0],
    ["14 px into the bottom zone", 290, 7],
    ["at the bottom edge", 300, 12],
  ])("a reorder pointer %s scrolls the list by %s", (_what, y, step) => {
    expect(listScrollStep(y, { top: 100, bottom: 300 })).toBe(step);
  });

  it.each([
    [5, null],
    [15, 0],
    [30, 1],
    [45, 2],
    [95, 3],
    [130, null],
  ])("a pointer at y=%s drops at %s", (y, index) => {
    expect(dropIndexAt(y, { top: 10, bottom: 120 }, [20, 40, 60])).toBe(index);
  });

  it.each([
    [0, 2, 0],
    [3, 2, 2],
    [4, 2, 3],
    [2, 2, 2],
  ])("a drop at %s of the button at %s lands at %s", (index, from, to) => {
    expect(dropTarget(index, from)).toBe(to);
  });
});
