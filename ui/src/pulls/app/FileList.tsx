/**
 * The changed files of the active pull request, in the app's left column: a filter, the list
 * grouped by folder or the tree, the viewed progress with "Mark all files as viewed", and a
 * viewed box per file and per folder. Ticks show at once and are undone, with the reason, for
 * the files the host refused.
 */
import { useEffect, useMemo, useState, type KeyboardEvent, type MouseEvent as ReactMouseEvent } from "react";
import { useContextMenu, type MenuItem } from "../../lib/ContextMenu";
import { Button, Spinner } from "../../lib/primitives";
import { copyWithToast } from "../../shell/clipboard";
import { useSettings } from "../../shell/stores/settings";
import { toast } from "../../shell/stores/ui";
import { backend } from "../../native";
import { REVEAL_LABEL } from "../../shell/commands/registry";
import type { PrFile } from "../client";
import { setViewed, setViewedAll, setViewedMany, usePulls } from "../store";
import { parseForgeError } from "../model";
import { localFileOf } from "../checkout/client";
import { openFileBeside } from "../../files";
import { useProjects } from "../../shell/stores/projects";
import {
  STATUS_LETTER, fileRows, filterFiles, folderMark, folderTitle, foldersOf, treeFolders, viewedCandidates, viewedProgress,
  type FileRow, type FilesView,
} from "./fileTree";

const errorText = (e: unknown) => parseForgeError(e).message;

/**
 * Shows the local copy of a changed file in the file manager. A worktree is no open project until
 * the user adds it, so its file is named by its absolute path; a project's own file by the project
 * and the path in it. The path comes from the code host: one that climbs out of the worktree is
 * not shown.
 */
export async function revealLocal(local: { root: string; path: string; worktree: boolean }): Promise<void> {
  if (!local.worktree) return backend.reveal(local.root, local.path);
  const parts = local.path.split("/");
  if (local.path.startsWith("/") || parts.some((p) => p === ".." || p === "." || p === ""))
    throw new Error(`bad:${local.path} is not a file of the worktree`);
  await backend.pathOpen(`${local.root.replace(/\/+$/, "")}/${local.path}`, true);
}

/** The changed files in the order the list shows them (what j/k and the file choice follow). */
export function useOrderedFiles(prKey: string): PrFile[] {
  const files = usePulls((s) => s.prs[prKey]?.files);
  const view: FilesView = useSettings((s) => (s.settings.pullsFilesView === "tree" ? "tree" : "list"));
  return useMemo(
    () => fileRows(files ?? [], view, new Set(), true).flatMap((r) => (r.kind === "file" ? [r.file] : [])),
    [files, view],
  );
}

/**
 * The paths j/k and n/N step through: the changed files in the chosen mode's order, as far as
 * the list's filter (`filter`) lets them be listed. A folder folded away keeps its files in
 * the order (stepping to one opens the folder again); only the filter leaves files out.
 */
export function fileOrder(prKey: string, filter = ""): string[] {
  const files = usePulls.getState().prs[prKey]?.files ?? [];
  const view: FilesView = useSettings.getState().settings.pullsFilesView === "tree" ? "tree" : "list";
  return fileRows(filterFiles(files, filter), view, new Set(), true).flatMap((r) => (r.kind === "file" ? [r.file.path] : []));
}

/** The filter of the changed-files list shown inside `within` (an app's view), or none. */
export function listFilterIn(within: Element | null | undefined): string {
  return within?.querySelector<HTMLElement>("[data-pr-files-column]")?.dataset.prFilesFilter ?? "";
}

function FolderBox({ files, title, onTick }: { files: PrFile[]; title: string; onTick: (on: boolean) => void }) {
  const mark = folderMark(files);
  return (
    <input type="checkbox" aria-label={title} title={title} checked={mark === "all"}
      ref={(el) => {
        if (el) el.indeterminate = mark === "some";
      }}
      onClick={(e) => e.stopPropagation()} onChange={() => onTick(mark !== "all")} />
  );
}

