import { describe, expect, it } from "vitest";
import { RefTable } from "./refs";
import { sameRow } from "./text";

describe("row signatures", () => {
  it.each([
    ["the same text", "invoice 4411 from acme", "invoice 4411 from acme", true],
    ["a status word removed", "unread invoice from acme 4411", "invoice from acme 4411", true],
    ["another long number", "build 1234 passed", "build 1235 passed", false],
    ["short numbers do not count", "inbox # new", "inbox new", true],
    ["one side empty", "", "inbox", false],
    ["no words on either side", "4411", "4411", true],
    ["words on one side only", "4411", "4411 paid", false],
    ["too few words shared", "alpha beta gamma delta", "alpha beta omega sigma", false],
  ])("%s", (_, a, b, same) => {
    expect(sameRow(a, b)).toBe(same);
  });
});

describe("a row item whose text changes", () => {
  const rowRef = (html: string) => {
    document.body.innerHTML = `<ul>${html}</ul>`;
    const refs = new RefTable();
    const li = document.querySelector("li")!;
    return { refs, li, id: refs.refFor(li, "listitem") };
  };

  it("keeps its ref when its position attribute says it is the same item", () => {
    const { refs, li, id } = rowRef(`<li data-id="7">Inbox 102</li>`);
    li.textContent = "Inbox 103";
    expect(refs.byRef(id)).toBe(li);
  });

  it("is another item when a long number changes and nothing else names it", () => {
    const { refs, li, id } = rowRef(`<li>Build 1234</li>`);
    li.textContent = "Build 1235";
    expect(() => refs.byRef(id)).toThrow(
      `ref ${id} changed (was listitem “Build 1234”, now listitem “Build 1235”): take a new snapshot`,
    );
  });

  it("answers unknown for a ref the document never gave", () => {
    expect(() => new RefTable().byRef("e99")).toThrow("ref e99 is unknown here — take a new snapshot (browser.snapshot)");
  });
});

import { makeAgent } from "./index";

describe("twins a framework re-rendered", () => {
  const twins = `<button>Save</button><button>Save</button>`;
  const refsOf = (outline: string) => [...outline.matchAll(/button "Save" \[ref=(e\d+)\]/g)].map((m) => m[1]);

  it("are told apart by their order while their count is unchanged", async () => {
    document.body.innerHTML = twins;
    const agent = makeAgent(true);
    const [, second] = refsOf(((await agent.call("snapshot", {})) as { snapshot: string }).snapshot);
    document.body.innerHTML = twins;
    const clicked: number[] = [];
    document.querySelectorAll("button").forEach((b, i) => b.addEventListener("click", () => clicked.push(i)));
    await agent.call("click", { ref: second });
    expect(clicked).toEqual([1]);
  });

  it("get their old refs back at the next snapshot", async () => {
    document.body.innerHTML = twins;
    const agent = makeAgent(true);
    const before = refsOf(((await agent.call("snapshot", {})) as { snapshot: string }).snapshot);
    document.body.innerHTML = twins;
    const after = refsOf(((await agent.call("snapshot", {})) as { snapshot: string }).snapshot);
    expect(after).toEqual(before);
  });

  it("cannot be told apart once their count changed", async () => {
    document.body.innerHTML = twins;
    const agent = makeAgent(true);
    const [first] = refsOf(((await agent.call("snapshot", {})) as { snapshot: string }).snapshot);
    document.body.innerHTML = twins + `<button>Save</button>`;
    await expect(agent.call("click", { ref: first })).rejects.toThrow(
      `ref ${first} is gone (button “Save” left the page) — take a new snapshot`,
    );
  });
});

describe("a ref inside a row", () => {
  const mail = (text: string, pos = "") => `<li${pos ? ` data-id="${pos}"` : ""}>${text} <button>Open</button></li>`;
  const bound = (html: string) => {
    document.body.innerHTML = `<ul>${html}</ul>`;
    const refs = new RefTable();
    const button = document.querySelector("button")!;
    return { refs, button, id: refs.refFor(button, "button") };
  };

  it("is refused when a virtual list recycles the row for another item", () => {
    const { refs, button, id } = bound(mail("Mail from Ann about the party"));
    button.parentElement!.firstChild!.textContent = "Invoice from Bob for the hotel ";
    expect(() => refs.byRef(id)).toThrow(
      new RegExp(`^ref ${id} changed \\(button “Open” was in “mail from ann about the party[^”]*…”, now in “invoice from bob for the hotel[^”]*…”\\): take a new snapshot$`),
    );
  });

  it("reads “no row” once its element left every row", () => {
    const { refs, button, id } = bound(mail("Mail from Ann"));
    document.body.appendChild(button);
    expect(() => refs.byRef(id)).toThrow(new RegExp(`, now in “no row…”\\): take a new snapshot$`));
  });

  it("keeps working when a status word of the row goes", () => {
    const { refs, button, id } = bound(mail("Unread invoice from acme 4411 today"));
    button.parentElement!.firstChild!.textContent = "invoice from acme 4411 today ";
    expect(refs.byRef(id)).toBe(button);
  });

  it("is another item of the list when both the position and the item text changed", () => {
    const { refs, button, id } = bound(mail("Item 5", "5"));
    const li = button.parentElement!;
    li.setAttribute("data-id", "6");
    li.firstChild!.textContent = "Item 6 ";
    expect(() => refs.byRef(id)).toThrow(
      new RegExp(`^ref ${id} changed \\(was button “Open” at data-id=5, now button “Open” at data-id=6 — another item of the list\\): take a new snapshot$`),
    );
  });

  it("keeps working when only a count in the same item ticks", () => {
    const { refs, button, id } = bound(mail("Inbox 12", "inbox"));
    button.parentElement!.firstChild!.textContent = "Inbox 13 ";
    expect(refs.byRef(id)).toBe(button);
  });
});

