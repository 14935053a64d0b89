// The boards app's pane: the board a view shows (or the empty pane that helps
// to open or create one), with the floating tools bar and zoom bar.

import { formatKeysInText } from "../../lib/shortcut";
import { ReadingFilesChip } from "../../shell/ReadingFiles";
import { Component, lazy, Suspense, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useProjects } from "../../shell/stores/projects";
import { isCurrent, isSingleBoard, useStage } from "../../shell/stage/store";
import { useViewActiveRoot } from "../../shell/stage/viewProjects";
import { useUi } from "../../shell/stores/ui";
import { openFolderDialog, promptNewCanvas } from "../../shell/commands/registry";
import { Welcome } from "../../shell/Welcome";
import { boardKey } from "../doc";
import { useBoardDocs } from "../store";
import { BoardView } from "./BoardView";
import { activeBoard, useBoardZoom } from "./registry";
import { ensurePane, goToTrail, paneBack, paneForward, showBoardIn, useBoardPanes, navigateBoard } from "./panes";
import { focusPane } from "./paneStore";
import { takeDefaultBoard } from "./defaultOnce";
import { BoardsSidebar } from "./Sidebar";
import { useContextMenu } from "../../lib/ContextMenu";
import { fitView, pickFileToAdd, promptLinkAt, zoomBy, zoomTo, zoomToSelection } from "./cardActions";
import { AppColumns, ViewContext } from "../../shell/stage/AppColumns";
import { usePanelWidths } from "../../shell/stage/SidePanel";
import { AppHeader } from "../../shell/stage/AppHeader";
import { useOpenDrop } from "../../shell/stage/drops";
import { quickOpenBoard } from "../../shell/commands/registry";
import { boardDisplayName, hasTrail, isBoardPath, trailOf } from "../names";
import { useTrailFill } from "./trailFill";
import { loadFocusView, useDockInset } from "../../files";
import { shownFilesViews } from "../../files";

const FocusView = lazy(loadFocusView);

const MODK = typeof navigator !== "undefined" && /Mac/.test(navigator.platform) ? "⌘" : "Ctrl+";

const TOOLS: { id: string; label: string; key: string; sepBefore?: boolean }[] = [
  { id: "select", label: "Select", key: "V" },
  { id: "hand", label: "Pan", key: "H" },
  { id: "text", label: "Note", key: "T", sepBefore: true },
  { id: "file", label: "File", key: "F" },
  { id: "link", label: "Link", key: "L" },
  { id: "group", label: "Group", key: "G" },
  { id: "connect", label: "Connect", key: "C", sepBefore: true },
];

const floating: React.CSSProperties = { background: "rgb(var(--panel))", border: "1px solid rgb(var(--line))", boxShadow: "var(--shadow-float)" };

function ToolsBar() {
  const tool = useUi((s) => s.tool);
  return (
    <div data-board-tools="" data-overlay="" role="toolbar" aria-label="Board tools" className="pointer-events-auto col-start-2 row-start-1 flex max-w-full flex-wrap items-center justify-self-center gap-0.5 rounded-lg p-1 text-[12px] [[data-stacked]_&]:col-start-1 [[data-stacked]_&]:row-start-2" style={floating}>
      {TOOLS.map((t) => (
        <span key={t.id} className="flex items-center">
          {t.sepBefore && <span aria-hidden className="mx-1 h-4 w-px" style={{ background: "rgb(var(--line))" }} />}
          <button
            type="button"
            aria-pressed={tool === t.id}
            aria-keyshortcuts={t.key}
            title={`${t.label} (${t.key})`}
            onClick={() => {
              // "File" and "Link" are not modes: they ask what to add, at a free spot in view.
              const h = activeBoard();
              if ((t.id === "file" || t.id === "link") && h) {
                if (t.id === "file") pickFileToAdd(h.path);
                else promptLinkAt(h.path);
                return;
              }
              useUi.setState({ tool: tool === t.id && t.id !== "select" ? "select" : t.id });
            }}
            className="rounded-md px-2 py-1"
            style={tool === t.id ? { background: "rgb(var(--accent))", color: "rgb(var(--accent-fg))" } : { color: "rgb(var(--fg))" }}
          >
            {t.label}
          </button>
        </span>
      ))}
    </div>
  );
}

const BARS_GAP = 8;

