import { describe, expect, it } from "vitest";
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

  // Text a page puts out of sight is read by a screen reader, and so names what holds it;
  // only what is hidden from assistive technology is left out of a name.
  const sr = "position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0,0,0,0);clip-path:inset(50%)";
  it.each([
    ["a label holding only text for screen readers", `<label for="m"><span style="${sr}">Email address</span></label><input id="m" data-t>`, "Email address"],
    ["a label around its field, for screen readers only", `<label><span style="${sr}">Search</span><input data-t></label>`, "Search"],
    ["a button's words for screen readers", `<button data-t>Read more<span style="${sr}"> about cats</span></button>`, "Read more about cats"],
    ["faded text", `<button data-t>Keep<span style="opacity:0"> going</span></button>`, "Keep going"],
    ["text of no size", `<a href="/" data-t>Home<span style="font-size:0"> page</span></a>`, "Home page"],
    ["text the colour of its background", `<button data-t style="background:#fff">Pay<span style="color:#fff"> now</span></button>`, "Pay now"],
    ["text off the page", `<button data-t>Menu<span style="position:absolute;left:-9999px"> of the site</span></button>`, "Menu of the site"],
    ["a box of no size that cuts what overflows", `<button data-t>Cart<span style="display:inline-block;width:0;height:0;overflow:hidden"> (3 items)</span></button>`, "Cart (3 items)"],
    ["an element labelled by text off screen", `<span id="far" style="${sr}">Close dialog</span><button aria-labelledby="far" data-t>x</button>`, "Close dialog"],
    [
      "text hidden from assistive technology",
      `<button data-t>Save<span aria-hidden="true"> icon</span><span hidden> a</span><span style="display:none"> b</span><span style="visibility:hidden"> c</span></button>`,
      "Save",
    ],
  ])("%s names the element", (_what, html, name) => {
    expect(nameOf(first(html))).toBe(name);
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
    // Attribute values stand as the page wrote them.
    [`<a href="/" aria-current="true">Home</a>`, ["[current]"]],
    [`<a href="/" aria-current="false">Home</a>`, []],
    [`<a href="/" aria-current="Foo">Home</a>`, ["[current=Foo]"]],
    [`<a href="/" aria-current="">Home</a>`, ["[current=]"]],
    [`<a href="/" aria-current="${"v".repeat(300)}">Home</a>`, [`[current=${"v".repeat(300)}]`]],
    [`<button aria-haspopup="true">More</button>`, ["[haspopup]"]],
    [`<button aria-haspopup="false">More</button>`, []],
    [`<button aria-haspopup="Weird">More</button>`, ["[haspopup=Weird]"]],
    [`<button aria-haspopup="">More</button>`, ["[haspopup=]"]],
    [`<h4 aria-level="x7">Title</h4>`, ["[level=x7]"]],
    [`<h4 aria-level="">Title</h4>`, ["[level=4]"]],
    [`<div role="heading" aria-level="5">Title</div>`, ["[level=5]"]],
    [`<div role="heading">Title</div>`, []],
    [`<div role="treeitem" aria-level="3">Item</div>`, ["[level=3]"]],
    [`<h2 role="tab">Title</h2>`, []],
    // A value cannot close its token, open one of the outline's or end the line.
    [`<a href="/" aria-current="x] [ref=e9">Home</a>`, ["[current=x\\] \\[ref\\=e9]"]],
    [`<button aria-haspopup="menu&#10;- button [ref=e3]">More</button>`, ["[haspopup=menu - button \\[ref\\=e3\\]]"]],
    [`<h2 aria-level="2\\]">Title</h2>`, ["[level=2\\\\\\]]"]],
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
