import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import type { MemoryBackend } from "../preview";
import { provide } from "../slots";
import { ProjectTabs } from "../../workspaces/components/ProjectTabs";
import { registerBuiltinApps } from "../apps/builtins";
import { appById, registerApp, unregisterApp } from "../apps/registry";
import { useProjects } from "../stores/projects";
import { Profiler, useEffect, useSyncExternalStore } from "react";
import { StageLayers } from "../../testing/stageLayers";
import { initialStage, resetStageBookkeeping, useStage } from "./store";
import { stageApp } from "./apps";
import { installStageLinks, toStageApp } from "./wire";
import { viewsOf } from "./tree";
import { flexFloor } from "./Stage";
import { noteUserIntent, useFocusOwner } from "./focus";
import { setAgentMarks } from "./agentMarks";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";

provideWindowWorkspaces();

beforeEach(() => {
  // The stage sizes its box from the window: a common laptop window.
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1440 });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: 900 });
  registerBuiltinApps();
  installStageLinks();
  resetStageBookkeeping();
  useStage.getState().replaceAll(initialStage({ x: 64, y: 10, w: 1366, h: 880 }));
});

afterEach(() => {
  cleanup();
  setAgentMarks({});
});

const frames = (c: HTMLElement) => [...c.querySelectorAll("[data-view-frame]")].map((e) => e.getAttribute("data-view-frame"));

