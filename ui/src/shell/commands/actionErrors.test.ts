import { describe, expect, it, vi } from "vitest";
import {
  ACTION_CODES,
  ActionError,
  intArg,
  normaliseRelPath,
  objectArg,
  relPathInProject,
  sleepFor,
  stringArg,
  textArg,
} from "./actionErrors";

describe("ActionError", () => {
  it.each([
    ["FAILED", -32000],
    ["UNAUTHORIZED", -32001],
    ["UNKNOWN_ACTION", -32002],
    ["DENIED", -32003],
    ["TIMEOUT", -32004],
    ["UNAVAILABLE", -32005],
    ["NOT_AVAILABLE_NOW", -32006],
    ["NO_ANSWER", -32008],
    ["PAUSED", -32009],
    ["INVALID_PARAMS", -32602],
  ] as const)("%s is %d", (name, code) => {
    expect(ACTION_CODES[name]).toBe(code);
  });

  it("defaults to FAILED and names itself", () => {
    const e = new ActionError("boom");
    expect([e.name, e.code, e.message, e instanceof Error]).toEqual(["ActionError", -32000, "boom", true]);
    expect(new ActionError("x", ACTION_CODES.DENIED).code).toBe(-32003);
  });
});

describe("argument helpers", () => {
  it.each([
    [3.6, 0, 4],
    [50, 0, 10],
    [-3, 0, 1],
    [Number.NaN, 5, 5],
    [Infinity, 5, 5],
    ["7", 5, 5],
  ])("intArg(%s, default %d, 1..10) is %d", (value, fallback, out) => {
    expect(intArg(value, fallback, 1, 10)).toBe(out);
  });

  it("textArg and the schema builders", () => {
    expect(textArg("a")).toBe("a");
    expect(textArg(3, "d")).toBe("d");
    expect(stringArg("Name", { enum: ["a"] })).toEqual({ type: "string", description: "Name", enum: ["a"] });
    expect(objectArg({ a: 1 })).toEqual({ type: "object", properties: { a: 1 } });
    expect(objectArg({ a: 1 }, ["a"])).toEqual({ type: "object", properties: { a: 1 }, required: ["a"] });
  });

  it("sleepFor resolves at once when aborted", async () => {
    vi.useFakeTimers();
    const ctl = new AbortController();
    let done = false;
    void sleepFor(10_000, ctl.signal).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(100);
    expect(done).toBe(false);
    ctl.abort();
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
    vi.useRealTimers();
  });
});

describe("paths inside a project", () => {
  it.each([
    ["a/./b//c", "a/b/c"],
    ["a\\b", "a/b"],
    ["a/../b", "b"],
    ["../x", null],
    ["a/../../x", null],
    ["", ""],
  ])("normaliseRelPath(%j) is %j", (path, out) => {
    expect(normaliseRelPath(path)).toBe(out);
  });

  it.each([
    ["/p", "/p", ""],
    ["/p/", "/p/a/../b", "b"],
    ["/p", " docs/x.md ", "docs/x.md"],
  ])("relPathInProject(%j, %j) is %j", (root, path, out) => {
    expect(relPathInProject(root, path)).toBe(out);
  });

  it.each([
    ["/p", "../x", "../x is outside the project /p; kivo only works with files of open projects."],
    ["/p", "/q/x", "/q/x is outside the project /p; kivo only works with files of open projects."],
    ["/p", "/pq/x", "/pq/x is outside the project /p; kivo only works with files of open projects."],
    ["/p", "C:\\x", "C:\\x is outside the project /p; kivo only works with files of open projects."],
    ["/p", "  ", "path is required"],
  ])("relPathInProject(%j, %j) fails", (root, path, message) => {
    let failure: unknown;
    try {
      relPathInProject(root, path);
    } catch (e) {
      failure = e;
    }
    expect(failure).toBeInstanceOf(ActionError);
    expect(failure).toMatchObject({ code: ACTION_CODES.INVALID_PARAMS, message });
  });
});
