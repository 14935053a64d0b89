import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AuditRecord } from "./store";
import { AUDIT_KEEP, OFFER_MS, askBefore, useAgentUi } from "./store";

const st = () => useAgentUi.getState();
const initial = useAgentUi.getState();

function entry(id: number, over: Partial<AuditRecord> = {}): AuditRecord {
  return { id, at: id, caller: "agent", action: "stage.open", args: "{}", ok: true, ms: 1, actor: "agent", effect: "write", ...over };
}

beforeEach(() => {
  useAgentUi.setState({ ...initial, offers: [], undo: new Map(), kept: new Set(), audit: [], unseenFailures: 0, allowed: new Set(), confirmations: [] });
});
afterEach(() => vi.useRealTimers());

describe("questions", () => {
  // No confirmation layer is shown in these tests: a question waits for its card all the same.
  it("a question nobody answers is withdrawn at its deadline, and one answered in time keeps its answer", async () => {
    vi.useFakeTimers();
    const late = askBefore({ caller: "a", client: null, origin: "x", action: "browser.upload", title: "Files?" }, new AbortController().signal, Date.now() + 1000);
    expect(st().confirmations).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await late).toBe("late");
    expect(st().confirmations).toHaveLength(0);
    const answered = askBefore({ caller: "a", client: null, origin: "x", action: "browser.upload", title: "Files?" }, new AbortController().signal, Date.now() + 1000);
    st().answer(st().confirmations[0].id, "allow");
    expect(await answered).toBe("allow");
    const called = new AbortController();
    const gone = askBefore({ caller: "a", client: null, origin: "x", action: "browser.upload", title: "Files?" }, called.signal, Date.now() + 1000);
    called.abort();
    expect(await gone).toBe("deny");
  });

  it("answering always allows that pair for the rest of the page's life", async () => {
    const p = st().ask({ caller: "a", client: null, origin: "x", action: "files.write", title: "Write?", sessionKey: "s1", allowKey: "write" });
    const q = st().confirmations[0];
    st().answer(q.id, "always");
    expect(await p).toBe("always");
    expect(st().isAllowed("s1", "write")).toBe(true);
    expect(st().isAllowed("s1", "")).toBe(false);
    expect(st().isAllowed("s2", "write")).toBe(false);
  });

  it("an aborted signal answers deny at once; aborting later answers deny", async () => {
    const gone = new AbortController();
    gone.abort();
    expect(await st().ask({ caller: "a", client: null, origin: "x", action: "a", title: "t" }, gone.signal)).toBe("deny");
    const later = new AbortController();
    const p = st().ask({ caller: "a", client: null, origin: "x", action: "a", title: "t" }, later.signal);
    expect(st().confirmations).toHaveLength(1);
    later.abort();
    expect(await p).toBe("deny");
    expect(st().confirmations).toHaveLength(0);
  });
});

describe("audit", () => {
  it("keeps the last 2000 entries; the oldest is dropped after 2001", () => {
    for (let i = 1; i <= AUDIT_KEEP + 1; i++) st().pushAudit(entry(i));
    expect(st().audit).toHaveLength(AUDIT_KEEP);
    expect(st().audit[0].id).toBe(2);
  });

  it.each([
    ["a failed write by an agent counts", { ok: false }, 1],
    ["a failed read does not", { ok: false, effect: "read" }, 0],
    ["a failure of the user's own does not", { ok: false, actor: "user" as const }, 0],
    ["a success does not", {}, 0],
  ])("%s", (_name, over, n) => {
    st().pushAudit(entry(1, over));
    expect(st().unseenFailures).toBe(n);
    st().markSeen();
    expect(st().unseenFailures).toBe(0);
  });

  it("an entry with the same id replaces the earlier one", () => {
    st().pushAudit(entry(1));
    st().pushAudit(entry(1, { summary: "done" }));
    expect(st().audit).toHaveLength(1);
    expect(st().audit[0].summary).toBe("done");
  });
});

describe("offers", () => {
  it("a second offer of the same caller replaces the first; any offer goes after a minute", () => {
    vi.useFakeTimers();
    const offer = (caller: string, title: string) => st().offer({ caller, client: null, title, run: () => undefined });
    const a = offer("claude", "plan");
    expect(a.expires - a.at).toBe(OFFER_MS);
    offer("other", "tab");
    const b = offer("claude", "terminal");
    expect(st().offers.map((o) => o.id)).toEqual([st().offers[0].id, b.id]);
    expect(st().offers.some((o) => o.id === a.id)).toBe(false);
    vi.advanceTimersByTime(OFFER_MS + 1);
    expect(st().offers).toEqual([]);
  });
});

describe("undo tokens", () => {
  it("are unique per page, taken once, and at most 100 are kept", () => {
    const first = st().addUndo({ label: "Close files" });
    for (let i = 0; i < 100; i++) st().addUndo({ label: `step ${i}` });
    expect(st().undo.size).toBe(100);
    expect(new Set(st().undo.keys()).size).toBe(100);
    expect(st().takeUndo(first)).toBeNull();
    const t = st().addUndo({ label: "Move" });
    expect(st().takeUndo(t)?.label).toBe("Move");
    expect(st().takeUndo(t)).toBeNull();
    expect(st().takeUndo("u-never-given")).toBeNull();
  });

  it("name the page and count up: u<page id>.<n>, the page id fixed for the page", () => {
    const a = st().addUndo({ label: "a" });
    const b = st().addUndo({ label: "b" });
    const [, pageA, nA] = /^u([0-9a-z]{9,})\.(\d+)$/.exec(a) ?? [];
    const [, pageB, nB] = /^u([0-9a-z]{9,})\.(\d+)$/.exec(b) ?? [];
    expect(pageA).toBeDefined();
    expect(pageB).toBe(pageA);
    expect(Number(nB)).toBe(Number(nA) + 1);
  });
});

describe("settings, pause and a read audit", () => {
  it("replace the config and pause as a whole, and keep the last 2000 entries of a read audit", () => {
    st().setConfig({ enabled: false, external: true, confirm: "changes" });
    expect(st().config).toEqual({ enabled: false, external: true, confirm: "changes" });
    st().setPaused({ by: "user", who: "You", at: 1 });
    expect(st().paused?.who).toBe("You");
    st().setPaused(null);
    expect(st().paused).toBeNull();
    st().setAudit(Array.from({ length: AUDIT_KEEP + 5 }, (_, i) => entry(i + 1)));
    expect(st().audit).toHaveLength(AUDIT_KEEP);
    expect(st().audit[0]!.id).toBe(6);
  });
});

describe("kept terminals and following", () => {
  it("keeps, forgets and replaces the kept set", () => {
    st().keep("t1");
    st().keep("t2");
    st().unkeep("t1");
    expect([...st().kept]).toEqual(["t2"]);
    st().setKept(["t3"]);
    expect([...st().kept]).toEqual(["t3"]);
    st().setFollow("claude");
    expect(st().follow).toBe("claude");
  });

  it("a token the back end forgot (undone or dropped elsewhere) can no longer be undone here", () => {
    const t = st().addUndo({ label: "Move" });
    st().keep(t);
    st().unkeep(t);
    expect(st().takeUndo(t)).toBeNull();
  });
});
