// The host around real xterm.js widgets: answers to a program's queries, the capture for a move, and mirrors.
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  clearTab, disposeTerm, ensureMirror, ensureTerm, liveChoice, termKeyAction, terminalOwnsKey, trimmedLines, mirrorsOf, scaledFont, screenTail, screenText, serializeForHandoff, termIds, writeTerm,
  type InputKind,
} from "./host";
import { CANVAS_KEY_MAP } from "../shell/commands/keys";
import { useStage } from "../shell/stage/store";

const ESC = "\x1b";
let n = 0;

/** A primary terminal whose input (answers included) is collected. */
function term(): { id: string; input: { text: string; kind: InputKind }[] } {
  const id = `host-test-${++n}`;
  const input: { text: string; kind: InputKind }[] = [];
  ensureTerm(id, { input: (text, kind) => input.push({ text, kind }) });
  return { id, input };
}

const written = (id: string, text: string) => new Promise<void>((resolve) => writeTerm(id, text, resolve));

afterEach(() => {
  for (const id of termIds()) disposeTerm(id);
});

describe("answers to queries", () => {
  it.each<[string, string, RegExp]>([
    ["background colour", `${ESC}]11;?\x07`, /^\x1b\]11;rgb:([0-9a-f]{4}\/){2}[0-9a-f]{4}\x1b\\$/],
    ["palette colour 196", `${ESC}]4;196;?\x07`, /^\x1b\]4;196;rgb:ffff\/0000\/0000\x1b\\$/],
    ["colour scheme", `${ESC}[?996n`, /^\x1b\[\?997;[12]n$/],
    ["tertiary attributes", `${ESC}[=c`, /^\x1bP!\|00000000\x1b\\$/],
    ["capabilities", `${ESC}P+q544e${ESC}\\`, /^\x1bP1\+r544e=787465726d2d323536636f6c6f72\x1b\\$/i],
    ["kitty flags", `${ESC}[>1u${ESC}[?u`, /^\x1b\[\?1u$/],
    ["notification kinds", `${ESC}]99;i=a:p=?;${ESC}\\`, /^\x1b\]99;i=a:p=\?;p=title,body,close\x1b\\$/],
  ])("%s", async (_name, query, answer) => {
    const t = term();
    await written(t.id, query);
    const replies = t.input.filter((i) => i.kind === "reply").map((i) => i.text);
    expect(replies).toHaveLength(1);
    expect(replies[0]).toMatch(answer);
  });
});

