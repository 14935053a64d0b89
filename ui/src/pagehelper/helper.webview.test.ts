import { beforeAll, expect, it } from "vitest";

// The helper where the engine's own message channel is missing and the other engine's
// (window.chrome.webview) is there: its messages go through that one.
const posts: Record<string, unknown>[] = [];

beforeAll(async () => {
  (window as unknown as Record<string, unknown>).chrome = {
    webview: { postMessage: (text: string) => void posts.push(JSON.parse(text)) },
  };
  await import("./helper");
});

it("posts through window.chrome.webview when the engine's channel is missing", async () => {
  console.log("from the page");
  await new Promise((r) => setTimeout(r, 50));
  expect(posts.length).toBeGreaterThan(0);
});
