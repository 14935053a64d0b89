import { describe, expect, test } from "vitest";
import type { ReviewThread } from "./reviewClient";
import { prPrompt, threadPrompt } from "./Threads";

const thread = (extra: Partial<ReviewThread>, body = "Please   rename\nthis"): ReviewThread => ({
  id: "t1", path: "src/a.ts", side: "right", line: 12, startLine: null, outdated: false, resolved: false,
  comments: [{ id: "c1", author: { login: "ada" }, body, createdAt: "", pending: false, canEdit: false, canDelete: false, url: "https://host/pr/7#c1" }],
  ...extra,
});

describe("the prompt of a review thread handed to an agent", () => {
  test("names the place, the pull request and the comment's link, and quotes the comment on one line", () => {
    expect(threadPrompt(thread({}), { number: 7, title: "Faster", url: "https://host/pr/7" }).split("\n")).toEqual([
      'Address this review thread on src/a.ts:12 of pull request #7 "Faster" (https://host/pr/7#c1):',
      "> Please rename this (ada)",
      "Read the PR and its threads with the kivo pull request actions (`kivo actions pulls`), make the change in this project, and tell me what you did. Reply on the PR only if I ask.",
    ]);
  });

  test("a thread on the whole pull request has no place; a long comment is cut at 600 characters", () => {
    const lines = threadPrompt(thread({ path: null, line: null }, "x".repeat(700)), { number: 7, title: "Faster" }).split("\n");
    expect(lines[0]).toBe('Address this review thread of pull request #7 "Faster" (https://host/pr/7#c1):');
    expect(lines[1]).toBe(`> ${"x".repeat(599)}… (ada)`);
  });
});

describe("the addresses the prompts name", () => {
  test("the pull request's prompt names the address it is given, and none without one", () => {
    expect(prPrompt({ number: 7, title: "Faster", url: "https://host/o/r/pulls/7" }).split("\n")[0])
      .toBe('Review pull request #7 "Faster" (https://host/o/r/pulls/7), open in kivo.');
    expect(prPrompt({ number: 7, title: "Faster", url: null }).split("\n")[0]).toBe('Review pull request #7 "Faster", open in kivo.');
  });

  test.each([
    ["a comment link on the pull request's host is named", "https://host/pr/7#c1", "https://host/pr/7", "https://host/pr/7#c1"],
    ["a comment link to another host gives way to the pull request's address", "https://elsewhere.example/x", "https://host/pr/7", "https://host/pr/7"],
    ["a comment link that is no address gives way too", "javascript:alert(1)", "https://host/pr/7", "https://host/pr/7"],
    ["a comment without a link names the pull request's address", "", "https://host/pr/7", "https://host/pr/7"],
  ])("%s", (_name, commentUrl, prUrl, named) => {
    const t = thread({});
    t.comments[0]!.url = commentUrl || undefined;
    expect(threadPrompt(t, { number: 7, title: "Faster", url: prUrl, host: "host" }).split("\n")[0])
      .toBe(`Address this review thread on src/a.ts:12 of pull request #7 "Faster" (${named}):`);
  });
});
