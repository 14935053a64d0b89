/**
 * Files views as places to show a file: the views on the stage or in the panel, the
 * tree selection each one remembers, and opening a file target in one of them.
 */
import { hook, peekHook } from "../shell/commands/hooks";
import { onPathChange, onProjectClose, useProjects } from "../shell/stores/projects";
import { stageViewIds, useStage } from "../shell/stage/store";
import { useUi } from "../shell/stores/ui";
import { relativeTo, type TargetMatcher } from "../shell/stores/activity";
import { focusKey, type FileTarget } from "./target";

type ByRoot = Record<string, FileTarget | null>;

const parentOf = (p: string) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");


/** The row last selected in each files view's tree. */
const selections = new Map<string, { root: string; path: string; isDir: boolean }>();

export function noteTreeSelection(viewId: string, sel: { root: string; path: string; isDir: boolean } | null): void {
  if (sel) selections.set(viewId, sel);
  else selections.delete(viewId);
}

/** The folder a view's tree selection stands for, or null when its project is no longer open. */
export function treeSelectionOf(viewId: string): { root: string; folder: string } | null {
  const sel = selections.get(viewId);
  if (!sel || !useProjects.getState().items[sel.root]) return null;
  return { root: sel.root, folder: sel.isDir ? sel.path : parentOf(sel.path) };
}

/** Files views on the stage or in the panel: the focused one first, then the most recently used. */
export function shownFilesViews(): string[] {
  const s = useStage.getState();
  const shown = new Set([...stageViewIds(s), ...(s.panel ? [s.panel] : [])].filter((id) => s.views[id]?.app === "files"));
  const order = [s.focused, ...s.mru, ...shown];
  return [...new Set(order.filter((id) => shown.has(id)))];
}

/** The file target a view's state holds for a project. */
function targetIn(state: unknown, root: string | null): FileTarget | null {
  const byRoot = (state as { byRoot?: ByRoot } | undefined)?.byRoot;
  const t = root && byRoot && typeof byRoot === "object" ? byRoot[root] : null;
  return t && typeof t === "object" && typeof t.path === "string" ? t : null;
}

/** The file target a view shows for its project. */
export function targetOf(viewId: string): FileTarget | null {
  const v = useStage.getState().views[viewId];
  if (!v) return null;
  return targetIn(v.state, v.root ?? useProjects.getState().activeRoot);
}

/**
 * How well a files view shows a file an action was aimed at: 2 when the file it selects for its
 * project is that file, 1 when it is on the file's project, else 0. The view's project is its own,
 * else the active one, as for what the view shows.
 */
export const fileTargetScore: TargetMatcher = (view, target, context) => {
  if (view.app !== "files" || !target.root) return 0;
  const root = view.root ?? context.activeRoot ?? null;
  if (root !== target.root) return 0;
  return targetIn(view.state, root)?.path === relativeTo(root, target.id ?? "") ? 2 : 1;
};

/** The untitled text a view shows instead of a file. */
export function untitledOf(viewId: string): string | null {
  const v = useStage.getState().views[viewId];
  return (v?.state as { untitled?: string | null } | undefined)?.untitled ?? null;
}

/** Shows a file target in a files view, whose project becomes the target's. */
export function openFileIn(viewId: string, target: FileTarget, opts: { keepUntitled?: boolean } = {}): void {
  const s = useStage.getState();
  const v = s.views[viewId];
  if (!v) return;
  const byRoot = (v.state as { byRoot?: ByRoot } | undefined)?.byRoot ?? {};
  s.setViewState(viewId, { byRoot: { ...byRoot, [target.root]: target }, ...(opts.keepUntitled ? {} : { untitled: null }) });
  if (v.root !== target.root) s.setRoot(viewId, target.root);
}

/** Stops showing what a view shows: its untitled text if it shows one, else its project's file. */
export function closeFileIn(viewId: string): void {
  const s = useStage.getState();
  const v = s.views[viewId];
  if (!v) return;
  if (untitledOf(viewId)) {
    s.setViewState(viewId, { untitled: null });
    return;
  }
  const root = v.root ?? useProjects.getState().activeRoot;
  if (!root) return;
  const byRoot = (v.state as { byRoot?: ByRoot } | undefined)?.byRoot ?? {};
  s.setViewState(viewId, { byRoot: { ...byRoot, [root]: null } });
}

/**
 * Opens a file target in a new files view: right of `nextTo` when the stage holds it, else
 * right of the focused view. Returns the new view, or null when none could be added.
 */
export function openFileBeside(target: FileTarget, nextTo?: string | null): string | null {
  const s = useStage.getState();
  const onStage = new Set(stageViewIds(s));
  const anchor = nextTo && onStage.has(nextTo) ? nextTo : s.focused && onStage.has(s.focused) ? s.focused : null;
  return s.addView("files", {
    ...(anchor ? { at: { target: anchor, side: "right" as const } } : {}),
    root: target.root,
    state: { byRoot: { [target.root]: target } },
  });
}

