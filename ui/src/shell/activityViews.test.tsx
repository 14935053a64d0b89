import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fileTarget, registerTargetMatcher } from "./stores/activity";
import { fileShown, marksView, viewsInUse } from "./activityViews";
import { freshStage } from "./stage/fixtures";
import { useStage } from "./stage";
import { fileTargetScore } from "../files/views";

beforeEach(() => freshStage());
// The files area registers how its views match a file; they keep it in their own state.
beforeAll(() => registerTargetMatcher("file", fileTargetScore));

describe("activity marks on the stage", () => {
  it("orders the focused view first and marks the files view showing the file", () => {
    const st = useStage.getState();
    const a = st.addView("files", { root: "/p", state: { byRoot: { "/p": { kind: "file", root: "/p", path: "a.md", canvas: null } } } })!;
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

describe("the chip", () => {
  it("shows now, and last dimmed", async () => {
    const { render, screen, cleanup } = await import("@testing-library/react");
    const { ActivityChip } = await import("./ActivityChip");
    const { container } = render(<ActivityChip face={{ name: "Codex", verb: "Pushed", target: "kivo", color: "#f00", more: 1 }} />);
    expect(container.querySelector("[data-activity-chip]")?.getAttribute("data-activity-chip")).toBe("now");
    expect(screen.getByText("Codex +1")).toBeTruthy();
    cleanup();
    const dim = render(<ActivityChip face={{ name: "Codex", verb: "Pushed", target: "kivo", color: null, more: 0, dim: true }} />);
    expect(dim.container.querySelector("[data-activity-chip]")?.getAttribute("data-activity-chip")).toBe("last");
    expect((dim.container.querySelector("[data-activity-chip]") as HTMLElement).style.opacity).toBe("0.6");
  });
});
