/**
 * Code suggestions written into a comment: the proposed lines of the selection in a fenced
 * block the host turns into an applicable change.
 */
import type { DiffLine } from "../../lib/diff";

export type SuggestionStyle = "plain" | "offsets";

/**
 * The suggestion block over the rows between `i` and `j`: their added and unchanged lines
 * (deleted ones are what the suggestion replaces). The "offsets" style names in its opening
 * fence how many lines above the commented one the replaced range begins.
 */
export function suggestionBlock(style: SuggestionStyle, rows: DiffLine[], i: number, j: number): string {
  const kept = rows.slice(Math.min(i, j), Math.max(i, j) + 1).filter((r) => r.kind === "add" || r.kind === "ctx").map((r) => r.text);
  const fence = style === "offsets" ? `\`\`\`suggestion:-${Math.max(0, kept.length - 1)}+0` : "```suggestion";
  return `${fence}\n${kept.join("\n")}\n\`\`\``;
}
