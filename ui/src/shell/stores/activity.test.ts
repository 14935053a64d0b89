import { provide, resetSlots } from "../slots/table";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  DEFAULT_FILTER,
  LINGER_MS,
  REPEAT_MS,
  activityArea,
  activityLine,
  agentActing,
  agentColor,
  agentName,
  agentNames,
  chipFace,
  fileTarget,
  filterActivity,
  gitOpEffect,
  lastAgent,
  markedViews,
  logUser,
  registerTargetMatcher,
  maskTitle,
  redact,
  resetActivityForTests,
  shortAgent,
  tableEffect,
  targetShort,
  type ActivityEntry,
  type ActivityFilter,
  type ActivityTarget,
  type MatchView,
} from "./activity";

beforeEach(() => {
  resetActivityForTests();
  resetSlots();
});

// The titles of agent calls in progress and of their offers, which show before the log has them.
const TITLE_CASES: [string, string][] = [
  ["curl https://alice:s3cret@example.com/api/v1?token=abc&page=2#frag=x", "curl https://(redacted)@example.com/api/v1?token=(redacted)&page=(redacted)#frag=(redacted)"],
  ["run `API_KEY=abc123 npm test`", "run `API_KEY=(redacted) npm test`"],
  ['run env GITHUB_TOKEN="a b" make', "run env GITHUB_TOKEN=(redacted) make"],
  ["run env GITHUB_TOKEN='a b c'; make", "run env GITHUB_TOKEN=(redacted); make"],
  ['run "GITHUB_TOKEN=a b" make', 'run "GITHUB_TOKEN=(redacted)" make'],
  ['run tool --password "two words" --verbose', "run tool --password (redacted) --verbose"],
  ['run tool --token "never closed', "run tool --token (redacted)"],
  ["run mysql --password hunter2 -u root", "run mysql --password (redacted) -u root"],
  ["run ./deploy -token abc", "run ./deploy -token (redacted)"],
  ["run make VERBOSE=1", "run make VERBOSE=1"],
  ['run echo "a b"', 'run echo "a b"'],
  ["open notes/a.md and show it to you", "open notes/a.md and show it to you"],
];

