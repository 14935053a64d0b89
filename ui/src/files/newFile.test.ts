import { describe, expect, test } from "vitest";
import { checkNewPath, EMPTY_BOARD, EMPTY_NOTEBOOK, inFolder, refusedFormat, templateFor } from "./newFile";

describe("checkNewPath", () => {
  test.each<[string, "file" | "folder", string]>([
    ["", "file", "Enter a file name"],
    ["  ", "folder", "Enter a folder name"],
    ["a\u0007b", "file", "The name contains a control character"],
    ["~/x", "file", "Use a path inside the project"],
    ["C:\\x", "file", "Use a path inside the project"],
    ["a/../b", "file", "“..” is not allowed: the file stays inside the project"],
    ["a\\..\\b", "folder", "“..” is not allowed: the file stays inside the project"],
    ["a/b/", "file", "Add a file name after the folder"],
    ["./.", "file", "Enter a file name"],
    ["x".repeat(256), "file", "A name is longer than 255 bytes"],
  ])("%j as a %s: %s", (text, kind, message) => expect(checkNewPath(text, kind)).toEqual({ ok: false, message }));

  test.each<[string, "file" | "folder", string]>([
    ["a/b/", "folder", "a/b"],
    [" src / utils/date.ts ", "file", "src/utils/date.ts"],
    ["./a//b.txt", "file", "a/b.txt"],
    ["a\\b.txt", "file", "a/b.txt"],
    ["é".repeat(127), "file", "é".repeat(127)],
  ])("%j as a %s is %j", (text, kind, path) => expect(checkNewPath(text, kind)).toEqual({ ok: true, path }));
});

describe("formats and templates", () => {
  test.each([
    ["notes.pdf", "kivo can't create .pdf files"],
    ["a/B.XLSX", "kivo can't create .xlsx files"],
    ["notes.md", null],
    [".zip", null],
  ])("refusedFormat(%j)", (path, want) => expect(refusedFormat(path)).toBe(want));

  test("boards and notebooks start from their templates", () => {
    expect(templateFor("plan.canvas")).toEqual({ template: "canvas", content: '{\n  "nodes": [],\n  "edges": []\n}\n' });
    expect(EMPTY_BOARD).toBe('{\n  "nodes": [],\n  "edges": []\n}\n');
    const nb = JSON.parse(EMPTY_NOTEBOOK);
    expect(nb.cells).toEqual([{ cell_type: "code", execution_count: null, metadata: {}, outputs: [], source: [] }]);
    expect(nb.metadata.kernelspec).toEqual({ display_name: "Python 3", language: "python", name: "python3" });
    expect([nb.nbformat, nb.nbformat_minor]).toEqual([4, 4]);
    expect(EMPTY_NOTEBOOK.startsWith('{\n "cells"')).toBe(true);
    expect(templateFor("a.txt")).toEqual({ template: null, content: "" });
  });

  test("inFolder", () => {
    expect(inFolder("", "a.txt")).toBe("a.txt");
    expect(inFolder("src//", "a.txt")).toBe("src/a.txt");
  });
});
