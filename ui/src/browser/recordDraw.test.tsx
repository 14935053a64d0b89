import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import { createPreviewApi, setBrowserApi, type TabInfo } from "./api";
import { flushWindow, flushWindowNow, registerFlushParticipant } from "../shell/window/flush";
import { applyTab, applyTabRecord, forgetTab, initBrowserViewState, openTab, resetBrowserStoreForTests, useBrowser, viewStateOf } from "./store";

/** A component that shows one tab's title and counts its renders. */
function Title({ id, renders }: { id: string; renders: { n: number } }) {
  const title = useBrowser((s) => s.tabs[id]?.title ?? "none");
  const loading = useBrowser((s) => !!s.tabs[id]?.loading);
  renders.n++;
  return (
    <span data-testid="title">
      {title}
      {loading ? " (loading)" : ""}
    </span>
  );
}

describe("tab records from the back end are drawn with the frame", () => {
  let frames: FrameRequestCallback[];
  beforeEach(() => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    resetBrowserStoreForTests();
    setBrowserApi(createPreviewApi());
    frames = [];
    // Stubbed, not spied on: a test's fake timers take the window's own away as they end.
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
      frames.push(cb);
      return frames.length;
    });
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    setBrowserApi(null);
  });
  const nextFrame = () =>
    act(() => {
      for (const cb of frames.splice(0)) cb(performance.now());
    });

  async function listedTab(): Promise<{ view: string; tab: TabInfo }> {
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const tab = (await openTab(view, "https://a.example/"))!;
    return { view, tab };
  }

  it("the store holds a record at once; the views draw it, and list its title, in the next frame, the records of one frame once", async () => {
    const { view, tab } = await listedTab();
    const renders = { n: 0 };
    const shown = render(<Title id={tab.id} renders={renders} />);
    const before = renders.n;
    const plain: string[] = [];
    const off = useBrowser.subscribe((s) => plain.push(s.tabs[tab.id]?.title ?? ""));
    act(() => {
      applyTabRecord({ ...tab, title: "Loading B", loading: true });
      applyTabRecord({ ...tab, title: "B", loading: false });
    });
    off();
    // Whoever reads the store, or follows it outside the views, has both records now.
    expect(useBrowser.getState().tabs[tab.id]).toMatchObject({ title: "B", loading: false });
    expect(plain).toEqual(["Loading B", "B"]);
    // The view and the view's tab list still show what the last frame showed.
    expect(renders.n).toBe(before);
    expect(shown.getByTestId("title").textContent).toBe(tab.title);
    expect(viewStateOf(view).tabs[0].title).toBe(tab.title);
    nextFrame();
    expect(shown.getByTestId("title").textContent).toBe("B");
    expect(renders.n).toBe(before + 1);
    expect(viewStateOf(view).tabs[0].title).toBe("B");
    // A record that changes nothing asks for no frame.
    applyTabRecord({ ...useBrowser.getState().tabs[tab.id] });
    expect(frames).toHaveLength(0);
  });

  it("a change of the window's own in the meantime draws everything at once; the frame then draws nothing more", async () => {
    const { tab } = await listedTab();
    const renders = { n: 0 };
    const shown = render(<Title id={tab.id} renders={renders} />);
    act(() => applyTabRecord({ ...tab, title: "B" }));
    act(() => applyTab({ ...useBrowser.getState().tabs[tab.id], loading: true }));
    expect(shown.getByTestId("title").textContent).toBe("B (loading)");
    const after = renders.n;
    nextFrame();
    expect(renders.n).toBe(after);
  });

  it("a tab closed before the frame is not listed again, and a window without frames draws after a short while", async () => {
    const { view, tab } = await listedTab();
    act(() => applyTabRecord({ ...tab, title: "B" }));
    act(() => forgetTab(tab.id));
    nextFrame();
    expect(useBrowser.getState().tabs[tab.id]).toBeUndefined();
    expect(viewStateOf(view).tabs.find((t) => t.id === tab.id)?.title ?? null).not.toBe("B");

    const other = (await openTab(view, "https://c.example/"))!;
    const renders = { n: 0 };
    vi.useFakeTimers();
    const shown = render(<Title id={other.id} renders={renders} />);
    act(() => applyTabRecord({ ...other, title: "C" }));
    expect(shown.getByTestId("title").textContent).toBe(other.title);
    // No frame comes (the document is not shown): the fallback draws.
    act(() => vi.advanceTimersByTime(200));
    expect(shown.getByTestId("title").textContent).toBe("C");
    expect(viewStateOf(view).tabs.find((t) => t.id === other.id)?.title).toBe("C");
  });

  it("a window flush lists the records its next frame would draw before any part saves, the quick way too", async () => {
    const { view, tab } = await listedTab();
    // A saver that reads the stage as its flush starts, as the stage's own does.
    const saved: string[] = [];
    const off = registerFlushParticipant({ flush: async () => void saved.push(viewStateOf(view).tabs[0].url), unsaved: () => [], unsavedOnFailure: () => [] });
    try {
      applyTabRecord({ ...tab, url: "https://c.example/", title: "C" });
      expect(viewStateOf(view).tabs[0].url).toBe(tab.url);
      await flushWindow({ blur: false });
      applyTabRecord({ ...tab, url: "https://d.example/", title: "D" });
      flushWindowNow();
    } finally {
      off();
    }
    expect(frames.length).toBeGreaterThan(0);
    expect(saved).toEqual(["https://c.example/", "https://d.example/"]);
    expect(viewStateOf(view).tabs[0]).toMatchObject({ url: "https://d.example/", title: "D" });
  });
});