/**
 * Opens a file target in the first shown files view; false when no files view is shown. The
 * window's file router: a file made the app-wide focus comes here first.
 */
export function routeFileTarget(target: FileTarget): boolean {
  const first = shownFilesViews()[0];
  if (!first) return false;
  openFileIn(first, target);
  return true;
}

/**
 * A files view that has just become visible takes a file left as the app-wide focus (made while
 * no files view was shown, so a board's focus view held it) when it is the first shown files
 * view: the file opens in it, over nothing the user typed (an untitled text stays), and the
 * focus is cleared. Answers whether the view took it.
 */
export function takeFileFocus(viewId: string): boolean {
  const focus = useUi.getState().focus;
  if (focus?.kind !== "file") return false;
  if (shownFilesViews()[0] !== viewId) return false;
  openFileIn(viewId, { kind: "file", root: focus.root, path: focus.path, canvas: focus.canvas ?? null }, { keepUntitled: true });
  if (useUi.getState().focus === focus) useUi.getState().setFocus(null);
  return true;
}

/** The key of a view's viewer preferences for a file. */
export const filesViewKey = (viewId: string, target: { root: string; path: string }) => `${viewId}|${focusKey(target)}`;

/** The first file card on the board `boardKey` (root, "//", board path) that shows `path`, or null. */
export function cardForFile(boardKey: string, path: string): string | null {
  return peekHook("fileCardOnBoard")?.(boardKey, path) ?? null;
}

/**
 * Opens a row of the tree: a board in the board pane (or in a new board view beside), any
 * other file in the given files view (or a new one beside), else as the app-wide focus. When
 * the board pane shows a board of the same project, the file is seen from that board: it
 * becomes the target's board and the file's card there is selected. Folders open nothing.
 */
export function openFileFromTree(root: string, entry: { path: string; isDir: boolean }, viewId: string | null, opts: { beside?: boolean } = {}): boolean {
  if (entry.isDir) return false;
  if (entry.path.toLowerCase().endsWith(".canvas")) {
    if (opts.beside) hook("openBoardBeside")?.(root, entry.path, viewId);
    else hook("navigateBoard")?.(root, entry.path);
    return true;
  }
  const shown = peekHook("shownBoard")?.() ?? null;
  let canvas: string | null = null;
  if (shown && shown.root === root) {
    canvas = `${root}//${shown.board}`;
    const card = cardForFile(canvas, entry.path);
    if (card) useUi.getState().setSelection({ nodes: [card], edges: [] });
  }
  const target: FileTarget = { kind: "file", root, path: entry.path, canvas };
  const viewExists = !!viewId && !!useStage.getState().views[viewId];
  if (opts.beside && openFileBeside(target, viewId)) return true;
  if (viewExists) openFileIn(viewId!, target);
  else useUi.getState().setFocus(target);
  return true;
}

/** Opens a file just created: a board in the board pane, anything else in the files view, else as the app-wide focus. */
export function openCreatedFile(root: string, path: string, viewId: string | null): void {
  if (path.toLowerCase().endsWith(".canvas")) {
    hook("navigateBoard")?.(root, path);
    return;
  }
  const target: FileTarget = { kind: "file", root, path, canvas: null };
  if (viewId && useStage.getState().views[viewId]) openFileIn(viewId, target);
  else useUi.getState().setFocus(target);
}

/** Where a path goes when `from` becomes `to`: itself, or the same place under the new folder. */
export function movedPath(path: string, from: string, to: string): string | null {
  if (path === from) return to;
  if (path.startsWith(`${from}/`)) return to + path.slice(from.length);
  return null;
}

const under = (path: string, top: string) => path === top || path.startsWith(`${top}/`);

/** Rewrites the file target of every files view for a root. */
function rewriteTargets(root: string, next: (t: FileTarget) => FileTarget | null): void {
  const s = useStage.getState();
  for (const v of Object.values(s.views)) {
    if (v.app !== "files") continue;
    const byRoot = (v.state as { byRoot?: ByRoot } | undefined)?.byRoot;
    const t = byRoot?.[root];
    if (!t) continue;
    const n = next(t);
    if (n !== t) s.setViewState(v.id, { byRoot: { ...byRoot, [root]: n } });
  }
}

/**
 * Files views follow their files: renamed along, cleared when trashed or when the project
 * closes, whether the view is drawn or not. Registered with the project store at load.
 */
export function installTargetFollowing(): () => void {
  const offPaths = onPathChange((c) => {
    if (c.kind === "renamed") rewriteTargets(c.root, (t) => {
      const p = movedPath(t.path, c.from, c.to);
      return p === null ? t : { ...t, path: p };
    });
    else rewriteTargets(c.root, (t) => (under(t.path, c.path) ? null : t));
  });
  const offClose = onProjectClose((root) => rewriteTargets(root, () => null));
  return () => {
    offPaths();
    offClose();
  };
}
