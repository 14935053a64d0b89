import { afterEach, describe, expect, test, vi } from "vitest";

const webUrl = vi.fn();
const copied: string[] = [];
vi.mock("../client", () => ({ pullsClient: { webUrl: (key: string) => webUrl(key) } }));
vi.mock("../../shell/clipboard", () => ({
  copyWithToast: async (text: string) => {
    copied.push(text);
    return true;
  },
}));

const { rowMenuItems, openRowMenu } = await import("./rowMenu");
const { tabMenuItems } = await import("./tabMenu");
const { useUi } = await import("../../shell/stores/ui");
const { registerLinkHandler } = await import("../../shell/links/links");

const KEY = "h.test/o/r#7";
const row = (url: string | null) => ({ key: KEY, url, title: "Fast [widget]", updatedAt: "2026-01-01T00:00:00Z", unread: true, headRef: "topic", onOpen: () => {} });
const labels = (items: { label: string }[]) => items.map((i) => i.label);
const web = (items: { label: string }[]) => labels(items).filter((l) => /^Open (on web|in kivo browser|in system browser)$/.test(l));
const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  webUrl.mockReset();
  copied.length = 0;
});

describe("a row's menu", () => {
  test("offers the same web entries as the tab's, whether or not the row's address is its own", () => {
    const tab = tabMenuItems({ key: KEY, tabs: [KEY], url: "https://h.test/o/r/pull/7", title: null, headRef: null, onNewPane: () => {}, onRefresh: () => {}, onClose: () => {} });
    expect(web(tab)).toHaveLength(2);
    expect(web(rowMenuItems(row("https://h.test/o/r/pull/7")))).toEqual(web(tab));
    expect(web(rowMenuItems(row(null)))).toEqual(web(tab));
  });

  test("opens at once, in the press that asked for it, even when the row's address is not to be trusted", () => {
    webUrl.mockReturnValue(new Promise(() => {}));
    const open = vi.fn();
    const preventDefault = vi.fn();
    openRowMenu({ open, replace: vi.fn() }, { clientX: 3, clientY: 4, preventDefault }, { ...row(null), url: "https://evil.test/o/r/pull/7" });
    expect(preventDefault).toHaveBeenCalled();
    expect(open).toHaveBeenCalledTimes(1);
  });

  test.each([
    // [the row's address, the address asked of the back end, whether it is asked]
    ["not to be trusted", "https://evil.test/o/r/pull/7", true],
    ["its own", "https://h.test/o/r/pull/7", false],
  ])("with an address %s, the web apps that take the built address are offered, and the hint names the one that opens it", async (_name, url, asks) => {
    webUrl.mockResolvedValue("https://h.test/o/r/pull/7");
    const off = registerLinkHandler({ id: "webapps", priority: 50, match: (u) => (u.startsWith("https://h.test/") ? { label: "Open in Forge App", open: () => {} } : null) });
    try {
      const open = vi.fn();
      const replace = vi.fn();
      openRowMenu({ open, replace }, { clientX: 3, clientY: 4, preventDefault: () => {} }, { ...row(null), url });
      await settle();
      expect(webUrl).toHaveBeenCalledTimes(asks ? 1 : 0);
      type Items = { label: string; hint?: string }[];
      const first = open.mock.calls[0]![1] as Items;
      expect(replace).toHaveBeenCalledTimes(asks ? 1 : 0);
      // The entries the menu shows last: the first ones, or those swapped in for them.
      if (asks) expect(replace.mock.calls[0]![0]).toBe(first);
      const shown = asks ? (replace.mock.calls[0]![1] as Items) : first;
      expect(labels(shown)).toContain("Open in Forge App");
      expect(shown.find((i) => i.label === "Open on web")!.hint).toBe("Open in Forge App");
    } finally {
      off();
    }
  });

  test.each([
    ["the row's own address", "https://h.test/o/r/pull/7", "https://h.test/o/r/pull/7", 0],
    ["the address the back end builds", null, "https://built.test/o/r/pull/7", 1],
  ])("copies %s, plain and as Markdown", async (_name, url, want, asks) => {
    webUrl.mockResolvedValue("https://built.test/o/r/pull/7");
    const items = rowMenuItems(row(url));
    items.find((i) => i.label === "Copy link")!.run!();
    items.find((i) => i.label === "Copy link as Markdown")!.run!();
    await settle();
    expect(copied).toEqual([want, `[r #7: Fast \\[widget\\]](${want})`]);
    expect(webUrl).toHaveBeenCalledTimes(asks * 2);
  });

  test("a failure to build the address is shown, and nothing is copied", async () => {
    webUrl.mockRejectedValue(new Error("auth:no account connected for h.test"));
    rowMenuItems(row(null)).find((i) => i.label === "Copy link")!.run!();
    await settle();
    expect(copied).toEqual([]);
    expect(useUi.getState().toasts.at(-1)?.message).toBe("no account connected for h.test");
  });

  test("offers Mark as read only while unread", () => {
    expect(labels(rowMenuItems(row(null)))).toContain("Mark as read");
    expect(labels(rowMenuItems({ ...row(null), unread: false }))).not.toContain("Mark as read");
  });
});
