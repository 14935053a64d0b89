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
