import { beforeAll, describe, expect, it } from "vitest";

// The helper over a document where the host put the agent page script in front of it: the
// wrapper leaves the script's API object as `KIVO_AGENT`, and "agent" is forwarded to it.
const NONCE = "__KIVO_NONCE__";
const posts: Record<string, unknown>[] = [];
const calls: unknown[] = [];
type HostCall = (nonce: unknown, id: unknown, op: unknown, args: unknown) => string;
const call = (...a: Parameters<HostCall>) => (window as unknown as { __kivoagent: HostCall }).__kivoagent(...a);

beforeAll(async () => {
  (window as unknown as Record<string, unknown>).webkit = {
    messageHandlers: { ipc: { postMessage: (text: string) => void posts.push(JSON.parse(text)) } },
  };
  (globalThis as unknown as Record<string, unknown>).KIVO_AGENT = {
    doc: "d1",
    top: true,
    call: async (op: string, args?: Record<string, unknown>) => {
      calls.push([op, args]);
      if (op === "fails") throw new Error("no such element");
      if (op === "long") return "é".repeat(1_500_000);
      return { did: op };
    },
  };
  await import("./helper");
});

const answer = async (id: string, args: unknown) => {
  expect(call(NONCE, id, "agent", args)).toBe("queued");
  await new Promise((resolve) => setTimeout(resolve, 20));
  return posts.filter((p) => p.t === "res" && p.id === id);
};

describe("the page helper with the agent page script", () => {
  it.each([
    ["an operation with its arguments", { op: "click", args: { ref: "e2" } }, ["click", { ref: "e2" }], { ok: true, value: { did: "click" } }],
    ["an operation without arguments", { op: "snapshot" }, ["snapshot", {}], { ok: true, value: { did: "snapshot" } }],
    ["a failing operation", { op: "fails" }, ["fails", {}], { ok: false, error: "no such element" }],
  ])("forwards %s", async (_what, args, forwarded, want) => {
    calls.length = 0;
    const id = `r-${args.op}`;
    expect(await answer(id, args)).toEqual([{ n: NONCE, t: "res", id, ...want }]);
    expect(calls).toEqual([forwarded]);
  });

  it("posts an answer longer than a page message as it stands: the host is the one that refuses it", async () => {
    const [res] = await answer("r-long", { op: "long" });
    expect([res.ok, typeof res.value === "string" ? res.value.length : res.value]).toEqual([true, 1_500_000]);
  });
});
