import { describe, expect, it } from "vitest";
import { axName, axRole, axStates } from "./axtree";

const el = (html: string) => {
  document.body.innerHTML = html;
  return document.body.firstElementChild!;
};

describe("the accessibility outline's names and states", () => {
  it.each([
    ["a link of white space alone, with a title", `<a href="/x" title="Go">&nbsp;</a>`, "Go"],
    ["a button of spaces, with a title", `<button title="Close"><span>   </span></button>`, "Close"],
    ["a link with words", `<a href="/x" title="Go">Home</a>`, "Home"],
    ["an input named by its placeholder", `<input placeholder="Search">`, "Search"],
    ["a blank label gives way", `<button aria-label="  " title="Send">  </button>`, "Send"],
    ["a table by its own caption", `<table><caption>Prices</caption><tr><td>1</td></tr></table>`, "Prices"],
    ["a table without one, holding a captioned table", `<table><tr><td><table><caption>Inner cap</caption></table></td></tr></table>`, ""],
  ])("%s", (_what, html, name) => {
    const e = el(html);
    expect(axName(e, axRole(e))).toBe(name);
  });

  it("gives aria-current and aria-haspopup as written, however long", () => {
    const long = "page " + "x ".repeat(40).trim();
    const e = el(`<nav aria-current="${long}" aria-haspopup="menu"></nav>`);
    expect(axStates(e, axRole(e))).toMatchObject({ current: long, haspopup: "menu" });
    expect(axStates(el(`<nav aria-current="false"></nav>`), "navigation").current).toBeUndefined();
  });
});
