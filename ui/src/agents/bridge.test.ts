import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, settle } from "../native/testing/fakeShell";

type Agents = typeof import("./index");

const caller = { kind: "external", label: "Agent (outside kivo)", client: null, pty: null, role: null } as const;

async function boot() {
  const shell = installFakeShell({ label: "main" });
  const agents: Agents = await import("./index");
  agents.registerCoreActions();
  const stop = await agents.startAgentBridge("main");
  return { shell, agents, stop };
}

const replies = (shell: ReturnType<typeof installFakeShell>) =>
  shell.calls.filter((c) => c.cmd === "control_reply").map((c) => (c.args as { reply: unknown }).reply);

beforeEach(() => vi.resetModules());
afterEach(() => removeFakeShell());

describe("agent bridge", () => {
  it("attaches the window at start and again when it gains the focus", async () => {
    const { shell } = await boot();
    await settle();
    expect(shell.calls.filter((c) => c.cmd === "control_attach")).toHaveLength(1);
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(shell.calls.filter((c) => c.cmd === "control_attach")).toHaveLength(2);
  });

  it.each([
    {
      name: "a known action answers its value with its effect",
      action: "state.snapshot",
      check: (r: any) => {
        expect(r.ok).toBe(true);
        expect(r.result.window).toBe("main");
        expect(r.meta.effect).toBe("read");
      },
    },
    {
      name: "an unknown action answers -32002",
      action: "files.nope",
      check: (r: any) => expect(r).toEqual({ callId: "c1", ok: false, error: { code: -32002, message: "unknown action files.nope" } }),
    },
    {
      name: "the listing answers the registry in listing form",
      action: "__list",
      check: (r: any) => {
        expect(r.ok).toBe(true);
        expect(r.result.actions).toContainEqual(expect.objectContaining({ id: "state.snapshot", source: "ui" }));
      },
    },
  ])("$name", async ({ action, check }) => {
    const { shell } = await boot();
    shell.deliver("control:call", { action, args: {}, callId: "c1", caller, timeoutMs: 1000 });
    await settle();
    await settle();
    const sent = replies(shell);
    expect(sent).toHaveLength(1);
    check(sent[0]);
  });

  it("turns a thrown ActionError into its code and a plain failure into -32000", async () => {
    const { shell, agents } = await boot();
    agents.registerAction({ id: "test.refuse", title: "", description: "", effect: "change",
      run: () => { throw new agents.ActionError(-32003, "no", { why: 1 }); } });
    agents.registerAction({ id: "test.crash", title: "", description: "", effect: "change",
      run: () => { throw new Error("boom"); } });
    shell.deliver("control:call", { action: "test.refuse", args: {}, callId: "c1", caller, timeoutMs: 1000 });
    shell.deliver("control:call", { action: "test.crash", args: {}, callId: "c2", caller, timeoutMs: 1000 });
    await settle();
    await settle();
    const sent = replies(shell) as any[];
    expect(sent.find((r) => r.callId === "c1").error).toEqual({ code: -32003, message: "no", data: { why: 1 } });
    expect(sent.find((r) => r.callId === "c2").error).toEqual({ code: -32000, message: "boom" });
  });

  it("aborts a withdrawn call and sends no reply for it", async () => {
    const { shell, agents } = await boot();
    let aborted = false;
    agents.registerAction({ id: "test.wait", title: "", description: "", effect: "read",
      run: ({ signal }) => new Promise((resolve) => signal.addEventListener("abort", () => { aborted = true; resolve(1); })) });
    shell.deliver("control:call", { action: "test.wait", args: {}, callId: "c9", caller, timeoutMs: 1000 });
    await settle();
    shell.deliver("control:cancel", { callId: "c9" });
    await settle();
    await settle();
    expect(aborted).toBe(true);
    expect(replies(shell)).toHaveLength(0);
  });
});
