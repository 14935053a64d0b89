/**
 * The tree of a project's listing as the files view draws it: entries nested under their
 * folders, each level with its folders first, then by name as people read names (letter
 * case and accents aside, runs of digits by their value: "file2" before "file10").
 */
import type { ListEntry } from "../native";

export interface TreeNode {
  entry: ListEntry;
  children: TreeNode[];
}

const NAME_ORDER: Intl.CollatorOptions = { numeric: true, sensitivity: "base" };

// Whether a collation reads names as the tree wants them: "a" and "A" alike, "e" and "é" alike,
// "2" before "10". The machine's bare C locale gives a byte-order collation that ignores
// neither case nor accents even when asked to, so that one is passed over.
const readsNames = (c: Intl.Collator) => c.compare("a", "A") === 0 && c.compare("e", "é") === 0 && c.compare("file2", "file10") < 0;

/** Names without case or accents, compared with runs of digits by their value: the order when no collation reads names. */
export function foldedCompare(a: string, b: string): number {
  const fold = (s: string) => s.normalize("NFD").replace(/\p{M}+/gu, "").toLowerCase();
  const x = fold(a).match(/\d+|\D+/g) ?? [];
  const y = fold(b).match(/\d+|\D+/g) ?? [];
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const p = x[i]!;
    const q = y[i]!;
    if (p === q) continue;
    if (/^\d/.test(p) && /^\d/.test(q)) {
      const u = p.replace(/^0+/, "");
      const v = q.replace(/^0+/, "");
      if (u.length !== v.length) return u.length - v.length;
      if (u !== v) return u < v ? -1 : 1;
      continue;
    }
    return p < q ? -1 : 1;
  }
  return x.length - y.length;
}

/**
 * The name order of the tree for the given default locale: its collation when that ignores case
 * and accents, else English's, else the folded comparison.
 */
export function nameOrder(locale?: string): (a: string, b: string) => number {
  if (typeof Intl !== "undefined") {
    for (const l of [locale, "en"]) {
      const c = new Intl.Collator(l, NAME_ORDER);
      if (readsNames(c)) return c.compare;
    }
  }
  return foldedCompare;
}

const byName = nameOrder();

const parentOf = (path: string) => (path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "");

function sortLevel(nodes: TreeNode[]): void {
  nodes.sort((a, b) => Number(b.entry.isDir) - Number(a.entry.isDir) || byName(a.entry.name, b.entry.name) || (a.entry.name < b.entry.name ? -1 : a.entry.name > b.entry.name ? 1 : 0));
  for (const n of nodes) if (n.children.length) sortLevel(n.children);
}

/** Nests entries by parent path; an entry whose parent is not listed is a top-level node. */
export function buildTree(entries: readonly ListEntry[]): TreeNode[] {
  const byPath = new Map<string, TreeNode>();
  for (const entry of entries) byPath.set(entry.path, { entry, children: [] });
  const top: TreeNode[] = [];
  for (const node of byPath.values()) {
    const parent = byPath.get(parentOf(node.entry.path));
    if (parent && parent !== node && parent.entry.isDir) parent.children.push(node);
    else top.push(node);
  }
  sortLevel(top);
  return top;
}

/** The entries in the order the tree shows them, depth first. */
export function treeOrder(entries: readonly ListEntry[]): ListEntry[] {
  const out: ListEntry[] = [];
  const walk = (nodes: TreeNode[]) => {
    for (const n of nodes) {
      out.push(n.entry);
      walk(n.children);
    }
  };
  walk(buildTree(entries));
  return out;
}
