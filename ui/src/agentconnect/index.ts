/** What agent connection offers other areas: handing a task or a board's cards to the user's agent. */

/** Hands a task to the user's agent in a terminal; the bridge loads on first use. */
export function handToAgent(task: { root?: string | null; title: string; prompt: string }): Promise<void> {
  return import("./bridge").then((b) => b.handToAgent(task));
}

/** Hands cards of a board to the user's agent, worded as the board's prompt. */
export function handBoardCardsToAgent(root: string, board: string, cards: readonly { id: string; text: string }[]): Promise<void> {
  return import("./bridge").then((b) => b.handToAgent({ root, title: "board cards", prompt: b.boardPrompt({ board, cards }) }));
}