describe("redact", () => {
  // The same cases as the control plane's masking of command lines, so both hide the same secrets.
  const cases: [string, string, string][] = [
    ["empty", "", ""],
    ["only white space kept", " \t  \n", " \t  \n"],
    ["spacing kept", "ls\t  -la   x", "ls\t  -la   x"],
    ["password flag", "deploy --password=hunter2", "deploy --password=(redacted)"],
    ["quoted password flag", 'run "--password=hunter2"', 'run "--password=(redacted)"'],
    ["env assignment with separator", "API_KEY=abc123; make", "API_KEY=(redacted); make"],
    ["lower-case secret name", "x session_id=42", "x session_id=(redacted)"],
    ["harmless assignment kept", "make CC=gcc", "make CC=gcc"],
    ["user=name:pass", "x user=bob:pw1", "x user=bob:(redacted)"],
    ["User= is not the user rule", "x User=bob:pw1", "x User=bob:pw1"],
    ["curl -u", "curl -u bob:pw1 http://h", "curl -u bob:(redacted) http://h"],
    ["curl -u glued", "curl -ubob:pw1 http://h", "curl -ubob:(redacted) http://h"],
    ["curl -u without colon", "curl -u bob http://h", "curl -u bob http://h"],
    ["authorization header", 'curl -H "Authorization: Bearer abc.def" x', 'curl -H "Authorization: Bearer (redacted)" x'],
    ["authorization header without scheme", "Authorization: abc", "Authorization: (redacted)"],
    ["--token value", "gh --TOKEN abc", "gh --TOKEN (redacted)"],
    ["single-dash option", "tool -password hunter2 next", "tool -password (redacted) next"],
    ["api-key option", "cli --api-key k1 run", "cli --api-key (redacted) run"],
    ["--token then lone separator", "gh --token ;", "gh --token (redacted);"],
    ["mysql glued -p", "mysql -u root -psecret db", "mysql -u root -p(redacted) db"],
    ["mysql capital P untouched", "mysql -P 3306", "mysql -P 3306"],
    ["after a separator the database is forgotten", "mysql x; tool -pvalue", "mysql x; tool -pvalue"],
    ["sshpass -p", "sshpass -p hunter2 ssh h", "sshpass -p (redacted) ssh h"],
    ["sshpass glued -p", "sshpass -phunter2 ssh h", "sshpass -p(redacted) ssh h"],
    ["-p after another program", "tool -p hunter2", "tool -p hunter2"],
    ["escaped separator", "--password=x\\;", "--password=(redacted)"],
    ["URL user part", "git clone https://bob:pw@host/r.git", "git clone https://(redacted)@host/r.git"],
    ["every query value", "https://h/p?page=2&key=abc#intro", "https://h/p?page=(redacted)&key=(redacted)#intro"],
    ["fragment without =", "https://h/doc#intro", "https://h/doc#intro"],
    ["fragment parameter", "https://h/cb#access_token=xyz", "https://h/cb#access_token=(redacted)"],
    ["an address without its scheme", "a ://x:y@z", "a ://(redacted)@z"],
    ["query values of an address without a scheme", "open localhost:3000/cb?code=1&state=x", "open localhost:3000/cb?code=(redacted)&state=(redacted)"],
    ["a separator that opens no parameter", "make && make install", "make && make install"],
    [
      "address, token parameter and password option together",
      "deploy https://me:pw@h.example/x?token=abc --password hunter2 --verbose",
      "deploy https://(redacted)@h.example/x?token=(redacted) --password (redacted) --verbose",
    ],
    // A quoted secret holding white space is hidden whole, to its closing quote.
    ["mysql glued -p quoted with spaces", "mysql -p'a b c' db", "mysql -p(redacted) db"],
    ["mysql glued -p double-quoted with spaces", 'mysql -p"my pass" db', "mysql -p(redacted) db"],
    ["curl -u quoted password with spaces", "curl -u 'bob:my pw' x", "curl -u 'bob:(redacted) x"],
    ["curl -u quoted user with spaces", "curl -u 'bob smith:pw' x", "curl -u 'bob smith:(redacted) x"],
    ["curl -u glued quoted with spaces", 'curl -u"bob:my pw" x', 'curl -u"bob:(redacted) x'],
    ["user= quoted with spaces", "x user='bob:my pw'; y", "x user='bob:(redacted); y"],
    ["quoted authorization header with spaces", 'curl -H "Authorization: Bearer abc def" x', 'curl -H "Authorization: Bearer (redacted)" x'],
    ["git extra header", 'git -c http.extraheader="AUTHORIZATION: basic abc def" fetch', 'git -c http.extraheader="AUTHORIZATION: basic (redacted)" fetch'],
    ["secret-named header", 'curl -H "X-Api-Key: abc" x', 'curl -H "X-Api-Key: (redacted)" x'],
    ["secret-named header with spaces", "curl --header 'Cookie: sid=1; theme=dark' x", "curl --header 'Cookie: (redacted) x"],
    ["secret-named header glued", 'curl -H "X-Auth-Token:abc" x', 'curl -H "X-Auth-Token:(redacted)" x'],
    ["secret-named git extra header", 'git -c http.extraheader="X-Api-Key: a b" fetch', 'git -c http.extraheader="X-Api-Key: (redacted)" fetch'],
    ["quoted value with text glued after it", 'TOKEN="a b"c d', "TOKEN=(redacted) d"],
    ["glued quotes after a quoted password", "mysql -p'a b'c'd e' db", "mysql -p(redacted) db"],
    ["text glued after a quoted -u value", "curl -u 'bob:my pw'x y", "curl -u 'bob:(redacted) y"],
  ];
  it.each(cases)("%s", (_name, input, want) => {
    expect(redact(input)).toBe(want);
  });

  it.each(TITLE_CASES)("title %j becomes %j", (text, masked) => expect(redact(text)).toBe(masked));
});

