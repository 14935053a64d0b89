import { describe, expect, it } from "vitest";
import {
  MAX_TABS, closeTab, filterLoaded, focusTab, groupInbox, markdownLink, normalizeViewState, openTab, parseForgeError, explainFailure, shortLabel,
  type InboxSection, type RepoLink, type Scope, unknownHostLabel, unknownHosts,
} from "./model";

const key = (n: number) => `github.com/o/r#${n}`;
const empty = () => normalizeViewState({});

describe("tabs", () => {
  it("opening a 13th tab evicts the least recently used tab that is neither new nor active", () => {
    let s = empty();
    for (let n = 1; n <= MAX_TABS; n++) s = openTab(s, key(n));
    // 1 is active and least recently used after 2: 2 goes, not 1.
    s = focusTab(s, key(1));
    s = openTab(s, key(13), { background: true });
    expect(s.tabs).toHaveLength(MAX_TABS);
    expect(s.tabs).not.toContain(key(2));
    expect(s.tabs).toContain(key(1));
    expect(s.active).toBe(key(1));
    expect(s.ui[key(2)]).toBeUndefined();
    expect(s.ui[key(13)]).toEqual({ tab: "files", file: null, scroll: {} });
  });

  it.each([
    ["the active tab hands over to the most recently used one", [1, 2, 3], [2, 1], 1, key(2)],
    ["a background tab closing keeps the active one", [1, 2, 3], [3], 2, key(3)],
    ["the last tab leaves the list", [1], [1], 1, null],
  ])("closing: %s", (_name, opened, focused, closed, want) => {
    let s = empty();
    for (const n of opened) s = openTab(s, key(n), { background: true });
    for (const n of focused) s = focusTab(s, key(n));
    s = closeTab(s, key(closed));
    expect(s.tabs).not.toContain(key(closed));
    expect(s.active).toBe(want);
  });

  it("focusing an unknown key changes nothing; null shows the list", () => {
    const s = openTab(empty(), key(1));
    expect(focusTab(s, key(9))).toBe(s);
    expect(focusTab(s, null).active).toBeNull();
  });
});

describe("view-state repair", () => {
  it.each([
    ["an unknown detail tab reads as files", { tabs: [key(1)], ui: { [key(1)]: { tab: "timeline" } } }, (s: ReturnType<typeof normalizeViewState>) => expect(s.ui[key(1)]!.tab).toBe("files")],
    ["range new without newFrom is dropped", { tabs: [key(1)], ui: { [key(1)]: { tab: "overview", range: "new" } } }, (s: ReturnType<typeof normalizeViewState>) => expect(s.ui[key(1)]!.range).toBeUndefined()],
    ["range new with newFrom stays", { tabs: [key(1)], ui: { [key(1)]: { range: "new", newFrom: "abc" } } }, (s: ReturnType<typeof normalizeViewState>) => expect(s.ui[key(1)]!.range).toBe("new")],
    ["an active key that is no tab shows the list", { tabs: [key(1)], active: key(2) }, (s: ReturnType<typeof normalizeViewState>) => expect(s.active).toBeNull()],
    ["non-strings and repeats leave the tabs, at most 12 stay", { tabs: [1, key(1), key(1), ...Array.from({ length: 20 }, (_, i) => key(i + 2))] }, (s: ReturnType<typeof normalizeViewState>) => expect(s.tabs).toHaveLength(12)],
    ["an older workspace scope reads as a project", { scope: { kind: "workspace", root: "/p" } }, (s: ReturnType<typeof normalizeViewState>) => expect(s.scope).toEqual({ kind: "project", root: "/p" })],
    ["a list's query is cut to 256 characters", { list: { host: "h", project: "o/r", query: "é".repeat(300), state: "weird" } }, (s: ReturnType<typeof normalizeViewState>) => {
      expect([...s.list!.query]).toHaveLength(256);
      expect(s.list!.state).toBe("open");
      expect(s.list!.author).toBe("any");
    }],
    ["mode is project unless inbox", { mode: "x" }, (s: ReturnType<typeof normalizeViewState>) => expect(s.mode).toBe("project")],
    ["a pull request stored twice among the tabs is one tab", { tabs: [key(1), key(2), key(1)] }, (s: ReturnType<typeof normalizeViewState>) => expect(s.tabs).toEqual([key(1), key(2)])],
    ["without a recent order, the tabs' own", { tabs: [key(2), key(1)] }, (s: ReturnType<typeof normalizeViewState>) => expect(s.recent).toEqual([key(2), key(1)])],
    ["a tab's ui is read for every key stored, open tab or not", { tabs: [key(1)], ui: { [key(1)]: { tab: "checks" }, [key(5)]: { tab: "commits", file: "a.ts" } } }, (s: ReturnType<typeof normalizeViewState>) =>
      expect(s.ui).toEqual({ [key(1)]: { tab: "checks", file: null, scroll: {} }, [key(5)]: { tab: "commits", file: "a.ts", scroll: {} } })],
    ["an empty author stays as stored", { list: { host: "h", project: "o/r", author: "" } }, (s: ReturnType<typeof normalizeViewState>) => expect(s.list!.author).toBe("")],
    ["an author that is no text reads as any", { list: { host: "h", project: "o/r", author: 7 } }, (s: ReturnType<typeof normalizeViewState>) => expect(s.list!.author).toBe("any")],
    ["activeByRoot keeps only open tabs", { tabs: [key(1)], activeByRoot: { "/a": key(1), "/b": key(2), "/c": null } }, (s: ReturnType<typeof normalizeViewState>) => expect(s.activeByRoot).toEqual({ "/a": key(1), "/c": null })],
  ])("%s", (_name, raw, check) => check(normalizeViewState(raw)));

  it("a stored recent order holds the open tabs, each once, so that a 13th tab closes the least recently used one", () => {
    // Stored: twelve tabs; the order by use names a pull request no longer open and leaves out
    // tabs 3 to 12. Tab 1 is in front.
    const tabs = Array.from({ length: MAX_TABS }, (_, i) => key(i + 1));
    const s = normalizeViewState({ tabs, active: key(1), recent: [key(1), key(2), key(2), key(40)] });
    expect(s.recent).toEqual([key(1), key(2), ...tabs.slice(2)]);
    const next = openTab(s, key(13));
    // The last of the order by use goes: tab 12, not the tab just opened nor one taken for the closed pull request.
    expect(next.tabs).toEqual([...tabs.slice(0, 11), key(13)]);
    expect(next.active).toBe(key(13));
    // Closing the tab in front hands over to an open tab.
    expect(closeTab(next, key(13)).active).toBe(key(1));
  });

  it.each([[undefined], [null], ["project"], [["all"]], [3]])("a scope %j that is no record reads as all", (scope) => {
    expect(normalizeViewState(scope === undefined ? {} : { scope }).scope).toEqual({ kind: "all" });
  });

  it.each([[{ kind: "project" }], [{ kind: "project", root: 7 }], [{ kind: "everywhere", since: 3 }], [{ kind: "repo", root: "/p", repo: "api" }], [{}]])(
    "the scope record %j is kept as it is", (scope) => expect(normalizeViewState({ scope }).scope).toEqual(scope));

  it("a Markdown link escapes the title's brackets", () => {
    expect(markdownLink("github.com/o/r#7", "Fix [parser] ]", "https://github.com/o/r/pull/7")).toBe("[r #7: Fix \\[parser\\] \\]](https://github.com/o/r/pull/7)");
    expect(markdownLink("github.com/o/r#7", null, "u")).toBe("[r #7](u)");
  });

  it("a label is the repository's last segment and the number", () => {
    expect(shortLabel("github.com/o/my%20repo#7")).toBe("my repo #7");
    expect(shortLabel("not a key")).toBe("not a key");
  });
});

