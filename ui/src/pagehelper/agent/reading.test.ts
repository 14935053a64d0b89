import { describe, expect, it } from "vitest";
import { makeAgent } from "./index";

// The reading ops on a test document without layout; what needs a laid-out page (boxes,
// what is in the viewport) is checked in the real view.

type Match = { ref: string; role: string; name: string; text: string };
type Found = { matches: Match[]; count: number; found: boolean };
type Inspected = { selector: string; xpath: string; value: string | null; tag: string; id: string | null };
type Read = { text: string; truncated: boolean; mode: string };
type Links = { links: { href: string; text: string; ref: string }[] };

const call = (op: string, args: Record<string, unknown>) => makeAgent(true).call(op, args);

describe("agent reading ops", () => {
  const buttons = Array.from({ length: 30 }, (_, i) => `<button>B${i + 1}</button>`).join("");
  const finds: { what: string; html: string; args: Record<string, unknown>; want: (f: Found) => void }[] = [
    {
      what: "a plain query matches a name that holds it in any case",
      html: `<button>Save draft</button><button>Open</button>`,
      args: { query: "save" },
      want: (f) => {
        expect(f.matches.map((m) => [m.role, m.name, m.text])).toEqual([["button", "Save draft", ""]]);
        expect(f.found).toBe(true);
      },
    },
    {
      what: "a regular expression is case-blind and anchored as written",
      html: `<button>Save draft</button><button>SAVE</button><button>Save as</button>`,
      args: { query: "/^save$/" },
      want: (f) => expect(f.matches.map((m) => m.name)).toEqual(["SAVE"]),
    },
    {
      what: "a role without a query lists the first 20 in document order",
      html: buttons,
      args: { role: "button" },
      want: (f) => {
        expect(f.count).toBe(20);
        expect(f.matches[0].name).toBe("B1");
        expect(f.matches[19].name).toBe("B20");
      },
    },
    // The page's own step takes 0 as its default of 20; the back end cuts the answer to one.
    { what: "limit 0 at the page is the default 20", html: buttons, args: { role: "button", limit: 0 }, want: (f) => expect(f.count).toBe(20) },
    {
      what: "limit 500 counts as 200",
      html: Array.from({ length: 230 }, (_, i) => `<button>X${i}</button>`).join(""),
      args: { role: "button", limit: 500 },
      want: (f) => expect(f.count).toBe(200),
    },
  ];
  for (const c of finds)
    it(`find: ${c.what}`, async () => {
      document.body.innerHTML = c.html;
      c.want((await call("find", c.args)) as Found);
    });

  it("find refuses a pattern that does not compile", async () => {
    document.body.innerHTML = `<p>x</p>`;
    await expect(call("find", { query: "/(/" })).rejects.toThrow(/^bad regex \/\(\/: /);
  });

  it("inspect writes a selector and a path, and hides a password", async () => {
    document.body.innerHTML = `<div id="main">m</div><ul><li>one</li><li>two</li></ul><input type="password" value="hunter2">`;
    const main = (await call("inspect", { selector: "#main" })) as Inspected;
    expect(main.selector).toBe("#main");
    expect(main.id).toBe("main");
    const li = (await call("inspect", { selector: "ul > li + li" })) as Inspected;
    expect(li.tag).toBe("li");
    expect(li.selector).toMatch(/li:nth-of-type\(2\)$/);
    expect(li.xpath).toMatch(/\/ul\[1\]\/li\[2\]$/);
    expect(li.xpath.startsWith("/html[1]/")).toBe(true);
    const pw = (await call("inspect", { selector: "input" })) as Inspected;
    expect(pw.value).toBe("(password)");
    await expect(call("inspect", {})).rejects.toThrow(/^no target: /);
  });

  it("read writes tables and links as Markdown, leaves out site chrome in article mode and cuts at the budget", async () => {
    document.body.innerHTML =
      `<header>Site header</header><nav><a href="/home">Home</a></nav>` +
      `<main><h1>Title</h1><p>See <a href="/doc/a">the doc</a> now.</p>` +
      `<table><tr><th>Name</th><th>Qty</th></tr><tr><td>Pear</td><td>3</td></tr></table></main>` +
      `<form><input value="q"><button>Go</button></form><footer>Site footer</footer>`;
    const md = (await call("read", {})) as Read;
    expect(md.text).toContain("# Title");
    expect(md.text).toContain(`[the doc](${new URL("/doc/a", document.baseURI).href})`);
    expect(md.text).toContain("| Name | Qty |\n| --- | --- |\n| Pear | 3 |");
    expect(md.text).toContain("Site header");
    const article = (await call("read", { mode: "article" })) as Read;
    for (const gone of ["Site header", "Site footer", "Home", "Go"]) expect(article.text).not.toContain(gone);
    expect(article.text).toContain("# Title");
    document.body.innerHTML = Array.from({ length: 200 }, (_, i) => `<p>Paragraph number ${i} with some words.</p>`).join("");
    const cut = (await call("read", { maxChars: 1000 })) as Read;
    expect(cut.truncated).toBe(true);
    expect(cut.text.endsWith("…")).toBe(true);
    expect(cut.text.length).toBe(1001);
  });

  it("read writes quotes, lists, rules, code, pictures and escaped cells", async () => {
    document.body.innerHTML =
      `<h2>Sub</h2><blockquote><p>Quoted <strong>bold</strong> and <em>it</em></p></blockquote>` +
      `<ol><li>one</li><li>two  words</li></ol><hr><p>a <code>x|y</code> <img alt="Pic" src="/p.png"> <b> </b>end<br>next</p>` +
      `<table><tr><td>a|b</td><td>c</td></tr></table><pre>line1\nline2\n</pre>`;
    const { text } = (await call("read", {})) as Read;
    const pic = new URL("/p.png", document.baseURI).href;
    expect(text).toBe(
      `## Sub\n\n> Quoted **bold** and _it_\n\n1. one\n2. two words\n\n---\n\na \`x|y\` ![Pic](${pic}) end\nnext\n\n` +
        "| a\\|b | c |\n| --- | --- |\n\n```\nline1\nline2\n```",
    );
  });

  it("links lists an address once, with the first link's reference", async () => {
    document.body.innerHTML = `<a href="/x" id="first">First</a><a href="/y">Y</a><a href="/x">Again</a><a href="/x">Third</a><a>none</a>`;
    const { links } = (await call("links", {})) as Links;
    const x = new URL("/x", document.baseURI).href;
    expect(links.map((l) => l.href)).toEqual([x, new URL("/y", document.baseURI).href]);
    expect(links[0].text).toBe("First");
    const first = (await call("inspect", { selector: "#first" })) as { ref: string };
    expect(links[0].ref).toBe(first.ref);
  });
});
