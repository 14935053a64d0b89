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

const HUNK = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;
const GIT_HEADER = /^diff --git a\/(.*) b\/(.*)$/;
const META_PREFIXES = ["new file mode", "deleted file mode", "rename ", "similarity ", "old mode", "new mode"];

function headerPath(rest: string): string | null {
  const tab = rest.indexOf("\t");
  let p = tab >= 0 ? rest.slice(0, tab) : rest;
  if (p === "/dev/null") return null;
  if (p.startsWith("a/") || p.startsWith("b/")) p = p.slice(2);
  return p;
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
      // The greedy first group leaves the split at the last " b/".
      const m = GIT_HEADER.exec(line);
      if (m) {
        file.oldPath = m[1]!;
        file.newPath = m[2]!;
      }
      continue;
    }
    if (!file) {
      file = emptyFile();
      files.push(file);
    }
    const hunk = HUNK.exec(line);
    if (hunk) {
      oldNo = Number(hunk[1]);
      newNo = Number(hunk[2]);
      inHunk = true;
      file.lines.push({ kind: "hunk", text: line, oldNo: null, newNo: null });
      continue;
    }
    if (!inHunk) {
      if (line.startsWith("--- ")) file.oldPath = headerPath(line.slice(4));
      else if (line.startsWith("+++ ")) file.newPath = headerPath(line.slice(4));
      else if (line.startsWith("Binary files ") || line.startsWith("GIT binary patch")) {
        file.binary = true;
        file.lines.push({ kind: "note", text: BINARY_NOTE, oldNo: null, newNo: null });
      } else if (META_PREFIXES.some((p) => line.startsWith(p))) {
        file.lines.push({ kind: "meta", text: line, oldNo: null, newNo: null });
      }
      continue;
    }
    const first = line.charAt(0);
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
