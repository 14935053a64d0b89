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
  const { browserParts } = await import("../browser");
  const b = await browserParts();

  test.each([
    { move: false, offered: false },
    { move: true, offered: true },
  ])("is offered here only where pages can change windows (moves: $move)", async ({ move, offered }) => {
    caps.moveTabsBetweenWindows = move;
    // The desktop's client as far as this menu asks: it tells which window a page lives in.
    setWebAppsApi({ ...createPreviewApi(), native: true });
    try {
      b.useBrowser.setState((s) => ({ tabs: { ...s.tabs, bt1: { id: "bt1", window: "w2", url: "https://mail.example.com/", session: { kind: "app", id: "wmail" } } as never } }));
      useWebApps.setState({
        ready: true,
        apps: [{ id: "wmail", name: "Mail", label: "Mail", startUrl: "https://mail.example.com/", tab: "bt1", badge: null, liveTheme: null, shortcuts: [], lastUrl: null, session: { kind: "own" } } as never],
      });
      const ids = (await webAppMenuGroups("wmail", {}, true)).flatMap((g) => g.items.map((i) => i.id));
      expect(ids.includes("here")).toBe(offered);
    } finally {
      setWebAppsApi(null);
    }
  });
});
