/**
 * Text from outside kivo (an agent's own account of its call) shown as one line: no
 * character survives that turns the text after it around (direction embeddings, overrides,
 * isolates and marks), breaks the line, hides between letters or controls the terminal it
 * is copied into, so the line reads as it is written.
 */

/** The longest such line kept; longer ones are cut and end in "…". */
export const PLAIN_LINE_MAX = 240;

// C0 and C1 controls other than the white space below, the soft hyphen, the Arabic letter
// mark, the Mongolian vowel separator, zero-width spaces, joiners and direction marks, the
// direction embeddings, overrides and isolates, the invisible operators and the byte order mark.
// eslint-disable-next-line no-control-regex
const HIDDEN = /[\u0000-\u0008\u000e-\u001f\u007f-\u0084\u0086-\u009f\u00ad\u061c\u180e\u200b-\u200f\u202a-\u202e\u2060-\u206f\ufeff]/g;
// Tabs, line and paragraph breaks (U+0085, U+2028, U+2029 among them) and other spaces.
const SPACES = /[\s\u0085]+/g;
const UNSEEN = new RegExp(`${HIDDEN.source}|[\\u0085\\u2028\\u2029]`, "g");

/** The text on one line, its hidden and direction characters gone, cut after `max` code points. */
export function plainLine(text: string, max = PLAIN_LINE_MAX): string {
  const line = text.replace(HIDDEN, "").replace(SPACES, " ").trim();
  const points = [...line];
  return points.length > max ? `${points.slice(0, max).join("")}…` : line;
}

/**
 * JSON text with those characters, and the line breaks, written as \u escapes: the same
 * value, but no string in it can turn or hide what is shown after it.
 */
export function visibleJson(json: string): string {
  return json.replace(UNSEEN, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
}
