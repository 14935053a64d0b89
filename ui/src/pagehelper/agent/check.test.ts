import { describe, expect, it } from "vitest";
import { makeAgent } from "./index";

const HINT = "the page did not change the state (it handles the click differently): try browser.click on its visible part";

async function check(html: string, args: Record<string, unknown>, onClick?: (el: Element) => void) {
  document.body.innerHTML = html;
  if (onClick) for (const el of Array.from(document.querySelectorAll("[data-toggle]"))) el.addEventListener("click", () => onClick(el));
  return makeAgent(true).call("check", args);
}

describe("check", () => {
  it("cannot uncheck a radio button: the state read back and the hint", async () => {
    expect(await check(`<input type="radio" id="r" checked>`, { selector: "#r", checked: false })).toEqual({ checked: true, hint: HINT });
  });

  it("clicks an ARIA switch whose state differs and answers its new state", async () => {
    const html = `<div role="switch" id="s" aria-checked="false" aria-label="Wifi" data-toggle>x</div>`;
    const flip = (el: Element) => el.setAttribute("aria-checked", String(el.getAttribute("aria-checked") !== "true"));
    expect(await check(html, { selector: "#s", checked: true }, flip)).toEqual({ checked: true });
  });

  it("leaves a control already in the wanted state alone", async () => {
    document.body.innerHTML = "";
    let clicks = 0;
    const answer = await check(`<input type="checkbox" id="c" checked>`, { selector: "#c", checked: true });
    document.getElementById("c")!.addEventListener("click", () => clicks++);
    expect(answer).toEqual({ checked: true });
    expect(clicks).toBe(0);
  });

  it("refuses a label whose control is a text field, naming the field", async () => {
    await expect(check(`<label id="l">Name <input></label>`, { selector: "#l", checked: true })).rejects.toThrow(
      "textbox “Name” is not a checkbox or radio",
    );
  });

  it("uses a menu item's own ARIA state, not the input inside it", async () => {
    const html = `<div role="menuitemcheckbox" id="m" aria-checked="false" aria-label="Bold" data-toggle><input type="checkbox" id="inner"></div>`;
    expect(await check(html, { selector: "#m", checked: true }, (el) => el.setAttribute("aria-checked", "true"))).toEqual({ checked: true });
    expect((document.getElementById("inner") as HTMLInputElement).checked).toBe(false);
  });

  it("with force clicks a disabled checkbox, which stays as it was", async () => {
    expect(await check(`<input type="checkbox" id="c" disabled>`, { selector: "#c", checked: true, force: true })).toEqual({
      checked: false, hint: HINT,
    });
    await expect(check(`<input type="checkbox" id="c" disabled aria-label="Terms">`, { selector: "#c", checked: true })).rejects.toThrow(
      "checkbox “Terms” is disabled",
    );
  });
});
