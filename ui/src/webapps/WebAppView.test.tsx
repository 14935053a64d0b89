import { afterEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";

vi.mock("../native", async (original) => {
  const real = await original<typeof import("../native")>();
  return { ...real, currentWindowLabel: () => "main" };
});
// The background's own start is not what these cases look at; the view waits for it only.
vi.mock("./background", () => ({ startWebAppsBackground: () => Promise.resolve() }));

const MOVE = "moving a tab between windows is not supported on Linux yet";

describe("a web app's view opening its page", async () => {
  const { createPreviewApi, setWebAppsApi } = await import("./api");
  const { useWebApps } = await import("./store");
  const { useUi } = await import("../shell/stores/ui");
  const { useStage } = await import("../shell/stage");
  const { appById } = await import("../shell/apps/registry");
  const { syncWebApps } = await import("./dock");
  const { loadParts } = await import("./parts");
  const b = await loadParts();
  const { default: WebAppView, tabHeldElsewhere } = await import("./WebAppView");

  afterEach(() => {
    cleanup();
    setWebAppsApi(null);
  });

  /** The app "Mail", its page `bt1` held by `pageIn` (no page when null), and a view of it. */
  const setUp = (pageIn: string | null) => {
    b.useBrowser.setState((s) => {
      const tabs = { ...s.tabs };
      delete tabs.bt1;
      delete tabs.bt9;
      if (pageIn) tabs.bt1 = { id: "bt1", window: pageIn, url: "https://mail.example.com/", zoom: 1, session: { kind: "app", id: "wmail" } } as never;
      return { tabs };
    });
    useWebApps.setState({
      ready: true,
      apps: [{ id: "wmail", name: "Mail", label: "Mail", startUrl: "https://mail.example.com/", scope: "https://mail.example.com/", tab: pageIn ? "bt1" : null, badge: null, liveTheme: null, shortcuts: [], lastUrl: null, zoom: 1, session: { kind: "own" } } as never],
    });
    useStage.setState((s) => ({ views: { ...s.views, vmail: { ...(s.views.vmail ?? {}), id: "vmail", app: "web:wmail" } as never } }));
    syncWebApps([{ id: "wmail", label: "Mail", icon: null, color: null, mark: null }]);
    useUi.setState({ toasts: [] });
    // The desktop's client as far as the view asks: a page held by another window is refused
    // as this platform's back end refuses it; otherwise the page opens in this window.
    const open = vi.fn(async (_id: string, opts?: { take?: boolean }) => {
      if (pageIn && pageIn !== "main" && opts?.take) throw new Error(MOVE);
      const t = { id: pageIn ? "bt1" : "bt9", window: pageIn ?? "main", url: "https://mail.example.com/", zoom: 1, session: { kind: "app", id: "wmail" } };
      b.applyTab(t as never);
      return t as never;
    });
    setWebAppsApi({ ...createPreviewApi(), native: true, open });
    return open;
  };
  const chooseInDock = () => appById("web:wmail")!.onDockShow!();
  const surfaceText = (c: HTMLElement) => c.querySelector("[data-webapp-surface]")?.textContent ?? "";
  const toasts = () => useUi.getState().toasts.map((t) => [t.message, t.kind]);
  const settle = () => act(async () => new Promise((r) => setTimeout(r, 30)));

  test.each([
    { name: "shown from the dock while another window holds the page", pageIn: "w2", fromDock: true, hiddenFirst: false, opens: [{ take: true }], toast: `Couldn't move Mail here: ${MOVE}` },
    { name: "shown again from the dock while another window holds the page", pageIn: "w2", fromDock: true, hiddenFirst: true, opens: [{ take: true }], toast: `Couldn't move Mail here: ${MOVE}` },
    { name: "shown otherwise while another window holds the page", pageIn: "w2", fromDock: false, hiddenFirst: false, opens: [], toast: null },
    { name: "shown from the dock without a page", pageIn: null, fromDock: true, hiddenFirst: false, opens: [{ take: true }], toast: null },
    { name: "shown again from the dock without a page", pageIn: null, fromDock: true, hiddenFirst: true, opens: [{ take: true }], toast: null },
    { name: "shown otherwise without a page", pageIn: null, fromDock: false, hiddenFirst: false, opens: [{ take: false }], toast: null },
  ])("$name", async ({ pageIn, fromDock, hiddenFirst, opens, toast }) => {
    const open = setUp(pageIn);
    const view = render(<WebAppView viewId="vmail" visible={!hiddenFirst} />);
    if (hiddenFirst) {
      // A hidden view opens nothing; the dock's choice is what shows it.
      await settle();
      expect(open).not.toHaveBeenCalled();
      if (fromDock) chooseInDock();
      view.rerender(<WebAppView viewId="vmail" visible />);
    } else if (fromDock) {
      // The dock records its choice before the view it shows draws.
      view.unmount();
      chooseInDock();
      render(<WebAppView viewId="vmail" visible />);
    }
    await settle();
    expect(open.mock.calls.map((c) => c[1])).toEqual(opens);
    if (toast) await vi.waitFor(() => expect(toasts()).toContainEqual([toast, "error"]));
    else expect(toasts()).toEqual([]);
    const text = surfaceText(document.body);
    if (pageIn) {
      // The page stays where it is, and the view keeps saying so.
      expect(text).toContain("Mail runs as one page; it is shown in another window.");
      expect(text).toContain("Show here");
      expect(b.useBrowser.getState().tabs.bt1?.window).toBe(pageIn);
    } else expect(text).not.toContain("runs as one page");
  });

  test("the dock's choice is used once: the view shown again later only says where the page is", async () => {
    const open = setUp("w2");
    chooseInDock();
    const view = render(<WebAppView viewId="vmail" visible />);
    await settle();
    await vi.waitFor(() => expect(toasts()).toHaveLength(1));
    view.rerender(<WebAppView viewId="vmail" visible={false} />);
    view.rerender(<WebAppView viewId="vmail" visible />);
    await settle();
    expect(open).toHaveBeenCalledTimes(1);
    expect(toasts()).toHaveLength(1);
  });

  test.each([
    { page: "in another window", tabs: { bt1: { window: "w2" } }, appTab: "bt1", held: "bt1" },
    { page: "in this window", tabs: { bt1: { window: "main" } }, appTab: "bt1", held: null },
    { page: "closed meanwhile", tabs: {}, appTab: "bt1", held: null },
    { page: "not the app's", tabs: { bt1: { window: "w2" } }, appTab: null, held: null },
  ])("the app's page $page is held elsewhere: $held", ({ tabs, appTab, held }) => {
    expect(tabHeldElsewhere(tabs, appTab, "main")).toBe(held);
  });
});
