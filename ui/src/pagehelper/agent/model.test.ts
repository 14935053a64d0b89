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
