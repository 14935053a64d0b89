import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { parseUnifiedDiff } from "./diff";
import { DiffView } from "./DiffView";
import type { TokenLine } from "./highlight/highlight";

afterEach(cleanup);

const DIFF = "@@ -1,2 +1,2 @@\n-const alpha = 1;\n+export const alpha = 10;\n+export const beta = 20;\n";
const lines = parseUnifiedDiff(DIFF)[0]!.lines;

// A coloured line as the highlighter hands it over: its text cut into styled tokens.
const coloured = (text: string): TokenLine => text.split(/(?<=\s)|(?=\s)/).map((t) => [t, /\s/.test(t) ? "" : "color:#c00"]);

/** Selects from `from` characters into the text of row `a` to `to` characters into row `b`, and copies. */
function copyBetween(box: HTMLElement, a: number, from: number, b: number, to: number): string {
  const point = (row: number, at: number): [Node, number] => {
    const text = box.querySelector(`[data-line="${row}"] [data-text]`)!;
    const walk = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);
    let left = at;
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const len = n.textContent?.length ?? 0;
      if (left <= len) return [n, left];
      left -= len;
    }
    throw new Error(`row ${row} has no character ${at}`);
  };
  const range = document.createRange();
  range.setStart(...point(a, from));
  range.setEnd(...point(b, to));
  const sel = window.getSelection()!;
  sel.removeAllRanges();
  sel.addRange(range);
  let copied = "";
  fireEvent.copy(box, { clipboardData: { setData: (_type: string, value: string) => (copied = value) } });
  return copied;
}

describe("copying from the diff view", () => {
  it.each([
    ["plain lines", undefined],
    ["coloured lines", (i: number) => (lines[i]!.kind === "hunk" ? undefined : coloured(lines[i]!.text))],
  ])("copies the selected parts of %s, without numbers or markers", (_name, tokensOf) => {
    const { getByTestId } = render(<DiffView lines={lines} wrap={false} tokensOf={tokensOf} />);
    const box = getByTestId("diff-view");
    if (tokensOf) expect(box.querySelectorAll("[data-line='2'] [data-tokens] span").length).toBeGreaterThan(3);
    // From inside "alpha" on the first added line to inside "const" on the second.
    expect(copyBetween(box, 2, 16, 3, 10)).toBe("ha = 10;\nexport con");
    expect(copyBetween(box, 1, 0, 1, 5)).toBe("const");
  });
});

describe("what the diff view renders", () => {
  const many = parseUnifiedDiff(`@@ -1,0 +1,500 @@\n${Array.from({ length: 500 }, (_, i) => `+line ${i}`).join("\n")}\n`)[0]!.lines;
  const rendered = (box: HTMLElement) => box.querySelectorAll("[data-line]").length;

  it.each([
    ["a long diff without wrapping draws only the rows in view", false, undefined, (n: number) => n < 200],
    ["with wrapping every line", true, undefined, (n: number) => n === many.length],
    ["with a block under a row every line", false, new Map([[3, <p key="c">A conversation</p>]]), (n: number) => n === many.length],
    ["with an empty block map only the rows in view", false, new Map(), (n: number) => n < 200],
  ])("%s", (_name, wrap, below, holds) => {
    const { getByTestId } = render(<DiffView lines={many} wrap={wrap} below={below} />);
    const box = getByTestId("diff-view");
    expect(holds(rendered(box))).toBe(true);
    if (below?.size) expect(box.querySelector("[data-below='3']")?.textContent).toBe("A conversation");
  });
});
