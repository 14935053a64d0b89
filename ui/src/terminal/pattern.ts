/**
 * Agents' patterns are matched by the back end's linear-time engine, never by
 * the page's own regular expressions: a pattern such as (.*.*.*)*b would
 * otherwise hold the window for as long as it backtracks.
 */
import { inDesktopShell, invokeCommand } from "../native";
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";

/** A pattern longer than this is refused. */
export const PATTERN_MAX = 500;
/** Only the newest part of a long text is matched. */
export const MATCH_TEXT_MAX = 1_000_000;

/** Whether `pattern` (RE2 syntax, "^" and "$" at line ends) occurs in `text`. */
export async function patternMatches(pattern: string, text: string): Promise<boolean> {
  if (pattern.length > PATTERN_MAX) throw new ActionError(`pattern is longer than ${PATTERN_MAX} characters`, ACTION_CODES.INVALID_PARAMS);
  if (!inDesktopShell) throw new ActionError("patterns are matched by the desktop app", ACTION_CODES.NOT_AVAILABLE_NOW);
  const tail = text.length > MATCH_TEXT_MAX ? text.slice(text.length - MATCH_TEXT_MAX) : text;
  try {
    const answer = await invokeCommand<{ matched: boolean }>("text_match", { pattern, text: tail });
    return answer?.matched === true;
  } catch (failure) {
    const message = failure instanceof Error ? failure.message : String(failure);
    throw new ActionError(`pattern is not a regular expression kivo can match: ${message}`, ACTION_CODES.INVALID_PARAMS);
  }
}
