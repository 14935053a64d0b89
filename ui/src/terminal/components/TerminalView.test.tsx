import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { freshStage } from "../../shell/stage/fixtures";
import { useStage } from "../../shell/stage";
import { useProjects } from "../../shell/stores/projects";
import { askCloseAll, resetTerminalsForTests, revealTerminal, useTerminals, type TerminalTab } from "../store";
import { useUi } from "../../shell/stores/ui";
import { everyTabElsewhere } from "../views";
import { currentResolution, viewShows } from "../viewState";
import { fixtureTab } from "../fixtures";
import TerminalView from "./TerminalView";
import { moveStep } from "../host";
import { DWELL, isLooking, resetLookingForTests, seenKeyOf } from "../looking";
import { setFocusOwner } from "../../shell/stage/focus";
import { installSeenTracking, isSeen, onSeenChange, resetSeenForTests, watchedBy } from "../../shell/stage/views/seen";

const tab = (id: string, root: string, title: string): TerminalTab => fixtureTab(id, root, { ptyId: `pty-${id}`, customTitle: title });

function withTabs(...tabs: TerminalTab[]): void {
  useTerminals.setState({
    tabs: Object.fromEntries(tabs.map((t) => [t.id, t])),
    order: tabs.map((t) => t.id),
    shown: tabs.length ? { [tabs[0]!.root]: tabs[0]!.id } : {},
  });
}

/** A terminal view on the stage looking at `root`, with `own` recorded as its tab when given. */
function terminalView(root: string, own?: string): string {
  return useStage.getState().addView("terminal", { root, state: { byRoot: own ? { [root]: own } : {} } })!;
}

const stage = () => useStage.getState();

/** Renders terminal views side by side, each inside an element marked with its view id. */
function renderViews(views: string[]) {
  return render(
    <>
      {views.map((v) => (
        <div key={v} data-view={v}>
          <TerminalView viewId={v} visible />
        </div>
      ))}
    </>,
  );
}

beforeEach(() => {
  freshStage();
  resetTerminalsForTests();
});
afterEach(() => {
  cleanup();
  resetTerminalsForTests();
});

describe("which terminals other views show", () => {
  it("counts the terminals other terminal views of the same project show, not this view's, nor other apps' or projects'", () => {
    withTabs(tab("term-1", "/p", "one"), tab("term-2", "/p", "two"), tab("term-3", "/q", "three"));
    const self = terminalView("/p", "term-1");
    terminalView("/p", "term-2");
    terminalView("/q", "term-3");
    stage().addView("files", { root: "/p", state: { byRoot: { "/p": "term-4" } } });
    expect(viewShows(self)).toMatchObject({ listed: true, terminal: "term-1", role: "primary", elsewhere: ["term-2", "term-3"] });
    expect(everyTabElsewhere(viewShows(self).terminal, ["term-1", "term-2"], new Set(viewShows(self).elsewhere))).toBe(false);
  });

  it("takes the open project for a view that follows it", () => {
    withTabs(tab("term-1", "/p", "one"));
    useProjects.setState({ activeRoot: "/p" });
    const self = terminalView("/p");
    const follower = stage().addView("terminal", { root: null, state: { byRoot: { "/p": "term-1" } } })!;
    expect(viewShows(follower).terminal).toBe("term-1");
    expect(viewShows(self)).toMatchObject({ terminal: null, elsewhere: ["term-1"] });
    useProjects.setState({ activeRoot: "/other" });
    expect(viewShows(follower).terminal).toBeNull();
    expect(viewShows(self)).toMatchObject({ terminal: "term-1", elsewhere: [] });
  });

  it("leaves out views that were put away", () => {
    withTabs(tab("term-1", "/p", "one"));
    const self = terminalView("/p");
    const other = terminalView("/p", "term-1");
    stage().hideView(other);
    expect(stage().views[other]).toBeDefined();
    expect(viewShows(other).listed).toBe(false);
    expect(viewShows(self)).toMatchObject({ terminal: "term-1", elsewhere: [] });
  });

  it.each([
    { what: "every tab elsewhere, none of its own", own: null, tabs: ["a", "b"], elsewhere: ["a", "b"], empty: true },
    { what: "one tab not shown elsewhere", own: null, tabs: ["a", "b"], elsewhere: ["a"], empty: false },
    { what: "a tab of its own", own: "a", tabs: ["a"], elsewhere: ["a"], empty: false },
    { what: "no tab at all (a new one starts instead)", own: null, tabs: [], elsewhere: [], empty: false },
  ])("$what: empty state $empty", ({ own, tabs, elsewhere, empty }) => {
    expect(everyTabElsewhere(own, tabs, new Set(elsewhere))).toBe(empty);
  });
});

