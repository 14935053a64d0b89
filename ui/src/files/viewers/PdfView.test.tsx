import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { provide, resetSlots } from "../../shell/slots";
import { resetSettingsForTests } from "../../shell/stores/settings";
import { resetToasts, useUi } from "../../shell/stores/ui";

// A one-page document with a web link, a script link and a file link over the page.
vi.mock("../render/pdf", async (real) => {
  const mod = await real<typeof import("../render/pdf")>();
  const viewport = { width: 200, height: 300, convertToViewportRectangle: (r: number[]) => r };
  const page = {
    getViewport: () => viewport,
    render: () => ({ promise: Promise.resolve(), cancel() {} }),
    getAnnotations: async () => [
      { subtype: "Link", url: "https://example.com/paper", rect: [10, 10, 60, 30] },
      { subtype: "Link", unsafeUrl: "javascript:alert(1)", rect: [10, 40, 60, 60] },
      { subtype: "Link", unsafeUrl: "file:///etc/passwd", rect: [10, 70, 60, 90] },
      { subtype: "Text", rect: [10, 100, 60, 120] },
    ],
    cleanup() {},
  };
  return { ...mod, openPdf: async () => ({ doc: { numPages: 1, getPage: async () => page }, close() {} }) };
});
vi.mock("../../native", () => ({ backend: { readBytes: async () => new Uint8Array(8) } }));

const { default: PdfView } = await import("./PdfView");

let opener: ReturnType<typeof vi.fn>;
let copied: string[];
beforeEach(() => {
  resetSlots();
  resetSettingsForTests();
  resetToasts();
  opener = vi.fn(async () => {});
  provide("browserOpener", opener as never);
  copied = [];
  // The page lays out nothing: the scroll area gets the size of a window, so the page mounts.
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
  Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t: string) => void copied.push(t) }, configurable: true });
});
afterEach(() => cleanup());

async function link() {
  render(<PdfView root="/p" path="paper.pdf" version={1} zoom={1} onInfo={() => {}} initialRect={{ width: 800, height: 600 }} />);
  return vi.waitFor(() => {
    const found = screen.getByTestId("pdf-view").querySelectorAll("a[data-pdf-link]");
    expect(found.length).toBe(1);
    return found[0] as HTMLAnchorElement;
  });
}

describe("the links of a PDF page", () => {
  it("are made only for web addresses", async () => {
    expect((await link()).getAttribute("href")).toBe("https://example.com/paper");
  });

  // What a gesture on the web link does: where the browser opens it, or what is copied.
  it.each<[string, string, MouseEventInit, string | null, string | null]>([
    ["a click opens it in the default browser", "click", {}, "builtin", null],
    ["Shift opens it in the other browser", "click", { shiftKey: true }, "system", null],
    ["Alt copies it", "click", { altKey: true }, null, "https://example.com/paper"],
    ["a middle click opens it as a plain click does", "auxclick", { button: 1 }, "builtin", null],
  ])("%s", async (_name, type, init, place, copy) => {
    const a = await link();
    const ev = new MouseEvent(type, { bubbles: true, cancelable: true, ...init });
    const outside = vi.fn();
    window.addEventListener(type, outside);
    a.dispatchEvent(ev);
    window.removeEventListener(type, outside);
    // The handler takes the gesture: neither the page nor the window's own handlers follow it.
    expect(ev.defaultPrevented).toBe(true);
    expect(outside).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(opener.mock.calls.length + copied.length).toBe(1));
    if (place) expect(opener).toHaveBeenCalledWith("https://example.com/paper", place, undefined, "pdf");
    expect(copied).toEqual(copy ? [copy] : []);
  });

  it("tell a failure to open in a toast", async () => {
    opener.mockRejectedValueOnce(new Error("no browser"));
    const a = await link();
    a.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    await vi.waitFor(() => expect(useUi.getState().toasts.map((t) => t.message)).toContain("Couldn't open the link: no browser"));
  });

  it("get the handler's tooltip when the pointer is over them", async () => {
    const a = await link();
    a.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    expect(a.title.startsWith("https://example.com/paper\nClick: ")).toBe(true);
  });
});
