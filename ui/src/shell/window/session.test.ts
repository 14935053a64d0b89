import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSession } from "./flush";
import { previewWorkspaces, type PreviewWorkspaces } from "../../testing/previewWorkspaces";
import { persister, queuedOps, SAVE_MS } from "./session";
import { freshStage } from "../stage/fixtures";
import { useStage } from "../stage";
import { useColumns } from "../stage/columns";
import { resetToasts, useUi } from "../stores/ui";
import {
  askBusyTerminal,
  DISCARD_ARMED_MS,
  closeWindowText,
  mayCloseWindow,
  mayDiscard,
  resetCloseForTests,
  unsavedNames,
} from "./close";
import { CLOSED_SLOT, loadSessionDocs, mountSlotOf, placeWindow, resetWorkspacesForTests, setWorkspacesApi, useWorkspaces, type WorkspaceDef, type WorkspacesApi } from "../../workspaces/store";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { fakeSessions } from "../../testing/fakeSessions";
import { provide } from "../slots";

provideWindowWorkspaces();

function hub(): PreviewWorkspaces {
  return previewWorkspaces({
    catalog: {
      items: { a: { name: "Alpha", projects: [] }, b: { name: "Beta", projects: [] } },
      order: ["a", "b"],
      rev: 1,
      webAppsBackfilled: true,
    },
  });
}

let h: PreviewWorkspaces;
let client: WorkspacesApi;
let arrangement = { n: 1 };

async function boot(label = "main"): Promise<void> {
  client = h.api(label);
  setWorkspacesApi(client);
  const docs = await loadSessionDocs(label);
  await placeWindow(label, docs);
  persister.start(() => ({ ...arrangement, appWidths: {} }));
}

beforeEach(() => {
  resetWorkspacesForTests();
  persister.reset();
  resetCloseForTests();
  resetToasts();
  freshStage();
  h = hub();
  arrangement = { n: 1 };
});

afterEach(() => vi.useRealTimers());