describe("a terminal view whose project's terminals are all shown in other views", () => {
  it("says so, lists each terminal with \"Show here too\", and shows the one picked", async () => {
    withTabs(tab("term-1", "/work/app", "build"), tab("term-2", "/work/app", "server"));
    const self = terminalView("/work/app");
    const others = [terminalView("/work/app", "term-1"), terminalView("/work/app", "term-2")];
    // The other views render first and hold their terminals.
    render(
      <>
        {others.map((v) => (
          <div key={v} data-view={v}>
            <TerminalView viewId={v} visible />
          </div>
        ))}
        <div data-view={self}>
          <TerminalView viewId={self} visible />
        </div>
      </>,
    );
    const mine = () => document.querySelector(`[data-view="${self}"] [data-testid=terminal-view]`)!;
    expect(screen.getByText("Every terminal of app is shown in another view")).toBeTruthy();
    const rows = [...document.querySelectorAll("[data-testid=terminal-shown-elsewhere] li")];
    expect(rows.map((r) => r.textContent)).toEqual(["buildShow here too", "serverShow here too"]);
    expect(screen.queryByText(/No terminal open in/)).toBeNull();

    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Show here too" })[1]!));
    expect((stage().views[self]!.state as { byRoot: Record<string, string> }).byRoot["/work/app"]).toBe("term-2");
    expect(screen.queryByTestId("terminal-shown-elsewhere")).toBeNull();
    // Both views show it now: the first of them in layout order holds the terminal, the other a live copy.
    const r = currentResolution();
    expect(r.viewers["term-2"]).toHaveLength(2);
    const first = r.specs.map((x) => x.id).find((id) => id === self || id === others[1]);
    expect(r.shownBy["term-2"]).toBe(first);
    expect(mine().getAttribute("data-terminal-mode")).toBe(first === self ? "primary" : "mirror");
    const theirs = document.querySelector(`[data-view="${others[1]}"] [data-testid=terminal-view]`)!;
    expect(theirs.getAttribute("data-terminal-mode")).toBe(first === self ? "mirror" : "primary");
  });

  it("a tab picked in the strip while another view shows it brings that view forward and stays on offer here", async () => {
    withTabs(tab("term-1", "/work/app", "build"));
    const self = terminalView("/work/app");
    const other = terminalView("/work/app", "term-1");
    stage().focus(self);
    render(<TerminalView viewId={self} visible />);
    expect(screen.getByTestId("terminal-shown-elsewhere")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("tab", { name: /build/ })));
    expect(stage().focused).toBe(other);
    expect((stage().views[self]!.state as { byRoot: Record<string, string> }).byRoot["/work/app"]).toBeUndefined();
    expect(screen.getByTestId("terminal-shown-elsewhere")).toBeTruthy();
  });

  it("shows a terminal instead when one is not another view's, or once the other view goes", async () => {
    withTabs(tab("term-1", "/work/app", "build"), tab("term-2", "/work/app", "server"));
    const self = terminalView("/work/app");
    const other = terminalView("/work/app", "term-1");
    render(<TerminalView viewId={self} visible />);
    expect(screen.queryByTestId("terminal-shown-elsewhere")).toBeNull();
    expect(document.querySelector("[data-testid=terminal-view]")!.getAttribute("data-terminal-mode")).not.toBeNull();

    const second = terminalView("/work/app", "term-2");
    await act(async () => {});
    expect(screen.getByTestId("terminal-shown-elsewhere")).toBeTruthy();
    await act(async () => stage().closeView(second));
    expect(screen.queryByTestId("terminal-shown-elsewhere")).toBeNull();
    void other;
  });
});

