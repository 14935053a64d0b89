import { afterEach, describe, expect, it, vi } from "vitest";
import { TRACE_SIZE, activityLabel, createActivity, isRealKey, looksLikeAnswer, traceText, noteActivity, parseStatusReport, shortLabel, type ActivityState } from "./activity";
import { considerNotify, decide, finishedToastDuration, isCodingAgent, resetNotifyForTests, setNotifyHooks, type NotifyFacts } from "./notify";
import { useUi } from "../shell/stores/ui";

const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));

function report(s: ActivityState, payload: string, now: number): void {
  const r = parseStatusReport(payload);
  if (r && !r.probe) noteActivity(s, { kind: "status", report: r }, now);
}

describe("status reports", () => {
  it.each<[string, string, unknown]>([
    ["a probe", "?", { probe: true }],
    ["a probe with fields", "?:v=1", { probe: true }],
    ["a working report", "state=working", { probe: false, state: "working", id: "", kind: null, msg: null, app: null }],
    ["kind only counts for blocked", "state=done:kind=question", { probe: false, state: "done", id: "", kind: null, msg: null, app: null }],
    ["an unknown kind", "state=blocked:kind=coffee", { probe: false, state: "blocked", id: "", kind: "unknown", msg: null, app: null }],
    ["id, app and message", `state=error:id=build:app=make:msg=${b64("  it\tbroke \u00e9 ")}`, { probe: false, state: "error", id: "build", kind: null, msg: "it broke é", app: "make" }],
    ["an empty message is none", `state=done:msg=${b64("   ")}`, { probe: false, state: "done", id: "", kind: null, msg: null, app: null }],
    ["a message that is not Base64", "state=done:msg=@@@", null],
    ["a message that is not UTF-8", `state=done:msg=${btoa("\xff\xfe")}`, null],
    ["an unknown state", "state=sleeping", null],
    ["no state", "id=x", null],
    ["a field without key", "state=done:=x", null],
    ["control characters", "state=done\u0001", null],
    ["too long", `state=done:app=${"a".repeat(5000)}`, null],
  ])("%s", (_n, payload, want) => expect(parseStatusReport(payload)).toEqual(want));

  it("a question blocks with its message, typing y answers it and the tab works until done", () => {
    const s = createActivity();
    noteActivity(s, { kind: "program", name: "claude" }, 0);
    report(s, `state=blocked:kind=question:msg=${b64("Deploy?")}`, 100);
    expect([s.activity, s.kind, s.message]).toEqual(["blocked", "question", "Deploy?"]);
    expect(activityLabel(s)).toBe("Waiting for your answer");
    const seq = s.seq;
    noteActivity(s, { kind: "input" }, 200);
    expect(s.activity).toBe("working");
    report(s, `state=done:msg=${b64("Deployed")}`, 300);
    expect([s.activity, s.message]).toEqual(["done", "Deployed"]);
    expect(s.seq).toBe(seq + 1);
  });

  it("clear removes the id and the ids below it only", () => {
    const s = createActivity();
    for (const id of ["build", "build/test", "builder"]) report(s, `state=working:id=${id}`, 0);
    report(s, "state=clear:id=build", 1);
    expect([...s.records.keys()]).toEqual(["builder"]);
    report(s, "state=clear", 2);
    expect(s.records.size).toBe(0);
    expect(s.activity).toBe("idle");
  });

  it("idle does not overwrite a final record, and done counts only when armed", () => {
    const s = createActivity();
    report(s, "state=done", 0);
    expect(s.activity).toBe("idle");
    report(s, "state=working", 1);
    report(s, "state=done", 2);
    expect(s.activity).toBe("done");
    report(s, "state=idle", 3);
    expect(s.activity).toBe("done");
  });

  it("a working main report ending in still running is waiting in the background", () => {
    const s = createActivity();
    report(s, `state=working:msg=${b64("Server still running.")}`, 0);
    expect([s.activity, s.message]).toEqual(["waiting", "Server still running."]);
    expect(activityLabel(s)).toBe("In background");
  });
});

describe("labels and answers", () => {
  it.each<[Parameters<typeof activityLabel>[0], string]>([
    [{ activity: "idle", status: "exited", exitCode: 2 }, "Exited with code 2"],
    [{ activity: "idle", status: "exited", exitCode: null }, "Exited"],
    [{ activity: "blocked", blockKind: "permission" }, "Needs your permission"],
    [{ activity: "blocked", kind: "auth" }, "Needs you to sign in"],
    [{ activity: "blocked" }, "Needs your attention"],
    [{ activity: "quiet" }, "Quiet — may be done"],
    [{ activity: "done" }, "Finished — not viewed yet"],
  ])("%o reads %s", (t, want) => expect(activityLabel(t)).toBe(want));

  it("short labels", () => {
    expect([shortLabel("done", null), shortLabel("error", null), shortLabel("working", null), shortLabel("blocked", "question")]).toEqual([
      "Finished",
      "Failed",
      "",
      "Waiting for your answer",
    ]);
  });

  it.each<[string, boolean]>([
    ["y", true],
    ["3", true],
    ["\x03", true],
    ["\x1b[13;2u", true],
    ["ls\r", true],
    ["\x1b[200~a\nb\x1b[201~", false],
    ["yes", false],
  ])("%j looks like an answer: %s", (text, want) => expect(looksLikeAnswer(text)).toBe(want));
});

