import { describe, expect, it } from "vitest";
import { modeOf } from "../components/SplitLayout";
import { pdfZoomStep } from "../components/FileTargetView";
import { projectAssetUrl, resolveInProject } from "./markdown";
import { safeLinkUrl } from "./pdf";

// The sanitiser is checked in sanitize.test.ts under jsdom, and in the real web view (tests/e2e/viewers.test.mjs).
describe("the Markdown renderer's paths", () => {
  it("makes asset addresses of project files", () => expect(projectAssetUrl("/p/", "a b.png")).toBe("kivoasset://localhost/%2Fp%2Fa%20b.png"));

  it.each([
    ["", "a.png", "a.png"],
    ["docs", "../a.png", "a.png"],
    ["docs", "./x/../b.png", "docs/b.png"],
    ["", "../a.png", null],
  ])("resolveInProject(%j, %j) is %j", (base, rel, out) => expect(resolveInProject(base, rel)).toBe(out));
});

describe("viewer helpers", () => {
  it.each([
    [0.9, 1, 1],
    [0.9, -1, 0.75],
    [3, 1, 3],
    [0.5, -1, 0.5],
    [1, 1, 1.25],
  ] as const)("PDF zoom from %f in direction %i is %f", (scale, dir, next) => expect(pdfZoomStep(scale, dir)).toBe(next));

  it.each([
    ["https://example.com/a", "https://example.com/a"],
    ["http://x.test/", "http://x.test/"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    [42, null],
  ])("safeLinkUrl(%j) is %j", (value, out) => expect(safeLinkUrl(value)).toBe(out));

  const markdown = { id: "markdown", modes: ["source", "split", "preview"] as ("source" | "split" | "preview")[], defaultMode: "split" as const };
  it.each([
    [undefined, undefined, "split"],
    ["preview", undefined, "preview"],
    [undefined, { markdown: "source" as const }, "source"],
    ["bogus", { markdown: "preview" as const }, "preview"],
  ])("mode with key %j and last choices %j is %s", (key, last, mode) => expect(modeOf(markdown, key, last)).toBe(mode));
});