describe("persister", () => {
  it("writes slot and pointer once, and nothing when the window is unchanged since boot", async () => {
    await boot();
    await persister.flush();
    expect((await h.session())!.arrangements?.a?.main).toEqual({ n: 1 });
    expect((await h.session())!.windows?.main).toEqual({ workspace: "a", appWidths: {} });
    // A second window session booting from what is stored writes nothing.
    persister.reset();
    resetWorkspacesForTests();
    await boot();
    const spyA = vi.spyOn(client, "arrangementPut");
    const spyW = vi.spyOn(client, "windowPut");
    await persister.flush();
    expect(spyA).not.toHaveBeenCalled();
    expect(spyW).not.toHaveBeenCalled();
  });

  it("an unchanged window writes nothing when the stored documents come back with their keys in another order", async () => {
    // The back end answers its documents with sorted keys; the window builds them in its own order.
    arrangement = { n: 1, stage: { v: 1, mode: "fit", tree: { kind: "view", view: "boards", size: 1 } } } as never;
    await h.setSession({
      windows: { main: { appWidths: {}, workspace: "a" } },
      arrangements: { a: { main: { n: 1, stage: { mode: "fit", tree: { kind: "view", size: 1, view: "boards" }, v: 1 } } as never } },
    });
    await boot();
    const spyA = vi.spyOn(client, "arrangementPut");
    const spyW = vi.spyOn(client, "windowPut");
    await persister.flush();
    expect(spyA).not.toHaveBeenCalled();
    expect(spyW).not.toHaveBeenCalled();
    // A real change is still written.
    arrangement = { n: 2 } as never;
    await persister.flush();
    expect(spyA).toHaveBeenCalledTimes(1);
  });

  it("debounces saves after stage changes", async () => {
    vi.useFakeTimers();
    await boot();
    await vi.advanceTimersByTimeAsync(SAVE_MS);
    const spy = vi.spyOn(client, "arrangementPut");
    arrangement = { n: 2 };
    useStage.getState().addView("files");
    await vi.advanceTimersByTimeAsync(SAVE_MS - 100);
    useStage.getState().addView("boards");
    await vi.advanceTimersByTimeAsync(SAVE_MS - 100);
    expect(spy).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(100);
    expect(spy).toHaveBeenCalledTimes(1);
  });

  // The column preferences and the widths are the board panes' part of the arrangement (kept by
  // the column store): a change of either alone is saved, as any change of the panes is.
  it.each([
    ["a column shown or hidden in a view", () => useColumns.setState((s) => ({ columns: { ...s.columns, boards: { stage: false } } }))],
    ["a width dragged", () => useColumns.setState((s) => ({ appWidths: { ...s.appWidths, "files:column": 300 } }))],
  ])("%s is saved after the same quiet time", async (_name, change) => {
    vi.useFakeTimers();
    await boot();
    await vi.advanceTimersByTimeAsync(SAVE_MS);
    const spy = vi.spyOn(client, "arrangementPut");
    arrangement = { n: 3 };
    change();
    await vi.advanceTimersByTimeAsync(SAVE_MS - 100);
    expect(spy).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(100);
    expect(spy).toHaveBeenCalledTimes(1);
    expect((await h.session())!.arrangements?.a?.main).toEqual({ n: 3 });
  });

  it("writes again after a failed write, since only a written document counts as written", async () => {
    await boot();
    await persister.flush();
    arrangement = { n: 2 };
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const spy = vi.spyOn(client, "arrangementPut").mockRejectedValueOnce(new Error("Disk full"));
    await persister.flush();
    expect((await h.session())!.arrangements?.a?.main).toEqual({ n: 1 });
    await flushSession();
    expect(spy).toHaveBeenCalledTimes(2);
    expect((await h.session())!.arrangements?.a?.main).toEqual({ n: 2 });
  });

  it("clears the adopted closed slot on its first write", async () => {
    await h.setSession({ arrangements: { a: { [CLOSED_SLOT]: { n: 0 } } } });
    await boot();
    await persister.flush();
    expect((await h.session())!.arrangements?.a).toEqual({ main: { n: 1 } });
  });

  it("writes an adopted closed slot it did not change, so no second window adopts it too", async () => {
    await h.setSession({ arrangements: { a: { [CLOSED_SLOT]: { n: 1 } } } });
    await boot();
    const spy = vi.spyOn(client, "arrangementPut");
    await persister.flush();
    expect(spy).toHaveBeenCalledWith("a", { n: 1 }, true);
    expect((await h.session())!.arrangements?.a).toEqual({ main: { n: 1 } });
    // The next window showing the workspace finds no closed slot to take.
    const second = h.api("w2");
    setWorkspacesApi(second);
    const docs = await loadSessionDocs("w2");
    expect(mountSlotOf(docs, "a", "w2")).toBeNull();
    // Written once: an unchanged window writes nothing more.
    spy.mockClear();
    setWorkspacesApi(client);
    await persister.flush();
    expect(spy).not.toHaveBeenCalled();
  });

  it("skips dropped workspaces", async () => {
    await boot();
    persister.dropGroup("a");
    await persister.flush();
    expect((await h.session())!.arrangements?.a).toBeUndefined();
  });

  it("finishing waits for membership operations; forgetting removes the window", async () => {
    await boot();
    let release!: () => void;
    const op = new Promise<void>((r) => (release = r));
    queuedOps.add(op);
    void op.then(() => queuedOps.delete(op));
    let done = false;
    const finishing = persister.forget().then(() => (done = true));
    await Promise.resolve();
    expect(done).toBe(false);
    release();
    await finishing;
    expect((await h.session())!.windows?.main).toBeUndefined();
    expect((await h.session())!.arrangements?.a?.main).toBeUndefined();
  });

  it("a satellite writes its pointer with the satellite mark", async () => {
    client = h.api("s1");
    setWorkspacesApi(client);
    await placeWindow("s1", await loadSessionDocs("s1"), { satelliteFrom: "main" });
    persister.start(() => ({ n: 7 }));
    await persister.flush();
    expect((await h.session())!.windows?.s1).toEqual({ n: 7, satellite: { from: "main", workspace: null } });
  });
});

