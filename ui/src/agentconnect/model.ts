/** The agent rows and plans of the connection screen, and what the screen derives from them. */

export interface AgentRow {
  id: string;
  name: string;
  installed: boolean;
  connected: boolean;
  current: boolean;
  configPath: string;
  snippet: string;
  snippetHint: string;
  program: string | null;
  managed: boolean;
  skill: boolean;
  hook: boolean;
  via: string;
  installedBy: string | null;
  outdated: boolean;
}

export interface PlanStep {
  action: string;
  target: string;
  what: string;
}

export interface AgentPlan {
  agent: string;
  name: string;
  mode: string;
  steps: PlanStep[];
  notes: string[];
  restart: string;
  backups: string;
  blocker: string | null;
}

export interface SetupOutcome {
  agent: string;
  message: string;
  restart: string;
  link: string | null;
  first: boolean;
}

export type BadgeTone = "ok" | "warning" | "off";

export function badge(row: AgentRow): { tone: BadgeTone; text: string } {
  if (row.connected && row.current) return { tone: "ok", text: "Connected" };
  if (row.connected) return { tone: "warning", text: "Points to another kivo — reconnect" };
  if (row.installed) return { tone: "off", text: "Not connected" };
  return { tone: "off", text: "Not found on this computer" };
}

export function needsAgentUpdate(row: AgentRow): boolean {
  return row.connected && row.current && (row.outdated || (!row.managed && !row.skill && row.id !== "claude-desktop"));
}

export function installedSummary(row: AgentRow): string | null {
  if (!row.connected) return null;
  const suffix = row.outdated ? ` · from ${row.installedBy ? `kivo ${row.installedBy}` : "an older kivo"}: Update rewrites it` : "";
  if (row.via === "plugin") return `kivo plugin: MCP server${row.skill ? ", skill" : ""}${row.hook ? ", SessionStart hook" : ""}${suffix}`;
  return `MCP server${row.skill ? " and the kivo skill" : " (no skill yet: Update adds it)"}${suffix}`;
}

/** The label of the row's connect button, or null when the row has none. */
export function connectLabel(row: AgentRow): string | null {
  const update = needsAgentUpdate(row);
  if (row.connected && row.current && !update) return null;
  return update ? "Update…" : row.connected ? "Reconnect…" : "Connect…";
}

export const ACTION_LABELS: Record<string, string> = { run: "Run", write: "Edit", create: "Write", open: "Open" };

export function planTitle(row: AgentRow): string {
  return needsAgentUpdate(row) ? `Update ${row.name}: this is what will be written again` : `Connect ${row.name} to kivo: this is what will be installed`;
}

/** The placeholder rows of the browser preview: nothing is fetched there. */
export const PREVIEW_ROWS: AgentRow[] = [
  ["claude-code", "Claude Code", "~/.claude.json", "claude", "claude mcp add --scope user kivo -- /usr/bin/kivo mcp", "Run in a terminal (adds kivo for all your projects)."],
  ["codex", "Codex (CLI and app)", "~/.codex/config.toml", "codex", "[mcp_servers.kivo]\ncommand = \"/usr/bin/kivo\"\nargs = [\"mcp\"]\n", "Add to ~/.codex/config.toml (the Codex CLI and the Codex app share it)."],
  ["opencode", "OpenCode", "~/.config/opencode/opencode.json", "opencode", "{ \"mcp\": { \"kivo\": { \"type\": \"local\", \"command\": [\"/usr/bin/kivo\", \"mcp\"] } } }", "Merge into ~/.config/opencode/opencode.json."],
  ["gemini", "Gemini CLI", "~/.gemini/settings.json", "gemini", "{ \"mcpServers\": { \"kivo\": { \"command\": \"/usr/bin/kivo\", \"args\": [\"mcp\"] } } }", "Merge into ~/.gemini/settings.json."],
  ["cursor", "Cursor", "~/.cursor/mcp.json", null, "cursor://…/mcp/install?name=kivo", "Open this link: Cursor asks to install the kivo MCP server."],
  ["vscode", "VS Code", "~/.config/Code/User/mcp.json", null, "vscode:mcp/install?…", "Open this link: VS Code asks to install the kivo MCP server."],
  ["claude-desktop", "Claude desktop", "~/.config/Claude/claude_desktop_config.json", null, "{ \"mcpServers\": { \"kivo\": { \"command\": \"/usr/bin/kivo\", \"args\": [\"mcp\"] } } }", "Merge into claude_desktop_config.json, then restart Claude."],
].map(([id, name, configPath, program, snippet, snippetHint]) => ({
  id: id!, name: name!, configPath: configPath!, program, snippet: snippet!, snippetHint: snippetHint!,
  installed: false, connected: false, current: false, managed: false, skill: false, hook: false, via: "", installedBy: null, outdated: false,
}));
