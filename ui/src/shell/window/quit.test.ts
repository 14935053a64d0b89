import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, settle, type FakeShellOptions } from "../../native/testing/fakeShell";

type Flush = typeof import("./flush");
type Quit = typeof import("./quit");

async function load(options: FakeShellOptions = {}) {
  const shell = installFakeShell(options);
  const flush: Flush = await import("./flush");
  const quit: Quit = await import("./quit");
  return { shell, flush, quit };
}

function part(over: Partial<import("./flush").FlushParticipant>): import("./flush").FlushParticipant {
  return { flush: async () => {}, unsaved: () => [], unsavedOnFailure: () => [], ...over };
}

beforeEach(() => {
  vi.resetModules();
});

afterEach(() => {
  removeFakeShell();
});

describe("quit answer", () => {
  it("declares the window ready once it listens, and answers each round with its number", async () => {
    const { shell, flush, quit } = await load();
    flush.registerFlushParticipant(part({ unsaved: () => ["x/a.md", "b.canvas"] }));
    quit.installQuitAnswer();
    await vi.waitFor(() => expect(shell.calls.map((c) => c.cmd)).toEqual(["window_quit_ready"]));
    expect(shell.listenerCount()).toBe(1);

    shell.deliver("app:flush", 7);
    await vi.waitFor(() =>
      expect(shell.calls.filter((c) => c.cmd === "window_flushed")).toEqual([
        { cmd: "window_flushed", args: { round: 7, unsaved: ["x/a.md", "b.canvas"] } },
      ]),
    );
  });

  const cases: { name: string; parts: Partial<import("./flush").FlushParticipant>[]; unsaved: string[] }[] = [
    { name: "nothing held", parts: [], unsaved: [] },
    { name: "everything saved", parts: [{ unsaved: () => [] }, { unsaved: () => [] }], unsaved: [] },
    {
      name: "a failed settings save",
      parts: [{ flush: () => Promise.reject(new Error("disk full")), unsavedOnFailure: () => ["settings.json"] }],
      unsaved: ["settings.json"],
    },
    {
      name: "failed untitled buffers next to a dirty board",
      parts: [
        { unsaved: () => ["docs/plan.canvas"] },
        { flush: () => Promise.reject("no store"), unsavedOnFailure: () => ["Untitled-1", "Untitled-2"] },
      ],
      unsaved: ["docs/plan.canvas", "Untitled-1", "Untitled-2"],
    },
    {
      name: "the same path from two parts",
      parts: [{ unsaved: () => ["a.md"] }, { unsaved: () => ["a.md", "b.md"] }],
      unsaved: ["a.md", "b.md"],
    },
    {
      name: "a part that cannot report",
      parts: [
        {
          unsaved: () => {
            throw new Error("gone");
          },
        },
        { unsaved: () => ["c.md"] },
      ],
      unsaved: ["c.md"],
    },
  ];

  it.each(cases)("reports $name", async ({ parts, unsaved }) => {
    const { shell, flush, quit } = await load();
    for (const p of parts) flush.registerFlushParticipant(part(p));
    await quit.answerQuit(3);
    expect(shell.calls.find((c) => c.cmd === "window_flushed")?.args).toEqual({ round: 3, unsaved });
  });

  it("commits the focused edit before saving and flushes the session after the window", async () => {
    const { flush, quit } = await load();
    const order: string[] = [];
    const input = document.createElement("input");
    document.body.append(input);
    input.focus();
    input.addEventListener("blur", () => order.push("blur"));
    flush.registerFlushParticipant(part({ flush: async () => void order.push("save") }));
    flush.setSessionFlush(async () => {
      order.push("session");
      throw new Error("session write failed");
    });
    await quit.answerQuit(1);
    expect(order).toEqual(["blur", "save", "session"]);
    input.remove();
  });

  it("swallows a failed answer", async () => {
    const { quit } = await load({
      answer: (cmd) => (cmd === "window_flushed" ? Promise.reject("closed during the call") : null),
    });
    await expect(quit.answerQuit(2)).resolves.toBeUndefined();
  });

  it("leaves no subscription and sends nothing when torn down before listening began", async () => {
    const { shell, quit } = await load();
    const stop = quit.installQuitAnswer();
    stop();
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(shell.listenerCount()).toBe(0);
    expect(shell.calls).toEqual([]);
  });

  it("takes part in rounds from the close handler's install on: a round before it goes unanswered", async () => {
    const { shell } = await load();
    const close = await import("./close");
    shell.deliver("app:flush", 4);
    await settle();
    expect(shell.listenerCount()).toBe(0);
    expect(shell.calls).toEqual([]);

    const uninstall = close.installCloseHandler();
    await vi.waitFor(() => expect(shell.calls.map((c) => c.cmd)).toEqual(["window_quit_ready"]));
    // The round's subscription beside the close request's.
    expect(shell.listenerCount()).toBe(2);
    shell.deliver("app:flush", 6);
    await vi.waitFor(() => expect(shell.calls.filter((c) => c.cmd === "window_flushed").map((c) => c.args)).toEqual([{ round: 6, unsaved: [] }]));

    uninstall();
    await settle();
    expect(shell.listenerCount()).toBe(0);
    shell.deliver("app:flush", 8);
    await settle();
    expect(shell.calls.filter((c) => c.cmd === "window_flushed")).toHaveLength(1);
  });

  it("leaves no subscription and declares nothing when the close handler is removed before listening began", async () => {
    const { shell } = await load();
    const close = await import("./close");
    close.installCloseHandler()();
    await settle();
    expect(shell.listenerCount()).toBe(0);
    expect(shell.calls).toEqual([]);
  });

  it("stops answering after teardown", async () => {
    const { shell, quit } = await load();
    const stop = quit.installQuitAnswer();
    await vi.waitFor(() => expect(shell.listenerCount()).toBe(1));
    stop();
    shell.deliver("app:flush", 5);
    await settle();
    expect(shell.calls.filter((c) => c.cmd === "window_flushed")).toEqual([]);
  });
});

describe("unloading the page", () => {
  it("starts every part's save at once, without blurring, and one part failing to start stops none of the others", async () => {
    const { flush } = await load();
    const close = await import("./close");
    const started: string[] = [];
    flush.registerFlushParticipant(part({ flush: async () => void started.push("board") }));
    flush.registerFlushParticipant(
      part({
        flush: () => {
          throw new Error("not ready");
        },
      }),
    );
    flush.registerFlushParticipant(part({ flush: () => (started.push("settings"), Promise.reject(new Error("disk full"))) }));
    flush.registerFlushParticipant(part({ flush: async () => void started.push("editor") }));
    const input = document.createElement("input");
    document.body.append(input);
    input.focus();
    const off = close.installCloseHandler();
    try {
      window.dispatchEvent(new Event("beforeunload"));
      // Nothing is awaited: every save has started before the event returns.
      expect(started).toEqual(["board", "settings", "editor"]);
      expect(document.activeElement).toBe(input);
      // The same start on its own answers nothing to wait for.
      started.length = 0;
      expect(flush.flushWindowNow()).toBeUndefined();
      expect(started).toEqual(["board", "settings", "editor"]);
    } finally {
      off();
      input.remove();
    }
  });
});
