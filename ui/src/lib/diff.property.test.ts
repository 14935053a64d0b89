// Diffs of files made at random, written out the way git writes them and made by git itself:
// whatever the files hold and whatever they are called, the parser gives back each file's
// names, every line with its numbers, and nothing a file's text could pass off as a line.
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import fc from "fast-check";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { parseUnifiedDiff, type DiffFile } from "./diff";

// Texts that look like the diff's own lines once a line marker is put before them.
const LOOKALIKES = [
  "diff --git a/x b/x", "--- a/x", "+++ b/x", "-- ", "++ b/y", "@@ -1 +1 @@", "@@ -1,2 +1,2 @@ f", "\\ No newline at end of file", "Binary files a/x and b/x differ",
  "rename from x", "new file mode 100644", "index 1..2", "", " ", "\t", "\r", "é", "+", "-", "\\",
];
const lineText = fc.oneof(fc.constantFrom(...LOOKALIKES), fc.string({ maxLength: 8 }).map((s) => s.replace(/\n/g, "")));
const NAME_PARTS = ["a", "b", "x b/y", " b/", "dir/", "é", "sp ace", "t\tab", 'q"', "back\\slash", "new\nline", "z.txt", "-", "@@"];
const pathArb = fc
  .array(fc.constantFrom(...NAME_PARTS), { minLength: 1, maxLength: 3 })
  .map((parts) => parts.join(""))
  .filter((p) => !p.startsWith("/") && !p.endsWith("/") && !p.includes("//") && !/(^|\/)\s|\s($|\/)/.test(p) && p.split("/").every((s) => s !== "" && s !== "." && s !== ".."));