describe("the stage on screen", () => {
  it("starts as a single board and gets a frame, header and body per view after splits", () => {
    const { container } = render(<StageLayers />);
    expect(container.querySelector("[data-stage]")?.getAttribute("data-stage")).toBe("single-board");
    expect(container.querySelector("[data-testid=welcome]")).not.toBeNull();
    act(() => {
      useStage.getState().split("right");
      useStage.getState().split("right");
    });
    expect(frames(container)).toHaveLength(3);
    const stage = container.querySelector("[data-stage]")!;
    expect(stage.getAttribute("data-stage")).toBe("sheets");
    expect(stage.getAttribute("data-stage-views")).toBe("3");
    for (const id of frames(container)) {
      expect(container.querySelector(`[data-view-header="${id}"][data-view-header-strip]`)).not.toBeNull();
      expect(container.querySelector(`[data-view-frame="${id}"] [data-app-body="${id}"]`)).not.toBeNull();
    }
    expect(container.querySelectorAll("[data-stage-splitter]")).toHaveLength(2);
  });

  it.each(["[data-stage]", "[data-stage-clip]", "[data-stage-plane]"])(
    "takes back a scroll the browser gives %s and reveals the focused view instead",
    (layer) => {
      const { container } = render(<StageLayers />);
      act(() => useStage.getState().split("right"));
      const revealed: string[] = [];
      const reveal = useStage.getState().reveal;
      useStage.setState({ reveal: (id: string) => void revealed.push(id) });
      try {
        const el = container.querySelector<HTMLElement>(layer)!;
        el.scrollTop = 40;
        el.scrollLeft = 12;
        act(() => void el.dispatchEvent(new Event("scroll")));
        expect([el.scrollTop, el.scrollLeft]).toEqual([0, 0]);
        expect(revealed).toEqual([useStage.getState().focused]);
      } finally {
        useStage.setState({ reveal });
      }
    },
  );

  it("opens the overview on a pinch gesture over the stage's chrome and closes it on a spread, leaving views' own gestures alone", () => {
    const { container } = render(<StageLayers />);
    act(() => useStage.getState().split("right"));
    const gesture = (el: Element, scale: number) => {
      const e = Object.assign(new Event("gesturechange", { bubbles: true, cancelable: true }), { scale });
      act(() => void el.dispatchEvent(e));
      return e.defaultPrevented;
    };
    const body = container.querySelector("[data-app-body]")!;
    expect(gesture(body, 0.5)).toBe(false);
    expect(useStage.getState().overview).toBeFalsy();
    const chrome = container.querySelector("[data-stage-clip]")!;
    expect(gesture(chrome, 0.5)).toBe(true);
    expect(useStage.getState().overview).toBeTruthy();
    expect(gesture(body, 1.5)).toBe(true);
    expect(useStage.getState().overview).toBeFalsy();
  });

  it("is not drawn a second time before its first paint: nothing in its mount takes the whole stage through a render again", () => {
    // A state set in a layout effect renders the stage again inside the same commit, before
    // the engine may paint ("nested-update"); what effects change later may follow the paint.
    const commits: string[] = [];
    render(
      <Profiler id="stage" onRender={(_id, phase) => commits.push(phase)}>
        <StageLayers />
      </Profiler>,
    );
    expect(commits[0]).toBe("mount");
    expect(commits).not.toContain("nested-update");
  });

  it("names the window controls with the Linux shortcut texts and zooms through them", () => {
    const { container } = render(<StageLayers />);
    act(() => void useStage.getState().split("right"));
    const id = useStage.getState().focused;
    const zoom = container.querySelector<HTMLButtonElement>(`[data-view-header="${id}"] [data-control=zoom]`)!;
    expect(zoom.title).toBe("Zoom view (Ctrl+Shift+Enter)");
    act(() => zoom.click());
    expect(useStage.getState().maximized).toBe(id);
    const restore = container.querySelector<HTMLButtonElement>(`[data-view-header="${id}"] [data-control=restore]`)!;
    expect(restore.title).toBe("Restore view (Ctrl+Shift+Alt+Enter)");
    const close = container.querySelector<HTMLButtonElement>(`[data-view-header="${id}"] [data-control=close]`)!;
    expect(close.title).toBe("Close view (Ctrl+W)");
    act(() => restore.click());
    expect(useStage.getState().maximized).toBeNull();
  });

  it("marks the focused view by its icon, alone or not, and by an accent border that turns to a neutral ring while the window has no focus", () => {
    const { container } = render(<StageLayers />);
    const icon = (id: string) => container.querySelector(`[data-view-header="${id}"] [data-view-header-lead] > span[aria-hidden]`)!;
    const frame = (id: string) => container.querySelector(`[data-view-frame="${id}"]`)!;
    const colour = (el: Element) => (el.classList.contains("text-accent") ? "accent" : el.classList.contains("text-muted") ? "muted" : "?");
    const border = (el: Element) => ["border-accent", "border-faint", "border-line"].find((c) => el.classList.contains(c));
    // A single board: its floating header's icon.
    const board = useStage.getState().focused!;
    expect(colour(icon(board))).toBe("accent");
    let term = "";
    act(() => void (term = useStage.getState().addView("terminal")!));
    act(() => useStage.getState().focus(term));
    const cases: [string, boolean, Record<string, string>, Record<string, string | undefined>][] = [
      ["window focused", true, { [term]: "accent", [board]: "muted" }, { [term]: "border-accent", [board]: "border-line" }],
      ["window blurred", false, { [term]: "accent", [board]: "muted" }, { [term]: "border-faint", [board]: "border-line" }],
    ];
    for (const [name, windowFocused, icons, borders] of cases) {
      act(() => useFocusOwner.setState({ windowFocused }));
      for (const id of [term, board]) {
        expect([name, id, colour(icon(id))]).toEqual([name, id, icons[id]]);
        expect([name, id, border(frame(id))]).toEqual([name, id, borders[id]]);
      }
    }
    act(() => useFocusOwner.setState({ windowFocused: true }));
    // Alone on the stage the strip shows no accent, the icon still does.
    act(() => useStage.getState().hideOrCloseView(board));
    expect(frames(container)).toEqual([term]);
    expect(container.querySelector(`[data-view-header="${term}"]`)?.classList.contains("bg-panel")).toBe(true);
    expect(colour(icon(term))).toBe("accent");
    expect(frame(term).hasAttribute("data-focused")).toBe(false);
    act(() => void useStage.getState().split("right"));
    const marked = frames(container).filter((id) => frame(id!).hasAttribute("data-focused"));
    expect(marked).toEqual([useStage.getState().focused!]);
  });

  it("a view closed from its header leaves the stage", () => {
    const { container } = render(<StageLayers />);
    act(() => void useStage.getState().split("bottom"));
    const id = useStage.getState().focused;
    act(() => container.querySelector<HTMLButtonElement>(`[data-view-header="${id}"] [data-control=close]`)!.click());
    expect(viewsOf(useStage.getState().tree)).not.toContain(id);
    expect(frames(container)).toHaveLength(1);
  });
});

