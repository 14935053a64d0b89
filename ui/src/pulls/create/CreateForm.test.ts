import { describe, expect, it } from "vitest";
import { createErrorText, pushOffer } from "./CreateForm";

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
