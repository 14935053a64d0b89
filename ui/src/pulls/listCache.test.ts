import { describe, expect, it, vi } from "vitest";
import { cachedPages, keepPages, listId, onListsReload, reloadEveryList, reloadLists } from "./listCache";
import type { ListPage } from "./client";

const page = (n: number) => ({ items: [], next: null, total: n }) as unknown as ListPage;

describe("the kept pull-request lists", () => {
  it("forgets only the changed repository's lists, whatever they show, and tells the lists on screen", () => {
    const open = listId("h", "o/r", "open", "", "any");
    const mine = listId("h", "o/r", "all", "fix", "me");
    const other = listId("h", "o/rr", "open", "", "any");
    const elsewhere = listId("g", "o/r", "open", "", "any");
    for (const [i, id] of [open, mine, other, elsewhere].entries()) keepPages(id, [page(i)]);
    const heard = vi.fn();
    const stop = onListsReload(heard);
    reloadLists("h", "o/r");
    expect([open, mine, other, elsewhere].map((id) => cachedPages(id) !== undefined)).toEqual([false, false, true, true]);
    expect(heard).toHaveBeenCalledWith("h", "o/r");
    stop();
    reloadLists("h", "o/rr");
    expect(heard).toHaveBeenCalledTimes(1);
    expect(cachedPages(other)).toBeUndefined();
  });

  it("forgets every kept list on a full refresh and tells each list on screen", () => {
    const a = listId("h", "o/r", "open", "", "any");
    const b = listId("g", "x/y", "closed", "", "me");
    keepPages(a, [page(1)]);
    keepPages(b, [page(2)]);
    const heard = vi.fn();
    const stop = onListsReload(heard);
    reloadEveryList();
    stop();
    expect([a, b].map((id) => cachedPages(id))).toEqual([undefined, undefined]);
    expect(heard).toHaveBeenCalledExactlyOnceWith(null, null);
  });

  it("keeps the ten lists used last", () => {
    for (let i = 0; i < 12; i++) keepPages(listId("k", `p${i}`), [page(i)]);
    expect(cachedPages(listId("k", "p0"))).toBeUndefined();
    expect(cachedPages(listId("k", "p1"))).toBeUndefined();
    expect(cachedPages(listId("k", "p2"))).toBeDefined();
    expect(cachedPages(listId("k", "p11"))).toBeDefined();
  });
});
