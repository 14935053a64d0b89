/**
 * The terminal actions agents call: listing, opening, typing into, reading and
 * waiting on the window's terminals. Lines are numbered from the top of the
 * terminal's history, lines that have since gone from its top included, so a
 * cursor from one read stays valid for the next.
 */
import { ACTION_CODES, ActionError, ROOT_ARG_DESCRIPTION } from "../shell/commands/actionErrors";
import { resolveProject } from "../shell/commands/actionContext";
import { shellQuote } from "../shell/stage/drops";
import type { ActionDescriptor, Args, CallerInfo } from "../agents";
import { activityLabel } from "./activity";
import { isCodingAgent } from "./notify";
import * as host from "./host";
import { MARK_FIELD, RUN_FIELD, RUN_WORD_RE, newRunWord } from "./marks";
import { patternMatches, PATTERN_MAX } from "./pattern";
import { activityTrace, attentionClass, closeTerminalByUser, commandReportsAfter, lastCommandEnd, lastCommandStart, nextTerminalChange, revealTerminal, stopKept, tabsNeedingLook, useTerminals, type TerminalTab } from "./store";
import { tabTitle } from "./texts";

/** How long a wait may last when the agent does not say. */
const WAIT_DEFAULT_MS = 30_000;
/** The longest wait an agent may ask for; the control plane's own call limit is longer. */
const WAIT_MAX_MS = 110_000;
/** How often a wait looks at the terminal again. */
const WAIT_POLL_MS = 100;
/** How long a shell whose unfinished command was cancelled may take to show its prompt again. */
const FRESH_PROMPT_MS = 3000;
/**
 * How long a wait for output goes on after the program it waited on gave way to the shell: the
 * program in front is looked at about once a second while the terminal is silent, so the shell
 * seen between two programs of one command line is back behind the next one by then, and what
 * the program printed last has come in.
 */
const PROGRAM_GONE_MS = 1500;
/** Lines a read answers when the agent does not say. */
const READ_DEFAULT_LINES = 50;
/** A read never answers more than this many lines. */
const READ_MAX_LINES = 2000;
/** An answer's text keeps at most this many of its newest lines... */
const ANSWER_MAX_LINES = 400;
/** ...and at most this many characters; what it leaves out is counted in `lines.dropped`. */
const ANSWER_MAX_CHARS = 16_000;

const KEYS: Record<string, string> = {
  enter: "\r",
  return: "\r",
  tab: "\t",
  escape: "\x1b",
  esc: "\x1b",
  backspace: "\x7f",
  space: " ",
  up: "\x1b[A",
  down: "\x1b[B",
  right: "\x1b[C",
  left: "\x1b[D",
  home: "\x1b[H",
  end: "\x1b[F",
  pageup: "\x1b[5~",
  pagedown: "\x1b[6~",
  delete: "\x1b[3~",
};

/** One named key as the terminal sends it: "Enter", "Up", "C-c" or "Ctrl+C", or a single character. */
export function keyBytes(name: string): string {
  const lower = name.toLowerCase();
  if (KEYS[lower] !== undefined) return KEYS[lower]!;
  const ctrl = /^(?:c-|ctrl\+|ctrl-|control\+)(.)$/i.exec(name);
  if (ctrl) {
    const c = ctrl[1]!.toUpperCase().charCodeAt(0);
    if (c >= 64 && c <= 95) return String.fromCharCode(c - 64);
  }
  if ([...name].length === 1) return name;
  throw new ActionError(`unknown key ${name}: use a name such as Enter, Tab, Escape, Up, Down, Left, Right, Backspace, C-c, or one character`, ACTION_CODES.INVALID_PARAMS);
}

/** How each coding agent is started with a first prompt; the prompt is one quoted word for the shell. */
const AGENT_LAUNCH: Record<string, (prompt: string | null) => string> = {
  claude: (p) => (p === null ? "claude" : `claude ${shellQuote(p)}`),
  codex: (p) => (p === null ? "codex" : `codex ${shellQuote(p)}`),
  opencode: (p) => (p === null ? "opencode" : `opencode --prompt ${shellQuote(p)}`),
  gemini: (p) => (p === null ? "gemini" : `gemini -i ${shellQuote(p)}`),
};

export function agentLaunch(agent: string, prompt?: string): string {
  const launch = AGENT_LAUNCH[agent];
  if (!launch) throw new ActionError(`unknown agent ${JSON.stringify(agent)} (expected: ${Object.keys(AGENT_LAUNCH).join(", ")})`, ACTION_CODES.INVALID_PARAMS);
  return launch(prompt ?? null);
}

/**
 * The line that makes a terminal the orchestrator's: an agent gets KIVO_ROLE for itself alone;
 * a shell of the caller's own (with or without a command, which may be several programs)
 * keeps the role for everything started in it (`export` reads the same in sh, bash, zsh and fish).
 */
export function orchestratorLine(command: string | undefined, agent: boolean): string {
  if (agent) return `env KIVO_ROLE=orchestrator ${command}`;
  return command === undefined ? "export KIVO_ROLE=orchestrator" : `export KIVO_ROLE=orchestrator; ${command}`;
}

function str(args: Args, key: string): string | undefined {
  const v = args[key];
  if (v === undefined || v === null) return undefined;
  if (typeof v !== "string") throw new ActionError(`${key} must be a text`, ACTION_CODES.INVALID_PARAMS);
  return v;
}

function num(args: Args, key: string, fallback: number, max: number): number {
  const v = args[key];
  if (v === undefined || v === null) return fallback;
  if (typeof v !== "number" || !Number.isFinite(v) || v < 0) throw new ActionError(`${key} must be a number of at least 0`, ACTION_CODES.INVALID_PARAMS);
  return Math.min(Math.floor(v), max);
}

