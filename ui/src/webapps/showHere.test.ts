import { describe, expect, test, vi } from "vitest";

const caps = { moveTabsBetweenWindows: false };
vi.mock("../native", async (original) => {
  const real = await original<typeof import("../native")>();
  return {
    ...real,
    platformCaps: () => ({ ...real.platformCaps(), moveTabsBetweenWindows: caps.moveTabsBetweenWindows }),
    currentWindowLabel: () => "main",
  };
});

describe("a page shown in another window", async () => {
  const { webAppMenuGroups } = await import("./actions");
  const { createPreviewApi, setWebAppsApi } = await import("./api");
  const { useWebApps } = await import("./store");
  const { useUi } = await import("../shell/stores/ui");
  const { browserParts } = await import("../browser");
  const b = await browserParts();
  const MOVE = "moving a tab between windows is not supported on Linux yet";
  const COPY = "copying a sign-in is not available on Linux in this version of kivo";

  const menuOf = async () => {
    b.useBrowser.setState((s) => ({
      profiles: [{ id: "default", name: "Default", color: "#2266aa" }] as never,
      tabs: { ...s.tabs, bt1: { id: "bt1", window: "w2", url: "https://mail.example.com/", zoom: 1, session: { kind: "app", id: "wmail" } } as never },
    }));
    useWebApps.setState({
      ready: true,
      apps: [{ id: "wmail", name: "Mail", label: "Mail", startUrl: "https://mail.example.com/", tab: "bt1", badge: null, liveTheme: null, shortcuts: [], lastUrl: null, session: { kind: "own" } } as never],
    });
    return (await webAppMenuGroups("wmail", {}, true)).flatMap((g) => g.items);
  };

  // What the platform cannot do is offered all the same; the back end's refusal is what the user reads.
  test.each([{ move: false }, { move: true }])("offers moving it here, a window of its own and a sign-in copy (moves: $move)", async ({ move }) => {
    caps.moveTabsBetweenWindows = move;
    // The desktop's client as far as this menu asks: it tells which window a page lives in,
    // and refuses as the back end of this platform does.
    setWebAppsApi({
      ...createPreviewApi(),
      native: true,
      open: async () => Promise.reject(new Error(MOVE)),
      importLogin: async () => Promise.reject(new Error(COPY)),
    });
    try {
      const items = await menuOf();
      const ids = items.map((i) => i.id);
      for (const id of ["here", "window", "login:0"]) expect(ids).toContain(id);
      expect(items.find((i) => i.id === "login:0")?.label).toBe("Copy sign-in from browser");
      // The inspector's key, written the way this platform writes keys.
      expect(items.find((i) => i.id === "devtools")?.shortcut).toBe("Ctrl+Alt+I");
      useUi.setState({ toasts: [] });
      items.find((i) => i.id === "here")!.run!();
      items.find((i) => i.id === "login:0")!.run!();
      await vi.waitFor(() => expect(useUi.getState().toasts.map((t) => [t.message, t.kind])).toEqual(expect.arrayContaining([
        [`Couldn't move the app here: ${MOVE}`, "error"],
        [`Couldn't copy the sign-in: ${COPY}`, "error"],
      ])));
    } finally {
      setWebAppsApi(null);
    }
  });
});
