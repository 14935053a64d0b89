/** The settings app's "Connect agents" section, and orchestrator terminals for the palette. */
import type { ComponentType } from "react";
import { loadAgentSettingsParts } from "../agents";
import { registerSettingsSection } from "../shell/settingsSections";
import { provide, type AreaModule } from "../shell/slots";

/** Hands a task to the user's agent in a terminal; the bridge loads on first use. */
export function handToAgent(task: { root?: string | null; title: string; prompt: string }): Promise<void> {
  return import("./bridge").then((b) => b.handToAgent(task));
}

/** Hands cards of a board to the user's agent, worded as the board's prompt. */
export function handBoardCardsToAgent(root: string, board: string, cards: readonly { id: string; text: string }[]): Promise<void> {
  return import("./bridge").then((b) => b.handToAgent({ root, title: "board cards", prompt: b.boardPrompt({ board, cards }) }));
}

/** The agent-control settings page with the agent layer it shows. */
export async function loadAgentControlSection(): Promise<{ default: ComponentType }> {
  const [page, parts] = await Promise.all([import("./AgentControl"), loadAgentSettingsParts()]);
  return { default: page.agentControlPage(parts) };
}

export const agentconnectArea: AreaModule = {
  id: "agentconnect",
  install() {
    const offSection = registerSettingsSection("agentControl", loadAgentControlSection);
    const offSlot = provide("startOrchestrator", (agent, root) => void import("./bridge").then((b) => b.startOrchestrator(agent, root)));
    return () => {
      offSlot();
      offSection();
    };
  },
};
