import { expect, test } from "vitest";
import { labelsChange, swatch } from "./LabelsEditor";

// What the labels editor sends: the labels only when the set changed (order aside), the
// milestone only when it moved, a cleared milestone as null.
test.each([
  ["the same set in another order", ["a", "b"], ["b", "a"], "3", "3", { labels: null, setMilestone: false, milestone: null, changed: false }],
  ["one label more", ["a"], ["a", "b"], null, null, { labels: ["a", "b"], setMilestone: false, milestone: null, changed: true }],
  ["every label removed", ["a"], [], null, null, { labels: [], setMilestone: false, milestone: null, changed: true }],
  ["the milestone alone", ["a"], ["a"], null, "3", { labels: null, setMilestone: true, milestone: "3", changed: true }],
  ["the milestone cleared", [], [], "3", null, { labels: null, setMilestone: true, milestone: null, changed: true }],
])("%s", (_what, before, after, was, now, want) => expect(labelsChange(before, after, was, now)).toEqual(want));

test("a colour shows only as six hexadecimal digits", () => {
  expect(swatch("d73a4a")).toBe("#d73a4a");
  expect(swatch("FFaa00")).toBe("#FFaa00");
  for (const odd of [null, undefined, "", "fff", "#d73a4a", "red", "d73a4a0"]) expect(swatch(odd)).toBeUndefined();
});