describe("maskTitle", () => {
  it.each([
    ...TITLE_CASES,
    // A query value is hidden whole: it runs to white space, "&", "#", a backquote or a quote.
    ["open https://example.com/a?token=abc;def", "open https://example.com/a?token=(redacted)"],
    ["open https://h/?q=a?b&x=1", "open https://h/?q=(redacted)&x=(redacted)"],
    ["open `https://h/?token=a;b`", "open `https://h/?token=(redacted)`"],
    ['open "https://h/?token=a;b" now', 'open "https://h/?token=(redacted)" now'],
    ["open https://h/cb#access_token=x?y;z", "open https://h/cb#access_token=(redacted)"],
    // The user part of an address, with or without a password.
    ["open https://u:p@h.example/x?a=1&b=2", "open https://(redacted)@h.example/x?a=(redacted)&b=(redacted)"],
    ["clone ssh://git@host/r.git", "clone ssh://(redacted)@host/r.git"],
    // Assignments and options.
    ["run --session-id=abc tool", "run --session-id=(redacted) tool"],
    ["run 'AUTH_HEADER=x y' z", "run 'AUTH_HEADER=(redacted)' z"],
    ["run tool -auth abc --passwd def", "run tool -auth (redacted) --passwd (redacted)"],
    ["run tool --api-key=k1", "run tool --api-key=(redacted)"],
    // What `redact` adds: secret headers, a user's password and a glued database password.
    ['run curl -H "X-Api-Key: abc" x', 'run curl -H "X-Api-Key: (redacted)" x'],
    ["run curl -u bob:pw1 http://h", "run curl -u bob:(redacted) http://h"],
    ["run mysql -psecret db", "run mysql -p(redacted) db"],
    ["run make CC=gcc path=a/b", "run make CC=gcc path=a/b"],
  ])("%j becomes %j", (text, masked) => expect(maskTitle(text)).toBe(masked));
});

describe("effects", () => {
  const git: [unknown, string][] = [
    [{ op: "reset", mode: "soft" }, "change"],
    [{ op: "reset", mode: "hard" }, "irreversible"],
    [{ op: "push" }, "external"],
    [{ op: "push", setUpstream: true }, "external"],
    [{ op: "tagPush", name: "v1" }, "external"],
    [{ op: "remoteRemove", name: "origin" }, "external"],
    [{ op: "stashDrop", index: 0 }, "irreversible"],
    [{ op: "discard", paths: ["a"], untracked: [] }, "irreversible"],
    [{ op: "abort" }, "irreversible"],
    [{ op: "branchDelete", name: "x" }, "change"],
    [{ op: "branchDelete", name: "x", force: true }, "irreversible"],
    [{ op: "commit", message: "m" }, "change"],
    // No operation object: nothing names an operation that reaches out or drops work.
    [["push"], "change"],
    ["push", "change"],
    [{}, "change"],
    [null, "change"],
  ];
  it.each(git)("git %j is %s", (op, want) => expect(gitOpEffect(op)).toBe(want));

  const table: [string, Record<string, unknown>, boolean, boolean, string | null][] = [
    ["terminal.close", {}, false, false, "irreversible"],
    ["webapps.removeFromWorkspace", { deleteLogin: true }, false, false, "irreversible"],
    ["webapps.removeFromWorkspace", {}, false, false, "change"],
    ["git.op", { op: { op: "push" } }, false, false, "external"],
    ["git.op", { op: { op: "reset", mode: "hard" } }, true, false, "irreversible"],
    ["pulls.comment", { review: true }, false, false, "change"],
    ["pulls.reply", {}, false, false, "external"],
    ["pulls.list", {}, true, false, null],
    ["pulls.diff", {}, false, true, null],
    ["pulls.approve", {}, false, false, "external"],
    ["files.write", {}, false, false, null],
    ["toString", {}, false, false, null],
  ];
  it.each(table)("%s %j", (id, args, readOnly, reveals, want) => expect(tableEffect(id, args, readOnly, reveals)).toBe(want));
});

