/**
 * Small helpers around the activity log: the effect class of an action, the
 * redaction and filtering of log text, the user's own entries, the face of the
 * "agent is acting now" chip and the short name of an action's target.
 */

import { peek } from "../slots/table";
import type { Effect, ActivityTarget, UserEntry } from "../slots/types";
export type { Effect, ActivityTarget, UserEntry, UserActionRecorder } from "../slots/types";

type Args = Record<string, unknown>;

export const REDACTED = "(redacted)";
/** The same user action is logged once per ten minutes, so repeated clicks do not flood the log. */
export const REPEAT_MS = 600_000;
/** The chip shows the last agent action this long after it ended. */
export const LINGER_MS = 60_000;
export const GENERIC_TARGETS = new Set(["terminal", "browser", "board", "pulls", "git", "files"]);

// ---- effects -------------------------------------------------------------

/**
 * The effect of one git operation (the object whose member `op` names it): anything that
 * reaches other people is external, anything that drops work for good is irreversible.
 * The "git.op" action carries that object in its own `op` argument.
 */
export function gitOpEffect(operation: unknown): Effect {
  const op = operation && typeof operation === "object" && !Array.isArray(operation) ? (operation as Args) : {};
  switch (op.op) {
    case "push":
    case "tagPush":
    case "remoteBranchDelete":
    case "tagDeleteRemote":
    case "remoteSetUrl":
    case "remoteRemove":
      return "external";
    case "discard":
    case "stashDrop":
    case "abort":
      return "irreversible";
    case "reset":
      return op.mode === "hard" ? "irreversible" : "change";
    case "branchDelete":
      return op.force === true ? "irreversible" : "change";
    default:
      return "change";
  }
}

/** The one-line summary of a "git.op" call, as the agents' action and the user's own entries word it. */
export function gitOpSummary(args: Args | null | undefined): string {
  const raw = args?.op;
  const op = raw && typeof raw === "object" && !Array.isArray(raw) ? (raw as Args).op : null;
  return typeof op === "string" ? `git ${op}` : "a git operation";
}

const reviewOrExternal = (a: Args): Effect => (a?.review === true ? "change" : "external");

export const EFFECTS: Record<string, Effect | ((args: Args) => Effect)> = {
  "terminal.close": "irreversible",
  "terminal.restart": "irreversible",
  "terminal.stopKept": "irreversible",
  "workspace.delete": "irreversible",
  "browser.eval": "irreversible",
  "webapps.eval": "irreversible",
  "browser.clearData": "irreversible",
  "webapps.clearData": "irreversible",
  "pulls.accountRemove": "irreversible",
  "webapps.removeFromWorkspace": (a) => (a?.deleteLogin === true ? "irreversible" : "change"),
  "app.openUrl": "external",
  "pulls.openWeb": "external",
  "git.op": (a) => gitOpEffect(a?.op),
  "pulls.comment": reviewOrExternal,
  "pulls.reply": reviewOrExternal,
  "pulls.checkout": "change",
  "pulls.markRead": "change",
  "pulls.mute": "change",
};

/** The effect the table gives an action, or null when the registry decides. */
export function tableEffect(actionId: string, args: Args, readOnly = false, reveals = false): Effect | null {
  const entry = Object.hasOwn(EFFECTS, actionId) ? EFFECTS[actionId] : undefined;
  if (typeof entry === "function") return entry(args ?? {});
  if (entry) return entry;
  if (actionId.startsWith("pulls.") && !readOnly && !reveals) return "external";
  return null;
}

// ---- redaction -----------------------------------------------------------

const NAME_FRAGMENTS = ["TOKEN", "SECRET", "PASS", "KEY", "AUTH", "CREDENTIAL", "SESSION", "COOKIE"];
const SECRET_OPTIONS = new Set(["password", "passwd", "pass", "token", "secret", "api-key", "apikey", "auth"]);
/** Programs that take their password glued to "-p" ("mysql -psecret", "sshpass -psecret"). */
const DB_PROGRAMS = new Set(["mysql", "mariadb", "sshpass", "mysqldump", "mysqladmin", "mariadb-dump"]);
/** Words of an Authorization header that come before the secret itself. */
const AUTH_SCHEMES = new Set(["basic", "bearer", "token"]);

