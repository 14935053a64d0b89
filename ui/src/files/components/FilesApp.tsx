/** The files view: the tree of every open project beside the file the user opened. */
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useContextMenu } from "../../lib/ContextMenu";
import { Spinner } from "../../lib/primitives";
import type { ListEntry } from "../../native";
import { useProjects, type ProjectItem } from "../../shell/projects";
import { useStage } from "../../shell/stage";
import { focusKey, type FileTarget } from "../target";
import { useTreeDrop } from "../treeDrop";

import NewEntryRow, { type PendingCreate } from "./NewEntryRow";
import UnsavedGroup from "./UnsavedGroup";
import { useUntitled } from "../../shell/untitled";

const FileTargetView = lazy(() => import("./FileTargetView"));
const UntitledEditor = lazy(() => import("./UntitledEditor"));

type ByRoot = Record<string, FileTarget | null>;

/** The viewer key of a file shown in a files view. */
export const filesViewKey = (viewId: string, target: { root: string; path: string }) => `${viewId}|${focusKey(target)}`;

function parentOf(path: string): string {
  const i = path.lastIndexOf("/");
  return i < 0 ? "" : path.slice(0, i);
}

function visibleEntries(item: ProjectItem): ListEntry[] {
  return item.files.filter((e) => {
    for (let p = parentOf(e.path); p !== ""; p = parentOf(p)) if (!item.expanded[p]) return false;
    return true;
  });
}

/** The part of a name selected when renaming starts: the stem, or all of a dotfile's name. */
export function renameSelection(name: string): [number, number] {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? [0, dot] : [0, name.length];
}

function RenameField({ entry, onDone }: { entry: ListEntry; onDone: (name: string | null) => void }) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(...(entry.isDir ? ([0, entry.name.length] as [number, number]) : renameSelection(entry.name)));
  }, [entry]);
  return (
    <input
      ref={ref}
      aria-label={`Rename ${entry.name}`}
      data-testid="rename-field"
      defaultValue={entry.name}
      className="min-w-0 flex-1 rounded border border-blue-500 px-1 text-sm"
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") onDone(e.currentTarget.value);
        if (e.key === "Escape") onDone(null);
      }}
      onBlur={(e) => onDone(e.currentTarget.value)}
    />
  );
}

function ProjectTree({
  item,
  shown,
  onOpen,
  onSelect,
  pending,
  onPendingDone,
}: {
  item: ProjectItem;
  shown: string | null;
  onOpen: (path: string) => void;
  onSelect?: (folder: string) => void;
  pending?: PendingCreate | null;
  onPendingDone?: () => void;
}) {
  const toggle = useProjects((s) => s.toggleExpanded);
  const renamePath = useProjects((s) => s.renamePath);
  const trashPath = useProjects((s) => s.trashPath);
  const [renaming, setRenaming] = useState<string | null>(null);
  const menu = useContextMenu();
  const rows = useMemo(() => visibleEntries(item), [item]);
  const drop = useTreeDrop(item.root, rows, item.expanded);

  const finishRename = (entry: ListEntry, name: string | null) => {
    setRenaming(null);
    const next = name?.trim();
    if (!next || next === entry.name) return;
    const parent = parentOf(entry.path);
    void renamePath(item.root, entry.path, parent ? `${parent}/${next}` : next);
  };

  return (
    <div role="tree" aria-label={item.name} data-root={item.root} data-drop-over={drop.over === "" ? "root" : undefined} {...drop.props}
      className={drop.over === "" ? "bg-accent/10" : undefined}>
      <div className="px-2 py-1 text-xs font-semibold uppercase text-muted" title={item.root}>
        {item.name}
      </div>
      {item.loading && item.files.length === 0 ? <Spinner className="mx-3 h-3 w-3" /> : null}
      {pending && (pending.folder === "" || !rows.some((r) => r.path === pending.folder)) ? (
        <NewEntryRow pending={pending} indent={20} onDone={() => onPendingDone?.()} onCreated={onOpen} />
      ) : null}
      {rows.flatMap((e) => {
        const depth = e.path.split("/").length - 1;
        const selected = !e.isDir && e.path === shown;
        const row = (
          <div
            key={e.path}
            role="treeitem"
            aria-selected={selected}
            aria-expanded={e.isDir ? !!item.expanded[e.path] : undefined}
            data-path={e.path}
            data-drop-over={drop.over !== null && drop.over !== "" && e.isDir && e.path === drop.over ? "true" : undefined}
            draggable
            onDragStart={drop.rowDrag(e)}
            tabIndex={-1}
            title={e.path}
            className={`flex cursor-pointer items-center gap-1 py-px pr-2 text-sm hover:bg-black/5 ${selected ? "bg-blue-500/15" : ""} ${e.ignored ? "text-muted" : ""} ${e.isDir && drop.over === e.path ? "bg-accent/15 outline outline-1 outline-accent" : ""}`}
            style={{ paddingLeft: 8 + depth * 12 }}
            onClick={() => {
              onSelect?.(e.isDir ? e.path : parentOf(e.path));
              if (e.isDir) toggle(item.root, e.path);
              else onOpen(e.path);
            }}
            onContextMenu={(ev) => {
              ev.preventDefault();
              menu.open(ev, [
                ...(e.isDir ? [] : [{ id: "open", label: "Open", run: () => onOpen(e.path) }]),
                { id: "rename", label: "Rename…", run: () => setRenaming(e.path) },
                { id: "trash", label: "Move to Trash", danger: true, separatorBefore: true, run: () => void trashPath(item.root, e.path) },
              ]);
            }}
          >
            <span className="w-3 text-center text-xs text-muted" aria-hidden="true">
              {e.isDir ? (item.expanded[e.path] ? "▾" : "▸") : ""}
            </span>
            {renaming === e.path ? <RenameField entry={e} onDone={(name) => finishRename(e, name)} /> : <span className="truncate">{e.name}</span>}
          </div>
        );
        return pending && e.isDir && pending.folder === e.path
          ? [row, <NewEntryRow key={`${e.path}\u0000new`} pending={pending} indent={8 + (depth + 1) * 12 + 14} onDone={() => onPendingDone?.()} onCreated={onOpen} />]
          : [row];
      })}
      {item.truncated ? <div className="px-3 py-1 text-xs text-muted">Only the first 50,000 entries are listed.</div> : null}
      {menu.node}
    </div>
  );
}

