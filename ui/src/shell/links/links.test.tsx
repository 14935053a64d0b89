import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { linkTitle, openLinkNow, registerLinkHandler, useLinkHandler } from "./links";
import { provide, resetSlots } from "../slots";
import { resetSettingsForTests } from "../stores/settings";
import { resetToasts, useUi } from "../stores/ui";

function Links() {
  const { bind } = useLinkHandler("markdown", "document");
  return (
    <div data-testid="box" {...bind}>
      <a href="https://example.com/a">
        <span>web link</span>
      </a>
      <a href="#notes">in-page</a>
      <a href="https://docs.example/page">docs link</a>
      <a href="">no address</a>
      <a href=" ">blank address</a>
    </div>
  );
}

let opener: ReturnType<typeof vi.fn>;
let copied: string[];

beforeEach(() => {
  resetSlots();
  resetSettingsForTests();
  resetToasts();
  opener = vi.fn(async () => {});
  provide("browserOpener", opener as never);
  copied = [];
  Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t: string) => void copied.push(t) }, configurable: true });
});

afterEach(() => cleanup());

const toasts = () => useUi.getState().toasts.map((t) => t.message);

describe("useLinkHandler", () => {
  // What a click with these buttons and keys on the web link does: where the browser opens it, or what is copied.
  const cases: [string, "click" | "auxClick", Record<string, unknown>, string | null, string | null][] = [
    ["a plain click opens in the default browser", "click", {}, "builtin", null],
    ["Shift opens in the other browser", "click", { shiftKey: true }, "system", null],
    ["Alt copies the address", "click", { altKey: true }, null, "https://example.com/a"],
    ["a middle click opens as a plain click", "auxClick", { button: 1, shiftKey: true }, "builtin", null],
    ["a right button's aux click does nothing", "auxClick", { button: 2 }, null, null],
  ];
  it.each(cases)("%s", async (_name, kind, init, place, copy) => {
    render(<Links />);
    const ev = kind === "click" ? new MouseEvent("click", { bubbles: true, cancelable: true, ...init }) : new MouseEvent("auxclick", { bubbles: true, cancelable: true, ...init });
    const outside = vi.fn();
    window.addEventListener(kind === "click" ? "click" : "auxclick", outside);
    screen.getByText("web link").dispatchEvent(ev);
    window.removeEventListener(kind === "click" ? "click" : "auxclick", outside);
    await vi.waitFor(() => expect(opener.mock.calls.length + copied.length).toBe(place || copy ? 1 : 0));
    if (place) expect(opener).toHaveBeenCalledWith("https://example.com/a", place, undefined, "markdown");
    else expect(opener).not.toHaveBeenCalled();
    expect(copied).toEqual(copy ? [copy] : []);
    if (copy) await vi.waitFor(() => expect(toasts()).toContain("Link copied"));
    // A link the container took is not followed by the page nor seen by the window's handlers.
    const taken = place !== null || copy !== null;
    expect(ev.defaultPrevented).toBe(taken);
    expect(outside).toHaveBeenCalledTimes(taken ? 0 : 1);
  });

  it("Shift on a link a web app claims opens it in the default browser, not the app", async () => {
    const app = vi.fn(async () => {});
    const off = registerLinkHandler({ id: "docs", match: (u) => (u.includes("docs.example") ? { label: "Open in Docs", open: app } : null) });
    render(<Links />);
    fireEvent.click(screen.getByText("docs link"), { shiftKey: true });
    await vi.waitFor(() => expect(opener).toHaveBeenCalledWith("https://docs.example/page", "builtin", undefined, "markdown"));
    expect(app).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("docs link"));
    await vi.waitFor(() => expect(app).toHaveBeenCalledTimes(1));
    off();
  });

  it("leaves in-page links to the page", () => {
    render(<Links />);
    const ev = new MouseEvent("click", { bubbles: true, cancelable: true });
    screen.getByText("in-page").dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(false);
    expect(opener).not.toHaveBeenCalled();
  });

  // Left to the engine, an empty address would load the interface's page again (the window's
  // unsaved state lost): the container takes the click and nothing opens.
  it.each([
    ["no address", "click", {}],
    ["no address", "auxclick", { button: 1 }],
    ["blank address", "click", { shiftKey: true }],
  ] as const)("takes a %s %s over and opens nothing", async (text, type, init) => {
    render(<Links />);
    const ev = new MouseEvent(type, { bubbles: true, cancelable: true, ...init });
    const outside = vi.fn();
    window.addEventListener(type, outside);
    screen.getByText(text).dispatchEvent(ev);
    window.removeEventListener(type, outside);
    expect(ev.defaultPrevented).toBe(true);
    expect(outside).not.toHaveBeenCalled();
    await new Promise((r) => setTimeout(r, 20));
    expect(opener).not.toHaveBeenCalled();
    expect(copied).toEqual([]);
  });

  it("gives a link its tooltip once, when the pointer first comes over it", () => {
    render(<Links />);
    const a = screen.getByText("web link").closest("a")!;
    expect(a.title).toBe("");
    fireEvent.mouseOver(screen.getByText("web link"));
    expect(a.title).toBe(linkTitle("https://example.com/a"));
    expect(a.title).toBe("https://example.com/a\nClick: kivo browser · Shift: other browser · Alt: copy · right-click: more");
    expect(a.hasAttribute("data-kivo-link-title")).toBe(true);
    a.title = "mine";
    fireEvent.mouseOver(screen.getByText("web link"));
    expect(a.title).toBe("mine");
    expect(screen.getByText("in-page").title).toBe("");
  });
});

describe("opening without the browser area", () => {
  it("says the link could not be opened instead of opening it some other way", async () => {
    resetSlots();
    await openLinkNow("https://example.com/x");
    expect(toasts().at(-1)).toBe("Couldn't open the link: Browser is not available in this version yet");
  });
});
