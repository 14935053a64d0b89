// The boards sidebar: the boards of each open project as a tree, the library of
// templates, and the layers of the board shown (cards nested by groups).

import { ReadingFilesChip } from "../../shell/ReadingFiles";
import { AppHeader } from "../../shell/stage/AppHeader";
import { useEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import { useProjects } from "../../shell/stores/projects";
import { promptNewCanvas } from "../../shell/commands/registry";
import { errorText, toast, useUi } from "../../shell/stores/ui";
import { boardKey, type BoardDoc, type BoardNode } from "../doc";
import { boardDisplayName, buildBoardTree, isBoardPath, recordTrails, trailInTree, type BoardTreeNode } from "../names";
import { createLinkCache, openBoardsSignature } from "../linkCache";
import { externalVersion, watchExternal } from "../../shell/stores/fileText";
import { cardLabel } from "../ops";
import { baseName } from "../refs";
import { useBoardDocs } from "../store";
import { BOARD_TEMPLATES, CARD_TEMPLATES, cardTemplateFields, createTemplateBoard, createTemplateFile, FILE_TEMPLATES, fileTemplatePath, TemplateRefused } from "../templates";
import { addFileNode, addNodeAt, select, setEditing } from "./cardActions";
import { SpatialGrid } from "./geometry";
import { navigateBoard, useBoardPanes } from "./panes";
import { boardRowMenu, openToTheSide } from "./treeMenu";
import { setDragRows } from "../../shell/stage/drops";
import { useContextMenu } from "../../lib/ContextMenu";
import { activeBoard } from "./registry";
import { BoardTemplateIcon, CardTemplateIcon, FileTemplateIcon } from "./libraryIcons";

type Tab = "boards" | "library" | "layers";
const TABS: { id: Tab; label: string }[] = [
  { id: "boards", label: "Boards" },
  { id: "library", label: "Library" },
  { id: "layers", label: "Layers" },
];

const rowBtn = "flex w-full items-center gap-1.5 rounded-md px-1.5 py-1 text-left hover:bg-hover";

function useBoardTree(root: string): { tree: BoardTreeNode[] | null; boards: string[] } {
  const files = useProjects((s) => s.items[root]?.files);
  const [tree, setTree] = useState<BoardTreeNode[] | null>(null);
  const boards = useMemo(() => (files ?? []).filter((f) => !f.isDir && isBoardPath(f.path)).map((f) => f.path), [files]);
  const cache = useMemo(() => createLinkCache(), []);
  // A listed board's file changing keeps the listing as it is: the file text cache tells.
  const [changes, changed] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const seen = new Map(boards.map((b) => [b, externalVersion(root, b)]));
    const offs = boards.map((b) =>
      watchExternal(root, b, () => {
        const v = externalVersion(root, b);
        if (v === seen.get(b)) return;
        seen.set(b, v);
        changed();
      }),
    );
    return () => offs.forEach((off) => off());
  }, [root, boards]);
  // An open board's links as it is edited, and the boards with unsaved changes.
  const open = useBoardDocs((s) => openBoardsSignature(s.docs, root));
  useEffect(() => {
    if (!files) return;
    let alive = true;
    cache.tree(root, files).then(
      (t) => {
        if (!alive) return;
        recordTrails(root, t);
        setTree((was) => (was && JSON.stringify(was) === JSON.stringify(t) ? was : t));
      },
      () => alive && setTree(buildBoardTree(boards, () => [], () => null)),
    );
    return () => {
      alive = false;
    };
  }, [root, files, boards, cache, changes, open]);
  return { tree, boards };
}

type RowMenu = (board: string, at: { clientX: number; clientY: number; type?: string; currentTarget?: EventTarget | null }) => void;

