import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

const calls: string[] = [];
let answer: () => Promise<unknown> = () => Promise.resolve(null);
vi.mock("../../native", () => ({
  invokeCommand: (name: string) => {
    calls.push(name);
    return answer();
  },
}));

const { loadChecks, shownChecks, useChecks, useChecksWatch } = await import("./checksStore");
const { usePulls } = await import("../store");

const HEAD = "a".repeat(40);
const check = (state: string) => ({ id: state, name: state, state });
const result = (headSha: string, rollup: string, states: string[]) => ({ headSha, rollup, checks: states.map(check), truncated: false });
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

beforeEach(() => {
  calls.length = 0;
  useChecks.setState({ byKey: {} });
  usePulls.setState({ rateUntil: {} });
});
afterEach(cleanup);

describe("what the checks marks show", () => {
  test.each([
    ["nothing read yet: the detail's rollup", undefined, { rollup: "success", failing: null }],
    ["the checks of the same head: their rollup and failing count", result(HEAD, "failure", ["success", "failure", "skipped", "success"]), { rollup: "failure", failing: 1 }],
    ["the checks of another head: the detail's rollup", result("b".repeat(40), "failure", ["failure"]), { rollup: "success", failing: null }],
  ])("%s", (_name, read, want) => {
    const entry = read ? { result: read as never, error: null, loading: false } : undefined;
    expect(shownChecks({ headSha: HEAD, checks: "success" }, entry)).toEqual(want);
  });
});

describe("reading the checks", () => {
  test("one read at a time per pull request; a failure keeps the last answer", async () => {
    answer = () => Promise.resolve(result(HEAD, "pending", ["pending"]));
    await Promise.all([loadChecks("k"), loadChecks("k")]);
    expect(calls).toEqual(["pr_checks"]);
    answer = () => Promise.reject(new Error("network:offline"));
    await loadChecks("k");
    expect(useChecks.getState().byKey.k).toMatchObject({ error: "offline", loading: false, result: { rollup: "pending" } });
  });

  test("a shown pull request is read at once, not while hidden or rate-limited, and a read of another head is told", async () => {
    answer = () => Promise.resolve(result("c".repeat(40), "success", ["success"]));
    const onOther = vi.fn();
    const { rerender } = renderHook(({ visible }) => useChecksWatch("k", HEAD, "acc", visible, onOther), { initialProps: { visible: false } });
    await flush();
    expect(calls).toEqual([]);
    usePulls.setState({ rateUntil: { acc: Date.now() + 60_000 } });
    rerender({ visible: true });
    await flush();
    expect(calls).toEqual([]);
    usePulls.setState({ rateUntil: {} });
    rerender({ visible: false });
    rerender({ visible: true });
    await flush();
    expect(calls).toEqual(["pr_checks"]);
    expect(onOther).toHaveBeenCalledWith("c".repeat(40));
  });
});
