import { expect, it } from "vitest";
import { dropViewPrefs, getPref, prefKeys, PREFS_MAX, setPref } from "./prefs";

it("keeps the 200 most recently written keys and drops a closed view's keys", () => {
  for (let i = 0; i < PREFS_MAX + 5; i++) setPref(`v${i % 3}|file:/r:${i}`, { zoom: 1 });
  expect(prefKeys().length).toBe(PREFS_MAX);
  expect(getPref("v0|file:/r:0")).toBeUndefined();
  // Rewriting a key moves it to the end; an unchanged write keeps the order.
  setPref("v2|file:/r:5", { override: "code" });
  expect(prefKeys().at(-1)).toBe("v2|file:/r:5");
  setPref("v1|file:/r:7", { zoom: 1 });
  expect(prefKeys().at(-1)).toBe("v2|file:/r:5");
  setPref("v2|file:/r:5", { override: undefined });
  expect(getPref("v2|file:/r:5")).toEqual({ zoom: 1 });
  dropViewPrefs("v1");
  expect(prefKeys().some((k) => k.startsWith("v1|"))).toBe(false);
  expect(prefKeys().some((k) => k.startsWith("v0|"))).toBe(true);
});
