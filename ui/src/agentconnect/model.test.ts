import { describe, expect, it } from "vitest";
import { PREVIEW_ROWS, badge, connectLabel, installedSummary, instructionsText, needsAgentUpdate, planTitle, type AgentRow } from "./model";

const base: AgentRow = { ...PREVIEW_ROWS[1]!, installed: true };
const row = (patch: Partial<AgentRow>): AgentRow => ({ ...base, ...patch });

describe("agent rows", () => {
  it.each([
    [{ connected: true, current: true }, "ok", "Connected"],
    [{ connected: true, current: false }, "warning", "Points to another kivo — reconnect"],
    [{ connected: false }, "off", "Not connected"],
    [{ installed: false }, "off", "Not found on this computer"],
  ] as const)("badge of %j", (patch, tone, text) => {
    expect(badge(row(patch))).toEqual({ tone, text });
  });

  it("asks for an update of an entry kivo did not install with its skill", () => {
    const codex = row({ connected: true, current: true, managed: false, skill: false, via: "mcp" });
    expect(needsAgentUpdate(codex)).toBe(true);
    expect(connectLabel(codex)).toBe("Update…");
    expect(planTitle(codex)).toBe("Update Codex (CLI and app): this is what will be written again");
    const desktop = { ...codex, id: "claude-desktop", name: "Claude desktop" };
    expect(needsAgentUpdate(desktop)).toBe(false);
    expect(connectLabel(desktop)).toBeNull();
    expect(connectLabel(row({ connected: true, current: false }))).toBe("Reconnect…");
    expect(connectLabel(row({}))).toBe("Connect…");
  });

  it.each([
    [{ connected: false }, null],
    [{ connected: true, via: "mcp", skill: true }, "MCP server and the kivo skill"],
    [{ connected: true, via: "mcp", skill: false }, "MCP server (no skill yet: Update adds it)"],
    [{ connected: true, via: "plugin", skill: true, hook: true, outdated: true, installedBy: "1.0.9" },
      "kivo plugin: MCP server, skill, SessionStart hook · from kivo 1.0.9: Update rewrites it"],
    [{ connected: true, via: "mcp", skill: true, outdated: true, installedBy: null }, "MCP server and the kivo skill · from an older kivo: Update rewrites it"],
  ] as const)("summary of %j", (patch, text) => {
    expect(installedSummary(row(patch))).toBe(text);
  });

  it("tells agents how to see kivo's own window and its messages", () => {
    const text = instructionsText("/opt/kivo/bin/kivo");
    expect(text.startsWith("## Controlling kivo (the user's IDE)\n")).toBe(true);
    expect(text).toContain("`kivo (/opt/kivo/bin/kivo)` command");
    expect(text).toContain("`kivo app.screenshot`");
    expect(text).toContain("`kivo app.toasts`");
  });

  it("previews the seven agents without fetching anything", () => {
    expect(PREVIEW_ROWS.map((r) => r.id)).toEqual(["claude-code", "codex", "opencode", "gemini", "cursor", "vscode", "claude-desktop"]);
    expect(PREVIEW_ROWS.every((r) => !r.installed && !r.connected)).toBe(true);
  });
});

describe("handing work to agents", () => {
  it.each([
    ["the first connected one", [{ id: "codex", installed: true, connected: true }, { id: "claude-code", installed: true, connected: false }], "codex"],
    ["else the first installed one", [{ id: "opencode", installed: true, connected: false }, { id: "codex", installed: true, connected: false }], "codex"],
    ["else Claude Code", [], "claude"],
  ])("starts %s", async (_name, rows, program) => {
    const { agentToStart } = await import("./bridge");
    expect(agentToStart(rows as AgentRow[]).program).toBe(program);
  });

  it("sends to a running agent that is not blocked, an idle one first", async () => {
    const { agentTerminal } = await import("./bridge");
    const t = (id: string, program: string | null, activity: string, status = "running") => ({ id, program, activity, status });
    expect(agentTerminal([t("1", "claude", "blocked"), t("2", "codex", "working"), t("3", "claude", "idle")])?.id).toBe("3");
    expect(agentTerminal([t("1", "claude", "blocked"), t("2", "codex", "working")])?.id).toBe("2");
    expect(agentTerminal([t("1", "vim", "idle"), t("2", "claude", "idle", "exited"), t("3", null, "idle")])).toBeNull();
  });

  it("quotes the prompt so the shell runs nothing of it", async () => {
    const { agentLaunch } = await import("../terminal/actions");
    expect(agentLaunch("claude")).toBe("claude");
    expect(agentLaunch("claude", "it's $(rm -rf ~)")).toBe("claude 'it'\\''s $(rm -rf ~)'");
    expect(agentLaunch("opencode", "go")).toBe("opencode --prompt go");
    expect(() => agentLaunch("rm -rf /")).toThrow('unknown agent "rm -rf /"');
  });
});
