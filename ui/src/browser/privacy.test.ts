import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../native/testing/fakeShell";
import { createNativeApi, createPreviewApi, setBrowserApi, type SessionSpec } from "./api";
import { blockingLabel, blockingStatus, privacyPrefs, siteMatches, siteOf, switchSite, updateBlockingLists, updatedAgo, withSite } from "./privacy";

describe("the site key of an address", () => {
  it.each([
    ["capitals, www. and a trailing dot", "https://WWW.Example.COM./path", "example.com"],
    ["only one www. goes", "http://www.www.example.com/", "www.example.com"],
    ["only one trailing dot goes", "https://example.com../", "example.com."],
    ["the port is not part of it", "http://example.com:8080/x", "example.com"],
    ["a host made of one dot", "http://./", ""],
    ["an IPv6 host keeps its brackets", "http://[::1]:3000/", "[::1]"],
    ["ftp has none", "ftp://example.com/", null],
    ["about:blank has none", "about:blank", null],
    ["a file address has none", "file:///home/me/a.html", null],
    ["text that does not parse has none", "not a url", null],
    ["an empty address has none", "", null],
  ])("%s", (_name, address, want) => {
    expect(siteOf(address)).toBe(want);
  });
});

describe("whether an entry covers a site", () => {
  it.each([
    ["the site itself", "example.com", "example.com", true],
    ["a sub-domain", "a.b.example.com", "example.com", true],
    ["a longer name ending with the same letters", "notexample.com", "example.com", false],
    ["spaces, capitals and one www. are read past", "example.com", "  www.Example.COM ", true],
    ["a second www. stays", "example.com", "www.www.example.com", false],
    ["an upper-case WWW. is not taken off", "example.com", "WWW.example.com", false],
    ["an empty entry covers nothing", "example.com", "   ", false],
    ["an entry of only www. covers nothing", "example.com", "www.", false],
    ["a parent does not reach up", "example.com", "a.example.com", false],
  ])("%s", (_name, site, entry, want) => {
    expect(siteMatches(site, entry)).toBe(want);
  });
});

describe("the list after switching a site", () => {
  it.each([
    ["on: the site's own entry and its parents' go", ["example.com", "a.example.com", "b.org"], "a.example.com", true, ["b.org"]],
    ["on: a longer name that only ends the same stays", ["notexample.com", "example.com"], "example.com", true, ["notexample.com"]],
    ["on: spaces, capitals and one www. are read past", [" www.Example.COM "], "example.com", true, []],
    ["on: only one www. goes", ["www.www.example.com"], "example.com", true, ["www.www.example.com"]],
    ["off: a sub-domain replaces its parent", ["example.com"], "a.example.com", false, ["a.example.com"]],
    ["off: a parent joins after its sub-domain", ["a.example.com"], "example.com", false, ["a.example.com", "example.com"]],
    ["on with no entry: unchanged", ["b.org"], "example.com", true, ["b.org"]],
  ])("%s", (_name, list, site, on, want) => {
    expect(withSite(list, site, on)).toEqual(want);
  });
});

describe("the blocking preferences", () => {
  it.each([
    ["nothing stored", undefined, { blockTrackers: true, httpsUpgrade: true, offSites: [], offProfiles: [] }],
    ["not an object", ["x"], { blockTrackers: true, httpsUpgrade: true, offSites: [], offProfiles: [] }],
    ["only false turns a switch off", { blockTrackers: 0, httpsUpgrade: false }, { blockTrackers: true, httpsUpgrade: false, offSites: [], offProfiles: [] }],
    [
      "the lists keep their strings only",
      { blockTrackers: false, blockingOffSites: ["a.com", 3, null, "b.org"], blockingOffProfiles: "p1" },
      { blockTrackers: false, httpsUpgrade: true, offSites: ["a.com", "b.org"], offProfiles: [] },
    ],
  ])("%s", (_name, stored, want) => {
    expect(privacyPrefs(stored)).toEqual(want);
  });
});