/** Moves the focus among the tree's rows: by arrow, to an end, or to the next row whose label starts with the typed text. */
function moveInTree(from: HTMLElement, how: "next" | "prev" | "first" | "last" | { text: string }): void {
  const tree = from.closest('[role="tree"]');
  if (!tree) return;
  const rows = [...tree.querySelectorAll<HTMLElement>('[role="treeitem"]')];
  const i = rows.indexOf(from);
  let to: HTMLElement | undefined;
  if (how === "next") to = rows[i + 1];
  else if (how === "prev") to = rows[i - 1];
  else if (how === "first") to = rows[0];
  else if (how === "last") to = rows.at(-1);
  else {
    const t = how.text.toLowerCase();
    const label = (r: HTMLElement) => (r.dataset.rowLabel ?? r.textContent ?? "").toLowerCase();
    // A repeated single letter cycles; a longer text may still match the row itself.
    const order = how.text.length > 1 ? [...rows.slice(i), ...rows.slice(0, i)] : [...rows.slice(i + 1), ...rows.slice(0, i + 1)];
    to = order.find((r) => label(r).startsWith(t));
  }
  if (!to) return;
  from.tabIndex = -1;
  to.tabIndex = 0;
  to.focus();
}

const typeAhead = { text: "", at: 0 };

/** Whether a row with children is open: what the user chose for it, else open at the top level only. */
const isOpen = (expanded: ReadonlyMap<string, boolean>, board: string, level: number) => expanded.get(board) ?? level === 1;

/** The rows a tree shows, in order: those below a closed row are not shown. */
function shownRows(nodes: readonly BoardTreeNode[], expanded: ReadonlyMap<string, boolean>, level = 1): string[] {
  return nodes.flatMap((n) => [n.board, ...((n.children ?? []).length > 0 && isOpen(expanded, n.board, level) ? shownRows(n.children, expanded, level + 1) : [])]);
}

