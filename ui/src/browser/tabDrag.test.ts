import { beforeEach, describe, expect, it } from "vitest";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import { dropMove } from "./tabDrag";
import { initBrowserViewState, viewStateOf, type ViewTab } from "./store";
import type { TabGroup } from "./groups";

// A view's list written compactly: "a b:g1 p!" (b in group g1, p pinned).
const tabs = (spec: string): ViewTab[] =>
  spec.split(" ").filter(Boolean).map((w) => {
    const [id, group] = w.replace("!", "").split(":");
    return { id, url: `https://${id}.example/`, title: id, session: { kind: "profile", id: "default" }, ...(w.endsWith("!") ? { pinned: true as const } : {}), ...(group ? { group } : {}) };
  });
const show = (view: string) => viewStateOf(view).tabs.map((t) => `${t.id}${t.group ? `:${t.group}` : ""}${t.pinned ? "!" : ""}`).join(" ");
const group = (id: string): TabGroup => ({ id, name: id, color: "blue" });

describe("dragging a tab onto another", () => {
  let one: string;
  let two: string;
  const put = (view: string, spec: string) =>
    useStage.getState().setViewState(view, { tabs: tabs(spec), groups: ["g1", "g2"].filter((g) => spec.includes(`:${g}`)).map(group), active: null });
  beforeEach(() => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    one = useStage.getState().addView("browser")!;
    two = useStage.getState().addView("browser")!;
  });

  it("puts the dragged tab at the target's place in the list without it", () => {
    // [list, dragged tab, target tab, list after]
    const cases: [string, string, string, string][] = [
      // Just before the target; onto its right-hand neighbour nothing changes.
      ["a b c", "c", "a", "c a b"],
      ["a b c", "a", "c", "b a c"],
      ["a b c", "a", "b", "a b c"],
      // Between two members it joins their group; among plain tabs it leaves its own.
      ["a b:g1 c:g1 d", "d", "c", "a b:g1 d:g1 c:g1"],
      ["a:g1 b:g1 c d", "a", "d", "b:g1 c a d"],
      // Pinned tabs stay first.
      ["p! a b", "b", "p", "p! b a"],
    ];
    for (const [list, what, target, want] of cases) {
      put(one, list);
      dropMove({ id: what, view: one }, one, target)?.();
      expect(show(one), `${list}: ${what} onto ${target}`).toBe(want);
    }
  });

  it("takes no drop onto the tab itself, from another view, or onto a tab that is not listed", () => {
    put(one, "a b");
    put(two, "x y");
    expect(dropMove({ id: "a", view: one }, one, "a")).toBeNull();
    expect(dropMove({ id: "a", view: one }, two, "y")).toBeNull();
    expect(dropMove({ id: "a", view: one }, one, "gone")).toBeNull();
    expect(dropMove({ id: "gone", view: one }, one, "b")).toBeNull();
    expect([show(one), show(two)]).toEqual(["a b", "x y"]);
  });
});
