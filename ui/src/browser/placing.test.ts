import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import { useUi } from "../shell/stores/ui";
import { currentLinkProfiles } from "../shell/links/linkMenus";
import { createPreviewApi, setBrowserApi, type BrowserApi, type TabInfo } from "./api";
import { placeOpened, runInBrowserView, startBrowserBackground } from "./background";
import { applyTab, attachTab, initBrowserViewState, openTab, registerViewCommands, resetBrowserStoreForTests, showTabIn, useBrowser, viewStateOf } from "./store";

const browserViews = () => Object.values(useStage.getState().views).filter((v) => v.app === "browser").map((v) => v.id);
const tabOf = (id: string, url = `https://${id}.example/`) => ({ id, url, title: id, session: { kind: "profile", id: "default" } }) as TabInfo;

function setUp() {
  freshStage();
  useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
  resetBrowserStoreForTests();
}

describe("placing tabs the back end opens", () => {
  beforeEach(async () => {
    setUp();
    setBrowserApi(createPreviewApi());
    await useBrowser.getState().init();
  });
  afterEach(() => setBrowserApi(null));

  it("places an agent's tab without opening a view or taking the user's tab", async () => {
    // A window without a Browser view opens none for it: the tab waits in the store.
    placeOpened({ tab: tabOf("quiet"), select: true, reveal: false, agent: true });
    expect(browserViews()).toEqual([]);
    expect(useBrowser.getState().tabs.quiet?.id).toBe("quiet");
    // A view without an active tab shows the agent's tab.
    const view = useStage.getState().addView("browser")!;
    placeOpened({ tab: tabOf("first"), select: false, reveal: false, agent: true });
    expect(viewStateOf(view).active).toBe("first");
    const mine = (await openTab(view, "https://mine.example/"))!;
    placeOpened({ tab: tabOf("second"), select: true, reveal: false, agent: true });
    expect(viewStateOf(view).tabs.map((t) => t.id)).toEqual(["first", mine.id, "second"]);
    expect(viewStateOf(view).active).toBe(mine.id);
    // Opened from a tab of the view: right after that tab.
    placeOpened({ tab: tabOf("child"), select: false, reveal: false, agent: true, openerTab: "first" });
    expect(viewStateOf(view).tabs.map((t) => t.id)).toEqual(["first", "child", mine.id, "second"]);
    // `reveal` shows it, also a tab the view lists already.
    placeOpened({ tab: tabOf("shown"), select: false, reveal: true, agent: true });
    expect(viewStateOf(view).active).toBe("shown");
    placeOpened({ tab: tabOf("second"), select: false, reveal: true, agent: true });
    expect(viewStateOf(view).active).toBe("second");
    expect(browserViews()).toEqual([view]);
  });

  it("opens a view for an agent's tab that is to be revealed when there is none", () => {
    placeOpened({ tab: tabOf("loud"), select: false, reveal: true, agent: true });
    const [view] = browserViews();
    expect(viewStateOf(view).active).toBe("loud");
  });

  it("still places the user's own tab as it asks", () => {
    placeOpened({ tab: tabOf("own"), select: true, reveal: true });
    const [view] = browserViews();
    expect(viewStateOf(view).active).toBe("own");
  });
});

