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

  it("sends the spawn in the caller's own turn when the channel can be made at once", async () => {
    const f = fakeTransport({ pty_spawn: { id: "8", shell: "/bin/sh", cwd: "/p", pid: 2 } });
    const made: ((m: unknown) => void)[] = [];
    const now: NativeTransport = {
      ...f.transport,
      channelNow: (onMessage) => {
        made.push(onMessage);
        return { __now: made.length };
      },
    };
    const seen: PtyEvent[] = [];
    const spawning = createNativePtyClient(now).spawn({ root: "/p", cols: 80, rows: 24 }, (e) => seen.push(e));
    // Nothing queued may run before it leaves: no turn is waited.
    expect(f.calls.map((c) => c.name)).toEqual(["pty_spawn"]);
    expect(f.calls[0]!.args!.onData).toEqual({ __now: 1 });
    expect(f.channels).toHaveLength(0);
    expect((await spawning).id).toBe("8");
    made[0]!({ type: "exit", code: 0 });
    expect(seen).toEqual([{ type: "exit", code: 0 }]);
  });

  it("waits for the channel when it cannot be made at once", async () => {
    const f = fakeTransport({ pty_spawn: { id: "9", shell: "/bin/sh", cwd: "/p", pid: 3 } });
    const later: NativeTransport = { ...f.transport, channelNow: () => null };
    const spawning = createNativePtyClient(later).spawn({ root: "/p", cols: 80, rows: 24 }, () => {});
    expect(f.calls).toHaveLength(0);
    expect((await spawning).id).toBe("9");
    expect(f.calls[0]!.args!.onData).toEqual({ __channel: 1 });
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

  it("lists the folder, says so when there is no listing, and tells an empty folder apart", async () => {
    const cases: [string, ((root: string, path: string) => Promise<{ name: string; isDir: boolean }[]>) | undefined, string][] = [
      ["no listing", undefined, "(no files)"],
      ["a listing that fails", async () => Promise.reject(new Error("gone")), "(no files)"],
      ["an empty folder", async () => [], "(empty)"],
    ];
    for (const [name, listing, shown] of cases) {
      const client = createMockPtyClient(listing);
      let text = "";
      const { id } = await client.spawn({ root: "/p", cols: 80, rows: 24 }, (e) => e.type === "data" && (text += e.data));
      await client.write(id, "ls\r");
      await new Promise((r) => setTimeout(r, 0));
      expect(text, name).toContain(shown);
    }
    const asked: string[] = [];
    const client = createMockPtyClient(async (_root, path) => {
      asked.push(path);
      return [{ name: "x.ts", isDir: false }];
    });
    const { id } = await client.spawn({ root: "/p", cwd: "src", cols: 80, rows: 24 }, () => {});
    await client.write(id, "ls\r");
    await new Promise((r) => setTimeout(r, 0));
    expect(asked).toEqual(["src"]);
  });

  describe("the stand-in agent", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    const reports = (text: string) =>
      // eslint-disable-next-line no-control-regex
      [...text.matchAll(/\x1b\]7501;([^\x07]*)\x07/g)].map((m) => {
        const fields = Object.fromEntries(m[1]!.split(":").map((f) => f.split("=") as [string, string]));
        return fields.msg ? `${fields.state}:${new TextDecoder().decode(Uint8Array.from(atob(fields.msg), (c) => c.charCodeAt(0)))}` : fields.state!;
      });

    const start = async (command: string) => {
      const client = createMockPtyClient();
      const out = { text: "" };
      const { id } = await client.spawn({ root: "/p", cols: 80, rows: 24 }, (e) => e.type === "data" && (out.text += e.data));
      await vi.advanceTimersByTimeAsync(0);
      await client.write(id, `${command}\r`);
      return { client, id, out };
    };

    it.each([
      ["agent 2", 2000, 4, ["working", "done:The preview agent worked for 2 s"]],
      ["agent", 6000, 12, ["working", "done:The preview agent worked for 6 s"]],
      ["agent 0", 1000, 2, ["working", "done:The preview agent worked for 1 s"]],
      ["agent ask", 500, 1, ["working", "blocked:Apply the suggested change?"]],
      ["agent fail", 500, 1, ["working", "error:The preview agent failed on purpose"]],
      ["agent wait", 3000, 0, ["working", "working:Build still running", "working", "done:The preview agent is done"]],
    ])("%s reports its states in order", async (command, ms, steps, expected) => {
      const { out } = await start(command as string);
      await vi.advanceTimersByTimeAsync((ms as number) - 1);
      expect(reports(out.text).at(-1)).not.toMatch(/^(done|blocked|error)/);
      await vi.advanceTimersByTimeAsync(1);
      expect(reports(out.text)).toEqual(expected);
      expect(out.text.match(/thinking… step \d+/g) ?? []).toHaveLength(steps as number);
      expect(out.text.endsWith("❯\x1b[0m ")).toBe(true);
    });

    it("a long run is cut to two minutes and stops with its session", async () => {
      const { client, id, out } = await start("agent 9999");
      await vi.advanceTimersByTimeAsync(1000);
      await client.kill(id);
      const before = out.text;
      await vi.advanceTimersByTimeAsync(130_000);
      expect(out.text).toBe(before);
      const again = await start("agent 9999");
      await vi.advanceTimersByTimeAsync(120_000);
      expect(reports(again.out.text).at(-1)).toBe("done:The preview agent worked for 120 s");
    });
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
