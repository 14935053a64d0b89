import { beforeEach, describe, expect, it } from "vitest";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import { dropMove, type Dragged, type DropTarget } from "./tabDrag";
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

describe("dragging tabs and groups", () => {
  let one: string;
  let two: string;
  beforeEach(() => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    one = useStage.getState().addView("browser")!;
    two = useStage.getState().addView("browser")!;
  });

  it("moves what is dropped where the drop says", () => {
    // [first view's list, second view's list, what is dragged, where it is dropped, first after, second after]
    type Case = [string, string, (v: { one: string; two: string }) => Dragged, (v: { one: string; two: string }) => DropTarget, string, string];
    const cases: Case[] = [
      // Before the target tab; onto its right-hand neighbour nothing changes.
      ["a b c", "", (v) => ({ kind: "tab", id: "c", view: v.one }), (v) => ({ kind: "tab", id: "a", view: v.one }), "c a b", ""],
      ["a b c", "", (v) => ({ kind: "tab", id: "a", view: v.one }), (v) => ({ kind: "tab", id: "b", view: v.one }), "a b c", ""],
      // Between two members it joins their group; between plain tabs it leaves its own.
      ["a b:g1 c:g1 d", "", (v) => ({ kind: "tab", id: "d", view: v.one }), (v) => ({ kind: "tab", id: "c", view: v.one }), "a b:g1 d:g1 c:g1", ""],
      ["a:g1 b:g1 c d", "", (v) => ({ kind: "tab", id: "a", view: v.one }), (v) => ({ kind: "tab", id: "d", view: v.one }), "b:g1 c a d", ""],
      // On a group's chip: before its first tab, outside the group.
      ["a b:g1 c:g1", "", (v) => ({ kind: "tab", id: "a", view: v.one }), (v) => ({ kind: "group", id: "g1", view: v.one }), "a b:g1 c:g1", ""],
      ["b:g1 c:g1 a", "", (v) => ({ kind: "tab", id: "a", view: v.one }), (v) => ({ kind: "group", id: "g1", view: v.one }), "a b:g1 c:g1", ""],
      // At the empty end.
      ["a b c", "", (v) => ({ kind: "tab", id: "a", view: v.one }), (v) => ({ kind: "end", view: v.one }), "b c a", ""],
      // Into another view, before the target, without its group.
      ["a b:g1 c:g1", "x y", (v) => ({ kind: "tab", id: "b", view: v.one }), (v) => ({ kind: "tab", id: "y", view: v.two }), "a c:g1", "x b y"],
      ["a b", "x", (v) => ({ kind: "tab", id: "a", view: v.one }), (v) => ({ kind: "end", view: v.two }), "b", "x a"],
      // A whole group before a tab, before another group, or at the end.
      ["a b c:g1 d:g1", "", (v) => ({ kind: "group", id: "g1", view: v.one }), (v) => ({ kind: "tab", id: "a", view: v.one }), "c:g1 d:g1 a b", ""],
      ["a:g2 b:g2 c:g1", "", (v) => ({ kind: "group", id: "g1", view: v.one }), (v) => ({ kind: "group", id: "g2", view: v.one }), "c:g1 a:g2 b:g2", ""],
      ["c:g1 d:g1 a b", "", (v) => ({ kind: "group", id: "g1", view: v.one }), (v) => ({ kind: "end", view: v.one }), "a b c:g1 d:g1", ""],
      // A group stays behind the pinned tabs.
      ["p! a c:g1", "", (v) => ({ kind: "group", id: "g1", view: v.one }), (v) => ({ kind: "tab", id: "p", view: v.one }), "p! c:g1 a", ""],
    ];
    for (const [first, second, what, where, wantFirst, wantSecond] of cases) {
      const groups = ["g1", "g2"].filter((g) => first.includes(`:${g}`)).map(group);
      useStage.getState().setViewState(one, { tabs: tabs(first), groups, active: null });
      useStage.getState().setViewState(two, { tabs: tabs(second), groups: [], active: null });
      const v = { one, two };
      dropMove(what(v), where(v))?.();
      expect([show(one), show(two)], `${first} | ${second}: ${JSON.stringify(what(v))} onto ${JSON.stringify(where(v))}`).toEqual([wantFirst, wantSecond]);
    }
  });

  it("refuses drops that mean nothing", () => {
    useStage.getState().setViewState(one, { tabs: tabs("a b:g1"), groups: [group("g1")], active: null });
    useStage.getState().setViewState(two, { tabs: tabs("x"), groups: [], active: null });
    expect(dropMove({ kind: "tab", id: "a", view: one }, { kind: "tab", id: "a", view: one })).toBeNull();
    expect(dropMove({ kind: "group", id: "g1", view: one }, { kind: "group", id: "g1", view: one })).toBeNull();
    // A group does not leave its view, and a target that is not there takes nothing.
    expect(dropMove({ kind: "group", id: "g1", view: one }, { kind: "tab", id: "x", view: two })).toBeNull();
    expect(dropMove({ kind: "tab", id: "a", view: one }, { kind: "tab", id: "gone", view: one })).toBeNull();
    expect(dropMove({ kind: "tab", id: "a", view: one }, { kind: "group", id: "nope", view: one })).toBeNull();
  });
});
