import { afterEach, beforeAll, describe, expect, it } from "vitest";

// The helper in a sign-in pop-up: the top frame has an opener, and the close key closes the
// pop-up itself, never the tab behind it.
const posts: Record<string, unknown>[] = [];
let closed = 0;

beforeAll(async () => {
  (window as unknown as Record<string, unknown>).webkit = {
    messageHandlers: { ipc: { postMessage: (text: string) => void posts.push(JSON.parse(text)) } },
  };
  Object.defineProperty(window, "opener", { value: {}, configurable: true });
  Object.defineProperty(window, "close", { value: () => void closed++, configurable: true, writable: true });
  await import("./helper");
});

afterEach(() => {
  delete (navigator as unknown as Record<string, unknown>).platform;
});

// A press as the user's keyboard makes it (a page's own events are never taken).
const press = (init: KeyboardEventInit) => {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  Object.defineProperty(e, "isTrusted", { value: true });
  document.body.dispatchEvent(e);
  return e;
};

describe("the page helper's close key in a pop-up", () => {
  it.each([
    ["Control+W", "Linux x86_64", { ctrlKey: true }, true],
    ["Control+Meta+W", "Linux x86_64", { ctrlKey: true, metaKey: true }, true],
    // Super is no Control off a Mac: the key is the page's.
    ["Meta+W", "Linux x86_64", { metaKey: true }, false],
    ["Control+Shift+W", "Linux x86_64", { ctrlKey: true, shiftKey: true }, false],
    ["Control+Alt+W", "Linux x86_64", { ctrlKey: true, altKey: true }, false],
    ["W alone", "Linux x86_64", {}, false],
    ["Meta+W on a Mac", "MacIntel", { metaKey: true }, true],
    ["Control+W on a Mac", "MacIntel", { ctrlKey: true }, false],
  ] as const)("%s", (_what, platform, mods, closes) => {
    Object.defineProperty(navigator, "platform", { value: platform, configurable: true });
    posts.length = 0;
    closed = 0;
    const e = press({ code: "KeyW", key: "w", ...mods });
    expect(e.defaultPrevented).toBe(closes);
    expect(closed).toBe(closes ? 1 : 0);
    expect(posts.filter((p) => p.t === "close")).toEqual(closes ? [{ n: "__KIVO_NONCE__", t: "close", href: location.href }] : []);
  });

  it("a page's own Control+W closes nothing", () => {
    posts.length = 0;
    closed = 0;
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, code: "KeyW", ctrlKey: true });
    document.body.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(false);
    expect(closed).toBe(0);
    expect(posts).toEqual([]);
  });
});