export function FileList({ prKey, selected, onOpen, onBack, backLabel, headOf, headRefOf, onCommentOnFile }: {
  prKey: string; selected: string | null; onOpen: (path: string) => void; onBack: () => void; backLabel: string;
  /** Opens a comment on the whole file; null where the host takes none or the user may not write. */
  onCommentOnFile?: () => ((path: string) => void) | null;
  /** The head of the pull request as shown, for the checked-out copy's files. */
  headOf: () => string | null;
  /** The head branch, for a project whose own branch is the pull request's. */
  headRefOf?: () => string | null;
}) {
  const files = usePulls((s) => s.prs[prKey]?.files);
  // Before the first read of the files arrived, why it failed.
  const error = usePulls((s) => (s.prs[prKey]?.files ? null : s.prs[prKey]?.error?.message ?? null));
  const [filter, setFilter] = useState("");
  const view: FilesView = useSettings((s) => (s.settings.pullsFilesView === "tree" ? "tree" : "list"));
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const menu = useContextMenu();
  // Selecting a file opens the folders it is in.
  useEffect(() => {
    if (!selected) return;
    setCollapsed((cur) => {
      const open = foldersOf(selected).filter((f) => cur.has(f));
      if (open.length === 0) return cur;
      const next = new Set(cur);
      for (const f of open) next.delete(f);
      return next;
    });
  }, [selected]);
  const shown = useMemo(() => filterFiles(files ?? [], filter), [files, filter]);
  const rows = useMemo(() => fileRows(shown, view, collapsed, filter.trim() !== ""), [shown, view, collapsed, filter]);
  const progress = viewedProgress(files ?? []);

  const tick = (f: PrFile, on: boolean) => setViewed(prKey, f.path, on);
  const tickMany = (list: PrFile[], on: boolean, folder?: string) => {
    const sent = setViewedMany(prKey, list.map((f) => f.path), on);
    // A folder ticked as viewed in the tree folds away: its files are done.
    if (on && folder && view === "tree" && viewedCandidates(list, on).length > 0) setCollapsed((cur) => new Set(cur).add(folder));
    return sent;
  };
  const toggleFolder = (path: string) =>
    setCollapsed((cur) => {
      const next = new Set(cur);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });

  const fileMenu = (e: ReactMouseEvent, f: PrFile) => {
    e.preventDefault();
    const items: MenuItem[] = [
      { label: "Show changes", run: () => onOpen(f.path) },
    ];
    // The checked-out copy of the file, when the pull request is checked out at its head.
    const local = f.status !== "deleted" ? localFileOf(prKey, headOf(), f.path, headRefOf?.()) : null;
    if (local)
      items.push({
        label: "Open in Files",
        run: () => void (async () => {
          if (local.worktree) await useProjects.getState().addProject(local.root);
          openFileBeside({ kind: "file", root: local.root, path: local.path, canvas: null });
        })(),
      });
    if (local)
      items.push({
        label: REVEAL_LABEL,
        run: () => void revealLocal(local).catch((e: unknown) => toast(errorText(e), "error")),
      });
    const comment = onCommentOnFile?.() ?? null;
    if (comment) items.push({ label: "Comment on this file", run: () => comment(f.path) });
    items.push({ label: "Copy path", separatorBefore: true, run: () => void copyWithToast(f.path, "Path copied") });
    if (f.oldPath) items.push({ label: "Copy old path", run: () => void copyWithToast(f.oldPath!, "Path copied") });
    items.push({ label: "Viewed", checked: f.viewed === "viewed", separatorBefore: true, run: () => void tick(f, f.viewed !== "viewed") });
    menu.open(e, items);
  };
  const folderMenu = (e: ReactMouseEvent, r: Extract<FileRow, { kind: "folder" }>) => {
    e.preventDefault();
    const n = r.files.length;
    const all = folderMark(r.files) === "all";
    const items: MenuItem[] = [];
    if (view === "tree") items.push({ label: r.open ? "Collapse" : "Expand", run: () => toggleFolder(r.path) });
    items.push({ label: "Copy path", run: () => void copyWithToast(r.path, "Path copied") });
    items.push({
      label: view === "tree" ? `Viewed — all ${n} file${n === 1 ? "" : "s"}` : `Viewed — the ${n} file${n === 1 ? "" : "s"} directly in it`,
      checked: all, separatorBefore: true, run: () => void tickMany(r.files, !all, r.path),
    });
    menu.open(e, items);
  };
  // Arrows move between rows; Right/Left open and close folders of the tree; Enter or Space opens.
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const focusable = [...e.currentTarget.querySelectorAll<HTMLElement>("[data-file-row]")];
    // The keyboard may be on a control inside a row (its name, its box): the row is where it is.
    const inRow = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-file-row]") : null;
    const at = inRow ? focusable.indexOf(inRow) : -1;
    const row = at >= 0 ? rows[at] : undefined;
    // A row's viewed box takes Space and Enter itself.
    if ((e.key === " " || e.key === "Enter") && e.target instanceof HTMLInputElement) return;
    const go = (i: number) => focusable[Math.max(0, Math.min(focusable.length - 1, i))]?.focus();
    if (e.key === "ArrowDown") go(at + 1);
    else if (e.key === "ArrowUp") go(at - 1);
    else if (e.key === "Home") go(0);
    else if (e.key === "End") go(focusable.length - 1);
    else if (row?.kind === "folder" && view === "tree" && ((e.key === "ArrowRight" && !row.open) || (e.key === "ArrowLeft" && row.open))) toggleFolder(row.path);
    // An open folder's Right goes into it; Left from inside goes up to the folder holding the row.
    else if (row?.kind === "folder" && e.key === "ArrowRight" && (rows[at + 1]?.depth ?? -1) > row.depth) go(at + 1);
    else if (row && e.key === "ArrowLeft" && row.depth > 0) {
      let up = at - 1;
      while (up >= 0 && !(rows[up]!.kind === "folder" && rows[up]!.depth < row.depth)) up--;
      if (up < 0) return;
      go(up);
    }
    else if (row?.kind === "folder" && (e.key === "Enter" || e.key === " ")) {
      if (view === "tree") toggleFolder(row.path);
      else void tickMany(row.files, folderMark(row.files) !== "all", row.path);
    } else if (row?.kind === "file" && (e.key === "Enter" || e.key === " ")) onOpen(row.file.path);
    else return;
    e.preventDefault();
  };

  const folders = view === "tree" ? treeFolders(files ?? []) : [];
  return (
    <div data-pr-files-column data-pr-files-filter={filter} className="flex min-w-0 flex-col gap-1 p-2">
      <button type="button" onClick={onBack} className="self-start truncate rounded px-1 text-left hover:bg-hover">{backLabel}</button>
      {error && <div role="alert" className="rounded bg-red-500/10 px-2 py-1 text-xs">{error}</div>}
      {files === undefined && !error && <Spinner />}
      {files && (
        <>
          <div data-pr-viewed-progress className="flex flex-col gap-1 text-xs">
            <div className="flex items-center gap-2">
              <span className="shrink-0">{progress.text}</span>
              <div className="h-1.5 min-w-8 flex-1 overflow-hidden rounded bg-black/10" aria-hidden>
                <div className="h-full bg-accent" style={{ width: `${progress.total ? (100 * progress.viewed) / progress.total : 0}%` }} />
              </div>
            </div>
            {progress.total > 0 && (
              <button type="button" data-pr-mark-all className="self-start rounded px-1 text-left text-muted hover:bg-hover hover:text-fg"
                onClick={() => void setViewedAll(prKey, progress.viewed < progress.total)}>
                {progress.viewed < progress.total ? "Mark all files as viewed" : "Mark all files as not viewed"}
              </button>
            )}
          </div>
          {/* In a narrow column the choice of view goes under the filter, so neither is cut short. */}
          <div data-pr-files-controls className="flex min-w-0 flex-wrap items-center gap-1">
            <input aria-label="Filter files" placeholder="Filter files…" value={filter} onChange={(e) => setFilter(e.target.value)}
              className="min-w-[8rem] flex-1 rounded border border-border bg-transparent px-1 text-xs" />
            <select aria-label="Show files as" value={view} className="max-w-full rounded border border-border bg-transparent text-xs"
              onChange={(e) => useSettings.getState().update({ pullsFilesView: e.target.value === "tree" ? "tree" : "list" })}>
              <option value="list">List (grouped by folder)</option>
              <option value="tree">Tree</option>
            </select>
          </div>
          {view === "tree" && folders.length > 0 && (
            <button type="button" className="self-start rounded px-1 text-xs text-muted hover:bg-hover hover:text-fg"
              onClick={() => setCollapsed(collapsed.size > 0 ? new Set() : new Set(folders))}>
              {collapsed.size > 0 ? "Expand all folders" : "Collapse all folders"}
            </button>
          )}
          {files.length === 0 && <div className="text-xs text-muted">No changed files.</div>}
          {files.length > 0 && shown.length === 0 && <div className="text-xs text-muted">No files match.</div>}
          <div role="tree" aria-label="Changed files" onKeyDown={onKey} className="flex flex-col">
            {rows.map((r) => r.kind === "folder" ? (
              <div key={`d\0${r.path}`} data-file-row data-pr-folder={r.path} role="treeitem" aria-expanded={view === "tree" ? r.open : undefined} tabIndex={-1}
                onClick={() => view === "tree" && toggleFolder(r.path)} onContextMenu={(e) => folderMenu(e, r)}
                className="flex min-w-0 items-center gap-1 rounded px-1 text-xs text-muted hover:bg-hover" style={{ paddingLeft: 4 + r.depth * 12 }}>
                <FolderBox files={r.files} title={folderTitle(r.path, r.files, view)} onTick={(on) => void tickMany(r.files, on, r.path)} />
                {view === "tree" && <span aria-hidden className="w-3 shrink-0">{r.open ? "▾" : "▸"}</span>}
                <span className="min-w-0 flex-1 truncate" title={r.path}>{r.label}/</span>
              </div>
            ) : (
              <FileRowView key={r.file.path} file={r.file} depth={r.depth} selected={selected === r.file.path} view={view}
                onOpen={() => onOpen(r.file.path)} onTick={(on) => void tick(r.file, on)} onMenu={(e) => fileMenu(e, r.file)} />
            ))}
          </div>
        </>
      )}
      {menu.node}
    </div>
  );
}