describe("close questions", () => {
  it("names at most three unsaved files", () => {
    expect(unsavedNames(["a/x.md", "y.canvas"])).toBe("x.md, y.canvas");
    expect(unsavedNames(["1", "2", "3", "4", "5"])).toBe("1, 2, 3 and 2 more");
  });

  it("discards on a second close within a minute, asks again after", () => {
    expect(mayDiscard(["b.md", "a.md"], 0)).toBe(false);
    expect(mayDiscard(["a.md", "b.md"], DISCARD_ARMED_MS - 1)).toBe(true);
    // Exactly a minute later is no longer less than a minute: the question comes again.
    expect(mayDiscard(["a.md", "b.md"], 2 * DISCARD_ARMED_MS - 1)).toBe(false);
    expect(mayDiscard(["a.md"], 0)).toBe(false);
    expect(mayDiscard(["a.md"], 61_000)).toBe(false);
    expect(mayDiscard(["other.md"], 62_000)).toBe(false);
    expect(mayDiscard([], 62_000)).toBe(true);
  });

  const defs = { a: { name: "Alpha" }, b: { name: "Beta" } } as unknown as Record<string, WorkspaceDef>;
  const texts: [string, Record<string, { running?: unknown }>, string | null][] = [
    ["two workspaces", { b: { running: 1 }, a: { running: 2.7 } }, "3 terminals stop: Alpha 2, Beta 1. Other windows showing these workspaces keep theirs."],
    ["one terminal", { a: { running: 1 } }, "1 terminal stops: Alpha 1. Other windows showing these workspaces keep theirs."],
    ["unknown workspace last", { x: { running: 1 }, b: { running: 1 } }, "2 terminals stop: Beta 1, another workspace 1. Other windows showing these workspaces keep theirs."],
    ["none running", { a: { running: 0 }, b: {} }, null],
  ];
  it.each(texts)("%s", (_n, activity, want) => expect(closeWindowText(activity, defs, ["a", "b"])).toBe(want));

  it("asks before closing a window with running terminals when others exist", async () => {
    await boot();
    await client.report(["a"], { a: { running: 2 } });
    expect(await mayCloseWindow(0)).toBe(true);
    const answer = mayCloseWindow(1);
    await vi.waitFor(() => expect(useUi.getState().dialog).not.toBeNull());
    const dialog = useUi.getState().dialog as unknown as { title: string; message: string; onCancel(): void };
    expect(dialog.title).toBe("Close this window?");
    expect(dialog.message).toBe("2 terminals stop: Alpha 2. Other windows showing these workspaces keep theirs.");
    dialog.onCancel();
    expect(await answer).toBe(false);
    expect(useWorkspaces.getState().current).toBe("a");
  });
});

describe("the terminal area's close question", () => {
  it.each([
    ["terminals not loaded: no question, the sessions are not loaded for it", false, true, false, 0],
    ["loaded, terminals run: the sessions ask", true, true, true, 1],
    ["loaded, nothing runs", true, false, false, 1],
  ])("%s", async (_name, loaded, asks, want, loads) => {
    let loadsSeen = 0;
    let confirmed = 0;
    const sessions = fakeSessions({
      askToCloseWindow: async (onConfirm) => {
        if (asks) onConfirm();
        return asks;
      },
    });
    const offs = [
      provide("terminalClose", { loaded: () => loaded }),
      provide("terminalSessions", async () => (loadsSeen++, sessions)),
    ];
    try {
      expect(await askBusyTerminal(() => confirmed++)).toBe(want);
      expect(loadsSeen).toBe(loads);
      expect(confirmed).toBe(asks && loaded ? 1 : 0);
    } finally {
      for (const off of offs) off();
    }
  });
});
