import { beforeEach, describe, expect, it, vi } from "vitest";

// Each inbox the fake host answers, and each clean-up the store asks for.
let answer: { sections: unknown[]; accounts: { accountId: string; error?: string }[]; fetchedAt: number };
const cleanups: { open: string[]; roots: string[] | null }[] = [];
let cleanupFails = false;
vi.mock("../client", () => ({
  pullsClient: {
    inbox: () => Promise.resolve(answer),
    refsCleanup: (open: string[], roots: string[] | null) => {
      cleanups.push({ open: [...open].sort(), roots });
      return cleanupFails ? Promise.reject(new Error("git:no such repository")) : Promise.resolve(null);
    },
  },
}));
vi.mock("./seen", () => ({ baselineInbox: () => Promise.resolve() }));

import { useStage } from "../../shell/stage/store";
import { noteWindowTabs, refreshInbox, useInbox, watchInbox } from "./store";

const row = (key: string) => ({ key, host: "h", project: "o/r", number: Number(key.split("#")[1]), title: key });
const inboxOf = (keys: string[], errors: Record<string, string> = {}) => ({
  sections: [{ id: "needsReview", items: keys.map(row), total: keys.length, truncated: false }],
  accounts: [{ accountId: "a1", ...(errors.a1 ? { error: errors.a1 } : {}) }, { accountId: "a2", ...(errors.a2 ? { error: errors.a2 } : {}) }],
  fetchedAt: 1,
});

describe("the private-ref clean-up after each inbox", () => {
  beforeEach(() => {
    cleanups.length = 0;
    cleanupFails = false;
    useInbox.setState({ inbox: null, inboxAt: null, loading: false });
  });

  it("keeps the inbox's rows and every view's tabs, and hands the linked folders over only once", async () => {
    answer = inboxOf(["h/o/r#1", "h/o/r#2"]);
    // The view on screen asks for an inbox at once. No folder's links have loaded yet: nothing
    // to sweep, and the sweep is still to come.
    const a = watchInbox(true, ["h/o/r#7"], []);
    const b = watchInbox(false, ["h/o/r#9", "h/o/r#7"], []);
    await refreshInbox(true);
    a.linked(["/p/one"]);
    b.linked(["/p/one", "/p/two"]);
    await refreshInbox(true);
    b.tabs([]);
    await refreshInbox(true);
    expect(cleanups).toEqual([
      { open: ["h/o/r#1", "h/o/r#2", "h/o/r#7", "h/o/r#9"], roots: null },
      { open: ["h/o/r#1", "h/o/r#2", "h/o/r#7", "h/o/r#9"], roots: ["/p/one", "/p/two"] },
      { open: ["h/o/r#1", "h/o/r#2", "h/o/r#7"], roots: null },
    ]);
    a.stop();
    b.stop();
  });

  it("keeps the tabs of this window's views off screen and of the other windows until they close", async () => {
    answer = inboxOf(["h/o/r#1"]);
    // A Pull Requests view that is not on screen, so it watches no inbox.
    const views = useStage.getState().views;
    useStage.setState({ views: { ...views, v1: { ...Object.values(views)[0], id: "v1", app: "pulls", state: { tabs: ["h/o/r#12"] } } as (typeof views)[string] } });
    noteWindowTabs("w2", ["h/o/r#21", "h/o/r#22"]);
    noteWindowTabs("w3", ["h/o/r#31"]);
    await refreshInbox(true);
    noteWindowTabs("w2", null);
    await refreshInbox(true);
    expect(cleanups.map((c) => c.open)).toEqual([
      ["h/o/r#1", "h/o/r#12", "h/o/r#21", "h/o/r#22", "h/o/r#31"],
      ["h/o/r#1", "h/o/r#12", "h/o/r#31"],
    ]);
    noteWindowTabs("w3", null);
    useStage.setState({ views });
  });

  it.each([
    ["an account failed: its rows are missing, so nothing is cleaned", { a2: "network:connection refused" }, 0],
    ["an account is rate-limited: nothing is cleaned", { a1: "rate:0:API rate limit exceeded" }, 0],
    ["every account answered: the clean-up runs", {}, 1],
  ])("%s", async (_, errors, want) => {
    answer = inboxOf(["h/o/r#1"], errors);
    await refreshInbox(true);
    expect(cleanups.length).toBe(want);
  });

  it("a failed clean-up leaves the inbox as it came", async () => {
    cleanupFails = true;
    answer = inboxOf(["h/o/r#3"]);
    const inbox = await refreshInbox(true);
    await Promise.resolve();
    expect(inbox?.sections[0].items.map((i) => (i as { key: string }).key)).toEqual(["h/o/r#3"]);
    expect(useInbox.getState().inboxError).toBeNull();
    expect(cleanups.length).toBe(1);
  });
});