/**
 * The project a new terminal starts in, by the rules every agent action shares: a root, or a
 * name among the caller's workspace's projects (a name several share is refused, not guessed),
 * else the caller's terminal's project or the one in focus.
 */
function rootOf(args: Args, caller?: CallerInfo): string {
  return resolveProject(str(args, "root"), { tab: caller?.tab ?? null });
}

/** The tab an agent names by tab id ("term-3") or session id. */
function tabOf(args: Args): TerminalTab {
  const id = str(args, "id");
  if (!id) throw new ActionError("id is required: the terminal's id from `terminal.list`", ACTION_CODES.INVALID_PARAMS);
  const tabs = useTerminals.getState().tabs;
  const t = tabs[id] ?? Object.values(tabs).find((x) => x.ptyId === id);
  if (!t) throw new ActionError(`no terminal ${id} in this window; see \`terminal.list\``, ACTION_CODES.INVALID_PARAMS);
  return t;
}

/** The hint of a session allowance for typing into a terminal that runs another coding agent. */
export const AGENT_TERMINAL_SCOPE_LABEL =
  "Allow typing into this agent terminal for this session — only while it runs an agent that is not waiting for you; shells, prompts and ctrl+c… are still asked";

/**
 * The scope within which one "allow for the session" covers any text typed into a terminal:
 * the terminal, while a coding agent runs in front in it and is not waiting for the user.
 * A shell, an agent that asks the user something (or stopped on an error), and an interrupt
 * (ctrl+c) get no scope,
 * so each of those requests is asked on its own.
 */
export function agentTerminalScope(args: Args, typed: string): string | null {
  const t = tabOf(args);
  if (t.status !== "running" || !isCodingAgent(t.program) || t.activity === "blocked" || t.activity === "error") return null;
  if (typed.includes("\x03")) return null;
  return `agent-terminal:${t.id}`;
}

function describeTab(t: TerminalTab) {
  return {
    id: t.id,
    ptyId: t.ptyId,
    title: tabTitle(t),
    root: t.root,
    cwd: t.cwd,
    workspace: t.workspace || null,
    status: t.status,
    exitCode: t.exitCode,
    program: t.program,
    activity: t.activity,
    label: activityLabel(t),
    message: t.message,
    muted: t.muted,
  };
}

/** The attention classes of a terminal that needs a look, in the order an agent deals with them: what failed first. */
const LOOK_FIRST = ["error", "needs-input", "unseen"];

/** This window's terminals that need a look: failed, waiting for the user, finished and not viewed; in tab order within each. */
const needingLook = (): TerminalTab[] => tabsNeedingLook(LOOK_FIRST);

/**
 * What terminal.send types: the text, then the Enter key (a carriage return, as a terminal sends
 * it) unless `enter` is false. A line break the text ends with ("npm start\n") is that Enter, not
 * one more: a second Enter would answer whatever the command asks first, and a line feed reaches
 * a program that reads keys as Ctrl+J, which many prompts take as a new line in the text rather
 * than as sending it. With `enter` false the text goes as it is.
 */
export function typedText(text: string, enter: boolean): string {
  if (!enter) return text;
  return `${text.replace(/(?:\r\n|\n|\r)$/, "")}\r`;
}

/** All lines of the terminal's history with the trailing empty ones removed. */
function allLines(id: string): string[] {
  const text = host.screenText(id);
  return text === "" ? [] : text.split("\n");
}

/** The lines held now and the number of the first of them. */
function history(id: string): { lines: string[]; first: number } {
  return { lines: allLines(id), first: host.trimmedLines(id) };
}

/** The cursor after the last line held, or on it (`onLast`: where the next command's output starts). */
function endCursor(id: string, onLast = false): number {
  const { lines, first } = history(id);
  return first + (onLast ? Math.max(0, lines.length - 1) : lines.length);
}

/** Where a cursor falls among the lines held now; lines that have gone count as the first one held. */
const indexOf = (cursor: number, h: { lines: string[]; first: number }) => Math.min(Math.max(0, cursor - h.first), h.lines.length);

function readLines(id: string, args: Args) {
  const h = history(id);
  const { lines, first } = h;
  const since = args.since === undefined || args.since === null ? null : num(args, "since", 0, Number.MAX_SAFE_INTEGER);
  const count = num(args, "lines", READ_DEFAULT_LINES, READ_MAX_LINES);
  const from = since === null ? Math.max(0, lines.length - count) : indexOf(since, h);
  if (since === null) {
    // The tail: its newest lines that fit.
    const fit = fitAnswer(lines.slice(from), 0, READ_MAX_LINES);
    return { text: fit.text, ...(fit.truncated ? { truncated: true, lines: fit.lines } : {}), from: first + lines.length - fit.lines.kept, cursor: first + lines.length };
  }
  // From a cursor on: the oldest lines first, and a cursor where the next read goes on.
  const gone = Math.max(0, first - since);
  const page = fitHead(lines.slice(from, Math.min(lines.length, from + READ_MAX_LINES)));
  const rest = lines.length - from - page.kept;
  const truncated = gone > 0 || rest > 0 || page.cut;
  return {
    text: page.text,
    ...(truncated ? { truncated: true, lines: { kept: page.kept, dropped: gone, more: rest } } : {}),
    from: first + from,
    cursor: first + from + page.kept,
  };
}

function typeInto(t: TerminalTab, text: string): void {
  const s = useTerminals.getState();
  if (t.status === "exited") {
    // A terminal whose start was refused never ran: restarting it meets the same refusal.
    if (t.startError) throw new ActionError(`terminal ${t.id} did not start: ${t.startError}`, ACTION_CODES.NOT_AVAILABLE_NOW);
    throw new ActionError(`terminal ${t.id} has exited; restart it with \`terminal.restart\``, ACTION_CODES.NOT_AVAILABLE_NOW);
  }
  s.sendText(t.id, text);
}

