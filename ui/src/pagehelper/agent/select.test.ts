import { describe, expect, it } from "vitest";
import { makeAgent } from "./index";

async function select(html: string, args: Record<string, unknown>) {
  document.body.innerHTML = html;
  const answer = await makeAgent(true).call("select", args);
  const sel = document.querySelector("select") as HTMLSelectElement;
  return { answer, index: sel.selectedIndex };
}

const FRUIT = `<label for="s">Fruit</label><select id="s"><option value="a">Apple</option><option value="b" selected>Banana</option><option value="c">Cherry</option></select>`;

describe("the native select op", () => {
  it.each([
    // A label stands for its control; an option hits by its value, its text or its trimmed text.
    [{ selector: "label", values: ["Apple"] }, ["a"], 0],
    [{ selector: "#s", values: ["c"] }, ["c"], 2],
    // `value` counts only when `values` is missing or false-like.
    [{ selector: "#s", value: "Cherry" }, ["c"], 2],
    [{ selector: "#s", values: null, value: "a" }, ["a"], 0],
    // An empty list is the wanted list even beside a `value`: every option is deselected, and a
    // single-choice select shows none rather than falling back to its first option.
    [{ selector: "#s", values: [] }, [], -1],
    [{ selector: "#s", values: [], value: "a" }, [], -1],
  ])("%j selects %j", async (args, selected, index) => {
    expect(await select(FRUIT, args)).toEqual({ answer: { selected }, index });
  });

  it("in a single-choice select the last hitting option stays selected", async () => {
    expect(await select(FRUIT, { selector: "#s", values: ["Apple", "c"] })).toEqual({ answer: { selected: ["c"] }, index: 2 });
  });

  it("a multiple select keeps every hit and only those", async () => {
    const html = `<select id="m" multiple><option selected>x</option><option>y</option><option>z</option></select>`;
    expect((await select(html, { selector: "#m", values: ["y", "z"] })).answer).toEqual({ selected: ["y", "z"] });
  });

  it("names the missing texts and the first options, and changes nothing", async () => {
    await expect(select(FRUIT, { selector: "#s", values: ["Kiwi", "Plum"] })).rejects.toThrow(
      'no option "Kiwi", "Plum" in combobox “Fruit” (options: "Apple", "Banana", "Cherry")',
    );
    expect((document.querySelector("select") as HTMLSelectElement).value).toBe("b");
  });
});
