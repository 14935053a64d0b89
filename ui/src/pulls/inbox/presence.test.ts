import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The window's side of the shell: what it broadcasts, the notices it withdraws, and the
// broadcasts it listens to (handed in by the test as another window would send them).
const sent: { name: string; payload: unknown }[] = [];
const retracted: string[] = [];
const handlers = new Map<string, (payload: unknown, origin: string | null) => void>();
vi.mock("../../native", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../native")>();
  return {
    ...real,
    inDesktopShell: true,
    currentWindowLabel: () => "main",
    backend: {
      ...real.backend,
      kvLoad: () => Promise.resolve(null),
      kvSave: () => Promise.resolve(),
      notify: () => Promise.resolve(),
      retractNotification: (key: string) => {
        retracted.push(key);
        return Promise.resolve();
      },
      onNotificationClicked: () => Promise.resolve(() => {}),
    },
    broadcast: (name: string, payload: unknown) => {
      sent.push({ name, payload });
      return Promise.resolve();
    },
    onBroadcast: (name: string, handler: (payload: unknown, origin: string | null) => void) => {
      handlers.set(name, handler);
      return Promise.resolve(() => handlers.delete(name));
    },
    loadShellEvents: () => Promise.resolve({ listen: () => Promise.resolve(() => {}) }),
  };
});
vi.mock("../client", () => ({ pullsClient: { accounts: () => Promise.resolve([]) } }));

import { useStage } from "../../shell/stage/store";
import { resetSeenForTests, setSeenPageForTests } from "../../shell/stage/views/seen";
import { resetAttentionForTests, watchPr } from "./attention";
import { startPullsBackground } from "./notifier";

const presence = (window: string, attended: string[], tabs: string[] = attended) =>
  ({ window, focused: true, hidden: false, attended, lastAttended: {}, tabs, at: Date.now() });
const reports = () =>
  sent.filter((s) => s.name === "pulls-presence").map((s) => s.payload as { window: string; tabs: string[]; attended: string[]; lastAttended: Record<string, number> });

describe("the presence of the windows", () => {
  let stop: () => void = () => {};
  beforeEach(async () => {
    sent.length = 0;
    retracted.length = 0;
    stop = startPullsBackground();
    await vi.waitFor(() => expect(handlers.has("pulls-presence")).toBe(true));
  });
  afterEach(() => stop());

  it("withdraws this window's notice of a pull request once another window shows it, once", async () => {
    const hear = handlers.get("pulls-presence")!;
    hear(presence("w2", []), "w2");
    expect(retracted).toEqual([]);
    hear(presence("w2", ["h/o/r#8"]), "w2");
    expect(retracted).toEqual(["pr:h/o/r#8"]);
    // Still on screen there: nothing more to withdraw; a second one coming on screen is.
    hear(presence("w2", ["h/o/r#8", "h/o/r#9"]), "w2");
    expect(retracted).toEqual(["pr:h/o/r#8", "pr:h/o/r#9"]);
    // This window's own report, come back through the bus, is not another window's.
    hear(presence("main", ["h/o/r#10"]), "main");
    expect(retracted).toEqual(["pr:h/o/r#8", "pr:h/o/r#9"]);
  });

  it("tells the other windows when a tab opens or closes in a view that is not on screen", async () => {
    await vi.waitFor(() => expect(reports().length).toBeGreaterThan(0));
    const before = reports().length;
    const withTabs = (tabs: string[]) =>
      useStage.setState((s) => ({ views: { ...s.views, "pulls-2": { id: "pulls-2", app: "pulls", root: null, pinned: false, state: { tabs, active: null } } } }));
    withTabs(["h/o/r#5"]);
    await vi.waitFor(() => expect(reports().at(-1)?.tabs).toEqual(["h/o/r#5"]));
    // A change elsewhere on the stage that leaves the tabs as they were says nothing new.
    const told = reports().length;
    useStage.setState((s) => ({ views: { ...s.views, "pulls-2": { ...s.views["pulls-2"]!, pinned: true } } }));
    await new Promise((r) => setTimeout(r, 20));
    expect(reports().length).toBe(told);
    withTabs([]);
    await vi.waitFor(() => expect(reports().at(-1)?.tabs).toEqual([]));
    expect(reports().length).toBeGreaterThan(before + 1);
  });

  it("counts a pull request on screen as attended only while the window is in front: focusing it reports it and withdraws its notice", async () => {
    await vi.waitFor(() => expect(reports().length).toBeGreaterThan(0));
    resetAttentionForTests();
    resetSeenForTests({ focused: false });
    try {
      const w = watchPr("pr:h/o/r#3", "pulls");
      w.update({ onScreen: true });
      await new Promise((r) => setTimeout(r, 20));
      expect(reports().at(-1)?.attended ?? []).toEqual([]);
      expect(retracted).toEqual([]);
      setSeenPageForTests({ focused: true });
      await vi.waitFor(() => expect(reports().at(-1)?.attended).toEqual(["h/o/r#3"]));
      expect(retracted).toEqual(["pr:h/o/r#3"]);
      // Back to another window: no longer attended, last seen a moment ago (wall-clock time).
      setSeenPageForTests({ focused: false });
      await vi.waitFor(() => expect(reports().at(-1)?.attended).toEqual([]));
      expect(Math.abs(reports().at(-1)!.lastAttended["h/o/r#3"]! - Date.now())).toBeLessThan(5_000);
      setSeenPageForTests({ focused: true });
      await vi.waitFor(() => expect(reports().at(-1)?.attended).toEqual(["h/o/r#3"]));
      // Each time it comes into sight again its notice (if one came meanwhile) is withdrawn.
      expect(retracted).toEqual(["pr:h/o/r#3", "pr:h/o/r#3"]);
      // A view that no longer shows it on screen gives nothing.
      w.update({ onScreen: false });
      await vi.waitFor(() => expect(reports().at(-1)?.attended).toEqual([]));
      w.dispose();
    } finally {
      resetAttentionForTests();
      resetSeenForTests();
    }
  });
});
