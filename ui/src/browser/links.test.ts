import { describe, expect, test } from "vitest";
import { REFUSED_SCHEMES } from "../shell/links/links";
import refused from "./app_links_refused.json";
import { appLinkWords, type AppLinkAsk } from "./links";

const ask = (over: Partial<AppLinkAsk>): AppLinkAsk => ({
  id: "x1", tab: null, url: "zoommtg://zoom.us/join", scheme: "zoommtg", app: null, missing: false, origin: null, session: null, canRemember: false, ...over,
});

describe("app links", () => {
  test("the interface refuses the schemes the back end refuses (the web's own go to the browser)", () => {
    // Web links never reach the interface's list: they go to a browser.
    const backEnd = new Set(refused as string[]);
    expect(backEnd.size).toBe(49);
    for (const s of REFUSED_SCHEMES) expect(backEnd.has(s)).toBe(true);
    const onlyBackEnd = [...backEnd].filter((s) => !REFUSED_SCHEMES.has(s)).sort();
    expect(onlyBackEnd).toEqual(["http", "https"]);
  });

  test.each([
    [ask({}), "Open the app for zoommtg: links?", "This link opens the app for zoommtg: links.", "Open", false],
    [ask({ app: "Zoom" }), "Open “Zoom”?", "This link opens “Zoom”.", "Open Zoom", false],
    [ask({ origin: "https://meet.example.com", canRemember: false }), "Open the app for zoommtg: links?", "meet.example.com wants to open the app for zoommtg: links.", "Open", false],
    [
      ask({ origin: "https://meet.example.com", canRemember: true, session: { kind: "profile" } }),
      "Open the app for zoommtg: links?",
      "meet.example.com wants to open the app for zoommtg: links. “Always allow” remembers it for meet.example.com (Settings › Browser & links lists and resets it).",
      "Open",
      true,
    ],
    [
      ask({ origin: "https://chat.example.com", canRemember: true, session: { kind: "app" } }),
      "Open the app for zoommtg: links?",
      "chat.example.com wants to open the app for zoommtg: links. “Always allow” remembers it for chat.example.com (Settings › Web apps lists and resets it).",
      "Open",
      true,
    ],
  ])("the question's words %#", (q, title, message, confirmLabel, always) => {
    expect(appLinkWords(q)).toEqual({ title, message, confirmLabel, always });
  });

  test.each([
    ["http://127.0.0.1:46519", "127.0.0.1"],
    ["https://meet.example.com:8443", "meet.example.com"],
    ["http://[::1]:8080", "[::1]"],
    ["https://meet.example.com", "meet.example.com"],
    ["null", "null"],
  ])("the site of %s is %s, without the port", (origin, site) => {
    expect(appLinkWords(ask({ origin, canRemember: true })).message).toBe(
      `${site} wants to open the app for zoommtg: links. “Always allow” remembers it for ${site} (Settings › Browser & links lists and resets it).`,
    );
  });
});
