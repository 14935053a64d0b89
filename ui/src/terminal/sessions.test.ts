import { describe, expect, it } from "vitest";
import { askToCloseWindow, useTerminals } from "./store";
import { lookTone, needsLook, terminalSessions } from "./sessions";
import { isCodingAgent } from "./notify";

describe("the terminal sessions other areas follow", () => {
  it("offer what the workspaces need of them, and nothing more", () => {
    expect(Object.keys(terminalSessions).sort()).toEqual(
      ["askToCloseWindow", "close", "getState", "isAgent", "lookTone", "needsLook", "reveal", "subscribe", "title", "typeInto"].sort(),
    );
    expect(terminalSessions.askToCloseWindow).toBe(askToCloseWindow);
  });

  it("carry the workspace the window shows and tell their followers when it changes", () => {
    const before = useTerminals.getState().workspace;
    let told = 0;
    const off = terminalSessions.subscribe(() => (told += 1));
    try {
      useTerminals.setState({ workspace: "w1" });
      expect(terminalSessions.getState().workspace).toBe("w1");
      useTerminals.setState({ workspace: "w2" });
      expect(terminalSessions.getState().workspace).toBe("w2");
      expect(told).toBe(2);
    } finally {
      off();
      useTerminals.setState({ workspace: before });
    }
  });

  it.each([
    ["needs-input", true],
    ["error", true],
    ["unseen", true],
    ["working", false],
    ["waiting", false],
    ["quiet", false],
    ["idle", false],
    ["blocked", false],
    [null, false],
    [undefined, false],
  ])("status %j needs a look: %s", (status, want) => {
    expect(needsLook(status)).toBe(want);
  });

  it.each([
    [["unseen", "error", "needs-input"], "warning"],
    [["unseen", "error"], "danger"],
    [["unseen"], "info"],
    [["error", "working"], "danger"],
    [["working", null], "info"],
    [[], "info"],
  ] as const)("the most urgent of %j is %s", (statuses, tone) => {
    expect(lookTone(statuses)).toBe(tone);
  });

  it.each([
    ["claude", true],
    ["/usr/bin/claude", true],
    ["/opt/tools/Codex", true],
    ["Aider", true],
    ["Crush", true],
    ["pi", true],
    ["cursor-agent", true],
    ["claude-foo", false],
    ["claudette", false],
    ["node", false],
    ["vim", false],
    ["", false],
  ])("%j is a coding agent: %s", (program, want) => {
    // The workspace count and the notifications judge a program by one rule.
    expect(terminalSessions.isAgent(program)).toBe(want);
    expect(isCodingAgent(program)).toBe(want);
  });
});