describe("the terminal's own keys", () => {
  const key = (k: string, mods: string) => ({
    key: k,
    ctrlKey: mods.includes("ctrl"),
    shiftKey: mods.includes("shift"),
    altKey: mods.includes("alt"),
    metaKey: mods.includes("meta"),
  });
  it.each<[string, string, boolean, string | null]>([
    ["C", "ctrl shift", false, "copy"],
    ["c", "ctrl shift", false, "copy"],
    ["V", "ctrl shift", false, "paste"],
    ["K", "ctrl shift", false, "clear"],
    ["F", "ctrl shift", false, "find"],
    ["A", "ctrl shift", false, "selectAll"],
    // Control+C alone is the program's interrupt, and Alt changes the meaning.
    ["c", "ctrl", false, null],
    ["C", "ctrl shift alt", false, null],
    ["X", "ctrl shift", false, null],
    ["c", "meta", true, "copy"],
    ["v", "meta shift", true, "paste"],
    ["c", "ctrl shift", true, null],
  ])("%s with %s (macOS %s) is %s", (k, mods, mac, action) => {
    expect(termKeyAction(key(k, mods), mac)).toBe(action);
  });
  // Key, physical key, modifiers, macOS, and whether the terminal keeps it (false: left to the application).
  it.each<[string, string, string, boolean, boolean]>([
    // The terminal app's own shortcuts: showing it, and moving its tab.
    ["`", "Backquote", "ctrl", false, false],
    ["`", "Backquote", "ctrl", true, false],
    ["ArrowRight", "ArrowRight", "alt shift", false, false],
    ["ArrowUp", "ArrowUp", "alt shift", false, false],
    // The tab strip's: closing the tab and cycling through the tabs.
    ["w", "KeyW", "ctrl", false, false],
    ["Tab", "Tab", "ctrl shift", false, false],
    ["}", "BracketRight", "ctrl shift", false, false],
    ["{", "BracketLeft", "ctrl shift", false, false],
    // Control with Tab, Page Up or Page Down, outside macOS only.
    ["Tab", "Tab", "ctrl", false, false],
    ["PageUp", "PageUp", "ctrl", false, false],
    ["PageDown", "PageDown", "ctrl shift", false, false],
    ["Tab", "Tab", "ctrl", true, true],
    // The application's window and app keys.
    ["ArrowLeft", "ArrowLeft", "ctrl alt", false, false],
    ["ArrowRight", "ArrowRight", "ctrl alt shift", false, false],
    ["Enter", "Enter", "ctrl shift", false, false],
    ["E", "KeyE", "ctrl shift", false, false],
    ["3", "Digit3", "ctrl", false, false],
    ["o", "KeyO", "ctrl alt", false, false],
    // On macOS every other Command combination, but not the line-editing ones.
    ["w", "KeyW", "meta", true, false],
    ["q", "KeyQ", "meta", true, false],
    ["ArrowLeft", "ArrowLeft", "meta", true, true],
    ["Backspace", "Backspace", "meta", true, true],
    // The terminal's copy and paste keys.
    ["C", "KeyC", "ctrl shift", false, true],
    ["c", "KeyC", "meta", true, true],
    // What the program reads: the shell's control keys, Alt combinations, plain keys.
    ["w", "KeyW", "ctrl shift", false, true],
    ["w", "KeyW", "alt", false, true],
    ["c", "KeyC", "ctrl", false, true],
    ["z", "KeyZ", "ctrl", false, true],
    ["k", "KeyK", "ctrl", false, true],
    ["p", "KeyP", "ctrl", false, true],
    ["[", "BracketLeft", "ctrl", false, true],
    ["ArrowRight", "ArrowRight", "alt", false, true],
    ["ArrowRight", "ArrowRight", "shift", false, true],
    ["Tab", "Tab", "", false, true],
    ["a", "KeyA", "ctrl", true, true],
  ])("%s (%s) with %s (macOS %s) is kept by the terminal: %s", (k, code, mods, mac, kept) => {
    // A real event, whose fields are its prototype's getters, as the widget hands it over;
    // happy-dom reports Ctrl+Alt as AltGraph, where a real engine reports what the layout did.
    const event = new KeyboardEvent("keydown", { ...key(k, mods), code });
    Object.defineProperty(event, "getModifierState", { value: () => false });
    expect(terminalOwnsKey(event, mac)).toBe(kept);
  });

  // The free layout's keys are the window's only while the stage is in canvas mode; in the tiled
  // stage the same presses go to the program.
  it.each<[string, string, boolean]>([
    ["e", "KeyE", false],
    ["=", "Equal", false],
    ["+", "NumpadAdd", false],
    ["-", "Minus", false],
    ["-", "NumpadSubtract", false],
    ["0", "Digit0", false],
    ["1", "Digit1", false],
    ["g", "KeyG", false],
    ["f", "KeyF", false],
    ["x", "KeyX", true],
  ])("Control+Alt+%s (%s) in the free layout is kept by the terminal: %s", (k, code, kept) => {
    const event = new KeyboardEvent("keydown", { ...key(k, "ctrl alt"), code });
    Object.defineProperty(event, "getModifierState", { value: () => false });
    expect(terminalOwnsKey(event, false, CANVAS_KEY_MAP)).toBe(kept);
    expect(terminalOwnsKey(event, false, null)).toBe(true);
  });

  it("follows the stage: Control+Alt+= is the window's in canvas mode and the program's in the tiled stage", () => {
    const event = new KeyboardEvent("keydown", { ...key("=", "ctrl alt"), code: "Equal" });
    Object.defineProperty(event, "getModifierState", { value: () => false });
    const before = useStage.getState().mode;
    try {
      useStage.getState().setMode("canvas");
      expect(terminalOwnsKey(event, false)).toBe(false);
      useStage.getState().setMode("fit");
      expect(terminalOwnsKey(event, false)).toBe(true);
    } finally {
      useStage.getState().setMode(before);
    }
  });

  it("clearing a tab empties the scrollback of its terminal and its mirrors after the queued output", async () => {
    const t = term();
    await written(t.id, Array.from({ length: 60 }, (_, i) => `line ${i}`).join("\r\n"));
    const m = ensureMirror(t.id, "view-9")!;
    for (let i = 0; i < 100 && !screenText(m).includes("line 59"); i++) await new Promise((r) => setTimeout(r, 10));
    writeTerm(t.id, "\r\nlast");
    clearTab(t.id);
    await written(t.id, "");
    for (let i = 0; i < 100 && screenText(m).includes("line 0"); i++) await new Promise((r) => setTimeout(r, 10));
    expect(screenText(t.id)).toBe("last");
    expect(screenText(m)).not.toContain("line 0");
  });
});

