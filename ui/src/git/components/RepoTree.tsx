/** The project's repositories as a tree: selection, folding, a menu per row, and dragging a row onto the stage. */
import { useRef, type MouseEvent, type PointerEvent } from "react";
import { useContextMenu } from "../../lib/ContextMenu";
import { beginStageDrag } from "../../shell/stage/drag";
import { repoMenu } from "../menus";
import { allReposLine, KIND_NAMES, repoBranch, repoTooltip, treeRows } from "../repoTree";
import { usePanel } from "../stores";
import type { RepoInfo } from "../types";

const KIND_GLYPH: Record<string, string> = { root: "◉", submodule: "▣", nested: "◫" };

/** A row's name: the repository's own, else its path, else "." for the root. */
const repoName = (r: RepoInfo): string => r.name || r.path || ".";

export interface RepoTreeProps {
  root: string;
  repos: RepoInfo[];
  shown: string | null;
  select: (path: string) => void;
  openInNewView: (path: string) => void;
}

export function RepoTree({ root, repos, shown, select, openInNewView }: RepoTreeProps) {
  const collapsed = usePanel((s) => s.collapsedRepos);
  const setCollapsed = usePanel((s) => s.setCollapsed);
  const menu = useContextMenu();
  // Set while a press on a row has turned into a drag, so the click that ends it selects nothing.
  const dragged = useRef(false);
  if (repos.length === 0) return null;
  const single = repos.length === 1;
  const rows = treeRows(repos, single ? {} : collapsed);
  const all = allReposLine(repos);

  const drag = (e: PointerEvent, r: RepoInfo) => {
    if (e.button !== 0) return;
    dragged.current = false;
    const source = { kind: "resource", app: "git", root, state: { byRoot: { [root]: { repo: r.path } } }, label: repoName(r) } as const;
    beginStageDrag(source, e.nativeEvent, {
      onActivate: () => {
        dragged.current = true;
      },
    });
  };
  const click = (e: MouseEvent, path: string) => {
    if (dragged.current) {
      dragged.current = false;
      return;
    }
    if (e.altKey) openInNewView(path);
    else select(path);
  };

  return (
    <nav data-testid="repo-tree" className="max-h-[38%] shrink-0 overflow-auto border-b border-black/10 text-sm">
      {!single && (
        <div
          data-repo-all=""
          aria-selected={shown === "*"}
          className={`flex cursor-pointer items-center gap-1 px-2 ${shown === "*" ? "bg-black/10" : "hover:bg-black/5"}`}
          title="Changes across all repositories"
          onClick={() => select("*")}
        >
          <span className="flex-1 truncate">
            All repositories <span className="text-xs text-muted">{all.text}</span>
          </span>
          {all.total > 0 && <span className="text-xs">{all.total}</span>}
        </div>
      )}
      {rows.map(({ repo: r, depth, hasChildren, collapsed: isCollapsed, hiddenChanges }) => (
        <div
          key={r.path}
          data-repo={r.path}
          aria-selected={single || shown === r.path}
          className={`flex cursor-pointer items-center gap-1 pr-2 ${single || shown === r.path ? "bg-black/10" : "hover:bg-black/5"}`}
          style={{ paddingLeft: 4 + depth * 12 }}
          title={repoTooltip(r)}
          onPointerDown={(e) => drag(e, r)}
          onClick={(e) => click(e, r.path)}
          onContextMenu={(e) => {
            e.preventDefault();
            menu.open(e, repoMenu(root, r, () => openInNewView(r.path)));
          }}
        >
          {!single && (
            <button
              type="button"
              data-fold=""
              aria-label={isCollapsed ? "Expand" : "Collapse"}
              aria-expanded={hasChildren ? !isCollapsed : undefined}
              className={`w-3 shrink-0 text-xs text-muted ${hasChildren ? "" : "invisible"}`}
              tabIndex={hasChildren ? 0 : -1}
              onPointerDown={(e) => e.stopPropagation()}
              onClick={(e) => {
                e.stopPropagation();
                if (hasChildren) setCollapsed(r.path, !isCollapsed);
              }}
            >
              {isCollapsed ? "▸" : "▾"}
            </button>
          )}
          <span className="w-3 shrink-0 text-center text-xs text-muted" data-kind={r.kind} title={KIND_NAMES[r.kind] ?? KIND_NAMES.root}>
            {KIND_GLYPH[r.kind] ?? "◉"}
          </span>
          <span className="min-w-0 flex-1 truncate">{repoName(r)}</span>
          <span className="shrink-0 text-xs text-muted">{repoBranch(r)}</span>
          {r.error && (
            <span className="shrink-0 text-xs text-amber-600" data-repo-error="" title="Error">
              ⚠
            </span>
          )}
          {r.hasConflicts && (
            <span className="shrink-0 text-xs text-red-600" data-repo-conflicts="" title="Conflicts">
              !
            </span>
          )}
          {(r.ahead > 0 || r.behind > 0) && (
            <span className="shrink-0 text-xs" data-ahead-behind="" title={`${r.ahead} ahead, ${r.behind} behind`}>
              {r.ahead > 0 && `↑${r.ahead}`}
              {r.behind > 0 && `↓${r.behind}`}
            </span>
          )}
          {isCollapsed && hiddenChanges > 0 && (
            <span className="shrink-0 text-xs text-muted" data-hidden-changes="" title="Changes in nested repos">
              {`+${hiddenChanges}`}
            </span>
          )}
          {r.changed > 0 && (
            <span className="shrink-0 text-xs" data-changed="" title={`${r.changed} changed`}>
              {r.changed}
            </span>
          )}
        </div>
      ))}
      {menu.node}
    </nav>
  );
}
