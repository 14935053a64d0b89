import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetToasts, useUi } from "../shell/stores/ui";
import { browserApi, type DownloadItem } from "./api";
import { DownloadsButton } from "./DownloadsButton";
import { useDownloads } from "./downloads";

const item = (over: Partial<DownloadItem>): DownloadItem => ({
  id: "d1",
  tab: "bt1",
  url: "http://files.test/a.bin",
  name: "a.bin",
  path: null,
  state: "downloading",
  received: 0,
  total: null,
  startedAt: 1,
  ...over,
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  resetToasts();
  useDownloads.setState({ items: [], unseen: 0 });
});

const button = () => document.querySelector<HTMLButtonElement>("[data-downloads-button]");
const panel = () => document.querySelector("[data-downloads-panel]");
const dot = () => button()?.querySelector("span.rounded-full") ?? null;

describe("the toolbar's downloads button", () => {
  it("shows only while the list has rows: emptying it with the panel open takes both away, and the next download does not open it", () => {
    render(<DownloadsButton />);
    expect(button()).toBeNull();
    act(() => useDownloads.getState().apply(item({ state: "done", received: 5, total: 5 })));
    act(() => fireEvent.click(button()!));
    expect(panel()?.getAttribute("aria-label")).toBe("Downloads");
    // What "Clear finished" does once the back end has cleared its list.
    act(() => useDownloads.getState().clearFinished());
    expect(button()).toBeNull();
    expect(panel()).toBeNull();
    act(() => useDownloads.getState().apply(item({ id: "d2", name: "b.bin" })));
    expect(button()?.getAttribute("aria-label")).toBe("Downloads — 1 running");
    expect(button()?.getAttribute("aria-expanded")).toBe("false");
    expect(panel()).toBeNull();
  });

  // Both clicks mark everything seen: the opening one and the closing one.
  it.each(["before the opening click", "while the panel was open"] as const)("a download that finished %s has no dot after the closing click", (when) => {
    useDownloads.getState().apply(item({ state: "downloading" }));
    render(<DownloadsButton />);
    if (when === "before the opening click") act(() => useDownloads.getState().apply(item({ state: "done", received: 5, total: 5 })));
    act(() => fireEvent.click(button()!));
    expect(panel()).not.toBeNull();
    if (when === "while the panel was open") act(() => useDownloads.getState().apply(item({ state: "done", received: 5, total: 5 })));
    act(() => fireEvent.click(button()!));
    expect(panel()).toBeNull();
    expect(useDownloads.getState().unseen).toBe(0);
    expect(dot()).toBeNull();
  });

  it("keeps the dot of a download that finished unseen until a click", () => {
    useDownloads.getState().apply(item({ state: "downloading" }));
    render(<DownloadsButton />);
    expect(dot()).toBeNull();
    act(() => useDownloads.getState().apply(item({ state: "done", received: 5, total: 5 })));
    expect(dot()?.className).toContain("bg-accent");
    act(() => fireEvent.click(button()!));
    expect(dot()).toBeNull();
  });

  // A refused keep means the page's offer is gone; the back end's reason adds nothing the user
  // can act on. Other failures keep the reason.
  it.each([
    ["Download", "downloadKeep", "“a.bin” is no longer available"],
    ["Discard", "downloadDiscard", "Couldn't discard “a.bin”: offer expired"],
  ] as const)("a failing %s in the panel says %j", async (label, call, message) => {
    const spy = vi.spyOn(browserApi(), call).mockRejectedValue(new Error("offer expired"));
    useDownloads.getState().apply(item({ state: "confirm" }));
    render(<DownloadsButton />);
    act(() => fireEvent.click(button()!));
    const action = [...panel()!.querySelectorAll("button")].find((b) => b.textContent === label)!;
    await act(async () => {
      fireEvent.click(action);
      await Promise.resolve();
    });
    expect(spy).toHaveBeenCalledWith("d1");
    expect(useUi.getState().toasts.map((t) => [t.message, t.kind])).toEqual([[message, "error"]]);
  });
});
