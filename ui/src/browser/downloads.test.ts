import { afterEach, describe, expect, it, vi } from "vitest";
import { resetToasts, useUi } from "../shell/stores/ui";
import { browserApi, type DownloadItem } from "./api";
import { downloadsLabel } from "./DownloadsButton";
import { downloadStatusText, downloadSummary, downloadToast, sizeText, useDownloads } from "./downloads";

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
  useDownloads.setState({ items: [], unseen: 0 });
  resetToasts();
  vi.restoreAllMocks();
});

describe("the downloads list", () => {
  it("writes each state the way the panel shows it", () => {
    const cases: [Partial<DownloadItem>, string][] = [
      [{}, "Starting…"],
      [{ received: 1536 }, "1.5 KB…"],
      [{ received: 512, total: 5 * 1024 * 1024 }, "512 B of 5.0 MB"],
      [{ state: "confirm" }, "Not started by your click — kept out of Downloads until you choose Download"],
      [{ state: "done", total: 150 * 1024 * 1024 }, "150 MB"],
      [{ state: "done" }, "Done"],
      [{ state: "failed", resumable: true, received: 2048, total: 4096 }, "Stopped at 2.0 KB of 4.0 KB — Resume goes on from there"],
      [{ state: "failed", resumable: true }, "Stopped — Resume goes on from where it was"],
      [{ state: "failed" }, "Failed"],
      [{ state: "canceled" }, "Canceled"],
      [{ state: "refused" }, "Blocked: too many automatic downloads"],
    ];
    for (const [over, text] of cases) expect(downloadStatusText(item(over)), JSON.stringify(over)).toBe(text);
    expect(sizeText(2 ** 50)).toBe("1024 TB");
  });

  it("names running downloads first, then those waiting for the user, on its button; with the share that arrived", () => {
    const items = [item({ id: "a", received: 1, total: 4 }), item({ id: "b", received: 1, total: 4 }), item({ id: "c", state: "confirm" }), item({ id: "d", state: "done" })];
    expect(downloadSummary(items)).toEqual({ running: 2, waiting: 1, fraction: 0.25 });
    expect(downloadSummary([item({ received: 5 })]).fraction).toBe(null);
    expect(downloadsLabel(items)).toBe("Downloads — 2 running");
    expect(downloadsLabel([item({ state: "confirm" }), item({ id: "e", state: "done" })])).toBe("Downloads — 1 waiting for you");
    expect(downloadsLabel([item({ state: "done" })])).toBe("Downloads");
  });

  it("puts new rows first, replaces known ones and counts a download once when it finishes", () => {
    const s = () => useDownloads.getState();
    s().apply(item({ id: "a" }));
    s().apply(item({ id: "b" }));
    s().apply(item({ id: "a", state: "done" }));
    s().apply(item({ id: "a", state: "done" }));
    expect(s().items.map((i) => [i.id, i.state])).toEqual([["b", "downloading"], ["a", "done"]]);
    expect(s().unseen).toBe(1);
    s().clearFinished();
    expect(s().items.map((i) => i.id)).toEqual(["b"]);
    expect(s().unseen).toBe(0);
  });
});

