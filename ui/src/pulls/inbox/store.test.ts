import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

let inboxCalls = 0;
vi.mock("../client", () => ({
  pullsClient: {
    inbox: () => {
      inboxCalls += 1;
      return Promise.resolve({ sections: [], accounts: [{ accountId: "a1" }], fetchedAt: 1 });
    },
    refsCleanup: () => Promise.resolve(null),
  },
}));
vi.mock("./seen", () => ({ baselineInbox: () => Promise.resolve() }));

import { INBOX_POLL_MS, inboxPollerRunning, refreshInbox, useInbox, watchInbox } from "./store";

let shown: DocumentVisibilityState = "visible";
Object.defineProperty(document, "visibilityState", { configurable: true, get: () => shown });

// Lets the refresh the poll started run to its end.
const settle = async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
};

describe("the inbox poll follows what is on screen", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    inboxCalls = 0;
    shown = "visible";
    useInbox.setState({ inbox: null, inboxAt: null, loading: false });
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ["a view on screen in a shown window", "visible", true, 1],
    ["the only view off screen", "visible", false, 0],
    ["the window not shown", "hidden", true, 0],
  ] as const)("%s: focus and the two-minute turn refresh %i times", async (_, doc, visible, want) => {
    const w = watchInbox(false);
    w.visible(visible);
    await settle();
    useInbox.setState({ inboxAt: null });
    inboxCalls = 0;
    shown = doc;
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(inboxCalls).toBe(want);
    useInbox.setState({ inboxAt: null });
    vi.advanceTimersByTime(INBOX_POLL_MS);
    await settle();
    expect(inboxCalls).toBe(want * 2);
    w.stop();
  });

  it("a view coming on screen refreshes at once; the last view to go stops the poll", async () => {
    expect(inboxPollerRunning()).toBe(false);
    const a = watchInbox(false);
    const b = watchInbox(false);
    // The poller runs while a view is registered, on screen or not.
    expect(inboxPollerRunning()).toBe(true);
    expect(inboxCalls).toBe(0);
    b.visible(true);
    await settle();
    expect(inboxCalls).toBe(1);
    a.stop();
    expect(inboxPollerRunning()).toBe(true);
    b.stop();
    expect(inboxPollerRunning()).toBe(false);
    useInbox.setState({ inboxAt: null });
    window.dispatchEvent(new Event("focus"));
    vi.advanceTimersByTime(INBOX_POLL_MS);
    await settle();
    expect(inboxCalls).toBe(1);
    // A refresh of its own still goes without any view.
    await refreshInbox(true);
    expect(inboxCalls).toBe(2);
  });
});