describe("the browser background's start", () => {
  afterEach(() => setBrowserApi(null));

  it("loads the store, the downloads and the default status before it follows any event", async () => {
    setUp();
    const steps: string[] = [];
    const handlers = new Map<string, (payload: unknown) => void>();
    const preview = createPreviewApi();
    const api: BrowserApi = {
      ...preview,
      native: true,
      state: async () => {
        steps.push("init");
        return preview.state();
      },
      downloads: async () => {
        steps.push("downloads");
        return [];
      },
      defaultStatus: async () => {
        steps.push("defaultStatus");
        return { supported: true, isDefault: true, current: "kivo", reason: null };
      },
      closedTabs: async () => {
        steps.push("closedTabs");
        return [];
      },
      incomingTake: async () => {
        steps.push("incomingTake");
        return { links: [], files: [] };
      },
      on: async (event, handler) => {
        steps.push(event);
        handlers.set(event, handler as (payload: unknown) => void);
        return () => undefined;
      },
    };
    setBrowserApi(api);
    await startBrowserBackground();
    const at = (step: string) => steps.indexOf(step);
    expect(at("init")).toBe(0);
    expect(steps.slice(1, 3)).toEqual(["browser:download-item", "browser:downloads-cleared"]);
    expect(at("downloads")).toBe(3);
    expect(at("defaultStatus")).toBe(4);
    for (const event of ["browser:tab", "browser:open", "browser:select-tab", "browser:window-blocked"]) expect(at(event)).toBeGreaterThan(4);
    // The app-link questions and failures are followed with the other events: before the closed
    // list is read and before the first look at the links other apps handed over.
    for (const event of ["browser:external", "browser:external-failed"]) {
      expect(at(event)).toBeGreaterThan(4);
      expect(at(event)).toBeLessThan(at("closedTabs"));
      expect(at(event)).toBeLessThan(at("incomingTake"));
    }
    expect(useBrowser.getState().kivoDefault).toBe(true);
    // The window's link menus offer the store's profiles besides the default one.
    useBrowser.setState({ profiles: [{ id: "default", name: "Default", color: "#4f8cff" }, { id: "work", name: "Work", color: "#2fb67c" }], defaultProfile: "default" });
    expect(currentLinkProfiles()).toEqual([{ id: "work", name: "Work" }]);

    // A pop-up is named after the site of the page that tried to open it.
    const toasts = () => useUi.getState().toasts.map((t) => t.message);
    const opener = tabOf("opener", "https://news.example/story");
    applyTab(opener);
    handlers.get("browser:window-blocked")!({ tab: opener.id, url: "https://ads.example/win" });
    expect(toasts()).toContain("Blocked a pop-up from news.example");
    expect(toasts().some((t) => t.includes("ads.example"))).toBe(false);
    const local = tabOf("local", "file:///home/me/page.html");
    applyTab(local);
    handlers.get("browser:window-blocked")!({ tab: local.id, url: "https://ads.example/win" });
    expect(toasts()).toContain("Blocked a pop-up from file:///home/me/page.html");

    // An agent's tabs opened while there was no Browser view make none; the first view to come
    // takes them, the first shown; one that a view listed before, or a user's, is not taken.
    applyTab({ ...tabOf("early"), openedBy: "agent" });
    applyTab({ ...tabOf("late"), openedBy: "agent" });
    applyTab({ ...tabOf("users"), openedBy: "user" });
    expect(browserViews()).toEqual([]);
    const view = useStage.getState().addView("browser")!;
    expect(viewStateOf(view).tabs.map((t) => t.id)).toEqual(["early", "late"]);
    expect(viewStateOf(view).active).toBe("early");
    useStage.getState().setViewState(view, { tabs: viewStateOf(view).tabs.filter((t) => t.id !== "late") });
    expect(viewStateOf(view).tabs.map((t) => t.id)).toEqual(["early"]);

    // An agent's select of a tab no view lists puts it, selected, in the view things open in.
    await openTab(view, "https://mine.example/");
    applyTab(tabOf("picked"));
    handlers.get("browser:select-tab")!({ tab: "picked" });
    expect(viewStateOf(view).active).toBe("picked");
    // A listed tab becomes the active one of its own view; the view the user is in keeps the
    // keyboard, whatever else the event carries, and a tab the store does not know changes nothing.
    const other = useStage.getState().addView("browser")!;
    await openTab(other, "https://other.example/");
    applyTab(tabOf("behind"));
    attachTab(other, tabOf("behind"), false, viewStateOf(other).active);
    useStage.getState().focus(view);
    for (const payload of [{ tab: "behind" }, { tab: "behind", reveal: true }]) {
      showTabIn(other, viewStateOf(other).tabs[0].id);
      handlers.get("browser:select-tab")!(payload);
      expect(viewStateOf(other).active).toBe("behind");
      expect(useStage.getState().focused).toBe(view);
    }
    handlers.get("browser:select-tab")!({ tab: "nobody" });
    expect(viewStateOf(view).tabs.some((t) => t.id === "nobody")).toBe(false);

    // A site's question about a tab the store does not know is still asked and answered; an
    // answer that fails to arrive shows nothing.
    const answers: unknown[][] = [];
    setBrowserApi({
      ...api,
      permissionAnswer: async (...a: unknown[]) => {
        answers.push(a);
        throw new Error("the tab is gone");
      },
    });
    const before = toasts().length;
    handlers.get("browser:permission")!({ tab: "unknown", origin: "https://cam.example", kind: "camera", top: null, session: { kind: "profile", id: "default" } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    const dialog = useUi.getState().dialog as { title?: string; onConfirm?: (checked?: boolean) => void } | null;
    expect(dialog?.title).toBe("Allow cam.example to use your camera?");
    dialog!.onConfirm!();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(answers).toEqual([["unknown", "https://cam.example", "camera", true, null, true]]);
    expect(toasts().length).toBe(before);

    // Run from elsewhere in a view without an active tab, a command gets the empty tab id.
    const ran: unknown[][] = [];
    const empty = useStage.getState().addView("browser")!;
    useBrowser.setState({ lastView: empty });
    const off = registerViewCommands(empty, (...a) => void ran.push(a));
    expect(await runInBrowserView("history")).toBe(true);
    off();
    expect(ran).toEqual([["history", ""]]);
  });
});