describe("the keys of the window controls", () => {
  // The keys each control names for assistive technology; the controls without a key pair of
  // their own carry none.
  const KEYS: Record<string, string | null> = {
    column: "Control+Alt+B",
    zoom: "Control+Shift+Enter",
    restore: "Control+Shift+Alt+Enter",
    "to-panel": "Control+Shift+Alt+Enter",
    swap: "Control+Alt+Enter",
    open: "Control+Shift+Enter",
    close: "Control+W",
    "hide-panel": "Escape",
  };
  const press = (keys: string) => {
    const parts = keys.split("+");
    const key = parts[parts.length - 1];
    window.dispatchEvent(
      new KeyboardEvent("keydown", {
        key: key === "B" ? "b" : key,
        code: key === "B" ? "KeyB" : key,
        ctrlKey: parts.includes("Control"),
        altKey: parts.includes("Alt"),
        shiftKey: parts.includes("Shift"),
        bubbles: true,
        cancelable: true,
      }),
    );
  };
  const check = (strip: Element, want: string[]) => {
    const buttons = [...strip.querySelectorAll<HTMLButtonElement>("button[data-control]")];
    expect(buttons.map((b) => b.dataset.control)).toEqual(want);
    for (const b of buttons) {
      const keys = KEYS[b.dataset.control!];
      expect([b.dataset.control, b.getAttribute("aria-keyshortcuts")]).toEqual([b.dataset.control, keys]);
      // The keys are the ones the title shows, in the title's words.
      if (keys) expect(b.title.endsWith(`(${keys.replace("Control", "Ctrl").replace("Escape", "Esc")})`)).toBe(true);
    }
  };

  it("name the keys their titles show, and those keys do what the control does", () => {
    const { container } = render(<StageLayers />);
    let files = "";
    act(() => void (files = useStage.getState().split("right", undefined, "files")!));
    const header = () => container.querySelector(`[data-view-header="${files}"] [data-window-controls="stage"]`)!;
    check(header(), ["column", "zoom", "to-panel", "close"]);
    act(() => press(KEYS.zoom!));
    expect(useStage.getState().maximized).toBe(files);
    check(header(), ["column", "restore", "close"]);
    act(() => press(KEYS.restore!));
    expect(useStage.getState().maximized).toBeNull();
    act(() => header().querySelector<HTMLButtonElement>("[data-control=to-panel]")!.click());
    expect(useStage.getState().panel).toBe(files);
    check(container.querySelector('[data-app-panel] [data-window-controls="panel"]')!, ["column", "swap", "open", "hide-panel"]);
    const onStage = useStage.getState().focused;
    act(() => press(KEYS.swap!));
    expect(useStage.getState().panel).toBe(onStage);
    expect(viewsOf(useStage.getState().tree)).toContain(files);
    act(() => press(KEYS["hide-panel"]!));
    expect(useStage.getState().panel).toBeNull();
  });
});

describe("the registry seen by the stage", () => {
  it("carries the app's instances, sizes and state callbacks", () => {
    const terminal = stageApp("terminal")!;
    expect(terminal.multi).toBe(true);
    expect(terminal.minSize).toEqual({ w: 320, h: 160 });
    expect(terminal.initViewState?.(null)).toEqual({ byRoot: {} });
    expect(terminal.onSplit?.({ byRoot: { "/a": {} } }, { id: "terminal", app: "terminal", root: null, pinned: false, state: {} })).toEqual({
      byRoot: { "/a": {} },
      spawnFrom: "terminal",
    });
    expect(stageApp("settings")?.bottom).toBe(true);
    expect(stageApp("nope")).toBeUndefined();
    expect(toStageApp(appById("browser")!).isPristine?.({ tabs: [] })).toBe(true);
  });
});