/** The value of every query or fragment parameter, in an address or not ("localhost:3000/?token=…"). */
function redactParams(text: string): string {
  return text.replace(/([?&#][^\s=&#?;]+=)[^\s&#?;`'"]*/g, `$1${REDACTED}`);
}

/** The user part of every address (the scheme may be missing) and every query or fragment value. */
function redactUrls(text: string): string {
  const masked = text.replace(/((?:[A-Za-z][A-Za-z0-9+.-]*)?:\/\/)([^\s"'<>`]*)/g, (_m, scheme: string, rest: string) => {
    const authEnd = rest.search(/[/?#]/);
    const authority = authEnd < 0 ? rest : rest.slice(0, authEnd);
    let tail = authEnd < 0 ? "" : rest.slice(authEnd);
    const at = authority.lastIndexOf("@");
    const host = at < 0 ? authority : `${REDACTED}${authority.slice(at)}`;
    const q = tail.search(/[?#]/);
    if (q >= 0) {
      const params = tail.slice(q).replace(/([?#&;][^=?#&;]*=)[^?#&;]*/g, `$1${REDACTED}`);
      tail = tail.slice(0, q) + params;
    }
    return scheme + host + tail;
  });
  return redactParams(masked);
}

/**
 * Where a quoted value that a word opens ends: the index of the part holding its closing
 * quote, the value's text from the word's start and the text after it, or the end of the text
 * when it is never closed. Text glued to the closing quote ('"a b"c', '"a b"\'c d\'') belongs to
 * the same value, up to white space or a separator.
 */
function quotedEnd(parts: readonly string[], from: number, quote: string): { last: number; after: string; text: string; closed: boolean } {
  let text = parts[from];
  let q = quote;
  let closed = false;
  let j = from + 1;
  let rest = "";
  for (;;) {
    // Find the closing `q` in the parts from `j` on.
    let found = false;
    for (; j < parts.length; j++) {
      const at = parts[j].indexOf(q);
      if (at >= 0) {
        text += parts[j].slice(0, at + 1);
        rest = parts[j].slice(at + 1);
        found = true;
        break;
      }
      text += parts[j];
    }
    if (!found) return { last: parts.length - 1, after: "", text, closed };
    closed = true;
    // Then what is glued to it, closing quotes of its own within this part.
    for (;;) {
      const glue = /^[^;&|"']*/.exec(rest)![0];
      text += glue;
      rest = rest.slice(glue.length);
      if (rest === "" || /^[;&|]/.test(rest)) return { last: j, after: rest, text, closed };
      const close = rest.indexOf(rest[0], 1);
      if (close < 0) break;
      text += rest.slice(0, close + 1);
      rest = rest.slice(close + 1);
    }
    // A glued quote the part does not close: on to the later parts.
    q = rest[0];
    text += rest;
    j++;
  }
}

/** The quote a word opens and does not close itself (the "'" of "'bob:my" in "'bob:my pw'"), if any. */
function unclosedQuote(word: string): string | null {
  const at = word.search(/["']/);
  return at >= 0 && word.indexOf(word[at], at + 1) < 0 ? word[at] : null;
}

/**
 * A header argument whose name holds a secret word ("X-Api-Key:", "Cookie:", "Authorization:"),
 * as curl's -H and git's http.extraheader= take it: where the header's value starts in the
 * word (the word's length when the value is the next word), or -1 for any other word.
 */
function secretHeaderValue(word: string, previous: string): number {
  let from = 0;
  if (previous !== "-H" && previous.toLowerCase() !== "--header") {
    const eq = word.indexOf("=");
    if (eq < 0 || !word.slice(0, eq).toLowerCase().endsWith("header")) return -1;
    from = eq + 1;
  }
  const m = /^["']*([A-Za-z0-9_-]+):/.exec(word.slice(from));
  if (!m || !NAME_FRAGMENTS.some((f) => m[1].toUpperCase().includes(f))) return -1;
  return from + m[0].length;
}

/** The quote a value opens and does not close in its own word ('"a' of '"a b"'), if any. */
function openQuote(value: string): string | null {
  const q = value[0];
  return (q === '"' || q === "'") && value.indexOf(q, 1) < 0 ? q : null;
}

/** "name:secret" keeps the name; a word without a colon names only a user. */
function userInfo(word: string): string {
  const colon = word.indexOf(":");
  if (colon < 0) return word;
  const sep = /[;&|]+$/.exec(word)?.[0] ?? "";
  return `${word.slice(0, colon)}:${REDACTED}${sep}`;
}

/** The word at `at`, run on to the closing quote of a quote it opens, and the text after that quote. */
function glued(parts: readonly string[], at: number): { last: number; after: string; text: string } {
  const q = unclosedQuote(parts[at]);
  return q ? quotedEnd(parts, at, q) : { last: at, after: "", text: parts[at] };
}

function lastSegment(word: string): string {
  const clean = word.replace(/^["'`]+|["'`]+$/g, "");
  return clean.slice(clean.lastIndexOf("/") + 1).toLowerCase();
}

/**
 * Hides what looks like a secret in a line of log text: user parts and query
 * values of addresses, secret-named assignments, the values of password and
 * token options, Authorization header values and those of headers with a secret
 * word in their name, "-p" passwords of sshpass and of the database clients. A
 * quoted value is hidden whole, spaces and all.
 * Everything else, spacing included, is kept.
 */
export function redact(text: string): string {
  if (typeof text !== "string" || text === "") return text;
  const parts = text.split(/(\s+)/);
  let out = "";
  let nextSecret = false;
  let nextUser = false;
  let afterAuthHeader = false;
  let database = false;
  let prevWord = "";
  // The quote that the words before a secret opened and left open ("Authorization: Bearer a b"),
  // so that the secret runs to it.
  let secretQuote: string | null = null;
  // Goes on after a quoted value that ran over the parts up to `end`.
  const jump = (end: { last: number }) => {
    i = end.last;
    prevWord = parts[i];
    if (/[;&|]$/.test(parts[i])) database = false;
  };
  let i = 0;
  for (; i < parts.length; i++) {
    const part = parts[i];
    if (part === "" || /^\s+$/.test(part)) {
      out += part;
      continue;
    }
    const word = part;
    const lower = word.toLowerCase();
    const bare = lower.replace(/^["'`]+|["'`]+$/g, "");
    // Separators ending a word ("x;") are kept, unless escaped into the word itself.
    const sep = /[;&|]+$/.exec(word);
    const trailing = sep && word[sep.index - 1] !== "\\" ? sep[0] : "";
    if (DB_PROGRAMS.has(lastSegment(word))) database = true;
    if (!nextSecret) secretQuote = null;
    const headerValue: number = nextSecret || nextUser ? -1 : secretHeaderValue(word, prevWord);
    const body = word.slice(0, word.length - trailing.length);

    if (nextSecret) {
      if (afterAuthHeader && AUTH_SCHEMES.has(bare)) {
        out += word;
        if (secretQuote && word.includes(secretQuote)) secretQuote = null;
        continue;
      }
      // "Authorization: Bearer a b": the secret runs to the quote the header opened.
      const pending = secretQuote && !word.includes(secretQuote) ? secretQuote : null;
      const open = pending ?? openQuote(word);
      if (open) {
        const end = quotedEnd(parts, i, open);
        out += REDACTED + (pending && end.closed && open === '"' ? '"' : "") + redactUrls(end.after);
        nextSecret = false;
        afterAuthHeader = false;
        jump(end);
        continue;
      }
      const closing = body.length > 0 && /["']$/.test(body) ? body.slice(-1) : "";
      out += REDACTED + closing + trailing;
      nextSecret = false;
      afterAuthHeader = false;
    } else if (nextUser) {
      nextUser = false;
      // -u 'bob:my pw': a quoted user and password run to the closing quote.
      const q = unclosedQuote(word);
      if (q) {
        const end = quotedEnd(parts, i, q);
        out += userInfo(end.text) + redactUrls(end.after);
        jump(end);
        continue;
      }
      out += userInfo(word);
    } else if (headerValue >= 0) {
      // -H "X-Api-Key: abc": the header's value is a secret, glued to its name or in the next word.
      const q = unclosedQuote(word);
      if (headerValue >= body.length || (headerValue + 1 === body.length && body.endsWith(word[0]))) {
        out += word;
        nextSecret = afterAuthHeader = headerValue >= body.length;
        secretQuote = q;
      } else if (q) {
        const end = quotedEnd(parts, i, q);
        out += word.slice(0, headerValue) + REDACTED + (end.closed && q === '"' ? '"' : "") + redactUrls(end.after);
        jump(end);
        continue;
      } else {
        out += word.slice(0, headerValue) + REDACTED + (body.endsWith('"') ? '"' : "") + trailing;
      }
    } else {
      const assign = /^(["'`]*)(-{0,2})([A-Za-z0-9_][A-Za-z0-9_-]*)=(.*)$/s.exec(word);
      // A value in quotes of its own ('TOKEN="a b"'), or a whole assignment in quotes ('"TOKEN=a b"'),
      // that the word does not close runs on into the next words.
      const valueQuote = assign ? openQuote(assign[4]) : null;
      const wordQuote = assign && !valueQuote && (assign[1][0] === '"' || assign[1][0] === "'") && !word.slice(assign[1].length).includes(assign[1][0]) ? assign[1][0] : null;
      const open = valueQuote ?? wordQuote;
      if (assign && open && NAME_FRAGMENTS.some((f) => assign[3].toUpperCase().includes(f))) {
        const [, quotes, dashes, name] = assign;
        const end = quotedEnd(parts, i, open);
        out += `${quotes}${dashes}${name}=${REDACTED}${wordQuote ?? ""}${redactUrls(end.after)}`;
        i = end.last;
        prevWord = parts[i];
        if (/[;&|]$/.test(parts[i])) database = false;
        continue;
      } else if (assign && NAME_FRAGMENTS.some((f) => assign[3].toUpperCase().includes(f))) {
        const [, quotes, dashes, name] = assign;
        const closes = quotes !== "" && body.length > quotes.length && body.endsWith(quotes[0]) ? quotes[0] : "";
        out += `${quotes}${dashes}${name}=${REDACTED}${closes}${trailing}`;
      } else if (assign && assign[2] === "" && assign[3] === "user") {
        // user='bob:my pw': a quoted value runs to its closing quote.
        const q = unclosedQuote(word);
        const end = q ? quotedEnd(parts, i, q) : null;
        out += `${assign[1]}user=${userInfo((end?.text ?? word).slice(assign[1].length + 5))}`;
        if (end) {
          out += redactUrls(end.after);
          jump(end);
          continue;
        }
      } else if (lower === "-u" || lower === "--user") {
        out += word;
        nextUser = true;
      } else if (lower.startsWith("-u") && word.length > 2 && glued(parts, i).text.includes(":")) {
        const end = glued(parts, i);
        out += word.slice(0, 2) + userInfo(end.text.slice(2)) + redactUrls(end.after);
        if (end.last !== i) {
          jump(end);
          continue;
        }
      } else if (/^--?[a-z-]+$/.test(bare) && SECRET_OPTIONS.has(bare.replace(/^-+/, ""))) {
        out += word;
        nextSecret = true;
        secretQuote = unclosedQuote(word);
      } else if (bare.endsWith("authorization:")) {
        out += word;
        nextSecret = true;
        afterAuthHeader = true;
        secretQuote = unclosedQuote(word);
      } else if (word === "-p" && lastSegment(prevWord) === "sshpass") {
        out += word;
        nextSecret = true;
      } else if (database && word.length > 2 && word.startsWith("-p")) {
        // -p'a b': a quoted password runs to its closing quote.
        const q = unclosedQuote(word);
        if (q) {
          const end = quotedEnd(parts, i, q);
          out += `-p${REDACTED}${redactUrls(end.after)}`;
          jump(end);
          continue;
        }
        out += `-p${REDACTED}${trailing}`;
      } else {
        out += redactUrls(word);
      }
    }
    if (trailing !== "") database = false;
    prevWord = word;
  }
  return out;
}

const SECRET_FLAG = /(^|[\s"'`])(--?(?:password|passwd|pass|token|secret|apikey|api-key|auth))(\s+)[^\s"']+/gi;
const SECRET_ASSIGNMENT = /(^|[\s"'`])(-{0,2}[A-Za-z_][A-Za-z0-9_-]*)=("[^"]*"|'[^']*'|[^\s"'`]+)/g;

/**
 * The masking of the title of an agent call in progress or of an offer, which shows before the
 * log has the call: the user part of an address, every query or fragment value (the whole of it,
 * up to white space, "&", "#", a backquote or a quote), secret-named assignments and the values
 * of password and token options. `redact` then hides what it knows more of a secret: header
 * values, `-u user:password`, glued database passwords and quoted values holding white space.
 */
export function maskTitle(text: string): string {
  if (typeof text !== "string" || text === "") return text;
  const masked = text
    .replace(/:\/\/[^\s/@]+@/g, `://${REDACTED}@`)
    .replace(/([?&#][^\s=&#]+=)[^\s&#`'"]*/g, `$1${REDACTED}`)
    .replace(SECRET_ASSIGNMENT, (whole, lead: string, name: string) =>
      NAME_FRAGMENTS.some((f) => name.toUpperCase().includes(f)) ? `${lead}${name}=${REDACTED}` : whole,
    )
    .replace(SECRET_FLAG, (_m, lead: string, flag: string, space: string) => `${lead}${flag}${space}${REDACTED}`);
  return redact(masked);
}

// ---- the activity log ----------------------------------------------------

/** What an entry names as its target, as the log recorded it (an old entry may lack the kind). */
export type EntryTarget = Omit<ActivityTarget, "kind"> & { kind?: string; path?: string };

/** An entry of the activity log, as far as these helpers read it. */
export interface ActivityEntry {
  id?: number | string;
  at: number;
  caller: string;
  /** "user" for the user's own entries; anything else is an agent's. */
  actor?: string;
  action: string;
  ok?: boolean;
  error?: string | null;
  summary?: string | null;
  target?: EntryTarget | null;
  effect?: Effect | string | null;
  app?: string | null;
}

export interface ActivityFilter {
  /** "all", "agents", "user" or "agent:<name>". */
  actor: string;
  /** An activity area, or "" for every area. */
  area: string;
  /** "hour", "today" or "all". */
  time: "hour" | "today" | "all";
  text: string;
  reads: boolean;
}

export const DEFAULT_FILTER: ActivityFilter = { actor: "all", area: "", time: "today", text: "", reads: false };

/** The activity area of an action id, as the control area groups them. */
export function activityArea(action: string): string {
  const head = action.split(".")[0];
  if (head === "ai" || head === "terminal") return "terminal";
  if (head === "file" || head === "files" || head === "untitled") return "files";
  if (["board", "boards", "canvas"].includes(head)) return "boards";
  if (["view", "stage", "window", "layout"].includes(head)) return "views";
  if (["project", "projects", "workspace"].includes(head)) return "workspace";
  if (["app", "pref", "help", "state", "control", "activity", "settings"].includes(head)) return "kivo";
  return head;
}

/** The activity areas with their labels, in the order the panel's menu lists them. */
export const ACTIVITY_AREAS: readonly [string, string][] = [
  ["files", "Files"], ["terminal", "Terminal"], ["browser", "Browser"], ["webapps", "Web apps"], ["git", "Source control"],
  ["pulls", "Pull requests"], ["boards", "Boards"], ["workspace", "Workspaces"], ["views", "Views"], ["kivo", "kivo"],
];

const isUser = (e: Pick<ActivityEntry, "actor">) => e.actor === "user";

/**
 * An agent's name: its caller label up to the first " (" ("claude (kivo terminal t1)"
 * is "claude"); a label that begins with " (" is a name of its own.
 */
export function agentName(label: string): string {
  const at = label.indexOf(" (");
  return at > 0 ? label.slice(0, at) : label;
}

const COLOURS = ["#4f8cff", "#2fb67c", "#e8833a", "#b06ee8", "#e85d75", "#22a6b3"];

/** One of six colours for a caller label, the same every time. */
export function agentColor(label: string): string {
  let h = 0;
  for (let i = 0; i < label.length; i++) h = (Math.imul(h, 31) + label.charCodeAt(i)) >>> 0;
  return COLOURS[h % 6];
}

export const entryTitle = (e: Pick<ActivityEntry, "summary" | "action">): string => e.summary || e.action;

/** Where an action happened: a named terminal or web app, else the label of its area. */
export function entryWhere(action: string, target?: EntryTarget | null): string {
  if (target?.kind === "terminal" && target.label && target.label !== "terminal") return `terminal ${target.label}`;
  if (target?.kind === "webapp" && target.label) return target.label;
  const area = activityArea(action);
  return ACTIVITY_AREAS.find(([id]) => id === area)?.[1] ?? area;
}

const AGENT_NAMES: Record<string, string> = {
  "claude-code": "Claude",
  claude: "Claude",
  "claude-desktop": "Claude",
  codex: "Codex",
  gemini: "Gemini",
  "gemini-cli": "Gemini",
  cursor: "Cursor",
  "cursor-agent": "Cursor",
  opencode: "OpenCode",
  vscode: "VS Code",
  kivo: "kivo CLI",
  "kivo-cli": "kivo CLI",
};

/** The short display name of an agent client. */
export function shortAgent(name: string): string {
  const known = AGENT_NAMES[name.trim().toLowerCase()];
  if (known) return known;
  const first = name.trim().split(/[ (]/)[0];
  return first === "" ? first : first[0].toUpperCase() + first.slice(1);
}

function pad(n: number): string {
  return String(n).padStart(2, "0");
}

export function activityTime(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

/** "<time> <who> — <title> · <where>", and " — failed: <error>" for a failed entry. */
export function activityLine(e: ActivityEntry): string {
  const who = isUser(e) ? "You" : e.caller;
  let line = `${activityTime(e.at)} ${who} — ${entryTitle(e)} · ${entryWhere(e.action, e.target)}`;
  if (e.ok === false) line += ` — failed${e.error ? `: ${e.error}` : ""}`;
  return line;
}

function cutoff(time: string, now: number): number | null {
  if (time === "hour") return now - 3_600_000;
  if (time === "today") {
    const d = new Date(now);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
  }
  return null;
}

/** The entries (oldest first) the filter keeps, newest first. */
export function filterActivity<E extends ActivityEntry>(entries: readonly E[], filter: Partial<ActivityFilter>, now = Date.now()): E[] {
  const f = { ...DEFAULT_FILTER, ...filter };
  const from = cutoff(f.time, now);
  const text = f.text.toLowerCase();
  const out: E[] = [];
  for (let i = entries.length - 1; i >= 0; i--) {
    const e = entries[i];
    if (from !== null && e.at < from) break;
    if (e.effect === "read" && !f.reads) continue;
    if (f.actor === "agents" && isUser(e)) continue;
    if (f.actor === "user" && !isUser(e)) continue;
    if (f.actor.startsWith("agent:") && (isUser(e) || agentName(e.caller) !== f.actor.slice(6))) continue;
    if (f.area && activityArea(e.action) !== f.area) continue;
    if (text && !activityLine(e).toLowerCase().includes(text)) continue;
    out.push(e);
  }
  return out;
}

export function agentNames(entries: readonly ActivityEntry[]): string[] {
  return [...new Set(entries.filter((e) => !isUser(e)).map((e) => agentName(e.caller)))].sort();
}

// ---- the user's own actions ----------------------------------------------

const running = new Map<string, number>();
const repeats = new Map<string, number>();

/** Marks an agent action as running; answers the function that ends it. */
export function agentActing(actionId: string): () => void {
  running.set(actionId, (running.get(actionId) ?? 0) + 1);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    const n = (running.get(actionId) ?? 1) - 1;
    if (n <= 0) running.delete(actionId);
    else running.set(actionId, n);
  };
}

function agentBusyIn(area: string): boolean {
  for (const id of running.keys()) if (area === "views" || activityArea(id) === area) return true;
  return false;
}

/** Records what the user did, unless an agent is acting there or it repeats a recent entry. */
export function logUser(actionId: string, entry: UserEntry | (() => UserEntry), repeatKey?: string, now = Date.now()): void {
  if (agentBusyIn(activityArea(actionId))) return;
  if (repeatKey !== undefined) {
    const last = repeats.get(repeatKey);
    if (last !== undefined && now - last < REPEAT_MS) return;
    repeats.set(repeatKey, now);
  }
  const recorder = peek("userActionRecorder");
  if (!recorder) return;
  try {
    const value = typeof entry === "function" ? entry() : entry;
    Promise.resolve(recorder(actionId, value)).catch(() => undefined);
  } catch {
    // The log is a convenience; the action itself already happened.
  }
}

export function fileTarget(root: string, path: string): ActivityTarget {
  return { kind: "file", id: path, label: path, root, app: "files" };
}

export function projectName(root: string): string {
  const trimmed = root.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1) || root;
}

/** Forgets running agent actions and repeats; for tests. */
export function resetActivityForTests(): void {
  running.clear();
  repeats.clear();
}

// ---- the chip ------------------------------------------------------------

/** One agent as its chip shows it: `name` is the short name, `where` and `title` as the log says them. */
export interface LastAgent {
  caller: string;
  name: string;
  color: string | null;
  where: string;
  verb: string;
  title: string;
  app: string | null;
  target: EntryTarget | null;
}

/** The first word of a title: the chip's verb. */
export const firstWord = (title: string): string => title.trim().split(/\s+/)[0] ?? "";

/** The newest agent change of the last minute (no user entry, no read), or null. */
export function lastAgent(audit: readonly ActivityEntry[], now = Date.now()): LastAgent | null {
  for (let i = audit.length - 1; i >= 0; i--) {
    const e = audit[i];
    if (now - e.at > LINGER_MS) return null;
    if (isUser(e) || e.effect === "read") continue;
    const title = entryTitle(e);
    return {
      caller: e.caller,
      name: shortAgent(agentName(e.caller)),
      color: agentColor(e.caller),
      where: entryWhere(e.action, e.target),
      verb: firstWord(title),
      title,
      app: e.app ?? e.target?.app ?? null,
      target: e.target ?? null,
    };
  }
  return null;
}

function lastPart(path: string): string {
  const t = path.replace(/\/+$/, "");
  return t.slice(t.lastIndexOf("/") + 1);
}

/** What an area knows of a target of its kind right now: a label to name it by, or nothing. */
export type TargetLabelSource = (target: ActivityTarget) => string | null | undefined;

const labelSources = new Map<string, TargetLabelSource>();

/** Lets an area name targets of one kind (the browser its tabs); the answer removes the source again. */
export function setTargetLabelSource(kind: string, source: TargetLabelSource): () => void {
  labelSources.set(kind, source);
  return () => {
    if (labelSources.get(kind) === source) labelSources.delete(kind);
  };
}

/** How an area shows one of its things by id (the browser a tab by its title), or nothing. */
export type DisplayLabelSource = (id: string) => string | null | undefined;

const displaySources = new Map<string, DisplayLabelSource>();

/** Lets an area say how it shows things of one kind; the answer removes the source again. */
export function setDisplayLabelSource(kind: string, source: DisplayLabelSource): () => void {
  displaySources.set(kind, source);
  return () => {
    if (displaySources.get(kind) === source) displaySources.delete(kind);
  };
}

/** The label the area shows now for the thing of this kind and id, or undefined when it knows none. */
export function displayLabelOf(kind: string, id: string): string | undefined {
  try {
    return displaySources.get(kind)?.(id) || undefined;
  } catch {
    return undefined;
  }
}

/** The label the target's area gives it now, else the one the entry recorded. */
export function targetLabel(target: EntryTarget): string | undefined {
  const source = target.kind ? labelSources.get(target.kind) : undefined;
  let now: string | null | undefined;
  try {
    now = source?.(target as ActivityTarget);
  } catch {
    now = undefined;
  }
  return now || target.label;
}

/** A target's short name for the chip; `where` stands in when the target gives none. */
export function targetShort(target: EntryTarget | null | undefined, where = ""): string {
  return (target && shortOf(target, where)) || where;
}

function shortOf(target: EntryTarget, where: string): string {
  const id = target.id ?? "";
  const label = targetLabel(target) ?? id;
  switch (target.kind) {
    case "file":
    case "folder":
      return lastPart(id || label);
    case "board":
      return id && !GENERIC_TARGETS.has(id) ? lastPart(id).replace(/\.canvas$/, "") : where;
    case "terminal":
      return label && label !== "terminal" ? label : where;
    case "tab":
      // A tab reads as the host of its address, wherever the address stands.
      for (const text of [id, label]) {
        try {
          const host = new URL(text).host;
          if (host) return host;
        } catch {
          // not an address
        }
      }
      return label;
    case "pr":
    case "pull":
    case "pullRequest": {
      const m = /#\d+$/.exec(id);
      if (m) return m[0];
      return id && !GENERIC_TARGETS.has(id) ? id : where;
    }
    case "webapp":
      return label.replace(/^web:/, "");
    case "repo":
    case "repository":
      return id && id !== "git" ? lastPart(id) : where;
    default:
      return where;
  }
}

export interface ChipFace {
  name: string;
  verb: string;
  target: string;
  color: string | null;
  more: number;
  dim?: true;
}

export function chipFace(entry: LastAgent, more = 0, dim = false): ChipFace {
  const face: ChipFace = { name: entry.name, verb: entry.verb, target: targetShort(entry.target, entry.where), color: entry.color, more };
  if (dim) face.dim = true;
  return face;
}

// ---- views showing a target ------------------------------------------------

export interface MatchView {
  id: string;
  app: string;
  root: string | null;
  state: Record<string, unknown>;
}

export interface MatchContext {
  activeRoot?: string | null;
}

/**
 * How well a view shows a target: 2 exactly, 1 the same project, 0 not at
 * all, undefined when the kind is unknown. Apps whose view state is their own
 * register how their views match.
 */
export type TargetMatcher = (view: MatchView, target: ActivityTarget, context: MatchContext) => 0 | 1 | 2 | undefined;

const matchers = new Map<string, TargetMatcher>();

export function registerTargetMatcher(kind: string, matcher: TargetMatcher): () => void {
  matchers.set(kind, matcher);
  return () => {
    if (matchers.get(kind) === matcher) matchers.delete(kind);
  };
}

/** A target's path as a project's views keep it: relative to the root when it lies inside it. */
export function relativeTo(root: string, path: string): string {
  const base = root.replace(/\/+$/, "");
  return path.startsWith(`${base}/`) ? path.slice(base.length + 1) : path;
}

// Files views keep their state in the files area's own shape; the files area registers their
// matcher ("file") with its install.
const builtinMatchers: Record<string, TargetMatcher> = {
  board: (view, target) => {
    const board = view.state.board;
    if (!target.id || GENERIC_TARGETS.has(target.id)) return 0;
    return typeof board === "string" && (board === target.id || target.id.endsWith(`/${board}`)) ? 2 : 0;
  },
  tab: (view, target) => {
    // A browser view keeps its tabs as records with an id; a bare id is taken too.
    const tabs = view.state.tabs;
    if (!Array.isArray(tabs) || !target.id) return 0;
    return tabs.some((t) => (t && typeof t === "object" ? (t as { id?: unknown }).id : t) === target.id) ? 2 : 0;
  },
  repo: (view, target, context) => (target.id && target.id === (view.root ?? context.activeRoot) ? 2 : 0),
  // A terminal view remembers per project the terminal it shows; the view's project is its own or the active one.
  terminal: (view, target, context) => {
    const byRoot = view.state.byRoot as Record<string, unknown> | undefined;
    const root = view.root ?? context.activeRoot;
    return target.id && root && byRoot && typeof byRoot === "object" && byRoot[root] === target.id ? 2 : 0;
  },
  pr: (view, target) => (shownPull(view, target.id) ? 2 : 0),
  pull: (view, target) => (shownPull(view, target.id) ? 2 : 0),
};

/** Whether a pull requests view has this pull request in front: its full key, or "#n" ending that key. */
function shownPull(view: MatchView, id: string | undefined): boolean {
  const active = view.state.active;
  if (!id || GENERIC_TARGETS.has(id) || typeof active !== "string") return false;
  return active === id || (/^#\d+$/.test(id) && active.endsWith(id));
}

export function viewMatch(view: MatchView, target: ActivityTarget, context: MatchContext = {}): 0 | 1 | 2 | undefined {
  const m = matchers.get(target.kind) ?? builtinMatchers[target.kind];
  if (!m) return undefined;
  try {
    return m(view, target, context);
  } catch {
    return 0;
  }
}

/**
 * The views to mark for a target, from views already ordered focused first,
 * then by recent use, then the rest (only those on the stage or in the panel).
 */
export function markedViews(views: readonly MatchView[], target: ActivityTarget, context: MatchContext = {}): string[] {
  const own = views.filter((v) => !target.app || v.app === target.app);
  if (own.length === 0) return [];
  const scores = own.map((v) => viewMatch(v, target, context));
  if (scores.some((s) => s === undefined)) return own.map((v) => v.id);
  const best = Math.max(...(scores as number[]));
  if (best > 0) return own.filter((_, i) => scores[i] === best).map((v) => v.id);
  const generic = !target.id || GENERIC_TARGETS.has(target.id);
  return target.kind !== "file" && generic ? [own[0].id] : [];
}
