import { afterEach, describe, expect, it, vi } from "vitest";

const calls = vi.hoisted(() => ({ actions: [] as [string, unknown][], revealed: [] as string[], answer: null as (() => unknown) | null }));

vi.mock("../agents", () => ({
  catalogReady: async () => undefined,
  runAction: async (id: string, args: unknown) => {
    calls.actions.push([id, args]);
    return calls.answer?.();
  },
}));
vi.mock("../terminal", () => ({
  loadTerminalStore: async () => ({ revealTerminal: (id: string) => void calls.revealed.push(id) }),
}));

import { useProjects } from "../shell/stores/projects";
import { resetToasts, useUi } from "../shell/stores/ui";
import { startOrchestrator } from "./bridge";

afterEach(() => {
  calls.actions = [];
  calls.revealed = [];
  calls.answer = null;
  resetToasts();
});

describe("starting an orchestrator", () => {
  it.each([
    ["with an active project", "/home/u/proj"],
    ["with none (the terminal action itself says what is missing)", null],
  ])("asks the terminal action for the agent as the orchestrator, shown, and nothing else (%s)", async (_what, root) => {
    useProjects.setState({ activeRoot: root });
    calls.answer = () => ({ id: "term-4" });
    await startOrchestrator("codex");
    expect(calls.actions).toEqual([["terminal.create", { agent: "codex", orchestrator: true, show: true }]]);
    expect(calls.revealed).toEqual(["term-4"]);
    expect(useUi.getState().toasts).toEqual([]);
  });

  it("names the terminal action's failure", async () => {
    calls.answer = () => {
      throw new Error("no project is open; open one with `project.open {path}`");
    };
    await startOrchestrator("claude");
    expect(calls.revealed).toEqual([]);
    expect(useUi.getState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ["error", "Couldn't start the orchestrator: no project is open; open one with `project.open {path}`"],
    ]);
  });
});
