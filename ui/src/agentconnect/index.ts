/** The settings app's "Connect agents" section, and orchestrator terminals for the palette. */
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

export const agentconnectArea: AreaModule = {
  id: "agentconnect",
  install() {
    const offSection = registerSettingsSection("agentControl", () => import("./AgentControl"));
    const offSlot = provide("startOrchestrator", (agent, root) => void import("./bridge").then((b) => b.startOrchestrator(agent, root)));
    return () => {
      offSlot();
      offSection();
    };
  },
};