function TreeRows({ nodes, level, root, viewId, current, expanded, toggle, fullTree, onMenu, onAddCard, picked, onPick, tabbable, onRowFocus }: { nodes: readonly BoardTreeNode[]; level: number; root: string; viewId: string; current: string | null; expanded: ReadonlyMap<string, boolean>; toggle(path: string, open: boolean): void; fullTree: readonly BoardTreeNode[]; onMenu: RowMenu; onAddCard(board: string): void; picked: string | null; onPick(board: string): void; tabbable: string | null; onRowFocus(board: string): void }) {
  const dirty = useBoardDocs((s) => s.docs);
  return (
    <>
      {nodes.map((n) => {
        const kids = n.children ?? [];
        const open = kids.length > 0 && isOpen(expanded, n.board, level);
        const isCurrent = n.board === current;
        const name = boardDisplayName(n.board);
        const count = (function countAll(list: readonly BoardTreeNode[]): number {
          return list.reduce((a, c) => a + 1 + countAll(c.children ?? []), 0);
        })(kids);
        return (
          <div key={n.board} role="none">
            <div
              role="treeitem"
              aria-level={level}
              aria-expanded={kids.length > 0 ? open : undefined}
              aria-current={isCurrent ? "page" : undefined}
              aria-selected={picked === n.board}
              tabIndex={n.board === tabbable ? 0 : -1}
              onFocus={(e) => e.target === e.currentTarget && onRowFocus(n.board)}
              data-board-row={n.board}
              title={`${n.board} — click to open, Ctrl-click to open to the side, drag onto a board to add a sub-board card`}
              data-row-label={name}
              className={rowBtn + " cursor-pointer"}
              style={{ paddingLeft: 4 + 14 * level, color: isCurrent ? "rgb(var(--accent))" : undefined }}
              draggable
              onDragStart={(e) => {
                e.stopPropagation();
                setDragRows(e.dataTransfer, [{ root, path: n.board, isDir: false }]);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                e.stopPropagation();
                onMenu(n.board, e);
              }}
              onClick={(e) => {
                const trail = trailInTree(fullTree, n.board) ?? [];
                if (e.metaKey || e.ctrlKey) openToTheSide(viewId, root, n.board, trail);
                else navigateBoard(viewId, { root, board: n.board, trail });
              }}
              onKeyDown={(e) => {
                const el = e.currentTarget;
                const stop = () => {
                  e.preventDefault();
                  e.stopPropagation();
                };
                if (e.key === "Enter" && e.altKey) (stop(), onAddCard(n.board));
                else if (e.key === " " && !e.ctrlKey && !e.metaKey && !e.altKey) (stop(), onPick(n.board));
                else if (e.key === "Enter") (stop(), navigateBoard(viewId, { root, board: n.board, trail: trailInTree(fullTree, n.board) ?? [] }));
                else if (e.key === "ArrowRight" && kids.length > 0 && !open) (stop(), toggle(n.board, true));
                else if (e.key === "ArrowRight" && open) (stop(), moveInTree(el, "next"));
                else if (e.key === "ArrowLeft" && open) (stop(), toggle(n.board, false));
                else if (e.key === "ArrowLeft" && level > 1) {
                  stop();
                  const parent = el.parentElement?.parentElement?.previousElementSibling as HTMLElement | null;
                  if (parent?.getAttribute("role") === "treeitem") {
                    el.tabIndex = -1;
                    parent.tabIndex = 0;
                    parent.focus();
                  }
                } else if (e.key === "ArrowDown") (stop(), moveInTree(el, "next"));
                else if (e.key === "ArrowUp") (stop(), moveInTree(el, "prev"));
                else if (e.key === "Home") (stop(), moveInTree(el, "first"));
                else if (e.key === "End") (stop(), moveInTree(el, "last"));
                else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
                  stop();
                  const r = el.getBoundingClientRect();
                  onMenu(n.board, { clientX: r.left + 24, clientY: r.bottom, type: "keyboard", currentTarget: el });
                } else if (e.key.length === 1 && e.key !== " " && !e.ctrlKey && !e.metaKey && !e.altKey) {
                  stop();
                  const now = Date.now();
                  typeAhead.text = now - typeAhead.at < 600 ? typeAhead.text + e.key : e.key;
                  typeAhead.at = now;
                  moveInTree(el, { text: typeAhead.text });
                }
              }}
            >
              <span
                aria-label={kids.length === 0 ? undefined : open ? "Collapse" : "Expand"}
                className="w-3 shrink-0 text-center text-[10px]"
                style={{ visibility: kids.length ? "visible" : "hidden" }}
                onClick={(e) => {
                  e.stopPropagation();
                  toggle(n.board, !open);
                }}
              >
                {open ? "▾" : "▸"}
              </span>
              <svg aria-hidden width="12" height="12" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" className="shrink-0" style={{ color: isCurrent ? "rgb(var(--accent))" : "rgb(var(--muted))" }}>
                <rect x="1.5" y="2.5" width="13" height="11" rx="2" />
                <rect x="4" y="5" width="4" height="3" rx="0.6" />
                <rect x="9" y="8" width="3.5" height="3" rx="0.6" />
              </svg>
              <span className="min-w-0 flex-1 truncate">{name}</span>
              {dirty[boardKey(root, n.board)]?.dirty && <span title="Unsaved changes" className="h-1.5 w-1.5 rounded-full" style={{ background: "rgb(var(--warning))" }} />}
              {!open && kids.length > 0 && (
                <span className="text-[11px]" title={`${count} ${count === 1 ? "sub-board" : "sub-boards"}`} style={{ color: "rgb(var(--muted))" }}>
                  {count}
                </span>
              )}
            </div>
            {open && (
              <div role="group">
                <TreeRows nodes={kids} level={level + 1} root={root} viewId={viewId} current={current} expanded={expanded} toggle={toggle} fullTree={fullTree} onMenu={onMenu} onAddCard={onAddCard} picked={picked} onPick={onPick} tabbable={tabbable} onRowFocus={onRowFocus} />
              </div>
            )}
          </div>
        );
      })}
    </>
  );
}

