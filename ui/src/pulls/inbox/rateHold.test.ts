import { beforeEach, describe, expect, it, vi } from "vitest";

const inboxCalls: boolean[] = [];
vi.mock("../client", () => ({
  pullsClient: {
    inbox: (_: unknown, force: boolean) => {
      inboxCalls.push(force);
      return Promise.resolve({ sections: [], accounts: [{ accountId: "a1" }, { accountId: "a2" }], fetchedAt: 1 });
    },
  },
}));
vi.mock("./seen", () => ({ baselineInbox: () => Promise.resolve() }));

import { useRateLimits } from "../app/rate";
import { refreshInbox, useInbox } from "./store";

const held = (...ids: string[]) => useRateLimits.setState({ until: Object.fromEntries(ids.map((id) => [id, Date.now() + 60_000])) });

describe("the inbox and the hosts' rate limits", () => {
  beforeEach(() => {
    inboxCalls.length = 0;
    useInbox.setState({ inbox: { sections: [], accounts: [{ accountId: "a1" }, { accountId: "a2" }], fetchedAt: 1 } as never });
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
