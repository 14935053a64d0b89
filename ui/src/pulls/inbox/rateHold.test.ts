import { beforeEach, describe, expect, it, vi } from "vitest";

const inboxCalls: boolean[] = [];
vi.mock("../client", () => ({
  pullsClient: {
    inbox: (_: unknown, force: boolean) => {
      inboxCalls.push(force);
      return Promise.resolve({ sections: [], accounts: [{ accountId: "a1" }, { accountId: "a2" }], fetchedAt: 1 });
    },
    refsCleanup: () => Promise.resolve(null),
  },
}));
vi.mock("./seen", () => ({ baselineInbox: () => Promise.resolve() }));

import { usePulls } from "../store";
import { INBOX_MIN_MS, refreshInbox, useInbox } from "./store";

const held = (...ids: string[]) => usePulls.setState({ rateUntil: Object.fromEntries(ids.map((id) => [id, Date.now() + 60_000])) });

describe("the inbox and the hosts' rate limits", () => {
  beforeEach(() => {
    inboxCalls.length = 0;
    useInbox.setState({ inbox: { sections: [], accounts: [{ accountId: "a1" }, { accountId: "a2" }], fetchedAt: 1 } as never, inboxAt: null });
  });

  it.each([
    ["every account held: a refresh waits for the reset", ["a1", "a2"], false, []],
    ["every account held: the user's own refresh still goes", ["a1", "a2"], true, [true]],
    ["one account free: the refresh goes", ["a1"], false, [false]],
  ])("%s", async (_, limited, force, want) => {
    held(...limited);
    await refreshInbox(force);
    expect(inboxCalls).toEqual(want);
  });
});

describe("refreshes nobody asked for", () => {
  beforeEach(() => {
    inboxCalls.length = 0;
    usePulls.setState({ rateUntil: {} });
    useInbox.setState({ inbox: null, inboxAt: null });
  });

  it.each([
    ["a second one soon after asks nobody", INBOX_MIN_MS - 1, false, [false]],
    ["the user's own goes at once", 1_000, true, [false, true]],
    ["one after the pause goes", INBOX_MIN_MS, false, [false, false]],
  ])("%s", async (_, later, force, want) => {
    const start = Date.now();
    const clock = vi.spyOn(Date, "now");
    try {
      clock.mockReturnValue(start);
      await refreshInbox();
      clock.mockReturnValue(start + later);
      const held = useInbox.getState().inbox;
      const answer = await refreshInbox(force);
      expect(inboxCalls).toEqual(want);
      // A skipped refresh answers the inbox already held.
      if (want.length === 1) expect(answer).toBe(held);
    } finally {
      clock.mockRestore();
    }
  });
});
