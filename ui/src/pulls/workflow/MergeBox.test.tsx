import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const calls: { name: string; args: Record<string, unknown> | undefined }[] = [];
const answers: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {};
vi.mock("../../native", () => ({
  inDesktopShell: true,
  // The settings store writes its waiting changes through this.
  backend: {
    settingsPatch: (patch: Record<string, unknown>) => {
      calls.push({ name: "settings_patch", args: { patch } });
      return Promise.resolve();
    },
  },
  invokeCommand: (name: string, args?: Record<string, unknown>) => {
    calls.push({ name, args });
    try {
      return Promise.resolve(answers[name]!(args));
    } catch (e) {
      return Promise.reject(e);
    }
  },
}));

import { useSettings } from "../../shell/stores/settings";
import { useUi } from "../../shell/stores/ui";
import { MergeBox } from "./MergeBox";
import { useChecks } from "./checksStore";

const head = "c0ffee0000000000000000000000000000000007";
const pr = { key: "h/o/r#7", project: "o/r", number: 7, state: "open", headSha: head, host: "h" };
const info = {
  state: "ready", reasons: [], warnings: [], methods: ["merge", "squash"], defaultMethod: "squash", headSha: head, baseRef: "main",
  headRef: "topic", viewerCanMerge: true, defaults: { squash: { title: "Teach tabs (#7)" } }, mergeOngoing: false, canAutoMerge: false,
  autoMergeMethods: [],
};

const links = { onShowChecks: vi.fn(), onShowNew: vi.fn(), onOpenWeb: vi.fn() };