function ProjectBoards({ root, viewId, current, filter, collapseCount }: { root: string; viewId: string; current: string | null; filter: string; collapseCount: number }) {
  const project = useProjects((s) => s.items[root]);
  const { tree, boards } = useBoardTree(root);
  const menu = useContextMenu();
  // The rows the user opened or closed; "Collapse all" closes every one.
  const [expanded, setExpanded] = useState<ReadonlyMap<string, boolean>>(new Map());
  // The row chosen from the keyboard with Space.
  const [picked, setPicked] = useState<string | null>(null);
  // The one row Tab reaches: the row last focused while it shows, else the board the pane
  // shows, else the first row; so the tree is reachable even when it holds no shown board.
  const [focusRow, setFocusRow] = useState<string | null>(null);
  useEffect(() => setFocusRow(null), [current]);
  const rows = useMemo(() => (tree ? shownRows(tree, expanded) : []), [tree, expanded]);
  const tabbable = [focusRow, current].find((b) => b !== null && rows.includes(b)) ?? rows[0] ?? null;
  useEffect(() => {
    if (collapseCount > 0 && tree) setExpanded(new Map(tree.flatMap(function all(n): string[] { return [n.board, ...(n.children ?? []).flatMap(all)]; }).map((b) => [b, false])));
  }, [collapseCount, tree]);
  const toggle = (path: string, open: boolean) => setExpanded((m) => new Map(m).set(path, open));
  if (filter) {
    const hits = boards.filter((b) => b.toLowerCase().includes(filter.toLowerCase())).sort();
    if (hits.length === 0) return <div className="px-2 py-1" style={{ color: "rgb(var(--muted))" }}>No boards match</div>;
    return (
      <div role="tree" aria-label={`Boards of ${project?.name ?? root}`}>
        {hits.map((b) => (
          <div key={b} role="treeitem" aria-level={1} tabIndex={b === (current !== null && hits.includes(current) ? current : hits[0]) ? 0 : -1} aria-current={b === current ? "page" : undefined} className={rowBtn + " cursor-pointer"} onClick={() => navigateBoard(viewId, { root, board: b, trail: tree ? (trailInTree(tree, b) ?? []) : [] })}>
            <span className="truncate">{b}</span>
          </div>
        ))}
      </div>
    );
  }
  if (boards.length === 0) return <div className="px-2 py-1" style={{ color: "rgb(var(--muted))" }}>{project?.loading ? <ReadingFilesChip name={project.name} /> : "No boards yet — create one with + above."}</div>;
  if (!tree) return <div className="px-2 py-1" style={{ color: "rgb(var(--muted))" }}>Listing…</div>;
  const addCard = (board: string) => {
    const shown = useBoardPanes.getState().panes[viewId];
    if (!shown?.board || shown.root !== root || shown.board === board) return;
    const h = activeBoard();
    const cam = h?.getCamera();
    const vp = h?.viewport();
    const at = cam && vp ? { x: (vp.width / 2 - cam.x) / cam.zoom, y: (vp.height / 2 - cam.y) / cam.zoom } : { x: 0, y: 0 };
    addFileNode(boardKey(root, shown.board), board, at);
  };
  const onMenu: RowMenu = (board, at) => {
    const shown = useBoardPanes.getState().panes[viewId];
    menu.open(at, boardRowMenu({ viewId, root, board, trail: trailInTree(tree, board) ?? [], shown: { root: shown?.root ?? null, board: shown?.board ?? null }, addCard: () => addCard(board) }));
  };
  return (
    <div role="tree" aria-label={`Boards of ${project?.name ?? root}`}>
      <TreeRows nodes={tree} level={1} root={root} viewId={viewId} current={current} expanded={expanded} toggle={toggle} fullTree={tree} onMenu={onMenu} onAddCard={addCard} picked={picked} onPick={setPicked} tabbable={tabbable} onRowFocus={setFocusRow} />
      {menu.node}
    </div>
  );
}

