import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../native/testing/fakeShell";
import { PREVIEW_ROWS, type AgentRow } from "./model";

const connected: AgentRow[] = [{ ...PREVIEW_ROWS[0]!, installed: true }, { ...PREVIEW_ROWS[1]!, installed: true, connected: true }];

/** The area installed in a fresh page (with the shell when `answer` is given), and its idle starts run. */
async function idleWith(answer?: (cmd: string) => unknown) {
  const shell = answer ? installFakeShell({ label: "main", answer }) : null;
  const background = await import("../shell/background");
  const bridge = await import("./bridge");
  const off = (await import("./area")).agentconnectArea.install();
  return { shell, background, bridge, off, run: () => background.runBackgroundStarts() };
}

beforeEach(() => vi.resetModules());
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

describe("the agent-bridge check among the window's idle starts", () => {
  it("is the last of the window's own starts", async () => {
    const { background, off } = await idleWith();
    expect(background.BACKGROUND_START_ORDER.at(-1)).toBe("agent-bridge");
    expect(background.backgroundStartNames()).toContain("agent-bridge");
    off();
  });

  it("stores the agent rows, so that a hand-off finds the connected agent before the settings were opened", async () => {
    const { shell, bridge, run, off } = await idleWith((cmd) => (cmd === "control_agents" ? connected : null));
    expect(bridge.useAgentBridge.getState().agents).toEqual([]);
    expect(await run()).toEqual([]);
    expect(shell!.calls.map((c) => c.cmd)).toEqual(["control_agents"]);
    expect(bridge.useAgentBridge.getState().agents).toEqual(connected);
    expect(bridge.agentToStart(bridge.useAgentBridge.getState().agents).program).toBe("codex");
    off();
  });

  it.each([
    ["a failing read leaves the rows as they were", () => Promise.reject(new Error("control is down")), ["agent-bridge"]],
    ["an answer that is not a list is not stored", () => ({ rows: connected }), []],
  ] as const)("%s", async (_name, agents, failed) => {
    vi.spyOn(console, "debug").mockImplementation(() => {});
    const { bridge, run, off } = await idleWith((cmd) => (cmd === "control_agents" ? agents() : null));
    expect(await run()).toEqual(failed);
    expect(bridge.useAgentBridge.getState().agents).toEqual([]);
    off();
  });

  it("keeps rows the settings screen stored while the read was on its way", async () => {
    let answer!: (rows: AgentRow[]) => void;
    const { bridge, run, off } = await idleWith((cmd) => (cmd === "control_agents" ? new Promise((r) => (answer = r)) : null));
    const ran = run();
    await vi.waitFor(() => expect(answer).toBeDefined());
    const fresher = [connected[0]!];
    bridge.useAgentBridge.getState().setAgents(fresher);
    answer(connected);
    await ran;
    expect(bridge.useAgentBridge.getState().agents).toBe(fresher);
    off();
  });

  it("asks nothing in the preview, which has no back end", async () => {
    const { bridge, run, off } = await idleWith();
    const before = bridge.useAgentBridge.getState().agents;
    expect(await run()).toEqual([]);
    expect(bridge.useAgentBridge.getState().agents).toBe(before);
    off();
  });
});
