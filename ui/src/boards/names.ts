// Board hierarchy without an index file: boards contain the boards their file
// cards point at, and a folder whose main board carries the folder's name is
// a bundle. Also the naming rules of boards and the renaming of a board.

import { parseBoard, type BoardDoc } from "./doc";
import { boardsEnv } from "./env";
import { useBoardDocs } from "./store";
import { baseName, parentPath, resolveTypedPath } from "./refs";

export interface ListedFile {
  path: string;
  isDir?: boolean;
}

const CANVAS = /\.canvas$/i;
// Characters that file systems or shells treat specially, and control characters (C0, DEL and C1).
// eslint-disable-next-line no-control-regex
const UNSAFE_NAME_CHARS = /[\\/:*?"<>|\u0000-\u001f\u007f-\u009f]/g;

/** A name made safe for a file or folder: "" when nothing usable is left. */
export function cleanName(name: string): string {
  return name
    .replace(UNSAFE_NAME_CHARS, "-")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/^[.\s]+/, "");
}

/** folder/N/N.canvas for the cleaned name N ("Untitled" when nothing is left). */
export function subBoardPath(folder: string, name: string): string {
  const n = cleanName(name) || "Untitled";
  return folder ? `${folder}/${n}/${n}.canvas` : `${n}/${n}.canvas`;
}

// One rule for what a board is, shared with the window's own stores.
export { isBoardPath } from "../shell/paths";

export function boardDisplayName(path: string): string {
  return baseName(path).replace(CANVAS, "");
}

/** The boards directly in each folder of a listing ("" is the project root). */
export function boardsByFolder(files: readonly ListedFile[]): Map<string, string[]> {
  const index = new Map<string, string[]>();
  for (const f of files) {
    if (f.isDir || !CANVAS.test(f.path)) continue;
    const folder = parentPath(f.path);
    const list = index.get(folder);
    if (list) list.push(f.path);
    else index.set(folder, [f.path]);
  }
  return index;
}

/**
 * The board of a folder with the given file name before its extension: the extension in any
 * letter case, as a board is recognised (F/F.Canvas is F's own board too); the lower-case
 * spelling first when a case-sensitive file system holds both.
 */
function boardNamed(boards: readonly string[], stem: string): string | undefined {
  return boards.find((b) => b === `${stem}.canvas`) ?? boards.find((b) => b.replace(CANVAS, "") === stem);
}

/** The main board of a folder: F/F.canvas, else F/index.canvas, else its only board. */
export function mainBoardOf(folder: string, index: Map<string, string[]>): string | null {
  const boards = index.get(folder) ?? [];
  const own = folder !== "" ? boardNamed(boards, `${folder}/${baseName(folder)}`) : undefined;
  if (own) return own;
  const idx = boardNamed(boards, folder === "" ? "index" : `${folder}/index`);
  if (idx) return idx;
  return boards.length === 1 ? boards[0] : null;
}

export function isBundleBoard(board: string, index: Map<string, string[]>): boolean {
  const folder = parentPath(board);
  return folder !== "" && mainBoardOf(folder, index) === board;
}

export function currentBoardName(board: string, index: Map<string, string[]>): string {
  return isBundleBoard(board, index) ? baseName(parentPath(board)) : boardDisplayName(board);
}

/** The distinct project boards that a board's file cards point at, in card order. */
export function subBoardLinks(board: string, doc: BoardDoc, root: string): string[] {
  const out: string[] = [];
  for (const node of doc.nodes) {
    if (node.type !== "file" || typeof node.file !== "string") continue;
    const r = resolveTypedPath(node.file, { root });
    if (r.kind !== "project" || !CANVAS.test(r.rel) || r.rel === board || out.includes(r.rel)) continue;
    out.push(r.rel);
  }
  return out;
}

/** The inferred parent of a bundle board, or null. */
export function parentBoardOf(board: string, index: Map<string, string[]>): string | null {
  if (!isBundleBoard(board, index)) return null;
  const g = parentPath(parentPath(board));
  if (g !== "") {
    const main = mainBoardOf(g, index);
    if (main && main !== board) return main;
  }
  const others = (index.get(g) ?? []).filter((b) => b !== board);
  return others.length === 1 ? others[0] : null;
}

export interface BoardTreeNode {
  board: string;
  children: BoardTreeNode[];
}

const depth = (path: string) => path.split("/").length;
const byDepthThenPath = (a: string, b: string) => depth(a) - depth(b) || (a < b ? -1 : a > b ? 1 : 0);

export function buildBoardTree(boards: readonly string[], links: (board: string) => readonly string[], parentOf: (board: string) => string | null): BoardTreeNode[] {
  const known = new Set(boards);
  const children = new Map<string, string[]>(boards.map((b) => [b, []]));
  const incoming = new Map<string, number>(boards.map((b) => [b, 0]));
  for (const a of boards) {
    for (const b of links(a)) {
      if (b === a || !known.has(b)) continue;
      const list = children.get(a)!;
      if (list.includes(b)) continue;
      list.push(b);
      incoming.set(b, incoming.get(b)! + 1);
    }
  }
  for (const b of boards) {
    if (incoming.get(b)! > 0) continue;
    const p = parentOf(b);
    if (p && p !== b && known.has(p) && !children.get(p)!.includes(b)) {
      children.get(p)!.push(b);
      incoming.set(b, incoming.get(b)! + 1);
    }
  }
  for (const list of children.values()) list.sort(byDepthThenPath);
  const placed = new Set<string>();
  const walk = (root: string): BoardTreeNode => {
    const top: BoardTreeNode = { board: root, children: [] };
    placed.add(root);
    const queue: BoardTreeNode[] = [top];
    while (queue.length > 0) {
      const node = queue.shift()!;
      for (const child of children.get(node.board) ?? []) {
        if (placed.has(child)) continue;
        placed.add(child);
        const item = { board: child, children: [] };
        node.children.push(item);
        queue.push(item);
      }
    }
    return top;
  };
  const sorted = [...boards].sort(byDepthThenPath);
  const roots: BoardTreeNode[] = [];
  for (const b of sorted) if (incoming.get(b) === 0 && !placed.has(b)) roots.push(walk(b));
  for (const b of sorted) if (!placed.has(b)) roots.push(walk(b));
  roots.sort((a, b) => byDepthThenPath(a.board, b.board));
  return roots;
}

