import { beforeEach, describe, expect, it } from "vitest";
import { useStage } from "../shell/stage/store";
import { freshStage } from "../shell/stage/fixtures";
import { openTab } from "./model";
import { getPullsView, initPullsViewState, updatePullsView } from "./view";

beforeEach(() => freshStage());

describe("a Pull Requests view's state", () => {
  it("lives in the view record for a view on the stage, repaired on read", () => {
    const id = useStage.getState().addView("git", { root: null, state: { tabs: ["a", "a", 3], active: "zz" } })!;
    expect(getPullsView(id)).toMatchObject({ tabs: ["a"], active: null, scope: { kind: "all" }, mode: "project" });
    updatePullsView(id, (s) => openTab(s, "b"));
    expect((useStage.getState().views[id]!.state as { tabs: string[]; active: string }).tabs).toEqual(["a", "b"]);
    expect(getPullsView(id).active).toBe("b");
  });

  it("lives in the page for an id the stage does not hold", () => {
    expect(getPullsView("surface")).toEqual(initPullsViewState());
    updatePullsView("surface", (s) => openTab(s, "k"));
    expect(getPullsView("surface")).toMatchObject({ tabs: ["k"], active: "k" });
    expect(useStage.getState().views.surface).toBeUndefined();
  });
});

describe("a pull request opened from a notice", () => {
  it("goes to the pulls view used last among those placed here", async () => {
    const { openPr } = await import("./inbox/notifier");
    // Two views placed on the stage, made pulls views (the stage's test table has no pulls app).
    const add = () => {
      const id = useStage.getState().addView("terminal", { root: null, state: initPullsViewState() as unknown as Record<string, unknown> })!;
      useStage.setState((s) => ({ views: { ...s.views, [id]: { ...s.views[id]!, app: "pulls" } } }));
      return id;
    };
    const first = add();
    const second = add();
    expect(first && second && first !== second).toBe(true);
    useStage.getState().focus(first);
    await openPr("h/o/r#3");
    expect(getPullsView(first)).toMatchObject({ tabs: ["h/o/r#3"], active: "h/o/r#3" });
    expect(getPullsView(second).tabs).toEqual([]);
    expect(useStage.getState().focused).toBe(first);
    useStage.getState().focus(second);
    await openPr("h/o/r#4");
    expect(getPullsView(second).active).toBe("h/o/r#4");
    expect(getPullsView(first).tabs).toEqual(["h/o/r#3"]);
  });
});
