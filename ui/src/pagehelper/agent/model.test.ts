import { describe, expect, it } from "vitest";
import { styleOf, textUnseen } from "./model";

// The looks of elements are kept for the rest of one task only: a page that changes them in
// a later task is read afresh.
describe("agent page looks", () => {
  it("reads a colour change made after the task that asked", async () => {
    document.body.innerHTML = `<div id="box" style="background-color: rgb(255, 255, 255)"><p id="t" style="color: rgb(0, 0, 0)">text</p></div>`;
    const t = document.getElementById("t")!;
    expect(textUnseen(t, styleOf(t))).toBe(false);
    // Within the same task the first answer stands.
    t.style.color = "rgb(255, 255, 255)";
    expect(textUnseen(t, styleOf(t))).toBe(false);
    await new Promise((r) => setTimeout(r, 0));
    expect(textUnseen(t, styleOf(t))).toBe(true);
    document.getElementById("box")!.style.backgroundColor = "rgb(0, 0, 0)";
    await new Promise((r) => setTimeout(r, 0));
    expect(textUnseen(t, styleOf(t))).toBe(false);
  });
});

import { isPassword, nameOf, roleOf, rowsOf, states, valueOf } from "./model";
import { typesText } from "./text";

const first = (html: string) => {
  document.body.innerHTML = html;
  return document.body.querySelector("[data-t]") ?? document.body.firstElementChild!;
};

describe("roles", () => {
  it.each([
    [`<div role="button link"></div>`, "button"],
    [`<h2 role="foo"></h2>`, "heading"],
    [`<ul><li role="presentation" tabindex="0" data-t></li></ul>`, "listitem"],
    [`<ul role="none"></ul>`, null],
    [`<a>plain</a>`, null],
    [`<img alt="" title="Logo">`, "img"],
    [`<img alt="">`, null],
    [`<article><header data-t></header></article>`, null],
    [`<header></header>`, "banner"],
    [`<section></section>`, null],
    [`<section aria-label="News"></section>`, "region"],
    [`<input type="search" list="l">`, "combobox"],
    [`<input type="email">`, "textbox"],
    [`<input type="hidden">`, null],
    [`<select size="2"></select>`, "listbox"],
    [`<table role="grid"><tr><td data-t>x</td></tr></table>`, "gridcell"],
    [`<table><tr><td data-t>x</td></tr></table>`, "cell"],
    [`<table><tr><th scope="ROW" data-t>x</th></tr></table>`, "rowheader"],
    [`<div contenteditable="">x</div>`, "textbox"],
  ])("%s is %s", (html, role) => {
    expect(roleOf(first(html))).toBe(role);
  });
});

describe("names and values", () => {
  it.each([
    [`<input type="reset">`, ""],
    [`<input type="submit">`, "Submit"],
    // The engine's button text is no name of the page's: an unlabelled file field has none.
    [`<input type="file">`, ""],
    [`<input type="file" title="Your photo">`, "Your photo"],
    [`<input type="file" placeholder="Pick one">`, "Pick one"],
    [`<label data-t>Resume <input type="file"></label>`, "Resume"],
    [`<label data-t>Remember me <input type="checkbox"></label>`, "Remember me"],
    [`<span id="gone"> </span><button aria-labelledby="gone missing" aria-label="Close">x</button>`, "Close"],
  ])("%s is named %j", (html, name) => {
    const el = first(html);
    const target = el.tagName === "LABEL" ? el.querySelector("input")! : el.tagName === "SPAN" ? el.nextElementSibling! : el;
    expect(nameOf(target)).toBe(name);
  });

  it("does not repeat a text field's typed value in the name its label gives it", () => {
    first(`<label>Email <input></label>`);
    const input = document.querySelector("input")!;
    input.value = "me@example.com";
    expect(nameOf(input)).toBe("Email");
  });

  it("cuts a long name at 200 characters and a mark", () => {
    const name = nameOf(first(`<button>${"a".repeat(300)}</button>`));
    expect(name).toHaveLength(201);
    expect(name.endsWith("…")).toBe(true);
  });

  it("never shows a password, not as a value nor inside a name", () => {
    first(`<button data-t>Show <input autocomplete="username new-password"></button>`);
    const field = document.querySelector("input")!;
    field.value = "hunter2";
    expect(isPassword(field)).toBe(true);
    expect(valueOf(field)).toBe("");
    expect(nameOf(document.querySelector("button")!)).toBe("Show");
  });
});

describe("states", () => {
  it.each([
    [`<input type="checkbox">`, ["[checked=false]"]],
    [`<div role="checkbox" aria-checked="yes"></div>`, ["[checked=false]"]],
    [`<details open><summary data-t>More</summary></details>`, ["[expanded]"]],
    [`<a href="/" aria-current="page">Home</a>`, ["[current=page]"]],
    [`<button aria-haspopup="menu">More</button>`, ["[haspopup=menu]"]],
    [`<h3>Title</h3>`, ["[level=3]"]],
    [`<fieldset disabled><input data-t></fieldset>`, ["[disabled]"]],
    [`<textarea readonly required></textarea>`, ["[required]", "[readonly]", "[multiline]"]],
  ])("%s shows %j", (html, want) => {
    const el = first(html);
    expect(states(el, roleOf(el), false)).toEqual(want);
  });

  it("gives the rows a long list shows and its length", () => {
    const items = Array.from({ length: 24 }, (_, i) => `<li aria-posinset="${i + 1}" aria-setsize="312">${i}</li>`);
    expect(rowsOf(first(`<ul>${items.join("")}</ul>`))).toBe(" (rows 1–24 of ~312)");
    expect(rowsOf(first(`<ul><li>a</li></ul>`))).toBe("");
  });
});

describe("keys that type text", () => {
  it.each([
    ["Shift+a", true],
    ["space", true],
    ["Meta+v", true],
    ["+", true],
    ["Control++", false],
    ["Control+v", true],
    ["Control+Shift+v", false],
    ["Meta+a", false],
    ["Enter", false],
    ["Tab", false],
  ])("%s → %s", (key, types) => {
    expect(typesText(key)).toBe(types);
  });
});
