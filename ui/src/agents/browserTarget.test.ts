import { describe, expect, it } from "vitest";
import { scopeOf, type BrowserTarget } from "./browserTarget";

const target = (t: Partial<BrowserTarget>): BrowserTarget => ({ tab: null, session: null, profile: null, profileName: null, needsConsent: false, ...t });

describe("the scope of an allowance for a browser action", () => {
  it("is the tab acted on, else the session a new tab opens in", () => {
    expect(scopeOf(target({ tab: "bt1", session: { kind: "clean" } }))).toBe("tab bt1");
    expect(scopeOf(target({ session: { kind: "profile", id: "default" }, profile: "default", profileName: "Default" }))).toBe("profile “Default”");
    expect(scopeOf(target({ session: { kind: "clean" } }))).toBe("clean tabs");
    expect(scopeOf(target({ session: { kind: "project", root: "/p" } }))).toBe("project /p");
    // Nothing to scope: the allowance covers exactly the request.
    expect(scopeOf(target({}))).toBeNull();
    expect(scopeOf(null)).toBeNull();
  });
});