/** Settles once the terminal's queued output is on its screen. */
const parsed = (id: string) => new Promise<void>((resolve) => host.afterParsed(id, resolve));

/**
 * Settles once the terminal is no longer starting. `onStarted` runs once, in the store's own
 * change that ends the start, before anything drawn for that change: what it sends to the
 * shell leaves before the window draws the started terminal.
 */
async function waitUntilStarted(id: string, signal: AbortSignal, onStarted?: () => void): Promise<void> {
  const starting = () => useTerminals.getState().tabs[id]?.status === "starting" && !signal.aborted;
  if (!starting()) return;
  await new Promise<void>((resolve) => {
    let settled = false;
    const done = () => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      unsubscribe();
      signal.removeEventListener("abort", done);
      resolve();
    };
    const timer = setTimeout(done, WAIT_DEFAULT_MS);
    const unsubscribe = useTerminals.subscribe(() => {
      if (settled || starting()) return;
      done();
      onStarted?.();
    });
    signal.addEventListener("abort", done, { once: true });
  });
}

/**
 * The tab an action has just started, once its start settled. A start the back end refused (a
 * folder outside the project or not there, a project not open) fails the action with the back
 * end's own words: the caller gets no terminal that merely looks ended.
 */
function startedTab(id: string): TerminalTab {
  const t = useTerminals.getState().tabs[id];
  if (!t) throw new ActionError("the terminal closed while it started", ACTION_CODES.NOT_AVAILABLE_NOW);
  if (t.status === "exited" && t.startError) throw new ActionError(t.startError);
  return t;
}

/** The oldest lines of a read from a cursor that fit in one answer; a line longer than the budget is cut at its end. */
export function fitHead(lines: readonly string[]): { text: string; kept: number; cut: boolean } {
  let size = 0;
  let kept = 0;
  for (const line of lines) {
    if (kept > 0 && size + line.length + 1 > ANSWER_MAX_CHARS) break;
    size += line.length + 1;
    kept += 1;
  }
  const text = lines.slice(0, kept).join("\n");
  return text.length > ANSWER_MAX_CHARS ? { text: text.slice(0, ANSWER_MAX_CHARS), kept, cut: true } : { text, kept, cut: false };
}

function patternOf(pattern: string | undefined): string | null {
  if (pattern === undefined) return null;
  if (pattern.length > PATTERN_MAX) throw new ActionError(`pattern is longer than ${PATTERN_MAX} characters`, ACTION_CODES.INVALID_PARAMS);
  return pattern;
}

/**
 * The newest lines of an answer's text that fit, with what was left out: `gone`
 * lines had already left the terminal's history before they could be read.
 */
export function fitAnswer(lines: readonly string[], gone = 0, maxLines = ANSWER_MAX_LINES): { text: string; truncated: boolean; lines: { kept: number; dropped: number } } {
  let from = Math.max(0, lines.length - maxLines);
  let size = 0;
  for (let i = lines.length - 1; i >= from; i--) {
    size += lines[i]!.length + 1;
    // The newest line always stays, cut below when it alone is over the budget.
    if (size > ANSWER_MAX_CHARS && i < lines.length - 1) {
      from = i + 1;
      break;
    }
  }
  const kept = lines.slice(from);
  let text = kept.join("\n");
  // One line longer than the whole budget keeps its end.
  if (text.length > ANSWER_MAX_CHARS) text = text.slice(text.length - ANSWER_MAX_CHARS);
  const dropped = from + gone;
  return { text, truncated: dropped > 0 || text.length < kept.join("\n").length, lines: { kept: kept.length, dropped } };
}

type Until = "pattern" | "output" | "idle" | "exit" | "prompt";

/**
 * Waits for the terminal: until the pattern shows in the lines after `since`,
 * until output comes ("output": new text after `since`, or the pattern in it),
 * until its foreground program gave way to the shell ("idle"), or until it
 * exits. Answers whether it happened and what was printed meanwhile.
 */