describe("activity log", () => {
  const now = new Date(2024, 4, 10, 15, 0, 0).getTime();
  const entry = (over: Partial<ActivityEntry>): ActivityEntry => ({
    at: now - 1000,
    caller: "claude-code (pty 3)",
    actor: "agent",
    action: "files.write",
    ok: true,
    ...over,
  });
  const log: ActivityEntry[] = [
    entry({ at: now - 26 * 3_600_000, summary: "yesterday" }),
    entry({ at: now - 2 * 3_600_000, summary: "Wrote a.md", target: fileTarget("/p", "a.md") }),
    entry({ at: now - 1_800_000, caller: "codex", action: "terminal.run", summary: "Ran make" }),
    entry({ at: now - 600_000, actor: "user", caller: "user", action: "board.rename", summary: "Renamed plan" }),
    entry({ at: now - 60_000, action: "files.read", effect: "read", summary: "Read b.md" }),
    entry({ at: now - 1000, ok: false, error: "Disk full", summary: "Wrote c.md" }),
  ];
  const sums = (list: ActivityEntry[]) => list.map((e) => e.summary);

  const filters: [string, object, string[]][] = [
    ["default: today, no reads, newest first", {}, ["Wrote c.md", "Renamed plan", "Ran make", "Wrote a.md"]],
    ["last hour", { time: "hour" }, ["Wrote c.md", "Renamed plan", "Ran make"]],
    ["everything with reads", { time: "all", reads: true }, ["Wrote c.md", "Read b.md", "Renamed plan", "Ran make", "Wrote a.md", "yesterday"]],
    ["user only", { actor: "user" }, ["Renamed plan"]],
    ["agents only", { actor: "agents" }, ["Wrote c.md", "Ran make", "Wrote a.md"]],
    ["one agent by display name", { actor: "agent:codex" }, ["Ran make"]],
    ["area", { area: "boards" }, ["Renamed plan"]],
    ["text in the line, any case", { text: "DISK" }, ["Wrote c.md"]],
  ];
  it.each(filters)("%s", (_name, filter, want) => expect(sums(filterActivity(log, filter, now))).toEqual(want));

  it("names the agents", () => expect(agentNames(log)).toEqual(["claude-code", "codex"]));

  it("writes a line with time, who, summary, where and failure", () => {
    expect(activityLine(log[5])).toBe("14:59:59 claude-code (pty 3) — Wrote c.md · Files — failed: Disk full");
    expect(activityLine(log[1])).toBe("13:00:00 claude-code (pty 3) — Wrote a.md · Files");
    expect(activityLine(log[3])).toBe("14:50:00 You — Renamed plan · Boards");
    expect(activityLine(entry({ ok: false, summary: "" }))).toBe("14:59:59 claude-code (pty 3) — files.write · Files — failed");
    const line = activityLine(entry({ summary: "write notes.md", ok: false, error: "disk full", target: { kind: "terminal", label: "build" } }));
    expect(line).toBe("14:59:59 claude-code (pty 3) — write notes.md · terminal build — failed: disk full");
    expect(activityLine(entry({ actor: "user", caller: "You", action: "stage.open" }))).toBe("14:59:59 You — stage.open · Views");
    expect(activityLine(entry({ action: "webapps.open", target: { kind: "webapp", label: "Mail" } }))).toBe("14:59:59 claude-code (pty 3) — webapps.open · Mail");
  });

  it.each([
    ["ai.run", "terminal"], ["untitled.write", "files"], ["settings.set", "kivo"], ["stage.open", "views"], ["browser", "browser"], ["workspace.switch", "workspace"],
  ])("%s belongs to the area %s", (action, area) => expect(activityArea(action)).toBe(area));

  it.each([
    ["claude (kivo terminal t1)", "claude"], [" (odd)", " (odd)"], ["codex", "codex"],
  ])("the agent name of %j is %j", (label, name) => expect(agentName(label)).toBe(name));

  it("gives one agent one of six colours, the same every time", () => {
    expect(agentColor("claude")).toBe(agentColor("claude"));
    expect(["#4f8cff", "#2fb67c", "#e8833a", "#b06ee8", "#e85d75", "#22a6b3"]).toContain(agentColor("x".repeat(200)));
  });

  it.each([
    [{}, [9, 8]],
    [{ reads: true }, [9, 8, 7]],
    [{ actor: "user" }, [8]],
    [{ actor: "agents", reads: true }, [9, 7]],
    [{ actor: "agent:codex", reads: true }, [7]],
    [{ actor: "agent:claude", reads: true }, [9]],
    [{ area: "views" }, [8]],
    [{ text: "NOTES" }, [9]],
    [{ text: "You — stage" }, [8]],
    [{ time: "hour", reads: true }, [9, 8, 7]],
    [{ time: "all", reads: true }, [9, 8, 7, 1]],
  ] as [Partial<ActivityFilter>, number[]][])("filter %j lists %j", (patch, ids) => {
    const at = (id: number) => now - (10 - id) * 60_000;
    const entries: ActivityEntry[] = [
      entry({ id: 1, at: now - 2 * 86_400_000, caller: "claude (kivo terminal t1)" }),
      entry({ id: 7, at: at(7), caller: "codex", effect: "read", action: "files.read" }),
      entry({ id: 8, at: at(8), actor: "user", caller: "You", action: "stage.open", effect: "view" }),
      entry({ id: 9, at: at(9), caller: "claude (kivo terminal t1)", summary: "write notes.md" }),
    ];
    expect(filterActivity(entries, { ...DEFAULT_FILTER, ...patch }, now).map((e) => e.id)).toEqual(ids);
  });

  const names: [string, string][] = [
    ["claude-code", "Claude"],
    ["Claude-Desktop", "Claude"],
    ["gemini-cli", "Gemini"],
    ["vscode", "VS Code"],
    ["kivo-cli", "kivo CLI"],
    ["aider (pty 2)", "Aider"],
    ["zed agent", "Zed"],
  ];
  it.each(names)("shortAgent %s", (name, want) => expect(shortAgent(name)).toBe(want));
});

