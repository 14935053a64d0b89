/** The files view: the tree of every open project beside the file the user opened. */
import { formatKeysInText, formatShortcut } from "../../lib/shortcut";
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useContextMenu } from "../../lib/ContextMenu";
import { Spinner } from "../../lib/primitives";
import type { ListEntry } from "../../native";
import { useProjects, type ProjectItem } from "../../shell/stores/projects";
import { useStage } from "../../shell/stage";
import { useViewActiveRoot } from "../../shell/stage/viewProjects";
import { AppColumns, useAppColumn } from "../../shell/stage/AppColumns";
import { DockIcon } from "../../shell/commands/icons";
import type { FileTarget } from "../target";
import { useTreeDrop } from "../treeDrop";
import { closeFileIn, filesViewKey, noteTreeSelection, openCreatedFile, openFileFromTree, takeFileFocus, treeSelectionOf } from "../views";
import { useUi } from "../../shell/stores/ui";
import { promptNewCanvas, REVEAL_LABEL } from "../../shell/commands/registry";
import { askRename, askTrash, copyRelativePath, openInUserEditor, revealPath } from "../rowActions";
import { filterFiles } from "../filter";
import { treeOrder } from "../tree";
import { treeKey, typeahead, TYPEAHEAD_MS } from "../treeKeys";
import { addToBoard, boardOf, canAddToBoard } from "../addToBoard";

import NewEntryRow, { type PendingCreate } from "./NewEntryRow";
import UnsavedGroup from "./UnsavedGroup";
import { FileKindIcon, FolderIcon } from "./TreeIcon";
import { showUntitled, useUntitled } from "../untitled";

const FileTargetView = lazy(() => import("./FileTargetView"));
const UntitledView = lazy(() => import("./UntitledEditor"));
const FocusView = lazy(() => import("./FocusView"));

type ByRoot = Record<string, FileTarget | null>;

/** A tree row's left padding at a depth: 6 px, and 12 more for each folder above it. */
const rowIndent = (depth: number) => 6 + 12 * depth;

function parentOf(path: string): string {
  const i = path.lastIndexOf("/");
  return i < 0 ? "" : path.slice(0, i);
}

function visibleEntries(item: ProjectItem): ListEntry[] {
  return treeOrder(item.files).filter((e) => {
    for (let p = parentOf(e.path); p !== ""; p = parentOf(p)) if (!item.expanded[p]) return false;
    return true;
  });
}

const MOD = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform) ? "⌘" : "Ctrl+";

/** Local-storage key of the dismissed hint above the tree. */
export const HINT_DISMISSED_KEY = "kivo.navigator.filesHintDismissed";

export const TRUNCATED_NOTE = "This project is very large: only the first 50,000 files are listed. Open a sub-folder as its own project to see everything.";

type MenuItem = { id: string; label: string; run: () => void; danger?: boolean; separatorBefore?: boolean; shortcut?: string; disabled?: boolean };

/** The menu of a folder ("" is the project root) or of a file. */
function rowMenu(root: string, entry: ListEntry | null, o: { viewExists: boolean; onOpen: (path: string, beside: boolean) => void; onNewEntry?: (folder: string, kind: "file" | "folder") => void }): MenuItem[] {
  const folderItems = (folder: string): MenuItem[] => [
    { id: "new-file", label: "New file…", run: () => o.onNewEntry?.(folder, "file") },
    { id: "new-folder", label: "New folder…", run: () => o.onNewEntry?.(folder, "folder") },
    { id: "new-board", label: "New board here…", run: () => promptNewCanvas(folder, root) },
  ];
  if (!entry) return folderItems("");
  const items: MenuItem[] = entry.isDir
    ? folderItems(entry.path)
    : [
        { id: "open", label: entry.kind === "canvas" ? "Open board" : o.viewExists ? "Open" : "Open in focus mode", run: () => o.onOpen(entry.path, false) },
        { id: "open-side", label: "Open to the side", shortcut: `${MOD}Click`, run: () => o.onOpen(entry.path, true) },
        { id: "add-to-board", label: "Add to board", shortcut: "⌥↵", disabled: !canAddToBoard(root, entry.path), run: () => void addToBoard(root, entry.path) },
        { id: "open-editor", label: "Open in editor", run: () => void openInUserEditor(root, entry.path) },
        { id: "new-file-here", label: "New file here…", separatorBefore: true, run: () => o.onNewEntry?.(parentOf(entry.path), "file") },
      ];
  items.push(
    { id: "reveal", label: REVEAL_LABEL, run: () => revealPath(root, entry.path) },
    { id: "copy-path", label: "Copy relative path", run: () => copyRelativePath(entry.path) },
    { id: "rename", label: "Rename…", separatorBefore: true, run: () => askRename(root, entry) },
    { id: "trash", label: "Move to Trash", danger: true, run: () => void askTrash(root, entry) },
  );
  return items;
}