describe("the tail of a screen", () => {
  it.each([
    ["a short screen", 3, 18],
    ["a screen longer than the rows asked for", 60, 18],
    ["a screen of exactly the rows", 18, 18],
  ])("of %s is the whole text's last rows", async (_n, count, rows) => {
    const t = term();
    await written(t.id, Array.from({ length: count }, (_, i) => `line ${i}`).join("\r\n"));
    expect(screenTail(t.id, rows)).toBe(screenText(t.id).split("\n").slice(-rows).join("\n"));
    expect(screenTail(t.id, rows).split("\n").at(-1)).toBe(`line ${count - 1}`);
  });
});

describe("lines gone from the top", () => {
  const lines = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `line ${from + i}`).join("\r\n");

  it("count what scrolled out of a full scrollback and what a clear removed, so line numbers stay put", async () => {
    const t = term();
    await written(t.id, lines(0, 100));
    expect(trimmedLines(t.id)).toBe(0);
    await written(t.id, `\r\n${lines(100, 12_000)}`);
    const held = screenText(t.id).split("\n");
    const first = trimmedLines(t.id);
    expect(first).toBeGreaterThan(0);
    // The first line held is the one with that number, and numbers run on to the last.
    expect(held[0]).toBe(`line ${first}`);
    expect(first + held.length).toBe(12_000);
    clearTab(t.id);
    await written(t.id, "");
    expect(screenText(t.id)).toBe("line 11999");
    expect(trimmedLines(t.id)).toBe(11_999);
    await written(t.id, "\r\nnext");
    expect(screenText(t.id).split("\n")).toEqual(["line 11999", "next"]);
  });

  it("keep counting after a full reset gives the widget a new buffer", async () => {
    const t = term();
    await written(t.id, `${ESC}c`);
    await written(t.id, lines(0, 10_100));
    const first = trimmedLines(t.id);
    expect(first).toBeGreaterThan(0);
    expect(screenText(t.id).split("\n")[0]).toBe(`line ${first}`);
  });
});

describe("capture for a move", () => {
  it("carries kitty flags before the screen and an unfinished sequence after it", async () => {
    const t = term();
    await written(t.id, `${ESC}[>1u${ESC}[>3uhello${ESC}[3`);
    const capture = await serializeForHandoff(t.id);
    expect(capture!.data.startsWith(`${ESC}[=0;1u${ESC}[>1u${ESC}[>3u`)).toBe(true);
    expect(capture!.data).toContain("hello");
    expect(capture!.data.endsWith(`${ESC}[3`)).toBe(true);
  });
});

