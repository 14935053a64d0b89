// @vitest-environment jsdom
// Program output made at random from the pieces hostile output is made of — the shell's command
// marks without the terminal's key or with a near miss of it, status reports, notifications,
// titles, queries, cut and unfinished sequences, stray controls and surrogates — cut into chunks
// anywhere and parsed by the real terminal widget: nothing throws, the only command starts and
// ends reported are the shell's own, in order and with their codes, every answer the terminal
// types back to the program is a well-formed reply with no line break or control key in it, and
// what a notification or a status report leaves on the tab is short, clean text.
import fc from "fast-check";
import { Terminal } from "@xterm/xterm";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { PROBE_ANSWER, parseStatusReport } from "./activity";
import { setPtyClient, type OnEvent, type PtyClient } from "./client";
import * as host from "./host";
import { newMarkKey } from "./marks";
import { activityTrace, lastCommandEnd, lastCommandStart, resetTerminalsForTests, useTerminals } from "./store";

const ESC = "\x1b";
const BEL = "\x07";
const ST = `${ESC}\\`;

/** A piece of output; those that name the key get it when the run knows it. */
type Piece = string | { genuine: "C" } | { genuine: "D"; code: number | null; end: string } | { near: number; end: string };

const TERMINATORS = [BEL, ST, "\x9c"];
const end = fc.constantFrom(...TERMINATORS);
const osc = (ident: string, payload: string, close = BEL) => `${ESC}]${ident};${payload}${close}`;
const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));

// The marks a command can print, none with the terminal's key.
const FORGED = [
  "D", "D;0", "D;1", "D;255", "D;", "D;;", "D;0;", "D;0;kivo", "D;0;kivo=", "D;0;kivo=;", "D;0;kivo=0", "D;0;kivo=00000000000000000000000000000000",
  "D;0;aid=1", "D;0;kivo=0123456789abcdef0123456789abcdef;x", "C", "C;", "C;kivo=", "C;kivo=ffffffffffffffffffffffffffffffff", "A", "B", "A;kivo=", "P;k=i",
  "D;999;kivo=", "D;-1", "D;1e3", "D;0x0", "D;\u0660", "D;0;kivo=\ud800", "kivo=", ";kivo=", "D\u0000;0",
];
const forged = fc.tuple(fc.constantFrom(...FORGED), end).map(([p, close]) => osc("133", p, close));

// Status reports, notifications and titles, well formed and not.
const REPORT_PAYLOADS = [
  "?", "?:x", "state=working", "state=done", "state=blocked:kind=question", "state=blocked:kind=weird", "state=error:id=build",
  "state=clear:id=build", "state=idle", "state=nope", "state", "=working", "state=done:msg=!!!", "state=done:msg=" + b64("done\u0007\u009b with it"),
  "state=blocked:msg=" + b64("x".repeat(2000)), "state=blocked:msg=" + btoa("\xff\xfe"), "state=done:app=claude:id=a/b", ":".repeat(50), "state=working".padEnd(5000, "a"),
];
const report = fc.oneof(fc.constantFrom(...REPORT_PAYLOADS), fc.string({ maxLength: 40 })).chain((p) => end.map((close) => osc("7501", p, close)));
const notification = fc
  .tuple(
    fc.constantFrom("9", "777", "99"),
    fc.oneof(
      fc.constantFrom("", "4;1;50", "notify", "notify;title", "notify;title;body;more", "p=?", "i=a1:p=?", "i=../../x:p=?", "p=close", "e=1;!!!", "e=1;" + b64("base\u0000sixty"), "d=0;hidden", "p=body;" + "y".repeat(600)),
      fc.string({ maxLength: 30 }),
    ),
    end,
  )
  .map(([ident, payload, close]) => osc(ident, payload, close));
// Notifications longer than any toast shows.
const long = fc
  .tuple(fc.constantFrom("9;", "777;notify;title;", "99;p=body;", "99;e=1;"), fc.integer({ min: 501, max: 4000 }), end)
  .map(([head, size, close]) => `${ESC}]${head}${head.includes("e=1") ? btoa("w".repeat(size)) : "w".repeat(size)}${close}`);
const title = fc.tuple(fc.constantFrom("0", "1", "2"), fc.string({ maxLength: 30 }), end).map(([ident, text, close]) => osc(ident, text, close));

