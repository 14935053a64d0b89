import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const opened = vi.hoisted(() => ({ links: [] as string[], urls: [] as string[] }));
vi.mock("../links/open", () => ({ openLink: (url: string) => (opened.links.push(url), Promise.resolve()) }));
vi.mock("../../native", () => ({ backend: { openUrl: (url: string) => (opened.urls.push(url), Promise.resolve()) } }));

import { installLinkClicks } from "./layers";

describe("the window's own link clicks", () => {
  let stop: () => void;
  beforeEach(() => {
    opened.links.length = 0;
    opened.urls.length = 0;
    stop = installLinkClicks();
  });
  afterEach(() => {
    stop();
    document.body.innerHTML = "";
  });

  it.each([
    // An empty address would load the window's own page again: taken, and nothing opens.
    ["", true, [], []],
    ["   ", true, [], []],
    ["#part", false, [], []],
    ["https://example.com/x", true, ["https://example.com/x"], []],
    ["tel:+123", true, [], ["tel:+123"]],
    ["TEL:+123", true, [], ["tel:+123"]],
    ["mailto:a@example.com", true, ["mailto:a@example.com"], []],
    ["javascript:void(0)", false, [], []],
    // The window's own page: left to the engine.
    [`${location.origin}/other`, false, [], []],
    // Any other scheme would navigate the window away: taken, and nothing opens.
    ["kivo-app://localhost/index.html", true, [], []],
    ["file:///etc/passwd", true, [], []],
  ] as const)("href %j: taken %s", (href, taken, links, urls) => {
    document.body.innerHTML = `<a href="${href}">link</a>`;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
    document.querySelector("a")!.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(taken);
    expect(opened.links).toEqual(links);
    expect(opened.urls).toEqual(urls);
  });

  it.each([
    ["a middle click", { button: 1 }, "auxclick", true],
    ["a secondary click", { button: 2 }, "auxclick", false],
  ] as const)("%s: taken %s", (_what, init, type, taken) => {
    document.body.innerHTML = `<a href="https://example.com/m">link</a>`;
    const click = new MouseEvent(type, { bubbles: true, cancelable: true, ...init });
    document.querySelector("a")!.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(taken);
    expect(opened.links).toEqual(taken ? ["https://example.com/m"] : []);
  });

  it("leaves a download link and a click another handler took", () => {
    document.body.innerHTML = `<a href="https://example.com/f.zip" download>file</a><a id="b" href="https://example.com/b">b</a>`;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
    document.querySelector("a")!.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(false);
    const b = document.getElementById("b")!;
    b.addEventListener("click", (e) => e.preventDefault());
    b.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 }));
    expect(opened.links).toEqual([]);
  });
});
