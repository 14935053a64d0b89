/**
 * Per-tab activity: what a terminal is doing, guessed from its output, input,
 * foreground program and exit, so tabs can show when they need a look.
 */
export type Activity = "idle" | "working" | "waiting" | "quiet" | "done" | "blocked" | "error";

/** Output this soon after input is an echo; a bell this soon is ignored. */
export const ECHO_WINDOW = 350;
/** No output for this long ends "working". */
export const QUIET_DELAY = 4000;
/** Output for this long makes later silence "quiet" rather than "idle". */
export const BUSY_THRESHOLD = 2500;
/** Gaps shorter than this continue one busy stretch. */
export const OUTPUT_GAP = 1500;
/** Input this recent means the user ended the program. */
export const INPUT_RECENCY = 3000;
/** A program that ran this long and returned counts as done. */
export const LONG_PROGRAM = 10000;
/** A failing exit code this soon after a guessed "done" turns it into "error". */
export const COMMAND_END_WINDOW = 2000;
/** After the user answered a reporting program, silence this long ends "working". */
export const ANSWERED_TIMEOUT = 15000;

export interface ActivityState {
  activity: Activity;
  kind: string | null;
  message: string | null;
  seq: number;
  eventAt: number;
  busySince: number | null;
  lastOutput: number;
  lastInput: number;
  program: string | null;
  programSince: number | null;
  oneShot: boolean;
  inputSent: boolean;
  /** The program sends status reports; guessing from output stops. */
  authoritative: boolean;
  /** Last status report per report id ("" is the program's main report). */
  records: Map<string, StatusRecord>;
  armed: boolean;
  /** Last command exit code the shell reported (OSC 133). */
  lastExit: number | null;
  /** When the user answered a block of a reporting program. */
  answeredAt: number | null;
  /** The last events applied, for telling afterwards why the tab shows what it shows. */
  trace: TraceEntry[];
}

export interface TraceEntry {
  at: number;
  event: string;
  detail: string | null;
  from: Activity;
  to: Activity;
  count: number;
}

/** A tab's trace keeps this many entries. */
export const TRACE_SIZE = 64;

export type ReportState = "idle" | "working" | "done" | "blocked" | "error";

export interface StatusRecord {
  id: string;
  state: ReportState;
  kind: string | null;
  msg: string | null;
  app: string | null;
}

export type StatusReport = { probe: true } | { probe: false; state: ReportState | "clear"; id: string; kind: string | null; msg: string | null; app: string | null };

/** Reports longer than this are ignored whole. */
const REPORT_MAX = 4096;
/** A report's message is cut to this many characters. */
const MESSAGE_MAX = 500;
export const PROBE_ANSWER = "?:states=idle,working,done,blocked,error:kinds=permission,question,auth";
const STATES = new Set(["idle", "working", "done", "blocked", "error", "clear"]);
const KINDS = new Set(["permission", "question", "auth"]);

function decodeMessage(value: string): string | null | undefined {
  if (!/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(value)) return undefined;
  let text: string;
  try {
    const bytes = Uint8Array.from(atob(value), (c) => c.charCodeAt(0));
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return undefined;
  }
  // eslint-disable-next-line no-control-regex
  const clean = text.replace(/[\u0000-\u001f\u007f-\u009f]/g, " ").trim().slice(0, MESSAGE_MAX);
  return clean || null;
}

/** Reads the payload of a status report (OSC 7501); null when it is to be ignored. */
export function parseStatusReport(payload: string): StatusReport | null {
  // eslint-disable-next-line no-control-regex
  if (payload.length > REPORT_MAX || /[\u0000-\u001f\u007f]/.test(payload)) return null;
  if (payload === "?" || payload.startsWith("?:")) return { probe: true };
  const fields = new Map<string, string>();
  for (const field of payload.split(":")) {
    const eq = field.indexOf("=");
    if (eq <= 0) return null;
    fields.set(field.slice(0, eq), field.slice(eq + 1));
  }
  const state = fields.get("state");
  if (!state || !STATES.has(state)) return null;
  let msg: string | null = null;
  if (fields.has("msg")) {
    const decoded = decodeMessage(fields.get("msg")!);
    if (decoded === undefined) return null;
    msg = decoded;
  }
  const rawKind = fields.get("kind");
  const kind = state === "blocked" ? (rawKind && KINDS.has(rawKind) ? rawKind : "unknown") : null;
  return { probe: false, state: state as ReportState | "clear", id: fields.get("id") ?? "", kind, msg, app: fields.get("app") || null };
}

