/**
 * Handing work to coding agents: the latest agent rows (which the terminal app's connect
 * offers read), the tour, orchestrator terminals, and sending a prompt to an agent of a project.
 */
import { create } from "zustand";
import { catalogReady } from "../agents";
import { runAction } from "../agents";
import { invokeCommand } from "../native";
import { loadTerminalStore } from "../terminal";
import { useProjects } from "../shell/stores/projects";
import { useSettings } from "../shell/stores/settings";
import { toast } from "../shell/stores/ui";
import type { AgentRow } from "./model";

interface AgentBridgeState {
  agents: AgentRow[];
  setAgents(agents: AgentRow[]): void;
}

export const useAgentBridge = create<AgentBridgeState>()((set) => ({
  agents: [],
  setAgents: (agents) => set({ agents }),
}));

/**
 * Reads the agent rows into the store once, so that a hand-off picks the agent the user
 * connected before the agent settings were ever opened. Rows the settings screen stored
 * while this read was on its way are newer and stay.
 */
export async function checkAgents(): Promise<void> {
  const before = useAgentBridge.getState().agents;
  const rows = await invokeCommand<AgentRow[]>("control_agents");
  if (!Array.isArray(rows) || useAgentBridge.getState().agents !== before) return;
  useAgentBridge.getState().setAgents(rows);
}

/** The agents that can be started in a terminal, by row id, with their command names. */
export const TERMINAL_AGENTS = [
  { id: "claude-code", program: "claude", name: "Claude Code" },
  { id: "codex", program: "codex", name: "Codex" },
  { id: "opencode", program: "opencode", name: "OpenCode" },
] as const;
export type TerminalAgent = (typeof TERMINAL_AGENTS)[number]["program"];

interface BridgeSettings {
  toured?: boolean;
  noOffer?: string[];
}

function bridgeSettings(): BridgeSettings {
  const v = useSettings.getState().settings.agentBridge;
  return v && typeof v === "object" && !Array.isArray(v) ? (v as BridgeSettings) : {};
}

/** Records that the tour was offered, so it is not offered again. */
export function markToured(): void {
  useSettings.getState().update((s) => ({ agentBridge: { ...bridgeSettings(), ...(s.agentBridge as object | undefined), toured: true } }));
}

export function toured(): boolean {
  return bridgeSettings().toured === true;
}

/**
 * The prompt for cards handed over from a board: the board's path, then one line
 * per card with its id (as the board tools name it) and what it holds; further
 * lines of a card's text are indented under it.
 */
export function boardPrompt({ board, cards }: { board: string; cards: readonly { id: string; text: string }[] }): string {
  const lines = cards.map((c) => `- ${c.id}: ${c.text.trim().split("\n").join("\n  ")}`);
  return [
    `These cards are from the board ${board}. Read them and do what they ask; the board tools (\`board_read\`, \`board_edit\`) reach the board by its path and the cards by their ids.`,
    "",
    ...lines,
  ].join("\n");
}

/** The 30-second tour an agent gives of what it can do in kivo. */
export function tourPrompt(): string {
  return [
    "Give the user a 30-second tour of what you can do in kivo. Work in the background: never take their focus.",
    "",
    "1. `kivo_status`: what is open (workspace, projects, terminals, boards).",
    "2. Find the project's dev server: `terminal_list` shows the terminals; `terminal_read {id}` of the one running a dev server shows its localhost URL. None running: say so and use the project's README to tell the user how to start one.",
    '3. Open it in kivo\'s built-in browser with `browser_open {url, session: {kind: "clean"}}` and take `browser_screenshot {tab}`; check `browser_console {tab, level: "error"}`.',
    '4. Put a note on the board in focus with one `board_edit` call with `summary: "Tour note"` and two `add_node` operations: a text card (what you saw, any console errors) and a link card with the URL. No board: `board_open` one first, or skip this step.',
    "5. Report back in three short lines: what you opened, what you saw, where the note is. Mention the kivo tools you used, so the user knows what to ask for next.",
  ].join("\n");
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : JSON.stringify(e));

interface TerminalInfo {
  id: string;
  root: string;
  program: string | null;
  activity: string;
  status: string;
  title?: string;
}

async function terminalsOf(root: string): Promise<TerminalInfo[]> {
  const { useTerminals } = await loadTerminalStore();
  const s = useTerminals.getState();
  return s.order.map((id) => s.tabs[id]).filter((t): t is NonNullable<typeof t> => !!t && t.root === root) as unknown as TerminalInfo[];
}

/** The agent to start when none runs: the first connected, else the first installed, else Claude Code. */
export function agentToStart(rows: readonly AgentRow[]): (typeof TERMINAL_AGENTS)[number] {
  const byId = new Map(rows.map((r) => [r.id, r]));
  return (
    TERMINAL_AGENTS.find((a) => byId.get(a.id)?.connected) ??
    TERMINAL_AGENTS.find((a) => byId.get(a.id)?.installed) ??
    TERMINAL_AGENTS[0]
  );
}

/** An agent already running in one of the project's terminals that can take a prompt: not blocked, idle ones first. */
export function agentTerminal<T extends { program: string | null; activity: string; status: string }>(tabs: readonly T[]): T | null {
  const agents = new Set<string>(TERMINAL_AGENTS.map((a) => a.program));
  const open = tabs.filter((t) => t.status === "running" && t.program && agents.has(t.program) && t.activity !== "blocked");
  return open.find((t) => t.activity !== "working") ?? open[0] ?? null;
}

/**
 * Sends a prompt to a coding agent of the project: one already running in its terminals, or
 * a new one started in a new terminal. The outcome is a toast.
 */
export async function handToAgent({ root, title, prompt }: { root?: string | null; title: string; prompt: string }): Promise<void> {
  const project = root ?? useProjects.getState().activeRoot;
  if (!project) {
    toast("Open a project first: the agent works in a project.", "info");
    return;
  }
  try {
    await catalogReady();
    const running = agentTerminal(await terminalsOf(project));
    if (running) {
      // Pasted, so that an agent's prompt box takes several lines as one message.
      const { useTerminals, revealTerminal } = await loadTerminalStore();
      useTerminals.getState().sendText(running.id, `\x1b[200~${prompt}\x1b[201~`);
      setTimeout(() => useTerminals.getState().sendText(running.id, "\r"), 50);
      revealTerminal(running.id);
      toast(`Handed “${title}” to ${running.program}`, "info");
      return;
    }
    const agent = agentToStart(useAgentBridge.getState().agents);
    await runAction("terminal.create", { root: project, agent: agent.program, prompt, title, show: true });
    toast(`Started ${agent.name} with “${title}”`, "success");
  } catch (e) {
    toast(`Couldn't hand this to an agent: ${errorText(e)}`, "error");
  }
}

/**
 * Opens a terminal running the agent as the orchestrator, in the project the terminal action
 * picks for the user (the active one); without a project that action says what is missing.
 */
export async function startOrchestrator(agent: TerminalAgent): Promise<void> {
  try {
    await catalogReady();
    const made = (await runAction("terminal.create", { agent, orchestrator: true, show: true })) as { id?: string } | null;
    if (made?.id) {
      const { revealTerminal } = await loadTerminalStore();
      revealTerminal(made.id);
    }
  } catch (e) {
    toast(`Couldn't start the orchestrator: ${errorText(e)}`, "error");
  }
}
