import { describe, expect, it } from "vitest";
import type { AuditEntry } from "./activity";
import { argumentLines, cut, targetRows, VALUE_MAX, windowText, type EntryNames } from "./entryDetails";

const entry = (over: Partial<AuditEntry>): AuditEntry => ({ id: 1, at: 0, caller: "codex", action: "browser.open", args: "{}", ok: true, ms: 3, ...over });

describe("entry details in a person's words", () => {
  const tab = { kind: "tab", id: "bt13c17c76186787", label: "bt13c17c76186787", app: "browser" };

  it.each<[string, Partial<AuditEntry>, EntryNames, [string, string][]]>([
    ["an open tab by its title and address", { target: tab }, { tab: { title: "Page two", url: "http://h/two" } }, [["Tab", "Page two"], ["Address", "http://h/two"]]],
    ["an untitled tab by its address only", { target: tab }, { tab: { title: "", url: "http://h/two" } }, [["Tab", "http://h/two"]]],
    ["a closed tab says so, without its id", { target: tab }, { tab: null }, [["Tab", "A tab that is closed now"]]],
    ["a closed tab keeps the address the call gave", { target: { ...tab, label: "http://h/x" } }, { tab: null }, [["Tab", "http://h/x"]]],
    ["a file by its path", { target: { kind: "file", id: "src/a.ts", label: "src/a.ts" } }, {}, [["File", "src/a.ts"]]],
    ["a terminal known only by its id is left out", { target: { kind: "terminal", id: "p4f2", label: "p4f2" } }, {}, []],
    ["a terminal by its title", { target: { kind: "terminal", id: "p4f2", label: "build" } }, {}, [["Terminal", "build"]]],
  ])("%s", (_, over, names, rows) => {
    expect(targetRows(entry(over), names)).toEqual(rows);
  });

  it("names a window by its title, the panel's own as this window, never by its label", () => {
    const names: EntryNames = { windows: { main: "orbit — Browser", w2: "comet" }, here: "main" };
    expect(windowText("main", names)).toBe("orbit — Browser (this window)");
    expect(windowText("w2", names)).toBe("comet");
    expect(windowText("w9", names)).toBe("A window that is closed now");
    expect(windowText("main", { here: "main" })).toBe("This window");
  });

  it("shows the arguments as field: value lines, the target's id as its name, long values cut", () => {
    const long = "x".repeat(300);
    const e = entry({
      target: tab,
      summary: "Open it",
      args: JSON.stringify({ tab: tab.id, summary: "Open it", session: { kind: "clean" }, window: "w2", text: long, wait: true, keys: ["a", "b"], box: { x: 1, y: 2 } }),
    });
    const lines = argumentLines(e, { tab: { title: "Page two", url: "http://h/two" }, windows: { w2: "comet" }, here: "main" });
    expect(lines).toEqual([
      "tab: Page two",
      "session: clean",
      "window: comet",
      `text: ${"x".repeat(VALUE_MAX - 1)}…`,
      "wait: yes",
      "keys: a, b",
      "box: x 1, y 2",
    ]);
    expect(lines.join("\n")).not.toContain(tab.id);
    expect(argumentLines(entry({ args: "" }), {})).toEqual([]);
    expect(argumentLines(entry({ args: "not json" }), {})).toEqual(["not json"]);
    expect(cut("a\n  b")).toBe("a b");
  });
});