const PRIORITY: Record<ReportState, number> = { blocked: 4, error: 3, done: 2, working: 1, idle: 0 };
const isFinal = (r: StatusRecord) => r.state === "done" || r.state === "error";

function topRecord(records: Map<string, StatusRecord>): StatusRecord | null {
  let top: StatusRecord | null = null;
  for (const r of records.values()) if (!top || PRIORITY[r.state] > PRIORITY[top.state]) top = r;
  return top;
}

function applyReport(records: Map<string, StatusRecord>, r: Extract<StatusReport, { probe: false }>): void {
  if (r.state === "clear") {
    for (const id of [...records.keys()]) if (r.id === "" || id === r.id || id.startsWith(`${r.id}/`)) records.delete(id);
    return;
  }
  const existing = records.get(r.id);
  if (r.state === "idle" && existing && isFinal(existing)) return;
  records.set(r.id, { id: r.id, state: r.state, kind: r.kind, msg: r.msg, app: r.app });
}

/** Text the app typed that answers a question: one key of a choice, Enter, Escape or Control-C. */
export function looksLikeAnswer(text: string): boolean {
  if (/^[1-9yYnN]$/.test(text) || text === "\x1b" || text === "\x03") return true;
  if (/^\x1b\[(?:13|27)(?:;\d+)?u$/.test(text) || text === "\x1b[99;5u") return true;
  return /[\r\n]/.test(text) && !text.includes("\x1b[200~");
}

function answerBlock(s: ActivityState, now: number): void {
  if (s.oneShot) {
    s.oneShot = false;
    dropFinal(s);
    enter(s, "idle", now);
    return;
  }
  for (const [id, r] of s.records) if (r.state !== "working" && r.state !== "idle") s.records.delete(id);
  const main = s.records.get("");
  if (!main || main.state === "idle") s.records.set("", { id: "", state: "working", kind: null, msg: null, app: main?.app ?? null });
  s.answeredAt = now;
  derive(s, now);
}

function dropFinal(s: ActivityState): void {
  for (const [id, r] of s.records) if (isFinal(r)) s.records.delete(id);
}

function derive(s: ActivityState, now: number): void {
  const top = topRecord(s.records);
  if (!top) return enter(s, "idle", now);
  switch (top.state) {
    case "working": {
      s.armed = true;
      const main = s.records.get("");
      if (main?.state === "working" && main.msg && /still running\.?$/i.test(main.msg)) return enter(s, "waiting", now, null, main.msg);
      return enter(s, "working", now);
    }
    case "idle":
      return enter(s, "idle", now);
    case "done":
      return s.armed ? enter(s, "done", now, null, top.msg) : enter(s, "idle", now);
    case "blocked":
      return enter(s, "blocked", now, top.kind ?? "unknown", top.msg);
    case "error":
      return enter(s, "error", now, null, top.msg);
  }
}

export type ActivityEvent =
  | { kind: "output" }
  | { kind: "tick" }
  | { kind: "input"; text?: string }
  | { kind: "sent"; text?: string }
  | { kind: "program"; name: string }
  | { kind: "shell" }
  | { kind: "exit"; code: number | null }
  | { kind: "commandEnd"; code: number | null }
  | { kind: "bell" }
  | { kind: "notify"; text: string }
  | { kind: "notifyClose" }
  | { kind: "viewed" }
  | { kind: "status"; report: Extract<StatusReport, { probe: false }> };

export function createActivity(): ActivityState {
  return {
    activity: "idle",
    kind: null,
    message: null,
    seq: 0,
    eventAt: 0,
    busySince: null,
    lastOutput: 0,
    lastInput: -1e12,
    program: null,
    programSince: null,
    oneShot: false,
    inputSent: false,
    authoritative: false,
    records: new Map(),
    armed: false,
    lastExit: null,
    answeredAt: null,
    trace: [],
  };
}

const WORTHY = new Set<Activity>(["done", "blocked", "error", "quiet"]);

function enter(s: ActivityState, activity: Activity, now: number, kind: string | null = null, message: string | null = null): void {
  const changed = s.activity !== activity || s.kind !== kind || s.message !== message;
  s.activity = activity;
  s.kind = kind;
  s.message = message;
  if (changed && WORTHY.has(activity)) {
    s.eventAt = now;
    s.seq += 1;
  }
}

const fails = (code: number | null) => code !== null && code !== 0 && code !== 130 && code !== 143;

function detailOf(e: ActivityEvent): string | null {
  switch (e.kind) {
    case "program":
      return e.name;
    case "exit":
    case "commandEnd":
      return e.code === null ? null : String(e.code);
    case "notify":
      return e.text || null;
    case "status":
      return e.report.id ? `${e.report.state} ${e.report.id}` : e.report.state;
    default:
      return null;
  }
}

/** Applies one event at time `now` and notes it in the tab's trace. */
export function noteActivity(s: ActivityState, e: ActivityEvent, now: number): void {
  const from = s.activity;
  applyEvent(s, e, now);
  const entry = { at: now, event: e.kind, detail: detailOf(e), from, to: s.activity };
  const last = s.trace.at(-1);
  if (last && last.event === entry.event && last.detail === entry.detail && last.from === entry.from && last.to === entry.to) {
    last.count += 1;
    last.at = now;
    return;
  }
  s.trace.push({ ...entry, count: 1 });
  if (s.trace.length > TRACE_SIZE) s.trace.splice(0, s.trace.length - TRACE_SIZE);
}

/** The trace as text, one line per entry: "-3.2s program vim ×2  idle → working". */
export function traceText(s: ActivityState, now: number): string {
  return s.trace
    .map((t) => {
      const change = t.from === t.to ? t.to : `${t.from} → ${t.to}`;
      return `-${((now - t.at) / 1000).toFixed(1)}s ${t.event}${t.detail ? ` ${t.detail}` : ""}${t.count > 1 ? ` ×${t.count}` : ""}  ${change}`;
    })
    .join("\n");
}

function applyEvent(s: ActivityState, e: ActivityEvent, now: number): void {
  switch (e.kind) {
    case "output": {
      // After an answer, from a reporting program, as an echo, or before anything was typed, output says nothing.
      if (s.answeredAt !== null || s.authoritative || now - s.lastInput < ECHO_WINDOW || !s.inputSent) {
        s.lastOutput = now;
        return;
      }
      if (s.busySince === null || now - s.lastOutput >= OUTPUT_GAP) s.busySince = now;
      s.lastOutput = now;
      const stretch = now - s.busySince;
      if (stretch >= BUSY_THRESHOLD) s.armed = true;
      if (s.activity === "blocked" || s.activity === "error") return;
      if (s.activity === "done" && stretch < BUSY_THRESHOLD) return;
      enter(s, "working", now);
      return;
    }
    case "tick":
      if (s.answeredAt !== null) {
        if (now - Math.max(s.answeredAt, s.lastOutput) >= ANSWERED_TIMEOUT) {
          dropUnfinished(s);
          s.answeredAt = null;
          derive(s, now);
        }
        return;
      }
      if (s.activity === "working" && !s.authoritative && now - s.lastOutput >= QUIET_DELAY) {
        const stretch = s.busySince === null ? 0 : s.lastOutput - s.busySince;
        if (stretch >= BUSY_THRESHOLD) enter(s, "quiet", s.lastOutput);
        else enter(s, "idle", now);
        s.busySince = null;
      }
      return;
    case "input":
      s.lastInput = now;
      s.inputSent = true;
      if (s.activity === "blocked") {
        if (s.oneShot || isRealKey(e.text ?? "")) answerBlock(s, now);
      } else if (s.activity === "done" || s.activity === "quiet" || s.activity === "error") {
        dropFinal(s);
        enter(s, "idle", now);
      }
      return;
    case "sent":
      s.inputSent = true;
      if (s.activity === "blocked" && looksLikeAnswer(e.text ?? "")) answerBlock(s, now);
      return;
    case "program":
      if (!s.program) {
        s.programSince = now;
        if (s.inputSent || s.records.size > 0) s.armed = true;
        if (s.records.size > 0) s.authoritative = true;
        s.lastExit = null;
      }
      s.program = e.name;
      return;
    case "shell":
    case "exit": {
      if (e.kind === "shell" && s.program === null && !s.authoritative) return;
      const ran = s.programSince === null ? 0 : now - s.programSince;
      const hadProgram = s.program !== null;
      s.program = null;
      s.programSince = null;
      s.busySince = null;
      s.answeredAt = null;
      const code = e.kind === "exit" ? e.code : null;
      if (s.authoritative || s.records.size > 0) {
        // A reporting program that gave way ends with what its final reports said.
        dropUnfinished(s);
        derive(s, now);
        s.records.clear();
        s.authoritative = false;
      } else if (s.activity === "blocked" && s.oneShot) {
        s.oneShot = false;
        enter(s, "idle", now);
      } else if (hadProgram && ran >= LONG_PROGRAM && now - s.lastInput >= INPUT_RECENCY && s.activity !== "error" && s.inputSent) {
        if (fails(s.lastExit)) enter(s, "error", now, null, `Command failed — exit code ${s.lastExit}`);
        else enter(s, "done", now);
      } else if (s.activity === "working" || s.activity === "waiting" || s.activity === "quiet") enter(s, "idle", now);
      if (e.kind === "exit" && code !== null && code !== 0 && now - s.lastInput >= INPUT_RECENCY)
        enter(s, "error", now, null, `Exited with code ${code}`);
      else if (e.kind === "exit" && (s.activity === "working" || s.activity === "waiting" || s.activity === "quiet")) enter(s, "idle", now);
      return;
    }
    case "commandEnd": {
      s.lastExit = e.code;
      // Only a "done" that was guessed from the terminal gives way to the exit code.
      const guessed = !s.authoritative && s.records.size === 0 && s.program === null;
      if (fails(e.code) && s.activity === "done" && guessed && now - s.eventAt < COMMAND_END_WINDOW)
        enter(s, "error", now, null, `Command failed — exit code ${e.code}`);
      return;
    }
    case "bell":
      if (!s.authoritative && s.program && now - s.lastInput >= ECHO_WINDOW && s.activity !== "blocked") {
        s.oneShot = true;
        enter(s, "blocked", now, "unknown");
      }
      return;
    case "notify":
      if (s.authoritative) return;
      s.oneShot = true;
      enter(s, "blocked", now, "unknown", e.text || null);
      return;
    case "notifyClose":
      if (s.activity === "blocked" && s.oneShot) {
        s.oneShot = false;
        enter(s, "idle", now);
      }
      return;
    case "status":
      s.authoritative = s.program !== null;
      applyReport(s.records, e.report);
      s.oneShot = false;
      s.answeredAt = null;
      derive(s, now);
      return;
    case "viewed":
      if (s.activity === "done" || s.activity === "error" || s.activity === "quiet" || (s.activity === "blocked" && s.oneShot)) {
        const wasDone = s.activity === "done";
        s.oneShot = false;
        dropFinal(s);
        if (wasDone) s.armed = false;
        // A reporting program still at work shows that; otherwise the tab has been seen and is idle.
        const top = topRecord(s.records);
        if (s.authoritative && top?.state === "working") derive(s, now);
        else enter(s, "idle", now);
      }
      return;
  }
}

/**
 * What a move to another window carries of a tab's activity: the status records its program
 * sent, and the mark of a tab that was done, failed or blocked by a one-shot block.
 */
export interface CarriedActivity {
  mark: { activity: "done" | "error" | "blocked"; kind: string | null; message: string | null } | null;
  records: StatusRecord[];
}

export function carriedActivity(s: ActivityState): CarriedActivity {
  const marked = s.activity === "done" || s.activity === "error" || (s.activity === "blocked" && s.oneShot);
  return {
    mark: marked ? { activity: s.activity as "done" | "error" | "blocked", kind: s.kind, message: s.message } : null,
    records: [...s.records.values()].map((r) => ({ ...r })),
  };
}

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

/**
 * The activity of a tab adopted from another window: its records back, armed, and the activity
 * derived from them; a mark it carried stays. The record came through another page, so only
 * well-formed parts of it are taken.
 */
export function restoredActivity(carried: unknown, program: string | null, now: number): ActivityState {
  const s = createActivity();
  const c = carried && typeof carried === "object" ? (carried as Partial<CarriedActivity>) : {};
  for (const r of Array.isArray(c.records) ? c.records : []) {
    if (!r || typeof r !== "object" || typeof r.id !== "string" || !(r.state in PRIORITY)) continue;
    s.records.set(r.id, { id: r.id, state: r.state, kind: text(r.kind), msg: text(r.msg), app: text(r.app) });
  }
  if (program) {
    s.program = program;
    s.programSince = now;
    s.authoritative = s.records.size > 0;
  }
  s.armed = true;
  derive(s, now);
  const mark = c.mark && typeof c.mark === "object" ? c.mark : null;
  if (mark && (mark.activity === "done" || mark.activity === "error" || mark.activity === "blocked")) {
    s.oneShot = mark.activity === "blocked";
    enter(s, mark.activity, now, mark.activity === "blocked" ? (text(mark.kind) ?? "unknown") : null, text(mark.message));
  }
  return s;
}

/** Kitty key codes of the modifier and lock keys: pressing one of them alone answers nothing. */
const MODIFIER_KEYS = new Set([57358, 57359, 57360, ...Array.from({ length: 12 }, (_, i) => 57441 + i)]);

/** Whether typed input is a key the user meant: not a focus report, nor a kitty report of a modifier key or of a key's release. */
export function isRealKey(text: string): boolean {
  // Focus reports come with clicks into the terminal, not with keys.
  if (text === "\x1b[I" || text === "\x1b[O") return false;
  const kitty = /^\x1b\[(\d+)(?::\d*)*(?:;(\d*)(?::(\d+))?)?(?:;[\d:]*)?u$/.exec(text);
  if (!kitty) return true;
  if (kitty[3] === "3") return false;
  return !MODIFIER_KEYS.has(Number(kitty[1]));
}

function dropUnfinished(s: ActivityState): void {
  for (const [id, r] of s.records) if (!isFinal(r)) s.records.delete(id);
}

/** Labels of a tab's activity in the strip and tooltips. */
export const ACTIVITY_LABEL: Record<Activity, string> = {
  idle: "Idle",
  working: "Working",
  waiting: "In background",
  quiet: "Quiet — may be done",
  done: "Finished — not viewed yet",
  blocked: "Needs your attention",
  error: "Failed",
};

const BLOCKED_LABEL: Record<string, string> = {
  permission: "Needs your permission",
  question: "Waiting for your answer",
  auth: "Needs you to sign in",
  unknown: "Needs your attention",
};

/** The label of a tab: its exit first, else its activity (a block by its kind). */
export function activityLabel(t: { activity: Activity; kind?: string | null; blockKind?: string | null; status?: string; exitCode?: number | null }): string {
  if (t.status === "exited") return t.exitCode !== null && t.exitCode !== undefined ? `Exited with code ${t.exitCode}` : "Exited";
  if (t.activity === "blocked") return BLOCKED_LABEL[t.kind ?? t.blockKind ?? "unknown"] ?? BLOCKED_LABEL.unknown!;
  return ACTIVITY_LABEL[t.activity];
}

/** The short label used in notifications; empty for states that notify nothing. */
export function shortLabel(activity: Activity, kind: string | null): string {
  if (activity === "done") return "Finished";
  if (activity === "quiet") return ACTIVITY_LABEL.quiet;
  if (activity === "blocked") return BLOCKED_LABEL[kind ?? "unknown"] ?? BLOCKED_LABEL.unknown!;
  if (activity === "error") return "Failed";
  return "";
}

export function activityOf(s: ActivityState): { activity: Activity; kind: string | null; message: string | null; seq: number } {
  return { activity: s.activity, kind: s.kind, message: s.message, seq: s.seq };
}