describe("logUser", () => {
  it("records a repeated action once within ten minutes", () => {
    const rec = vi.fn();
    provide("userActionRecorder", rec);
    logUser("board.open", { summary: "Opened plan" }, "open:plan", 1000);
    logUser("board.open", { summary: "Opened plan" }, "open:plan", 1000 + REPEAT_MS - 1);
    expect(rec).toHaveBeenCalledTimes(1);
    logUser("board.open", { summary: "Opened plan" }, "open:plan", 1000 + 2 * REPEAT_MS);
    expect(rec).toHaveBeenCalledTimes(2);
  });

  it("stays quiet while an agent acts in the same area, and any agent for views", () => {
    const rec = vi.fn();
    provide("userActionRecorder", rec);
    const done = agentActing("files.write");
    logUser("files.rename", { summary: "x" });
    logUser("view.focus", { summary: "x" });
    logUser("terminal.run", () => ({ summary: "ran" }));
    expect(rec.mock.calls.map((c) => c[0])).toEqual(["terminal.run"]);
    done();
    logUser("files.rename", { summary: "x" });
    expect(rec).toHaveBeenCalledTimes(2);
  });

  it("ignores a failing recorder", () => {
    provide("userActionRecorder", () => {
      throw new Error("gone");
    });
    expect(() => logUser("files.rename", { summary: "x" })).not.toThrow();
    provide("userActionRecorder", () => Promise.reject(new Error("gone")));
    expect(() => logUser("files.rename", { summary: "y" })).not.toThrow();
  });
});

