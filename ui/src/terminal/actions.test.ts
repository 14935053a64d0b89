import { describe, expect, it } from "vitest";
import { keyBytes } from "./actions";

describe("named keys", () => {
  it.each<[string, string]>([
    ["Enter", "\r"],
    ["tab", "\t"],
    ["Escape", "\x1b"],
    ["Up", "\x1b[A"],
    ["Left", "\x1b[D"],
    ["Backspace", "\x7f"],
    ["C-c", "\x03"],
    ["Ctrl+D", "\x04"],
    ["ctrl-u", "\x15"],
    ["x", "x"],
    ["é", "é"],
  ])("%s", (name, want) => expect(keyBytes(name)).toBe(want));

  it("refuses a name it does not know", () => {
    expect(() => keyBytes("Hyper")).toThrow(/unknown key Hyper/);
  });
});

describe("what typing into a terminal sends", () => {
  it.each<[string, string, boolean, string]>([
    ["a command, then Enter", "npm start", true, "npm start\r"],
    ["a command ending in a line feed: that is its Enter", "npm start\n", true, "npm start\r"],
    ["a carriage return or CR LF likewise", "make\r\n", true, "make\r"],
    ["only the last line break stands for Enter", "a\n\n", true, "a\n\r"],
    ["a line break inside stays", "one\ntwo", true, "one\ntwo\r"],
    ["just Enter", "\n", true, "\r"],
    ["no Enter: the text as it is", "y\n", false, "y\n"],
  ])("%s", async (_name, text, enter, want) => {
    const { typedText } = await import("./actions");
    expect(typedText(text, enter)).toBe(want);
  });
});

describe("the WebGL budget", () => {
  it("goes to the best-ranked visible terminals, ties by order, and skips hidden and failed ones", async () => {
    const { webglChoice } = await import("./host");
    const list = Array.from({ length: 12 }, (_, i) => ({ id: `t${i}`, visible: i !== 3, rank: i === 11 ? -1 : 0, failed: i === 5 }));
    expect(webglChoice(list)).toEqual(["t11", "t0", "t1", "t2", "t4", "t6", "t7", "t8"]);
    expect(webglChoice(list, 2)).toEqual(["t11", "t0"]);
    expect(webglChoice([])).toEqual([]);
  });
});

describe("answers cut to fit", () => {
  it.each<[string, string[], number, { truncated: boolean; kept: number; dropped: number }]>([
    ["short output stays whole", ["a", "b", "c"], 0, { truncated: false, kept: 3, dropped: 0 }],
    ["more lines than an answer holds keeps the newest 400", Array.from({ length: 20_000 }, (_, i) => String(i + 1)), 0, { truncated: true, kept: 400, dropped: 19_600 }],
    ["lines gone from the history count as dropped", ["x"], 9_978, { truncated: true, kept: 1, dropped: 9_978 }],
    ["long lines stop at the character budget", Array.from({ length: 100 }, () => "y".repeat(999)), 0, { truncated: true, kept: 16, dropped: 84 }],
  ])("%s", async (_name, lines, gone, want) => {
    const { fitAnswer } = await import("./actions");
    const fit = fitAnswer(lines, gone);
    expect({ truncated: fit.truncated, ...fit.lines }).toEqual(want);
    expect(fit.text.length).toBeLessThanOrEqual(16_000);
    expect(fit.text.endsWith(lines.at(-1)!)).toBe(true);
  });

  it("one line longer than the whole budget keeps its end and says it was cut", async () => {
    const { fitAnswer } = await import("./actions");
    const fit = fitAnswer(["z".repeat(40_000) + "END"]);
    expect(fit.truncated).toBe(true);
    expect(fit.text.length).toBe(16_000);
    expect(fit.text.endsWith("END")).toBe(true);
  });
});