async function waitFor(t: TerminalTab, args: Args, signal: AbortSignal, sinceDefault: number, finished?: () => boolean) {
  const pattern = patternOf(str(args, "pattern"));
  const untilArg = str(args, "until") as Until | undefined;
  const until: Until = untilArg ?? (pattern ? "pattern" : "idle");
  if (!["pattern", "output", "idle", "exit", "prompt"].includes(until)) throw new ActionError("until must be pattern, output, idle or exit", ACTION_CODES.INVALID_PARAMS);
  if (until === "pattern" && !pattern) throw new ActionError("pattern is required with until=pattern", ACTION_CODES.INVALID_PARAMS);
  const timeout = num(args, "timeoutMs", WAIT_DEFAULT_MS, WAIT_MAX_MS);
  const since = args.since === undefined || args.since === null ? sinceDefault : num(args, "since", 0, Number.MAX_SAFE_INTEGER);
  const deadline = Date.now() + timeout;
  // A program needs a moment to come to the foreground after its command line is sent.
  const settleFrom = Date.now() + 300;
  let lastMatched: string | null = null;
  // For "output": what the lines after `since` held when the wait began, and whether a program
  // has been seen in front meanwhile (a server typed into the terminal, say): once it has given
  // way to the shell again, the output it was waited for no longer comes.
  let before: string | null = null;
  let sawProgram = false;
  let goneSince: number | null = null;
  let read = false;
  for (;;) {
    // A report that ends the wait is read by the parse that came upon it: by the time it wakes
    // this wait, everything up to it is on the screen, so it is answered without another turn.
    if (!read) await parsed(t.id);
    read = false;
    const now = useTerminals.getState().tabs[t.id];
    const h = history(t.id);
    const lines = h.lines.slice(indexOf(since, h));
    let done = false;
    // A terminal whose shell has ended prints nothing more: a pattern not in what it printed
    // never comes, so the wait answers now, unmatched but not timed out.
    let ended = false;
    if (!now) done = true;
    else if (finished) done = finished() || now.status === "exited";
    else if (until === "pattern" || until === "output") {
      const text = lines.join("\n");
      if (until === "output") {
        if (before === null) before = text.trimEnd();
        if (now.program) sawProgram = true;
      }
      if (pattern) {
        // The same text is not matched twice; the match itself runs off the page thread, bounded by the deadline.
        if (text !== lastMatched) {
          lastMatched = text;
          done = await raceDeadline(patternMatches(pattern, text), deadline, signal);
        }
      } else done = text.trimEnd() !== before;
      const gone = until === "output" && sawProgram && !now.program && now.status === "running";
      goneSince = gone ? (goneSince ?? Date.now()) : null;
      ended = !done && (now.status === "exited" || (goneSince !== null && Date.now() - goneSince >= PROGRAM_GONE_MS));
    } else if (until === "exit") done = now.status === "exited";
    else done = now.status === "exited" || (now.status === "running" && !now.program && Date.now() >= settleFrom);
    if (done || ended || Date.now() >= deadline || signal.aborted) {
      const fit = fitAnswer(lines, Math.max(0, h.first - since));
      const answer: { matched: boolean; timedOut: boolean; text: string; truncated?: true; lines?: { kept: number; dropped: number } } = { matched: done, timedOut: !done && !ended, text: fit.text };
      if (fit.truncated) {
        answer.truncated = true;
        answer.lines = fit.lines;
      }
      return { ...answer, cursor: h.first + h.lines.length, status: now?.status ?? "closed", exitCode: now?.exitCode ?? null };
    }
    // A command's end or the shell's exit is answered at once; output is looked at on the next round.
    await nextTerminalChange(t.id, Math.min(WAIT_POLL_MS, Math.max(0, deadline - Date.now())));
    read = finished !== undefined && finished();
  }
}

/** A match that has not answered by the deadline counts as no match. */
function raceDeadline(match: Promise<boolean>, deadline: number, signal: AbortSignal): Promise<boolean> {
  return new Promise<boolean>((resolve, reject) => {
    const timer = setTimeout(() => resolve(false), Math.max(0, deadline - Date.now()));
    const stop = () => resolve(false);
    signal.addEventListener("abort", stop, { once: true });
    match.then(resolve, reject).finally(() => {
      clearTimeout(timer);
      signal.removeEventListener("abort", stop);
    });
  });
}

/**
 * Whether the text before the cursor is the continuation prompt of `shell`: the shell has read
 * a command that is not finished (a quote, a bracket or a block left open) and waits for the
 * rest of it. bash, dash and the other POSIX shells show "> "; zsh names what is open ("quote> ",
 * "cmdsubst dquote> "); fish, which has no such prompt, indents the cursor under its prompt on an
 * otherwise empty line.
 */
export function continuationPrompt(shell: string, before: string): boolean {
  if (/(^|\/)fish$/.test(shell)) return /^ +$/.test(before);
  if (/(^|\/)zsh$/.test(shell)) return /^(?:[a-z]+ )*[a-z]+> $/.test(before);
  return before === "> ";
}

/**
 * A shell left at its continuation prompt (by an earlier `terminal.send` of `echo 'open`, say)
 * would take the next command line as the rest of the unfinished one, and the command would
 * never report. With the shell in front, at a continuation prompt with nothing typed after it,
 * Ctrl+C cancels the unfinished command; the command line is typed once the shell has drawn its
 * prompt again (typed before, its first characters would go with the cancelled line). A prompt
 * drawn right after a command's reported end is the shell's first prompt, whatever it reads.
 * Answers whether it cancelled something.
 */
async function cancelContinuation(t: TerminalTab, signal: AbortSignal): Promise<boolean> {
  if (t.status !== "running" || t.program) return false;
  const at = host.cursorLine(t.id);
  if (!at || at.after.trim() !== "" || lastCommandEnd(t.id).at?.row === at.row || !continuationPrompt(t.shell, at.before)) return false;
  typeInto(t, "\x03");
  const deadline = Date.now() + FRESH_PROMPT_MS;
  while (!signal.aborted && Date.now() < deadline) {
    await nextTerminalChange(t.id, Math.min(WAIT_POLL_MS, Math.max(0, deadline - Date.now())));
    await parsed(t.id);
    const now = host.cursorLine(t.id);
    if (!now || useTerminals.getState().tabs[t.id]?.status !== "running") break;
    if (now.row > at.row && now.before.trim() !== "") break;
  }
  return true;
}

/**
 * The command line terminal.run types: a report of where the command's output
 * starts, the command, then a report of its exit code, both read by the terminal
 * without showing them. Both carry the session's key (see marks.ts) written out: a
 * shell started inside this one (`bash`, `exec zsh`, `sudo -s`, `nix-shell`, `ssh host`)
 * has no variable of ours, and its reports count all the same. The key goes into the
 * shell's input only, where the line is echoed as plain text (a backslash and "033",
 * never the escape character itself); the same reports in a command's own output,
 * without the key, count for nothing.
 *
 * The command goes to the shell as one quoted word for `eval`, so that however it is
 * written, the line typed is always whole: a command the shell cannot parse (`if then`)
 * fails inside `eval` with the shell's own message and a failing code, and one left open
 * (`echo 'unclosed`) fails the same way, instead of leaving the shell waiting for the rest
 * of it at a continuation prompt with no report ever coming. The C shells quote and parse
 * too differently for that; there a command that ends in "&", holds a comment or spans
 * lines gets the exit report on a line of its own.
 *
 * Given `run`, both reports name it: the caller waits for this line's own end, and a command
 * typed into the terminal before this one has ended (or after it) does not answer for it.
 */