function tooltipOf(e: ListEntry): string {
  const lines = [e.path, e.isDir ? "Drop files here to move or copy them into this folder" : formatKeysInText("Click to open · drag onto the board, ⌥ double-click or ⌥↵ to add a card")];
  if (e.ignored) lines.push("Ignored by git (.gitignore)");
  return lines.join("\n");
}

function ProjectTree({
  item,
  shown,
  onOpen,
  onCreated,
  filter = "",
  onSelect,
  pending,
  onPendingDone,
  onNewEntry,
  header = false,
  open = true,
  onToggleOpen,
  viewExists = true,
}: {
  item: ProjectItem;
  shown: string | null;
  onOpen: (path: string, beside?: boolean) => void;
  /** Opens a file just named in the inline row. */
  onCreated: (path: string) => void;
  filter?: string;
  onSelect?: (entry: ListEntry) => void;
  pending?: PendingCreate | null;
  onPendingDone?: () => void;
  /** Starts naming a new file or folder in a folder of this project ("" is its root). */
  onNewEntry?: (folder: string, kind: "file" | "folder") => void;
  /** A header row above the tree (shown when several projects are open), and whether the tree under it is open. */
  header?: boolean;
  open?: boolean;
  onToggleOpen?: () => void;
  /** Whether the tree's view exists: "Open" shows a file in it, else the file opens in focus mode. */
  viewExists?: boolean;
}) {
  const toggle = useProjects((s) => s.toggleExpanded);
  const menu = useContextMenu();
  const filtering = filter.trim() !== "";
  const rows = useMemo(() => (filtering ? filterFiles(item.files, filter) : visibleEntries(item)), [item, filter, filtering]);
  const drop = useTreeDrop(item.root, rows, item.expanded);
  const menuOf = (entry: ListEntry | null) => rowMenu(item.root, entry, { viewExists, onOpen: (p, beside) => onOpen(p, beside), onNewEntry });
  const childrenListed = (dir: string) => item.files.some((f) => parentOf(f.path) === dir);
  // The board of this project open beside the tree, read when the tree draws.
  const boardHere = boardOf(item.root)?.board ?? null;

  // The keyboard: one row takes Tab (the cursor row, else the shown one, else the first).
  const [cursor, setCursor] = useState<string | null>(null);
  const tabbable = rows.some((r) => r.path === cursor) ? cursor : rows.some((r) => r.path === shown) ? shown : (rows[0]?.path ?? null);
  const search = useRef<{ prefix: string; at: number }>({ prefix: "", at: 0 });
  const treeEl = useRef<HTMLDivElement>(null);
  const rowEl = (path: string) => treeEl.current?.querySelector<HTMLElement>(`[role=treeitem][data-path="${CSS.escape(path)}"]`) ?? null;
  const moveTo = (path: string) => {
    setCursor(path);
    const entry = rows.find((r) => r.path === path);
    if (entry) onSelect?.(entry);
    rowEl(path)?.focus();
  };
  const onTreeKey = (ev: KeyboardEvent<HTMLDivElement>) => {
    if ((ev.target as HTMLElement).closest("input, textarea") || ev.defaultPrevented) return;
    // A row's own button takes its Enter and Space; the arrows still move through the tree.
    if ((ev.key === "Enter" || ev.key === " ") && (ev.target as HTMLElement).closest("[role=treeitem] button")) return;
    // The row with the keyboard focus, else the one that takes Tab.
    const current = (ev.target as HTMLElement).closest?.("[role=treeitem]")?.getAttribute("data-path") ?? tabbable;
    const keyRows = rows.map((r) => ({ path: r.path, isDir: r.isDir, depth: filtering ? 0 : r.path.split("/").length - 1 }));
    if (ev.key === "Enter" && ev.altKey && !ev.ctrlKey && !ev.metaKey) {
      const entry = rows.find((r) => r.path === current);
      ev.preventDefault();
      ev.stopPropagation();
      if (entry && !entry.isDir) addToBoard(item.root, entry.path, { ownBoard: true });
      return;
    }
    const action = treeKey(keyRows, current, ev, filtering ? {} : item.expanded);
    if (action.kind === "none") {
      if (ev.key.length !== 1 || ev.ctrlKey || ev.metaKey || ev.altKey || ev.key === " ") return;
      const now = Date.now();
      const extend = now - search.current.at <= TYPEAHEAD_MS;
      const prefix = extend ? search.current.prefix + ev.key : ev.key;
      search.current = { prefix, at: now };
      const found = typeahead(rows.map((r) => ({ path: r.path, label: filtering ? r.path : r.name })), current, prefix, !extend);
      if (found) moveTo(found);
      ev.preventDefault();
      return;
    }
    ev.preventDefault();
    ev.stopPropagation();
    const entry = rows.find((r) => r.path === action.path);
    switch (action.kind) {
      case "move":
      case "select":
        moveTo(action.path);
        break;
      case "expand":
        toggle(item.root, action.path, action.open);
        break;
      case "activate":
        if (!entry) break;
        setCursor(entry.path);
        onSelect?.(entry);
        if (entry.isDir) toggle(item.root, entry.path);
        else onOpen(entry.path);
        break;
      case "menu": {
        const r = rowEl(action.path)?.getBoundingClientRect();
        if (!entry || !r) break;
        menu.open({ clientX: r.left + 16, clientY: r.bottom }, menuOf(entry));
        break;
      }
    }
  };

  return (
    <div ref={treeEl} role="tree" aria-label={item.name} data-root={item.root} data-drop-over={drop.over === "" ? "root" : undefined} {...drop.props}
      onKeyDown={onTreeKey}
      className={drop.over === "" ? "bg-accent/10" : undefined}
      onContextMenu={(ev) => {
        if (ev.defaultPrevented) return;
        ev.preventDefault();
        menu.open(ev, menuOf(null));
      }}>
      {header ? (
        <button
          type="button"
          data-testid="project-header"
          aria-expanded={open}
          title={item.root}
          className="flex w-full items-center gap-1.5 px-2 py-1 text-left text-xs font-semibold uppercase text-muted hover:bg-black/5"
          onClick={onToggleOpen}
        >
          <span aria-hidden="true" className="w-3 text-center">
            {open ? "▾" : "▸"}
          </span>
          <span aria-hidden="true" className={`inline-block h-2 w-2 shrink-0 rounded-full ${item.loading ? "animate-pulse ring-2 ring-black/20" : ""}`} style={{ background: item.color }} />
          <span className="truncate">{item.name}</span>
        </button>
      ) : null}
      {header && !open ? null : (
        <>
      {item.truncated && !filtering ? <div className="px-3 py-1 text-xs text-muted" data-testid="truncated-note">{TRUNCATED_NOTE}</div> : null}
      {item.files.length === 0 ? (item.loading ? <Spinner className="mx-3 h-3 w-3" /> : <div className="px-3 py-1 text-xs text-muted">This folder is empty.</div>) : null}
      {filtering && rows.length === 0 && item.files.length > 0 ? <div className="px-3 py-1 text-xs text-muted">No files match “{filter.trim()}”</div> : null}
      {pending && (filtering || pending.folder === "" || !rows.some((r) => r.path === pending.folder)) ? (
        <NewEntryRow pending={pending} indent={rowIndent(0) + 14} onDone={() => onPendingDone?.()} onCreated={onCreated} />
      ) : null}
      {rows.flatMap((e) => {
        const depth = filtering ? 0 : e.path.split("/").length - 1;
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
            tabIndex={e.path === tabbable ? 0 : -1}
            title={tooltipOf(e)}
            aria-current={!e.isDir && e.path === boardHere ? "true" : undefined}
            data-kind={e.kind}
            className={`group flex cursor-pointer items-center gap-1 py-px pr-2 text-sm hover:bg-black/5 ${selected ? "bg-blue-500/15" : ""} ${e.ignored ? "text-muted" : ""} ${e.kind === "canvas" ? "font-medium text-fg" : ""} ${!e.isDir && e.path === boardHere ? "border-l-2 border-accent" : ""} ${e.isDir && drop.over === e.path ? "bg-accent/15 outline outline-1 outline-accent" : ""}`}
            style={{ paddingLeft: rowIndent(depth) }}
            onClick={(ev) => {
              setCursor(e.path);
              onSelect?.(e);
              if (e.isDir) toggle(item.root, e.path);
              else onOpen(e.path, ev.ctrlKey || ev.metaKey);
            }}
            onContextMenu={(ev) => {
              ev.preventDefault();
              onSelect?.(e);
              menu.open(ev, menuOf(e));
            }}
            onDoubleClick={(ev) => {
              // Without a board of this project open this says so; the board's own file is not added to itself.
              if (ev.altKey && !e.isDir) addToBoard(item.root, e.path);
            }}
          >
            <span className="w-3 shrink-0 text-center text-xs text-muted" aria-hidden="true">
              {e.isDir ? (item.expanded[e.path] ? "▾" : "▸") : ""}
            </span>
            {e.isDir ? <FolderIcon open={!filtering && !!item.expanded[e.path]} /> : <FileKindIcon kind={e.kind} />}
            <span className="flex-1 truncate">{filtering ? e.path : e.name}</span>
            {!e.isDir && boardHere && boardHere !== e.path ? (
              <button
                type="button"
                aria-label={`Add ${e.name} to board`}
                title="Add to board"
                data-testid="row-add-to-board"
                // Tab goes from the row that takes it to its own button, not through every row's.
                tabIndex={e.path === tabbable ? 0 : -1}
                className="rounded px-1 text-xs text-muted opacity-0 hover:bg-black/10 group-hover:opacity-100 group-focus-ring:opacity-100 focus-ring:opacity-100"
                onClick={(ev) => {
                  ev.stopPropagation();
                  addToBoard(item.root, e.path);
                }}
              >
                +
              </button>
            ) : null}
          </div>
        );
        const open = e.isDir && !filtering && item.expanded[e.path];
        const extra = open && e.lazy ? "Loading…" : open && e.ignored && !childrenListed(e.path) ? "Empty folder" : null;
        if (extra) {
          return [
            row,
            <div key={`${e.path}\u0000more`} className="py-px text-xs text-muted" style={{ paddingLeft: rowIndent(depth + 1) + 14 }}>
              {extra}
            </div>,
          ];
        }
        return pending && e.isDir && pending.folder === e.path
          ? [row, <NewEntryRow key={`${e.path}\u0000new`} pending={pending} indent={rowIndent(depth + 1) + 14} onDone={() => onPendingDone?.()} onCreated={onCreated} />]
          : [row];
      })}
        </>
      )}
      {menu.node}
    </div>
  );
}

