/** Unified diff text to files and typed lines; pure, never throws. */

export type DiffLineKind = "hunk" | "add" | "del" | "ctx" | "note" | "meta" | "file";

export interface DiffLine {
  kind: DiffLineKind;
  text: string;
  oldNo: number | null;
  newNo: number | null;
  /** Unchanged context the viewer put back between hunks; not part of the diff itself. */
  expanded?: boolean;
}

export interface DiffFile {
  oldPath: string | null;
  newPath: string | null;
  binary: boolean;
  additions: number;
  deletions: number;
  lines: DiffLine[];
}

export const BINARY_NOTE = "Binary file — no text diff";
/**
 * How the back end says it did not compare a file (a host without patch text whose file is
 * too large to diff here): the sentence stands after the file's header, in place of hunks,
 * and is the one thing the pane can tell of that file.
 */
export const NOT_COMPARED_PREFIX = "Diff too large to compute here: ";

const HUNK = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;
const META_PREFIXES = ["new file mode", "deleted file mode", "rename ", "similarity ", "old mode", "new mode"];
const C_ESCAPES: Record<string, string> = { a: "\x07", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t", v: "\v", '"': '"', "\\": "\\" };

/**
 * A path as git writes it: names holding a quote, a backslash or a control character are
 * quoted C-style (octal bytes for the rest, UTF-8 when put together). The value is the name
 * and what follows it; null when the quotes are not closed.
 */
function unquote(text: string): { path: string; rest: string } | null {
  if (!text.startsWith('"')) return null;
  const bytes: number[] = [];
  const push = (s: string) => bytes.push(...new TextEncoder().encode(s));
  for (let i = 1; i < text.length; i++) {
    const c = text[i]!;
    if (c === '"') return { path: new TextDecoder().decode(new Uint8Array(bytes)), rest: text.slice(i + 1) };
    if (c !== "\\") {
      push(c);
      continue;
    }
    const next = text[i + 1] ?? "";
    const octal = /^[0-3][0-7]{2}/.exec(text.slice(i + 1, i + 4));
    if (octal) {
      bytes.push(parseInt(octal[0], 8));
      i += 3;
    } else if (next in C_ESCAPES) {
      push(C_ESCAPES[next]!);
      i += 1;
    } else return null;
  }
  return null;
}

function stripSide(p: string): string {
  return p.startsWith("a/") || p.startsWith("b/") ? p.slice(2) : p;
}

function headerPath(rest: string): string | null {
  const quoted = unquote(rest);
  if (quoted) return quoted.path === "/dev/null" ? null : stripSide(quoted.path);
  const tab = rest.indexOf("\t");
  const p = tab >= 0 ? rest.slice(0, tab) : rest;
  if (p === "/dev/null") return null;
  return stripSide(p);
}

/**
 * The two paths of a "diff --git" line. Unquoted names are split where both halves name the
 * same file (the usual case, and the only one that is certain when a name holds " b/"); a
 * rename's own lines give its paths exactly and come after.
 */
function gitHeaderPaths(rest: string): [string, string] | null {
  const first = unquote(rest);
  if (first) {
    const tail = first.rest.startsWith(" ") ? first.rest.slice(1) : first.rest;
    const second = unquote(tail);
    const newPath = second ? second.path : tail;
    if (!first.path.startsWith("a/") || !newPath.startsWith("b/")) return null;
    return [first.path.slice(2), newPath.slice(2)];
  }
  if (!rest.startsWith("a/")) return null;
  const name = rest.slice(2);
  const quotedSecond = name.indexOf(' "b/');
  if (quotedSecond >= 0) {
    const second = unquote(name.slice(quotedSecond + 1));
    if (second && second.rest === "") return [name.slice(0, quotedSecond), second.path.slice(2)];
  }
  // "a/X b/X" is 2 + 2n + 3 characters long: the middle is the one split with equal halves.
  if ((name.length - 3) % 2 === 0) {
    const half = (name.length - 3) / 2;
    if (name.slice(half, half + 3) === " b/" && name.slice(0, half) === name.slice(half + 3)) return [name.slice(0, half), name.slice(half + 3)];
  }
  const at = name.lastIndexOf(" b/");
  return at < 0 ? null : [name.slice(0, at), name.slice(at + 3)];
}

/** The path named on a "rename from"/"copy to" line, quoted or not. */
function metaPath(rest: string): string {
  return unquote(rest)?.path ?? rest;
}

function emptyFile(): DiffFile {
  return { oldPath: null, newPath: null, binary: false, additions: 0, deletions: 0, lines: [] };
}

export function parseUnifiedDiff(text: string): DiffFile[] {
  const files: DiffFile[] = [];
  if (!text) return files;
  const rows = text.split("\n");
  if (rows.length > 0 && rows[rows.length - 1] === "") rows.pop();
  let file: DiffFile | null = null;
  let inHunk = false;
  let oldNo = 0;
  let newNo = 0;
  for (const line of rows) {
    if (line.startsWith("diff --git ") || line.startsWith("diff --cc ") || line.startsWith("diff --combined ")) {
      file = emptyFile();
      files.push(file);
      inHunk = false;
      const paths = line.startsWith("diff --git ") ? gitHeaderPaths(line.slice("diff --git ".length)) : null;
      if (paths) [file.oldPath, file.newPath] = paths;
      continue;
    }
    if (!file) {
      file = emptyFile();
      files.push(file);
    }
    const hunk = HUNK.exec(line);
    if (hunk) {
      oldNo = Number(hunk[1]);
      newNo = Number(hunk[3]);
      inHunk = true;
      file.lines.push({ kind: "hunk", text: line, oldNo: null, newNo: null });
      continue;
    }
    // A hunk runs to the next file or hunk header: text after its counted lines (a mail
    // signature, say) is still read as lines of the hunk, never as header lines.
    const first = line.charAt(0);
    if (!inHunk) {
      if (line.startsWith("--- ")) file.oldPath = headerPath(line.slice(4));
      else if (line.startsWith("+++ ")) file.newPath = headerPath(line.slice(4));
      else if (line.startsWith("Binary files ") || line.startsWith("GIT binary patch")) {
        file.binary = true;
        file.lines.push({ kind: "note", text: BINARY_NOTE, oldNo: null, newNo: null });
      } else if (line.startsWith(NOT_COMPARED_PREFIX)) {
        file.lines.push({ kind: "note", text: line, oldNo: null, newNo: null });
      } else {
        // A rename's or copy's own lines name its paths exactly; only the listed kinds of
        // header line are shown, every other one is left out.
        if (line.startsWith("rename from ") || line.startsWith("copy from ")) file.oldPath = metaPath(line.slice(line.indexOf(" from ") + 6));
        else if (line.startsWith("rename to ") || line.startsWith("copy to ")) file.newPath = metaPath(line.slice(line.indexOf(" to ") + 4));
        if (META_PREFIXES.some((p) => line.startsWith(p))) file.lines.push({ kind: "meta", text: line, oldNo: null, newNo: null });
      }
      continue;
    }
    if (first === "+") {
      file.additions += 1;
      file.lines.push({ kind: "add", text: line.slice(1), oldNo: null, newNo: newNo++ });
    } else if (first === "-") {
      file.deletions += 1;
      file.lines.push({ kind: "del", text: line.slice(1), oldNo: oldNo++, newNo: null });
    } else if (first === "\\") {
      file.lines.push({ kind: "note", text: line.slice(2), oldNo: null, newNo: null });
    } else {
      file.lines.push({ kind: "ctx", text: line.slice(1), oldNo: oldNo++, newNo: newNo++ });
    }
  }
  return files;
}

/** The lines the pane shows: several files get a heading line each. */
export function flattenFiles(files: DiffFile[]): { lines: DiffLine[]; additions: number; deletions: number } {
  let additions = 0;
  let deletions = 0;
  const lines: DiffLine[] = [];
  for (const f of files) {
    additions += f.additions;
    deletions += f.deletions;
    if (files.length > 1) lines.push({ kind: "file", text: f.newPath ?? f.oldPath ?? "", oldNo: null, newNo: null });
    lines.push(...f.lines);
  }
  return { lines, additions, deletions };
}

/**
 * The text a copy of the diff puts on the clipboard: line texts only, never
 * numbers or markers. `parts` gives, per touched line, the selected slice of
 * its text (undefined for the whole text).
 */
export function copyText(lines: DiffLine[], selection: "all" | { index: number; start?: number; end?: number }[]): string {
  if (selection === "all") {
    return lines
      .filter((l) => l.kind === "add" || l.kind === "del" || l.kind === "ctx")
      .map((l) => l.text)
      .join("\n");
  }
  return selection
    .map(({ index, start, end }) => {
      const l = lines[index];
      return l ? l.text.slice(start ?? 0, end ?? l.text.length) : "";
    })
    .join("\n");
}
