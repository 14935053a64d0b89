import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

const calls: string[] = [];
let answer: () => Promise<unknown> = () => Promise.resolve(null);
vi.mock("../../native", () => ({
  inDesktopShell: true,
  invokeCommand: (name: string) => {
    calls.push(name);
    return answer();
  },
}));

const { CHECKS_IDLE_MS, CHECKS_PENDING_MS, loadChecks, shownChecks, useChecks, useChecksWatch, watchChecks } = await import("./checksStore");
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
    const entry = read ? { result: read as never, checksError: null, loading: false } : undefined;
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
    expect(useChecks.getState().byKey.k).toMatchObject({ checksError: "offline", loading: false, result: { rollup: "pending" } });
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

describe("watching the checks", () => {
  // The timers' own turns, with the answers' promises settled in between.
  const pass = async (ms: number) => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  };
  beforeEach(() => {
    vi.useFakeTimers();
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  test("read at once when shown, then every 30 s while running and every 2 minutes once settled", async () => {
    let rollup = "pending";
    answer = () => Promise.resolve(result(HEAD, rollup, [rollup]));
    const stop = watchChecks("view", "w1", true, "acc");
    await pass(0);
    expect(calls).toEqual(["pr_checks"]);
    await pass(CHECKS_PENDING_MS - 1);
    expect(calls).toHaveLength(1);
    rollup = "success";
    await pass(1);
    expect(calls).toHaveLength(2);
    await pass(CHECKS_PENDING_MS);
    expect(calls).toHaveLength(2);
    await pass(CHECKS_IDLE_MS - CHECKS_PENDING_MS);
    expect(calls).toHaveLength(3);
    stop();
    await pass(CHECKS_IDLE_MS * 3);
    expect(calls).toHaveLength(3);
  });

  test("a turn while no view is shown or the host is rate-limited reads nothing but keeps the turns going", async () => {
    answer = () => Promise.resolve(result(HEAD, "success", ["success"]));
    const a = watchChecks("a", "w2", true, "acc");
    await pass(0);
    expect(calls).toHaveLength(1);
    const b = watchChecks("b", "w2", false);
    a();
    await pass(CHECKS_IDLE_MS);
    expect(calls).toHaveLength(1);
    watchChecks("b", "w2", true);
    usePulls.setState({ rateUntil: { acc: Date.now() + CHECKS_IDLE_MS * 2 } });
    await pass(CHECKS_IDLE_MS);
    expect(calls).toHaveLength(1);
    usePulls.setState({ rateUntil: {} });
    await pass(CHECKS_IDLE_MS);
    expect(calls).toHaveLength(2);
    b();
    await pass(CHECKS_IDLE_MS * 2);
    expect(calls).toHaveLength(2);
  });
});