/** Reads every board of a project (open ones from memory) and builds the tree. */
export async function readBoardTree(root: string, files: readonly ListedFile[]): Promise<BoardTreeNode[]> {
  const index = boardsByFolder(files);
  const boards = [...index.values()].flat();
  const links = new Map<string, string[]>();
  const docs = useBoardDocs.getState().docs;
  for (const board of boards) {
    const open = docs[`${root}//${board}`];
    let doc: BoardDoc | null = open && open.status === "ready" ? open.data : null;
    if (!doc) {
      try {
        doc = parseBoard(await boardsEnv.files.readText(root, board));
      } catch {
        doc = null;
      }
    }
    links.set(board, doc ? subBoardLinks(board, doc, root) : []);
  }
  return buildBoardTree(boards, (b) => links.get(b) ?? [], (b) => parentBoardOf(b, index));
}

const trails = new Map<string, Map<string, string[]>>();

export function recordTrails(root: string, tree: readonly BoardTreeNode[]): void {
  const map = new Map<string, string[]>();
  const visit = (node: BoardTreeNode, above: string[]) => {
    map.set(node.board, above);
    for (const child of node.children) visit(child, [...above, node.board]);
  };
  for (const node of tree) visit(node, []);
  trails.set(root, map);
}

export function trailOf(root: string, board: string): string[] {
  return trails.get(root)?.get(board) ?? [];
}

export function hasTrail(root: string, board: string): boolean {
  return trails.get(root)?.has(board) ?? false;
}

export function trailInTree(tree: readonly BoardTreeNode[], board: string): string[] | null {
  const search = (nodes: readonly BoardTreeNode[], above: string[]): string[] | null => {
    for (const node of nodes) {
      if (node.board === board) return above;
      const found = search(node.children, [...above, node.board]);
      if (found) return found;
    }
    return null;
  };
  return search(tree, []);
}

export function invalidBoardName(name: string): string | null {
  if (name === "") return "Enter a name";
  if (/[/\\:]/.test(name)) return "Name cannot contain / \\ :";
  if (/^\.+$/.test(name)) return "Enter a valid name";
  return null;
}

export function boardNameInput(text: string): string {
  return text.trim().replace(/\.canvas$/i, "").trim();
}

export class RenameRefused extends Error {}

export interface RenameResult {
  from: string;
  to: string;
  bundle: boolean;
  relinked: number;
}

/** Renames a board, or a bundle's folder and board. Refusals throw `RenameRefused`. */
export async function renameBoard(root: string, board: string, input: string, files: readonly ListedFile[], options: { quiet?: boolean } = {}): Promise<RenameResult | null> {
  const name = boardNameInput(input);
  const problem = invalidBoardName(name);
  if (problem) throw new RenameRefused(problem);
  const index = boardsByFolder(files);
  const bundle = isBundleBoard(board, index);
  if (name === currentBoardName(board, index)) return { from: board, to: board, bundle, relinked: 0 };
  const lower = (s: string) => s.toLowerCase();
  const existing = new Set(files.map((f) => lower(f.path)));
  const quiet = options.quiet ?? false;
  if (bundle) {
    const f = parentPath(board);
    const g = parentPath(f);
    const fileName = `${name}.canvas`;
    const clash = files.find((x) => !x.isDir && parentPath(x.path) === f && lower(baseName(x.path)) === lower(fileName) && x.path !== board);
    if (clash) throw new RenameRefused(`${baseName(f)} already contains a board named ${fileName}`);
    const newFolder = g ? `${g}/${name}` : name;
    if (existing.has(lower(newFolder)) && lower(newFolder) !== lower(f)) throw new RenameRefused(`${newFolder} already exists`);
    const first = await boardsEnv.renamePath(root, f, newFolder, { quiet });
    if (!first.ok) return null;
    let relinked = first.relinked;
    const movedBoard = `${newFolder}/${baseName(board)}`;
    const target = `${newFolder}/${fileName}`;
    if (movedBoard !== target) {
      const second = await boardsEnv.renamePath(root, movedBoard, target, { quiet });
      if (!second.ok) {
        await boardsEnv.renamePath(root, newFolder, f, { quiet: true });
        return null;
      }
      relinked += second.relinked;
    }
    return { from: board, to: target, bundle: true, relinked };
  }
  const folder = parentPath(board);
  const target = folder ? `${folder}/${name}.canvas` : `${name}.canvas`;
  if (existing.has(lower(target)) && lower(target) !== lower(board)) throw new RenameRefused(`${target} already exists`);
  const moved = await boardsEnv.renamePath(root, board, target, { quiet });
  if (!moved.ok) return null;
  return { from: board, to: target, bundle: false, relinked: moved.relinked };
}