describe("chip", () => {
  const now = 10_000_000;
  const audit: ActivityEntry[] = [
    { at: now - 5000, caller: "codex (outside kivo)", actor: "agent", action: "git.op", summary: "Pushed main", target: { kind: "repo", id: "/w/kivo" } },
    { at: now - 2000, caller: "me", actor: "user", action: "files.write" },
    { at: now - 1000, caller: "codex", actor: "agent", action: "files.read", effect: "read" },
  ];

  it("shows the newest agent change within the linger time", () => {
    const last = lastAgent(audit, now);
    expect(last).toEqual({
      caller: "codex (outside kivo)",
      name: "Codex",
      color: agentColor("codex (outside kivo)"),
      where: "Source control",
      verb: "Pushed",
      title: "Pushed main",
      app: null,
      target: { kind: "repo", id: "/w/kivo" },
    });
    expect(chipFace(last!, 2, true)).toEqual({ name: "Codex", verb: "Pushed", target: "kivo", color: agentColor("codex (outside kivo)"), more: 2, dim: true });
    expect(chipFace(last!)).toEqual({ name: "Codex", verb: "Pushed", target: "kivo", color: agentColor("codex (outside kivo)"), more: 0 });
  });

  it("shows nothing for an action older than a minute", () => {
    expect(lastAgent(audit, now - 5000 + LINGER_MS + 1)).toBeNull();
  });

  it("without a summary the action id is the title, and a target without a name falls back to where", () => {
    const last = lastAgent([{ at: now, caller: "gemini-cli", actor: "agent", action: "files.write", summary: "", target: { kind: "file", id: "" } }], now)!;
    expect(last).toMatchObject({ name: "Gemini", verb: "files.write", title: "files.write", where: "Files" });
    expect(chipFace(last).target).toBe("Files");
  });

  const targets: [object | null, string][] = [
    [{ kind: "file", id: "src/a/b.ts" }, "b.ts"],
    [{ kind: "board", id: "plans/road.canvas" }, "road"],
    [{ kind: "board", id: "board" }, "here"],
    [{ kind: "terminal", id: "t1", label: "build" }, "build"],
    [{ kind: "terminal", id: "terminal", label: "terminal" }, "here"],
    [{ kind: "tab", id: "https://example.com/a?b" }, "example.com"],
    [{ kind: "tab", id: "t3", label: "Docs" }, "Docs"],
    [{ kind: "pull", id: "github:o/r#42" }, "#42"],
    [{ kind: "pull", id: "pulls" }, "here"],
    [{ kind: "pr", id: "gh:o/r#12" }, "#12"],
    [{ kind: "pr", id: "#7" }, "#7"],
    [{ kind: "pr", id: "gh:o/r" }, "gh:o/r"],
    [{ kind: "pr", id: "pulls" }, "here"],
    [{ kind: "pr", id: "" }, "here"],
    [{ kind: "webapp", id: "w1", label: "web:Mail" }, "Mail"],
    [{ kind: "repo", id: "git" }, "here"],
    [{ kind: "thing", id: "x" }, "here"],
    [null, "here"],
  ];
  it.each(targets)("targetShort %j", (target, want) => expect(targetShort(target as never, "here")).toBe(want));
});

