/** Shaping token lines for drawing: every token becomes one element the page lays out. */
import type { TokenLine } from "./highlightProtocol";

const BLANK = /^[ \t]*$/;
// A blank run shows nothing of its colour; of these it would show something.
const VISIBLE_ON_BLANK = /background|text-decoration|border|outline|box-shadow/;

/**
 * The same line with fewer tokens: a run of blanks joins the token before it (or, at the
 * start of the line, the one after it) unless either style would show on blanks, and
 * neighbours of one style join. The text and the colour of every visible character stay.
 */
export function compactTokens(line: TokenLine): TokenLine {
  if (line.length < 2) return line;
  const out: TokenLine = [];
  let pending = ""; // leading blanks waiting for the first token that can take them
  for (const [text, style] of line) {
    const blank = BLANK.test(text);
    const last = out.at(-1);
    if (last && (last[1] === style || (blank && !VISIBLE_ON_BLANK.test(last[1]) && !VISIBLE_ON_BLANK.test(style)))) {
      last[0] += text;
      continue;
    }
    if (!last && blank && !VISIBLE_ON_BLANK.test(style)) {
      pending += text;
      continue;
    }
    if (pending && !VISIBLE_ON_BLANK.test(style)) {
      out.push([pending + text, style]);
      pending = "";
      continue;
    }
    if (pending) {
      out.push([pending, ""]);
      pending = "";
    }
    out.push([text, style]);
  }
  if (pending) out.push([pending, ""]);
  return out;
}
