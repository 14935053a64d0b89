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
    await agent.call("click", { ref: second }, true);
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
    await expect(agent.call("click", { ref: first }, true)).rejects.toThrow(
      `ref ${first} is gone (button “Save” left the page) — take a new snapshot`,
    );
  });
});
