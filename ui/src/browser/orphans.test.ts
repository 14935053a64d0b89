import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import { letMovedViewGo } from "../workspaces/windows";
import { createPreviewApi, setBrowserApi, type BrowserApi, type TabInfo } from "./api";
import { orphanTabs, startBrowserBackground } from "./background";
import { applyTab, attachTab, closeTab, initBrowserViewState, openTab, resetBrowserStoreForTests, useBrowser, viewOfTab, viewStateOf } from "./store";

// The settle time the window gives a tab that no Browser view lists, and a little more.
const SETTLED_MS = 2_500 + 300;
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe("tabs of Browser views that leave the window", () => {
  let api: BrowserApi;
  let closes: string[];

  beforeEach(async () => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    resetBrowserStoreForTests();
    const preview = createPreviewApi();
    closes = [];
    api = {
      ...preview,
      close: (id, place) => {
        closes.push(id);
        return preview.close(id, place);
      },
    };
    setBrowserApi(api);
    await startBrowserBackground();
  });
  afterEach(() => setBrowserApi(null));

  it("closes a closed view's tabs into the closed list at their places, and keeps a moved view's tabs", async () => {
    const moved = useStage.getState().addView("browser")!;
    const closed = useStage.getState().addView("browser")!;
    const kept = [(await openTab(moved, "https://moved-a.example/"))!.id, (await openTab(moved, "https://moved-b.example/"))!.id];
    const gone = [(await openTab(closed, "https://closed-a.example/"))!.id, (await openTab(closed, "https://closed-b.example/"))!.id];
    expect(viewStateOf(moved).tabs.map((t) => t.id)).toEqual(kept);

    // The move lets the view go as a move does; the other one the user closes.
    letMovedViewGo(moved);
    useStage.getState().closeView(closed);
    expect(useStage.getState().views[moved]).toBeUndefined();
    expect(useStage.getState().views[closed]).toBeUndefined();
    await pause(SETTLED_MS);

    expect(closes.sort()).toEqual([...gone].sort());
    const live = (await api.state()).tabs.map((t) => t.id);
    for (const id of kept) expect(live).toContain(id);
    for (const id of gone) expect(live).not.toContain(id);
    expect(useBrowser.getState().closed.map((e) => [e.url, e.viewId, e.index])).toEqual([
      ["https://closed-a.example/", closed, 0],
      ["https://closed-b.example/", closed, 1],
    ]);
    // A moved view's tabs are not lost here either: they wait asleep in the hidden shelter.
    for (const id of kept) {
      expect(useBrowser.getState().tabs[id]).toBeDefined();
      const shelter = viewOfTab(id);
      expect(shelter).not.toBeNull();
      expect(shelter).not.toBe(moved);
    }
  }, 10_000);

  it("takes back no agent's tab a view listed before: not one the user is closing, nor one of a view that moved away", async () => {
    const stays = useStage.getState().addView("browser")!;
    const leaves = useStage.getState().addView("browser")!;
    const mine = (await openTab(stays, "https://mine.example/"))!;
    const agents = async (view: string, url: string) => {
      const tab = await api.open(url, null, "agent");
      attachTab(view, tab, false, viewStateOf(view).active);
      return tab.id;
    };
    const closing = await agents(stays, "https://closing.example/");
    const travelling = await agents(leaves, "https://travelling.example/");
    useBrowser.setState({ lastView: stays });
    // The user closes the agent's tab; its close is still on its way when the stage next changes.
    let finish: () => void = () => undefined;
    setBrowserApi({ ...api, close: (id, place) => new Promise<void>((resolve) => (finish = () => resolve(api.close(id, place)))) });
    const closed = closeTab(stays, closing);
    useStage.getState().setViewState(stays, { active: mine.id });
    // A view moves to another window with the agent's tab it lists.
    letMovedViewGo(leaves);
    expect(viewStateOf(stays).tabs.map((t) => t.id)).toEqual([mine.id]);
    finish();
    await closed;
    expect(viewOfTab(closing)).toBeNull();
    expect(viewOfTab(travelling)).not.toBe(stays);
  });

  it("counts the live tabs no Browser view lists: of the window asked about when native, no web app's, an agent's only when kept", async () => {
    const view = useStage.getState().addView("browser")!;
    const record = (id: string, window: string, over: Partial<TabInfo> = {}) =>
      ({ id, window, url: `https://${id}.example/`, title: id, session: { kind: "profile", id: "default" }, openedBy: "user", ...over }) as TabInfo;
    attachTab(view, record("listed", "main"), true, null);
    for (const tab of [
      record("here", "main"),
      record("there", "other"),
      record("nowhere", ""),
      record("app", "main", { session: { kind: "app", id: "mail" } }),
      record("agents", "main", { openedBy: "agent" }),
    ])
      applyTab(tab);
    const cases: [boolean, string[], string[]][] = [
      [true, [], ["here"]],
      [true, ["agents"], ["here", "agents"]],
      // The preview has one window: every tab is its own.
      [false, [], ["here", "there", "nowhere"]],
    ];
    for (const [native, keep, ids] of cases) expect(orphanTabs("main", native, new Set(keep)).sort(), `${native} ${keep}`).toEqual([...ids].sort());
  });

  it("lets go of a record the back end no longer has once closing it failed, rather than closing it again and again", async () => {
    setBrowserApi({
      ...api,
      close: async (id) => {
        closes.push(id);
        throw new Error(`no tab ${id}`);
      },
    });
    applyTab({ id: "ghost", window: "preview", url: "https://ghost.example/", title: "Ghost", session: { kind: "profile", id: "default" }, openedBy: "user" } as TabInfo);
    await pause(SETTLED_MS);
    expect(closes).toEqual(["ghost"]);
    expect(useBrowser.getState().tabs.ghost).toBeUndefined();
    await pause(SETTLED_MS);
    expect(closes).toEqual(["ghost"]);
  }, 10_000);
});