describe("two terminal views on one project", () => {
  const both = renderViews;
  const viewOf = (v: string) => document.querySelector(`[data-view="${v}"] [data-testid=terminal-view]`)!;
  const selectedTab = (v: string) => viewOf(v).querySelector("[role=tab][aria-selected=true]")?.getAttribute("data-terminal-id") ?? null;

  it("with two terminals each view shows a different one, each the terminal itself", () => {
    withTabs(tab("term-1", "/work/app", "build"), tab("term-2", "/work/app", "server"));
    const views = [terminalView("/work/app"), terminalView("/work/app")];
    both(views);
    const shown = views.map(selectedTab);
    expect(new Set(shown)).toEqual(new Set(["term-1", "term-2"]));
    for (const v of views) expect(viewOf(v).getAttribute("data-terminal-mode")).toBe("primary");
    expect(screen.queryByTestId("terminal-shown-elsewhere")).toBeNull();
  });

  it("a terminal the user works in stays in its view when the order of recent use changes", () => {
    withTabs(tab("term-1", "/work/app", "build"), tab("term-2", "/work/app", "server"));
    const views = [terminalView("/work/app"), terminalView("/work/app")];
    stage().focus(views[1]!);
    both(views);
    const before = views.map(selectedTab);
    expect(new Set(before)).toEqual(new Set(["term-1", "term-2"]));
    // Pressing into the terminal of the less recently used view, which the stage then focuses.
    act(() => {
      fireEvent.pointerDown(viewOf(views[0]!).querySelector("[data-testid=terminal-screen]")!);
      stage().focus(views[0]!);
    });
    expect(views.map(selectedTab)).toEqual(before);
    expect((stage().views[views[0]!]!.state as { byRoot: Record<string, string> }).byRoot["/work/app"]).toBe(before[0]);
  });

  it.each([0, 1])("with one terminal the less recently used view offers it (view %i used last)", async (recent) => {
    withTabs(tab("term-1", "/work/app", "build"));
    const views = [terminalView("/work/app"), terminalView("/work/app")];
    stage().focus(views[recent]!);
    both(views);
    const other = views[1 - recent]!;
    expect(selectedTab(views[recent]!)).toBe("term-1");
    expect(viewOf(views[recent]!).getAttribute("data-terminal-mode")).toBe("primary");
    expect(selectedTab(other)).toBeNull();
    expect(viewOf(other).querySelector("[data-testid=terminal-shown-elsewhere]")?.textContent).toMatch(/^Every terminal of app is shown in another view/);
  });
});

describe("revealing a terminal (a notification's or an agent's \"show\")", () => {
  const byRootOf = (v: string) => (stage().views[v]!.state as { byRoot?: Record<string, string> }).byRoot ?? {};

  it("brings forward the view that shows it and changes no view's terminal", async () => {
    withTabs(tab("term-1", "/work/app", "build"), tab("term-2", "/work/app", "server"));
    const showing = terminalView("/work/app", "term-2");
    const other = terminalView("/work/app", "term-1");
    stage().focus(other);
    await revealTerminal("term-2");
    expect(stage().focused).toBe(showing);
    expect(currentResolution().selected).toMatchObject({ [showing]: "term-2", [other]: "term-1" });
  });

  it("a terminal no view shows goes to the most recently used terminal view on the stage", async () => {
    withTabs(tab("term-1", "/work/app", "build"), tab("term-2", "/work/app", "server"), tab("term-3", "/work/app", "tests"));
    const older = terminalView("/work/app", "term-1");
    const recent = terminalView("/work/app", "term-2");
    stage().focus(older);
    stage().focus(recent);
    await revealTerminal("term-3");
    expect(byRootOf(recent)["/work/app"]).toBe("term-3");
    expect(byRootOf(older)["/work/app"]).toBe("term-1");
    expect(useTerminals.getState().shown["/work/app"]).toBe("term-3");
    expect(currentResolution().selected[recent]).toBe("term-3");
  });

  it("without a terminal view the terminal app opens in the panel and shows it", async () => {
    withTabs(tab("term-1", "/work/app", "build"), tab("term-2", "/work/app", "server"));
    expect(Object.values(stage().views).some((v) => v.app === "terminal")).toBe(false);
    await revealTerminal("term-2");
    const panel = stage().panel;
    expect(panel && stage().views[panel]?.app).toBe("terminal");
    expect(currentResolution().selected[panel!]).toBe("term-2");
  });
});