describe("the side panel", () => {
  it("takes a view moved from the stage and gives it back", () => {
    const { container } = render(<StageLayers />);
    let second = "";
    act(() => void (second = useStage.getState().split("right", undefined, "terminal")!));
    const toPanel = container.querySelector<HTMLButtonElement>(`[data-view-header="${second}"] [data-control=to-panel]`)!;
    expect(toPanel.title).toBe("Move to panel (Ctrl+Shift+Alt+Enter)");
    act(() => toPanel.click());
    expect(useStage.getState().panel).toBe(second);
    const panel = container.querySelector("[data-app-panel]")!;
    expect(panel.querySelector(`[data-app-body="${second}"]`)).not.toBeNull();
    expect(container.querySelector(`[data-view-frame="${second}"]`)).toBeNull();
    expect(panel.querySelector<HTMLButtonElement>("[data-control=hide-panel]")!.title).toBe("Hide panel (Esc)");
    act(() => panel.querySelector<HTMLButtonElement>("[data-control=open]")!.click());
    expect(useStage.getState().panel).toBeNull();
    expect(container.querySelector(`[data-view-frame="${second}"]`)).not.toBeNull();
  });

  it("closes on Escape aimed at the page and on a press on the stage outside it", async () => {
    const { container } = render(<StageLayers />);
    act(() => {
      const id = useStage.getState().split("right", undefined, "terminal")!;
      useStage.getState().toPanel(id);
    });
    expect(useStage.getState().panel).not.toBeNull();
    act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(useStage.getState().panel).toBeNull();
    act(() => useStage.getState().toPanel(useStage.getState().mru.find((v) => v.startsWith("terminal"))!));
    expect(useStage.getState().panel).not.toBeNull();
    // Right after the panel appeared its width changed: a press then does not close it.
    await new Promise((r) => setTimeout(r, 650));
    act(() => void container.querySelector("[data-stage-plane]")!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 })));
    expect(useStage.getState().panel).toBeNull();
  });

  it("closes when the keyboard moves to the stage right after a key, and not when the focus moves there by itself", () => {
    const { container } = render(<StageLayers />);
    act(() => {
      const id = useStage.getState().split("right", undefined, "terminal")!;
      useStage.getState().toPanel(id);
    });
    const frame = () => container.querySelector<HTMLElement>("[data-view-frame]")!;
    frame().tabIndex = -1;
    // Focus the window moves without a key (a restore, a click elsewhere) leaves the panel open.
    act(() => frame().focus());
    expect(useStage.getState().panel).not.toBeNull();
    act(() => frame().blur());
    act(() => {
      noteUserIntent({ key: true });
      frame().focus();
    });
    expect(useStage.getState().panel).toBeNull();
  });

  it("takes the keyboard along when a key opens it, and not when a pointer does", async () => {
    const { container } = render(<StageLayers />);
    const frameAt = () => new Promise((r) => requestAnimationFrame(() => r(null)));
    let term = "";
    act(() => void (term = useStage.getState().split("right", undefined, "terminal")!));
    const outside = container.querySelector<HTMLElement>("[data-view-frame]")!;
    outside.tabIndex = -1;
    const panelHas = () => !!document.activeElement?.closest("[data-app-panel]");
    for (const { opener, into } of [{ opener: "a pointer", into: false }, { opener: "a key", into: true }]) {
      act(() => useStage.getState().setPanel(null));
      act(() => outside.focus());
      // The key that opens the panel is pressed long enough before a pointer's press to be told apart.
      if (into) act(() => noteUserIntent({ key: true }));
      else await new Promise((r) => setTimeout(r, 650));
      act(() => useStage.getState().toPanel(term));
      await act(frameAt);
      expect(useStage.getState().panel, opener).toBe(term);
      expect(panelHas(), opener).toBe(into);
    }
  });

  it("steps out of a field on Escape with the keyboard still in it; a second Escape closes it", () => {
    const { container } = render(<StageLayers />);
    act(() => {
      // Not a terminal: there Escape is the terminal's own key.
      const id = useStage.getState().split("right", undefined, "settings")!;
      useStage.getState().toPanel(id);
    });
    const body = container.querySelector<HTMLElement>("[data-app-panel] [data-app-body]")!;
    // A field inside a part of the view that takes focus, as a comment box inside a diff.
    const around = document.createElement("div");
    around.tabIndex = 0;
    const field = document.createElement("textarea");
    around.append(field);
    body.append(around);
    field.focus();
    const escape = () => act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    escape();
    expect(useStage.getState().panel).not.toBeNull();
    expect(document.activeElement).toBe(around);
    escape();
    expect(useStage.getState().panel).toBeNull();
    around.remove();
  });
});

