import { describe, expect, it } from "vitest";
import { makeAgent } from "./index";

type Match = { ref: string | null; role: string; name: string; text: string };
type Found = { matches: Match[]; count: number };

// A find of plain words reads only the parts of the page whose text holds them; what it
// answers must be what a walk of the whole page answers.
describe("agent find", () => {
  const rows = Array.from({ length: 30 }, (_, i) => `<tr><td>Item ${i + 1}</td><td>${i * 7} units</td><td><a href="/i/${i + 1}">open</a></td></tr>`).join("");
  const cases: { what: string; html: string; query: string; want: (m: Match[]) => boolean }[] = [
    { what: "a cell of a long table", html: `<table>${rows}</table>`, query: "Item 17", want: (m) => m.some((x) => `${x.name} ${x.text}`.includes("Item 17")) },
    { what: "words split over texts of a cell", html: `<table><tr><td>Item 4<!---->2</td></tr><tr><td>other</td></tr></table>`, query: "item 42", want: (m) => m.length > 0 },
    { what: "a row named from its cells, which the text holds without the space", html: `<table><tr><td>Alpha</td><td>Beta</td></tr></table>`, query: "alpha beta", want: (m) => m.some((x) => x.role === "row") },
    { what: "a name from an aria-label inside a row", html: `<table><tr><td><button aria-label="Delete row nine">x</button></td></tr></table>`, query: "delete row nine", want: (m) => m.some((x) => x.role === "button") },
    { what: "a button's name from its value", html: `<table><tr><td><input type="submit" value="Send it"></td></tr></table>`, query: "send it", want: (m) => m.some((x) => x.role === "button") },
    { what: "a name given by an element elsewhere", html: `<p id="lbl">Far label</p><table><tr><td><button aria-labelledby="lbl">x</button></td></tr></table>`, query: "far label", want: (m) => m.some((x) => x.role === "button") },
    { what: "an image's alt text in a list", html: `<ul><li><a href="/a"><img alt="Red apple" src="data:,"></a></li></ul>`, query: "red apple", want: (m) => m.some((x) => x.role === "link" || x.role === "img") },
  ];
  for (const c of cases)
    it(`finds ${c.what}`, async () => {
      document.body.innerHTML = c.html;
      const found = (await makeAgent(true).call("find", { query: c.query })) as Found;
      expect(c.want(found.matches), JSON.stringify(found.matches)).toBe(true);
    });

  it("never joins the texts on either side of an element it skips into one run", async () => {
    document.body.innerHTML = `<div>Save <button>Other</button> changes</div>`;
    const found = (await makeAgent(true).call("find", { query: "save changes" })) as Found;
    expect(found.matches, JSON.stringify(found.matches)).toEqual([]);
  });

  it("finds text in an open shadow root inside a row", async () => {
    document.body.innerHTML = `<table><tr><td><span id="host"></span></td></tr><tr><td>plain</td></tr></table>`;
    const root = document.getElementById("host")!.attachShadow({ mode: "open" });
    root.innerHTML = `<button>Hidden deep</button>`;
    const found = (await makeAgent(true).call("find", { query: "hidden deep" })) as Found;
    expect(found.matches.some((m) => m.role === "button"), JSON.stringify(found.matches)).toBe(true);
  });

  it("leaves out rows without the words", async () => {
    document.body.innerHTML = `<table>${rows}</table>`;
    const found = (await makeAgent(true).call("find", { query: "Item 3" })) as Found;
    const names = found.matches.map((m) => `${m.name}|${m.text}`).join("\n");
    expect(names).toContain("Item 3");
    expect(names).not.toContain("Item 4 ");
    // "Item 30" holds the words too.
    expect(names).toContain("Item 30");
  });
});