describe("a terminal four views look at", () => {
  const shared = { byRoot: { "/work/app": "term-1" }, shared: ["term-1"] };

  it("is the terminal itself in the view that shows it, a live copy in the two most recently used others and a preview in the last", () => {
    withTabs(tab("term-1", "/work/app", "build"));
    const views = [
      terminalView("/work/app", "term-1"),
      ...[0, 1].map(() => stage().addView("terminal", { root: "/work/app", state: shared })!),
      stage().addPanelView("terminal", { root: "/work/app", state: shared })!,
    ];
    expect(views.every(Boolean)).toBe(true);
    renderViews(views);
    const modes = () => views.map((v) => document.querySelector(`[data-view="${v}"] [data-testid=terminal-view]`)!.getAttribute("data-terminal-mode"));
    const primary = currentResolution().shownBy["term-1"];
    expect(modes()[views.indexOf(primary!)]).toBe("primary");
    expect(modes().filter((m) => m === "primary")).toHaveLength(1);
    expect(modes().filter((m) => m === "mirror")).toHaveLength(2);
    // The panel's view is used least recently of all: it shows the read-only preview.
    expect(modes()[3]).toBe("peek");
    const inPeek = document.querySelector(`[data-view="${views[3]}"]`)!;
    expect(inPeek.querySelector("pre")?.getAttribute("aria-label")).toBe("Terminal preview (read-only)");
    expect(inPeek.textContent).toContain("Shown in other views");
    expect(inPeek.textContent).toContain("Type here");
  });

  it("using a view that has a preview gives it a live copy and takes one from the least recently used", () => {
    withTabs(tab("term-1", "/work/app", "build"));
    const views = [terminalView("/work/app", "term-1"), ...[0, 1].map(() => stage().addView("terminal", { root: "/work/app", state: shared })!)];
    const primary = currentResolution().shownBy["term-1"]!;
    const [a, b] = views.filter((v) => v !== primary) as [string, string];
    stage().focus(b);
    stage().focus(a);
    // With one live copy allowed: the more recently used gets it.
    expect([viewShows(primary, 1).role, viewShows(a, 1).role, viewShows(b, 1).role]).toEqual(["primary", "mirror", "peek"]);
    stage().focus(b);
    expect([viewShows(primary, 1).role, viewShows(a, 1).role, viewShows(b, 1).role]).toEqual(["primary", "peek", "mirror"]);
  });
});

describe("moving tabs with the keyboard", () => {
  it.each<[string, boolean, boolean, boolean, -1 | 0 | 1]>([
    ["ArrowLeft", true, true, false, -1],
    ["ArrowUp", true, true, false, -1],
    ["ArrowRight", true, true, false, 1],
    ["ArrowDown", true, true, false, 1],
    ["ArrowRight", true, false, false, 0],
    ["ArrowRight", false, true, false, 0],
    ["ArrowRight", true, true, true, 0],
    ["x", true, true, false, 0],
  ])("%s with Alt %s, Shift %s, Control %s moves by %s", (key, altKey, shiftKey, ctrlKey, step) => {
    expect(moveStep({ key, altKey, shiftKey, ctrlKey, metaKey: false })).toBe(step);
  });

  it("Alt+Shift+Arrow in the terminal moves the shown tab within its project, and the program never gets the key", () => {
    withTabs(tab("term-1", "/work/app", "one"), tab("term-2", "/work/app", "two"), tab("term-3", "/work/other", "three"));
    const v = terminalView("/work/app", "term-1");
    renderViews([v]);
    const target = document.querySelector("[data-testid=terminal-screen]")!;
    const seen: string[] = [];
    target.addEventListener("keydown", (e) => seen.push((e as KeyboardEvent).key));
    fireEvent.keyDown(target, { key: "ArrowRight", altKey: true, shiftKey: true });
    expect(useTerminals.getState().order).toEqual(["term-2", "term-1", "term-3"]);
    fireEvent.keyDown(target, { key: "ArrowLeft", altKey: true, shiftKey: true });
    expect(useTerminals.getState().order).toEqual(["term-1", "term-2", "term-3"]);
    fireEvent.keyDown(target, { key: "ArrowLeft", shiftKey: true });
    expect(useTerminals.getState().order).toEqual(["term-1", "term-2", "term-3"]);
    expect(seen).toEqual(["ArrowLeft"]);
  });

  it("Alt+Shift+Arrow on a focused tab of the strip moves that tab, not the shown one", () => {
    withTabs(tab("term-1", "/work/app", "one"), tab("term-2", "/work/app", "two"), tab("term-3", "/work/app", "three"));
    const v = terminalView("/work/app", "term-1");
    renderViews([v]);
    const two = document.querySelector('[role=tab][data-terminal-id="term-2"]') as HTMLElement;
    two.focus();
    fireEvent.keyDown(two, { key: "ArrowRight", altKey: true, shiftKey: true });
    expect(useTerminals.getState().order).toEqual(["term-1", "term-3", "term-2"]);
  });
});

