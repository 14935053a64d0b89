// Outside the shell the page's workspaces client loads the in-memory one on its first call and
// hands every call to it.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../native";
import { createMemoryBackend } from "../shell/preview";
import { forwardingPreviewApi, setWorkspacesApi, workspacesApi, type WorkspacesApi } from "./store";

beforeEach(() => setWorkspacesApi(null));

describe("the preview's workspaces client", () => {
  it("loads the in-memory client once, on the first call of any method, and forwards each call", async () => {
    const off = () => {};
    const inner = {
      show: vi.fn(async (id: string, satellite?: boolean) => ({ shown: id, satellite })),
      presence: vi.fn(async () => ({ main: { shown: "a" } })),
      onChanged: vi.fn(() => off),
    } as unknown as WorkspacesApi;
    const load = vi.fn(async () => inner);
    const api = forwardingPreviewApi(load);
    expect(load).not.toHaveBeenCalled();
    const [shown, presence] = await Promise.all([api.show("a", true), api.presence()]);
    expect(shown).toEqual({ shown: "a", satellite: true });
    expect(presence).toEqual({ main: { shown: "a" } });
    expect(load).toHaveBeenCalledTimes(1);
    expect(inner.show).toHaveBeenCalledWith("a", true);
  });

  it("answers a listen's stop at once; a stop before the client is loaded ends the listen once it is", async () => {
    for (const stopFirst of [false, true]) {
      const off = vi.fn();
      let heard: ((payload: object, origin: string) => void) | null = null;
      const inner = { onChanged: vi.fn((h: typeof heard) => ((heard = h), off)) } as unknown as WorkspacesApi;
      let loaded!: (api: WorkspacesApi) => void;
      const api = forwardingPreviewApi(() => new Promise((resolve) => (loaded = resolve)));
      const got: unknown[] = [];
      const stop = api.onChanged((p, origin) => got.push([p, origin]));
      if (stopFirst) stop();
      loaded(inner);
      await vi.waitFor(() => expect(inner.onChanged).toHaveBeenCalledTimes(1));
      await vi.waitFor(() => expect(off).toHaveBeenCalledTimes(stopFirst ? 1 : 0));
      heard!({ rev: 2 }, "w2");
      stop();
      heard!({ rev: 3 }, "w2");
      expect(off).toHaveBeenCalledTimes(1);
      expect(got).toEqual(stopFirst ? [] : [[{ rev: 2 }, "w2"]]);
    }
  });

  it("tries the load again after a failed one", async () => {
    const inner = { prune: async () => true } as unknown as WorkspacesApi;
    const load = vi.fn().mockRejectedValueOnce(new Error("offline")).mockResolvedValue(inner);
    const api = forwardingPreviewApi(load);
    await expect(api.prune()).rejects.toThrow("offline");
    await expect(api.prune()).resolves.toBe(true);
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("is the page's client outside the shell, over the preview back end", async () => {
    const mem = createMemoryBackend();
    setPreviewFactory(() => mem);
    const api = workspacesApi();
    expect(Object.keys(api).sort()).toEqual(
      ["arrangementPut", "backfillWebApps", "create", "init", "installedWebApps", "lastUsed", "legacySession", "load", "loadCatalog",
        "memberOp", "onChanged", "order", "patch", "presence", "prune", "remove", "report", "show", "windowClose", "windowPut"].sort(),
    );
    await expect(api.loadCatalog()).resolves.toBeNull();
    await expect(api.presence()).resolves.toEqual({});
  });

  it("writes under the preview back end's window label", async () => {
    // The page keeps the back end it chose first; a fresh one when this test runs alone.
    setPreviewFactory(() => createMemoryBackend({}));
    const { backend: mem } = await import("../native");
    expect(mem.windowLabel()).toBe("preview");
    await mem.kvSave("workspaces", { items: { a: { name: "A", projects: [], webApps: [] } }, order: ["a"] });
    await mem.kvSave("workspace-session", null);
    const api = forwardingPreviewApi();
    await api.show("a");
    await api.arrangementPut("a", { n: 1 }, false);
    expect(Object.keys(await api.presence())).toEqual(["preview"]);
    expect((await mem.kvLoad<{ arrangements: unknown }>("workspace-session"))?.arrangements).toEqual({ a: { preview: { n: 1 } } });
  });
});
