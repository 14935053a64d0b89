import { describe, expect, it } from "vitest";
import { messageOf, sendFailureText } from "./sending";

describe("messageOf", () => {
  it("gives the sentence without the error's kind or a marker meant for programs", () => {
    const cases: [unknown, string][] = [
      [new Error("bad:Request changes needs a summary"), "Request changes needs a summary"],
      [
        new Error("bad:not-supported: this code host deletes a review comment only with its review; delete it on the code host"),
        "this code host deletes a review comment only with its review; delete it on the code host",
      ],
      ["network:state-unknown: the host did not answer", "the host did not answer"],
      ["notfound:the conversation is gone", "the conversation is gone"],
      // A marker's words inside the sentence stay.
      ["bad:this is not-supported: here", "this is not-supported: here"],
      ["plain text", "plain text"],
    ];
    for (const [e, want] of cases) expect(messageOf(e)).toBe(want);
    expect(sendFailureText(new Error("bad:this code host has no file comments"))).toBe(
      "Comment not sent: this code host has no file comments",
    );
  });
});