describe("the close shortcut in a terminal view", () => {
  it("asks before closing a tab whose program runs, closes it when pressed again, and never reaches the program or the window", async () => {
    withTabs(tab("shell-tab", "/work/app", "one"), { ...tab("vim-tab", "/work/app", "two"), program: "vim" });
    const v = terminalView("/work/app", "vim-tab");
    renderViews([v]);
    const target = document.querySelector("[data-testid=terminal-screen]")!;
    const reached: string[] = [];
    target.addEventListener("keydown", (e) => reached.push(`program:${(e as KeyboardEvent).key}`));
    const toWindow = (e: KeyboardEvent) => reached.push(`window:${e.key}`);
    window.addEventListener("keydown", toWindow);
    try {
      fireEvent.keyDown(target, { key: "w", code: "KeyW", ctrlKey: true });
      const question = await screen.findByTestId("terminal-close-question");
      expect(question.textContent).toContain("Close tab? vim is running — Ctrl+W again or Enter to close, Esc to keep");
      expect(useTerminals.getState().closeAsk).toEqual({ id: "vim-tab", program: "vim" });
      // A modifier alone leaves the question up; the close shortcut again closes the tab.
      fireEvent.keyDown(target, { key: "Control", code: "ControlLeft", ctrlKey: true });
      expect(useTerminals.getState().closeAsk).not.toBeNull();
      fireEvent.keyDown(target, { key: "w", code: "KeyW", ctrlKey: true });
      await act(async () => {});
      expect(useTerminals.getState().tabs["vim-tab"]).toBeUndefined();
      expect(useTerminals.getState().closeAsk).toBeNull();
      expect(screen.queryByTestId("terminal-close-question")).toBeNull();
      // The modifier press went on; neither Control+W did.
      expect(reached).toEqual(["program:Control", "window:Control"]);
      // A tab at the prompt closes at once (the view then starts a fresh one of its own).
      const next = document.querySelector("[data-testid=terminal-screen]")!;
      fireEvent.keyDown(next, { key: "w", code: "KeyW", ctrlKey: true });
      await act(async () => {});
      expect(useTerminals.getState().tabs["shell-tab"]).toBeUndefined();
      expect(useStage.getState().views[v]).toBeDefined();
    } finally {
      window.removeEventListener("keydown", toWindow);
    }
  });
});