describe("the label of a tab's blocking, the first rule that applies", () => {
  const prefs = (over: Partial<ReturnType<typeof privacyPrefs>> = {}) => ({ ...privacyPrefs({}), offSites: ["news.example"], offProfiles: ["work"], ...over });
  const profile = (id: string): SessionSpec => ({ kind: "profile", id });
  it.each([
    ["a web app, even with blocking off", prefs({ blockTrackers: false }), { kind: "app", id: "mail" } as SessionSpec, "https://news.example/", "webApp"],
    ["blocking off, even in a profile it is off for", prefs({ blockTrackers: false }), profile("work"), "https://news.example/", "off"],
    ["a profile it is off for, even on a site it is off for", prefs(), profile("work"), "https://news.example/", "profile"],
    ["a profile id only counts for a profile session", prefs({ offProfiles: ["x"] }), { kind: "window", label: "x" } as SessionSpec, "https://a.test/", "on"],
    ["a site switched off, and its sub-domains", prefs(), profile("default"), "https://www.live.news.example/a", "site"],
    ["a site not covered", prefs(), profile("default"), "https://example.org/", "on"],
    ["an empty address", prefs(), { kind: "clean" } as SessionSpec, "", "on"],
    ["about: pages", prefs(), profile("default"), "about:blank", "on"],
    ["a file page", prefs(), profile("default"), "file:///tmp/a.html", "page"],
    ["a page of another scheme", prefs(), { kind: "project", root: "/p" } as SessionSpec, "kivo://settings", "page"],
  ])("%s", (_name, p, session, url, want) => {
    expect(blockingLabel(p, session, url)).toBe(want);
  });
});

describe("a list's last update", () => {
  const now = 1_700_000_000_000;
  it.each([
    ["none", null, "never"],
    ["under a minute", now - 59_000, "just now"],
    ["a minute", now - 60_000, "1 min ago"],
    ["minutes round to the nearest", now - 150_000, "3 min ago"],
    ["one hour", now - 3600_000, "1 hour ago"],
    ["hours round to the nearest", now - 5.6 * 3600_000, "6 hours ago"],
    ["just under two days", now - (48 * 3600_000 - 1000), "48 hours ago"],
    ["two days", now - 48 * 3600_000, "2 days ago"],
    ["days round to the nearest", now - 3.5 * 86400_000, "4 days ago"],
  ])("%s", (_name, at, want) => {
    expect(updatedAgo(at, now)).toBe(want);
  });
});

describe("the blocking calls", () => {
  afterEach(() => {
    removeFakeShell();
    setBrowserApi(null);
  });

  it("ask the back end for the report, an update and a site switch", async () => {
    setBrowserApi(createNativeApi());
    const shell = installFakeShell({ answer: (cmd, args) => (cmd === "browser_blocking" ? { asked: args.op.op } : null) });
    await blockingStatus("bt0123456789abcd");
    await updateBlockingLists();
    const saved: string[][] = [];
    await switchSite("news.example", false, "bt0123456789abcd", ["a.com"], (list) => saved.push(list));
    expect(shell.calls.filter((c) => c.cmd === "browser_blocking").map((c) => c.args)).toEqual([
      { op: { op: "status", tab: "bt0123456789abcd" } },
      { op: { op: "update" } },
      { op: { op: "site", site: "news.example", on: false, tab: "bt0123456789abcd" } },
    ]);
    expect(saved).toEqual([]);
  });

  it("without the desktop back end, a site switch changes the stored list by the same rule", async () => {
    setBrowserApi(createPreviewApi());
    const saved: string[][] = [];
    await switchSite("a.example.com", false, null, ["example.com", "b.org"], (list) => saved.push(list));
    await switchSite("b.org", true, null, ["b.org", "c.org"], (list) => saved.push(list));
    expect(saved).toEqual([["b.org", "a.example.com"], ["c.org"]]);
  });
});
