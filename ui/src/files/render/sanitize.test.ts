// @vitest-environment jsdom
import { beforeAll, describe, expect, test } from "vitest";
import { fenceLanguage } from "../../lib/highlight/highlight";
import { loadMarkdown, peekMarkdownParts, previewText, renderMarkdownHtml, renderMarkdownParts } from "./markdown";
import { cleanCss, imageResolver, isDangerousUrl, loadSanitizer, safeImageDataUrl, sanitizeHtml } from "./sanitize";

beforeAll(async () => {
  await loadSanitizer();
  await loadMarkdown();
});

const ROOT = "/home/u/atlas";
const asset = (rel: string) => "kivoasset://localhost/" + encodeURIComponent(`${ROOT}/${rel}`);

describe("sanitizeHtml", () => {
  const cases: [string, string, (out: string) => void][] = [
    ["script elements go", "<p>a</p><script>alert(1)</script>", (o) => expect(o).toBe("<p>a</p>")],
    ["event attributes go", '<img src="x.png" onerror="alert(1)">', (o) => expect(o).not.toMatch(/onerror/)],
    ["javascript: links lose their target", '<a href="javascript:alert(1)">x</a>', (o) => expect(o).not.toMatch(/javascript/)],
    ["spaced javascript: links too", '<a href=" java\tscript:alert(1)">x</a>', (o) => expect(o).not.toMatch(/href/)],
    ["svg with script", '<svg><script>alert(1)</script><circle r="2"/></svg>', (o) => {
      expect(o).not.toMatch(/script/);
      expect(o).toMatch(/circle/);
    }],
    ["svg onload", '<svg onload="alert(1)"><rect/></svg>', (o) => expect(o).not.toMatch(/onload/)],
    ["iframes, forms, objects", '<iframe src="https://x"></iframe><form action="/x"><input></form><object data="x"></object>', (o) => expect(o).not.toMatch(/iframe|form|object/)],
    ["style is dropped without keepStyle", '<p style="color:red">a</p><style>p{}</style>', (o) => expect(o).toBe("<p>a</p>")],
    ["web links keep the address, get rel and lose target", '<a href="https://example.com" target="_blank">x</a>', (o) => {
      expect(o).toMatch(/href="https:\/\/example.com"/);
      expect(o).toMatch(/rel="noopener noreferrer"/);
      expect(o).not.toMatch(/target=/);
    }],
    ["data: text documents go", '<a href="data:text/html,<script>1</script>">x</a>', (o) => expect(o).not.toMatch(/data:text/)],
    ["image data addresses stay on images", '<img src="data:image/png;base64,AAAA">', (o) => expect(o).toMatch(/data:image\/png/)],
    ["svg url() pointing away goes, local fragments stay", '<svg><rect fill="url(https://x/y)"/><rect fill="url(#g)"/></svg>', (o) => {
      expect(o).not.toMatch(/https:\/\/x/);
      expect(o).toMatch(/url\(#g\)/);
    }],
    ["nested markup that re-forms a script on a second parse is settled", "<scr<script>ipt>alert(1)</scr</script>ipt>", (o) => expect(o).not.toMatch(/<script/i)],
    ["mutation through noscript and comments", '<noscript><p title="</noscript><img src=x onerror=alert(1)>">', (o) => expect(o).not.toMatch(/onerror/)],
    ["forged source marks go without marks asked for", '<p data-source-line="abc:1">a</p>', (o) => expect(o).toBe("<p>a</p>")],
    // The interface's own marks never come from outside markup: not what Ctrl+C copies, not a
    // view, file or drag mark, not any other data attribute; classes for highlighting stay.
    ["foreign marks go, the link gets its own", '<p data-copy="echo PASTEJACK"><a href="https://example.org/" data-copy="x">docs</a></p>', (o) => {
      expect(o).not.toMatch(/data-copy|PASTEJACK/);
      expect(o).toBe('<p><a href="https://example.org/" rel="noopener noreferrer" data-no-drag="">docs</a></p>');
    }],
    ["every data attribute goes, classes stay", '<div class="hljs-keyword" data-path="/etc/passwd" data-view-frame="v1" data-no-drag="" data-testid="activity" data-Copy="y" data-pr-image="https://x/i.png">a</div>', (o) => {
      expect(o).toBe('<div class="hljs-keyword">a</div>');
    }],
    ["marks inside svg go too", '<svg data-copy="rm -rf ~"><g data-copy="x"><rect data-file="a"/></g></svg>', (o) => expect(o).not.toMatch(/data-/)],
  ];
  test.each(cases)("%s", (_name, input, check) => {
    const out = sanitizeHtml(input);
    check(out);
    // The answer is a fixed point: sanitising it again changes nothing.
    expect(sanitizeHtml(out)).toBe(out);
  });

  // Controls are drawn as they are written but never act: a task list shows what is done, a
  // button in a note or a page's preview takes no click, key or focus.
  test.each<[string, string, string]>([
    ["a task list's checkboxes keep their state", "- [x] done\n- [ ] todo", '<ul>\n<li><input checked="" disabled="" type="checkbox" tabindex="-1"> done</li>\n<li><input disabled="" type="checkbox" tabindex="-1"> todo</li>\n</ul>\n'],
    ["a button keeps its text", "<button>B</button>", '<p><button disabled="" tabindex="-1">B</button></p>\n'],
    ["a list box keeps its choices", "<select><option>a</option></select>", '<p><select disabled="" tabindex="-1"><option>a</option></select></p>\n'],
    ["a field loses its autofocus", '<input autofocus value="x">', '<input value="x" disabled="" tabindex="-1">'],
    ["a field outside a dropped form stays inert", '<form action="/x"><input name="q"></form>', '<input name="q" disabled="" tabindex="-1">'],
  ])("%s", (_name, markdown, html) => {
    expect(renderMarkdownHtml(markdown)).toBe(html);
  });

  test("a document's source marks stay while its own marks go, in a README and in a frame's document", () => {
    const readme = renderMarkdownParts('# Docs\n\n<p data-copy="echo PASTEJACK"><a href="https://example.org/">docs</a></p>\n\nText', null, "", true, { sourceLines: true })
      .map((p) => (p.type === "html" ? p.html : ""))
      .join("");
    expect(readme).not.toMatch(/data-copy|PASTEJACK/);
    expect(readme).toMatch(/<h1 data-source-line="[^"]+:0">Docs<\/h1>/);
    expect(readme).toMatch(/<p data-source-line="[^"]+:4">Text<\/p>/);
    expect(renderMarkdownHtml('<span data-copy="echo PASTEJACK">x</span>')).toBe("<p><span>x</span></p>\n");
    expect(sanitizeHtml('<p data-copy="echo PASTEJACK" style="color: red">a</p>', { keepStyle: true, stripNavHref: true })).toBe('<p style="color: red">a</p>');
  });

  test("stripNavHref turns link targets into titles", () => {
    const out = sanitizeHtml('<a href="https://example.com">x</a><a href="javascript:1">y</a>', { stripNavHref: true });
    expect(out).not.toMatch(/href/);
    expect(out).toMatch(/title="https:\/\/example.com"/);
    expect(out).not.toMatch(/javascript/);
  });

  test("keepStyle cleans styles instead of dropping them", () => {
    const out = sanitizeHtml('<p style="color: red; background: url(https://x/t.png)">a</p>', { keepStyle: true });
    expect(out).toMatch(/color: red/);
    expect(out).not.toMatch(/https:\/\/x/);
  });
});

describe("image paths", () => {
  const cases: [string, string, boolean, string | null][] = [
    ["relative project image", "img/a.png", true, asset("img/a.png")],
    ["leading slash starts at the root", "/img/a.png", true, asset("img/a.png")],
    ["fragment kept, query dropped", "img/a.svg?x=1#frag", true, asset("img/a.svg") + "#frag"],
    ["climbing above the root", "../secret.png", true, null],
    ["not an image", "notes.txt", true, null],
    ["home paths", "~/a.png", true, null],
    ["protocol-relative", "//evil.example/a.png", true, null],
    ["remote kept when allowed", "https://example.com/a.png", true, "https://example.com/a.png"],
    ["remote refused otherwise", "https://example.com/a.png", false, null],
    ["plain http kept when allowed", "http://example.com/a.png", true, "http://example.com/a.png"],
    ["plain http refused otherwise", "http://example.com/a.png", false, null],
    ["asset host spelled as web address", "http://kivoasset.localhost/etc/passwd", true, null],
    ["asset host over https", "https://KIVOASSET.localhost/etc/a.png", true, null],
    ["other schemes", "file:///etc/passwd.png", true, null],
  ];
  test.each(cases)("%s", (_name, value, allowRemote, expected) => {
    expect(imageResolver(ROOT, "", allowRemote)(value)).toBe(expected);
  });

  test("a base folder resolves relative to the file", () => {
    expect(imageResolver(ROOT, "docs", true)("../img/a.png")).toBe(asset("img/a.png"));
  });

  test("Markdown images resolve through the project scheme and bad ones vanish", () => {
    const parts = renderMarkdownParts("![a](img/a.png) ![b](../../x.png) ![c](notes.txt)", ROOT, "", true);
    expect(parts).toHaveLength(1);
    const html = (parts[0] as { html: string }).html;
    expect(html).toContain(asset("img/a.png").replace(/&/g, "&amp;"));
    expect(html).not.toMatch(/x\.png|notes\.txt/);
  });
});

describe("Markdown parts", () => {
  test("code fences split runs; mermaid becomes a diagram; the fence's info text, lower-cased, is the language", () => {
    const parts = renderMarkdownParts("# T\n\n```TS title\nlet a = 1\n```\n\ntext\n\n```mermaid\ngraph TD; A-->B\n```\n", ROOT);
    expect(parts.map((p) => p.type)).toEqual(["html", "code", "html", "mermaid"]);
    expect(parts[1]).toEqual({ type: "code", code: "let a = 1", lang: "ts title" });
  });

  test.each([
    ["```Mermaid\ngraph TD\n```", { type: "mermaid", code: "graph TD" }],
    ["```  MERMAID  \ngraph TD\n```", { type: "mermaid", code: "graph TD" }],
    // Only a fence whose whole info text is the word is a diagram.
    ["```mermaid title\ngraph TD\n```", { type: "code", code: "graph TD", lang: "mermaid title" }],
    ["```\ngraph TD\n```", { type: "code", code: "graph TD" }],
  ])("the fence %j", (md, part) => {
    expect(renderMarkdownParts(md, ROOT)).toEqual([part]);
  });

  test("remote images stay out of Markdown rendered without remote loading, project images stay", () => {
    const text = "![r](https://tracker.example/p.png) ![l](img/a.png) <img src=\"http://tracker.example/q.gif\">";
    const html = JSON.stringify(renderMarkdownParts(text, ROOT, "", false));
    expect(html).not.toMatch(/tracker\.example/);
    expect(html).toContain("kivoasset://localhost/");
    expect(JSON.stringify(renderMarkdownParts(text, ROOT, "", true))).toMatch(/tracker\.example/);
  });

  // A preview beside a long document being edited renders the whole text at every pause.
  test("the kept renderings stay within a budget of characters, the newest always kept", () => {
    const big = (c: string) => "```\n" + c.repeat(2_500_000) + "\n```\n";
    const small = "a short note";
    renderMarkdownParts(small, ROOT);
    const first = big("a");
    renderMarkdownParts(first, ROOT);
    expect(peekMarkdownParts(first, ROOT)).not.toBeNull();
    for (const c of ["b", "c"]) renderMarkdownParts(big(c), ROOT);
    expect(peekMarkdownParts(small, ROOT)).toBeNull();
    expect(peekMarkdownParts(first, ROOT)).toBeNull();
    expect(peekMarkdownParts(big("c"), ROOT)).not.toBeNull();
    const huge = big("d".repeat(4));
    renderMarkdownParts(huge, ROOT);
    expect(peekMarkdownParts(huge, ROOT)).not.toBeNull();
  });

  test("raw HTML in Markdown is sanitised", () => {
    const parts = renderMarkdownParts('hi <img src=x onerror="alert(1)"> <script>x</script>', ROOT);
    expect(JSON.stringify(parts)).not.toMatch(/onerror|<script/);
  });

  test("whole documents render to one sanitised HTML with project images inside the project only", () => {
    const html = renderMarkdownHtml("# T\n\n![a](../img/a.png) ![b](../../out.png) <script>x</script>\n\n```js\nlet a\n```", { root: ROOT, base: "docs" });
    expect(html).toContain("<h1");
    expect(html).toContain(asset("img/a.png"));
    expect(html).not.toMatch(/out\.png|<script/);
    expect(html).toMatch(/<pre><code class="language-js">let a/);
  });

  test("without a project root, relative images are dropped; remote ones follow allowRemote", () => {
    expect(renderMarkdownHtml("![a](a.png)")).not.toMatch(/src=/);
    expect(renderMarkdownHtml("![r](https://example.com/r.png)")).toContain("https://example.com/r.png");
    expect(renderMarkdownHtml("![r](https://example.com/r.png)", { allowRemote: false })).not.toContain("example.com");
  });

  test("an SVG image, filter image or use fetches by href: it follows the image rule, a link's href does not", () => {
    const svg = '<svg><image href="https://example.com/i.png"></image><filter id="f"><feImage href="https://example.com/f.png"></feImage></filter>'
      + '<use href="#f"></use><a href="https://example.com/page"><text>t</text></a></svg>';
    const local = renderMarkdownHtml(svg, { allowRemote: false });
    expect(local).not.toMatch(/i\.png|f\.png/);
    expect(local).toContain('href="#f"');
    expect(local).toContain('href="https://example.com/page"');
    expect(renderMarkdownHtml(svg, { allowRemote: true })).toContain("https://example.com/i.png");
  });

  test.each([
    ["TS title", "typescript"],
    ["sh", "shellscript"],
    ["rust", "rust"],
    ["", null],
    [undefined, null],
  ])("the fence %j names the grammar %j", (info, lang) => expect(fenceLanguage(info)).toBe(lang));

  test("the preview stops at the last line break before 3,000 characters", () => {
    const text = "a".repeat(2990) + "\n" + "b".repeat(7000);
    expect(previewText(text)).toBe("a".repeat(2990));
    expect(previewText("x".repeat(5000))).toHaveLength(3000);
  });
});

describe("address checks", () => {
  test.each([
    ["javascript:alert(1)", true],
    [" JaVaScRiPt:1", true],
    ["vbscript:x", true],
    ["data:text/html,x", true],
    ["data:image/png;base64,AA", false],
    ["data:image/svg+xml;base64,AA", true],
    ["https://example.com", false],
  ])("isDangerousUrl(%j) = %s", (url, dangerous) => {
    expect(isDangerousUrl(url)).toBe(dangerous);
  });

  test("safeImageDataUrl", () => {
    expect(safeImageDataUrl(" data:image/PNG;base64,AA\n")).toBe("data:image/PNG;base64,AA");
    expect(safeImageDataUrl("data:text/html,x")).toBeNull();
  });

  test("cleanCss blocks fetches and escapes", () => {
    expect(cleanCss("@import 'x.css'; a{behavior:url(x)}")).not.toMatch(/@import|behavior:|url\(x\)/);
    expect(cleanCss("a{background:url(data:image/png;base64,AA)}")).toContain("url(data:image/png;base64,AA)");
    expect(cleanCss("a{b:\\75rl(x)}")).not.toMatch(/url\(x/);
    // An escaped letter that is no hex digit still spells the name.
    expect(cleanCss("a{b:u\\rl(https://x/y.png)}")).toBe("a{b:none}");
    expect(cleanCss("a{b:ur\\l(https://x/y.png)} p{content:'a\\'b'}")).toBe("a{b:none} p{content:'a\\'b'}");
  });

  // Escapes are decoded as the engine reads them, except those that would end a string or a
  // declaration: a quote, a backslash, a line end (LF, CR, CR LF, form feed) or NUL.
  test.each([
    ["a letter by its code", "p{content:'\\41 b'}", "p{content:'Ab'}"],
    ["a six-digit code ends without white space", "p{content:'\\00004Bx'}", "p{content:'Kx'}"],
    ["a letter that is no hex digit", "p{content:'\\zb'}", "p{content:'zb'}"],
    ["a CR LF after a code is one white space", "p{b:\\75\r\nrl(https://x/y.png)}", "p{b:none}"],
    ["a no-break space after a code is part of the name", "p{b:\\75\u00a0rl(x)}", "p{b:u\u00a0rl(x)}"],
    ["a code past Unicode", "p{content:'\\110000'}", "p{content:'\ufffd'}"],
    ["a surrogate code", "p{content:'\\d800 '}", "p{content:'\ufffd'}"],
    ["a double quote", 'p{content:"a\\22 b"}', 'p{content:"a\\22 b"}'],
    ["a single quote", "p{content:'a\\27 b'}", "p{content:'a\\27 b'}"],
    ["a backslash", "p{content:'a\\5c b'}", "p{content:'a\\5c b'}"],
    ["an escaped backslash", "p{content:'a\\\\b'}", "p{content:'a\\\\b'}"],
    ["a line feed", "p{content:'a\\a b'}", "p{content:'a\\a b'}"],
    ["a carriage return", "p{content:'a\\d b'}", "p{content:'a\\d b'}"],
    ["a carriage return, zero-padded", "p{content:'a\\00000d'}", "p{content:'a\\00000d'}"],
    ["a carriage return then a line feed", "p{content:'a\\d\\a b'}", "p{content:'a\\d\\a b'}"],
    ["a form feed", "p{content:'a\\c b'}", "p{content:'a\\c b'}"],
    ["NUL", "p{content:'a\\0 b'}", "p{content:'a\\0 b'}"],
    ["a backslash before a CR LF", "p{content:'a\\\r\nb'}", "p{content:'a\\\r\nb'}"],
  ])("cleanCss with %s", (_case, css, clean) => expect(cleanCss(css)).toBe(clean));
});
