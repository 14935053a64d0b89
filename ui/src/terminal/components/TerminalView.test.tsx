import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { freshStage } from "../../shell/stage/fixtures";
import { useStage } from "../../shell/stage";
import { resetTerminalsForTests, useTerminals, type TerminalTab } from "../store";
import { everyTabElsewhere, tabsShownElsewhere, useLookers, useOwners } from "../views";
import TerminalView from "./TerminalView";

function tab(id: string, root: string, title: string): TerminalTab {
  return {
    id, root, workspace: "", requestedCwd: null, cwd: root, shell: "/bin/bash", ptyId: `pty-${id}`, status: "running",
    exitCode: null, oscTitle: null, customTitle: title, gen: 0, activity: "idle", message: null, muted: false,
    program: null, mouseCaptured: false,
  };
}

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

beforeEach(() => {
  freshStage();
  resetTerminalsForTests();
  useOwners.setState({}, true);
  useLookers.setState({}, true);
});
afterEach(() => {
  cleanup();
  resetTerminalsForTests();
});

describe("which tabs other views show", () => {
  it("counts the tabs other terminal views of the same project recorded, not this view's, nor other apps' or projects'", () => {
    const self = terminalView("/p", "term-1");
    terminalView("/p", "term-2");
    terminalView("/q", "term-3");
    stage().addView("files", { root: "/p", state: { byRoot: { "/p": "term-4" } } });
    expect([...tabsShownElsewhere(stage(), self, "/p", null)]).toEqual(["term-2"]);
  });

  it("takes the open project for a view that follows it", () => {
    const self = terminalView("/p");
    stage().addView("terminal", { root: null, state: { byRoot: { "/p": "term-1" } } });
    expect([...tabsShownElsewhere(stage(), self, "/p", "/p")]).toEqual(["term-1"]);
    expect([...tabsShownElsewhere(stage(), self, "/p", "/other")]).toEqual([]);
  });

  it("leaves out views that were put away", () => {
    const self = terminalView("/p");
    const other = terminalView("/p", "term-1");
    stage().hideView(other);
    expect(stage().views[other]).toBeDefined();
    expect([...tabsShownElsewhere(stage(), self, "/p", null)]).toEqual([]);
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
    // The terminal stays with the view that showed it first; here it is a live copy.
    expect(useOwners.getState()["term-2"]).toBe(others[1]);
    expect(mine().getAttribute("data-terminal-mode")).toBe("mirror");
    expect(useLookers.getState()["term-2"]?.[self]).toBeDefined();
  });

  it("a tab picked in the strip shows here too", async () => {
    withTabs(tab("term-1", "/work/app", "build"));
    const self = terminalView("/work/app");
    terminalView("/work/app", "term-1");
    render(<TerminalView viewId={self} visible />);
    expect(screen.getByTestId("terminal-shown-elsewhere")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("tab", { name: /build/ })));
    expect((stage().views[self]!.state as { byRoot: Record<string, string> }).byRoot["/work/app"]).toBe("term-1");
    expect(screen.queryByTestId("terminal-shown-elsewhere")).toBeNull();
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