/** The tools bar's width on one row, however it wraps now: its items side by side with their gaps, its padding and border. */
function oneRowWidth(bar: HTMLElement): number {
  const style = getComputedStyle(bar);
  const items = [...bar.children] as HTMLElement[];
  const gap = parseFloat(style.columnGap) || 0;
  const frame = ["paddingLeft", "paddingRight", "borderLeftWidth", "borderRightWidth"].reduce((sum, k) => sum + (parseFloat(style[k as "paddingLeft"]) || 0), 0);
  return items.reduce((sum, e) => sum + e.getBoundingClientRect().width, 0) + gap * Math.max(0, items.length - 1) + frame;
}

/**
 * The bottom overlays: the tools bar centred on the board, the zoom bar at the right. Centring on one row takes
 * room for a zoom bar on each side of the tools (three columns, the outer two equal); a view narrower than that
 * puts the zoom bar on a row above, and the tools stay centred below it (wrapping when they must), never under it.
 */
function BoardBars({ children }: { children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [stacked, setStacked] = useState(false);
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    const measure = () => {
      const tools = box.querySelector<HTMLElement>("[data-board-tools]");
      const zoom = box.querySelector<HTMLElement>("[data-board-zoom]");
      if (!tools || !zoom) return;
      setStacked(box.clientWidth < oneRowWidth(tools) + 2 * (zoom.getBoundingClientRect().width + BARS_GAP));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(measure);
    watch.observe(box);
    for (const e of box.children) watch.observe(e);
    return () => watch.disconnect();
  }, []);
  return (
    <div
      ref={ref}
      data-board-bars=""
      data-stacked={stacked ? "" : undefined}
      className="pointer-events-none absolute right-3 bottom-3 grid items-end"
      style={{
        left: "calc(var(--column-cover, 0px) + 0.75rem)",
        gap: BARS_GAP,
        // The outer columns share what the tools leave equally, so the tools sit in the middle.
        gridTemplateColumns: stacked ? "minmax(0, 1fr)" : "1fr auto 1fr",
      }}
    >
      {children}
    </div>
  );
}

export function ZoomBar({ paneId }: { paneId: string }) {
  const zoom = useBoardZoom((s) => s.zooms[paneId] ?? 1);
  const menu = useContextMenu();
  const pct = Math.round(zoom * 100);
  return (
    <div data-board-zoom="" data-overlay="" role="toolbar" aria-label="Zoom" className="pointer-events-auto col-start-3 row-start-1 flex items-center justify-self-end gap-0.5 rounded-lg p-1 text-[12px] [[data-stacked]_&]:col-start-1" style={floating}>
      <button type="button" aria-label="Zoom out" title={formatKeysInText("Zoom out (⌘−)")} className="rounded-md px-2 py-1" onClick={() => zoomBy(1 / 1.2)}>
        −
      </button>
      <button
        type="button"
        data-zoom-value=""
        aria-label={`Zoom ${pct}%, options`}
        title="Zoom options"
        className="w-14 rounded-md px-1 py-1 tabular-nums"
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          menu.openAt(r.left - 60, r.top - 150, [
            { label: "Zoom to fit", shortcut: "⇧1", run: () => fitView() },
            { label: "Zoom to selection", run: () => zoomToSelection() },
            { label: "50%", separatorBefore: true, run: () => zoomTo(0.5) },
            { label: "100%", shortcut: `${MODK}0`, run: () => zoomTo(1) },
            { label: "200%", run: () => zoomTo(2) },
          ], e.currentTarget);
        }}
      >
        {pct}%
      </button>
      {menu.node}
      <button type="button" aria-label="Zoom in" title={formatKeysInText("Zoom in (⌘+)")} className="rounded-md px-2 py-1" onClick={() => zoomBy(1.2)}>
        +
      </button>
      <button type="button" aria-label="Zoom to fit" title={formatKeysInText("Zoom to fit (⇧1)")} className="rounded-md px-2 py-1" onClick={() => fitView()}>
        Fit
      </button>
    </div>
  );
}

/**
 * The empty pane covers its section out of the flow. Its text and file list change with the
 * active project; in the flow, every such change laid out the flex columns around it again, and
 * the engine then drew the whole stretched column (the window's full width and height) anew on
 * each activation. Out of the flow, only what changed inside it is laid out and drawn.
 */
const PANE_BOX = "absolute inset-0";
// Clear of a column floating over the pane.
const PANE_CLEAR = { left: "var(--column-cover, 0px)" };