/**
 * The column's tree. Its selection is known to the shell only while the tree is drawn: the
 * column hidden (neither docked, a drawer nor filling the view) or the view gone, new entries
 * no longer start at a row the user cannot see.
 */
function TreeNav({ viewId, children }: { viewId?: string; children: ReactNode }) {
  useEffect(() => () => {
    if (viewId) noteTreeSelection(viewId, null);
  }, [viewId]);
  return (
    <nav aria-label="File tree" className="flex min-h-0 flex-1 flex-col overflow-auto py-1">
      {children}
    </nav>
  );
}

/**
 * A files view. Without a view id (no view of the stage to keep a state) the detail shows the
 * focus view of the app-wide focus, and files open there.
 */
export default function FilesApp({ viewId, visible = true }: { viewId?: string; visible?: boolean }) {
  const view = useStage((s) => (viewId ? s.views?.[viewId] : undefined));
  const setViewState = useStage((s) => s.setViewState);
  const column = useAppColumn("files");
  const items = useProjects((s) => s.items);
  const order = useProjects((s) => s.order);
  const activeRoot = useViewActiveRoot(viewId);
  const root = view?.root ?? activeRoot;
  const byRoot = ((view?.state as { byRoot?: ByRoot } | undefined)?.byRoot ?? {}) as ByRoot;
  const focus = useUi((s) => s.focus);
  const focusTarget: FileTarget | null = focus?.kind === "file" ? { kind: "file", root: focus.root, path: focus.path, canvas: focus.canvas ?? null } : null;
  const target = !viewId ? focusTarget : root ? (byRoot[root] ?? null) : null;
  const untitledId = viewId ? ((view?.state as { untitled?: string | null } | undefined)?.untitled ?? null) : null;
  const untitledLoaded = useUntitled((s) => s.loaded);
  const untitledExists = useUntitled((s) => (untitledId ? s.buffers[untitledId] !== undefined : false));
  const [pending, setPending] = useState<PendingCreate | null>(null);
  // Becoming visible (mounted shown, or shown again), the view takes a file left as the focus.
  useEffect(() => {
    if (viewId && visible) takeFileFocus(viewId);
  }, [viewId, visible]);
  useEffect(() => {
    if (viewId && untitledId && untitledLoaded && !untitledExists) setViewState(viewId, { untitled: null });
  }, [untitledId, untitledLoaded, untitledExists, setViewState, viewId]);
  // The row must be where it can be typed in: the target's project section is opened (with
  // several projects, only the view's own starts open, while the target may be another
  // project's), and the folder and every folder above it are expanded, else the row would be
  // drawn nowhere or away from its folder.
  const startInlineCreate = (at: { root: string; folder: string }, kind: "file" | "folder") => {
    setOpenProjects((o) => (o[at.root] ? o : { ...o, [at.root]: true }));
    for (let dir = at.folder; dir !== ""; dir = parentOf(dir)) useProjects.getState().toggleExpanded(at.root, dir, true);
    setPending({ root: at.root, folder: at.folder, kind });
  };
  const detail = !!(untitledId && untitledExists) || !!target || (!viewId && !!focus);
  const startCreate = (kind: "file" | "folder") => {
    if (!root) return;
    const at = (viewId ? treeSelectionOf(viewId) : null) ?? { root, folder: "" };
    if (!detail || column.docked) return startInlineCreate(at, kind);
    // The tree is not beside the file: it opens over it as a drawer first. The drawer takes the
    // focus when it opens, so the row that names the entry comes after and keeps it.
    column.setDrawer(true);
    setTimeout(() => startInlineCreate(at, kind), 0);
  };

  const closeFile = useCallback(() => {
    if (viewId) closeFileIn(viewId);
  }, [viewId]);
  // Keys belong to this view when it is the focused view or the panel view; a lone view outside the stage counts too.
  const isActive = useCallback(() => {
    if (!visible) return false;
    const s = useStage.getState();
    return !viewId || s.focused === viewId || s.panel === viewId || !s.views?.[viewId];
  }, [visible, viewId]);

  const [filter, setFilter] = useState("");
  const [hintShown, setHintShown] = useState(() => {
    try {
      return localStorage.getItem(HINT_DISMISSED_KEY) !== "1";
    } catch {
      return true;
    }
  });
  const refreshAll = async () => {
    const s = useProjects.getState();
    for (const r of s.order) if (s.items[r]) await s.refresh(r, { deep: true });
  };

  // With several projects, the view's own comes first and starts open; the others start closed.
  const [openProjects, setOpenProjects] = useState<Record<string, boolean>>({});
  const listed = order.filter((r) => items[r]);
  const roots = root && listed.includes(root) ? [root, ...listed.filter((r) => r !== root)] : listed;
  const projectOpen = (r: string) => openProjects[r] ?? r === roots[0];
  const header = (
    <div data-files-header="" className="flex shrink-0 items-center gap-1 border-b border-black/10 px-2 py-1 text-xs">
      <span className="flex-1 font-semibold">Files</span>
      <button type="button" title="Collapse all" aria-label="Collapse all" className="rounded px-1 hover:bg-black/5" onClick={() => {
          useProjects.getState().collapseAll();
          setOpenProjects({});
        }}>
        ⊟
      </button>
      <button type="button" title="New file…" aria-label="New file…" disabled={!root} className="rounded px-1 hover:bg-black/5 disabled:opacity-40" onClick={() => startCreate("file")}>
        +
      </button>
      <button type="button" title="New folder…" aria-label="New folder…" disabled={!root} className="rounded px-1 hover:bg-black/5 disabled:opacity-40" onClick={() => startCreate("folder")}>
        ⊞
      </button>
      <button type="button" title="Refresh" aria-label="Refresh" className="rounded px-1 hover:bg-black/5" onClick={() => void refreshAll()}>
        ↻
      </button>
    </div>
  );
  const tree = (
      <TreeNav viewId={viewId}>
        <div className="px-2 pb-1">
          <input
            type="search"
            aria-label="Filter files"
            placeholder="Filter files"
            data-testid="files-filter"
            value={filter}
            className="w-full rounded border border-black/10 px-1.5 py-0.5 text-sm"
            onChange={(e) => setFilter(e.target.value)}
          />
        </div>
        {hintShown ? (
          <div data-testid="files-hint" className="mx-2 mb-1 flex items-start gap-1 rounded bg-black/5 px-2 py-1 text-xs text-muted">
            <span className="flex-1">
              Click a file to open it. <em>Drag</em> it onto the board, <em>{formatKeysInText("⌥ double-click")}</em>, <em>{formatShortcut("⌥↵")}</em> or right-click → Add to board to add a card.
            </span>
            <button
              type="button"
              aria-label="Dismiss hint"
              title="Dismiss hint"
              className="rounded px-1 hover:bg-black/10"
              onClick={() => {
                setHintShown(false);
                try {
                  localStorage.setItem(HINT_DISMISSED_KEY, "1");
                } catch {
                  // The hint simply comes back next time.
                }
              }}
            >
              ×
            </button>
          </div>
        ) : null}
        <UnsavedGroup shown={untitledId} onShow={(id) => (viewId ? setViewState(viewId, { untitled: id }) : void showUntitled(id))} />
        {roots.map((r) => (
          <ProjectTree
            key={r}
            item={items[r]!}
            shown={r === root ? (target?.path ?? null) : null}
            onOpen={(path, beside) => void openFileFromTree(r, { path, isDir: false }, viewId ?? null, { beside })}
            onCreated={(path) => openCreatedFile(r, path, viewId ?? null)}
            viewExists={!!view}
            filter={filter}
            header={roots.length > 1}
            open={projectOpen(r)}
            onToggleOpen={() => setOpenProjects((o) => ({ ...o, [r]: !projectOpen(r) }))}
            onSelect={(entry) => {
              if (viewId) noteTreeSelection(viewId, { root: r, path: entry.path, isDir: entry.isDir });
            }}
            onNewEntry={(folder, kind) => startInlineCreate({ root: r, folder }, kind)}
            pending={pending?.root === r ? pending : null}
            onPendingDone={() => setPending(null)}
          />
        ))}
      </TreeNav>
  );
  return (
    <div data-app-body="files" data-view={viewId} className="flex h-full min-h-0 flex-col">
      {header}
      {/* The app's side column: docked beside the file, a drawer over it, or filling a narrow view that shows no file. */}
      <AppColumns app="files" auto column={tree} detail={detail}>
      <div className="min-h-0 min-w-0 flex-1">
        {viewId && untitledId && untitledExists ? (
          <Suspense fallback={<div className="flex h-full items-center justify-center"><Spinner /></div>}>
            <UntitledView id={untitledId} viewId={viewId} onClose={closeFile} active={isActive} />
          </Suspense>
        ) : !viewId && focus ? (
          <Suspense fallback={<div className="flex h-full items-center justify-center"><Spinner /></div>}>
            <FocusView boardName={null} isActive={isActive} />
          </Suspense>
        ) : target && viewId ? (
          <Suspense fallback={<div className="flex h-full items-center justify-center"><Spinner /></div>}>
            <FileTargetView key={filesViewKey(viewId, target)} target={target} viewerKey={filesViewKey(viewId, target)} onClose={closeFile} isActive={isActive} />
          </Suspense>
        ) : (
          <div data-files-placeholder className="flex h-full flex-col items-center justify-center gap-2 overflow-hidden px-4 text-center text-sm text-balance text-muted">
            <span aria-hidden="true" data-files-placeholder-icon="" className="opacity-60">
              <DockIcon name="folder-tree" size={32} />
            </span>
            <span className="max-w-[16rem] min-w-[6rem]">Open a file from the tree to see and edit it here.</span>
          </div>
        )}
      </div>
      </AppColumns>
    </div>
  );
}
