/**
 * The changed-files list of an open pull request as rows: grouped by folder (each folder's own
 * files under its header) or as a tree (folders first, chains of single sub-folders as one
 * "a/b" row), filtered by a text, and the viewed marks they sum up. The j/k order is the order
 * of the file rows.
 */
import { parseForgeError } from "../model";
import type { PrFile } from "../client";

export type FilesView = "list" | "tree";

export type FileRow =
  | { kind: "folder"; path: string; label: string; depth: number; files: PrFile[]; open: boolean }
  | { kind: "file"; file: PrFile; depth: number };

const dirOf = (p: string) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");
const nameOf = (p: string) => p.slice(p.lastIndexOf("/") + 1);
const byName = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** The files whose path holds the filter text, ignoring case. */
export function filterFiles(files: PrFile[], filter: string): PrFile[] {
  const f = filter.trim().toLowerCase();
  return f ? files.filter((x) => x.path.toLowerCase().includes(f)) : files;
}

interface Node {
  path: string;
  folders: Map<string, Node>;
  files: PrFile[];
}

function treeOf(files: PrFile[]): Node {
  const root: Node = { path: "", folders: new Map(), files: [] };
  for (const f of files) {
    let at = root;
    const parts = f.path.split("/");
    for (let i = 0; i < parts.length - 1; i++) {
      const name = parts[i]!;
      let next = at.folders.get(name);
      if (!next) {
        next = { path: at.path ? `${at.path}/${name}` : name, folders: new Map(), files: [] };
        at.folders.set(name, next);
      }
      at = next;
    }
    at.files.push(f);
  }
  return root;
}

function allBelow(n: Node, out: PrFile[] = []): PrFile[] {
  out.push(...n.files);
  for (const c of n.folders.values()) allBelow(c, out);
  return out;
}

/**
 * The rows to draw. In tree mode a folder is shown open unless its path is in `collapsed`;
 * while filtering everything is open. List mode has one header per folder holding files.
 */
export function fileRows(files: PrFile[], view: FilesView, collapsed: ReadonlySet<string>, filtering: boolean): FileRow[] {
  const rows: FileRow[] = [];
  if (view === "list") {
    const groups = new Map<string, PrFile[]>();
    for (const f of files) {
      const d = dirOf(f.path);
      groups.set(d, [...(groups.get(d) ?? []), f]);
    }
    for (const d of [...groups.keys()].sort(byName)) {
      const list = groups.get(d)!.slice().sort((a, b) => byName(a.path, b.path));
      if (d) rows.push({ kind: "folder", path: d, label: d, depth: 0, files: list, open: true });
      for (const f of list) rows.push({ kind: "file", file: f, depth: d ? 1 : 0 });
    }
    return rows;
  }
  const walk = (n: Node, depth: number) => {
    for (const name of [...n.folders.keys()].sort(byName)) {
      let child = n.folders.get(name)!;
      let label = name;
      // A folder holding only one folder is drawn together with it.
      while (child.files.length === 0 && child.folders.size === 1) {
        const [[sub, only]] = [...child.folders];
        label = `${label}/${sub}`;
        child = only!;
      }
      const open = filtering || !collapsed.has(child.path);
      rows.push({ kind: "folder", path: child.path, label, depth, files: allBelow(child), open });
      if (open) walk(child, depth + 1);
    }
    for (const f of n.files.slice().sort((a, b) => byName(nameOf(a.path), nameOf(b.path)))) rows.push({ kind: "file", file: f, depth });
  };
  walk(treeOf(files), 0);
  return rows;
}

/** Every folder of the tree that can collapse, for "Collapse all folders". */
export function treeFolders(files: PrFile[]): string[] {
  return fileRows(files, "tree", new Set(), true).filter((r) => r.kind === "folder").map((r) => r.path);
}

/** The folders holding a file, so selecting the file opens them. */
export function foldersOf(path: string): string[] {
  const parts = path.split("/").slice(0, -1);
  return parts.map((_, i) => parts.slice(0, i + 1).join("/"));
}

/** A folder's box: checked when all its files are viewed, half when some are. */
export function folderMark(files: PrFile[]): "all" | "some" | "none" {
  const n = files.filter((f) => f.viewed === "viewed").length;
  return n === 0 ? "none" : n === files.length ? "all" : "some";
}

/** The folder box's tooltip. */
export function folderTitle(folder: string, files: PrFile[], view: FilesView): string {
  const count = `${files.length} ${files.length === 1 ? "file" : "files"}`;
  const as = folderMark(files) === "all" ? "not viewed" : "viewed";
  if (view === "list") return `Mark the ${count} directly in ${folder} as ${as} — files directly in this folder; use Tree view for sub-folders`;
  return `Mark the ${count} of ${folder} as ${as}`;
}

/** "{viewed} / {total} viewed". */
export function viewedProgress(files: PrFile[]): { viewed: number; total: number; text: string } {
  const viewed = files.filter((f) => f.viewed === "viewed").length;
  return { viewed, total: files.length, text: `${viewed} / ${files.length} viewed` };
}

/** The files a many-file tick changes: those not already at the target. */
export function viewedCandidates(files: PrFile[], on: boolean): PrFile[] {
  return files.filter((f) => (on ? f.viewed !== "viewed" : f.viewed !== "unviewed"));
}

/**
 * The notice after a many-file tick, or null when nothing was refused: every candidate refused
 * reads as one failure, some of them as a count.
 */
export function viewedFailureText(refused: number, candidates: number, error: string | null): string | null {
  if (refused === 0) return null;
  const reason = error ? parseForgeError(error).message : "the code host refused them";
  if (refused >= candidates) return `Could not update viewed state: ${reason}`;
  return `${refused} of ${candidates} files not updated: ${reason}`;
}

/**
 * The files with their comment counts taken from the conversations read with them: a file that
 * has conversations counts their comments, one without any keeps the count the host gave.
 */
export function withCounts(files: PrFile[], threads: { path: string | null; comments: unknown[] }[]): PrFile[] {
  const counts = new Map<string, number>();
  for (const t of threads) if (t.path !== null) counts.set(t.path, (counts.get(t.path) ?? 0) + t.comments.length);
  return files.map((f) => ({ ...f, comments: counts.get(f.path) ?? f.comments ?? 0 }));
}

export const STATUS_LETTER: Record<string, string> = { added: "A", modified: "M", deleted: "D", renamed: "R", copied: "C" };
