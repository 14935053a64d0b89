import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Counts the loads of the link opener; what loads is the real one.
const opener = vi.hoisted(() => ({ loads: 0 }));
vi.mock("./links", async (importOriginal) => {
  opener.loads += 1;
  return importOriginal();
});

import { provide, resetSlots } from "../slots";
import { resetToasts, useUi } from "../stores/ui";

let opened: unknown[][];
beforeEach(() => {
  resetSlots();
  resetToasts();
  opened = [];
  provide("browserOpener", (async (...args: unknown[]) => void opened.push(args)) as never);
});
afterEach(() => {
  document.body.innerHTML = "";
});

describe("the link entry", () => {
  it("leaves the opener unloaded while the window starts, and loads it once, on the first link", async () => {
    // What the window loads and runs at start: every area's module, the built-in apps and the
    // window's link clicks.
    await import("../../areas");
    const { registerBuiltinApps } = await import("../apps/builtins");
    const { installLinkClicks } = await import("../window/layers");
    const { openLink, registerLinkHandler } = await import("./open");
    registerBuiltinApps();
    const stop = installLinkClicks();
    const off = registerLinkHandler({ id: "docs", match: () => null });
    expect(opener.loads).toBe(0);

    // A click on one of the window's own links before the opener is in: taken at once, opened once it loads.
    document.body.innerHTML = `<a href="https://example.com/first">first</a>`;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
    document.querySelector("a")!.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(opened).toEqual([["https://example.com/first", "builtin", undefined, "app"]]));
    expect(opener.loads).toBe(1);

    // The entry answers the opener's own promise, with the options as given.
    const answer = openLink("https://example.com/second", { target: "system", session: "work", source: "pulls" });
    expect(answer).toBeInstanceOf(Promise);
    await expect(answer).resolves.toBeUndefined();
    expect(opened.at(-1)).toEqual(["https://example.com/second", "system", "work", "pulls"]);
    await openLink("javascript:alert(1)");
    expect(useUi.getState().toasts.map((t) => t.message)).toEqual(["This link can't be opened from kivo"]);
    expect(opener.loads).toBe(1);
    off();
    stop();
  });

  it("registers handlers the opener then offers", async () => {
    const { registerLinkHandler } = await import("./open");
    const { defaultAppFor, linkHandlersFor } = await import("./links");
    const off = registerLinkHandler({ id: "mail", match: (url) => (url.includes("mail.") ? { label: "Open in Mail", open: () => {} } : null) });
    expect(linkHandlersFor("https://mail.example/x").map((i) => i.label)).toEqual(["Open in Mail"]);
    expect(defaultAppFor("https://mail.example/x")?.label).toBe("Open in Mail");
    off();
    expect(linkHandlersFor("https://mail.example/x")).toEqual([]);
  });
});
