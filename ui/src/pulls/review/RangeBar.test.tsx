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

import { RangeBar, type RangeChoice, type RangeInfo, type RangeShown } from "./RangeBar";

const LOCAL = { root: "/p", repo: "." };
const flush = () => new Promise((r) => setTimeout(r, 0));
const info = (state: RangeInfo["state"]): RangeInfo => ({ since: state === "none" ? null : "a".repeat(40), source: state === "none" ? null : "local", state });

let n = 0;
let key = "";
afterEach(cleanup);
beforeEach(() => {
  sent.length = 0;
  key = `git.example/team/app#${++n}`;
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
});