describe("the question before closing all of a project's terminals", () => {
  const busy = () => {
    withTabs({ ...tab("vim-tab", "/work/app", "one"), program: "vim" }, tab("shell-tab", "/work/app", "two"), tab("other-tab", "/work/lib", "three"));
    return renderViews([terminalView("/work/app", "vim-tab"), terminalView("/work/lib", "other-tab")]);
  };
  const banners = () => [...document.querySelectorAll("[data-testid=terminal-close-all-question]")];

  it("is a banner in the project's views only, reading the question, what runs and the keys", async () => {
    busy();
    act(() => askCloseAll("/work/app", ""));
    const shown = banners();
    expect(shown).toHaveLength(1);
    expect(shown[0]!.closest("[data-view]")!.querySelector("[role=tab]")!.getAttribute("data-terminal-id")).toBe("vim-tab");
    expect(shown[0]!.textContent).toBe("Close all 2 terminals of app? A terminal is running vim — Enter to close, Esc to keep");
    expect(useUi.getState().dialog).toBeNull();
  });

  it.each<[string, Record<string, unknown>, boolean, boolean]>([
    ["Enter closes them all", { key: "Enter" }, true, true],
    ["Escape keeps them", { key: "Escape" }, false, true],
    ["another key dismisses it", { key: "a" }, false, false],
    ["Enter with a modifier dismisses it", { key: "Enter", shiftKey: true }, false, false],
  ])("%s", async (_name, key, closes, swallowed) => {
    busy();
    act(() => askCloseAll("/work/app", ""));
    const reached: string[] = [];
    const target = document.querySelector("[data-testid=terminal-screen]")!;
    target.addEventListener("keydown", (e) => reached.push((e as KeyboardEvent).key));
    fireEvent.keyDown(target, { key: "Shift", shiftKey: true });
    expect(banners()).toHaveLength(1);
    fireEvent.keyDown(target, key);
    await act(async () => {});
    expect(banners()).toHaveLength(0);
    expect(useTerminals.getState().closeAllAsk).toBeNull();
    // A view left without tabs starts a fresh one of its own; the project's former tabs are what count.
    const left = useTerminals.getState().order.filter((id) => id.endsWith("-tab"));
    expect(left).toEqual(closes ? ["other-tab"] : ["vim-tab", "shell-tab", "other-tab"]);
    expect(reached).toEqual(swallowed ? ["Shift"] : ["Shift", key.key]);
  });

  it("ends as keep once the last view showing it goes, so a view that returns shows nothing stale", async () => {
    withTabs({ ...tab("vim-tab", "/work/app", "one"), program: "vim" }, tab("shell-tab", "/work/app", "two"), tab("other-tab", "/work/lib", "three"));
    const [one, two] = [terminalView("/work/app", "vim-tab"), terminalView("/work/app", "shell-tab")];
    const views = (ids: string[], place = "") => (
      <>
        {ids.map((v) => (
          <div key={v + place} data-view={v}>
            <TerminalView viewId={v} visible />
          </div>
        ))}
      </>
    );
    const r = render(views([one, two]));
    act(() => askCloseAll("/work/app", ""));
    expect(banners()).toHaveLength(2);
    const asked = () => useTerminals.getState().closeAllAsk;
    // One of two views going, or a view moving to another place, leaves the question open.
    r.rerender(views([one]));
    await act(async () => {});
    expect(banners()).toHaveLength(1);
    r.rerender(views([one], "-moved"));
    await act(async () => {});
    expect(banners()).toHaveLength(1);
    expect(asked()).not.toBeNull();
    r.rerender(views([]));
    await act(async () => {});
    expect(asked()).toBeNull();
    expect(useTerminals.getState().order).toEqual(["vim-tab", "shell-tab", "other-tab"]);
    // It follows the tabs no more, and a view that returns shows nothing stale.
    act(() => useTerminals.setState((s) => ({ tabs: { ...s.tabs, "shell-tab": { ...s.tabs["shell-tab"]!, program: "top" } } })));
    expect(asked()).toBeNull();
    r.rerender(views([one, two]));
    await act(async () => {});
    expect(banners()).toHaveLength(0);
  });

  it("asks by keys alone: the question has no buttons", () => {
    busy();
    act(() => askCloseAll("/work/app", ""));
    expect(banners()[0]!.querySelectorAll("button")).toHaveLength(0);
  });
});

/** A drag's data as a browser hands it over: set on the first event, read by the later ones. */
function dragData() {
  const data = new Map<string, string>();
  return {
    get types() {
      return [...data.keys()];
    },
    setData: (type: string, value: string) => void data.set(type, value),
    getData: (type: string) => data.get(type) ?? "",
    effectAllowed: "all",
    dropEffect: "none",
  };
}

