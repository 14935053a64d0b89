/** The repository tree of a project: rows in tree order, folding, and the "All repositories" line. */
import type { RepoInfo, RepoKind } from "./types";

export interface TreeRow {
  repo: RepoInfo;
  /** Nesting in the tree (0 for the top), from the parents actually listed. */
  depth: number;
  hasChildren: boolean;
  collapsed: boolean;
  /** The changes inside the subtree a collapsed row hides; 0 when open. */
  hiddenChanges: number;
}

// Numeric so that "lib2" comes before "lib10"; base sensitivity ignores case and accents.
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export const KIND_NAMES: Record<RepoKind, string> = { root: "Repository", submodule: "Submodule", nested: "Nested repository" };

/**
 * The rows shown for a project's repositories: each repository under its parent, siblings by
 * path, and nothing below a collapsed row. A parent that is not in the list (or a loop of
 * parents, which a sound back end never answers) puts the repository at the top.
 */
export function treeRows(repos: readonly RepoInfo[], collapsed: Readonly<Record<string, boolean>>): TreeRow[] {
  const paths = new Set(repos.map((r) => r.path));
  const children = new Map<string | null, RepoInfo[]>();
  const topOf = (r: RepoInfo) => (r.parent !== null && r.parent !== r.path && paths.has(r.parent) ? r.parent : null);
  for (const r of repos) {
    const key = topOf(r);
    const list = children.get(key);
    if (list) list.push(r);
    else children.set(key, [r]);
  }
  for (const list of children.values()) list.sort((a, b) => collator.compare(a.path, b.path));

  const rows: TreeRow[] = [];
  const placed = new Set<string>();
  const subtreeChanges = (path: string, seen: Set<string>): number => {
    let n = 0;
    for (const c of children.get(path) ?? []) {
      if (seen.has(c.path)) continue;
      seen.add(c.path);
      n += c.changed + subtreeChanges(c.path, seen);
    }
    return n;
  };
  const walk = (r: RepoInfo, depth: number) => {
    if (placed.has(r.path)) return;
    placed.add(r.path);
    const kids = children.get(r.path) ?? [];
    const isCollapsed = kids.length > 0 && collapsed[r.path] === true;
    rows.push({ repo: r, depth, hasChildren: kids.length > 0, collapsed: isCollapsed, hiddenChanges: isCollapsed ? subtreeChanges(r.path, new Set([r.path])) : 0 });
    if (isCollapsed) {
      // Hidden rows count as placed, so a loop cannot bring them back at the top.
      const hide = (p: string) => {
        for (const c of children.get(p) ?? []) {
          if (placed.has(c.path)) continue;
          placed.add(c.path);
          hide(c.path);
        }
      };
      hide(r.path);
      return;
    }
    for (const c of kids) walk(c, depth + 1);
  };
  for (const r of children.get(null) ?? []) walk(r, 0);
  // Repositories caught in a loop of parents are still listed, at the top.
  for (const r of [...repos].sort((a, b) => collator.compare(a.path, b.path))) if (!placed.has(r.path)) walk(r, 0);
  return rows;
}

/** The tooltip of a repository row. */
export function repoTooltip(r: RepoInfo): string {
  return `${KIND_NAMES[r.kind] ?? "Repository"} · ${r.path || "."}${r.error ? `\n${r.error}` : ""}`;
}

/** The branch a row shows. */
export function repoBranch(r: RepoInfo): string {
  return r.branch ?? (r.detached ? "detached" : "—");
}

/** The "All repositories" row: "{n} repos", " · {k} changed" when k have changes, and the total of changes. */
export function allReposLine(repos: readonly RepoInfo[]): { text: string; total: number } {
  const changedRepos = repos.filter((r) => r.changed > 0).length;
  const total = repos.reduce((n, r) => n + (r.changed > 0 ? r.changed : 0), 0);
  return { text: `${repos.length} repos${changedRepos ? ` · ${changedRepos} changed` : ""}`, total };
}

/** The absolute folder of a repository of a project. */
export function repoFolder(root: string, path: string): string {
  if (!path) return root;
  return `${root.replace(/\/+$/, "")}/${path}`;
}