function FileRowView({ file: f, depth, selected, view, onOpen, onTick, onMenu }: {
  file: PrFile; depth: number; selected: boolean; view: FilesView; onOpen: () => void; onTick: (on: boolean) => void; onMenu: (e: ReactMouseEvent) => void;
}) {
  const changed = f.viewed === "changedSinceViewed";
  const name = view === "tree" || depth > 0 ? f.path.slice(f.path.lastIndexOf("/") + 1) : f.path;
  const comments = f.comments ?? 0;
  return (
    <div data-pr-file={f.path} data-file-row data-viewed={f.viewed} data-selected={selected ? "" : undefined} role="treeitem" tabIndex={-1}
      onContextMenu={onMenu}
      className={`flex min-w-0 items-center gap-1 rounded px-1 ${selected ? "bg-selected" : "hover:bg-hover"}`} style={{ paddingLeft: 4 + depth * 12 }}>
      <input type="checkbox" aria-label={`Viewed ${f.path}`} title={changed ? "Changed since you viewed it" : "Viewed"} checked={f.viewed === "viewed"}
        className={changed ? "outline outline-1 outline-amber-500" : undefined} onChange={(e) => onTick(e.target.checked)} />
      <span className="w-3 shrink-0 text-center font-mono text-[10px] text-muted" title={f.status}>{STATUS_LETTER[f.status] ?? "M"}</span>
      <button type="button" className={`min-w-0 flex-1 truncate text-left ${f.viewed === "viewed" ? "text-muted" : ""}`} title={f.path} onClick={onOpen}>
        {name}
      </button>
      {comments > 0 && <span className="shrink-0 text-xs text-muted" title="Comments">💬{comments}</span>}
      <span className="shrink-0 text-xs text-green-600">+{f.additions}</span>
      <span className="shrink-0 text-xs text-red-600">−{f.deletions}</span>
    </div>
  );
}