// Quoting as git does it with core.quotepath off: a quote, a backslash or a control character
// makes the name quoted, with C escapes and octal bytes.
function gitQuote(name: string): string {
  // eslint-disable-next-line no-control-regex
  if (!/["\\\u0000-\u001f\u007f]/.test(name)) return name;
  const escapes: Record<string, string> = { "\x07": "\\a", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\v": "\\v", "\f": "\\f", "\r": "\\r", '"': '\\"', "\\": "\\\\" };
  let out = '"';
  for (const ch of name) {
    const code = ch.charCodeAt(0);
    out += escapes[ch] ?? (code < 0x20 || code === 0x7f ? "\\" + code.toString(8).padStart(3, "0") : ch);
  }
  return out + '"';
}

type Op = { kind: "ctx" | "add" | "del"; text: string };
type Model = { oldPath: string; newPath: string; kind: "modify" | "add" | "delete" | "rename"; hunks: Op[][]; noNewline: boolean };

const hunkArb = fc.array(fc.record({ kind: fc.constantFrom("ctx", "add", "del"), text: lineText }), { minLength: 1, maxLength: 6 }) as fc.Arbitrary<Op[]>;
const modelArb: fc.Arbitrary<Model> = fc
  .record({
    oldPath: pathArb,
    newPath: pathArb,
    kind: fc.constantFrom("modify", "add", "delete", "rename"),
    hunks: fc.array(hunkArb, { maxLength: 3 }),
    noNewline: fc.boolean(),
  })
  .map((m) => {
    const kind = m.kind as Model["kind"];
    // A new file adds every line, a deleted one removes every line.
    const only: Op["kind"] | null = kind === "add" ? "add" : kind === "delete" ? "del" : null;
    const hunks: Op[][] = only ? m.hunks.slice(0, 1).map((h) => h.map((op) => ({ ...op, kind: only }))) : m.hunks;
    return { ...m, kind, newPath: kind === "rename" ? m.newPath : m.oldPath, hunks: only && hunks.length === 0 ? [[{ kind: only, text: "x" }]] : hunks };
  });

function render(models: Model[]): string {
  let out = "";
  for (const m of models) {
    const tab = (p: string) => (p.includes(" ") ? "\t" : "");
    out += `diff --git ${gitQuote(`a/${m.oldPath}`)} ${gitQuote(`b/${m.newPath}`)}\n`;
    if (m.kind === "add") out += "new file mode 100644\n";
    if (m.kind === "delete") out += "deleted file mode 100644\n";
    if (m.kind === "rename") out += `similarity index 90%\nrename from ${gitQuote(m.oldPath)}\nrename to ${gitQuote(m.newPath)}\n`;
    if (m.hunks.length === 0) continue;
    out += "index 0000001..0000002 100644\n";
    out += m.kind === "add" ? "--- /dev/null\n" : `--- ${gitQuote(`a/${m.oldPath}`)}${tab(m.oldPath)}\n`;
    out += m.kind === "delete" ? "+++ /dev/null\n" : `+++ ${gitQuote(`b/${m.newPath}`)}${tab(m.newPath)}\n`;
    let oldAt = 1;
    let newAt = 1;
    m.hunks.forEach((ops, h) => {
      const olds = ops.filter((o) => o.kind !== "add").length;
      const news = ops.filter((o) => o.kind !== "del").length;
      const range = (at: number, n: number) => (n === 1 ? `${at}` : `${n === 0 ? at - 1 : at},${n}`);
      out += `@@ -${range(oldAt, olds)} +${range(newAt, news)} @@${h % 2 ? " fn()" : ""}\n`;
      ops.forEach((op, i) => {
        out += (op.kind === "ctx" ? " " : op.kind === "add" ? "+" : "-") + op.text + "\n";
        if (m.noNewline && h === m.hunks.length - 1 && i === ops.length - 1) out += "\\ No newline at end of file\n";
      });
      oldAt += olds + 3;
      newAt += news + 3;
    });
  }
  return out;
}

/** Text after a hunk as the hunk's own lines: "+" adds, "-" removes, anything else is context. */
const tailLines = (tail: string): Op[] =>
  tail.split("\n").slice(0, -1).map((l) => ({ kind: l.startsWith("+") ? "add" : l.startsWith("-") ? "del" : "ctx", text: l.slice(1) }));

/** The lines of a parsed file that belong to the files' texts, with their numbers. */
const content = (f: DiffFile) => f.lines.filter((l) => l.kind === "add" || l.kind === "del" || l.kind === "ctx");

describe("diffs made at random", () => {
  test("a diff written as git writes it reads back file by file and line by line", () => {
    fc.assert(
      fc.property(fc.array(modelArb, { minLength: 1, maxLength: 4 }), fc.constantFrom("", "-- \n2.43.0\n", "-- \n+not a line\n"), (models, tail) => {
        const files = parseUnifiedDiff(render(models) + tail);
        expect(files).toHaveLength(models.length);
        models.forEach((m, k) => {
          const f = files[k]!;
          expect([f.oldPath, f.newPath]).toEqual([m.kind === "add" && m.hunks.length ? null : m.oldPath, m.kind === "delete" && m.hunks.length ? null : m.newPath]);
          // A hunk runs to the next file header, so text after the last file's last hunk (a
          // mail signature) is read as more of that hunk's lines, by their first characters.
          const tailOps: Op[] = k === models.length - 1 && m.hunks.length ? tailLines(tail) : [];
          const ops = [...m.hunks.flat(), ...tailOps];
          expect(content(f).map((l) => [l.kind, l.text])).toEqual(ops.map((o) => [o.kind, o.text]));
          expect(f.additions).toBe(ops.filter((o) => o.kind === "add").length);
          expect(f.deletions).toBe(ops.filter((o) => o.kind === "del").length);
          expect(f.lines.filter((l) => l.kind === "hunk")).toHaveLength(m.hunks.length);
          expect(f.lines.filter((l) => l.kind === "note")).toHaveLength(m.noNewline && m.hunks.length ? 1 : 0);
          // Numbers run on by one within a hunk on each side.
          let oldAt = 1;
          let newAt = 1;
          for (const l of f.lines) {
            if (l.kind === "hunk") {
              const h = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/.exec(l.text)!;
              // Each counter starts at its side's start, even a side of no lines ("+0,0"),
              // where only text after the hunk's counted lines can be numbered.
              oldAt = Number(h[1]);
              newAt = Number(h[3]);
            }
            if (l.kind === "del" || l.kind === "ctx") expect(l.oldNo).toBe(oldAt++);
            if (l.kind === "add" || l.kind === "ctx") expect(l.newNo).toBe(newAt++);
          }
        });
      }),
      {
        numRuns: 300,
        // Found before: a mail signature after the last hunk, and the same after a removed
        // file's only hunk; a name holding a quote came back still quoted.
        examples: [
          [[{ oldPath: "a", newPath: "a", kind: "modify", hunks: [[{ kind: "ctx", text: "" }]], noNewline: false }], "-- \n+not a line\n"],
          [[{ oldPath: "a", newPath: "a", kind: "delete", hunks: [[{ kind: "del", text: "x" }]], noNewline: false }], "-- \n+not a line\n"],
          [[{ oldPath: 'q"', newPath: "x b/y", kind: "rename", hunks: [], noNewline: false }], ""],
        ],
      },
    );
  });

  test("any text parses without failing, and every numbered line is counted", () => {
    const piece = fc.oneof(lineText, fc.constantFrom("diff --git a/x b/x", "@@ -3,2 +4 @@", "@@ -0,0 +1,3 @@", "+a", "-b", " c", "\\ x", "--- a/q", "+++ /dev/null"));
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 30 }), (rows) => {
        const files = parseUnifiedDiff(rows.join("\n"));
        for (const f of files) {
          expect(f.additions).toBe(f.lines.filter((l) => l.kind === "add").length);
          expect(f.deletions).toBe(f.lines.filter((l) => l.kind === "del").length);
        }
      }),
      { numRuns: 300 },
    );
  });
});