describe("names in the messages of a changed or gone ref", () => {
  // Two names longer than 60 characters that differ at once.
  const long = " the conversation with the whole project team about the quarter budget";
  const a = "Archive" + long;
  const b = "Delete" + long;
  const bound = (html: string) => {
    document.body.innerHTML = html;
    const refs = new RefTable();
    const button = document.querySelector("button")!;
    return { refs, button, id: refs.refFor(button, "button") };
  };

  it.each([
    [
      "a new name",
      `<button aria-label="${a}">x</button>`,
      (el: HTMLElement) => el.setAttribute("aria-label", b),
      (id: string) => `ref ${id} changed (was button “${a}”, now button “${b}”): take a new snapshot`,
    ],
    [
      "a recycled row",
      `<ul><li>Mail from Ann about the party <button aria-label="${a}">x</button></li></ul>`,
      (el: HTMLElement) => (el.parentElement!.firstChild!.textContent = "Invoice from Bob for the hotel "),
      (id: string) => `ref ${id} changed (button “${a}” was in “mail from ann about the party`,
    ],
    [
      "another item of the list",
      `<ul><li data-id="5">Item 5 <button aria-label="${a}">x</button></li></ul>`,
      (el: HTMLElement) => {
        el.parentElement!.setAttribute("data-id", "6");
        el.parentElement!.firstChild!.textContent = "Item 6 ";
      },
      (id: string) => `ref ${id} changed (was button “${a}” at data-id=5, now button “${a}” at data-id=6 — another item of the list)`,
    ],
  ])("carry the names whole after %s", (_, html, change, message) => {
    const { refs, button, id } = bound(html);
    change(button);
    expect(() => refs.byRef(id)).toThrow(message(id));
  });

  it("cut the name of a ref that left the page at 60 characters", () => {
    const { refs, button, id } = bound(`<button aria-label="${a}">x</button>`);
    button.remove();
    expect(() => refs.byRef(id)).toThrow(`ref ${id} is gone (button “${a.slice(0, 60)}…” left the page) — take a new snapshot`);
  });
});

describe("targets other than refs", () => {
  it.each([
    [{ role: "Button", name: "Send" }, "no button named “Send” on the page — browser.find lists what there is"],
    [{ role: "link" }, "no link on the page — browser.find lists what there is"],
    [{ text: "Pay now" }, `no clickable element with text "Pay now" — browser.find {query} lists close matches`],
    [{ selector: "#nothing" }, "nothing matches #nothing"],
    [{ selector: "##" }, /^bad selector ##: /],
    [{}, "no target: pass a ref from the snapshot (or role + name, text, selector)"],
  ])("%j", (args, error) => {
    document.body.innerHTML = `<button>Open</button>`;
    expect(() => new RefTable().target(args as Record<string, unknown>)).toThrow(error);
  });

  it("finds by role and name (exact before contained), by text and by selector, and nothing when optional", () => {
    document.body.innerHTML = `<button>Send later</button><button>Send</button><a href="#x">Docs</a><div id="d">Plain text here</div>`;
    const refs = new RefTable();
    const [later, send] = Array.from(document.querySelectorAll("button"));
    expect(refs.target({ role: "BUTTON", name: "send" })).toBe(send);
    expect(refs.target({ role: "button", name: "later" })).toBe(later);
    expect(refs.target({ text: "docs" })).toBe(document.querySelector("a"));
    expect(refs.target({ text: "text here" })).toBe(document.getElementById("d"));
    expect(refs.target({ selector: "a" })).toBe(document.querySelector("a"));
    expect(refs.target({}, true)).toBeNull();
  });

  it("describes an element with its ref only while the ref is bound to it", () => {
    document.body.innerHTML = `<button>OK</button>`;
    const refs = new RefTable();
    const b = document.querySelector("button")!;
    expect(refs.describe(b)).toBe("button “OK”");
    const id = refs.refFor(b, "button");
    expect(refs.describe(b)).toBe(`button “OK” [${id}]`);
  });
});