describe("the command line terminal.run types", () => {
  // The session's key is written out, the same in every shell: a shell started inside the
  // terminal's own (`bash`, `exec zsh`, `ssh host`) has none of our variables.
  const K = "0123456789abcdef0123456789abcdef";
  const C = `printf '\\033]133;C;kivo=%s\\007' ${K}; `;
  const D = (code: string) => `printf '\\033]133;D;%s;kivo=%s\\007' ${code} ${K}`;
  it.each<[string, string, string]>([
    ["ls", "/bin/bash", `${C}eval 'ls'; ${D('"$?"')}\r`],
    // Whatever the command holds, the line stays whole: the shell never waits at a continuation prompt.
    ["if then", "/bin/bash", `${C}eval 'if then'; ${D('"$?"')}\r`],
    ["echo 'unclosed", "/usr/bin/zsh", `${C}eval 'echo '\\''unclosed'; ${D('"$?"')}\r`],
    ["sleep 5 &", "/bin/bash", `${C}eval 'sleep 5 &'; ${D('"$?"')}\r`],
    ["make # all", "/bin/sh", `${C}eval 'make # all'; ${D('"$?"')}\r`],
    // fish takes a backslash before a quote or a backslash inside single quotes.
    ["echo 'it' a\\b", "/usr/bin/fish", `${C}eval 'echo \\'it\\' a\\\\b'; ${D("$status")}\r`],
    ["false", "/bin/tcsh", `${C}false; ${D("$status")}\r`],
    ["sleep 5 &", "/bin/csh", `${C}sleep 5 &\r${D("$status")}\r`],
  ])("%s in %s", async (command, shell, line) => {
    const { runLine } = await import("./actions");
    const typed = runLine(command, shell, K);
    expect(typed.line).toBe(line);
    // The line holds no escape character: its echo is text, never a report.
    expect(typed.line).not.toMatch(/[\x1b\x07\x9b\x9d]/);
    expect(typed.line.endsWith(`${typed.marker}\r`)).toBe(true);
  });

  it("types no key but a session's own: anything else could say more to the shell", async () => {
    const { runLine } = await import("./actions");
    for (const key of [null, "", "0123456789abcde", "0123456789ABCDEF", `${K}; rm -rf ~`, "$(reboot)0123456789abcdef"])
      expect(runLine("true", "/bin/bash", key).line).toBe(`printf '\\033]133;C;kivo=%s\\007' none; eval 'true'; printf '\\033]133;D;%s;kivo=%s\\007' "$?" none\r`);
  });
});

describe("the word that names one typed command in the shell's reports", () => {
  const K = "0123456789abcdef0123456789abcdef";
  const W = "0a1b2c3d4e5f6a7b";

  it.each<[string, string, string]>([
    ["/bin/bash", `printf '\\033]133;C;run=${W};kivo=%s\\007' ${K}; eval 'ls'; printf '\\033]133;D;%s;run=${W};kivo=%s\\007' "$?" ${K}\r`, "bash"],
    ["/bin/tcsh", `printf '\\033]133;C;run=${W};kivo=%s\\007' ${K}; ls; printf '\\033]133;D;%s;run=${W};kivo=%s\\007' $status ${K}\r`, "tcsh"],
  ])("goes into both reports in %s", async (shell, line) => {
    const { runLine } = await import("./actions");
    expect(runLine("ls", shell, K, W).line).toBe(line);
  });

  it("is left out unless it is a plain word", async () => {
    const { runLine } = await import("./actions");
    for (const run of [null, "", "AB", "a;b", "x".repeat(33), "$(reboot)"]) expect(runLine("ls", "/bin/bash", K, run).line).toBe(runLine("ls", "/bin/bash", K).line);
  });

  it.each<[string, ReturnType<typeof import("./marks").parseCommandMark>]>([
    [`C;run=${W};kivo=${K}`, { kind: "start", run: W }],
    [`D;0;run=${W};kivo=${K}`, { kind: "end", code: 0, run: W }],
    [`D;;run=${W};kivo=${K}`, { kind: "end", code: null, run: W }],
    [`D;run=${W};kivo=${K}`, { kind: "end", code: null, run: W }],
    // The shell's hooks for what the user types name no run.
    [`C;kivo=${K}`, { kind: "start", run: null }],
    [`D;7;kivo=${K}`, { kind: "end", code: 7, run: null }],
    // A word of another form, or in another place, makes the report nothing.
    [`D;0;run=A B;kivo=${K}`, null],
    [`D;0;run=;kivo=${K}`, null],
    [`D;run=${W};0;kivo=${K}`, null],
    [`C;run=${W};run=${W};kivo=${K}`, null],
    [`D;0;run=${W};kivo=ffff${K.slice(4)}`, null],
  ])("%s reads as %j", async (payload, want) => {
    const { parseCommandMark } = await import("./marks");
    expect(parseCommandMark(payload, K)).toEqual(want);
  });
});

describe("a shell's continuation prompt", () => {
  it.each<[string, string, boolean]>([
    ["/bin/bash", "> ", true],
    ["/bin/dash", "> ", true],
    ["/bin/bash", "user@host:~/src$ ", false],
    // A line the user has begun at the continuation prompt is not cancelled.
    ["/bin/bash", "> more", false],
    ["/usr/bin/zsh", "quote> ", true],
    ["/usr/bin/zsh", "cmdsubst dquote> ", true],
    ["/usr/bin/zsh", "for> ", true],
    ["/usr/bin/zsh", "vm# ", false],
    ["/usr/bin/zsh", "~/src> ", false],
    // fish indents the next line of an unfinished command under its prompt.
    ["/usr/bin/fish", "                ", true],
    ["/usr/bin/fish", "", false],
    ["/usr/bin/fish", "user@host ~/src> ", false],
  ])("%s with %j before the cursor: %s", async (shell, before, want) => {
    const { continuationPrompt } = await import("./actions");
    expect(continuationPrompt(shell, before)).toBe(want);
  });
});

