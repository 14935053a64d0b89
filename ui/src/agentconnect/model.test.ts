import { describe, expect, it } from "vitest";
import { PREVIEW_ROWS, badge, connectLabel, installedSummary, needsAgentUpdate, planTitle, type AgentRow } from "./model";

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

  it("previews the seven agents without fetching anything", () => {
    expect(PREVIEW_ROWS.map((r) => r.id)).toEqual(["claude-code", "codex", "opencode", "gemini", "cursor", "vscode", "claude-desktop"]);
    expect(PREVIEW_ROWS.every((r) => !r.installed && !r.connected)).toBe(true);
  });
});
