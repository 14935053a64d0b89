import { beforeEach, describe, expect, it } from "vitest";
import { fileTarget } from "./activity";
import { fileShown, marksView, viewsInUse } from "./activityViews";
import { freshStage } from "./stage/fixtures";
import { useStage } from "./stage";

beforeEach(() => freshStage());

describe("activity marks on the stage", () => {
  it("orders the focused view first and marks the files view showing the file", () => {
    const st = useStage.getState();
    const a = st.addView("files", { root: "/p", state: { byRoot: { "/p": { selected: "a.md" } } } })!;
    const b = st.addView("files", { root: "/p", state: { byRoot: {} } })!;
    useStage.getState().focus(b);
    expect(viewsInUse().map((v) => v.id).slice(0, 2)).toEqual([b, a]);
    expect(marksView(a, fileTarget("/p", "a.md"))).toBe(true);
    expect(marksView(b, fileTarget("/p", "a.md"))).toBe(false);
    expect(fileShown("/p", "a.md")).toBe(true);
    expect(fileShown("/p", "b.md")).toBe(false);
    useStage.getState().closeView(a);
    expect(fileShown("/p", "a.md")).toBe(false);
  });
});