// Queries a program may send, and other sequences that change the terminal's state.
const QUERIES = [
  `${ESC}[c`, `${ESC}[>c`, `${ESC}[=c`, `${ESC}[5n`, `${ESC}[6n`, `${ESC}[?6n`, `${ESC}[?996n`, `${ESC}[14t`, `${ESC}[16t`, `${ESC}[18t`, `${ESC}[19t`, `${ESC}[21t`,
  `${ESC}[?u`, `${ESC}[>1u`, `${ESC}[<u`, `${ESC}[=5;2u`, `${ESC}[?2004$p`, `${ESC}[?1049h`, `${ESC}[?1049l`, `${ESC}[?1000h`, `${ESC}[?1006h`, `${ESC}[?2031h`,
  `${ESC}c`, `${ESC}[2J`, `${ESC}[3J`, osc("4", "1;?"), osc("4", "300;?"), osc("4", "1;rgb:ff/00/00"), osc("10", "?"), osc("11", "?", ST), osc("12", "?"),
  osc("104", ""), osc("110", ""), `${ESC}P+q544e${ST}`, `${ESC}P+q436f;6e616d65${ST}`, `${ESC}P+qzz${ST}`, `${ESC}P+q${"41".repeat(40)}${ST}`, `${ESC}P$q"p${ST}`,
];
// Pieces cut short or left open, stray controls, C1 controls and lone surrogates.
const FRAGMENTS = [
  ESC, `${ESC}]`, `${ESC}]133;`, `${ESC}]133;D;0`, `${ESC}]133;D;0;kivo=`, `${ESC}]7501;state=`, BEL, ST, "\x9d", "\x9d133;D;0\x07", "\x9c", "\x18", "\x1a", `${ESC}P`, `${ESC}_`, `${ESC}^`,
  `${ESC}X`, `${ESC}[`, `${ESC}[?`, `${ESC}[99999999999999999999m`, "\r\n", "\r", "\n", "\b", "\t", "\u0000", "\u007f", "\ud800", "\udc00", "\ud83d\ude00", "é", "\u200b",
];
const text = fc.string({ unit: "binary", maxLength: 24 });

const piece: fc.Arbitrary<Piece> = fc.oneof(
  { weight: 4, arbitrary: forged },
  { weight: 2, arbitrary: report },
  { weight: 2, arbitrary: notification },
  { weight: 1, arbitrary: long },
  { weight: 1, arbitrary: title },
  { weight: 2, arbitrary: fc.constantFrom(...QUERIES) },
  { weight: 3, arbitrary: fc.constantFrom(...FRAGMENTS) },
  { weight: 3, arbitrary: text },
  { weight: 1, arbitrary: fc.tuple(fc.integer({ min: 0, max: 7 }), end).map(([near, close]) => ({ near, end: close })) },
);
// The shell's own reports, as the lines terminal.run types and the shell's hooks print them.
const genuine: fc.Arbitrary<Piece> = fc.oneof(
  fc.constant({ genuine: "C" as const }),
  fc.tuple(fc.option(fc.integer({ min: 0, max: 255 })), end).map(([code, close]) => ({ genuine: "D" as const, code, end: close })),
);

/** A mark that names the key almost as the shell does: each one off by a little. */
function nearMiss(key: string, which: number, close: string): string {
  const flipped = (key[0] === "0" ? "1" : "0") + key.slice(1);
  const upper = /[a-f]/.test(key) ? key.toUpperCase() : flipped;
  const payloads = [
    `D;0;kivo=${key.slice(0, -1)}`,
    `D;0;kivo=${key}0`,
    `D;0;kivo=${upper}`,
    `D;0;kivo=${flipped}`,
    `D;0;kivo= ${key}`,
    `D;0;Kivo=${key}`,
    `D;kivo=${key};0`,
    `C;0;kivo=${key}`,
  ];
  return osc("133", payloads[which % payloads.length]!, close);
}

function render(pieces: Piece[], key: string): string {
  return pieces
    .map((p) => {
      if (typeof p === "string") return p;
      if ("near" in p) return nearMiss(key, p.near, p.end);
      if (p.genuine === "C") return osc("133", `C;kivo=${key}`);
      return osc("133", `D;${p.code ?? ""};kivo=${key}`, p.end);
    })
    .join("");
}

/** The text cut at the given places (as a pseudo-terminal's reads cut it). */
function chunks(whole: string, cuts: number[]): string[] {
  const at = [...new Set(cuts.map((c) => c % (whole.length + 1)))].sort((a, b) => a - b);
  const out: string[] = [];
  let from = 0;
  for (const c of at) {
    out.push(whole.slice(from, c));
    from = c;
  }
  out.push(whole.slice(from));
  return out.filter((c) => c !== "");
}

// eslint-disable-next-line no-control-regex
const CONTROL_KEYS = /[\u0000-\u0006\u0008-\u001a\u001c-\u001f\u007f]/;
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/;

const realWidget = async () => new Terminal({ allowProposedApi: true, cols: 80, rows: 24, scrollback: 200, logLevel: "off" }) as unknown as host.Widget;

let uncaught: unknown[] = [];
const onUncaught = (e: unknown) => uncaught.push(e);
beforeEach(() => {
  uncaught = [];
  process.on("uncaughtException", onUncaught);
  host.setWidgetFactory(realWidget);
});
afterEach(() => {
  process.off("uncaughtException", onUncaught);
  resetTerminalsForTests();
  host.setWidgetFactory(null);
  setPtyClient(null);
});

const parsed = (id: string) => new Promise<void>((resolve) => host.afterParsed(id, resolve));

let n = 0;

