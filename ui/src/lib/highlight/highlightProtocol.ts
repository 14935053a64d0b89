/** Messages between the page and the highlighter's worker. */
export type HighlightRequest =
  | { type: "highlight"; id: number; code: string; lang: string }
  | { type: "tokens"; id: number; code: string; lang: string; state: TokenState | null };

/** Tells the worker that nobody waits for a job's answer any more. */
export interface CancelRequest {
  type: "cancel";
  id: number;
}

/** One line of tokens: pairs of text and inline style. */
export type TokenLine = [string, string][];

/**
 * The parser state after a text, to go on from with the text that follows it. The grammar's
 * own state cannot cross to the page, so the worker keeps it and the page holds its name.
 */
export type TokenState = string;

export type HighlightReply =
  | { id: number; html: string }
  | { id: number; lines: TokenLine[]; state: TokenState | null }
  | { id: number; error: string };
