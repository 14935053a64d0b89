import { beforeEach, describe, expect, it } from "vitest";
import { CENTER_SHARE, EDGE_BAND, edgeBox, targetRects, zoneAt } from "./dropzones";
import { freshStage } from "./fixtures";
import { useStage } from "./store";

const box = { x: 0, y: 0, w: 1000, h: 600 };
const targets = [
  { id: "a", rect: { x: 0, y: 0, w: 497, h: 600 } },
  { id: "b", rect: { x: 503, y: 0, w: 497, h: 600 } },
];

describe("zoneAt", () => {
  it("uses 24 px edges and a 40 % centre", () => {
    expect(EDGE_BAND).toBe(24);
    expect(CENTER_SHARE).toBe(0.4);
  });

  it.each([
    ["inside the right edge band", { x: 980, y: 300 }, { edge: "right" }],
    ["just outside the band", { x: 975, y: 300 }, { target: "b", side: "right" }],
    ["the top-left corner picks the nearer side", { x: 5, y: 10 }, { edge: "left" }],
    ["the centre of a view", { x: 250, y: 300 }, { target: "a", side: "center" }],
    ["the edge of the centre area", { x: 149, y: 300 }, { target: "a", side: "left" }],
    ["the upper part of a view", { x: 250, y: 100 }, { target: "a", side: "top" }],
    ["the gutter", { x: 500, y: 300 }, null],
  ])("%s", (_n, p, want) => {
    expect(zoneAt(p, targets, box)).toEqual(want);
  });
});

describe("targets of the stage", () => {
  beforeEach(() => freshStage({ x: 64, y: 10, w: 1000, h: 600 }));

  it("lists every view in window coordinates, or only the maximized one", () => {
    const s = useStage.getState();
    s.addView("files");
    const t = targetRects(useStage.getState());
    expect(t.map((x) => x.id)).toEqual(["boards", "files"]);
    expect(t[0].rect.x).toBe(64);
    useStage.getState().toggleMaximize("files");
    expect(targetRects(useStage.getState())).toEqual([{ id: "files", rect: { x: 64, y: 10, w: 1000, h: 600 } }]);
    expect(edgeBox(useStage.getState())).toEqual({ x: 64, y: 10, w: 1000, h: 600 });
  });
});
