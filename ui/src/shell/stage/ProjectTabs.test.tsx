import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { registerBuiltinApps } from "../apps/builtins";
import { resetProjects, useProjects, type ProjectItem } from "../projects";
import { freshStage } from "./fixtures";
import { ProjectTabs, setProjectPulls, setProjectTabProviders, tabTexts } from "./ProjectTabs";
import { useStage } from "./store";

registerBuiltinApps();
const st = () => useStage.getState();

function project(root: string, name: string, extra: Partial<ProjectItem> = {}): ProjectItem {
  return { root, name, color: "#19b5b0", files: [], loading: false, expanded: {}, ...extra } as ProjectItem;
}

function openProjects(...names: string[]) {
  const items = Object.fromEntries(names.map((n) => [`/p/${n}`, project(`/p/${n}`, n)]));
  useProjects.setState({ items, order: names.map((n) => `/p/${n}`), activeRoot: `/p/${names[0]}`, connecting: [] });
}

beforeEach(() => {
  freshStage();
  resetProjects();
  useProjects.setState({ items: {}, order: [], activeRoot: null, connecting: [] });
  setProjectTabProviders({ agents: () => 0, terminals: () => ({ count: 0, tone: "info" }) });
  setProjectPulls({});
});
afterEach(() => cleanup());

describe("project tabs", () => {
  it("without open projects shows only the Open folder chip", () => {
    render(<ProjectTabs viewId="boards" />);
    const chip = screen.getByRole("button", { name: "Open folder" });
    expect(chip.getAttribute("title")).toBe("Open a project folder (Ctrl+O)");
    expect(screen.queryByRole("tablist")).toBeNull();
  });

  it("arrow keys wrap among the tabs; only the selected tab is in the tab order", () => {
    openProjects("one", "two", "three");
    render(<ProjectTabs viewId="boards" />);
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => t.tabIndex)).toEqual([0, -1, -1]);
    tabs[2].focus();
    fireEvent.keyDown(tabs[2], { key: "ArrowRight" });
    expect(document.activeElement).toBe(tabs[0]);
    fireEvent.keyDown(tabs[0], { key: "End" });
    expect(document.activeElement).toBe(tabs[2]);
  });

  it("picking a tab moves the view to that project and focuses it", () => {
    openProjects("one", "two");
    const term = st().split("right", st().focused, "terminal")!;
    st().focus("boards");
    render(<ProjectTabs viewId={term} />);
    fireEvent.click(screen.getAllByRole("tab")[1]);
    expect(st().views[term].root).toBe("/p/two");
    expect(st().focused).toBe(term);
  });

  it("shows the pull request chip and the terminal badge from their providers", () => {
    openProjects("one");
    setProjectTabProviders({ terminals: () => ({ count: 2, tone: "danger" }), agents: () => 1 });
    setProjectPulls({ "/p/one": { key: "o/r#7", state: "open", draft: true, title: "Fix it", number: 7 } });
    const { container } = render(<ProjectTabs viewId="boards" />);
    expect(container.querySelector('[data-project-pr="o/r#7"]')?.getAttribute("data-pr-state")).toBe("draft");
    expect(container.querySelector('[data-tone="danger"]')?.textContent).toBe("2");
    expect(container.querySelector("[data-agent-pulse]")).not.toBeNull();
    act(() => setProjectPulls({}));
    expect(container.querySelector("[data-project-pr]")).toBeNull();
  });

  it.each([
    [{ index: 0, stray: null, agents: 0, terminals: 0 }, "one\n/p/one\nCtrl+1", "one"],
    [{ index: 9, stray: null, agents: 2, terminals: 1 }, "one\n/p/one\n2 agents working\n1 terminal needs a look", "one, 1 terminal needs a look, 2 agents working"],
    [
      { index: 1, stray: "Design", agents: 1, terminals: 3 },
      "one\n/p/one\nRemoved from Design — close it once its edits are saved\n1 agent working\n3 terminals need a look\nCtrl+2",
      "one, removed from Design, 3 terminals need a look, 1 agent working",
    ],
  ])("the texts of a tab with %j", (opts, title, label) => {
    expect(tabTexts({ name: "one", root: "/p/one", loading: false }, opts)).toEqual({ title, label });
  });
});