function BoardsTab({ viewId, root, current, filter, collapseCount }: { viewId: string; root: string | null; current: string | null; filter: string; collapseCount: number }) {
  const names = useProjects((s) => s.items);
  const roots = useMemo(() => Object.keys(names), [names]);
  const [open, setOpen] = useState<Record<string, boolean>>({});
  // "Collapse all" puts the project sections back to their default too.
  useEffect(() => {
    if (collapseCount > 0) setOpen({});
  }, [collapseCount]);
  if (roots.length === 0) return <div className="px-2 py-1">No project open.</div>;
  if (roots.length === 1) return <ProjectBoards root={roots[0]} viewId={viewId} current={root === roots[0] ? current : null} filter={filter} collapseCount={collapseCount} />;
  const ordered = root && roots.includes(root) ? [root, ...roots.filter((r) => r !== root)] : roots;
  return (
    <>
      {ordered.map((r, i) => {
        const expanded = open[r] ?? i === 0;
        return (
          <div key={r}>
            <button type="button" aria-expanded={expanded} data-project-section={r} className={rowBtn + " text-[11px] uppercase tracking-wide"} style={{ color: i === 0 ? "rgb(var(--fg))" : "rgb(var(--muted))" }} onClick={() => setOpen({ ...open, [r]: !expanded })}>
              <span className="w-3 text-[10px]">{expanded ? "▾" : "▸"}</span>
              <span aria-hidden data-project-colour="" className="h-2 w-2 shrink-0 rounded-full" style={{ background: names[r]?.color || "rgb(var(--muted))" }} />
              {names[r]?.loading && <span role="progressbar" aria-label="Loading" className="kivo-spinner inline-block h-2.5 w-2.5 shrink-0 rounded-full border border-line-strong border-t-accent" />}
              <span className="truncate">{names[r]?.name ?? r}</span>
            </button>
            {expanded && <ProjectBoards root={r} viewId={viewId} current={root === r ? current : null} filter={filter} collapseCount={collapseCount} />}
          </div>
        );
      })}
    </>
  );
}

/** Puts a template's card at a free spot of the view and shows it, not in editing. */
function addTemplateCard(key: string, template: (typeof CARD_TEMPLATES)[number]): void {
  const card = addNodeAt(key, "text", null, cardTemplateFields(template));
  if (card && useUi.getState().editingNodeId === card.id) setEditing(null);
}