export function runLine(command: string, shell = "", key: string | null = null, run: string | null = null): { line: string; marker: string } {
  const fish = /(^|\/)fish$/.test(shell);
  const csh = /(^|\/)t?csh$/.test(shell);
  // fish and the C shells keep the last exit code in $status.
  const code = fish || csh ? "$status" : '"$?"';
  // Typed as a bare word, so only a key of the form a session is given: hexadecimal digits.
  // Without one the terminal takes no report at all, and the run ends on its time limit.
  const word = key && MARK_KEY_RE.test(key) ? key : "none";
  // The run's word is ours and plain (letters and digits): it goes into the format as it is.
  const named = run && RUN_WORD_RE.test(run) ? `${RUN_FIELD}=${run};` : "";
  const start = `printf '\\033]133;C;${named}${MARK_FIELD}=%s\\007' ${word}`;
  const marker = `printf '\\033]133;D;%s;${named}${MARK_FIELD}=%s\\007' ${code} ${word}`;
  if (csh) {
    const own = /[&#]\s*$|#|\n/.test(command);
    return { line: own ? `${start}; ${command}\r${marker}\r` : `${start}; ${command}; ${marker}\r`, marker };
  }
  return { line: `${start}; eval ${fish ? fishQuote(command) : posixQuote(command)}; ${marker}\r`, marker };
}

/** A session's mark key as the view makes it and the back end takes it. */
const MARK_KEY_RE = /^[0-9a-f]{16,128}$/;

/** One word for a POSIX shell (bash, zsh, dash…): nothing inside single quotes is special. */
const posixQuote = (text: string) => `'${text.replace(/'/g, "'\\''")}'`;

/** One word for fish, whose single quotes still take a backslash before a quote or a backslash. */
const fishQuote = (text: string) => `'${text.replace(/[\\']/g, (c) => `\\${c}`)}'`;

/**
 * The folder a new terminal starts in: relative to the project's root, or absolute as given
 * (the back end refuses one outside the project); none for the root itself.
 */
function folderOf(args: Args): string | null {
  const given = str(args, "cwd")?.trim();
  if (!given) return null;
  if (given.startsWith("/")) return given.replace(/(.)\/+$/, "$1");
  return given.replace(/\/+$/, "") || null;
}

const idParam = { id: { type: "string", description: "From terminal.list (tab or session id)" } };

export function terminalActions(): ActionDescriptor[] {
  const group = "Terminals";
  return [
    {
      id: "terminal.list",
      title: "List terminals",
      group,
      description: "This window's terminals: id, title, project, folder, status, program, activity.",
      readOnly: true,
      tool: true,
      params: { type: "object", properties: { root: { type: "string" } } },
      run: (args) => {
        const s = useTerminals.getState();
        const root = str(args, "root");
        return s.order.map((id) => s.tabs[id]!).filter((t) => t && (!root || t.root === root)).map(describeTab);
      },
    },
    {
      id: "terminal.status",
      title: "Terminal status",
      group,
      description:
        "Without `id`: `needsLook`, the terminals that need a look, failed ones first, then those waiting for the user, then those finished and not viewed yet, each with its `attention` (error, needs-input, unseen), activity, label and message. With `id`: that terminal's status, program, activity and `cursor` (line count) for terminal.read since.",
      readOnly: true,
      tool: true,
      params: { type: "object", properties: { id: { type: "string", description: "From terminal.list (tab or session id); without it, the terminals that need a look" } } },
      run: async (args) => {
        if (args.id === undefined || args.id === null) return { needsLook: needingLook().map((t) => ({ ...describeTab(t), attention: attentionClass(t) })) };
        const t = tabOf(args);
        await parsed(t.id);
        return { ...describeTab(t), cursor: endCursor(t.id) };
      },
    },
    {
      id: "terminal.create",
      title: "New terminal",
      group,
      description: "Opens a terminal in project `root`, folder `cwd`, typing `command` or starting `agent` with `prompt`; answers its id.",
      tool: true,
      params: {
        type: "object",
        properties: {
          root: { type: "string", description: ROOT_ARG_DESCRIPTION },
          cwd: { type: "string" },
          command: { type: "string" },
          agent: { type: "string", enum: Object.keys(AGENT_LAUNCH) },
          prompt: { type: "string" },
          orchestrator: { type: "boolean", description: "Directs the other terminals' agents" },
          title: { type: "string" },
          show: { type: "boolean", description: "Shows the terminal to the user in a terminal view" },
        },
      },
      // With `show` it opens a view; without, it starts unseen.
      reveals: (args) => args.show === true,
      summary: (args) =>
        typeof args.agent === "string"
          ? `open a terminal running ${args.agent}${args.orchestrator === true ? " as the orchestrator" : ""}`
          : typeof args.command === "string" ? `open a terminal running ${args.command}` : "open a terminal",
      target: (_args, result) => (result && typeof result === "object" ? { kind: "terminal", id: String((result as { id: string }).id), app: "terminal" } : null),
      run: async (args, { caller, signal }) => {
        const root = rootOf(args, caller);
        const folder = folderOf(args);
        const agent = str(args, "agent");
        if (agent !== undefined && args.command !== undefined) throw new ActionError("give either command or agent, not both", ACTION_CODES.INVALID_PARAMS);
        if (args.prompt !== undefined && agent === undefined) throw new ActionError("prompt needs agent", ACTION_CODES.INVALID_PARAMS);
        const launch = agent !== undefined ? agentLaunch(agent, str(args, "prompt")) : str(args, "command");
        // The orchestrator's role reaches the agent through its own environment, set on the
        // line that starts it.
        const command = args.orchestrator === true ? orchestratorLine(launch, agent !== undefined) : launch;
        const s = useTerminals.getState();
        const id = s.create(root, {
          folder,
          select: args.show === true,
          command,
          title: str(args, "title") ?? null,
        });
        // Selecting the tab is not enough to show it: the stage may hold no terminal view.
        // The view (opened when none is on the stage) shows it from the start; the keyboard
        // stays where the user has it.
        if (args.show === true) await revealTerminal(id);
        await waitUntilStarted(id, signal);
        return { ...describeTab(startedTab(id)), cursor: 0 };
      },
    },
    {
      id: "terminal.send",
      title: "Type into a terminal",
      group,
      description: "Types text, then Enter unless enter=false (a line break the text ends with is that Enter); answers the cursor to read or wait from.",
      tool: true,
      params: { type: "object", properties: { ...idParam, text: { type: "string" }, enter: { type: "boolean" } }, required: ["id", "text"] },
      summary: () => "type into a terminal",
      sessionScope: (args) => agentTerminalScope(args, str(args, "text") ?? ""),
      sessionScopeLabel: AGENT_TERMINAL_SCOPE_LABEL,
      run: async (args) => {
        const t = tabOf(args);
        const text = str(args, "text") ?? "";
        await parsed(t.id);
        const cursor = endCursor(t.id, true);
        typeInto(t, typedText(text, args.enter !== false));
        return { id: t.id, cursor };
      },
    },
    {
      id: "terminal.keys",
      title: "Press keys in a terminal",
      group,
      description: "Presses keys in order: Enter, Tab, Escape, Up, Down, Left, Right, Backspace, C-c or a character.",
      tool: true,
      params: { type: "object", properties: { ...idParam, keys: { type: "array", items: { type: "string" } } }, required: ["id", "keys"] },
      sessionScope: (args) => agentTerminalScope(args, Array.isArray(args.keys) ? (args.keys as unknown[]).map((k) => (typeof k === "string" ? keyBytes(k) : "")).join("") : ""),
      sessionScopeLabel: AGENT_TERMINAL_SCOPE_LABEL,
      run: (args) => {
        const t = tabOf(args);
        const keys = args.keys;
        if (!Array.isArray(keys) || keys.some((k) => typeof k !== "string")) throw new ActionError("keys must be a list of key names", ACTION_CODES.INVALID_PARAMS);
        typeInto(t, (keys as string[]).map(keyBytes).join(""));
        return { id: t.id, sent: keys.length };
      },
    },
    {
      id: "terminal.read",
      title: "Read a terminal",
      group,
      description:
        "The last `lines` (default 50) of a terminal's screen and history, or those after `since` (an earlier `cursor`): `text`, `cursor`, and if cut `truncated`, `lines` {kept, dropped, more}. `scope: \"screen\"`: the screen as it shows now, row by row from the top (a full-screen program such as an editor or a monitor): `text`, `screen` (main or alternate), `rows`, `cols`, `cursor`.",
      readOnly: true,
      tool: true,
      params: {
        type: "object",
        properties: { ...idParam, lines: { type: "number" }, since: { type: "number" }, scope: { type: "string", enum: ["history", "screen"], description: "history (default): lines of the history; screen: the screen as it shows now" } },
        required: ["id"],
      },
      run: async (args) => {
        const t = tabOf(args);
        const scope = str(args, "scope") ?? "history";
        if (scope !== "history" && scope !== "screen") throw new ActionError("scope must be history or screen", ACTION_CODES.INVALID_PARAMS);
        if (scope === "screen" && args.since !== undefined && args.since !== null)
          throw new ActionError("since reads on from a cursor in the history; scope screen reads the screen as it is now", ACTION_CODES.INVALID_PARAMS);
        await parsed(t.id);
        if (scope === "screen") {
          const screen = host.screenRows(t.id);
          const rows = screen?.rows ?? [];
          // A screen too big for one answer keeps its top rows.
          const page = fitHead(rows);
          return {
            id: t.id,
            text: page.text,
            ...(page.kept < rows.length || page.cut ? { truncated: true } : {}),
            screen: screen?.alternate ? "alternate" : "main",
            rows: screen?.height ?? 0,
            cols: screen?.width ?? 0,
            cursor: endCursor(t.id),
            status: t.status,
            program: t.program,
          };
        }
        return { id: t.id, ...readLines(t.id, args), status: t.status, program: t.program };
      },
    },
    {
      id: "terminal.wait",
      title: "Wait for a terminal",
      group,
      description:
        "Waits for `pattern` (RE2; ^ $ at line ends) after `since`, for output after `since` (until=output: new text, or `pattern` in it; ends early once the program in front gives way to the shell), the shell's prompt (until=idle) or its exit (until=exit), at most timeoutMs (default 30000).",
      readOnly: true,
      tool: true,
      params: {
        type: "object",
        properties: { ...idParam, pattern: { type: "string" }, until: { type: "string", enum: ["pattern", "output", "idle", "exit"] }, since: { type: "number" }, timeoutMs: { type: "number" } },
        required: ["id"],
      },
      run: async (args, { signal }) => {
        const t = tabOf(args);
        await parsed(t.id);
        return { id: t.id, ...(await waitFor(t, args, signal, 0)) };
      },
    },
    {
      id: "terminal.run",
      title: "Run a command in a terminal",
      group,
      // A new terminal starts in the project its root names, drawn or not: it is not shown. The
      // run waits for the command, and the project is drawn meanwhile.
      beforeDrawing: "waits",
      description:
        "Runs a shell command in a new terminal of the project (or terminal `id`), waits up to timeoutMs (default 30000) and answers `id` (unless given), `exitCode` and the output's newest lines (`text`; if cut, `truncated`, `lines`); unfinished: `timedOut`, `status`, `cursor`.",
      // The reason a question about it gives the user: "Asked because it runs a shell command."
      destructive: () => "runs a shell command",
      tool: true,
      params: {
        type: "object",
        properties: { command: { type: "string" }, root: { type: "string", description: ROOT_ARG_DESCRIPTION }, cwd: { type: "string" }, id: { type: "string" }, timeoutMs: { type: "number" } },
        required: ["command"],
      },
      summary: (args) => `run ${String(args.command ?? "")}`,
      run: async (args, { caller, signal }) => {
        const command = str(args, "command");
        if (!command) throw new ActionError("command is required", ACTION_CODES.INVALID_PARAMS);
        let t: TerminalTab;
        let typed: { line: string; marker: string } | null = null;
        let cancelled = false;
        // This call's own word in the shell's reports: another run typed into the same terminal
        // while this one waits (or one still running when this is typed) ends with its own.
        const run = newRunWord();
        if (args.id !== undefined) {
          t = tabOf(args);
          // The cursor and the counts of reports below are read from what the screen holds:
          // everything the shell printed so far is parsed first.
          await parsed(t.id);
          cancelled = await cancelContinuation(t, signal);
        } else {
          const root = rootOf(args, caller);
          const folder = folderOf(args);
          // A terminal of its own starts from nothing: its cursor is its first line and no
          // command has reported yet, whatever its shell prints before its first prompt. The
          // line is its first input, typed as the shell starts (or, for a shell other than the
          // one it was written for, as soon as the start reports the shell): the terminal holds
          // it until the shell reads it.
          const written = new Map<string, { line: string; marker: string }>();
          const id = useTerminals.getState().create(root, {
            folder,
            select: false,
            unseen: true,
            firstLine: (shell, key) => {
              const line = runLine(command, shell, key, run);
              written.set(shell, line);
              return line.line;
            },
          });
          await waitUntilStarted(id, signal);
          t = startedTab(id);
          // The line typed is the one written for the shell that started; a start that failed typed none.
          if (t.ptyId) typed = written.get(t.shell) ?? null;
          // A line that ends the shell (`exit 4`), typed as it started, can end it before the start
          // itself has answered: the exit, with its code, is then in before the terminal's process
          // id. That line was typed, and the shell's exit is the command's report; a start that
          // failed leaves no exit code.
          else if (t.status === "exited" && t.exitCode !== null && written.size === 1) typed = [...written.values()][0]!;
        }
        const fresh = args.id === undefined;
        const since = fresh ? 0 : endCursor(t.id, true);
        const before = fresh ? 0 : lastCommandEnd(t.id).seq;
        const startedBefore = fresh ? 0 : lastCommandStart(t.id).seq;
        if (!typed) {
          typed = runLine(command, t.shell, host.markKeyOf(t.id), run);
          typeInto(t, typed.line);
        }
        const { marker } = typed;
        // Done when the shell reports the command's end; its exit code is the command's own, not the shell's.
        const result = await waitFor(t, { ...args, until: "idle", pattern: undefined }, signal, since, () => commandReportsAfter(t.id, before, startedBefore, run).end !== null);
        // The command's own reports: a shell whose prompt reports too adds the whole line's end after them.
        const reports = commandReportsAfter(t.id, before, startedBefore, run);
        const end = reports.end;
        const ended = end !== null;
        // A command that ended the shell itself (`exit 3`) reports through the shell's exit.
        const shellEnded = !ended && result.status === "exited";
        // The output alone: from where the shell reported it starts to where the command ended,
        // without the typed line above it or the prompt after it.
        const from = reports.start ? reports.start.row : since;
        const range = host.rangeText(t.id, from, end ? end.at : null);
        // Not the typed lines either: this one, and those of runs typed while this command ran,
        // which the terminal echoes as they come; all end with the key's part of the end report.
        const typedTail = marker.slice(marker.indexOf(`${MARK_FIELD}=`));
        const lines = range.lines.filter((l) => !l.endsWith(typedTail));
        const fit = fitAnswer(lines, range.gone);
        const exitCode = end ? end.code : shellEnded ? result.exitCode : null;
        // A small answer: what a finished command leaves out is what every finished command
        // shares. Only a command still running answers `timedOut`, the terminal's status and the
        // cursor to read or wait on from; the output is left out when there was none.
        const finished = ended || shellEnded;
        return {
          // The terminal's id, unless the caller named it so already.
          ...(args.id === t.id ? {} : { id: t.id }),
          exitCode,
          ...(fit.text === "" ? {} : { text: fit.text }),
          ...(fit.truncated ? { truncated: true, lines: fit.lines } : {}),
          ...(finished ? {} : { timedOut: true, status: result.status, cursor: result.cursor }),
          ...(shellEnded ? { shellExited: true } : {}),
          ...(cancelled ? { cancelled: "the shell was waiting for the rest of an unfinished command typed before; Ctrl+C cancelled it first" } : {}),
        };
      },
    },
    {
      id: "terminal.close",
      title: "Close a terminal",
      group,
      description: "Closes a terminal, ending its shell and programs.",
      tool: true,
      params: { type: "object", properties: idParam, required: ["id"] },
      run: async (args) => {
        const t = tabOf(args);
        await closeTerminalByUser(t.id);
        return { id: t.id, closed: true };
      },
    },
    {
      id: "terminal.restart",
      title: "Restart a terminal",
      group,
      description: "Ends a terminal's shell and starts a new one in the same tab.",
      params: { type: "object", properties: idParam, required: ["id"] },
      run: async (args) => {
        const t = tabOf(args);
        await useTerminals.getState().restart(t.id);
        if (!useTerminals.getState().tabs[t.id]) return describeTab(t);
        return describeTab(startedTab(t.id));
      },
    },
    {
      id: "terminal.show",
      title: "Show a terminal",
      group,
      description: "Shows a terminal to the user: selects its tab and focuses it.",
      reveals: true,
      params: { type: "object", properties: idParam, required: ["id"] },
      run: (args) => {
        const t = tabOf(args);
        revealTerminal(t.id);
        return { id: t.id };
      },
    },
    {
      id: "terminal.rename",
      title: "Rename a terminal",
      group,
      description: "Gives a terminal tab a title; an empty title goes back to the automatic one.",
      params: { type: "object", properties: { ...idParam, title: { type: "string" } }, required: ["id", "title"] },
      run: (args) => {
        const t = tabOf(args);
        useTerminals.getState().rename(t.id, str(args, "title") ?? null);
        return describeTab(useTerminals.getState().tabs[t.id] ?? t);
      },
    },
    {
      id: "terminal.mute",
      title: "Mute a terminal's notifications",
      group,
      description: "Mutes (muted=true, the default) or unmutes a terminal's notifications.",
      params: { type: "object", properties: { ...idParam, muted: { type: "boolean" } }, required: ["id"] },
      run: (args) => {
        const t = tabOf(args);
        useTerminals.getState().setMuted(t.id, args.muted !== false);
        return describeTab(useTerminals.getState().tabs[t.id] ?? t);
      },
    },
      {
      id: "terminal.clear",
      title: "Clear a terminal",
      group,
      description: "Clears a terminal's screen and history, as Clear in its menu does; the running program goes on.",
      params: { type: "object", properties: idParam, required: ["id"], additionalProperties: false },
      run: async (args) => {
        const t = tabOf(args);
        host.clearTab(t.id);
        await parsed(t.id);
        return { id: t.id, cleared: true, cursor: endCursor(t.id) };
      },
    },
    {
      id: "terminal.move",
      title: "Move a terminal tab",
      group,
      description: "Moves a terminal's tab among its project's tabs: `by` places (negative: to the left).",
      params: { type: "object", properties: { ...idParam, by: { type: "integer", description: "Places to move; negative moves left" } }, required: ["id", "by"], additionalProperties: false },
      run: (args) => {
        const t = tabOf(args);
        const by = args.by as number;
        const s = useTerminals.getState();
        const step = by < 0 ? -1 : 1;
        for (let i = 0; i < Math.abs(by); i++) useTerminals.getState().moveTab(t.id, step);
        const order = useTerminals.getState().order.filter((x) => s.tabs[x]?.root === t.root);
        return { id: t.id, position: order.indexOf(t.id), of: order.length };
      },
    },
    {
      id: "terminal.resetModes",
      title: "Reset a terminal's modes",
      group,
      description: "Turns off the modes a program left on after it ended badly (mouse capture, bracketed paste, the alternate screen, a hidden cursor), as the terminal's Reset does.",
      params: { type: "object", properties: idParam, required: ["id"], additionalProperties: false },
      run: (args) => {
        const t = tabOf(args);
        useTerminals.getState().resetModes(t.id);
        return { id: t.id, reset: true };
      },
    },
    {
      id: "terminal.stopKept",
      title: "Stop what a closed terminal left running",
      group,
      description: "Stops the processes a terminal's shell left running when it closed or restarted (background jobs kivo kept), as the notice's Stop them does. `id` is the tab id or the session id.",
      destructive: true,
      params: { type: "object", properties: idParam, required: ["id"], additionalProperties: false },
      run: async (args) => {
        const id = str(args, "id")!;
        const tabs = useTerminals.getState().tabs;
        const t = tabs[id] ?? Object.values(tabs).find((x) => x.ptyId === id);
        // A closed tab is gone with its id: what it left is named by its session id alone, and
        // any other name would ask about a session that never was and answer "stopped".
        if (!t && !/^pty-\d+$/.test(id))
          throw new ActionError(`no terminal ${id}: a closed terminal's processes are named by its session id (pty-…), as its notice gives it`, ACTION_CODES.INVALID_PARAMS);
        const pty = t?.ptyId ?? id;
        if (!pty) throw new ActionError(`terminal ${id} has no session`, ACTION_CODES.INVALID_PARAMS);
        const outcome = await stopKept(pty, t ? tabTitle(t) : id);
        if ("failed" in outcome) throw new ActionError(`couldn't stop what ${id} left running: ${outcome.failed}`);
        if (outcome.keptRunning > 0) throw new ActionError(`${outcome.keptRunning} of the processes ${id} left running could not be stopped`);
        return { id: t?.id ?? id, session: pty, stopped: true };
      },
    },
    {
      id: "terminal.trace",
      title: "Trace of a terminal's activity",
      group,
      description: "How kivo read a terminal's activity lately: its recent events (output, input, bells, programs, command ends) with the state each led to, newest last. For finding out why a terminal shows as working, waiting or done.",
      readOnly: true,
      params: { type: "object", properties: idParam, required: ["id"], additionalProperties: false },
      run: (args) => {
        const t = tabOf(args);
        const trace = activityTrace(t.id) ?? "";
        return { id: t.id, activity: t.activity, label: activityLabel(t), trace: trace === "" ? [] : trace.split("\n") };
      },
    },
  ];
}