describe("mirrors", () => {
  it("start from the primary's screen and follow its output; their typing reaches the primary's session", async () => {
    const t = term();
    await written(t.id, "first line\r\n");
    const m = ensureMirror(t.id, "view-2")!;
    expect(mirrorsOf(t.id)).toEqual([m]);
    for (let i = 0; i < 100 && !screenText(m).includes("first line"); i++) await new Promise((r) => setTimeout(r, 10));
    expect(screenText(m)).toContain("first line");
    await written(t.id, "second line\r\n");
    for (let i = 0; i < 100 && !screenText(m).includes("second line"); i++) await new Promise((r) => setTimeout(r, 10));
    expect(screenText(m)).toContain("second line");
    // What the user types in the mirror goes to the primary's session.
    const { widgetOf } = await import("./host");
    (widgetOf(m) as unknown as { input(data: string, user?: boolean): void }).input("typed in mirror", true);
    expect(t.input.filter((i) => i.kind === "user").map((i) => i.text)).toEqual(["typed in mirror"]);
    // Answers to queries come from the primary only.
    await written(t.id, `${ESC}[?996n`);
    await new Promise((r) => setTimeout(r, 50));
    expect(t.input.filter((i) => i.kind === "reply")).toHaveLength(1);
    disposeTerm(t.id);
    expect(termIds()).not.toContain(m);
  });

  it.each<[string, string | null, { view: string; usedAt: number }[], Record<string, string>]>([
    [
      "four views: the showing one, two mirrors by recent use, one preview",
      "a",
      [{ view: "a", usedAt: 1 }, { view: "b", usedAt: 5 }, { view: "c", usedAt: 3 }, { view: "d", usedAt: 9 }],
      { a: "primary", d: "mirror", b: "mirror", c: "preview" },
    ],
    ["one view", "a", [{ view: "a", usedAt: 1 }], { a: "primary" }],
  ])("%s", (_name, showing, lookers, expected) => {
    expect(liveChoice(showing, lookers)).toEqual(expected);
  });

  it.each<[string, { cols: number; rows: number }, { cols: number; rows: number } | null, number, number]>([
    ["room enough keeps the full size", { cols: 80, rows: 24 }, { cols: 100, rows: 30 }, 12.5, 12.5],
    ["half the width halves the font, a little less", { cols: 100, rows: 24 }, { cols: 50, rows: 30 }, 12.5, 6],
    ["never below 5", { cols: 200, rows: 24 }, { cols: 20, rows: 30 }, 12.5, 5],
    ["measured at a scaled font", { cols: 100, rows: 24 }, { cols: 100, rows: 30 }, 6.25, 6],
  ])("font scale: %s", (_name, size, proposed, current, font) => {
    expect(scaledFont(size, proposed, current)).toBe(font);
  });
});

describe("file links", () => {
  it("links only paths inside the project that exist, relative to the tab's folder", async () => {
    const { fileLinksOf } = await import("./host");
    const existing = new Set(["src/main.ts", "README.md"]);
    const asked: string[] = [];
    const exists = async (_root: string, rel: string) => {
      asked.push(rel);
      return existing.has(rel);
    };
    const found = await fileLinksOf("error at main.ts:3:9, see ../README.md and /etc/hosts.txt or gone.ts", { root: "/p", cwd: "/p/src" }, exists);
    expect(found.map((f) => [f.rel, f.line, f.column])).toEqual([
      ["src/main.ts", 3, 9],
      ["README.md", null, null],
    ]);
    // A path outside the project is never even checked.
    expect(asked).not.toContain("etc/hosts.txt");
    expect(asked).toContain("src/gone.ts");
  });
});

describe("a program's clipboard sequence", () => {
  it("puts its text on the system clipboard and never reads the clipboard back", async () => {
    const writeText = vi.fn(async () => {});
    const readText = vi.fn(async () => "the user's secret");
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText, readText } });
    const t = term();
    await written(t.id, `${ESC}]52;c;${btoa("from the program")}\x07`);
    await vi.waitFor(() => expect(writeText).toHaveBeenCalledWith("from the program"));
    await written(t.id, `${ESC}]52;c;?\x07`);
    await new Promise((r) => setTimeout(r, 20));
    expect(readText).not.toHaveBeenCalled();
    expect(t.input.map((i) => i.text).join("")).not.toContain(btoa("the user's secret"));
  });
});
