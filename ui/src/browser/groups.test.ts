import { describe, expect, it } from "vitest";
import {
  groupTabsIn,
  groupsOf,
  moveGroupIn,
  nextColor,
  normalizeGroups,
  nthTab,
  shiftGroupIn,
  ungroupTabsIn,
  updateGroupIn,
  type Grouped,
  type TabGroup,
} from "./groups";

const g = (id: string, more: Partial<TabGroup> = {}): TabGroup => ({ id, name: "", color: "grey", ...more });
// "a", "b:g1", "p!" (pinned) as a compact list.
const list = (spec: string): Grouped[] =>
  spec.split(" ").map((w) => {
    const [id, group] = w.replace("!", "").split(":");
    return { id, ...(w.endsWith("!") ? { pinned: true as const } : {}), ...(group ? { group } : {}) };
  });
const show = (tabs: Grouped[]) => tabs.map((t) => `${t.id}${t.group ? `:${t.group}` : ""}${t.pinned ? "!" : ""}`).join(" ");

describe("tab groups", () => {
  it("keeps pinned tabs first, members together, and only groups with members", () => {
    const cases: [string, TabGroup[], string, string[]][] = [
      ["a:g1 b c:g1", [g("g1")], "a:g1 c:g1 b", ["g1"]],
      ["a b! c:g1", [g("g1"), g("g2")], "b! a c:g1", ["g1"]],
      ["a:gone b", [g("g1")], "a b", []],
    ];
    for (const [tabs, groups, want, kept] of cases) {
      const out = normalizeGroups(list(tabs), groups);
      expect(show(out.tabs)).toBe(want);
      expect(out.groups.map((x) => x.id)).toEqual(kept);
    }
    // A pinned tab loses its group.
    expect(show(normalizeGroups([{ id: "p", pinned: true, group: "g1" }, { id: "a", group: "g1" }], [g("g1")]).tabs)).toBe("p! a:g1");
  });

  it("reads stored groups with defaults and picks the least used colour", () => {
    expect(groupsOf({ groups: [{ id: "x", name: 3, color: "mauve", collapsed: "yes" }, { name: "no id" }, null] })).toEqual([{ id: "x", name: "", color: "grey" }]);
    expect(nextColor([])).toBe("grey");
    expect(nextColor([g("a")])).toBe("blue");
    expect(nthTab(list("a b:g1 c d"), [g("g1", { collapsed: true })], 2)?.id).toBe("c");
    expect(nthTab(list("a b c d e f g h i j k"), [], 9)?.id).toBe("k");
  });

  it("groups tabs as one block after the group's last member, or where the first stood", () => {
    const made = groupTabsIn({ tabs: list("a b c d"), groups: [] }, ["d", "b"], { name: " Work " }, null)!;
    expect(show(made.tabs).replace(new RegExp(made.group, "g"), "G")).toBe("a b:G d:G c");
    expect(made.groups).toEqual([{ id: made.group, name: "Work", color: "grey" }]);
    const joined = groupTabsIn({ tabs: list("a:g1 b c"), groups: [g("g1")] }, ["c"], { group: "g1" }, null)!;
    expect(show(joined.tabs)).toBe("a:g1 c:g1 b");
    expect(groupTabsIn({ tabs: list("p!"), groups: [] }, ["p"], {}, null)).toBeNull();
    expect(groupTabsIn({ tabs: list("a"), groups: [] }, ["a"], { group: "nope" }, null)).toBeNull();
  });

  it("takes tabs out after their group's last member, moves and shifts whole groups", () => {
    expect(show(ungroupTabsIn({ tabs: list("a:g1 b:g1 c"), groups: [g("g1")] }, ["a"]).tabs)).toBe("b:g1 a c");
    const lists = { tabs: list("p! a b:g1 c:g1 d:g2 e"), groups: [g("g1"), g("g2")] };
    expect(show(shiftGroupIn(lists, "g1", -1)!.tabs)).toBe("p! b:g1 c:g1 a d:g2 e");
    expect(show(shiftGroupIn(lists, "g1", 1)!.tabs)).toBe("p! a d:g2 b:g1 c:g1 e");
    expect(shiftGroupIn({ tabs: list("p! b:g1"), groups: [g("g1")] }, "g1", -1)).toBeNull();
    expect(shiftGroupIn({ tabs: list("a b:g1"), groups: [g("g1")] }, "g1", 1)).toBeNull();
    // A block dropped inside another group goes before that group.
    expect(show(moveGroupIn({ tabs: list("a:g1 b:g1 c:g2"), groups: [g("g1"), g("g2")] }, "g2", "b")!.tabs)).toBe("c:g2 a:g1 b:g1");
  });

  it("collapsing the active tab's group moves the selection to a tab that stays visible", () => {
    const lists = { tabs: list("a b:g1 c:g1 d"), groups: [g("g1")] };
    const out = updateGroupIn(lists, "g1", { collapsed: true, name: " N " }, "b")!;
    expect(out.active).toBe("d");
    expect(out.groups[0]).toEqual({ id: "g1", name: "N", color: "grey", collapsed: true });
    expect(updateGroupIn({ tabs: list("b:g1"), groups: [g("g1")] }, "g1", { collapsed: true }, "b")!.groups[0].collapsed).toBeUndefined();
    expect(updateGroupIn(lists, "g9", { collapsed: true }, null)).toBeNull();
  });
});
