import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TabInfo } from "./api";
import { usePageTools } from "./PageTools";
import { pageTools } from "./pagetools";

const tab = (url: string, more: Partial<TabInfo> = {}) => ({ id: "t1", url, title: "", loading: false, loadError: null, zoom: 1, ...more }) as unknown as TabInfo;

describe("the view's page commands", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["https://a.test/", true, true, true],
    ["file:///tmp/a.html", true, true, true],
    ["data:text/html,x", false, true, true],
    ["about:blank", false, false, false],
  ])("%s: save %s, print %s, source %s", async (url, saves, prints, shows) => {
    const saveAs = vi.spyOn(pageTools, "saveAs").mockResolvedValue(null);
    const print = vi.spyOn(pageTools, "print").mockResolvedValue(undefined as never);
    const live = tab(url);
    const { result } = renderHook(() => usePageTools(live, () => undefined, () => undefined, () => undefined));
    act(() => {
      expect(result.current.run("save-page", live)).toBe(true);
      expect(result.current.run("print", live)).toBe(true);
      expect(result.current.run("view-source", live)).toBe(true);
    });
    expect(saveAs.mock.calls).toEqual(saves ? [["t1", "webarchive"]] : []);
    expect(print.mock.calls).toEqual(prints ? [["t1"]] : []);
    expect(!!result.current.sourceNode).toBe(shows);
  });

  it("prints a blank page that is still loading, and leaves reader mode only when it is on", () => {
    const print = vi.spyOn(pageTools, "print").mockResolvedValue(undefined as never);
    const loading = tab("about:blank", { loading: true });
    const focus = vi.fn();
    const page = tab("https://a.test/");
    const { result } = renderHook(() => usePageTools(page, () => undefined, () => undefined, focus));
    act(() => void result.current.run("print", loading));
    expect(print).toHaveBeenCalledWith("t1");
    act(() => result.current.leaveReader(page));
    expect(result.current.readerOn).toBe(false);
    act(() => void result.current.run("reader", page));
    expect(result.current.readerOn).toBe(true);
    act(() => result.current.leaveReader(page));
    expect(result.current.readerOn).toBe(false);
    expect(focus).toHaveBeenCalledTimes(1);
  });
});