describe("moving tabs by dragging", () => {
  it("a tab dropped on another tab of its project takes that tab's place, without the file-drop hint", () => {
    withTabs(tab("term-1", "/work/app", "one"), tab("term-2", "/work/other", "far"), tab("term-3", "/work/app", "two"), tab("term-4", "/work/app", "three"));
    const v = terminalView("/work/app", "term-1");
    renderViews([v]);
    const at = (id: string) => document.querySelector(`[role=tab][data-terminal-id="${id}"]`) as HTMLElement;
    const dataTransfer = dragData();
    fireEvent.dragStart(at("term-4"), { dataTransfer });
    fireEvent.dragOver(at("term-1"), { dataTransfer });
    expect(screen.queryByTestId("terminal-drop-hint")).toBeNull();
    fireEvent.drop(at("term-1"), { dataTransfer });
    // The other project's tab keeps its place in the window's order.
    expect(useTerminals.getState().order).toEqual(["term-4", "term-2", "term-1", "term-3"]);
    fireEvent.dragStart(at("term-4"), { dataTransfer });
    fireEvent.drop(at("term-3"), { dataTransfer });
    expect(useTerminals.getState().order).toEqual(["term-1", "term-2", "term-3", "term-4"]);
  });
});

describe("the All terminals column", () => {
  it("lists the window's terminals by project; its rows move up and down within their project", async () => {
    withTabs(tab("term-1", "/work/app", "one"), tab("term-2", "/work/other", "far"), tab("term-3", "/work/app", "two"));
    const v = terminalView("/work/app", "term-1");
    const { setDrawer } = await import("../../shell/stage/columns");
    const { ViewContext } = await import("../../shell/stage/AppColumns");
    act(() => setDrawer(v, "stage", true));
    render(
      <ViewContext.Provider value={{ viewId: v, placement: "stage" }}>
        <TerminalView viewId={v} visible />
      </ViewContext.Provider>,
    );
    const column = screen.getByTestId("terminal-column");
    const groups = [...column.querySelectorAll("[role=tablist]")].map((g) => [g.getAttribute("aria-label"), [...g.querySelectorAll("[role=tab]")].map((t) => t.textContent)]);
    expect(groups).toEqual([
      ["app", ["one", "two"]],
      ["other", ["far"]],
    ]);
    const row = (id: string) => column.querySelector(`[data-column-terminal="${id}"]`) as HTMLElement;
    expect(row("term-1").getAttribute("aria-selected")).toBe("true");
    fireEvent.contextMenu(row("term-1"));
    const labels = [...document.querySelectorAll("[role=menuitem]")].map((m) => m.textContent ?? "");
    expect(labels.some((l) => l.startsWith("Move up"))).toBe(true);
    expect(labels.some((l) => l.startsWith("Move down"))).toBe(true);
    expect(labels.some((l) => l.startsWith("Move left"))).toBe(false);
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.keyDown(row("term-1"), { key: "ArrowDown", altKey: true, shiftKey: true });
    expect(useTerminals.getState().order).toEqual(["term-3", "term-2", "term-1"]);
    // The last of its project goes no further.
    fireEvent.keyDown(row("term-1"), { key: "ArrowDown", altKey: true, shiftKey: true });
    expect(useTerminals.getState().order).toEqual(["term-3", "term-2", "term-1"]);
    fireEvent.click(row("term-3"));
    expect(useStage.getState().views[v]?.state).toMatchObject({ byRoot: { "/work/app": "term-3" } });
  });
});

describe("terminals the user opens in the view", () => {
  it("are noted in the activity log as the user's", async () => {
    const { provide } = await import("../../shell/slots");
    const log: [string, string][] = [];
    const off = provide("userActionRecorder", (id, e) => log.push([id, e.summary]));
    try {
      withTabs(tab("term-1", "/work/app", "one"));
      const v = terminalView("/work/app", "term-1");
      renderViews([v]);
      fireEvent.click(screen.getByRole("button", { name: "New terminal" }));
      expect(log).toEqual([["terminal.create", "open terminal terminal"]]);
      expect(useTerminals.getState().order).toHaveLength(2);
    } finally {
      off();
    }
  });
});

