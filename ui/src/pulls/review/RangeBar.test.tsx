import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

const sent: { name: string; args: Record<string, unknown> }[] = [];
let answer: (name: string, args: Record<string, unknown>) => Promise<unknown> = () => Promise.resolve(null);
vi.mock("../../native", () => ({
  inDesktopShell: true,
  backend: {},
  loadShellEvents: () => Promise.resolve({ listen: () => () => undefined }),
  invokeCommand: (name: string, args: Record<string, unknown>) => {
    sent.push({ name, args });
    return answer(name, args);
  },
}));

import type { PrDetail } from "../client";
import { usePrVersion } from "../app/refresh";
import { patchPrData, usePulls } from "../store";
import { loadRangeInfo, RangeBar, type RangeChoice, type RangeInfo, type RangeShown } from "./RangeBar";

const LOCAL = { root: "/p", repo: "." };
const flush = () => new Promise((r) => setTimeout(r, 0));
const asks = () => sent.filter((c) => c.name === "pr_range_info").length;
const info = (state: RangeInfo["state"]): RangeInfo => ({ since: state === "none" ? null : "a".repeat(40), source: state === "none" ? null : "local", state });
const showHead = (key: string, headSha: string) => patchPrData(key, { detail: { key, headSha } as PrDetail });

let n = 0;
let key = "";
afterEach(cleanup);
beforeEach(() => {
  sent.length = 0;
  usePulls.setState({ prs: {} });
  // A pull request of its own per test: what an earlier test kept is not this one's.
  key = `git.example/team/app#${++n}`;
  showHead(key, "h1");
});

describe("where the last review stands, asked once per head and clone", () => {
  test.each([
    // [answer, asked again for the same head and clone]
    ["available", false],
    ["current", false],
    ["notInPr", false],
    ["none", true],
    ["needsLocal", true],
  ] as const)("an answer %s is asked again: %s", async (state, again) => {
    answer = () => Promise.resolve(info(state));
    expect((await loadRangeInfo(key, "h1", LOCAL)).state).toBe(state);
    expect((await loadRangeInfo(key, "h1", LOCAL)).state).toBe(state);
    expect(asks()).toBe(again ? 2 : 1);
  });

  test("a failure is kept; a new head, another clone, the view's Refresh or a sent review ask again", async () => {
    answer = () => Promise.reject(new Error("network:down"));
    await expect(loadRangeInfo(key, "h1", LOCAL)).rejects.toThrow("network:down");
    await expect(loadRangeInfo(key, "h1", LOCAL)).rejects.toThrow("network:down");
    expect(asks()).toBe(1);
    answer = () => Promise.resolve(info("available"));
    showHead(key, "h2");
    await loadRangeInfo(key, "h2", LOCAL);
    expect(asks()).toBe(2);
    await loadRangeInfo(key, "h2", { root: "/q", repo: "." });
    expect(sent.at(-1)!.args).toEqual({ key, root: "/q", repo: "." });
    usePrVersion.getState().ask(key);
    await loadRangeInfo(key, "h2", { root: "/q", repo: "." });
    expect(asks()).toBe(4);
    usePrVersion.getState().askRange(key);
    await loadRangeInfo(key, "h2", { root: "/q", repo: "." });
    await loadRangeInfo(key, "h2", { root: "/q", repo: "." });
    expect(asks()).toBe(5);
  });

  test("two asks while one is on its way share it", async () => {
    let release: (i: RangeInfo) => void = () => undefined;
    answer = () => new Promise((r) => (release = r));
    const a = loadRangeInfo(key, "h1", null);
    const b = loadRangeInfo(key, "h1", null);
    release(info("available"));
    expect(await a).toEqual(await b);
    expect(asks()).toBe(1);
    expect(sent[0]!.args).toEqual({ key, root: null, repo: null });
  });

  test("an answer that arrives after the head moved is not kept", async () => {
    let release: (i: RangeInfo) => void = () => undefined;
    answer = () => new Promise((r) => (release = r));
    const first = loadRangeInfo(key, "h1", LOCAL);
    showHead(key, "h2");
    release(info("available"));
    await first;
    await flush();
    answer = () => Promise.resolve(info("available"));
    await loadRangeInfo(key, "h1", LOCAL);
    expect(asks()).toBe(2);
  });
});

describe("a range without the repository in an open project", () => {
  const HEAD = "b".repeat(40);
  const OPENED = "a".repeat(40);
  const bar = (range: RangeChoice, local: { root: string; repo: string } | null, onDiff: (d: RangeShown) => void) => (
    <RangeBar prKey={key} local={local} path={null} headSha={HEAD} range={range} newFrom={OPENED} onRange={() => undefined}
      onOneCommit={() => undefined} onDiff={onDiff} onOpenFile={() => undefined} />
  );

  test("the new changes say what they need and show no diff; the whole pull request is still there", async () => {
    answer = (name) => (name === "pr_range_info" ? Promise.resolve(info("needsLocal")) : name === "pr_commits" ? Promise.resolve([])
      : Promise.reject(new Error(`bad:unexpected ${name}`)));
    const shown: RangeShown[] = [];
    const view = render(bar("new", null, (d) => shown.push(d)));
    await act(flush);
    expect(screen.getByTestId("pr-range-error").textContent).toMatch(/^Needs the repository in an open project/);
    expect(shown.at(-1)).toBe("none");
    // Nothing is asked of a clone that is not there.
    expect(sent.filter((c) => c.name.startsWith("pr_range_") && c.name !== "pr_range_info")).toEqual([]);
    view.rerender(bar("all", null, (d) => shown.push(d)));
    await act(flush);
    expect(screen.queryByTestId("pr-range-error")).toBeNull();
    expect(shown.at(-1)).toBeNull();
  });

  test("with the clone the same range is read from it", async () => {
    answer = (name) => Promise.resolve(name === "pr_range_info" ? info("available") : name === "pr_range_files" || name === "pr_commits" ? [] : null);
    const shown: RangeShown[] = [];
    render(bar("new", LOCAL, (d) => shown.push(d)));
    await act(flush);
    expect(screen.queryByTestId("pr-range-error")).toBeNull();
    expect(screen.getByTestId("pr-range-empty").textContent).toBe("The new commits change nothing in the files.");
    expect(sent.find((c) => c.name === "pr_range_files")!.args).toEqual({ key, from: OPENED, root: "/p", repo: "." });
  });
  test("shown again on the same head it asks nothing; the view's Refresh asks again", async () => {
    answer = (name) => Promise.resolve(name === "pr_range_info" ? info("current") : null);
    showHead(key, HEAD);
    const first = render(bar("all", LOCAL, () => undefined));
    await act(flush);
    first.unmount();
    render(bar("all", LOCAL, () => undefined));
    await act(flush);
    expect(screen.getByTestId("pr-range-reason").textContent).toBe("Since your last review: no new commits since your review");
    expect(asks()).toBe(1);
    await act(async () => {
      usePrVersion.getState().ask(key);
      await flush();
    });
    expect(asks()).toBe(2);
    // A Refresh while the bar is not shown is asked for when it is shown again.
    cleanup();
    usePrVersion.getState().ask(key);
    render(bar("all", LOCAL, () => undefined));
    await act(flush);
    expect(asks()).toBe(3);
  });
});