describe("the download toasts", () => {
  const toasts = () => useUi.getState().toasts;

  it("asks about a download the page started, and leaves once the panel has decided it", () => {
    const row = item({ id: "c1", state: "confirm", name: "report.pdf" });
    useDownloads.getState().apply(row);
    downloadToast({ id: "c1", state: "confirm", tab: "bt1", url: row.url, name: "report.pdf", path: null }, "http://shop.test/page");
    expect(toasts()).toHaveLength(1);
    expect(toasts()[0].title).toBe("Download not started by you");
    expect(toasts()[0].message).toBe("shop.test wants to download “report.pdf”. It stays out of your Downloads folder unless you choose Download.");
    expect(toasts()[0].action?.label).toBe("Download");
    useDownloads.getState().apply({ ...row, state: "canceled" });
    expect(toasts()).toHaveLength(0);
  });

  it("asks once about a download however often the back end says it waits, and leaves no question behind once decided", () => {
    const row = item({ id: "c3", state: "confirm", name: "twice.pdf" });
    useDownloads.getState().apply(row);
    for (let i = 0; i < 2; i++) downloadToast({ id: "c3", state: "confirm", url: row.url, name: "twice.pdf", path: null }, "http://shop.test/page");
    expect(toasts().map((t) => t.title)).toEqual(["Download not started by you"]);
    useDownloads.getState().apply({ ...row, state: "downloading" });
    expect(toasts()).toHaveLength(0);
  });

  it("discards the download when its question is closed without a choice", () => {
    const discard = vi.spyOn(browserApi(), "downloadDiscard").mockResolvedValue(undefined);
    useDownloads.getState().apply(item({ id: "c2", state: "confirm" }));
    downloadToast({ id: "c2", state: "confirm", url: "http://files.test/a.bin", path: null }, undefined);
    toasts()[0].onClose?.();
    expect(discard).toHaveBeenCalledWith("c2");
  });

  it("names a finished download by its file and offers to show it", () => {
    downloadToast({ id: "d3", state: "done", url: "http://files.test/a.bin", path: "/home/u/Downloads/a 2.bin" }, undefined);
    expect(toasts()[0].message).toBe("Downloaded a 2.bin");
    expect(toasts()[0].action?.label).toBe("Show");
    downloadToast({ id: "d4", state: "failed", url: "http://files.test/b.bin", name: "b.bin", path: null }, undefined);
    expect(toasts()[1].message).toBe("Download failed: b.bin");
    expect(toasts()[1].action).toBeUndefined();
    // A failed download the user started still names its file; it is not offered to be shown.
    downloadToast({ id: "d5", state: "failed", url: "http://files.test/c.bin", path: "/home/u/Downloads/c 3.bin" }, undefined);
    expect(toasts()[2].message).toBe("Download failed: c 3.bin");
    expect(toasts()[2].action).toBeUndefined();
  });

  it("tells a start as an info of its own, which the download's end or cancel leaves standing", () => {
    useDownloads.getState().apply(item({ id: "s1", name: "big.iso" }));
    downloadToast({ id: "s1", state: "started", url: "http://files.test/big.iso", path: "/home/u/Downloads/big.iso" }, undefined);
    expect(toasts().map((t) => [t.message, t.kind])).toEqual([["Downloading big.iso…", "info"]]);
    useDownloads.getState().apply(item({ id: "s1", name: "big.iso", state: "canceled" }));
    downloadToast({ id: "s1", state: "done", url: "http://files.test/big.iso", path: "/home/u/Downloads/big.iso" }, undefined);
    expect(toasts().map((t) => t.message)).toEqual(["Downloading big.iso…", "Downloaded big.iso"]);
  });

  it("names the file by its path, its name, the stored row, or the address's host, never the whole address", () => {
    useDownloads.getState().apply(item({ id: "n1", name: "stored.bin" }));
    const cases: [Parameters<typeof downloadToast>[0], string][] = [
      [{ id: "n1", state: "started", url: "http://files.test/x", path: "/home/u/Downloads/from path.bin", name: "named.bin" }, "Downloading from path.bin…"],
      [{ id: "n1", state: "started", url: "http://files.test/x", path: null, name: "named.bin" }, "Downloading named.bin…"],
      [{ id: "n1", state: "started", url: "http://files.test/x", path: null }, "Downloading stored.bin…"],
      [{ id: "n9", state: "started", url: "http://files.test/x", path: null }, "Downloading files.test…"],
      // Nothing else names it and the address has no host: no part of the address is shown.
      [{ id: null, state: "done", url: "blob:null/4f2a", path: null }, "Downloaded "],
      [{ id: null, state: "started", url: "data:text/plain;base64,c2VjcmV0LXRva2Vu", path: null }, "Downloading …"],
    ];
    for (const [event, text] of cases) {
      resetToasts();
      downloadToast(event, undefined);
      expect(toasts()[0]?.message, JSON.stringify(event)).toBe(text);
    }
  });

  it("names the site by the tab's host, else by the download's host, never by a whole address", () => {
    const cases: [string | undefined, string, string][] = [
      ["http://shop.test/page", "http://files.test/a.bin", "Blocked more automatic downloads from shop.test"],
      ["file:///home/u/page.html", "http://files.test/a.bin", "Blocked more automatic downloads from files.test"],
      [undefined, "http://files.test/a.bin", "Blocked more automatic downloads from files.test"],
      ["file:///home/u/page.html", "blob:null/4f2a", "Blocked more automatic downloads from "],
    ];
    for (const [tabUrl, url, text] of cases) {
      resetToasts();
      downloadToast({ id: "r1", state: "refused", url, path: null }, tabUrl);
      expect(toasts().map((t) => [t.message, t.kind])).toEqual([[text, "warning"]]);
    }
    resetToasts();
    downloadToast({ id: "c9", state: "confirm", url: "blob:null/4f2a", name: "a.bin", path: null }, "about:blank");
    expect(toasts()[0].message).toBe(" wants to download “a.bin”. It stays out of your Downloads folder unless you choose Download.");
  });
});
