import { describe, expect, it } from "vitest";
import { createErrorText, pushOffer, templateUsed, titleLine } from "./CreateForm";
import { explainFailure } from "../model";

describe("the create form's push offer", () => {
  it.each([
    [{ pushed: false, unpushed: 0, problem: null }, { setUpstream: true, text: "Push the branch first." }],
    [{ pushed: true, unpushed: 1, problem: null }, { setUpstream: false, text: "1 commit is not pushed yet." }],
    [{ pushed: true, unpushed: 3, problem: null }, { setUpstream: false, text: "3 commits are not pushed yet." }],
    [{ pushed: true, unpushed: 0, problem: null }, null],
    // A problem blocks creating whatever is pushed: no push is offered beside it.
    [{ pushed: false, unpushed: 0, problem: "Check out a branch first (HEAD is detached)" }, null],
  ])("%o offers %o", (info, offer) => {
    expect(pushOffer(info)).toEqual(offer);
  });

  it("words the back end's needs-push refusal as an instruction and leaves others alone", () => {
    expect(createErrorText("needs-push: push the branch first")).toBe("Push the branch first: push the branch first");
    expect(createErrorText("unknown base branch dev")).toBe("unknown base branch dev");
  });
});

describe("a refused create as the form shows it", () => {
  it.each([
    ["bad:needs-push: push the branch first", "Push the branch first: push the branch first"],
    ["auth:no account connected for h", "Sign-in rejected: no account connected for h. Reconnect in Settings \u203a Code hosting."],
    ["network:state-unknown: The code host did not answer. Check the repository before trying again.",
      "Network: The code host did not answer. Check the repository before trying again."],
    ["bad:not-supported: create the pull request on the web for this host", "create the pull request on the web for this host"],
    ["bad:unknown base branch dev", "unknown base branch dev"],
  ])("%s", (text, said) => {
    expect(createErrorText(explainFailure(new Error(text)))).toBe(said);
  });
});

describe("a title as the form takes it", () => {
  it.each([
    ["Add login page", "Add login page"],
    // Line ends of a paste become spaces: the host takes one line.
    ["Add\nlogin\r\npage\r", "Add login page "],
    ["x".repeat(256), "x".repeat(256)],
    ["x".repeat(257), "x".repeat(256)],
    // Counted in characters, not UTF-16 units: 256 emoji fit.
    ["😀".repeat(257), "😀".repeat(256)],
  ])("%j", (typed, kept) => {
    expect(titleLine(typed)).toBe(kept);
  });
});

describe("the template the description names", () => {
  const two = [{ subject: "B", body: "" }, { subject: "A", body: "" }];
  it.each([
    ["a template's text", { templatePath: ".gitea/pull_request_template.md", body: "## Why\n", commits: two, commitSummary: "- A\n- B" }, ".gitea/pull_request_template.md"],
    // A template of blank lines: the description is the commits', and no template is named.
    ["the commit list", { templatePath: "pull_request_template.md", body: "- A\n- B", commits: two, commitSummary: "- A\n- B" }, null],
    ["one commit's body", { templatePath: "pull_request_template.md", body: "Why", commits: [{ subject: "S", body: " Why\n" }], commitSummary: "- S" }, null],
    ["no template", { templatePath: null, body: "- A\n- B", commits: two, commitSummary: "- A\n- B" }, null],
  ])("%s", (_, info, named) => {
    expect(templateUsed(info)).toBe(named);
  });
});
