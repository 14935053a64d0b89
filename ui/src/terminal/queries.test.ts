import { describe, expect, it } from "vitest";
import {
  ColorOverrides, ModeShadow, TailTracker, answerNotifyQuery, answerOsc4, answerSpecial, answerXtgettcap, encodeKittyKey,
  findPaths, paletteColor, resolveInRoot, rgbSpec, schemeReport,
} from "./queries";

const ESC = "\x1b";
const ST = `${ESC}\\`;
const theme = { foreground: "#e6e8eb", background: "#111318", cursor: "#19b5b0", red: "#f0616d" };
const hex = (s: string) => [...new TextEncoder().encode(s)].map((b) => b.toString(16).padStart(2, "0")).join("").toUpperCase();

describe("colour answers", () => {
  it.each<[number, [number, number, number]]>([
    [1, [0xf0, 0x61, 0x6d]], // from the theme
    [2, [0x00, 0xcd, 0x00]], // missing in the theme: the standard value
    [16, [0, 0, 0]],
    [21, [0, 0, 255]],
    [196, [255, 0, 0]],
    [67, [95, 135, 175]],
    [232, [8, 8, 8]],
    [255, [238, 238, 238]],
  ])("palette colour %i", (index, rgb) => {
    expect(paletteColor(index, theme)).toEqual(rgb);
  });

  it("writes each 8-bit channel twice", () => {
    expect(rgbSpec([0x11, 0x13, 0x18])).toBe("rgb:1111/1313/1818");
  });

  it("answers OSC 4 queries and records colours set", () => {
    const o = new ColorOverrides();
    expect(answerOsc4("1;?;16;?", o, theme)).toEqual({ reply: `${ESC}]4;1;rgb:f0f0/6161/6d6d${ST}${ESC}]4;16;rgb:0000/0000/0000${ST}`, handled: true });
    expect(answerOsc4("1;rgb:ff/00/00", o, theme).handled).toBe(false);
    expect(answerOsc4("1;?", o, theme).reply).toBe(`${ESC}]4;1;rgb:ffff/0000/0000${ST}`);
  });

  it("answers OSC 10, 11 and 12, with overrides and the cursor's fallback", () => {
    const o = new ColorOverrides();
    expect(answerSpecial(10, "?", o, theme).reply).toBe(`${ESC}]10;rgb:e6e6/e8e8/ebeb${ST}`);
    expect(answerSpecial(11, "?", o, theme).reply).toBe(`${ESC}]11;rgb:1111/1313/1818${ST}`);
    expect(answerSpecial(12, "?", o, theme).reply).toBe(`${ESC}]12;rgb:1919/b5b5/b0b0${ST}`);
    expect(answerSpecial(12, "?", o, { foreground: "#010203" }).reply).toBe(`${ESC}]12;rgb:0101/0202/0303${ST}`);
    answerSpecial(11, "#ffffff", o, theme);
    expect(answerSpecial(11, "?", o, theme).reply).toBe(`${ESC}]11;rgb:ffff/ffff/ffff${ST}`);
  });

  it.each<[string, [number, number, number], string]>([
    ["dark", [0x11, 0x13, 0x18], `${ESC}[?997;1n`],
    ["light", [0xff, 0xff, 0xff], `${ESC}[?997;2n`],
    ["mid grey counts as dark", [127, 127, 127], `${ESC}[?997;1n`],
  ])("scheme report: %s", (_name, bg, answer) => {
    expect(schemeReport(bg)).toBe(answer);
  });
});

