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

const collator = typeof Intl !== "undefined" ? new Intl.Collator(undefined, { numeric: true, sensitivity: "base" }) : null;
const byName = (a: string, b: string) => (collator ? collator.compare(a, b) : a < b ? -1 : a > b ? 1 : 0);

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
