import { afterEach, describe, expect, test } from "vitest";
import { cleanup, render } from "@testing-library/react";

describe("a web app's far card on the free layout", async () => {
  const { useWebApps } = await import("./store");
  const { useStage } = await import("../shell/stage");
  const { appById } = await import("../shell/apps/registry");
  const { syncWebApps } = await import("./dock");
  const { loadParts } = await import("./parts");
  const b = await loadParts();
  const { default: Preview, pageName } = await import("./CanvasPreview");

  afterEach(() => cleanup());

  /** The app "Mail" with the page `bt1` (none when `tab` is null), and a view of it. */
  const setUp = (tab: { url: string; title: string } | null, pictures: { cover?: string; thumb?: string } = {}) => {
    b.useBrowser.setState({
      tabs: tab ? { bt1: { id: "bt1", window: "main", url: tab.url, title: tab.title, zoom: 1, session: { kind: "app", id: "wmail" } } as never } : {},
      covers: pictures.cover ? { bt1: pictures.cover } : {},
      thumbs: pictures.thumb ? { bt1: pictures.thumb } : {},
    });
    b.useMemory.setState({ report: null } as never);
    useWebApps.setState({
      ready: true,
      apps: [{ id: "wmail", name: "Mail", label: "Mail", startUrl: "https://mail.example.com/", scope: "https://mail.example.com/", tab: tab ? "bt1" : null } as never],
    });
    useStage.setState((s) => ({ views: { ...s.views, vmail: { ...(s.views.vmail ?? {}), id: "vmail", app: "web:wmail" } as never } }));
    syncWebApps([{ id: "wmail", label: "Mail", icon: null, color: null, mark: null }]);
  };
  const drawn = (c: HTMLElement) => c.querySelector('[data-canvas-preview="webapp"]') as HTMLElement | null;

  test("the entry of an installed app draws its far card with this preview", () => {
    setUp(null);
    expect(appById("web:wmail")?.canvasPreview).toBeTypeOf("function");
  });

  test.each([
    { name: "the cover, over the thumbnail", pictures: { cover: "COVER", thumb: "THUMB" }, src: "data:image/jpeg;base64,COVER" },
    { name: "the thumbnail without a cover", pictures: { thumb: "THUMB" }, src: "data:image/jpeg;base64,THUMB" },
  ])("shows $name, from the top left, with the title and the host", ({ pictures, src }) => {
    setUp({ url: "https://mail.example.com:8443/inbox?x=1", title: "Inbox (3)" }, pictures);
    const { container } = render(<Preview viewId="vmail" />);
    const root = drawn(container)!;
    const img = root.querySelector("img[data-canvas-preview-picture]")!;
    expect(img.getAttribute("src")).toBe(src);
    expect(img.className).toContain("object-left-top");
    expect(root.querySelector("[data-canvas-preview-title]")!.textContent).toBe("Inbox (3)");
    const host = root.querySelector("[data-canvas-preview-host]")!;
    expect(host.textContent).toBe("mail.example.com:8443");
    expect(host.className).toContain("text-muted");
  });

  test.each([
    { name: "a tab without a picture", tab: { url: "https://mail.example.com/", title: "Inbox" } },
    { name: "no tab", tab: null },
  ])("draws nothing for $name", ({ tab }) => {
    setUp(tab, tab ? {} : { thumb: "THUMB" });
    const { container } = render(<Preview viewId="vmail" />);
    expect(drawn(container)).toBeNull();
  });

  test("its tooltip is the tab's memory line", () => {
    setUp({ url: "https://mail.example.com/", title: "Inbox" }, { thumb: "THUMB" });
    b.useMemory.setState({ report: { tabs: [{ id: "bt1", state: "awake", footprint: 200 * 1024 * 1024, shared: false, why: null }] } } as never);
    const { container } = render(<Preview viewId="vmail" />);
    expect(drawn(container)!.getAttribute("title")).toBe(b.memoryTooltip(b.useMemory.getState().report!.tabs[0]));
    expect(drawn(container)!.getAttribute("title")).toMatch(/^Memory: /);
  });

  test.each([
    { title: "Inbox", url: "https://mail.example.com/", name: "Inbox" },
    { title: "   ", url: "https://mail.example.com/", name: "mail.example.com" },
    { title: "", url: "about:blank", name: "Page" },
    { title: "", url: "", name: "Page" },
  ])("names the page $name for the title “$title” at “$url”", ({ title, url, name }) => {
    expect(pageName(title, url)).toBe(name);
  });
});