describe("capability and notification queries", () => {
  it.each<[string, string]>([
    [hex("TN"), `${ESC}P1+r${hex("TN")}=${hex("xterm-256color")}${ST}`],
    [hex("name"), `${ESC}P1+r${hex("name")}=${hex("xterm-256color")}${ST}`],
    [hex("Co"), `${ESC}P1+r${hex("Co")}=${hex("256")}${ST}`],
    [hex("colors"), `${ESC}P1+r${hex("colors")}=${hex("256")}${ST}`],
    [hex("RGB"), `${ESC}P1+r${hex("RGB")}=${hex("8/8/8")}${ST}`],
    [hex("smkx"), `${ESC}P0+r${hex("smkx")}${ST}`],
    ["zz", `${ESC}P0+r${ST}`],
    ["4", `${ESC}P0+r${ST}`],
    [`${hex("Co")};${hex("XX")}`, `${ESC}P1+r${hex("Co")}=${hex("256")}${ST}${ESC}P0+r${hex("XX")}${ST}`],
  ])("XTGETTCAP %s", (query, answer) => {
    expect(answerXtgettcap(query)).toBe(answer);
  });

  it.each<[string, string]>([
    ["p=?", `${ESC}]99;p=?;p=title,body,close${ST}`],
    ["i=build-7:p=?", `${ESC}]99;i=build-7:p=?;p=title,body,close${ST}`],
    ["i=bad id:p=?", `${ESC}]99;p=?;p=title,body,close${ST}`],
  ])("OSC 99 query %s", (meta, answer) => {
    expect(answerNotifyQuery(meta)).toBe(answer);
  });
});

describe("kitty flags in the mode shadow", () => {
  it("restores pushed flags after a move: set 0, push 1, push 3", () => {
    const m = new ModeShadow();
    m.push(1);
    m.push(3);
    expect(m.main).toEqual({ flags: 3, stack: [0, 1] });
    expect(m.prelude()).toBe(`${ESC}[=0;1u${ESC}[>1u${ESC}[>3u`);
    expect(m.suffix()).toBe("");
  });

  it("sets, adds and removes flags; pops to 0 when the stack runs out", () => {
    const m = new ModeShadow();
    m.set(1);
    m.set(2, 2);
    expect(m.flags).toBe(3);
    m.set(1, 3);
    expect(m.flags).toBe(2);
    m.push(8);
    m.pop(5);
    expect(m.flags).toBe(0);
  });

  it("keeps one stack per screen and restores the other screen's flags around the main one", () => {
    const m = new ModeShadow();
    m.setAlt(true);
    m.push(1);
    m.setAlt(false);
    expect(m.flags).toBe(0);
    expect(m.prelude()).toBe(`${ESC}[?47h${ESC}[=0;1u${ESC}[>1u${ESC}[?47l${ESC}[=0;1u`);
    m.setAlt(true);
    m.setMouse(1006, true);
    expect(m.flags).toBe(1);
    expect(m.suffix()).toBe(`${ESC}[?1006h${ESC}[=0;1u${ESC}[>1u`);
  });

  it("keeps at most 16 entries, dropping the oldest", () => {
    const m = new ModeShadow();
    for (let i = 0; i < 20; i++) m.push(i % 2 ? 1 : 8);
    expect(m.main.stack).toHaveLength(16);
  });
});

describe("the tail tracker", () => {
  it.each<[string, string[], string]>([
    ["complete output", ["ab\x1b[31mcd"], ""],
    ["a CSI cut in two", ["ab\x1b[3"], "\x1b[3"],
    ["continued and finished", ["ab\x1b[3", "1m"], ""],
    ["an OSC without its end", ["\x1b]0;tit"], "\x1b]0;tit"],
    ["an OSC with ESC inside its terminator", ["\x1b]0;t\x1b"], "\x1b]0;t\x1b"],
    ["an OSC ended by ST", ["\x1b]0;t\x1b\\x"], ""],
    ["CAN aborts", ["\x1b[3\x18"], ""],
    ["a dangling high surrogate", ["ok\ud83d"], "\ud83d"],
    ["a lone ESC", ["x\x1b"], "\x1b"],
  ])("%s", (_name, chunks, tail) => {
    const t = new TailTracker();
    for (const c of chunks) t.feed(c);
    expect(t.tail).toBe(tail);
  });
});

