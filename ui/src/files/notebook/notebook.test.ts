// @vitest-environment jsdom
import { beforeAll, describe, expect, test } from "vitest";
import { docSrcdoc } from "../render/docFrame";
import { loadSanitizer } from "../render/sanitize";
import { base64DataUrl, htmlText, INTERACTIVE_NOTE, isScriptedHtml, MAX_OUTPUT_CHARS, parseNotebook, stripAnsi, type Output } from "./notebook";

beforeAll(async () => {
  await loadSanitizer();
});

const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

const nb = (cells: unknown[], extra: Record<string, unknown> = {}) => JSON.stringify({ nbformat: 4, nbformat_minor: 5, metadata: {}, cells, ...extra });
const code = (outputs: unknown[], more: Record<string, unknown> = {}) => ({ cell_type: "code", source: ["x = 1\n", "x"], execution_count: 3, metadata: {}, outputs, ...more });
const outputsOf = (outputs: unknown[]): Output[] => {
  const r = parseNotebook(nb([code(outputs)]));
  if (!r.ok) throw new Error(r.error);
  return r.notebook.cells[0]!.outputs;
};

describe("parseNotebook refusals", () => {
  test.each([
    ["{not json", "This notebook is not valid JSON — open it as text"],
    ["[1,2]", "This is not a Jupyter notebook — open it as text"],
    ['"text"', "This is not a Jupyter notebook — open it as text"],
    [JSON.stringify({ nbformat: 3, cells: [] }), "Unsupported notebook format (nbformat 3) — open it as text"],
    [JSON.stringify({ cells: [] }), "Unsupported notebook format — open it as text"],
    [JSON.stringify({ nbformat: 4, cells: {} }), "Unsupported notebook format (nbformat 4) — open it as text"],
  ])("%s", (text, message) => {
    expect(parseNotebook(text)).toEqual({ ok: false, error: message });
  });
});

describe("parseNotebook cells", () => {
  test("language: language_info, then kernelspec, then python; lower case", () => {
    const lang = (metadata: unknown) => {
      const r = parseNotebook(nb([], { metadata }));
      return r.ok ? r.notebook.language : null;
    };
    expect(lang({ language_info: { name: "R" }, kernelspec: { language: "julia" } })).toBe("r");
    expect(lang({ kernelspec: { language: "Julia" } })).toBe("julia");
    expect(lang({})).toBe("python");
  });

  test("types, joined sources, counts; non-objects skipped", () => {
    const r = parseNotebook(nb([{ cell_type: "markdown", source: ["# T", "itle"] }, 7, code([], { execution_count: null }), { cell_type: "weird", source: 5 }]));
    expect(r.ok && r.notebook.cells.map((c) => [c.type, c.source, c.count])).toEqual([
      ["markdown", "# Title", undefined],
      ["code", "x = 1\nx", undefined],
      ["raw", "", undefined],
    ]);
  });

  test("markdown attachments become data images; unknown names stay", () => {
    const r = parseNotebook(nb([{ cell_type: "markdown", source: "![a](attachment:my%20pic.png) ![b](attachment:none.png)", attachments: { "my pic.png": { "image/png": PNG } } }]));
    const src = r.ok ? r.notebook.cells[0]!.source : "";
    expect(src).toContain(`(data:image/png;base64,${PNG})`);
    expect(src).toContain("(attachment:none.png)");
  });
});

