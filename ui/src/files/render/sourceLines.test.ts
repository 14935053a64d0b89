// @vitest-environment jsdom
import { beforeAll, describe, expect, test } from "vitest";
import { SOURCE_TOKEN } from "../../shell/stage/views/scrollSync";
import { loadMarkdown, renderMarkdownParts } from "./markdown";
import { loadSanitizer } from "./sanitize";

beforeAll(async () => {
  await loadSanitizer();
  await loadMarkdown();
});

const ROOT = "/home/u/atlas";

/** Each marked element's tag (a list item as "li") and line, in document order. */
function marks(html: string): [string, number][] {
  const box = document.createElement("div");
  box.innerHTML = html;
  return [...box.querySelectorAll("[data-source-line]")].map((el) => {
    const v = el.getAttribute("data-source-line")!;
    expect(v.startsWith(`${SOURCE_TOKEN}:`)).toBe(true);
    return [el.tagName.toLowerCase(), Number(v.slice(SOURCE_TOKEN.length + 1))];
  });
}
const htmlOf = (md: string) =>
  renderMarkdownParts(md, ROOT, "", true, { sourceLines: true })
    .map((p) => (p.type === "html" ? p.html : ""))
    .join("");

describe("source-line marks", () => {
  test.each([
    ["blocks by LF", "# T\n\npara\n\n> quote\n\n---\n", [["h1", 0], ["p", 2], ["blockquote", 4], ["hr", 6]]],
    ["list items each on their own line", "- a\n- b\n\n  more b\n- c\n", [["ul", 0], ["li", 0], ["li", 1], ["li", 4]]],
    ["ordered lists and tables", "1. one\n2. two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n", [["ol", 0], ["li", 0], ["li", 1], ["table", 3]]],
    ["a bare carriage return ends a line", "# T\r\rpara\r\r- x\r- y\r", [["h1", 0], ["p", 2], ["ul", 4], ["li", 4], ["li", 5]]],
    ["CR-LF ends a line once", "# T\r\n\r\npara\r\n", [["h1", 0], ["p", 2]]],
    ["an empty span before a raw HTML block", "text\n\n<div>raw</div>\n\nafter\n", [["p", 0], ["span", 2], ["p", 4]]],
    ["link definitions take no mark but count their lines", "[r]: https://example.org/\n\npara [r]\n", [["p", 2]]],
  ])("%s", (_name, md, expected) => {
    expect(marks(htmlOf(md))).toEqual(expected);
  });

  test("code and diagram parts carry the line their fence starts on, html parts their first block's", () => {
    const parts = renderMarkdownParts("intro\n\n```ts\nlet a\n```\n\nmid\n\n```mermaid\ngraph TD; A-->B\n```\n", ROOT, "", true, { sourceLines: true });
    expect(parts.map((p) => [p.type, p.line])).toEqual([
      ["html", 0],
      ["code", 2],
      ["html", 6],
      ["mermaid", 8],
    ]);
  });

  test("no marks unless asked for, and marks written in the document itself never survive", () => {
    const forged = `<p data-source-line="${SOURCE_TOKEN}:9">x</p>\n\ntext\n`;
    const plain = renderMarkdownParts(forged, ROOT);
    expect(JSON.stringify(plain)).not.toMatch(/data-source-line/);
    expect(plain.every((p) => p.line === undefined)).toBe(true);
    // With marks on, the author's own is kept only in its valid form, and the renderer's span comes first.
    const marked = marks(htmlOf(forged));
    expect(marked[0]).toEqual(["span", 0]);
    expect(marks(htmlOf('<p data-source-line="other:1">x</p>\n'))).toEqual([["span", 0]]);
  });
});
