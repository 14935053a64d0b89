import { describe, expect, it } from "vitest";
import { makeAgent } from "./index";

type Pressed = { pressed: string | string[]; focused: string | null };
const press = (args: Record<string, unknown>) => makeAgent(true).call("press", args) as Promise<Pressed>;

const REFUSAL =
  'textbox “Password” is a password field: kivo does not let agents type passwords (only in clean sessions, for testing) — ask the user to sign in with browser.handoff {message: "Sign in, then press Done"}';

describe("press", () => {
  it("repeats the whole sequence and lists every key pressed", async () => {
    document.body.innerHTML = `<input id="f" aria-label="Note">`;
    const answer = await press({ selector: "#f", keys: ["a", "b"], repeat: 2 });
    expect(answer.pressed).toEqual(["a", "b", "a", "b"]);
    expect((document.getElementById("f") as HTMLInputElement).value).toBe("abab");
  });

  it.each([
    [80, 50],
    [0, 1],
    ["many", 1],
    // Text is no number, even text of one.
    ["80", 1],
    [3, 3],
  ])("repeat %j presses %i times", async (repeat, times) => {
    document.body.innerHTML = `<input id="f">`;
    await press({ selector: "#f", key: "x", repeat });
    expect((document.getElementById("f") as HTMLInputElement).value).toBe("x".repeat(times));
  });

  it("answers one key as a string and no key as an empty list", async () => {
    document.body.innerHTML = `<input id="f">`;
    expect((await press({ selector: "#f", key: "Escape" })).pressed).toBe("Escape");
    expect((await press({ selector: "#f", keys: [] })).pressed).toEqual([]);
  });

  it("moves focus with Tab round the page, and back with Shift+Tab", async () => {
    document.body.innerHTML = `<button id="a">A</button><button id="b">B</button>`;
    expect((await press({ selector: "#b", key: "Tab" })).focused).toBe("button “A”");
    expect((await press({ selector: "#a", key: "Shift+Tab" })).focused).toBe("button “B”");
  });

  it("Backspace removes the selection only, and nothing at the start of a field", async () => {
    document.body.innerHTML = `<input id="f" value="hello">`;
    const f = document.getElementById("f") as HTMLInputElement;
    f.focus();
    f.setSelectionRange(1, 3);
    await press({ key: "Backspace" });
    expect(f.value).toBe("hlo");
    f.setSelectionRange(0, 0);
    await press({ key: "Backspace" });
    expect(f.value).toBe("hlo");
  });

  it.each([
    ["Backspace", 4, "ab"],
    ["Delete", 2, "ab"],
    ["Backspace", 2, "a\u{1F600}"],
    ["Delete", 0, "b\u{1F600}"],
  ])("%s at %i of a field holding a two-unit character removes one whole character", async (key, at, left) => {
    document.body.innerHTML = `<input id="f">`;
    const f = document.getElementById("f") as HTMLInputElement;
    f.value = "ab\u{1F600}";
    f.focus();
    f.setSelectionRange(at as number, at as number);
    await press({ key });
    expect(f.value).toBe(left);
  });

  it("submits a form on Enter unless the page cancels the key", async () => {
    document.body.innerHTML = `<form id="form"><input id="q"></form>`;
    const form = document.getElementById("form") as HTMLFormElement;
    const seen: string[] = [];
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      seen.push("submit");
    });
    for (const t of ["keydown", "keypress", "keyup"]) form.addEventListener(t, () => seen.push(t));
    await press({ selector: "#q", key: "Enter" });
    expect(seen).toEqual(["keydown", "submit", "keyup"]);
    seen.length = 0;
    const stop = (e: Event) => e.preventDefault();
    document.getElementById("q")!.addEventListener("keydown", stop);
    await press({ selector: "#q", key: "Enter" });
    expect(seen).toEqual(["keydown", "keyup"]);
  });

  it.each([
    // A chord with Meta or Control reaches the page's handlers but does nothing by itself.
    ["Meta+Enter", ["keydown:Enter:meta", "keyup:Enter:meta"], 0],
    ["Control+Enter", ["keydown:Enter:ctrl", "keyup:Enter:ctrl"], 0],
    // Space on a button is a key press of " " and a click, as a single space is.
    ["Space", ["keydown: ", "keypress: ", "keyup: "], 1],
    [" ", ["keydown: ", "keypress: ", "keyup: "], 1],
    ["Enter", ["keydown:Enter", "keyup:Enter"], 1],
  ])("%j on a button dispatches %j and clicks it %i times", async (key, events, clicks) => {
    document.body.innerHTML = `<form id="form"><button id="b" type="button">Go</button></form>`;
    const b = document.getElementById("b") as HTMLButtonElement;
    const seen: string[] = [];
    let clicked = 0;
    b.addEventListener("click", () => clicked++);
    for (const t of ["keydown", "keypress", "keyup"])
      b.addEventListener(t, (e) => {
        const k = e as KeyboardEvent;
        seen.push(`${t}:${k.key}${k.metaKey ? ":meta" : ""}${k.ctrlKey ? ":ctrl" : ""}`);
      });
    await press({ selector: "#b", key });
    expect(seen).toEqual(events);
    expect(clicked).toBe(clicks);
  });

  it("refuses text into a password field before any key, and names the keys pressed before it", async () => {
    document.body.innerHTML = `<label>User <input id="u"></label><label>Password <input id="p" type="password"></label>`;
    let keys = 0;
    document.getElementById("p")!.addEventListener("keydown", () => keys++);
    await expect(press({ selector: "#p", key: "x" })).rejects.toThrow(REFUSAL);
    expect(keys).toBe(0);
    await expect(press({ selector: "#p", key: "Tab" })).resolves.toMatchObject({ pressed: "Tab" });
    await expect(press({ selector: "#u", keys: ["Tab", "x"] })).rejects.toThrow(REFUSAL + " (pressed Tab before it)");
    expect((document.getElementById("p") as HTMLInputElement).value).toBe("");
  });

  it("refuses an empty key in the list", async () => {
    document.body.innerHTML = `<input id="f">`;
    await expect(press({ selector: "#f", keys: ["a", ""] })).rejects.toThrow(
      'no key: pass key ("Enter", "Meta+Enter") or keys (["ArrowDown","Enter"])',
    );
    expect((document.getElementById("f") as HTMLInputElement).value).toBe("a");
  });
});