function LibraryTab({ shown }: { shown: { root: string; board: string } | null }) {
  const entry = useBoardDocs((s) => (shown ? s.docs[boardKey(shown.root, shown.board)] : undefined));
  const ready = !!shown && entry?.status === "ready";
  const key = shown ? boardKey(shown.root, shown.board) : "";
  const tile = "flex min-h-[56px] flex-col items-start rounded-md p-2 text-left disabled:opacity-40 hover:bg-hover";
  const border = { border: "1px solid rgb(var(--line))" };
  const fileTemplate = (t: (typeof FILE_TEMPLATES)[number]) =>
    useUi.getState().showDialog({
      kind: "prompt",
      title: t.title,
      label: "Name",
      value: t.defaultName,
      confirmLabel: "Create",
      // A name that cleans to nothing is refused here, while the prompt is still open.
      validate: (v) => {
        try {
          fileTemplatePath(t, v);
          return null;
        } catch (e) {
          if (e instanceof TemplateRefused) return e.message;
          throw e;
        }
      },
      onSubmit: (v) => {
        createTemplateFile(shown!.root, t, v).then(
          (path) => {
            if (path) {
              void useProjects.getState().refresh(shown!.root);
              addFileNode(key, path);
            }
          },
          (e: unknown) => toast(e instanceof TemplateRefused ? e.message : errorText(e), "error"),
        );
      },
    });
  const boardTemplate = (t: (typeof BOARD_TEMPLATES)[number]) =>
    useUi.getState().showDialog({
      kind: "prompt",
      title: `New ${t.title} sub-board`,
      label: "Name",
      value: t.title,
      confirmLabel: "Create",
      validate: (v) => (v.trim() === "" ? "Enter a name" : null),
      onSubmit: (v) => {
        createTemplateBoard(shown!.root, shown!.board, t, v).then(
          (path) => path && addFileNode(key, path),
          (e: unknown) => toast(errorText(e), "error"),
        );
      },
    });
  const section = (title: string, items: { id: string; title: string; hint: string; icon: ReactNode; run(): void }[]) => (
    <div className="mb-3">
      <div className="mb-1 px-1 text-[11px] font-semibold uppercase tracking-wide" style={{ color: "rgb(var(--muted))" }}>
        {title}
      </div>
      <div className="grid grid-cols-2 gap-1.5">
        {items.map((it) => (
          <button key={it.id} type="button" disabled={!ready} title={it.hint} data-template={it.id} className={tile} style={border} onClick={it.run}>
            <span className="flex items-center gap-1.5 font-medium">
              {it.icon}
              {it.title}
            </span>
            <span className="line-clamp-2 text-[11px]" style={{ color: "rgb(var(--muted))" }}>
              {it.hint}
            </span>
          </button>
        ))}
      </div>
    </div>
  );
  return (
    <div className="p-1">
      {section("Cards", CARD_TEMPLATES.map((t) => ({ id: t.id, title: t.title, hint: t.hint, icon: <CardTemplateIcon id={t.id} color={t.color} />, run: () => entry?.status === "ready" && addTemplateCard(key, t) })))}
      {section("Files", FILE_TEMPLATES.map((t) => ({ id: t.id, title: t.title, hint: t.hint, icon: <FileTemplateIcon ext={t.ext} />, run: () => fileTemplate(t) })))}
      {section("Boards", BOARD_TEMPLATES.map((t) => ({ id: t.id, title: t.title, hint: t.hint, icon: <BoardTemplateIcon />, run: () => boardTemplate(t) })))}
      {!ready && <div className="px-1" style={{ color: "rgb(var(--muted))" }}>Open a board to add templates to it.</div>}
    </div>
  );
}

export interface LayerItem {
  id: string;
  title: string;
  type: string;
  children: LayerItem[];
}

const area = (n: BoardNode) => n.width * n.height;
const within = (a: BoardNode, b: BoardNode) => a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;

/** Cards nested in the smallest group that holds each entirely; children sorted by y, then x. */
export function layerTree(doc: BoardDoc): LayerItem[] {
  const groups = new SpatialGrid<BoardNode>(1024);
  groups.sync(doc.nodes.filter((n) => n.type === "group"));
  const parent = new Map<string, string | null>();
  for (const n of doc.nodes) {
    let best: BoardNode | null = null;
    for (const g of groups.query(n)) {
      if (g.id === n.id || !within(n, g)) continue;
      if (n.type === "group" && area(g) <= area(n)) continue;
      if (!best || area(g) < area(best)) best = g;
    }
    parent.set(n.id, best?.id ?? null);
  }
  const title = (n: BoardNode) => (n.type === "file" ? baseName(String(n.file ?? "")) : cardLabel(n));
  const items = new Map(doc.nodes.map((n) => [n.id, { id: n.id, title: title(n), type: n.type, children: [] as LayerItem[], n }]));
  const top: (LayerItem & { n: BoardNode })[] = [];
  for (const it of items.values()) {
    const p = parent.get(it.id);
    if (p && items.has(p)) items.get(p)!.children.push(it);
    else top.push(it);
  }
  const sort = (list: LayerItem[]) => {
    list.sort((a, b) => items.get(a.id)!.n.y - items.get(b.id)!.n.y || items.get(a.id)!.n.x - items.get(b.id)!.n.x);
    for (const it of list) sort(it.children);
    return list;
  };
  const strip = (list: LayerItem[]): LayerItem[] => list.map((it) => ({ id: it.id, title: it.title, type: it.type, children: strip(it.children) }));
  return strip(sort(top));
}

