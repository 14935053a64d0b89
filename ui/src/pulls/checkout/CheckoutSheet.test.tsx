import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const calls: { name: string; args: Record<string, unknown> | undefined }[] = [];
const answers: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {};
vi.mock("../../native", () => ({
  inDesktopShell: true,
  invokeCommand: (name: string, args?: Record<string, unknown>) => {
    calls.push({ name, args });
    try {
      return Promise.resolve(answers[name]!(args));
    } catch (e) {
      return Promise.reject(e);
    }
  },
}));

import { useUi } from "../../shell/stores/ui";
import { CheckoutSheet } from "./CheckoutSheet";
import { useCheckedOut, type CheckoutInfo } from "./client";

const head = "c0ffee0000000000000000000000000000000007";
const base: CheckoutInfo = {
  local: true, repoDir: "/p/app", current: "main", dirty: 0, busy: null, branch: "pr/5", branchState: "none",
  worktreePath: "/p/app-pr-5", crossRepo: false,
};
const sheet = (extra: { reviewedHead?: string | null; file?: string | null; onClose?: () => void } = {}) =>
  render(<CheckoutSheet prKey="h/o/r#5" root="/p/app" repo="" onClose={extra.onClose ?? (() => {})} reviewedHead={extra.reviewedHead} file={extra.file} />);
const radio = (mode: "branch" | "worktree") =>
  document.querySelector(`[data-checkout-mode="${mode}"] input`) as HTMLInputElement;
const run = () => document.querySelector("[data-checkout-run]") as HTMLButtonElement;

describe("the checkout sheet", () => {
  beforeEach(() => {
    calls.length = 0;
    useCheckedOut.setState({ byKey: {} });
    useUi.setState({ toasts: [] });
  });
  afterEach(cleanup);

  it.each([
    [{ busy: "rebase" }, "A rebase is in progress in this repository"],
    [{ dirty: 3 }, "3 changed files. Commit or stash them first"],
    [{ dirty: 1 }, "1 changed file. Commit or stash them first"],
  ])("opens in worktree mode with the branch option closed for %o", async (over, text) => {
    answers.pr_checkout_info = () => ({ ...base, ...over });
    sheet();
    expect(await screen.findByText(text)).toBeTruthy();
    expect(radio("branch").disabled).toBe(true);
    expect(radio("worktree").checked).toBe(true);
    expect(screen.getByText("Branch in app")).toBeTruthy();
    expect(run().disabled).toBe(false);
  });

  it("shows the branch-state notes only while the name is the suggested one", async () => {
    answers.pr_checkout_info = () => ({ ...base, branchState: "diverged", crossRepo: true });
    sheet();
    const note = "This branch exists with other commits. Choose another name.";
    expect(await screen.findByText(note)).toBeTruthy();
    expect(screen.getByText("Switches from main")).toBeTruthy();
    expect(screen.getByText("From a fork: Git hooks are not run, and no upstream is set.")).toBeTruthy();
    const field = screen.getByLabelText("Branch name");
    fireEvent.change(field, { target: { value: "pr/5-mine" } });
    expect(screen.queryByText(note)).toBeNull();
    fireEvent.change(field, { target: { value: "pr/5" } });
    expect(screen.getByText(note)).toBeTruthy();
    fireEvent.change(field, { target: { value: "  " } });
    expect(run().disabled).toBe(true);
  });

  it("with both ways closed keeps the worktree mode and lets the back end say why", async () => {
    answers.pr_checkout_info = () => ({ ...base, dirty: 2, worktreePath: null, current: null });
    answers.pr_checkout = () => {
      throw new Error("bad:no free folder next to the repository");
    };
    sheet();
    expect(await screen.findByText("No free folder next to the repository")).toBeTruthy();
    expect(radio("branch").disabled).toBe(true);
    expect(radio("worktree").disabled).toBe(true);
    expect(radio("worktree").checked).toBe(true);
    expect(run().disabled).toBe(false);
    fireEvent.click(run());
    expect((await screen.findByRole("alert")).textContent).toBe("no free folder next to the repository");
    expect(calls.at(-1)).toEqual({ name: "pr_checkout", args: { key: "h/o/r#5", root: "/p/app", repo: "", mode: "worktree", branch: "pr/5" } });
  });

  it("shows a refusal without its reason prefix, and a load failure in place of the form", async () => {
    answers.pr_checkout_info = () => base;
    answers.pr_checkout = () => {
      throw new Error("bad:exists: Branch pr/5 already exists. Choose another name.");
    };
    sheet();
    fireEvent.click(await screen.findByText("Check out"));
    expect((await screen.findByRole("alert")).textContent).toBe("Branch pr/5 already exists. Choose another name.");
    cleanup();
    answers.pr_checkout_info = () => {
      throw new Error("bad:the repository is not in an open project");
    };
    sheet();
    expect((await screen.findByRole("alert")).textContent).toBe("the repository is not in an open project");
    expect(screen.queryByLabelText("Branch name")).toBeNull();
  });

  it("a newer head than the reviewed one keeps the sheet open with only Close", async () => {
    answers.pr_checkout_info = () => base;
    answers.pr_checkout = () => ({ branch: "pr/5", path: "/p/app", sha: "beef".repeat(10), upstream: "origin/topic" });
    const onClose = vi.fn();
    sheet({ reviewedHead: head, onClose });
    fireEvent.click(await screen.findByText("Check out"));
    const note = await screen.findByRole("status");
    expect(note.textContent).toBe("Checked out pr/5 at beefbee, which is newer than what you reviewed (c0ffee0).");
    expect(note.hasAttribute("data-checkout-newer")).toBe(true);
    expect(run()).toBeNull();
    expect(screen.getByText("Close")).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    expect(useCheckedOut.getState().byKey["h/o/r#5"]).toEqual({ root: "/p/app", repo: "", branch: "pr/5", sha: "beef".repeat(10), mode: "branch", path: "/p/app" });
  });

  it.each([
    ["branch", null, "Checked out pr/5", undefined],
    ["worktree", null, "Checked out pr/5 in /p/app-pr-5", "Open as project"],
    ["worktree", "src/a.ts", "Checked out pr/5 in /p/app-pr-5", "Open in Files"],
  ] as const)("in %s mode with file %s the toast reads %j with %s", async (mode, file, text, action) => {
    answers.pr_checkout_info = () => base;
    answers.pr_checkout = () => ({ branch: "pr/5", path: mode === "worktree" ? "/p/app-pr-5" : "/p/app", sha: head, upstream: null });
    const onClose = vi.fn();
    const shown: { text: string; action?: string }[] = [];
    const stop = useUi.subscribe((s) => {
      for (const t of s.toasts) if (!shown.some((x) => x.text === t.message)) shown.push({ text: t.message, action: t.action?.label });
    });
    sheet({ reviewedHead: head, file, onClose });
    await screen.findByText("Check out");
    // The modes come with the checkout facts, which may answer after the button shows.
    await waitFor(() => expect(radio("worktree")).not.toBeNull());
    if (mode === "worktree") fireEvent.click(radio("worktree"));
    await act(async () => fireEvent.click(run()));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    stop();
    expect(shown).toContainEqual({ text, action });
  });
});