describe("deciding to notify", () => {
  const facts = (over: Partial<NotifyFacts>): NotifyFacts => ({
    id: "term-1",
    activity: "done",
    kind: null,
    message: null,
    seq: 1,
    muted: false,
    program: null,
    title: "p · bash",
    attended: false,
    ...over,
  });
  const all = { level: "all", onSilence: false };
  it.each<[string, Partial<NotifyFacts>, { level: string; onSilence: boolean }, boolean, ReturnType<typeof decide>]>([
    ["working notifies nothing", { activity: "working" }, all, false, null],
    ["an attended terminal only counts as seen", { attended: true }, all, false, null],
    ["done in the background gives a desktop notification", {}, all, false, "desktop"],
    ["done with the window in front gives a toast", {}, all, true, "toast"],
    ["quiet only flags without silence notifications", { activity: "quiet" }, all, false, "flag"],
    ["quiet notifies with them", { activity: "quiet" }, { level: "all", onSilence: true }, false, "desktop"],
    ["quiet of a coding agent only flags", { activity: "quiet", program: "/usr/bin/Claude" }, { level: "all", onSilence: true }, false, "flag"],
    ["muted only flags", { activity: "blocked", muted: true }, all, false, "flag"],
    ["off only flags", { activity: "error" }, { level: "off", onSilence: false }, false, "flag"],
    ["needs-input lets blocks through", { activity: "blocked" }, { level: "needs-input", onSilence: false }, false, "desktop"],
    ["needs-input holds back finished", {}, { level: "needs-input", onSilence: false }, false, "flag"],
  ])("%s", (_n, over, prefs, front, want) => expect(decide(facts(over), prefs, front)).toBe(want));

  it("knows coding agents by the last segment of the program, in any case", () => {
    expect([isCodingAgent("codex"), isCodingAgent("/opt/bin/Aider"), isCodingAgent("vim"), isCodingAgent(null)]).toEqual([true, true, false, false]);
  });
});

