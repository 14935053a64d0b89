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
}

export type ActivityEvent =
  | { kind: "output" }
  | { kind: "tick" }
  | { kind: "input" }
  | { kind: "sent" }
  | { kind: "program"; name: string }
  | { kind: "shell" }
  | { kind: "exit"; code: number | null }
  | { kind: "commandEnd"; code: number | null }
  | { kind: "bell" }
  | { kind: "notify"; text: string }
  | { kind: "notifyClose" }
  | { kind: "viewed" };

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

/** Applies one event at time `now`. */
export function noteActivity(s: ActivityState, e: ActivityEvent, now: number): void {
  switch (e.kind) {
    case "output": {
      const echo = now - s.lastInput < ECHO_WINDOW;
      if (echo || !s.inputSent) {
        s.lastOutput = now;
        return;
      }
      if (s.busySince === null || now - s.lastOutput >= OUTPUT_GAP) s.busySince = now;
      s.lastOutput = now;
      const stretch = now - s.busySince;
      if (s.activity === "blocked" || s.activity === "error") return;
      if (s.activity === "done" && stretch < BUSY_THRESHOLD) return;
      enter(s, "working", now);
      return;
    }
    case "tick":
      if (s.activity === "working" && now - s.lastOutput >= QUIET_DELAY) {
        const stretch = s.busySince === null ? 0 : s.lastOutput - s.busySince;
        if (stretch >= BUSY_THRESHOLD) enter(s, "quiet", s.lastOutput);
        else enter(s, "idle", now);
        s.busySince = null;
      }
      return;
    case "input":
      s.lastInput = now;
      s.inputSent = true;
      if (s.activity === "blocked" && s.oneShot) {
        s.oneShot = false;
        enter(s, "idle", now);
      } else if (s.activity === "done" || s.activity === "quiet" || s.activity === "error") enter(s, "idle", now);
      return;
    case "sent":
      s.inputSent = true;
      return;
    case "program":
      if (!s.program) s.programSince = now;
      s.program = e.name;
      return;
    case "shell":
    case "exit": {
      const ran = s.programSince === null ? 0 : now - s.programSince;
      const hadProgram = s.program !== null;
      s.program = null;
      s.programSince = null;
      s.busySince = null;
      const code = e.kind === "exit" ? e.code : null;
      if (s.activity === "blocked" && s.oneShot) {
        s.oneShot = false;
        enter(s, "idle", now);
      } else if (hadProgram && ran >= LONG_PROGRAM && now - s.lastInput >= INPUT_RECENCY && s.activity !== "error" && s.inputSent) {
        enter(s, "done", now);
      } else if (s.activity === "working" || s.activity === "waiting" || s.activity === "quiet") enter(s, "idle", now);
      if (e.kind === "exit" && fails(code) && now - s.lastInput >= INPUT_RECENCY)
        enter(s, "error", now, null, `Exited with code ${code}`);
      return;
    }
    case "commandEnd":
      if (fails(e.code) && s.activity === "done" && now - s.eventAt < 2000)
        enter(s, "error", now, null, `Command failed — exit code ${e.code}`);
      return;
    case "bell":
      if (s.program && now - s.lastInput >= ECHO_WINDOW && s.activity !== "blocked") {
        s.oneShot = true;
        enter(s, "blocked", now, "unknown");
      }
      return;
    case "notify":
      s.oneShot = true;
      enter(s, "blocked", now, "unknown", e.text || null);
      return;
    case "notifyClose":
      if (s.activity === "blocked" && s.oneShot) {
        s.oneShot = false;
        enter(s, "idle", now);
      }
      return;
    case "viewed":
      if (s.activity === "done" || s.activity === "error" || s.activity === "quiet" || (s.activity === "blocked" && s.oneShot)) {
        s.oneShot = false;
        enter(s, "idle", now);
      }
      return;
  }
}

/** Short labels for tabs and toasts. */
export const ACTIVITY_LABEL: Record<Activity, string> = {
  idle: "Idle",
  working: "Working",
  waiting: "Working in the background",
  quiet: "Quiet",
  done: "Done",
  blocked: "Needs your input",
  error: "Failed",
};

export function activityOf(s: ActivityState): { activity: Activity; message: string | null } {
  return { activity: s.activity, message: s.message };
}
