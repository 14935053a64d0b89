/** A project's file tree, shown by views whose own screens are not part of this build yet. */
import { copyWithToast } from "../clipboard";
import { useContextMenu } from "../../lib/ContextMenu";
import { joinClasses } from "../../lib/color";
import type { ListEntry } from "../../native";
import { useProjects, type ProjectItem } from "../stores/projects";

function depthOf(path: string): number {
  return path.split("/").length - 1;
}

function visibleRows(item: ProjectItem): ListEntry[] {
  return item.files.filter((e) => {
    const parts = e.path.split("/");
    for (let i = 1; i < parts.length; i++) if (!item.expanded[parts.slice(0, i).join("/")]) return false;
    return true;
  });
}

export function ProjectFiles({ root }: { root: string | null }) {
  const item = useProjects((s) => (root ? s.items[root] : undefined));
  if (!item) return null;
  return <FileTree item={item} />;
}

function FileTree({ item }: { item: ProjectItem }) {
  const menu = useContextMenu();
  const rows = visibleRows(item);
  return (
    <div data-testid="project-tree" data-root={item.root} role="tree" aria-label={item.name} className="min-h-0 flex-1 overflow-y-auto bg-panel py-1">
      {item.loading && item.files.length === 0 && <div className="px-3 py-1 text-faint">Listing…</div>}
      {rows.map((e) => (
        <div
          key={e.path}
          role="treeitem"
          tabIndex={0}
          aria-expanded={e.isDir ? item.expanded[e.path] === true : undefined}
          data-path={e.path}
          data-copy={e.path}
          onClick={() => e.isDir && useProjects.getState().toggleExpanded(item.root, e.path)}
          onKeyDown={(k) => {
            if (k.key === "Enter" && e.isDir) useProjects.getState().toggleExpanded(item.root, e.path);
          }}
          onContextMenu={(ev) => {
            ev.preventDefault();
            menu.open(ev, [
              { id: "copy-path", label: "Copy path", run: () => void copyWithToast(e.path, "Path copied") },
              { id: "copy-abs", label: "Copy full path", run: () => void copyWithToast(`${item.root}/${e.path}`, "Path copied") },
              {
                id: "trash",
                label: "Move to Trash",
                danger: true,
                separatorBefore: true,
                run: () => void useProjects.getState().trashPath(item.root, e.path),
              },
            ]);
          }}
          style={{ paddingLeft: 12 + depthOf(e.path) * 14 }}
          className={joinClasses("flex h-6 shrink-0 items-center gap-1.5 truncate pr-2 outline-none hover:bg-hover focus:bg-active", e.ignored && "text-faint")}
        >
          <span className="w-3 text-faint">{e.isDir ? (item.expanded[e.path] ? "▾" : "▸") : ""}</span>
          {e.name}
        </div>
      ))}
      {menu.node}
    </div>
  );
}