describe("the toast of a finished terminal", () => {
  afterEach(() => {
    setNotifyHooks(null);
    resetNotifyForTests();
    for (const t of useUi.getState().toasts) useUi.getState().dismissToast(t.id);
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  // 2 s plus 50 ms a character is the window's reading time; 200 characters take 12 s.
  it.each<[string, number]>([
    ["p · bash: Finished", 12_000],
    ["x".repeat(200), 12_000],
    ["x".repeat(300), 17_000],
    ["x".repeat(600), 32_000],
  ])("a text of %#: stays %i ms", (text, want) => expect(finishedToastDuration(text)).toBe(want));

  it.each<[string, string, number]>([
    ["a short message stays 12 s", "done", 12_000],
    ["a long message stays as long as it takes to read, past the 15 s of other success toasts", "y".repeat(400), 2_000 + 50 * "p · bash: ".length + 50 * 400],
  ])("%s", (_n, message, stays) => {
    vi.useFakeTimers();
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const facts: NotifyFacts = { id: "term-1", activity: "done", kind: null, message, seq: 1, muted: false, program: null, title: "p · bash", attended: false };
    setNotifyHooks({ facts: () => facts, reveal: () => {} });
    considerNotify("term-1", 1);
    vi.advanceTimersByTime(1_500);
    const shown = () => useUi.getState().toasts.filter((t) => t.message === `p · bash: ${message}`);
    expect(shown()).toHaveLength(1);
    expect(shown()[0].kind).toBe("success");
    vi.advanceTimersByTime(stays - 1);
    expect(shown()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(shown()).toHaveLength(0);
  });
});

describe("a program that reports, and guesses that give way to reports", () => {
  type Step = [number, Parameters<typeof noteActivity>[1] | string];
  const run = (steps: Step[]) => {
    const s = createActivity();
    for (const [at, e] of steps) {
      if (typeof e === "string") report(s, e, at);
      else noteActivity(s, e, at);
    }
    return s;
  };
  const typed: Step = [0, { kind: "input" }];

  it.each<[string, Step[], string, string | null]>([
    [
      "output of a reporting program does not turn a reported done back into working",
      [typed, [1000, { kind: "program", name: "claude" }], [1100, "state=working"], [2000, "state=done"], ...[2500, 3500, 4500, 5500].map((at): Step => [at, { kind: "output" }])],
      "done",
      null,
    ],
    [
      "a reporting program's bell and notification do not block the tab",
      [typed, [1000, { kind: "program", name: "claude" }], [1100, "state=working"], [3000, { kind: "bell" }], [3500, { kind: "notify", text: "hey" }]],
      "working",
      null,
    ],
    [
      "a long command whose shell reported a failing exit ends failed",
      [typed, [1000, { kind: "program", name: "make" }], [13_000, { kind: "commandEnd", code: 2 }], [13_100, { kind: "shell" }]],
      "error",
      "Command failed — exit code 2",
    ],
    [
      "a long command that ended well is done",
      [typed, [1000, { kind: "program", name: "make" }], [13_000, { kind: "commandEnd", code: 0 }], [13_100, { kind: "shell" }]],
      "done",
      null,
    ],
    [
      "a failing code after a guessed done turns it into an error",
      [typed, [1000, { kind: "program", name: "make" }], [13_000, { kind: "shell" }], [13_500, { kind: "commandEnd", code: 1 }]],
      "error",
      "Command failed — exit code 1",
    ],
    [
      "the shell coming back with no program known and no reports changes nothing",
      [typed, [500, { kind: "output" }], [1200, { kind: "output" }], [1300, { kind: "shell" }]],
      "working",
      null,
    ],
  ])("%s", (_name, steps, activity, message) => {
    const s = run(steps);
    expect([s.activity, s.message]).toEqual([activity, message]);
  });

  it("after an answer the tab keeps working until the program reports, or 15 s of silence", () => {
    const blocked: Step[] = [typed, [1000, { kind: "program", name: "claude" }], [1100, "state=working"], [2000, `state=blocked:kind=question:msg=${b64("Go on?")}`]];
    const s = run([...blocked, [3000, { kind: "sent", text: "y" }]]);
    expect(s.activity).toBe("working");
    expect(s.answeredAt).toBe(3000);
    noteActivity(s, { kind: "output" }, 4000);
    noteActivity(s, { kind: "tick" }, 18_999);
    expect(s.activity).toBe("working");
    noteActivity(s, { kind: "tick" }, 19_000);
    expect([s.activity, s.answeredAt]).toEqual(["idle", null]);
    const t = run([...blocked, [3000, { kind: "sent", text: "y" }], [5000, "state=done"]]);
    expect([t.activity, t.answeredAt]).toEqual(["done", null]);
  });

  it("looking at a finished tab drops its final reports and disarms it; a reporting program still at work stays working", () => {
    const s = run([typed, [1000, "state=working"], [2000, "state=done"], [2100, { kind: "viewed" }]]);
    expect([s.activity, s.armed, s.records.size]).toEqual(["idle", false, 0]);
    const t = run([typed, [1000, { kind: "program", name: "claude" }], [1100, "state=working:id=build"], [1200, "state=error:id=test"], [1300, { kind: "viewed" }]]);
    expect(t.activity).toBe("working");
    expect([...t.records.keys()]).toEqual(["build"]);
  });
});

describe("keys that answer a question", () => {
  it.each<[string, string, boolean]>([
    ["a letter", "y", true],
    ["Enter", "\r", true],
    ["kitty Enter", "\x1b[13u", true],
    ["kitty a with Control", "\x1b[97;5u", true],
    ["kitty a pressed (event 1)", "\x1b[97;1:1u", true],
    ["kitty a released", "\x1b[97;1:3u", false],
    ["kitty left Shift alone", "\x1b[57441;2u", false],
    ["kitty Caps Lock", "\x1b[57358u", false],
    ["focus in", "\x1b[I", false],
    ["an arrow", "\x1b[A", true],
  ])("%s: %s", (_name, text, real) => expect(isRealKey(text)).toBe(real));

  it("a reported question stays open through a modifier press and is answered by a real key", () => {
    const s = createActivity();
    noteActivity(s, { kind: "input" }, 0);
    noteActivity(s, { kind: "program", name: "claude" }, 100);
    report(s, "state=working", 200);
    report(s, "state=blocked:kind=question", 300);
    noteActivity(s, { kind: "input", text: "\x1b[57441;2u" }, 400);
    expect(s.activity).toBe("blocked");
    noteActivity(s, { kind: "input", text: "y" }, 500);
    expect(s.activity).toBe("working");
  });
});

describe("the trace", () => {
  it("notes each event with its detail and change, counts repeats and keeps the last entries", () => {
    const s = createActivity();
    noteActivity(s, { kind: "input" }, 0);
    noteActivity(s, { kind: "output" }, 1000);
    noteActivity(s, { kind: "output" }, 1200);
    noteActivity(s, { kind: "output" }, 1400);
    noteActivity(s, { kind: "program", name: "vim" }, 2000);
    noteActivity(s, { kind: "exit", code: 3 }, 9000);
    expect(traceText(s, 10_000).split("\n")).toEqual([
      "-10.0s input  idle",
      "-9.0s output  idle → working",
      "-8.6s output ×2  working",
      "-8.0s program vim  working",
      "-1.0s exit 3  working → error",
    ]);
    for (let i = 0; i < TRACE_SIZE + 10; i++) noteActivity(s, { kind: "program", name: `p${i}` }, 20_000 + i);
    expect(s.trace).toHaveLength(TRACE_SIZE);
    expect(s.trace.at(-1)!.detail).toBe(`p${TRACE_SIZE + 9}`);
  });
});