/**
 * The file bar of a pane too narrow for the list beside the diff: the previous and next file,
 * the position, and a choice of all files (viewed ones marked "✓ ").
 */
/** "{viewed} / {total} viewed" for the pull request's changed files, or null before they are read. */
export function useViewedProgress(prKey: string): string | null {
  const files = usePulls((s) => s.prs[prKey]?.files);
  return files ? viewedProgress(files).text : null;
}

export function FileBar({ prKey, path, onOpen }: { prKey: string; path: string | null; onOpen: (path: string) => void }) {
  const files = useOrderedFiles(prKey);
  const at = files.findIndex((f) => f.path === path);
  return (
    <div data-pr-file-bar className="flex min-w-0 items-center gap-1 px-3 py-1 text-xs">
      <Button size="sm" aria-label="Previous file (k)" title="Previous file (k)" disabled={at <= 0} onClick={() => onOpen(files[at - 1]!.path)}>↑</Button>
      <Button size="sm" aria-label="Next file (j)" title="Next file (j)" disabled={at >= files.length - 1} onClick={() => onOpen(files[at + 1]!.path)}>↓</Button>
      <span className="shrink-0 text-muted">{at >= 0 ? `${at + 1} / ${files.length}` : `${files.length}`}</span>
      <select aria-label="Changed file" value={path ?? ""} className="min-w-0 flex-1 rounded border border-border bg-transparent"
        onChange={(e) => e.target.value && onOpen(e.target.value)}>
        {at < 0 && <option value="">All files</option>}
        {files.map((f) => (
          <option key={f.path} value={f.path} data-pr-file={f.path}>{f.viewed === "viewed" ? "✓ " : ""}{f.path}</option>
        ))}
      </select>
    </div>
  );
}
