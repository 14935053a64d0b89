/** Messages between the page and the highlighter's worker. */
export type HighlightRequest =
  | { type: "html"; id: number; text: string; lang: string }
  | { type: "tokens"; id: number; doc: string; chunk: number; lines: string[]; lang: string };

/** Tells the worker that nobody waits for a job's answer any more. */
export interface CancelRequest {
  type: "cancel";
  id: number;
}

/** One line of tokens: pairs of text and inline style. */
export type TokenLine = [string, string][];

export type HighlightReply =
  | { id: number; ok: true; html?: string; lines?: TokenLine[] }
  | { id: number; ok: false; error: string };