describe("the merge box", () => {
  beforeEach(() => {
    calls.length = 0;
    answers.pr_merge_info = () => info;
    act(() => useSettings.setState((s) => ({ settings: { ...s.settings, pullsAllowMerge: true } })));
  });
  afterEach(cleanup);

  it("is absent while merging from kivo is off", () => {
    act(() => useSettings.setState((s) => ({ settings: { ...s.settings, pullsAllowMerge: false } })));
    const { container } = render(<MergeBox pr={pr} reviewedHead={head} readOnly={false} onChanged={() => {}} links={links} />);
    expect(container.querySelector("[data-merge-box]")).toBeNull();
    expect(calls).toEqual([]);
  });

  it("merges at the opened head from the sheet, sending a title only when changed", async () => {
    answers.pr_merge = () => ({ merged: true, already: false, recovered: false });
    render(<MergeBox pr={pr} reviewedHead={head} readOnly={false} onChanged={() => {}} links={links} />);
    fireEvent.click(await screen.findByText("Merge…"));
    expect(screen.getByRole("dialog", { name: "Merge o/r #7" })).toBeTruthy();
    expect(screen.getByText("You reviewed c0ffee0. The merge is refused if the pull request changed since.")).toBeTruthy();
    fireEvent.click(screen.getByText("Squash and merge", { selector: "[data-merge-sheet] button" }));
    await waitFor(() => expect(calls.some((c) => c.name === "pr_merge")).toBe(true));
    expect(calls.find((c) => c.name === "pr_merge")!.args).toEqual({ key: pr.key, method: "squash", headSha: head, title: null, message: null });
    await waitFor(() => expect(useUi.getState().toasts.some((t: { message: string }) => t.message === "Merged")).toBe(true));
  });

  it("writes the settings still waiting to be saved before it merges or turns auto-merge on", async () => {
    // The back end reads the merge switch from the file: a switch turned on a moment ago is
    // written first, not a quarter of a second later.
    answers.pr_merge = () => ({ merged: true, already: false, recovered: false });
    answers.pr_merge_info = () => ({ ...info, canAutoMerge: true, autoMergeMethods: ["squash"] });
    answers.pr_auto_merge = () => ({ enabled: true, merged: false, already: false, recovered: false });
    const order = () => calls.map((c) => c.name).filter((n) => n === "settings_patch" || n === "pr_merge" || n === "pr_auto_merge");
    const { unmount } = render(<MergeBox pr={pr} reviewedHead={head} readOnly={false} onChanged={() => {}} links={links} />);
    fireEvent.click(await screen.findByText("Merge…"));
    act(() => useSettings.getState().update({ pullsAllowMerge: true }));
    fireEvent.click(screen.getByText("Squash and merge", { selector: "[data-merge-sheet] button" }));
    await waitFor(() => expect(order()).toContain("pr_merge"));
    expect(order()).toEqual(["settings_patch", "pr_merge"]);
    expect(calls.find((c) => c.name === "settings_patch")!.args).toEqual({ patch: { pullsAllowMerge: true } });
    unmount();

    calls.length = 0;
    render(<MergeBox pr={{ ...pr, capabilities: { autoMerge: true }, autoMerge: null }} reviewedHead={head} readOnly={false} onChanged={() => {}} links={links} />);
    fireEvent.click(await screen.findByText("Enable auto-merge…"));
    act(() => useSettings.getState().update({ pullsAllowMerge: true }));
    fireEvent.click(screen.getByText("Enable auto-merge", { selector: "[data-auto-merge-sheet] button" }));
    await waitFor(() => expect(order()).toContain("pr_auto_merge"));
    expect(order()).toEqual(["settings_patch", "pr_auto_merge"]);
  });

  it("offers only Reload after a merge whose outcome is open", async () => {
    answers.pr_merge = () => {
      throw new Error("network:merge-unknown: The code host did not confirm the merge. Not merged yet — wait a moment and reload before trying again.");
    };
    render(<MergeBox pr={pr} reviewedHead={head} readOnly={false} onChanged={() => {}} links={links} />);
    fireEvent.click(await screen.findByText("Merge…"));
    fireEvent.click(screen.getByText("Squash and merge", { selector: "[data-merge-sheet] button" }));
    expect(await screen.findByText("The code host did not confirm the merge. Not merged yet — wait a moment and reload before trying again.")).toBeTruthy();
    expect(screen.getByText("Reload", { selector: "[data-merge-sheet] button" })).toBeTruthy();
  });

  it("reads the merge information again when the review decision changes", async () => {
    answers.pr_merge_info = () => ({ ...info, state: "blocked", reasons: [{ code: "reviewRequired", message: "Review required" }] });
    const view = render(<MergeBox pr={{ ...pr, reviewDecision: "reviewRequired" }} reviewedHead={head} readOnly={false} onChanged={() => {}} links={links} />);
    expect((await screen.findAllByText("Review required")).length).toBeGreaterThan(0);
    answers.pr_merge_info = () => info;
    view.rerender(<MergeBox pr={{ ...pr, reviewDecision: "approved" }} reviewedHead={head} readOnly={false} onChanged={() => {}} links={links} />);
    await waitFor(() => expect((screen.getByText("Merge…") as HTMLButtonElement).disabled).toBe(false));
    expect(calls.filter((c) => c.name === "pr_merge_info").length).toBe(2);
  });

  it("asks again after 3, 6 and 12 seconds while the host is still checking, then stops", async () => {
    vi.useFakeTimers();
    try {
      answers.pr_merge_info = () => ({ ...info, state: "checking" });
      render(<MergeBox pr={pr} reviewedHead={head} readOnly={false} onChanged={() => {}} links={links} />);
      const asked = () => calls.filter((c) => c.name === "pr_merge_info").length;
      await act(async () => undefined);
      expect(asked()).toBe(1);
      for (const [wait, n] of [[2_999, 1], [1, 2], [6_000, 3], [12_000, 4], [60_000, 4]] as const) {
        await act(async () => void vi.advanceTimersByTime(wait));
        expect(asked()).toBe(n);
      }
      // A ready answer ends the retries, and a later "checking" starts them afresh.
      fireEvent.click(screen.getByText("Retry"));
      await act(async () => undefined);
      expect(asked()).toBe(5);
      await act(async () => void vi.advanceTimersByTime(3_000));
      expect(asked()).toBe(6);
    } finally {
      vi.useRealTimers();
    }
  });

  it("reads the merge information again when the checks' rollup changes, not when they are first read", async () => {
    const checks = (rollup: string) => act(() => useChecks.setState({ byKey: { [pr.key]: { result: { headSha: head, rollup, truncated: false, checks: [] }, checksError: null, loading: false } } }));
    render(<MergeBox pr={pr} reviewedHead={head} readOnly={false} onChanged={() => {}} links={links} />);
    await screen.findByText("Merge…");
    const asked = () => calls.filter((c) => c.name === "pr_merge_info").length;
    checks("pending");
    checks("pending");
    expect(asked()).toBe(1);
    checks("success");
    await waitFor(() => expect(asked()).toBe(2));
    act(() => useChecks.setState({ byKey: {} }));
  });

  it("is disabled with the new-commits reason when the head moved", async () => {
    render(<MergeBox pr={{ ...pr, headSha: "d".repeat(40) }} reviewedHead={head} readOnly={false} onChanged={() => {}} links={links} />);
    expect(await screen.findByText("New commits since you opened this pull request · show the new changes first")).toBeTruthy();
    expect((screen.getByText("Merge…") as HTMLButtonElement).disabled).toBe(true);
    // The host answered at another head than the one held: the pull request is read again.
    await waitFor(() => expect(calls.filter((c) => c.name === "pr_get").map((c) => c.args?.key)).toEqual([pr.key]));
  });

  it("names the failed required checks and leads to them", async () => {
    answers.pr_merge_info = () => ({ ...info, state: "blocked", reasons: [{ code: "checksFailing", message: "Some checks failed" }] });
    answers.pr_checks = () => ({ headSha: head, rollup: "failure", truncated: false, checks: [
      { id: "1", name: "build", state: "failure", required: true },
      { id: "2", name: "lint", state: "failure", required: false },
      { id: "3", name: "test", state: "success", required: true },
    ] });
    render(<MergeBox pr={pr} reviewedHead={head} readOnly={false} onChanged={() => {}} links={links} />);
    expect(await screen.findByText("Required: build")).toBeTruthy();
    fireEvent.click(screen.getByText("Checks ›"));
    expect(links.onShowChecks).toHaveBeenCalled();
    expect((screen.getByText("Merge…") as HTMLButtonElement).disabled).toBe(true);
  });

  it("turns auto-merge on at the opened head from its sheet, and not for a read-only sign-in", async () => {
    answers.pr_merge_info = () => ({ ...info, state: "blocked", reasons: [{ code: "review", message: "A review is required" }], canAutoMerge: true, autoMergeMethods: ["squash"] });
    answers.pr_auto_merge = () => ({ enabled: true, merged: false, already: false, recovered: false });
    const withAuto = { ...pr, capabilities: { autoMerge: true }, autoMerge: null };
    const { unmount } = render(<MergeBox pr={withAuto} reviewedHead={head} readOnly={true} onChanged={() => {}} links={links} />);
    expect((await screen.findByText("Enable auto-merge…") as HTMLButtonElement).disabled).toBe(true);
    unmount();
    render(<MergeBox pr={withAuto} reviewedHead={head} readOnly={false} onChanged={() => {}} links={links} />);
    fireEvent.click(await screen.findByText("Enable auto-merge…"));
    expect(screen.getByRole("dialog", { name: "Auto-merge o/r #7" })).toBeTruthy();
    fireEvent.click(screen.getByText("Enable auto-merge", { selector: "[data-auto-merge-sheet] button" }));
    await waitFor(() => expect(calls.some((c) => c.name === "pr_auto_merge")).toBe(true));
    expect(calls.find((c) => c.name === "pr_auto_merge")!.args).toEqual({ key: pr.key, enable: true, method: "squash", headSha: head, title: null, message: null });
    await waitFor(() => expect(useUi.getState().toasts.some((t: { message: string }) => t.message === "Auto-merge on")).toBe(true));
  });
});
