import { describe, expect, it } from "vitest";
import { countAfter, firstAfter } from "./NewChanges";

const commits = ["a1", "b2", "c3"].map((sha) => ({ sha, title: sha, body: "", authoredAt: "2026-03-01T09:00:00Z" }));

describe("the commits after the opened head", () => {
  it.each([
    ["the first of two new ones", "a1", "b2", 2],
    ["none after the newest", "c3", undefined, 0],
    ["an old head gone after a force-push", "zz", undefined, null],
  ])("%s", (_, from, first, count) => {
    expect(firstAfter(commits, from)).toBe(first);
    expect(countAfter(commits, from)).toBe(count);
  });
});