describe("a read from a cursor", () => {
  it("keeps the oldest lines that fit, so the next read goes on where it stopped", async () => {
    const { fitHead } = await import("./actions");
    const lines = Array.from({ length: 3_000 }, (_, i) => `line ${i + 1} ${"x".repeat(20)}`);
    const page = fitHead(lines);
    expect(page.cut).toBe(false);
    expect(page.text.startsWith("line 1 ")).toBe(true);
    expect(page.text.length).toBeLessThanOrEqual(16_000);
    const next = fitHead(lines.slice(page.kept));
    expect(next.text.startsWith(`line ${page.kept + 1} `)).toBe(true);
    expect(fitHead(["a", "b"])).toEqual({ text: "a\nb", kept: 2, cut: false });
    expect(fitHead(["q".repeat(20_000)])).toMatchObject({ kept: 1, cut: true });
  });
});

describe("a session allowance for typing into a terminal", () => {
  const base = { root: "/p", workspace: "w", requestedCwd: null, cwd: "/p", shell: "/bin/bash", ptyId: "pty-3", exitCode: null, oscTitle: null, customTitle: null, gen: 1, message: null, muted: false, mouseCaptured: false };
  const caller = { kind: "terminal", label: "claude (kivo terminal)", pty: "pty-9" };

  it.each<[string, Record<string, unknown>, string, Record<string, unknown>, string | null]>([
    ["an agent at work", { program: "claude", activity: "working" }, "terminal.send", { text: "go on" }, "agent-terminal:t1"],
    ["an idle agent, by its path", { program: "/usr/bin/codex", activity: "idle" }, "terminal.keys", { keys: ["Enter"] }, "agent-terminal:t1"],
    ["an agent asking the user", { program: "claude", activity: "blocked" }, "terminal.send", { text: "yes" }, null],
    ["an agent stopped on an error", { program: "claude", activity: "error" }, "terminal.send", { text: "yes" }, null],
    ["a shell", { program: null, activity: "idle" }, "terminal.send", { text: "ls" }, null],
    ["another program", { program: "vim", activity: "working" }, "terminal.send", { text: ":q" }, null],
    ["ctrl+c to an agent", { program: "claude", activity: "working" }, "terminal.keys", { keys: ["C-c"] }, null],
    ["ctrl+c typed as text", { program: "claude", activity: "working" }, "terminal.send", { text: "\x03" }, null],
    ["an exited terminal", { program: "claude", activity: "idle", status: "exited" }, "terminal.send", { text: "x" }, null],
  ])("%s", async (_name, tab, id, args, scope) => {
    const { useTerminals } = await import("./store");
    const { terminalActions, AGENT_TERMINAL_SCOPE_LABEL } = await import("./actions");
    const { allowOf } = await import("../agents/bridge");
    useTerminals.setState({ tabs: { t1: { ...base, id: "t1", status: "running", ...tab } as never } });
    const action = terminalActions().find((a) => a.id === id)!;
    const allow = await allowOf(action, { id: "t1", ...args }, caller as never);
    if (scope) expect(allow).toEqual({ key: `${id}@${scope}`, hint: AGENT_TERMINAL_SCOPE_LABEL });
    else expect(allow.key).toBe(`${id}#${JSON.stringify({ id: "t1", ...args }, Object.keys({ id: "t1", ...args }).sort())}`);
  });

  it("an unknown terminal gives no scope, so only the exact request is allowed", async () => {
    const { terminalActions } = await import("./actions");
    const { allowOf } = await import("../agents/bridge");
    const action = terminalActions().find((a) => a.id === "terminal.send")!;
    expect((await allowOf(action, { id: "nope", text: "x" }, caller as never)).hint).toMatch(/^Allow exactly this request/);
  });
});

describe("when running a command asks the user", () => {
  it.each<[string, string, false | string]>([
    ["terminal.run", "none", false],
    ["terminal.run", "external", "runs a shell command"],
    ["terminal.run", "changes", "runs a shell command"],
    ["terminal.send", "external", false],
    ["terminal.read", "changes", false],
  ])("%s under %s", async (id, policy, want) => {
    const { terminalActions } = await import("./actions");
    const { confirmReason } = await import("../agents/bridge");
    const action = terminalActions().find((a) => a.id === id)!;
    expect(await confirmReason(action, { command: "ls", id: "t1", text: "x" }, policy as never, { kind: "external", label: "a (outside kivo)" } as never)).toBe(want);
  });
});
