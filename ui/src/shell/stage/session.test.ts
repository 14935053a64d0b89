import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../native/testing/fakeShell";

beforeEach(() => {
  vi.resetModules();
});

afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});

async function load(windows: Record<string, unknown> | null) {
  const shell = installFakeShell({
    label: "main",
    answer: (cmd) => (cmd === "ws_load" ? { catalog: {}, session: { v: 1, windows: windows ?? {}, arrangements: {} } } : null),
  });
  const session = await import("./session");
  const store = await import("./store");
  const fixtures = await import("./fixtures");
  fixtures.freshStage();
  return { shell, session, useStage: store.useStage };
}

const record = {
  v: 1,
  mode: "fit",
  tree: {
    kind: "split",
    dir: "row",
    size: 1,
    children: [
      { kind: "view", view: "boards", size: 1 },
      { kind: "view", view: "terminal", size: 2 },
    ],
  },
  views: [
    { id: "boards", app: "boards", root: null, pinned: false, state: {} },
    { id: "terminal", app: "terminal", root: null, pinned: false, state: { byRoot: {} } },
  ],
  focused: "terminal",
  maximized: null,
  panel: null,
};

describe("the window's stage across restarts", () => {
  it("restores the stored tree and focus", async () => {
    const { session, useStage } = await load({ main: { workspace: null, stage: record } });
    expect(await session.restoreWindowStage([])).toBe(true);
    const s = useStage.getState();
    expect(s.tree).toMatchObject({ kind: "split", dir: "row" });
    expect(s.focused).toBe("terminal");
    expect(Object.keys(s.views).sort()).toEqual(["boards", "terminal"]);
  });

  it.each([
    ["no entry", null],
    ["a stage that is not a record", { main: { stage: "garbage" } }],
    ["a record of another version", { main: { stage: { ...record, v: 2 } } }],
    ["an entry that is a list", { main: [1, 2] }],
  ])("keeps the fresh stage for %s", async (_, windows) => {
    const { session, useStage } = await load(windows as Record<string, unknown> | null);
    const before = useStage.getState().tree;
    expect(await session.restoreWindowStage([])).toBe(false);
    expect(useStage.getState().tree).toBe(before);
  });

  it("repairs a record whose views are unknown apps into one boards view", async () => {
    const bad = { ...record, tree: { kind: "view", view: "x", size: 1 }, views: [{ id: "x", app: "nope", root: null, pinned: false, state: {} }], focused: "x" };
    const { session, useStage } = await load({ main: { stage: bad } });
    expect(await session.restoreWindowStage([])).toBe(true);
    expect(useStage.getState().tree).toMatchObject({ kind: "view", view: "boards" });
  });

  it("saves after the quiet time, keeping the entry's other fields", async () => {
    const { shell, session, useStage } = await load({ main: { workspace: "w1", appWidths: { files: 300 }, stage: record } });
    await session.restoreWindowStage([]);
    vi.useFakeTimers();
    const off = session.installStageSaver(400);
    useStage.getState().split("bottom");
    useStage.getState().focus("boards");
    expect(shell.calls.filter((c) => c.cmd === "ws_window_put")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(450);
    const puts = shell.calls.filter((c) => c.cmd === "ws_window_put");
    expect(puts).toHaveLength(1);
    const entry = (puts[0].args as { entry: Record<string, unknown> }).entry;
    expect(entry.workspace).toBe("w1");
    expect(entry.appWidths).toEqual({ files: 300 });
    expect((entry.stage as { views: unknown[] }).views).toHaveLength(3);
    expect((entry.stage as { focused: string }).focused).toBe("boards");
    off();
  });
});