describe("parseForgeError", () => {
  const now = 1_000;
  it.each([
    ["bad:invalid page", { code: "bad", message: "invalid page" }],
    ["auth:  sign-in expired ", { code: "auth", message: "sign-in expired" }],
    ["rate:1700000000:slow down", { code: "rate", resetAt: 1_700_000_000_000, message: "slow down" }],
    ["rate:0:later", { code: "rate", resetAt: 61_000, message: "later" }],
    ["tls:UnknownIssuer", { code: "tls", detail: "UnknownIssuer", message: "Certificate not trusted (self-signed or from a private certificate authority)" }],
    ["tls:certificate has expired", { code: "tls", detail: "certificate has expired", message: "Certificate expired or not yet valid" }],
    ["tls:Hostname mismatch", { code: "tls", detail: "Hostname mismatch", message: "Certificate does not match the server name" }],
    ["tls:reset", { code: "tls", detail: "reset", message: "Secure connection (TLS) failed" }],
    ["weird:thing", { code: "unknown", message: "weird:thing" }],
    ["Bad:x", { code: "unknown", message: "Bad:x" }],
    ["network:line one\nline two", { code: "network", message: "line one\nline two" }],
  ])("%j", (text, want) => expect(parseForgeError(text, now)).toEqual(want));

  it("reads thrown errors through their message", () => expect(parseForgeError(new Error("git:fetch-failed: x")).code).toBe("git"));
});

