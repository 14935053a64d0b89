import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ACK_BATCH, ACK_DELAY, createMockPtyClient, createNativePtyClient, type NativeTransport, type PtyEvent } from "./client";

interface Call {
  name: string;
  args: Record<string, unknown> | undefined;
}

/** A facade stand-in: records every command and lets the test decide when writes finish. */
function fakeTransport(answers: Record<string, unknown> = {}) {
  const calls: Call[] = [];
  const gates: (() => void)[] = [];
  let holdWrites = false;
  const channels: ((m: unknown) => void)[] = [];
  const transport: NativeTransport = {
    async invoke<T>(name: string, args?: Record<string, unknown>) {
      calls.push({ name, args });
      if (name === "pty_write" && holdWrites) await new Promise<void>((r) => gates.push(r));
      return answers[name] as T;
    },
    async channel(onMessage) {
      channels.push(onMessage);
      return { __channel: channels.length };
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  return {
    transport,
    calls,
    channels,
    hold: (on: boolean) => (holdWrites = on),
    release: () => gates.splice(0).forEach((g) => g()),
  };
}

describe("native client", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("spawns with floored sizes of at least 1 and feeds the channel to the handler", async () => {
    const f = fakeTransport({ pty_spawn: { id: "7", shell: "/bin/bash", cwd: "/p", pid: 1 } });
    const client = createNativePtyClient(f.transport);
    const seen: PtyEvent[] = [];
    const answer = await client.spawn({ root: "/p", cols: 80.7, rows: 0.2 }, (e) => seen.push(e));
    expect(answer.id).toBe("7");
    const args = f.calls[0]!.args!;
    expect(args).toMatchObject({ root: "/p", cwd: null, cols: 80, rows: 1, workspace: null });
    expect(args.onData).toEqual({ __channel: 1 });
    f.channels[0]!({ type: "data", data: "hi" });
    expect(seen).toEqual([{ type: "data", data: "hi" }]);
  });

  it("sends text typed while a write is in flight as one call afterwards, in order", async () => {
    const f = fakeTransport();
    const client = createNativePtyClient(f.transport);
    f.hold(true);
    const first = client.write("1", "a");
    await Promise.resolve();
    void client.write("1", "b");
    void client.write("1", "c");
    f.hold(false);
    f.release();
    await first;
    const writes = f.calls.filter((c) => c.name === "pty_write").map((c) => c.args!.data);
    expect(writes).toEqual(["a", "bc"]);
  });

  it.each([
    ["a large count goes at once", [100_000], 0, [100_000]],
    ["a small count waits for the delay", [10], ACK_DELAY, [10]],
    ["counts within the delay are summed", [10, 20, 30], ACK_DELAY, [60]],
    ["counts reaching the batch go together at once", [ACK_BATCH - 1, 1], 0, [ACK_BATCH]],
    ["non-positive counts are ignored", [0, -5], ACK_DELAY, []],
  ])("acknowledgements: %s", async (_name, counts, wait, want) => {
    const f = fakeTransport();
    const client = createNativePtyClient(f.transport);
    for (const n of counts) client.ack("3", n);
    if (wait > 0) {
      vi.advanceTimersByTime(wait - 1);
      expect(f.calls.filter((c) => c.name === "pty_ack")).toEqual([]);
      vi.advanceTimersByTime(1);
    }
    expect(f.calls.filter((c) => c.name === "pty_ack").map((c) => c.args!.bytes)).toEqual(want);
  });

  it("drops pending acknowledgements of a killed session and answers an empty kept list", async () => {
    const f = fakeTransport({ pty_kill: null });
    const client = createNativePtyClient(f.transport);
    client.ack("4", 10);
    expect(await client.kill("4")).toEqual({ keptRunning: [] });
    vi.advanceTimersByTime(100);
    expect(f.calls.map((c) => c.name)).toEqual(["pty_kill"]);
  });

  it("fills absent lists of stopKept and passes adopt's arguments", async () => {
    const f = fakeTransport({ pty_stop_kept: { stopped: [{ pid: 5, command: "sleep" }] }, pty_adopt: { id: "9" } });
    const client = createNativePtyClient(f.transport);
    expect(await client.stopKept("9")).toEqual({ stopped: [{ pid: 5, command: "sleep" }], keptRunning: [] });
    await client.adopt("9", () => {}, null, 1 as unknown as boolean);
    expect(f.calls.at(-1)!.args).toMatchObject({ id: "9", workspace: null, retag: true });
  });
});

describe("mock client", () => {
  it("greets, echoes, runs commands and exits", async () => {
    const client = createMockPtyClient(async () => [
      { name: "src", isDir: true },
      { name: "a.txt", isDir: false },
    ]);
    let text = "";
    let exit: number | null | undefined;
    const { id, shell, cwd } = await client.spawn({ root: "/home/u/proj/", cols: 80, rows: 24 }, (e) => {
      if (e.type === "data") text += e.data;
      if (e.type === "exit") exit = e.code;
    });
    expect([shell, cwd]).toEqual(["kivo-preview", "/home/u/proj"]);
    await Promise.resolve();
    expect(text).toContain("kivo terminal");
    await client.write(id, "echo hi\r");
    expect(text).toContain("echo hi\r\nhi\r\n");
    await client.write(id, "ls\r");
    await new Promise((r) => setTimeout(r, 0));
    expect(text).toContain("a.txt");
    await client.write(id, "nope\r");
    expect(text).toContain(": command not found: nope");
    await client.write(id, "exit\r");
    expect(exit).toBe(0);
  });

  it("holds events during a hand-off and replays them on adoption", async () => {
    const client = createMockPtyClient();
    const first: string[] = [];
    const { id } = await client.spawn({ root: "/p", cols: 80, rows: 24 }, (e) => e.type === "data" && first.push(e.data));
    await Promise.resolve();
    expect(await client.handoff(id)).toBe(-1);
    await client.write(id, "x");
    const second: string[] = [];
    await client.adopt(id, (e) => e.type === "data" && second.push(e.data), null, false);
    expect(second).toEqual(["x"]);
    expect(first.join("")).not.toContain("x");
  });
});