describe("the mark of an agent at work", () => {
  it("outlines the view it works on with a pill on the board's left and other views' right, and not a far view", () => {
    const { container } = render(<StageLayers />);
    let term = "";
    act(() => {
      term = useStage.getState().split("right", undefined, "terminal")!;
    });
    const mark = { name: "claude (pid 7)", short: "Claude", color: "#4f8cff", verb: "Edit" };
    act(() => setAgentMarks({ boards: mark, [term]: { ...mark, verb: "Run" } }));
    const board = container.querySelector('[data-view-frame="boards"] [data-agent-mark]')!;
    expect(board.getAttribute("data-agent-mark")).toBe("claude (pid 7)");
    expect(board.querySelector("[data-agent-tag]")!.getAttribute("data-agent-tag")).toBe("left");
    expect(board.textContent).toBe("Claude · Edit");
    const terminal = container.querySelector(`[data-view-frame="${term}"] [data-agent-mark]`)!;
    expect(terminal.querySelector("[data-agent-tag]")!.getAttribute("data-agent-tag")).toBe("right");
    expect(terminal.textContent).toBe("Claude · Run");
    act(() => useStage.getState().setFar({ [term]: true }));
    expect(container.querySelector(`[data-view-frame="${term}"] [data-agent-mark]`)).toBeNull();
    act(() => setAgentMarks({}));
    expect(container.querySelector("[data-agent-mark]")).toBeNull();
  });
});

describe("the No folder open card", () => {
  it("covers an app that was already drawn without unmounting it, and gives it back when a folder opens", () => {
    let mounts = 0;
    let unmounts = 0;
    const seen: boolean[] = [];
    function Probe({ visible }: { viewId: string; visible: boolean }) {
      useEffect(() => {
        mounts++;
        return () => void unmounts++;
      }, []);
      seen.push(visible);
      return <div data-testid="probe">probe</div>;
    }
    registerApp({ id: "probe", title: "Probe", component: Probe, multi: true });
    const before = useProjects.getState();
    try {
      act(() => useProjects.setState({ order: ["/p"], activeRoot: "/p" }));
      const { container } = render(<StageLayers />);
      let id = "";
      act(() => {
        id = useStage.getState().split("right", undefined, "probe")!;
        useStage.getState().setRoot(id, null);
      });
      expect(container.querySelector('[data-testid="probe"]')).not.toBeNull();
      act(() => useProjects.setState({ order: [], activeRoot: null }));
      const frame = container.querySelector(`[data-view-frame="${id}"]`)!;
      expect(frame.textContent).toContain("No folder open");
      const wrapper = frame.querySelector(`[data-project-app="${id}"]`) as HTMLElement;
      expect(wrapper.style.display).toBe("none");
      expect(wrapper.querySelector('[data-testid="probe"]')).not.toBeNull();
      expect(seen.at(-1)).toBe(false);
      act(() => useProjects.setState({ order: ["/p"], activeRoot: "/p" }));
      expect(frame.textContent).not.toContain("No folder open");
      expect(wrapper.style.display).toBe("contents");
      expect(seen.at(-1)).toBe(true);
      expect([mounts, unmounts]).toEqual([1, 0]);
    } finally {
      useProjects.setState({ order: before.order, activeRoot: before.activeRoot });
    }
  });
});