describe("outputs", () => {
  test("consecutive streams of one kind join; another kind starts a new block", () => {
    expect(outputsOf([
      { output_type: "stream", name: "stdout", text: "a\n" },
      { output_type: "stream", name: "stdout", text: ["b\n"] },
      { output_type: "stream", name: "stderr", text: "c\n" },
    ])).toEqual([
      { kind: "text", stream: "stdout", text: "a\nb\n" },
      { kind: "text", stream: "stderr", text: "c\n" },
    ]);
  });

  test("escape sequences are removed from streams and tracebacks", () => {
    expect(outputsOf([{ output_type: "stream", name: "stdout", text: "\u001b[31mred\u001b[0m \u001b]0;title\u0007done" }])).toEqual([{ kind: "text", stream: "stdout", text: "red done" }]);
    expect(outputsOf([{ output_type: "error", ename: "ValueError", evalue: "bad", traceback: ["\u001b[1;31mTraceback\u001b[0m", "line"] }])).toEqual([{ kind: "error", text: "Traceback\nline" }]);
    expect(outputsOf([{ output_type: "error", ename: "ValueError", evalue: "bad" }])).toEqual([{ kind: "error", text: "ValueError: bad" }]);
  });

  test("long texts are cut with the note on its own line", () => {
    const [o] = outputsOf([{ output_type: "stream", name: "stdout", text: "x".repeat(250_000) }]);
    expect(o!.kind === "text" && o!.text).toBe("x".repeat(MAX_OUTPUT_CHARS) + "\n… (output truncated)");
  });

  const display = (data: Record<string, unknown>) => outputsOf([{ output_type: "display_data", data, metadata: {} }]);
  test.each<[string, Record<string, unknown>, Output[]]>([
    ["plain HTML wins over an image", { "text/html": "<b>hi</b>", "image/png": PNG }, [{ kind: "html", html: "<b>hi</b>", scripted: false }]],
    ["scripted HTML loses to an image", { "text/html": '<b onclick="x()">hi</b>', "image/png": PNG }, [{ kind: "image", src: `data:image/png;base64,${PNG}`, alt: "image/png" }]],
    ["scripted HTML alone shows in its frame", { "text/html": "<script>1</script>" }, [{ kind: "html", html: "<script>1</script>", scripted: true }]],
    ["scripted HTML with plain text shows the text", { "text/html": "<script>1</script>", "text/plain": "<Obj>" }, [{ kind: "text", text: "<Obj>" }]],
    ["invalid Base64 images are skipped", { "image/png": "!!!", "text/plain": "fallback" }, [{ kind: "text", text: "fallback" }]],
    ["svg text becomes a data image", { "image/svg+xml": ["<svg/>"] }, [{ kind: "image", src: `data:image/svg+xml;base64,${btoa("<svg/>")}`, alt: "image/svg+xml" }]],
    ["markdown", { "text/markdown": "**b**" }, [{ kind: "markdown", text: "**b**" }]],
    ["latex shows as text", { "text/latex": "$x$" }, [{ kind: "text", text: "$x$" }]],
    ["widgets are a note", { "application/vnd.jupyter.widget-view+json": {} }, [{ kind: "note", text: INTERACTIVE_NOTE }]],
    ["nothing known shows nothing", { "application/x-custom": 1 }, []],
  ])("%s", (_name, data, want) => {
    expect(display(data)).toEqual(want);
  });

  test("unknown output types and non-objects are skipped", () => {
    expect(outputsOf([1, { output_type: "update_display_data", data: { "text/plain": "x" } }])).toEqual([]);
  });
});

describe("helpers", () => {
  test.each([
    ["<script>", true], ["<IFRAME src=x>", true], ["<a href='javascript:x'>", true], ['<div onclick="x">', true], ["<meta charset=x>", true],
    ["<table><tr><td>one</td></tr></table>", false], ["<p>online</p>", false],
    ['<div\tONLOAD="x">', true], ['<div onclick = "x">', false], ["<p>turn on=off</p>", false],
  ])("isScriptedHtml(%s) = %s", (html, want) => expect(isScriptedHtml(html)).toBe(want));

  test("base64DataUrl drops white space and refuses non-Base64", () => {
    expect(base64DataUrl("image/png", " iVBO\nRw== ")).toBe("data:image/png;base64,iVBORw==");
    expect(base64DataUrl("image/png", "")).toBeNull();
    expect(base64DataUrl("image/png", "a=b")).toBeNull();
  });

  test("stripAnsi keeps plain text", () => expect(stripAnsi("plain")).toBe("plain"));

  test("htmlText drops scripts and styles and squeezes blank lines", () => {
    expect(htmlText("<style>p{}</style><p>a  \n\n\n\nb</p><script>x</script>")).toBe("a\n\nb");
  });
});

describe("docSrcdoc", () => {
  test("wraps sanitised markup under the frame's policy", () => {
    const doc = docSrcdoc(`<p onclick="x()">hi</p><script>1</script><img src="https://e.x/a.png"><img src="data:image/png;base64,${PNG}"><a href="https://e.x">l</a>`, "<style>x{}</style>");
    expect(doc.startsWith("<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:\"><meta charset=\"utf-8\"><style>x{}</style></head><body>")).toBe(true);
    expect(doc).not.toMatch(/onclick|<script|https:\/\/e\.x\/a\.png|href=/);
    expect(doc).toContain(`data:image/png;base64,${PNG}`);
    expect(doc.endsWith("</body></html>")).toBe(true);
  });
});