describe("the terminal's escape handling, given hostile output", () => {
  test("reports only the shell's own command marks, answers only with replies and never throws", async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.array(fc.oneof({ weight: 5, arbitrary: piece }, { weight: 1, arbitrary: genuine }), { maxLength: 40 }),
        fc.array(fc.nat(), { maxLength: 12 }),
        async (pieces, cuts) => {
          const id = `prop-${++n}`;
          const key = newMarkKey();
          const seen = { starts: 0, ends: [] as (number | null)[], inputs: [] as { text: string; kind: string }[], notes: [] as string[], reports: [] as string[], titles: [] as string[] };
          host.ensureTerm(id, {
            input: (t, kind) => seen.inputs.push({ text: t, kind }),
            title: (t) => seen.titles.push(t),
            notify: (t) => seen.notes.push(t),
            status: (p) => seen.reports.push(p),
            commandStart: () => seen.starts++,
            commandEnd: (code) => seen.ends.push(code),
          });
          host.setMarkKey(id, key);
          try {
            for (const c of chunks(render(pieces, key), cuts)) host.writeTerm(id, c);
            await parsed(id);
            const want = pieces.filter((p): p is Extract<Piece, { genuine: "D" }> => typeof p === "object" && "genuine" in p && p.genuine === "D");
            expect(seen.ends).toEqual(want.map((p) => p.code));
            expect(seen.starts).toBe(pieces.filter((p) => typeof p === "object" && "genuine" in p && p.genuine === "C").length);
            for (const input of seen.inputs) {
              expect(input.kind, JSON.stringify(input.text)).toBe("reply");
              expect(CONTROL_KEYS.test(input.text), JSON.stringify(input.text)).toBe(false);
            }
            for (const note of seen.notes) {
              expect(note.length).toBeLessThanOrEqual(500);
              expect(CONTROLS.test(note), JSON.stringify(note)).toBe(false);
            }
            for (const payload of seen.reports) {
              const r = parseStatusReport(payload);
              if (r && !r.probe && r.msg !== null) {
                expect(r.msg.length).toBeLessThanOrEqual(500);
                expect(CONTROLS.test(r.msg)).toBe(false);
              }
            }
            for (const t of seen.titles) expect(typeof t).toBe("string");
            expect(uncaught).toEqual([]);
          } finally {
            host.disposeTerm(id);
          }
        },
      ),
      { numRuns: 300 },
    );
  });

  test("a terminal tab's shell reports no command and the tab keeps running, whatever its output holds", async () => {
    const sessions: { onEvent: OnEvent; writes: string[] }[] = [];
    const client: PtyClient = {
      async spawn(_options, onEvent) {
        sessions.push({ onEvent, writes: [] });
        return { id: String(sessions.length), shell: "/bin/bash", cwd: "/p", pid: 1 };
      },
      async write(id, t) {
        sessions[Number(id) - 1]?.writes.push(t);
      },
      ack() {},
      async resize() {},
      async kill() {
        return { keptRunning: [] };
      },
      async stopKept() {
        return { stopped: [], keptRunning: [] };
      },
      async list() {
        return [];
      },
      async handoff() {
        return -1;
      },
      async adopt(id) {
        return { id, root: "/p", cwd: "/p", title: null, alive: true, workspace: null };
      },
    };
    setPtyClient(client);
    await fc.assert(
      fc.asyncProperty(fc.array(piece, { maxLength: 30 }), fc.array(fc.nat(), { maxLength: 8 }), async (pieces, cuts) => {
        const id = useTerminals.getState().create("/p", { select: false, unseen: true });
        for (let i = 0; i < 200 && useTerminals.getState().tabs[id]?.status === "starting"; i++) await new Promise((r) => setTimeout(r, 5));
        const tab = useTerminals.getState().tabs[id]!;
        expect(tab.status).toBe("running");
        const session = sessions[Number(tab.ptyId) - 1]!;
        // The output cannot know the session's key: it is a word made at random for this session.
        for (const c of chunks(render(pieces, newMarkKey()), cuts)) session.onEvent({ type: "data", data: c });
        await parsed(id);
        expect(lastCommandEnd(id).seq).toBe(0);
        expect(lastCommandStart(id).seq).toBe(0);
        expect(activityTrace(id)).not.toMatch(/commandEnd/);
        const now = useTerminals.getState().tabs[id]!;
        expect(now.status).toBe("running");
        expect(now.exitCode).toBeNull();
        if (now.message !== null) {
          expect(now.message.length).toBeLessThanOrEqual(500);
          expect(CONTROLS.test(now.message)).toBe(false);
        }
        // What the tab typed back to the shell is replies alone, the status probe's answer among them.
        for (const w of session.writes) {
          expect(CONTROL_KEYS.test(w), JSON.stringify(w)).toBe(false);
          expect(host.classifyInput(w) === "reply" || w === `${ESC}]7501;${PROBE_ANSWER}${ST}`, JSON.stringify(w)).toBe(true);
        }
        expect(uncaught).toEqual([]);
        await useTerminals.getState().close(id);
      }),
      { numRuns: 100 },
    );
  });
});
