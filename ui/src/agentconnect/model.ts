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

/** How many kivo terminals can reach kivo, as the screen's last line says it. */
export function tokensLine(tokens: number, protocol: number | string): string {
  return `${tokens} kivo terminal${tokens === 1 ? "" : "s"} can reach kivo · protocol v${protocol}`;
}

/** What agents that use the kivo command (not MCP) should be told, as a Markdown section. */
export function instructionsText(cliPath: string | null | undefined): string {
  const cli = cliPath ? `kivo (${cliPath})` : "kivo";
  return `## Controlling kivo (the user's IDE)

kivo is running and can be controlled from this terminal with the \`${cli}\` command; inside kivo terminals it needs no setup.

- \`kivo help\` lists what kivo can do by area; \`kivo help <area>\` shows one area.
- \`kivo state.snapshot\` shows what is open: workspace, projects, terminals, boards, browser tabs and views.
- \`kivo actions <words>\` finds actions; \`kivo describe <id>\` shows one action's arguments.
- \`kivo <action> key=value …\` runs an action; values are JSON when they parse, else text.

Browser: \`kivo browser.open url=http://localhost:3000 session='{"kind":"clean"}'\` opens a local development page in a clean session; \`kivo browser.snapshot\` lists the page's elements with references; \`kivo browser.click ref=…\` clicks one; \`kivo browser.console level=error\` shows console errors; \`kivo browser.network status=failed\` shows failed requests; \`kivo browser.screenshot --out shot.png\` saves a screenshot to a file. Signed-in profiles and web apps work when the user shares them; a clean session is for testing.

Terminals: \`kivo terminal.create command=… \` or \`agent=claude prompt=…\` opens one, \`kivo terminal.send id=… text=…\` types into it, \`kivo terminal.wait id=… until=idle\` waits until it is idle, \`kivo terminal.read id=… lines=40\` reads its last lines. Each area has its own actions (\`kivo help git\`, \`kivo help board\`, …). Calls from a terminal default to its workspace and project; views you open land there without switching the user's view; any open project can be named by its root path. \`kivo state.snapshot\` shows what kivo has open, \`kivo app.screenshot\` takes a picture of kivo's own window (where the system allows it) and \`kivo app.toasts\` lists its messages.

Actions run without asking and show in kivo's Activity panel, where the user can undo and pause them. Exit code 4 means refused: paused (wait, do not retry in a loop), a hard limit such as secrets, agent access or the microphone, or a "no" from the user who asked to be asked (do not retry without asking them). Do not move the user's focus unless they ask.
`;
}
