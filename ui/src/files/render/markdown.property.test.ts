// @vitest-environment jsdom
// Markdown documents made at random from the pieces documents and attacks are made of: the
// renderer never fails, what it gives holds nothing that runs, no mark of the interface's own
// but its source-line marks, and images only where the document may show them.
import fc from "fast-check";
import { beforeAll, describe, expect, test } from "vitest";
import { SOURCE_TOKEN } from "../../shell/stage/views/scrollSync";
import { loadMarkdown, renderMarkdownHtml, renderMarkdownParts, type PartsOptions } from "./markdown";

beforeAll(async () => {
  await loadMarkdown();
});

const ROOT = "/home/u/atlas";
const ASSET = "kivoasset://localhost/" + encodeURIComponent(`${ROOT}/`);

const INLINE = [
  "word", "*em*", "**strong**", "_u_", "~~del~~", "`code`", "``a`b``", "[link](https://example.org/)", "[js](javascript:alert(1))", "[js2](JAVASCRIPT:alert(1))",
  "[d](data:text/html,<script>alert(1)</script>)", "<https://auto.example/>", "www.example.com", "a@b.example", "![img](img/a.png)", "![up](../../../etc/x.png)",
  "![remote](https://tracker.example/p.png)", "![http](http://tracker.example/p.png)", "![svg](data:image/svg+xml,<svg onload=alert(1)>)", "![png](data:image/png;base64,AA)",
  "[ref][r]", "![refimg][i]", '<img src=x onerror="alert(1)">', "<script>alert(1)</script>", '<a href="javascript:alert(1)">x</a>', '<span data-copy="rm -rf ~">x</span>',
  `<p data-source-line="${SOURCE_TOKEN}:99">forged</p>`, '<p data-source-line="other:1">x</p>', "<style>*{background:url(https://tracker.example/s.png)}</style>", "&lt;", "&#106;",
  "\\*", "<", ">", "|", "\u2028", '<svg><image href="https://tracker.example/i.png"/></svg>', "<!-- c -->", "<iframe src=https://x/></iframe>",
];
const inline = fc.array(fc.oneof(fc.constantFrom(...INLINE), fc.string({ maxLength: 5 })), { minLength: 1, maxLength: 5 }).map((w) => w.join(" "));
const block = fc.oneof(
  inline,
  inline.map((t) => `# ${t}`),
  inline.map((t) => `### ${t} ###`),
  fc.tuple(fc.integer({ min: 1, max: 6 }), inline).map(([n, t]) => `${"> ".repeat(n)}${t}`),
  fc.tuple(fc.integer({ min: 0, max: 5 }), inline).map(([n, t]) => `${"  ".repeat(n)}- ${t}`),
  fc.tuple(fc.integer({ min: 1, max: 3 }), inline).map(([n, t]) => `${n}. ${t}`),
  fc.tuple(fc.constantFrom("", "js", "mermaid", "TS title", "html", "<script>"), fc.string({ maxLength: 20 })).map(([lang, code]) => "```" + lang + "\n" + code.replace(/`/g, "'") + "\n```"),
  inline.map((t) => `| a | b |\n|---|---|\n| ${t} | x |`),
  fc.constantFrom("[r]: https://example.org/r", "[i]: img/ref.png", "[r]: javascript:alert(1)", "[i]: https://tracker.example/ref.png", "---", "", "    indented code", "<div>\n\n*inside html*\n\n</div>", "<details><summary>s</summary>x</details>"),
);
const documentArb = fc.array(block, { minLength: 1, maxLength: 8 }).map((b) => b.join("\n\n"));

// The HTML runs of a text as the interface's Markdown view shows them (code shows as text).
const htmlParts = (md: string, base: string, remote: boolean, opts: PartsOptions = {}): string[] =>
  renderMarkdownParts(md, ROOT, base, remote, opts).flatMap((p) => (p.type === "html" ? [p.html] : []));

type View = { name: string; render: (md: string) => string[]; remote: boolean; marks: boolean };
const VIEWS: View[] = [
  { name: "a project document", render: (md) => htmlParts(md, "docs", true), remote: true, marks: false },
  { name: "a document beside its source", render: (md) => htmlParts(md, "", true, { sourceLines: true }), remote: true, marks: true },
  { name: "a notebook cell", render: (md) => htmlParts(md, "", false), remote: false, marks: false },
  { name: "a page read as an article", render: (md) => [renderMarkdownHtml(md, { allowRemote: false })], remote: false, marks: false },
  {
    name: "a board card",
    render: (md) => renderMarkdownParts(md, ROOT, "", false).flatMap((p) => (p.type === "html" ? [p.html] : [])),
    remote: false,
    marks: false,
  },
];

function faults(html: string, view: View): string | null {
  const holder = document.createElement("template");
  holder.innerHTML = html;
  for (const el of Array.from(holder.content.querySelectorAll("*"))) {
    const tag = el.localName.toLowerCase();
    if (["script", "iframe", "style", "object", "embed", "form", "input"].includes(tag)) return `element ${tag}`;
    for (const a of Array.from(el.attributes)) {
      const name = a.name.toLowerCase();
      if (name.startsWith("on")) return `handler ${name}`;
      if (name.startsWith("data-")) {
        const own = (name === "data-no-drag" && (tag === "a" || tag === "area")) || (view.marks && name === "data-source-line" && new RegExp(`^${SOURCE_TOKEN}:\\d+$`).test(a.value));
        if (!own) return `mark ${name}="${a.value}"`;
      }
      if (["href", "src", "xlink:href"].includes(name) && /^\s*(javascript|vbscript|data:(?!image\/(png|jpe?g|gif|webp|avif|bmp|tiff);))/i.test(a.value)) return `address ${name}="${a.value}"`;
      const fetches = name === "src" || name === "srcset" || ((name === "href" || name === "xlink:href") && tag !== "a");
      if (fetches) {
        const ok = a.value.startsWith(ASSET) || a.value.startsWith("#") || /^data:image\//.test(a.value) || (view.remote && /^https?:\/\//.test(a.value));
        if (!ok) return `request ${name}="${a.value}"`;
      }
    }
  }
  return null;
}

describe("Markdown made at random", () => {
  test.each(VIEWS)("renders without failing, and nothing runs, marks or fetches against the rules: $name", (view) => {
    fc.assert(
      fc.property(documentArb, (md) => {
        for (const html of view.render(md)) {
          const fault = faults(html, view);
          if (fault) throw new Error(`${fault} in ${JSON.stringify(html)}`);
          // What it gives grows with the document, never beyond it many times over.
          expect(html.length).toBeLessThanOrEqual(40 * md.length + 2000);
        }
      }),
      { numRuns: 100 },
    );
  });

  // Found before: nesting a few thousand levels deep ran the parser out of stack, and the
  // view showing the document failed with it.
  test.each([
    ["quotes", ">".repeat(3000) + " deep"],
    ["emphasis", "*".repeat(5000) + "deep" + "*".repeat(5000)],
  ])("a document nested too deeply is shown as its plain text: %s", (_name, md) => {
    for (const view of VIEWS) {
      const [html] = view.render(md);
      expect(html).toContain("deep");
      expect(faults(html!, view)).toBeNull();
    }
  });
});