describe("groupInbox", () => {
  const link = (root: string, project: string, accountId: string | null = "a"): RepoLink =>
    ({ root, repo: "", remote: "origin", host: "h", kind: "github", accountId, project });
  const pr = (n: number, project: string, headRef = "main") => ({ key: `h/${project}#${n}`, host: "h", project, number: n, title: `PR ${n}`, headRef });
  const sections: InboxSection[] = [{ id: "needsReview", items: [pr(1, "o/r", "fix"), pr(2, "x/y"), pr(3, "O/R")], total: 9, truncated: true }];
  const links = { "/one": [link("/one", "o/r")], "/two": [link("/two", "o/r")] };

  it.each([
    ["all hides repositories of no open project and counts what it keeps", { kind: "all" } as const, [1, 3], 2, false],
    ["everywhere shows all with the provider total, truncated", { kind: "everywhere" } as const, [1, 2, 3], 9, true],
    ["a project keeps its own repositories", { kind: "project", root: "/two" } as const, [1, 3], 2, false],
    ["a scope record of another build keeps nothing", normalizeViewState({ scope: { kind: "repo", repo: "api" } }).scope, [], 0, false],
    ["a project record without its root keeps nothing", normalizeViewState({ scope: { kind: "project" } }).scope, [], 0, false],
  ])("%s", (_n, scope, numbers, shown, truncated) => {
    const [s] = groupInbox(sections, links, scope as Scope);
    expect(s!.groups.flatMap((g) => g.rows.map((r) => r.pr.number))).toEqual(numbers);
    expect(s!.shown).toBe(shown);
    expect(s!.truncated).toBe(truncated);
  });

  it("the project checked out on the head branch holds the row", () => {
    const [s] = groupInbox(sections, links, { kind: "all" }, { "/two": "fix" });
    expect(s!.groups[0]!.rows[0]!.root).toBe("/two");
    expect(s!.groups[0]!.rows[0]!.roots).toEqual(["/one", "/two"]);
  });

  it("a repository list without query syntax filters what it loaded", () => {
    const rows = [{ number: 12, title: "Twelve" }, { number: 120, title: "Other 12" }];
    expect(filterLoaded(rows, "#12").map((r) => r.number)).toEqual([12]);
    expect(filterLoaded(rows, "other").map((r) => r.number)).toEqual([120]);
    // Without the "#", the number and the titles holding it are both kept.
    expect(filterLoaded(rows, "12").map((r) => r.number)).toEqual([12, 120]);
    expect(filterLoaded(rows, "#120").map((r) => r.number)).toEqual([120]);
  });
});

describe("opening in the background", () => {
  it.each([
    ["with no tab in front, the tab opened is shown", null, "h/o/r#1"],
    ["with a tab in front, that tab stays in front", "h/o/r#2", "h/o/r#2"],
  ])("%s", (_name, front, want) => {
    let s = normalizeViewState({});
    if (front) s = openTab(s, front);
    s = openTab(s, "h/o/r#1", { background: true });
    expect(s.active).toBe(want);
    expect(s.tabs).toContain("h/o/r#1");
    expect(s.recent.at(-1)).toBe("h/o/r#1");
  });
});

describe("hosts without an account", () => {
  const link = (root: string, repo: string, host: string, accountId: string | null, org?: string): RepoLink =>
    ({ root, repo, remote: "origin", host, kind: null, accountId, project: `${org ?? "o"}/r`, ...(org ? { org } : {}) });
  it.each([
    ["one unlinked repository", { "/a": [link("/a", "", "git.example", null)] }, ["/a"], [{ host: "git.example", count: 1 }]],
    ["pairs counted per project and repository", {
      "/a": [link("/a", "", "git.example", null), link("/a", "sub", "git.example", null)],
      "/b": [link("/b", "", "git.example", null)],
    }, ["/a", "/b"], [{ host: "git.example", count: 3 }]],
    ["a repository another remote links to an account is left out", {
      "/a": [link("/a", "", "git.example", null), link("/a", "", "github.com", "gh1")],
    }, ["/a"], []],
    ["the organisation joins the host", { "/a": [link("/a", "", "dev.azure.com", null, "acme")] }, ["/a"], [{ host: "dev.azure.com/acme", count: 1 }]],
    ["projects out of scope are not read", { "/b": [link("/b", "", "git.example", null)] }, ["/a"], []],
  ])("%s", (_name, links, roots, want) => {
    expect(unknownHosts(links as Record<string, RepoLink[]>, roots)).toEqual(want);
  });
  it("words the count in the singular and the plural", () => {
    expect(unknownHostLabel("git.example", 1)).toBe("Connect git.example to see 1 repo's merge requests");
    expect(unknownHostLabel("git.example", 2)).toBe("Connect git.example to see 2 repos' merge requests");
  });
});

describe("a code-host failure explained for a person", () => {
  it.each([
    ["auth:Bad credentials", "Sign-in rejected: Bad credentials. Reconnect in Settings \u203a Code hosting."],
    ["auth:", "Sign-in rejected: . Reconnect in Settings \u203a Code hosting."],
    ["auth:token revoked.", "Sign-in rejected: token revoked.. Reconnect in Settings \u203a Code hosting."],
    ["rate:1767225600:API rate limit exceeded", "Rate limit reached; it resumes shortly."],
    ["scope:this sign-in is read-only; reconnect with write access", "Missing permission: this sign-in is read-only; reconnect with write access"],
    ["network:HTTP 502", "Network: HTTP 502"],
    ["notfound:o/r", "Not found: o/r. The account may not have access to this repository."],
    ["bad:GitHub projects are owner/name", "GitHub projects are owner/name"],
    ["stale:the pull request moved", "the pull request moved"],
    ["Auth:x", "x"],
    ["no colon here", "no colon here"],
  ])("%s", (text, said) => {
    expect(explainFailure(text)).toBe(said);
    expect(explainFailure(new Error(text))).toBe(said);
  });
});