describe("a terminal view of a workspace this window does not show", () => {
  /** A view of "w1" (parked) and one of "w2" (shown), both on `root`; the window lists w2's terminals. */
  function twoWorkspaces(parkedRoot: string | null): { parked: string; shown: string } {
    stage().swapTo("w1");
    const parked = stage().addView("terminal", { root: parkedRoot, state: { byRoot: {} } })!;
    const shown = { id: "terminal#9", app: "terminal", root: "/p", pinned: false, state: { byRoot: {} } };
    const placement = { tree: { kind: "view" as const, view: shown.id, size: 1 }, focused: shown.id, mru: [shown.id], maximized: null, panel: null, mode: stage().mode, scroll: { x: 0, y: 0 }, canvas: null, far: {} };
    stage().mountArrangement("w2", { views: [shown], placement });
    stage().swapTo("w2");
    useProjects.setState({ order: ["/p"], activeRoot: "/p", parkedBy: { w1: { order: ["/p", "/q"], activeRoot: "/q" } }, shownGroup: "w2" });
    useTerminals.setState({
      workspace: "w2",
      tabs: {
        "term-a": { ...tab("term-a", "/p", "shown one's"), workspace: "w2" },
        "term-b": { ...tab("term-b", "/p", "parked one's"), workspace: "w1" },
        "term-q": { ...tab("term-q", "/q", "parked one's other"), workspace: "w1" },
      },
      order: ["term-a", "term-b", "term-q"],
      shown: { "w2|/p": "term-a" },
    });
    return { parked, shown: shown.id };
  }
  afterEach(() => useProjects.setState({ parkedBy: {}, shownGroup: "" }));

  // The view's own strip (the column, left open by another test, lists tabs too).
  const strip = (view: string) => [...document.querySelectorAll(`[data-view="${CSS.escape(view)}"] [data-testid=terminal-view] > [role=tablist] [role=tab]`)];
  const picked = (view: string) => strip(view).find((t) => t.getAttribute("aria-selected") === "true")?.getAttribute("data-terminal-id");

  it.each([
    { what: "on a project of both workspaces", root: "/p", term: "term-b" },
    { what: "following its workspace's active project", root: null, term: "term-q" },
  ])("shows its own workspace's terminal, never the shown workspace's: $what", ({ root, term }) => {
    const { parked, shown } = twoWorkspaces(root);
    render(
      <>
        <div data-view={shown}>
          <TerminalView viewId={shown} visible />
        </div>
        <div data-view={parked}>
          <TerminalView viewId={parked} visible={false} />
        </div>
      </>,
    );
    expect(picked(shown)).toBe("term-a");
    expect(picked(parked)).toBe(term);
    expect(strip(parked).map((t) => t.getAttribute("data-terminal-id"))).toEqual([term]);
  });
});

describe("whether the user sees the terminal a view shows", () => {
  const owner = (windowFocused: boolean) => setFocusOwner({ windowFocused, area: "none", viewId: null, kind: null });

  beforeEach(() => {
    installSeenTracking();
    owner(false);
    resetSeenForTests({ focused: false });
    resetLookingForTests();
  });
  afterEach(() => {
    owner(true);
    resetLookingForTests();
    resetSeenForTests();
  });

  it("a terminal in a view of an unfocused window is not seen; focusing the window makes it seen once, and viewed after the dwell time", async () => {
    withTabs(tab("term-1", "/work/app", "build"));
    const view = terminalView("/work/app", "term-1");
    const viewed: string[] = [];
    const markSeen = useTerminals.getState().markSeen;
    useTerminals.setState({ markSeen: (id: string) => viewed.push(id) });
    const heard: [string, boolean][] = [];
    onSeenChange((key, seen) => heard.push([key, seen]));
    try {
      renderViews([view]);
      expect(watchedBy(seenKeyOf("term-1"), "terminal")).toBe(true);
      expect(isSeen(seenKeyOf("term-1"))).toBe(false);
      expect(isLooking("term-1")).toBe(false);
      act(() => owner(true));
      expect(isLooking("term-1")).toBe(true);
      expect(heard).toEqual([[seenKeyOf("term-1"), true]]);
      await vi.waitFor(() => expect(viewed).toEqual(["term-1"]), { timeout: DWELL + 1000 });
      // Going to the back ends the look; a hidden view never starts one.
      act(() => owner(false));
      expect(isLooking("term-1")).toBe(false);
      cleanup();
      expect(watchedBy(seenKeyOf("term-1"), "terminal")).toBe(false);
      render(<TerminalView viewId={view} visible={false} />);
      act(() => owner(true));
      expect(isLooking("term-1")).toBe(false);
      expect(heard).toEqual([
        [seenKeyOf("term-1"), true],
        [seenKeyOf("term-1"), false],
      ]);
    } finally {
      useTerminals.setState({ markSeen });
    }
  });
});
