/** The checkout commands as the sheet calls them. */
import { invokeCommand } from "../../native";

export interface CheckoutInfo {
  local: boolean;
  repoDir: string | null;
  current: string | null;
  dirty: number;
  busy: string | null;
  branch: string;
  branchState: "none" | "foreign" | "unknown" | "same" | "behind" | "diverged";
  worktreePath: string | null;
  crossRepo: boolean;
}

export interface CheckoutResult {
  branch: string;
  path: string;
  sha: string;
  upstream: string | null;
}

export const checkoutClient = {
  info: (key: string, root: string, repo: string) => invokeCommand<CheckoutInfo>("pr_checkout_info", { key, root, repo }),
  checkout: (key: string, root: string, repo: string, mode: "branch" | "worktree", branch: string) =>
    invokeCommand<CheckoutResult>("pr_checkout", { key, root, repo, mode, branch }),
};