function sameLayers(a: readonly LayerItem[], b: readonly LayerItem[]): boolean {
  return a.length === b.length && a.every((x, i) => x.id === b[i].id && x.title === b[i].title && x.type === b[i].type && sameLayers(x.children, b[i].children));
}

/**
 * The layer tree of a board, kept as the same object while its shape and titles stay: a card
 * moved within its group and its place in the order changes nothing the tab shows.
 */
export function nextLayerTree(previous: LayerItem[] | null, doc: BoardDoc): LayerItem[] {
  const next = layerTree(doc);
  return previous && sameLayers(previous, next) ? previous : next;
}

function useLayerTree(doc: BoardDoc | null): LayerItem[] {
  const kept = useRef<LayerItem[] | null>(null);
  return useMemo(() => {
    kept.current = doc ? nextLayerTree(kept.current, doc) : null;
    return kept.current ?? NO_LAYERS;
  }, [doc]);
}

const NO_LAYERS: LayerItem[] = [];

function filterLayers(list: LayerItem[], text: string): LayerItem[] {
  if (!text) return list;
  const t = text.toLowerCase();
  return list.flatMap((it) => {
    const kids = filterLayers(it.children, text);
    return it.title.toLowerCase().includes(t) || kids.length > 0 ? [{ ...it, children: kids }] : [];
  });
}

function LayersTab({ shown, filter }: { shown: { root: string; board: string } | null; filter: string }) {
  const entry = useBoardDocs((s) => (shown ? s.docs[boardKey(shown.root, shown.board)] : undefined));
  const selected = useUi((s) => s.selection.nodes);
  const doc = entry?.status === "ready" ? entry.data : null;
  const tree = useLayerTree(doc);
  // The rows are drawn again only when the tree, the filter or the selection changes.
  const docRef = useRef(doc);
  useEffect(() => {
    docRef.current = doc;
  }, [doc]);
  const shownRows = useMemo(() => {
    const rows = (list: LayerItem[], depth: number): React.ReactNode =>
      list.map((it) => (
        <div key={it.id}>
          <button
            type="button"
            data-layer-row={it.id}
            className={rowBtn}
            style={{ paddingLeft: 8 + 14 * depth, color: selected.includes(it.id) ? "rgb(var(--accent))" : undefined }}
            onClick={() => {
              select([it.id]);
              const card = docRef.current?.nodes.find((n) => n.id === it.id);
              if (card) activeBoard()?.fit([card]);
            }}
          >
            <span aria-hidden className="w-3 text-center text-[10px]">{it.type === "group" ? "▣" : "•"}</span>
            <span className={`min-w-0 flex-1 truncate ${it.type === "group" ? "font-semibold" : ""}`}>{it.title || "Untitled"}</span>
            <span className="text-[11px]" style={{ color: "rgb(var(--muted))" }}>{it.type}</span>
          </button>
          {rows(it.children, depth + 1)}
        </div>
      ));
    return rows(filterLayers(tree, filter), 0);
  }, [tree, filter, selected]);
  if (!shown || !doc) return <div className="px-2 py-1" style={{ color: "rgb(var(--muted))" }}>Open a board to see its layers.</div>;
  return (
    <div>
      <div className="px-2 py-1 text-[11px]" style={{ color: "rgb(var(--muted))" }}>
        {doc.nodes.length} elements · {doc.edges.length} connections
      </div>
      {shownRows}
    </div>
  );
}