describe("diffs git makes of files made at random", () => {
  let repo = "";
  const git = (...args: string[]) =>
    execFileSync("git", ["-c", "core.quotepath=false", "-c", "color.ui=false", ...args], {
      cwd: repo,
      encoding: "utf8",
      env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: repo, GIT_CONFIG_NOSYSTEM: "1", GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@t", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@t" },
    });
  beforeAll(() => {
    repo = mkdtempSync(join(tmpdir(), "kivo-diff-"));
    git("init", "-q");
  });
  afterAll(() => rmSync(repo, { recursive: true, force: true }));

  const fileText = fc.array(lineText.map((t) => t.replace(/\r/g, "")), { maxLength: 8 }).map((lines) => lines.join("\n"));
  // Files before and after: names, old text (null: not there) and new text (null: removed).
  const changeArb = fc.uniqueArray(fc.tuple(pathArb, fc.option(fileText), fc.option(fileText)), { minLength: 1, maxLength: 3, selector: ([p]) => p.split("/")[0] });

  test("the lines of each file's diff are its old and its new text", () => {
    fc.assert(
      fc.property(changeArb, (changes) => {
        git("rm", "-rq", "--cached", "--ignore-unmatch", ".");
        for (const entry of readdirSync(repo)) if (entry !== ".git") rmSync(join(repo, entry), { recursive: true, force: true });
        const write = (all: [string, string | null][]) => {
          for (const [p, text] of all) {
            const at = join(repo, p);
            if (text === null) rmSync(at, { force: true });
            else {
              mkdirSync(dirname(at), { recursive: true });
              writeFileSync(at, text);
            }
          }
        };
        write(changes.map(([p, before]) => [p, before]));
        git("add", "-A");
        git("commit", "-q", "--allow-empty", "--no-verify", "-m", "before");
        write(changes.map(([p, , after]) => [p, after]));
        git("add", "-A");
        const text = git("diff", "--cached", "--no-ext-diff", "--no-textconv", "--no-renames", "-U100000");
        const files = parseUnifiedDiff(text);
        const changed = changes.filter(([, before, after]) => before !== after);
        const lines = (t: string | null) => (t === null || t === "" ? [] : t.replace(/\n$/, "").split("\n"));
        for (const [p, before, after] of changed) {
          const f = files.find((x) => (x.newPath ?? x.oldPath) === p);
          expect(f, `${JSON.stringify(p)} in ${JSON.stringify(text)}`).toBeDefined();
          if (f!.binary) continue;
          const rows = content(f!);
          expect(rows.filter((l) => l.kind !== "add").map((l) => l.text)).toEqual(lines(before));
          expect(rows.filter((l) => l.kind !== "del").map((l) => l.text)).toEqual(lines(after));
          expect(rows.filter((l) => l.kind !== "add").map((l) => l.oldNo)).toEqual(lines(before).map((_, i) => i + 1));
          expect(rows.filter((l) => l.kind !== "del").map((l) => l.newNo)).toEqual(lines(after).map((_, i) => i + 1));
        }
      }),
      // Found before: a new file whose name holds a quote was missed.
      { numRuns: 25, examples: [[[['q"', null, ""]]]] },
    );
  });
});