describe("the No folder open card's button", () => {
  // One backend for the window, as the window has: the first one asked for is kept.
  let made: MemoryBackend | null = null;
  const folderBackend = async (): Promise<MemoryBackend> => {
    if (made) return made;
    const { setPreviewFactory } = await import("../../native");
    const { createMemoryBackend } = await import("../preview");
    const backend = createMemoryBackend({}, { label: "main" });
    setPreviewFactory(() => backend);
    return (made = backend);
  };
  const chosen = async (): Promise<string | null> => "/picked";
  const failing = async (): Promise<string | null> => Promise.reject(new Error("no portal"));
  it.each<[string, () => Promise<string | null>, string[], string[]]>([
    ["opens the chosen folder", chosen, ["/picked"], []],
    ["tells a failing folder dialog", failing, [], ["Couldn't open folder: no portal"]],
  ])("%s", async (_what, pick, added, toasts) => {
    const backend = await folderBackend();
    const { useUi } = await import("../stores/ui");
    const { fireEvent, within } = await import("@testing-library/react");
    const before = useProjects.getState();
    const opened: string[] = [];
    const picking = vi.spyOn(backend, "pickFolder").mockImplementation(pick);
    const adding = vi.spyOn(useProjects.getState(), "addProject").mockImplementation(async (path: string) => (opened.push(path), path));
    try {
      act(() => useProjects.setState({ order: [], activeRoot: null, addProject: useProjects.getState().addProject }));
      const { container } = render(<StageLayers />);
      let id = "";
      act(() => {
        id = useStage.getState().split("right", undefined, "terminal")!;
        useStage.getState().setRoot(id, null);
      });
      const card = within(container.querySelector<HTMLElement>(`[data-view-frame="${id}"]`)!);
      await act(async () => {
        fireEvent.click(card.getByRole("button", { name: "Open folder…" }));
        await new Promise((r) => setTimeout(r, 0));
      });
      expect(opened).toEqual(added);
      expect(useUi.getState().toasts.map((t) => t.message).filter((m) => m.startsWith("Couldn't"))).toEqual(toasts);
      expect(card.getByText("Ctrl+O").tagName).toBe("KBD");
    } finally {
      picking.mockRestore();
      adding.mockRestore();
      useProjects.setState({ order: before.order, activeRoot: before.activeRoot, addProject: before.addProject });
    }
  });
});

describe("the panel's header", () => {
  it("shows the project tabs for an app that works on a project, and none for one that does not", () => {
    // The workspaces area draws the tabs.
    onTestFinished(provide("projectTabs", ProjectTabs));
    const before = useProjects.getState();
    try {
      act(() => useProjects.setState({ order: ["/p/a", "/p/b"], activeRoot: "/p/a", items: { ...before.items, "/p/a": { root: "/p/a", name: "a" } as never, "/p/b": { root: "/p/b", name: "b" } as never } }));
      const { container } = render(<StageLayers />);
      act(() => {
        const id = useStage.getState().split("right", undefined, "terminal")!;
        useStage.getState().toPanel(id);
      });
      const header = () => container.ownerDocument.querySelector("[data-app-panel] [data-app-header=panel]")!;
      expect(header().querySelector("[data-project-tabs]")).not.toBeNull();
      expect([...header().querySelectorAll("[data-project-tab]")].map((t) => t.getAttribute("data-project-tab"))).toEqual(["/p/a", "/p/b"]);
      act(() => useStage.getState().openInPanel("settings"));
      expect(header().querySelector("[data-project-tabs]")).toBeNull();
    } finally {
      useProjects.setState({ order: before.order, activeRoot: before.activeRoot, items: before.items });
    }
  });
});