describe("marked views", () => {
  // Files views as the files area keeps them, matched by the matcher it registers.
  beforeAll(async () => {
    const { fileTargetScore } = await import("../../files/views");
    return registerTargetMatcher("file", fileTargetScore);
  });
  const files = (id: string, root: string, path?: string) => ({ id, app: "files", root, state: { byRoot: path ? { [root]: { kind: "file", root, path, canvas: null } } : {} } });
  const views = [files("files", "/p"), files("files#2", "/p", "src/a.ts"), files("files#3", "/q")];

  const cases: [string, ActivityTarget, string[]][] = [
    ["the view showing the file exactly", { ...fileTarget("/p", "src/a.ts") }, ["files#2"]],
    ["an absolute path inside the root", fileTarget("/p", "/p/src/a.ts"), ["files#2"]],
    ["views of the same project when none shows it", fileTarget("/p", "b.ts"), ["files", "files#2"]],
    ["no view of another project", fileTarget("/r", "x"), []],
    ["every view of the app for an unknown kind", { kind: "gadget", id: "g", app: "files" }, ["files", "files#2", "files#3"]],
  ];
  it.each(cases)("%s", (_n, target, want) => expect(markedViews(views, target)).toEqual(want));

  it("marks the first view of the app for a generic target", () => {
    const terms = [
      { id: "terminal", app: "terminal", root: "/p", state: { byRoot: { "/p": "t1" } } },
      { id: "terminal#2", app: "terminal", root: "/p", state: { byRoot: { "/p": "t2", "/q": "t3" } } },
    ];
    expect(markedViews(terms, { kind: "terminal", id: "terminal", app: "terminal" })).toEqual(["terminal"]);
    expect(markedViews(terms, { kind: "terminal", id: "t2", app: "terminal" })).toEqual(["terminal#2"]);
    expect(markedViews(terms, { kind: "terminal", id: "t3", app: "terminal" })).toEqual([]);
    expect(markedViews(terms, { kind: "terminal", id: "t9", app: "terminal" })).toEqual([]);
  });

  // The states as the terminal, browser and pull requests views keep them.
  const shown: [string, MatchView[], ActivityTarget, string[]][] = [
    [
      "the terminal a view without a project of its own shows in the active project",
      [
        { id: "terminal", app: "terminal", root: null, state: { byRoot: { "/p": "t1", "/q": "t2" } } },
        { id: "terminal#2", app: "terminal", root: null, state: { byRoot: { "/p": "t3" } } },
      ],
      { kind: "terminal", id: "t3", app: "terminal" },
      ["terminal#2"],
    ],
    [
      "the browser view holding the tab",
      [
        { id: "browser", app: "browser", root: null, state: { tabs: [{ id: "bt1", url: "about:blank" }], active: "bt1" } },
        { id: "browser#2", app: "browser", root: null, state: { tabs: [{ id: "bt2", url: "https://a.test/" }, { id: "bt3", url: "about:blank" }], active: "bt2" } },
      ],
      { kind: "tab", id: "bt3", app: "browser" },
      ["browser#2"],
    ],
    [
      "the pull requests view showing the pull request by key",
      [
        { id: "pulls", app: "pulls", root: null, state: { tabs: ["gh:o/r#1", "gh:o/r#2"], active: "gh:o/r#1" } },
        { id: "pulls#2", app: "pulls", root: null, state: { tabs: ["gh:o/r#2"], active: "gh:o/r#2" } },
      ],
      { kind: "pr", id: "gh:o/r#2", app: "pulls" },
      ["pulls#2"],
    ],
    [
      "the pull requests view showing the pull request by number",
      [
        { id: "pulls", app: "pulls", root: null, state: { tabs: ["gh:o/r#1"], active: "gh:o/r#1" } },
        { id: "pulls#2", app: "pulls", root: null, state: { tabs: ["gh:o/r#12"], active: "gh:o/r#12" } },
      ],
      { kind: "pr", id: "#12", app: "pulls" },
      ["pulls#2"],
    ],
    [
      "no pull requests view for one nobody shows",
      [{ id: "pulls", app: "pulls", root: null, state: { tabs: ["gh:o/r#1"], active: "gh:o/r#1" } }],
      { kind: "pr", id: "gh:o/r#9", app: "pulls" },
      [],
    ],
  ];
  it.each(shown)("%s", (_n, list, target, want) => expect(markedViews(list, target, { activeRoot: "/p" })).toEqual(want));
});
