import { describe, expect, it } from "vitest";
import { readerImageUrls, readerMarkdown, readerRenderable, readerSafeLinks, readerWithImages, sourceLanguage } from "./pagetools";

describe("reader Markdown", () => {
  it("adds the title as a heading unless the text has one", () => {
    expect(readerMarkdown({ title: "A\n\nB", text: "body" })).toBe("# A B\n\nbody");
    expect(readerMarkdown({ title: "A", text: "# Own\nbody" })).toBe("# Own\nbody");
    expect(readerMarkdown({ title: " ", text: "x", truncated: true })).toBe("x\n\n_… the rest of the page is longer than reader view shows._");
  });

  it.each([
    ["![a *b* [c]](https://x/p.png)", {}, "_a \\*b\\* \\[c\\]_"],
    ["![ ](https://x/p.png)", {}, ""],
    ["![cat](https://x/c.png \"t\")", { "https://x/c.png": "data:image/png;base64,AA==" }, "![cat](data:image/png;base64,AA==)"],
    ["`![k](https://x/k.png)`", {}, "`![k](https://x/k.png)`"],
    ["```\n![k](https://x/k.png)\n```", {}, "```\n![k](https://x/k.png)\n```"],
  ])("pictures: %s", (md, images, out) => {
    expect(readerWithImages(md, images)).toBe(out);
  });

  it("lists http, https and file pictures once, outside code", () => {
    expect(readerImageUrls("![a](https://x/1.png) ![b](data:image/png,x) ![c](HTTP://x/2.png) ![d](https://x/1.png) `![e](https://x/3.png)`")).toEqual([
      "https://x/1.png",
      "HTTP://x/2.png",
    ]);
  });

  it("shows raw HTML as text outside code only", () => {
    expect(readerRenderable("<b>x</b> `<i>`\n> ```\n<u>\n> ```")).toBe("&lt;b>x&lt;/b> `<i>`\n> ```\n<u>\n> ```");
  });
});

describe("reader links", () => {
  it("keep only web, file and in-page addresses", () => {
    const html = readerSafeLinks('<a href="javascript:alert(1)">j</a><a href="data:text/html,x">d</a><a href="https://x.test/">w</a><a href="#s">s</a>');
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect([...doc.querySelectorAll("a")].map((a) => a.getAttribute("href"))).toEqual([null, null, "https://x.test/", "#s"]);
  });
});

describe("sourceLanguage", () => {
  it.each([
    ["application/ld+json", "json"],
    ["image/svg+xml", "xml"],
    ["text/plain; charset=utf-8", "text"],
    ["", "html"],
    ["TEXT/HTML", "html"],
    ["application/javascript", "javascript"],
  ])("%s → %s", (type, lang) => expect(sourceLanguage(type)).toBe(lang));
});