export function BoardsSidebar({ viewId, root, board, inPanel }: { viewId: string; root: string | null; board: string | null; inPanel?: boolean }) {
  const [tab, setTab] = useState<Tab>("boards");
  const [filter, setFilter] = useState("");
  const [collapseCount, setCollapseCount] = useState(0);
  const tabRefs = useRef<Record<string, HTMLButtonElement | null>>({});
  const activeRoot = useProjects((s) => s.activeRoot);
  // Layers and Library work on the board of the active pane, which may be another view's.
  const activePane = useBoardPanes((s) => s.panes[s.activePane]);
  const shown = activePane?.root && activePane.board ? { root: activePane.root, board: activePane.board } : null;
  const onTabKey = (e: React.KeyboardEvent) => {
    const i = TABS.findIndex((t) => t.id === tab);
    const to = e.key === "ArrowRight" ? (i + 1) % TABS.length : e.key === "ArrowLeft" ? (i + TABS.length - 1) % TABS.length : e.key === "Home" ? 0 : e.key === "End" ? TABS.length - 1 : -1;
    if (to < 0) return;
    e.preventDefault();
    setTab(TABS[to].id);
    tabRefs.current[TABS[to].id]?.focus();
  };
  const actions = (
    <>
      <button type="button" title="Collapse all" aria-label="Collapse all" className="rounded px-1 hover:bg-hover" onClick={() => {
          setCollapseCount((c) => c + 1);
          // The files tree's folders close with the boards tree.
          useProjects.getState().collapseAll();
        }}>
        ⊟
      </button>
      <button type="button" title="New board" aria-label="New board" disabled={!activeRoot} className="rounded px-1 hover:bg-hover disabled:opacity-40" onClick={() => promptNewCanvas("", root ?? activeRoot)}>
        +
      </button>
    </>
  );
  return (
    <div data-app-sidebar="boards" aria-label="Boards sidebar" role="complementary" className="flex h-full min-h-0 flex-col text-[13px]">
      {inPanel ? (
        // In the side panel the view's own header carries the actions, while this column shows.
        <AppHeader actions={actions} />
      ) : (
        <div className="flex items-center gap-1 px-2 py-1.5">
          <span className="flex-1 font-semibold">Boards</span>
          {actions}
        </div>
      )}
      <div role="tablist" aria-label="Boards views" className="flex gap-1 px-2" onKeyDown={onTabKey}>
        {TABS.map((t) => (
          <button
            key={t.id}
            ref={(el) => {
              tabRefs.current[t.id] = el;
            }}
            type="button"
            role="tab"
            aria-selected={tab === t.id}
            tabIndex={tab === t.id ? 0 : -1}
            className="rounded-md px-2 py-0.5"
            style={tab === t.id ? { background: "rgb(var(--hover))", color: "rgb(var(--fg))" } : { color: "rgb(var(--muted))" }}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      {tab !== "library" && (
        <div className="relative mx-2 my-1.5">
          <svg data-icon="search" aria-hidden width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" className="pointer-events-none absolute left-2 top-1/2 -translate-y-1/2" style={{ color: "rgb(var(--muted))" }}>
            <circle cx="11" cy="11" r="7" />
            <path d="m20 20-3.5-3.5" />
          </svg>
          <input
            value={filter}
            placeholder={tab === "layers" ? "Filter cards" : "Filter"}
            aria-label={tab === "layers" ? "Filter cards" : "Filter boards"}
            className="w-full rounded-md py-1 pl-6 pr-2 text-[12px] outline-none"
            style={{ background: "rgb(var(--app))", border: "1px solid rgb(var(--line))" }}
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={(e) => e.key === "Escape" && filter && (e.stopPropagation(), setFilter(""))}
          />
          {filter && (
            <button type="button" aria-label="Clear filter" title="Clear filter" className="absolute right-1 top-1/2 -translate-y-1/2 px-1 text-[11px]" onClick={() => setFilter("")}>
              ✕
            </button>
          )}
        </div>
      )}
      <div role="tabpanel" className="min-h-0 flex-1 overflow-auto px-1 pb-2">
        {tab === "boards" && <BoardsTab viewId={viewId} root={root} current={board} filter={filter} collapseCount={collapseCount} />}
        {tab === "library" && <LibraryTab shown={shown} />}
        {tab === "layers" && <LayersTab shown={shown} filter={filter} />}
      </div>
    </div>
  );
}
