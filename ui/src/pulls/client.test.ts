import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: { name: string; args: Record<string, unknown> | undefined }[] = [];
vi.mock("../native", () => ({
  inDesktopShell: true,
  invokeCommand: (name: string, args?: Record<string, unknown>) => {
    calls.push({ name, args });
    return Promise.resolve(name === "pr_accounts_list" ? [{ id: "a1", kind: "github", host: "github.com", login: "me" }] : null);
  },
}));

import { pullsClient } from "./client";
import { knownAccounts } from "./knownAccounts";

const K = "github.com/o/r#5";
const channel = { id: 7 };
const anchor = { path: "a.ts", file: true };
const draft = { clientId: "c1", anchor, body: "x", mode: "review", headSha: "abc" };
const reply = { ...draft, anchor: null, inReplyTo: "t1" };

// Each method, what it is called with, and the command and arguments the back end receives.
const cases: [string, () => Promise<unknown>, string, Record<string, unknown> | undefined][] = [
  ["accounts", () => pullsClient.accounts(), "pr_accounts_list", undefined],
  ["addToken", () => pullsClient.addToken({ kind: "bitbucket", host: "bitbucket.org", token: "t0k", username: "me", org: null }),
    "pr_account_add_token", { kind: "bitbucket", host: "bitbucket.org", token: "t0k", username: "me", org: null }],
  ["useGhCli", () => pullsClient.useGhCli("github.com"), "pr_account_use_gh_cli", { host: "github.com" }],
  ["deviceStart", () => pullsClient.deviceStart("azure", "dev.azure.com", "acme", channel), "pr_account_device_start",
    { kind: "azure", host: "dev.azure.com", org: "acme", onEvent: channel }],
  ["deviceCancel", () => pullsClient.deviceCancel("f1"), "pr_account_device_cancel", { flowId: "f1" }],
  ["oauthStart", () => pullsClient.oauthStart("gitea", "git.example.com", "cid", null), "pr_account_oauth_start",
    { kind: "gitea", host: "git.example.com", clientId: "cid", port: null }],
  ["oauthCancel", () => pullsClient.oauthCancel("git.example.com"), "pr_account_oauth_cancel", { host: "git.example.com" }],
  ["remove", () => pullsClient.remove("a1"), "pr_account_remove", { accountId: "a1" }],
  ["check", () => pullsClient.check("a1"), "pr_account_check", { accountId: "a1" }],
  ["probe", () => pullsClient.probe("gitlab", "https://gl.example.com"), "pr_server_probe", { kind: "gitlab", baseUrl: "https://gl.example.com" }],
  ["deviceHosts", () => pullsClient.deviceHosts(), "pr_device_hosts", undefined],
  ["get without a stamp", () => pullsClient.get(K), "pr_get", { key: K, ifChanged: null, since: null }],
  ["get with a stamp", () => pullsClient.get(K, { updatedAt: "2026-03-01T10:00:00Z", headSha: "abc" }), "pr_get",
    { key: K, ifChanged: true, since: { updatedAt: "2026-03-01T10:00:00Z", headSha: "abc" } }],
  ["reposResolve", () => pullsClient.reposResolve("/p/app"), "pr_repos_resolve", { root: "/p/app" }],
  ["setViewed", () => pullsClient.setViewed(K, "a.ts", true, "b1"), "pr_viewed_set", { key: K, path: "a.ts", viewed: true, blobSha: "b1" }],
  ["setViewedMany", () => pullsClient.setViewedMany(K, [{ path: "a.ts", blobSha: null }], false), "pr_viewed_set_many",
    { key: K, files: [{ path: "a.ts", blobSha: null }], viewed: false }],
  ["threads", () => pullsClient.threads(K), "pr_threads", { key: K }],
  ["timeline", () => pullsClient.timeline(K), "pr_timeline", { key: K }],
  ["refsPrune", () => pullsClient.refsPrune("/p/app", ".", true), "pr_refs_prune", { root: "/p/app", repo: ".", dryRun: true }],
  ["reviewGet", () => pullsClient.reviewGet(K), "pr_review_get", { key: K }],
  ["commentAdd", () => pullsClient.commentAdd(K, "c1", anchor, "hi", "single", null, "abc"), "pr_comment_add",
    { key: K, clientId: "c1", anchor, body: "hi", mode: "single", inReplyTo: null, headSha: "abc" }],
  ["commentEdit", () => pullsClient.commentEdit(K, "t1", "m1", "edited"), "pr_comment_edit", { key: K, threadId: "t1", commentId: "m1", body: "edited" }],
  ["commentDelete", () => pullsClient.commentDelete(K, "t1", "m1"), "pr_comment_delete", { key: K, threadId: "t1", commentId: "m1" }],
  ["threadResolve", () => pullsClient.threadResolve(K, "t1", false), "pr_thread_resolve", { key: K, threadId: "t1", resolved: false }],
  ["reviewSubmit", () => pullsClient.reviewSubmit(K, "approve", "", null), "pr_review_submit", { key: K, event: "approve", body: "", reviewedHead: null }],
  ["reviewDiscard", () => pullsClient.reviewDiscard(K), "pr_review_discard", { key: K }],
  ["outboxList", () => pullsClient.outboxList(K), "pr_outbox_list", { key: K }],
  ["outboxCount", () => pullsClient.outboxCount("a1"), "pr_outbox_count", { accountId: "a1" }],
  ["draftSave without a reply", () => pullsClient.draftSave(K, draft), "pr_draft_save",
    { key: K, entry: { ...draft, inReplyTo: null } }],
  ["draftSave of a reply", () => pullsClient.draftSave(K, reply), "pr_draft_save",
    { key: K, entry: { ...draft, anchor: null, inReplyTo: "t1" } }],
  ["outboxRetry", () => pullsClient.outboxRetry(K, "c1"), "pr_outbox_retry", { key: K, clientId: "c1" }],
  ["outboxDrop", () => pullsClient.outboxDrop(K, "c1"), "pr_outbox_drop", { key: K, clientId: "c1" }],
  ["checks", () => pullsClient.checks(K), "pr_checks", { key: K }],
  ["checkUrl", () => pullsClient.checkUrl(K, "https://ci.example.com/1"), "pr_check_url", { key: K, url: "https://ci.example.com/1" }],
  ["mergeInfo", () => pullsClient.mergeInfo(K), "pr_merge_info", { key: K }],
  ["merge", () => pullsClient.merge(K, "squash", "abc", "T", null), "pr_merge", { key: K, method: "squash", headSha: "abc", title: "T", message: null }],
  ["autoMerge on", () => pullsClient.autoMerge(K, true, "merge", "abc", null, "M"), "pr_auto_merge",
    { key: K, enable: true, method: "merge", headSha: "abc", title: null, message: "M" }],
  ["autoMerge off", () => pullsClient.autoMerge(K, false, null, null, null, null), "pr_auto_merge",
    { key: K, enable: false, method: null, headSha: null, title: null, message: null }],
  ["setState", () => pullsClient.setState(K, "ready"), "pr_set_state", { key: K, change: "ready" }],
  ["edit", () => pullsClient.edit(K, { title: "New", baseTitle: "Old" }), "pr_edit", { key: K, edit: { title: "New", baseTitle: "Old" } }],
  ["peopleSearch", () => pullsClient.peopleSearch(K, "reviewers", "al"), "pr_people_search", { key: K, role: "reviewers", query: "al" }],
  ["peopleSet", () => pullsClient.peopleSet(K, "assignees", ["al"], ["bo"]), "pr_people_set", { key: K, role: "assignees", add: ["al"], remove: ["bo"] }],
  ["rerequestReview", () => pullsClient.rerequestReview(K, "al"), "pr_rerequest_review", { key: K, login: "al" }],
  ["labelsOptions", () => pullsClient.labelsOptions(K), "pr_labels_options", { key: K }],
  ["labelsSet", () => pullsClient.labelsSet(K, null, true, null), "pr_labels_set", { key: K, labels: null, setMilestone: true, milestone: null }],
  ["issueSearch", () => pullsClient.issueSearch(K, "12"), "pr_issue_search", { key: K, query: "12" }],
  ["checkoutInfo", () => pullsClient.checkoutInfo(K, "/p/app", "."), "pr_checkout_info", { key: K, root: "/p/app", repo: "." }],
  ["checkout", () => pullsClient.checkout(K, "/p/app", ".", "worktree", "pr/5"), "pr_checkout",
    { key: K, root: "/p/app", repo: ".", mode: "worktree", branch: "pr/5" }],
  ["rangeInfo", () => pullsClient.rangeInfo(K, null, null), "pr_range_info", { key: K, root: null, repo: null }],
  ["rangeFiles", () => pullsClient.rangeFiles(K, "f00", "/p/app", "."), "pr_range_files", { key: K, from: "f00", root: "/p/app", repo: "." }],
  ["rangeDiff", () => pullsClient.rangeDiff(K, "f00", null, "/p/app", "."), "pr_range_diff", { key: K, from: "f00", path: null, root: "/p/app", repo: "." }],
  ["projectsStatus", () => pullsClient.projectsStatus(["/p/app"], true), "pr_projects_status", { roots: ["/p/app"], force: true }],
  ["authDiagnostics", () => pullsClient.authDiagnostics(), "pr_auth_diagnostics", undefined],
  ["createInfo", () => pullsClient.createInfo("/p/app", ".", null), "pr_create_info", { root: "/p/app", repo: ".", base: null }],
  ["create", () => pullsClient.create("/p/app", ".", { base: "main", title: "T" }), "pr_create", { root: "/p/app", repo: ".", req: { base: "main", title: "T" } }],
];

describe("the pulls client", () => {
  beforeEach(() => {
    calls.length = 0;
  });

  it.each(cases)("%s calls its one command with its arguments", async (_name, call, command, args) => {
    await call();
    expect(calls).toEqual([{ name: command, args }]);
  });

  it("notes the accounts it lists for the link handler", async () => {
    await pullsClient.accounts();
    expect(knownAccounts()).toEqual([{ id: "a1", kind: "github", host: "github.com", login: "me" }]);
  });
});