describe("keys under kitty flags", () => {
  const key = (k: string, over: Partial<{ type: string; code: string; shiftKey: boolean; altKey: boolean; ctrlKey: boolean; repeat: boolean }> = {}) => ({
    type: "keydown", key: k, code: over.code, shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, ...over,
  });
  it.each<[string, ReturnType<typeof key>, number, string | null]>([
    ["no flags: legacy", key("Escape"), 0, null],
    ["Escape disambiguated", key("Escape"), 1, `${ESC}[27u`],
    ["plain text stays text", key("a", { code: "KeyA" }), 1, null],
    ["shifted text stays text", key("A", { code: "KeyA", shiftKey: true }), 1, null],
    ["Ctrl+C", key("c", { code: "KeyC", ctrlKey: true }), 1, `${ESC}[99;5u`],
    ["Alt+x", key("x", { code: "KeyX", altKey: true }), 1, `${ESC}[120;3u`],
    ["plain Enter stays", key("Enter"), 1, null],
    ["Shift+Enter", key("Enter", { shiftKey: true }), 1, `${ESC}[13;2u`],
    ["arrows stay legacy", key("ArrowUp"), 1, null],
    ["all keys: text too", key("a", { code: "KeyA" }), 8, `${ESC}[97u`],
    ["all keys: Enter", key("Enter"), 8, `${ESC}[13u`],
    ["all keys: a modifier key", key("Shift", { code: "ShiftLeft", shiftKey: true }), 8, `${ESC}[57441;2u`],
    ["modifier keys alone report nothing otherwise", key("Shift", { code: "ShiftLeft", shiftKey: true }), 1, null],
    ["release without event types", key("Escape", { type: "keyup" }), 1, ""],
    ["release with event types", key("Escape", { type: "keyup" }), 3, `${ESC}[27;1:3u`],
    ["repeat with event types", key("c", { code: "KeyC", ctrlKey: true, repeat: true }), 3, `${ESC}[99;5:2u`],
    ["arrow release with event types", key("ArrowUp", { type: "keyup" }), 3, `${ESC}[1;1:3A`],
    ["arrow press with event types", key("ArrowUp"), 3, `${ESC}[A`],
    ["page down with all keys and Ctrl", key("PageDown", { ctrlKey: true }), 8, `${ESC}[6;5~`],
  ])("%s", (_name, event, flags, bytes) => {
    expect(encodeKittyKey(event, flags)).toBe(bytes);
  });
});

describe("paths in output", () => {
  it.each<[string, string[]]>([
    ["error in src/main.ts:12:4 here", ["src/main.ts"]],
    ["see ./a/b.rs and ../c.py", ["./a/b.rs", "../c.py"]],
    ["/abs/path/file.txt", ["/abs/path/file.txt"]],
    ["version 1.2.3 and v2.0.1", []],
    ["open https://example.com/x/page.html now", []],
    ["http and https alone", []],
    ["README.md.", ["README.md"]],
    ["no extension here: Makefile", []],
  ])("%s", (line, paths) => {
    expect(findPaths(line).map((m) => m.path)).toEqual(paths);
  });

  it("reads line and column", () => {
    expect(findPaths("at src/x.ts:12:4")[0]).toMatchObject({ path: "src/x.ts", line: 12, column: 4 });
    expect(findPaths("at src/x.ts:7")[0]).toMatchObject({ line: 7, column: null });
  });

  it.each<[string, string, string, string | null]>([
    ["src/a.ts", "/p", "/p", "/p/src/a.ts"],
    ["../b.ts", "/p/sub", "/p", "/p/b.ts"],
    ["../../etc/passwd.txt", "/p/sub", "/p", null],
    ["/p/x.md", "/p/sub", "/p", "/p/x.md"],
    ["/elsewhere/x.md", "/p", "/p", null],
    ["./c/./d.ts", "/p/", "/p/", "/p/c/d.ts"],
    ["/prefix/x.md", "/pre", "/pre", null],
  ])("resolves %s from %s in %s", (path, cwd, root, resolved) => {
    expect(resolveInRoot(path, cwd, root)).toBe(resolved);
  });
});
