import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { urlAtPoint, urlInLine } from "./textLinks";

describe("addresses in text", () => {
  test.each<[string, number, string | null]>([
    ["see https://example.com/a.", 10, "https://example.com/a"],
    ["see https://example.com/a.", 26, null],
    ["(https://x.org/p) end", 5, "https://x.org/p"],
    ["mail mailto:a@b.c, now", 8, "mailto:a@b.c"],
    ["ftp://x.org", 3, null],
    ["two http://a.io and https://b.io", 22, "https://b.io"],
    // The schemes are the lower-case ones.
    ["HTTP://x.org", 3, null],
    ["see Https://x.org", 6, null],
    ["MAILTO:a@b.c", 3, null],
    // A number glued before the scheme leaves no word boundary: no address.
    ["12https://x.org", 5, null],
  ])("%j at %d", (line, col, want) => expect(urlInLine(line, col)).toBe(want));
});

describe("the address under a point", () => {
  let caret: { offsetNode: Node; offset: number } | null = null;
  const doc = document as unknown as { caretPositionFromPoint?: unknown };
  const had = Object.getOwnPropertyDescriptor(doc, "caretPositionFromPoint");
  beforeEach(() => {
    Object.defineProperty(doc, "caretPositionFromPoint", { configurable: true, value: () => caret });
  });
  afterEach(() => {
    if (had) Object.defineProperty(doc, "caretPositionFromPoint", had);
    else delete doc.caretPositionFromPoint;
    document.body.innerHTML = "";
    caret = null;
  });

  // The caret `at` characters into the first text node holding `needle`, outside the line numbers.
  const caretIn = (needle: string, at: number) => {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const i = (n.nodeValue ?? "").indexOf(needle);
      if (i >= 0 && !n.parentElement?.closest("[aria-hidden]")) return (caret = { offsetNode: n, offset: i + at });
    }
    throw new Error(`no ${needle}`);
  };

  // The view's two shapes: a whole text beside a column of numbers, and rows of a list each
  // holding its number and its line.
  const WHOLE = `<div data-link-text><pre aria-hidden="true">1\n2\n3</pre><pre>https://a.io/top\nsee https://b.io/mid here\nlast https://c.io/end</pre></div>`;
  const ROWS =
    `<div data-link-text><div>` +
    [
      ["1", "https://a.io/top"],
      ["2", "see https://b.io/mid here"],
      ["3", "last https://c.io/end"],
    ]
      .map(([n, t]) => `<div data-line="${n}"><span aria-hidden="true">${n}</span><span><span>${t.slice(0, 3)}</span><span>${t.slice(3)}</span></span></div>`)
      .join("") +
    `</div></div>`;

  test.each<[string, string, string, number, string | null]>([
    ["whole: an address at a line's start", WHOLE, "https://a.io/top", 3, "https://a.io/top"],
    ["whole: one inside a line", WHOLE, "see https://b.io", 8, "https://b.io/mid"],
    ["whole: one at the text's end", WHOLE, "last https://c.io", 9, "https://c.io/end"],
    ["whole: no address under the caret", WHOLE, "see https://b.io", 1, null],
    ["rows: an address at a row's start", ROWS, "htt", 2, "https://a.io/top"],
    ["rows: one at a row's end stops there", ROWS, "s://a.io/top", 6, "https://a.io/top"],
    ["rows: one in a row's second span", ROWS, " https://b.io", 5, "https://b.io/mid"],
    ["rows: the last row's", ROWS, "t https://c.io", 6, "https://c.io/end"],
  ])("%s", (_, html, needle, at, want) => {
    document.body.innerHTML = html;
    caretIn(needle, at);
    expect(urlAtPoint(1, 1)).toBe(want);
  });

  // The line numbers are hidden from assistive technology and are no part of the text: read
  // with them, line 12's address would be "12https://…", which has no word boundary before it.
  test("a row's number, hidden from assistive technology, is not read before its line", () => {
    document.body.innerHTML = `<div data-link-text><div><div data-line="12"><span aria-hidden="true">12</span><span>https://a.io/x</span></div></div></div>`;
    caretIn("https://a.io", 4);
    expect(urlAtPoint(1, 1)).toBe("https://a.io/x");
    document.body.querySelector("[aria-hidden]")!.removeAttribute("aria-hidden");
    caretIn("https://a.io", 4);
    expect(urlAtPoint(1, 1)).toBeNull();
  });

  test("text outside a view marked as linkable text has no address", () => {
    document.body.innerHTML = `<div><pre>https://a.io/top</pre></div>`;
    caretIn("https://a.io", 3);
    expect(urlAtPoint(1, 1)).toBeNull();
  });
});
