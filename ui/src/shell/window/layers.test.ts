import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const opened = vi.hoisted(() => ({ links: [] as string[], urls: [] as string[] }));
vi.mock("../links/links", () => ({ openLink: (url: string) => (opened.links.push(url), Promise.resolve()) }));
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
  ] as const)("href %j: taken %s", (href, taken, links, urls) => {
    document.body.innerHTML = `<a href="${href}">link</a>`;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
    document.querySelector("a")!.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(taken);
    expect(opened.links).toEqual(links);
    expect(opened.urls).toEqual(urls);
  });
});