function EmptyPane({ root, viewId }: { root: string | null; viewId: string }) {
  // Folders dropped here open as projects; a dropped board opens in this pane.
  const drop = useOpenDrop({
    focusPane: () => focusPane(viewId),
    showBoard: (r, path) => showBoardIn(viewId, r, path),
    paneBoard: () => useBoardPanes.getState().panes[viewId] ?? null,
  });
  const dropProps = {
    ...drop.props,
    className: drop.over ? "outline-2 -outline-offset-8 outline-accent outline-dashed bg-accent/10" : "",
  };
  const project = useProjects((s) => (root ? s.items[root] : undefined));
  useEffect(() => {
    if (!root || !project || project.loading) return;
    if (!takeDefaultBoard(viewId, root)) return;
    const first = project.files.filter((f) => !f.isDir && isBoardPath(f.path)).sort((a, b) => a.path.split("/").length - b.path.split("/").length || a.path.localeCompare(b.path))[0];
    if (first) showBoardIn(viewId, root, first.path);
  }, [root, project, viewId]);
  const boards = useMemo(
    () =>
      (project?.files ?? [])
        .filter((f) => !f.isDir && isBoardPath(f.path))
        .map((f) => f.path)
        .sort((a, b) => a.split("/").length - b.split("/").length || a.localeCompare(b)),
    [project?.files],
  );
  if (!root || !project)
    return (
      <div data-testid="empty-pane" {...dropProps} style={PANE_CLEAR} className={`${dropProps.className} ${PANE_BOX} flex items-center justify-center`}>
        <button type="button" className="rounded-md px-3 py-1" style={{ background: "rgb(var(--accent))", color: "rgb(var(--accent-fg))" }} onClick={() => void openFolderDialog()}>
          Open folder…
        </button>
      </div>
    );
  if (project.loading && boards.length === 0)
    return (
      <div data-testid="empty-pane" {...dropProps} style={PANE_CLEAR} className={`${dropProps.className} ${PANE_BOX} flex items-center justify-center`}>
        <ReadingFilesChip name={project.name} />
      </div>
    );
  return (
    <div data-testid="empty-pane" {...dropProps} style={PANE_CLEAR} className={`${dropProps.className} ${PANE_BOX} flex flex-col items-center justify-center gap-3 p-6 text-center`}>
      {/* The board glyph of the boards tree, large. */}
      <svg data-empty-pane-icon="" aria-hidden width="48" height="48" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="0.9" style={{ color: "rgb(var(--muted))" }}>
        <rect x="1.5" y="2.5" width="13" height="11" rx="2" />
        <rect x="4" y="5" width="4" height="3" rx="0.6" />
        <rect x="9" y="8" width="3.5" height="3" rx="0.6" />
      </svg>
      <div className="text-[16px] font-semibold">{boards.length > 0 ? `Open a board in ${project.name}` : `No boards in ${project.name} yet`}</div>
      <div style={{ color: "rgb(var(--muted))" }}>
        {boards.length > 0 ? (
          <>
            Pick one below, from Boards, or press{" "}
            <kbd className="rounded px-1 font-mono text-[11px]" style={{ border: "1px solid rgb(var(--line))", background: "rgb(var(--raised))" }}>
              {MODK}P
            </kbd>
            .
          </>
        ) : (
          "Create a board to start — it is saved as a plain .canvas file in your folder."
        )}
      </div>
      <div className="flex gap-2">
        <button type="button" className="rounded-md px-3 py-1" style={{ background: "rgb(var(--accent))", color: "rgb(var(--accent-fg))" }} onClick={() => promptNewCanvas("", root)}>
          New board
        </button>
        <button type="button" className="rounded-md px-3 py-1" style={{ border: "1px solid rgb(var(--line))" }} onClick={() => void useProjects.getState().createSample(root)}>
          Sample board
        </button>
      </div>
      {boards.length > 0 && (
        <ul className="max-h-[40vh] w-80 overflow-auto text-left">
          {boards.slice(0, 12).map((b) => (
            <li key={b}>
              <button type="button" data-board-path={b} className="flex w-full flex-col rounded-md px-2 py-1 hover:bg-hover" onClick={() => navigateBoard(viewId, { root, board: b, trail: hasTrail(root, b) ? trailOf(root, b) : [] })}>
                <span>{boardDisplayName(b)}</span>
                <span className="text-[11px]" style={{ color: "rgb(var(--muted))" }}>{b}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function SaveDot({ boardKeyValue }: { boardKeyValue: string }) {
  const e = useBoardDocs((s) => s.docs[boardKeyValue]);
  if (!e) return null;
  if (e.saveError) return <span data-save-state="error" title={`Not saved: ${e.saveError}`} className="h-2 w-2 shrink-0 rounded-full" style={{ background: "rgb(var(--danger))" }} />;
  if (e.dirty || e.saving) return <span data-save-state="saving" title="Saving…" className="h-2 w-2 shrink-0 rounded-full" style={{ background: "rgb(var(--warning))" }} />;
  return null;
}

/** A board that fails to draw shows why and a way to try again, without taking the pane down. */
class BoardBoundary extends Component<{ children: ReactNode }, { error: string | null }> {
  override state = { error: null as string | null };
  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
  override render() {
    if (this.state.error === null) return this.props.children;
    const text = this.state.error.length > 160 ? this.state.error.slice(0, 157) + "…" : this.state.error;
    return (
      <div role="alert" data-testid="board-error" className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center">
        <div className="font-semibold">Can't show this board</div>
        <div className="select-text text-[12px]" style={{ color: "rgb(var(--muted))" }}>
          {text}
        </div>
        <button type="button" className="rounded-md px-3 py-1" style={{ border: "1px solid rgb(var(--line))" }} onClick={() => this.setState({ error: null })}>
          Try again
        </button>
      </div>
    );
  }
}

/** Where the column of a single board starts: past the dock (its inset less 4) and below the floating header. */
const SINGLE_BOARD_COLUMN = { left: 60, top: 44 };

/** A panel resize ends with a release that must not count as a click on the board. */
const PANEL_RESIZE_GRACE_MS = 600;

/** A plain click on the empty board of a stage view closes the side panel. */
function closePanelFromBoard(inPanel: boolean): void {
  if (inPanel || performance.now() - usePanelWidths.getState().changedAt < PANEL_RESIZE_GRACE_MS) return;
  if (useStage.getState().panel) useStage.getState().setPanel(null);
}

function SidebarClearOfDock({ children }: { children: React.ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const inset = useDockInset(ref);
  return (
    <div ref={ref} className="h-full" style={{ paddingLeft: inset }}>
      {children}
    </div>
  );
}

/** What covers the pane while the focus view shows, clear of the floating dock (and of the floating header of a single board). */
function FocusCover({ top, children }: { top: number; children: React.ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const inset = useDockInset(ref);
  return (
    <div ref={ref} data-focus-cover="" className="absolute inset-x-0 bottom-0 z-30" style={{ top, paddingLeft: inset, background: "rgb(var(--panel))" }}>
      {children}
    </div>
  );
}

/**
 * The view's header on the stage: "Split right" among its actions and, as its content, the
 * history buttons, the trail of parent boards and the current board's switcher, in the frame's
 * strip (or the floating header of a single board). The side panel's bar carries none of them:
 * a split places a view beside this one on the stage, which the panel is not part of, and the
 * history and the switcher stay on the keys (Mod+[, Mod+], Mod+P), which act on the panel's pane.
 */
function PaneHeader({ viewId, root, board, trail }: { viewId: string; root: string; board: string | null; trail: string[] }) {
  const h = useBoardPanes((s) => s.panes[viewId]);
  const navBtn = "rounded-md px-1.5 py-0.5 hover:bg-hover disabled:opacity-40";
  return (
    <AppHeader
      title="Boards"
      actions={
        <button type="button" aria-label="Split right" title={`Split right (${MODK}\\)`} aria-keyshortcuts="Control+\\" className={navBtn} onClick={() => useStage.getState().split("right", viewId, "boards")}>
          ◫
        </button>
      }
    >
      <div data-board-header="" className="flex min-w-0 items-center gap-1 text-[12px]">
        <button type="button" aria-label="Back" title={`Back (${MODK}[)`} disabled={!h?.back.length} className={navBtn} onClick={() => paneBack(viewId)}>
          ‹
        </button>
        <button type="button" aria-label="Forward" title={`Forward (${MODK}])`} disabled={!h?.forward.length} className={navBtn} onClick={() => paneForward(viewId)}>
          ›
        </button>
        <nav aria-label="Board path" className="flex min-w-0 items-center gap-0.5">
          {trail.map((t, i) => (
            <span key={`${i}-${t}`} className="flex min-w-0 items-center gap-0.5">
              <button type="button" title={t} className="truncate rounded-md px-1.5 py-0.5 hover:bg-hover" style={{ maxWidth: 140, color: "rgb(var(--muted))" }} onClick={() => goToTrail(viewId, i)}>
                {boardDisplayName(t)}
              </button>
              <span aria-hidden style={{ color: "rgb(var(--faint))" }}>›</span>
            </span>
          ))}
          <button
            type="button"
            data-board-current=""
            title={`${board ?? "Choose a board"} — switch board (${MODK}P)`}
            className="truncate rounded-md px-1.5 py-0.5 font-medium hover:bg-hover"
            onClick={() => {
              // The board picked goes to the active pane: a press that reached this button by
              // the keyboard made no pointer press in the pane to make it so.
              focusPane(viewId);
              quickOpenBoard();
            }}
          >
            {board ? boardDisplayName(board) : "No board"}
          </button>
          {board && <SaveDot boardKeyValue={boardKey(root, board)} />}
        </nav>
      </div>
    </AppHeader>
  );
}

export default function BoardsApp({ viewId }: { viewId: string; visible: boolean }) {
  const exists = useStage((s) => !!s.views[viewId]);
  const activeRoot = useViewActiveRoot(viewId);
  const pane = useBoardPanes((s) => s.panes[viewId]);
  useLayoutEffect(() => {
    if (exists) ensurePane(viewId);
  }, [exists, viewId, pane]);
  const root = pane?.root ?? activeRoot;
  const board = pane && pane.root === root ? pane.board : null;
  const focused = useStage((s) => s.focused === viewId || s.panel === viewId);
  const name = board ? boardDisplayName(board) : null;
  const trail = board ? (pane?.trail ?? []) : [];
  useTrailFill(viewId, root, board, !!board && trail.length === 0);
  const inPanel = useStage((s) => s.panel === viewId);
  // The only board on the stage fills the window under the floating header: its column floats
  // clear of the dock and below that header, over the board.
  const { placement } = useContext(ViewContext);
  const single = useStage((s) => placement === "stage" && isSingleBoard(s) && s.tree.kind === "view" && s.tree.view === viewId);
  const anyProject = useProjects((s) => s.order.length > 0);
  // The app-wide focus covers the active pane while no files view is shown to take it.
  const isActivePane = useBoardPanes((p) => p.activePane === viewId);
  const firstWithoutActive = useStage((s) => !s.views[useBoardPanes.getState().activePane] && Object.values(s.views).find((v) => v.app === "boards" && isCurrent(s, v.id))?.id === viewId);
  const hostsFocus = isActivePane || firstWithoutActive;
  const focusKind = useUi((s) => s.focus?.kind ?? null);
  const filesShown = useStage(() => shownFilesViews().length > 0);
  // A file goes to a shown files view, which takes it over; a card is always shown here.
  const showFocus = hostsFocus && (focusKind === "node" || (focusKind === "file" && !filesShown));
  const paneActive = useRef<() => boolean>(() => false);
  paneActive.current = () => useBoardPanes.getState().activePane === viewId || focused;
  const isPaneActive = useMemo(() => () => paneActive.current(), []);
  // The focus view's code is fetched ahead, so that a focus shows without waiting for it.
  useEffect(() => {
    if (!anyProject) return;
    const t = setTimeout(() => void loadFocusView().catch(() => {}), 3000);
    return () => clearTimeout(t);
  }, [anyProject]);
  if (!anyProject && !root)
    return (
      <div data-app-body="boards" className="h-full min-h-0">
        <Welcome />
      </div>
    );
  return (
    <div data-app-body="boards" className="flex h-full min-h-0 flex-col">
      {/* In the panel the header is the title alone; the column adds its own actions to it while it shows. */}
      {root && !inPanel ? <PaneHeader viewId={viewId} root={root} board={board} trail={trail} /> : <AppHeader title="Boards" />}
      <div className="flex min-h-0 flex-1">
        <AppColumns app="boards" inset={single ? SINGLE_BOARD_COLUMN : undefined} column={
            single ? (
              <BoardsSidebar viewId={viewId} root={root} board={board} inPanel={inPanel} />
            ) : (
              <SidebarClearOfDock>
                <BoardsSidebar viewId={viewId} root={root} board={board} inPanel={inPanel} />
              </SidebarClearOfDock>
            )
          }>
          <section aria-label={name ? `Board ${name}` : "Empty pane"} data-board-pane={viewId} className="relative h-full w-full" onPointerDownCapture={() => focusPane(viewId)}>
            {root && board ? (
              <>
                <BoardBoundary key={boardKey(root, board)}>
                  <BoardView root={root} board={board} paneId={viewId} active={focused} keyboard={focused} onEmptyClick={() => closePanelFromBoard(inPanel)} />
                </BoardBoundary>
                {showFocus ? null : (
                  <BoardBars>
                    <ToolsBar />
                    <ZoomBar paneId={viewId} />
                  </BoardBars>
                )}
              </>
            ) : (
              <EmptyPane root={root} viewId={viewId} />
            )}
            {showFocus ? (
              <FocusCover top={single ? SINGLE_BOARD_COLUMN.top : 0}>
                <Suspense fallback={<div data-testid="focus-loading" className="flex h-full items-center justify-center text-sm text-muted">Loading…</div>}>
                  <FocusView boardName={name} isActive={isPaneActive} />
                </Suspense>
              </FocusCover>
            ) : null}
          </section>
        </AppColumns>
      </div>
    </div>
  );
}