export default function FilesApp({ viewId, visible }: { viewId: string; visible: boolean }) {
  const view = useStage((s) => s.views?.[viewId]);
  const setViewState = useStage((s) => s.setViewState);
  const items = useProjects((s) => s.items);
  const order = useProjects((s) => s.order);
  const activeRoot = useProjects((s) => s.activeRoot);
  const root = view?.root ?? activeRoot;
  const byRoot = ((view?.state as { byRoot?: ByRoot } | undefined)?.byRoot ?? {}) as ByRoot;
  const target = root ? (byRoot[root] ?? null) : null;
  const untitledId = (view?.state as { untitled?: string | null } | undefined)?.untitled ?? null;
  const untitledLoaded = useUntitled((s) => s.loaded);
  const untitledExists = useUntitled((s) => (untitledId ? s.buffers[untitledId] !== undefined : false));
  const [pending, setPending] = useState<PendingCreate | null>(null);
  const selection = useRef<{ root: string; folder: string } | null>(null);
  useEffect(() => {
    if (untitledId && untitledLoaded && !untitledExists) setViewState(viewId, { untitled: null });
  }, [untitledId, untitledLoaded, untitledExists, setViewState, viewId]);
  const startCreate = (kind: "file" | "folder") => {
    if (!root) return;
    const sel = selection.current;
    const at = sel && items[sel.root] ? sel : { root, folder: "" };
    if (at.folder) useProjects.getState().toggleExpanded(at.root, at.folder, true);
    setPending({ root: at.root, folder: at.folder, kind });
  };

  const openFile = useCallback(
    (fileRoot: string, path: string) => {
      const next: FileTarget = { kind: "file", root: fileRoot, path, canvas: null };
      setViewState(viewId, { byRoot: { ...byRoot, [fileRoot]: next }, untitled: null });
      if (view && view.root !== fileRoot) useStage.setState((s) => ({ views: { ...s.views, [viewId]: { ...s.views[viewId]!, root: fileRoot } } }));
    },
    [byRoot, setViewState, viewId, view],
  );
  const closeFile = useCallback(() => {
    if (untitledId) setViewState(viewId, { untitled: null });
    else if (root) setViewState(viewId, { byRoot: { ...byRoot, [root]: null } });
  }, [byRoot, root, setViewState, viewId, untitledId]);
  // Keys belong to this view when it is the focused view or the panel view; a lone view outside the stage counts too.
  const isActive = useCallback(() => {
    if (!visible) return false;
    const s = useStage.getState();
    return s.focused === viewId || s.panel === viewId || !s.views?.[viewId];
  }, [visible, viewId]);

  const roots = order.filter((r) => items[r]);
  return (
    <div data-app-body="files" data-view={viewId} className="flex h-full min-h-0">
      {/* In a narrow view the tree gives up width (down to 60 % of the view) so that the file side keeps room for its text. */}
      <nav aria-label="File tree" className="w-[300px] min-w-[160px] max-w-[min(560px,60%)] shrink overflow-auto border-r border-black/10 py-1">
        <div className="flex items-center gap-1 px-2 pb-1 text-xs">
          <span className="flex-1 font-semibold">Files</span>
          <button type="button" title="New file…" aria-label="New file…" disabled={!root} className="rounded px-1 hover:bg-black/5 disabled:opacity-40" onClick={() => startCreate("file")}>
            +
          </button>
          <button type="button" title="New folder…" aria-label="New folder…" disabled={!root} className="rounded px-1 hover:bg-black/5 disabled:opacity-40" onClick={() => startCreate("folder")}>
            ⊞
          </button>
        </div>
        <UnsavedGroup shown={untitledId} onShow={(id) => setViewState(viewId, { untitled: id })} />
        {roots.length === 0 ? <p className="p-3 text-sm text-muted">Open a folder to browse its files.</p> : null}
        {roots.map((r) => (
          <ProjectTree
            key={r}
            item={items[r]!}
            shown={r === root ? (target?.path ?? null) : null}
            onOpen={(path) => openFile(r, path)}
            onSelect={(folder) => (selection.current = { root: r, folder })}
            pending={pending?.root === r ? pending : null}
            onPendingDone={() => setPending(null)}
          />
        ))}
      </nav>
      <div className="min-w-0 flex-1">
        {untitledId && untitledExists ? (
          <Suspense fallback={<div className="flex h-full items-center justify-center"><Spinner /></div>}>
            <UntitledEditor id={untitledId} onClose={closeFile} onSaved={openFile} active={isActive} />
          </Suspense>
        ) : target ? (
          <Suspense fallback={<div className="flex h-full items-center justify-center"><Spinner /></div>}>
            <FileTargetView key={filesViewKey(viewId, target)} target={target} viewerKey={filesViewKey(viewId, target)} onClose={closeFile} isActive={isActive} />
          </Suspense>
        ) : (
          <div data-files-placeholder className="flex h-full items-center justify-center overflow-hidden px-4 text-center text-sm text-balance text-muted">
            <span className="max-w-[16rem] min-w-[6rem]">Choose a file in the tree to show it here.</span>
          </div>
        )}
      </div>
    </div>
  );
}
