import { describe, expect, test, vi } from "vitest";
import { registerLinkHandler } from "../../shell/links/links";
import { PULLS_LINK_HANDLER } from "../linkKeys";
import { tabMenuItems, toggleMuted } from "./tabMenu";

function menu(key: string, tabs: string[], headRef: string | null = "topic") {
  const onClose = vi.fn();
  const items = tabMenuItems({ key, tabs, url: "https://h.test/o/r/pull/1", title: "T", headRef, onNewPane: () => {}, onRefresh: () => {}, onClose });
  const item = (label: string) => items.find((i) => i.label === label);
  return { items, item, onClose };
}

describe("the tab menu", () => {
  test.each([
    ["Close others", "b", ["a", "c"]],
    ["Close to the right", "b", ["c"]],
    ["Close", "b", ["b"]],
  ])("%s on the middle tab closes %j", (label, key, closed) => {
    const m = menu(key, ["a", "b", "c"]);
    m.item(label)!.run!();
    expect(m.onClose).toHaveBeenCalledWith(closed);
  });

  test("the last tab has nothing to its right; a lone tab no others; no branch, no branch item", () => {
    expect(menu("c", ["a", "b", "c"]).item("Close to the right")!.disabled).toBe(true);
    expect(menu("a", ["a"]).item("Close others")!.disabled).toBe(true);
    expect(menu("a", ["a"], null).item("Copy branch name")).toBeUndefined();
    expect(menu("a", ["a"]).item("Check out…")).toBeUndefined();
  });
});

describe("the web entries of the tab menu", () => {
  test("go to the web and the web apps, never back into Pull Requests", () => {
    const offs = [
      registerLinkHandler({ id: PULLS_LINK_HANDLER, priority: 40, match: () => ({ label: "Open in Pull Requests", open: () => {} }) }),
      registerLinkHandler({ id: "webapps", priority: 50, match: () => ({ label: "Open in Forge App", open: () => {} }) }),
    ];
    try {
      const m = menu("a", ["a"]);
      expect(m.items.map((i) => i.label)).not.toContain("Open in Pull Requests");
      expect(m.item("Open in Forge App")).toBeDefined();
      expect(m.item("Open on web")!.hint).toBe("Open in Forge App");
    } finally {
      for (const off of offs) off();
    }
  });
});

describe("muting", () => {
  test("toggles a key and keeps the newest 500", () => {
    expect(toggleMuted(["a", "b"], "a")).toEqual(["b"]);
    const full = Array.from({ length: 500 }, (_, i) => `k${i}`);
    const next = toggleMuted(full, "new");
    expect(next).toHaveLength(500);
    expect(next[0]).toBe("k1");
    expect(next.at(-1)).toBe("new");
  });
});