describe("a view's title that follows a store of its app's own", () => {
  // An app whose view title lives outside the stage (as a terminal view's in its terminal's title).
  let titles: Record<string, string> = {};
  const listeners = new Set<() => void>();
  const setTitle = (id: string, title: string) => {
    titles = { ...titles, [id]: title };
    listeners.forEach((l) => l());
  };
  const subscribe = (l: () => void) => {
    listeners.add(l);
    return () => void listeners.delete(l);
  };
  beforeEach(() => {
    titles = {};
    registerApp({
      id: "titled",
      title: "Titled",
      component: () => <div />,
      multi: true,
      needsProject: false,
      viewTitle: (v) => titles[v.id] ?? "",
      useViewTitle: (v) => useSyncExternalStore(subscribe, () => titles[v.id] ?? ""),
    });
    onTestFinished(() => unregisterApp("titled"));
  });

  it("shows in the header, the frame's label and the panel's header as the store changes, and the app's title while it is empty", () => {
    const { container } = render(<StageLayers />);
    let id = "";
    act(() => void (id = useStage.getState().split("right", undefined, "titled")!));
    const headerTitle = () => container.querySelector(`[data-view-header="${id}"] [data-view-header-title]`)?.textContent;
    const label = () => container.querySelector(`[data-view-frame="${id}"]`)?.getAttribute("aria-label");
    expect([headerTitle(), label()]).toEqual(["Titled", "Titled"]);
    act(() => setTitle(id, "bash"));
    expect([headerTitle(), label()]).toEqual(["bash", "Titled — bash"]);
    act(() => useStage.getState().toPanel(id));
    const panelTitle = () => container.ownerDocument.querySelector("[data-app-panel] [data-app-header-title]")?.textContent;
    expect(panelTitle()).toBe("bash");
    act(() => setTitle(id, "vim"));
    expect(panelTitle()).toBe("vim");
    // Another view in the panel draws its own title.
    act(() => useStage.getState().openInPanel("settings"));
    expect(panelTitle()).toBe("Settings");
  });

  it("follows the project tabs after a faint slash, also while no project is open (the tabs offer Open folder)", () => {
    registerApp({ id: "inproject", title: "In project", component: () => <div />, multi: true, needsProject: true, viewTitle: () => "" });
    onTestFinished(() => unregisterApp("inproject"));
    const { container } = render(<StageLayers />);
    let id = "";
    act(() => void (id = useStage.getState().split("right", undefined, "inproject")!));
    expect(container.querySelector(`[data-view-header="${id}"] [data-view-header-title]`)?.textContent).toBe("/In project");
    act(() => useStage.getState().toPanel(id));
    expect(container.ownerDocument.querySelector("[data-app-panel] [data-app-header-title]")?.textContent).toBe("/In project");
  });

  it("of an app with a header title of its own: the strip shows that title as the view's state changes, the frame's label keeps the view title", () => {
    const count = (v: { state?: unknown }) => ((v.state as { n?: number } | undefined)?.n ?? 0);
    registerApp({
      id: "counted",
      title: "Counted",
      component: () => <div />,
      multi: true,
      needsProject: false,
      viewTitle: (v) => (count(v) ? "Front" : ""),
      headerTitle: (v) => (count(v) ? `Front (+${count(v)})` : ""),
    });
    onTestFinished(() => unregisterApp("counted"));
    const { container } = render(<StageLayers />);
    let id = "";
    act(() => void (id = useStage.getState().split("right", undefined, "counted")!));
    const strip = () => container.querySelector(`[data-view-header="${id}"] [data-view-header-title]`)?.textContent;
    const label = () => container.querySelector(`[data-view-frame="${id}"]`)?.getAttribute("aria-label");
    expect([strip(), label()]).toEqual(["Counted", "Counted"]);
    act(() => useStage.getState().setViewState(id, { n: 2 }));
    expect([strip(), label()]).toEqual(["Front (+2)", "Counted — Front"]);
  });
});

describe("the least width of a header pill", () => {
  // jsdom lays nothing out: the items' widths are given to it.
  const item = (tag: string, width: number, style = "") => {
    const el = document.createElement(tag);
    el.style.cssText = style;
    el.getBoundingClientRect = () => ({ width, height: 24, x: 0, y: 0, left: 0, top: 0, right: width, bottom: 24, toJSON: () => ({}) });
    return el;
  };
  const slot = () => item("div", 300, "min-width:0");
  const fixed = (w: number) => item("button", w, "flex-shrink:0");
  const tabs = () => item("div", 200, "min-width:98px;flex-shrink:100");
  it.each([
    ["a slot beside a More button and the controls", () => [slot(), fixed(24), fixed(100)], 124 + 2 * 8],
    ["the controls alone", () => [fixed(100)], 100],
    ["an icon, project tabs at their least width, a title and a slot", () => [fixed(20), tabs(), item("span", 150, "min-width:0;flex-shrink:10000"), slot()], 20 + 98 + 3 * 8],
    ["the same with the icon and tabs inside a box that draws none", () => {
      const lead = item("div", 0, "display:contents");
      lead.append(fixed(20), tabs());
      return [lead, slot()];
    }, 20 + 98 + 2 * 8],
    ["a slot alone", () => [slot()], 0],
  ])("%s: the items' least widths, the gaps between them, padding and border", (_what, items, want) => {
    const box = document.createElement("div");
    box.style.cssText = "display:flex;column-gap:8px;padding:0 8px;border:1px solid";
    box.append(...items(), item("span", 50, "display:none"));
    document.body.append(box);
    onTestFinished(() => box.remove());
    expect(flexFloor(box)).toBe(want + 18);
  });
});
