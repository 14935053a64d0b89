// What the board's menus, selection toolbar and keys do to cards: opening,
// colouring, adding files and links, copying an outside file into the project
// (with undo), and the menu item lists themselves.

import { backend } from "../../native";
import { handBoardCardsToAgent } from "../../agentconnect";
import type { MenuItem } from "../../shell/apps/registry";
import { REVEAL_LABEL, showQuickPick } from "../../shell/commands/registry";
import { hook } from "../../shell/commands/hooks";
import { openLink } from "../../shell/links/open";
import { useProjects } from "../../shell/stores/projects";
import { attachmentsFolderOf } from "../../shell/stage/drops";
import { errorText, toast, useUi } from "../../shell/stores/ui";
import { useSettings } from "../../shell/stores/settings";
import { COLOR_PRESETS, serializeBoard, splitBoardKey, type BoardDoc, type BoardNode, type NodeType } from "../doc";
import {
  addNodes,
  duplicateCards,
  fileNodeSize,
  firstVisibleCard,
  freePlace,
  groupAround,
  neighborOf,
  makeCard,
  removeItems,
  selectionText,
  updateEdge,
  updateNodes,
  type Direction,
  type Point,
  type Rect,
} from "../ops";
import { baseName, fileKind, resolveTypedPath } from "../refs";
import { useBoardDocs, type BoardChange } from "../store";
import { contextRoot, useStage } from "../../shell/stage/store";
import { navigateBoard, targetBoardsView } from "./panes";
import { activeBoard, shownBoardHandle, type BoardHandle } from "./registry";
import { activeBoardPath } from "./paneStore";
import { safeViewRect, snap, zoomAbout } from "./geometry";

const MOD = typeof navigator !== "undefined" && /Mac/.test(navigator.platform) ? "⌘" : "Ctrl+";

export const select = (nodes: string[], edges: string[] = []) => useUi.getState().setSelection({ nodes, edges });
export const setEditing = (id: string | null) => useUi.setState({ editingNodeId: id });

/** The active board: the key of the board the active pane shows, or none. */
export function activePath(): string | null {
  return activeBoardPath();
}

/** The active board's document when it is ready, else none. */
export function activeData(): BoardDoc | null {
  const key = activePath();
  const e = key ? useBoardDocs.getState().docs[key] : undefined;
  return e?.status === "ready" ? e.data : null;
}

/** One change of the active board (one undo step); false without an active board or when it is not ready. */
export function applyActive(change: BoardChange): boolean {
  const key = activePath();
  return key ? useBoardDocs.getState().apply(key, change) : false;
}

/** The selection: its cards and its edges. */
export function selectedIds(): { nodes: string[]; edges: string[] } {
  return useUi.getState().selection;
}

/** Where a file card's file lives: a path of the project, or a reference outside it. */
export function fileTarget(card: BoardNode, root: string): { inside: true; rel: string } | { inside: false; spelled: string; abs?: string } {
  // "~/…" is read from the home folder, as reference texts are written.
  const r = resolveTypedPath(String(card.file ?? ""), { root });
  return r.kind === "project" ? { inside: true, rel: r.rel } : { inside: false, spelled: r.spelled, abs: r.abs };
}

/** Brings a card of the board into view when the active pane shows that board; the zoom stays. */
export function revealCard(key: string, card: BoardNode): void {
  const h = activeBoard();
  if (!h || h.path !== key) return;
  const cam = h.getCamera();
  const { width, height } = h.viewport();
  const left = -cam.x / cam.zoom;
  const top = -cam.y / cam.zoom;
  const inside = card.x >= left && card.y >= top && card.x + card.width <= left + width / cam.zoom && card.y + card.height <= top + height / cam.zoom;
  if (inside) return;
  const cx = card.x + card.width / 2;
  const cy = card.y + card.height / 2;
  h.setCamera({ x: width / 2 - cx * cam.zoom, y: height / 2 - cy * cam.zoom, zoom: cam.zoom }, true);
}

/** Sets or removes the colour of every selected card and edge. */
export function setSelectionColor(key: string, colour: string | null): void {
  const { nodes, edges } = useUi.getState().selection;
  useBoardDocs.getState().apply(key, (d) => {
    const patch = { color: colour ?? undefined };
    let next = updateNodes(d, Object.fromEntries(nodes.map((id) => [id, patch])));
    for (const id of edges) next = updateEdge(next, id, patch);
    return next;
  });
}

/** Adds a card and makes it the only selection; a new empty note starts editing. */
export function addCardAt(key: string, card: BoardNode): boolean {
  if (!useBoardDocs.getState().apply(key, (d) => addNodes(d, [card]))) return false;
  select([card.id]);
  if (card.type === "text" && !card.text) setEditing(card.id);
  useUi.setState({ tool: "select" });
  return true;
}

const snapOn = () => useSettings.getState().settings.snapToGrid !== false;

/** The view that shows a board: the active pane's when it shows it, else another pane's. */
const viewOf = (key: string): BoardHandle | null => shownBoardHandle(key);

/** The board area a view shows, in board units. */
function boardRect(h: BoardHandle, area: Rect): Rect {
  const c = h.getCamera();
  return { x: (area.x - c.x) / c.zoom, y: (area.y - c.y) / c.zoom, width: area.width / c.zoom, height: area.height / c.zoom };
}

/** The part of a board's view not under floating chrome, in board units; none without a sized view. */
export function safeBoardRect(key: string): Rect | null {
  const h = viewOf(key);
  if (!h || !(h.getCamera().zoom > 0)) return null;
  const { width, height } = h.viewport();
  if (width <= 0 || height <= 0) return null;
  const area = safeViewRect(width, height, h.safeInsets());
  return area.width > 0 && area.height > 0 ? boardRect(h, area) : null;
}

/** The board point at the centre of a board's view, (0, 0) without one. */
export function viewCenter(key: string): Point {
  const h = viewOf(key);
  if (!h || !(h.getCamera().zoom > 0)) return { x: 0, y: 0 };
  const { width, height } = h.viewport();
  const r = boardRect(h, { x: 0, y: 0, width, height });
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
}

/**
 * Where a new card of `size` goes on a board: the nearest free place to the point (the middle
 * of what the view shows, by default), inside the visible area, on the grid when snapping is
 * on, and never under the floating column on the view's left.
 */
export function freeSpot(key: string, size: { width: number; height: number }, centre?: Point): Point {
  const doc = useBoardDocs.getState().docs[key]?.data;
  const safe = safeBoardRect(key);
  const at = centre ?? (safe ? { x: safe.x + safe.width / 2, y: safe.y + safe.height / 2 } : viewCenter(key));
  const blocked: Rect[] = [];
  const h = viewOf(key);
  if (h) {
    const { width, height } = h.viewport();
    const inset = h.safeInsets().left;
    if (inset > 0 && width - inset > 160) blocked.push(boardRect(h, { x: 0, y: 0, width: inset, height }));
  }
  return freePlace(doc?.nodes ?? [], size, at, { within: safe, snap: snapOn() ? 20 : 0, blocked });
}

/** Pans a board's view, zoom kept, so that a rectangle not wholly in its visible area is centred there. */
export function revealRect(key: string, rect: Rect): void {
  const h = viewOf(key);
  const safe = safeBoardRect(key);
  if (!h || !safe) return;
  const inside = rect.x >= safe.x && rect.y >= safe.y && rect.x + rect.width <= safe.x + safe.width && rect.y + rect.height <= safe.y + safe.height;
  if (inside) return;
  const c = h.getCamera();
  const dx = safe.x + safe.width / 2 - (rect.x + rect.width / 2);
  const dy = safe.y + safe.height / 2 - (rect.y + rect.height / 2);
  h.setCamera({ x: c.x + dx * c.zoom, y: c.y + dy * c.zoom, zoom: c.zoom }, true);
}

/**
 * The first selected card; with none, the first card in reading order among those the view's
 * safe area shows (any card when it shows none), selected and brought into that area.
 */
export function selectFirstVisibleCard(key: string): BoardNode | null {
  const e = useBoardDocs.getState().docs[key];
  if (!e || e.status !== "ready") return null;
  const current = useUi.getState().selection.nodes;
  if (current.length > 0) return e.data.nodes.find((n) => n.id === current[0]) ?? null;
  const first = firstVisibleCard(e.data, safeBoardRect(key));
  if (first) {
    select([first.id]);
    revealRect(key, first);
  }
  return first;
}

/** Moves the selection from the last selected card (else the first visible one) to its nearest card in a direction, brought into view. */
export function selectNeighbor(key: string, direction: Direction): BoardNode | null {
  const e = useBoardDocs.getState().docs[key];
  if (!e || e.status !== "ready") return null;
  const sel = useUi.getState().selection.nodes;
  const lastId = sel[sel.length - 1];
  const last = lastId === undefined ? undefined : e.data.nodes.find((n) => n.id === lastId);
  const from = last ?? selectFirstVisibleCard(key);
  const next = from ? neighborOf(e.data, from, direction) : null;
  if (next) {
    select([next.id]);
    revealRect(key, next);
  }
  return next;
}

/**
 * Adds a new card. With a point it is centred there; without one it goes to a free spot of
 * the board's view, which pans to show it. The card becomes the only selection, a note
 * without text starts editing, and the tool goes back to "select". None when the board is
 * not ready.
 */
export function addNodeAt(key: string, type: NodeType, point?: Point | null, fields: Record<string, unknown> = {}): BoardNode | null {
  const probe = makeCard(type, { x: 0, y: 0 }, fields);
  const size = { width: probe.width, height: probe.height };
  let at: Point;
  if (point) {
    const on = snapOn();
    at = { x: snap(point.x - size.width / 2, on), y: snap(point.y - size.height / 2, on) };
  } else {
    at = freeSpot(key, size);
  }
  const card = { ...probe, x: Math.round(at.x), y: Math.round(at.y) };
  if (!addCardAt(key, card)) return null;
  if (!point) revealRect(key, card);
  return card;
}

/** A file card for a project file, sized by its kind, at the point or a free spot. */
export function addFileNode(key: string, path: string, at?: Point | null): boolean {
  return addNodeAt(key, "file", at, { file: path, ...fileNodeSize(path) }) !== null;
}

/**
 * The project the board commands work in: the active board's when the focused stage view is
 * the boards app, else the stage's context project (the focused view's, else the window's
 * active one), else the active board's, else the active project.
 */
export function activeRoot(): string | null {
  const path = activeBoardPath();
  const boardRoot = path ? splitBoardKey(path).root : null;
  const s = useStage.getState();
  if (s.views[s.focused]?.app === "boards" && boardRoot) return boardRoot;
  return contextRoot(s) ?? boardRoot ?? useProjects.getState().activeRoot;
}

/**
 * The quick pick of the files of the project the commands work in (the active board left
 * out); the choice becomes a file card. A file of another project than the board's is
 * written by its full path, which the card resolves as a file outside the board's project.
 */
export function pickFileToAdd(key: string, at?: Point | null): void {
  const root = activeRoot();
  if (!root) return;
  const { root: boardRoot } = splitBoardKey(key);
  const active = activeBoardPath();
  const own = active ? splitBoardKey(active) : null;
  const files = (useProjects.getState().items[root]?.files ?? []).filter((f) => !f.isDir && !(own && own.root === root && own.rel === f.path));
  const cardPath = (path: string) => (root === boardRoot ? path : `${root.replace(/\/+$/, "")}/${path}`);
  showQuickPick({
    title: "Add file to board",
    placeholder: "Search files…",
    items: files.map((f) => ({ id: f.path, label: baseName(f.path), detail: f.path, hint: fileKind(f.path) })),
    onPick: (it: { id: string }) => void addFileNode(key, cardPath(it.id), at),
  });
}

/**
 * Removes cards and edges from a board. Answers the ids removed, the edges that touched a
 * removed card included; none when nothing matched or the board is not ready.
 */
export function deleteIds(key: string, cardIds: readonly string[], edgeIds: readonly string[] = []): { nodes: string[]; edges: string[] } | null {
  const e = useBoardDocs.getState().docs[key];
  if (!e || e.status !== "ready") return null;
  const cards = new Set(cardIds);
  const edges = new Set(edgeIds);
  const nodes = e.data.nodes.filter((n) => cards.has(n.id)).map((n) => n.id);
  const gone = e.data.edges.filter((x) => edges.has(x.id) || cards.has(x.fromNode) || cards.has(x.toNode)).map((x) => x.id);
  if (nodes.length === 0 && gone.length === 0) return null;
  if (!useBoardDocs.getState().apply(key, (d) => removeItems(d, nodes, gone))) return null;
  return { nodes, edges: gone };
}

/** Removes the selected cards and edges and clears the selection. */
export function deleteSelection(key: string): void {
  const { nodes, edges } = useUi.getState().selection;
  deleteIds(key, nodes, edges);
  select([]);
}

/**
 * Copies cards 40 units right and 40 down, with the edges between them; the copies become the
 * selection. Answers the copies' ids; none when no card matched or the board is not ready.
 */
export function duplicateIds(key: string, ids: readonly string[]): { nodes: string[]; edges: string[] } | null {
  const e = useBoardDocs.getState().docs[key];
  if (!e || e.status !== "ready") return null;
  const wanted = new Set(ids);
  const cards = e.data.nodes.filter((n) => wanted.has(n.id));
  if (cards.length === 0) return null;
  const dup = duplicateCards(cards, e.data.edges, 40, 40);
  if (!useBoardDocs.getState().apply(key, (d) => ({ ...addNodes(d, dup.nodes), edges: [...d.edges, ...dup.edges] }))) return null;
  const nodes = dup.nodes.map((n) => n.id);
  select(nodes);
  return { nodes, edges: dup.edges.map((x) => x.id) };
}

/** A group around the cards, which becomes the selection. Answers its id; none when no card matched or the board is not ready. */
export function groupIds(key: string, ids: readonly string[], label?: string): string | null {
  let groupId: string | null = null;
  const applied = useBoardDocs.getState().apply(key, (d) => {
    const made = groupAround(d, [...ids], label);
    groupId = made.groupId;
    return made.doc;
  });
  if (!applied || !groupId) return null;
  select([groupId]);
  return groupId;
}

/** Selects every card of the active board (no edges). */
export function selectAll(): void {
  const doc = activeData();
  if (doc) select(doc.nodes.map((n) => n.id));
}

/** Duplicates the selected cards of the active board (see `duplicateIds`). */
export function duplicateSelection(): { nodes: string[]; edges: string[] } | null {
  const key = activePath();
  return key ? duplicateIds(key, selectedIds().nodes) : null;
}

/** A group around the selected cards of the active board (see `groupIds`). */
export function groupSelected(label?: string): string | null {
  const key = activePath();
  return key ? groupIds(key, selectedIds().nodes, label) : null;
}

/**
 * The selected cards of the active board (or of the board `key`, as a view names its own) and
 * the edges between them as board text; none without selected cards or a ready board.
 */
export function selectionAsCanvasText(key: string | null = activePath()): string | null {
  const e = key ? useBoardDocs.getState().docs[key] : undefined;
  return e?.status === "ready" ? selectionText(e.data, new Set(selectedIds().nodes), serializeBoard) : null;
}

/** Zooms the active view about its centre by `factor` (the zoom held to 0.05–6), animated. */
export function zoomBy(factor: number): void {
  const h = activeBoard();
  if (!h) return;
  const { width, height } = h.viewport();
  h.setCamera(zoomAbout(h.getCamera(), factor, width / 2, height / 2), true);
}

/** Zooms the active view to `zoom` about its centre. */
export function zoomTo(zoom: number): void {
  const h = activeBoard();
  if (h) zoomBy(zoom / h.getCamera().zoom);
}

/** Fits every card of the active board in its view. */
export function fitView(): void {
  activeBoard()?.fit();
}

/** Fits the selected cards of the active board in its view (every card when none is selected). */
export function zoomToSelection(): void {
  const h = activeBoard();
  if (!h) return;
  const sel = new Set(selectedIds().nodes);
  const cards = activeData()?.nodes.filter((n) => sel.has(n.id)) ?? [];
  h.fit(cards.length > 0 ? cards : undefined);
}

export const FULL_URL = /^[a-z][a-z0-9+.-]*:\/\/\S+$/i;

/** The "Add link" prompt; a full URL becomes a link card centred at the point, or at a free spot. */
export function promptLinkAt(key: string, at?: Point | null): void {
  useUi.getState().showDialog({
    kind: "prompt",
    title: "Add link",
    label: "URL",
    value: "https://",
    confirmLabel: "Add",
    validate: (v) => (FULL_URL.test(v.trim()) ? null : "Enter a full URL"),
    onSubmit: (v) => void addNodeAt(key, "link", at, { url: v.trim() }),
  });
}

/** Opens a card: a note or group edits, a sub-board opens in the pane, a link opens, any other file opens the focus view on the card. */
export function openNode(card: BoardNode, key: string, paneId?: string): void {
  const { root } = splitBoardKey(key);
  if (card.type === "text" || card.type === "group") {
    select([card.id]);
    setEditing(card.id);
    return;
  }
  if (card.type === "link") {
    openLink(String(card.url ?? ""), { source: "board" }).catch((e: unknown) => toast(errorText(e), "error"));
    return;
  }
  const t = fileTarget(card, root);
  if (t.inside && t.rel.endsWith(".canvas")) {
    openSubBoard(root, t.rel, paneId);
    return;
  }
  useUi.getState().setFocus({ kind: "node", board: key, nodeId: card.id });
}

/** Opens the file a card outside the project points at with the desktop's application for it. */
export function openOutside(root: string, card: BoardNode): void {
  const t = fileTarget(card, root);
  if (t.inside) return;
  if (t.abs) void backend.pathOpen(t.abs, false).catch((e: unknown) => toast(errorText(e), "error"));
  else toast(`${t.spelled} is not a local path`, "error");
}

/** Opens a sub-board in the pane (the focused boards view when none is named), one level down the trail. */
export function openSubBoard(root: string, board: string, paneId?: string): void {
  const viewId = paneId && useStage.getState().views[paneId] ? paneId : targetBoardsView();
  if (viewId) navigateBoard(viewId, { root, board }, { asChild: true });
  else hook("navigateBoard")?.(root, board);
}

export function openInEditor(root: string, rel: string): void {
  backend.openInEditor(root, rel).then(
    () => toast(`Opened ${baseName(rel)} in editor`, "success"),
    (e: unknown) => toast(`Couldn't open editor: ${errorText(e)}`, "error"),
  );
}

export function reveal(root: string, card: BoardNode): void {
  const t = fileTarget(card, root);
  const abs = t.inside ? `${root.replace(/\/+$/, "")}/${t.rel}` : t.abs;
  if (!abs) {
    toast(`${t.inside ? t.rel : t.spelled} is not a local path`, "error");
    return;
  }
  void backend.pathOpen(abs, true).catch((e: unknown) => toast(errorText(e), "error"));
}

const NOT_OUTSIDE = "This card does not point at a local file outside the project";

/**
 * Copies the outside file a card points at into the board's attachments folder
 * and points the card at the copy, with an undo that restores the reference and
 * trashes the copy. A card that changed meanwhile keeps its reference; the copy goes.
 */
export async function copyIntoProject(key: string, nodeId: string): Promise<void> {
  const { root, rel } = splitBoardKey(key);
  const store = useBoardDocs.getState();
  const card = store.docs[key]?.data.nodes.find((n) => n.id === nodeId);
  const t = card && card.type === "file" ? fileTarget(card, root) : null;
  if (!card || !t || t.inside || !t.abs) {
    toast(NOT_OUTSIDE, "error");
    return;
  }
  const oldFile = card.file;
  const folder = attachmentsFolderOf(rel);
  let copy: string | null;
  try {
    copy = await backend.importExternal(root, folder, t.abs);
  } catch (e) {
    toast(`Could not copy into the project: ${errorText(e)}`, "error");
    return;
  }
  // No answer: the user declined the copy when asked.
  if (!copy) return;
  const now = useBoardDocs.getState().docs[key]?.data.nodes.find((n) => n.id === nodeId);
  const applied = !!now && now.type === "file" && now.file === oldFile && useBoardDocs.getState().apply(key, (d) => updateNodes(d, { [nodeId]: { file: copy } }));
  if (!applied) {
    void backend.trash(root, copy).catch(() => undefined);
    toast("The card changed while copying — nothing was copied", "info");
    return;
  }
  toast(`Copied ${baseName(copy)} into ${folder}/`, "info", {
    label: "Undo",
    run: () => {
      const entry = useBoardDocs.getState().docs[key];
      if (!entry || entry.status !== "ready") {
        toast("The board is closed — nothing was undone", "info");
        return;
      }
      const c = entry.data.nodes.find((n) => n.id === nodeId);
      if (!c || c.file !== copy) {
        toast("The card was changed — nothing was undone", "info");
        return;
      }
      useBoardDocs.getState().apply(key, (d) => updateNodes(d, { [nodeId]: { file: oldFile } }));
      void backend.trash(root, copy!).catch(() => undefined);
    },
  });
}

/** What a card holds, spelled for an agent. */
export function cardAgentText(card: BoardNode): string {
  const t = (v: unknown) => String(v ?? "").trim();
  const text = card.type === "text" ? t(card.text) : card.type === "file" ? `file ${t(card.file)}` : card.type === "link" ? `link ${t(card.url)}` : `group ${t(card.label)}`;
  return text.trim();
}

/** Hands cards of a board to a coding agent of the board's project. */
export async function handCardsToAgent(key: string, cards: readonly BoardNode[]): Promise<void> {
  if (cards.length === 0) return;
  const { root, rel } = splitBoardKey(key);
  await handBoardCardsToAgent(root, rel, cards.map((c) => ({ id: c.id, text: cardAgentText(c) })));
}

export interface MenuContext {
  key: string;
  doc: BoardDoc;
  /** Whether an outside card's file exists and can be opened (asked before its menu opens). */
  exists?: { exists: boolean; openable: boolean };
  run: (op: "copy" | "cut" | "duplicate" | "group" | "delete" | "copyContext" | "paste" | "selectAll" | "fit" | "addNote" | "addFile" | "addLink" | "addGroup" | "editLabel" | "reverse") => void;
  focusMode: (card: BoardNode) => void;
}

/** The menu of a card (the selection's first card when several are selected). */
export function cardMenu(card: BoardNode, single: boolean, ctx: MenuContext): MenuItem[] {
  const { root } = splitBoardKey(ctx.key);
  const items: MenuItem[] = [];
  if (single) {
    if (card.type === "text") {
      items.push({ label: "Edit", shortcut: "↵", run: () => openNode(card, ctx.key) });
      items.push({ label: "Open in focus mode", run: () => ctx.focusMode(card) });
    } else if (card.type === "group") items.push({ label: "Rename", shortcut: "↵", run: () => openNode(card, ctx.key) });
    else if (card.type === "link") items.push({ label: "Open link", run: () => openNode(card, ctx.key) });
    else if (card.type === "file") {
      const t = fileTarget(card, root);
      if (!t.inside) {
        const ex = ctx.exists ?? { exists: false, openable: false };
        if (ex.openable) items.push({ label: "Open", run: () => openOutside(root, card) });
        items.push({ label: REVEAL_LABEL, disabled: !ex.exists, run: () => reveal(root, card) });
        items.push({ label: "Copy into project", disabled: !ex.exists, run: () => void copyIntoProject(ctx.key, card.id) });
      } else {
        if (t.rel.endsWith(".canvas")) items.push({ label: "Open board", shortcut: "↵", run: () => openNode(card, ctx.key) });
        else items.push({ label: "Open in focus mode", shortcut: "↵", run: () => ctx.focusMode(card) });
        items.push({ label: "Open in editor", run: () => openInEditor(root, t.rel) });
        items.push({ label: REVEAL_LABEL, run: () => reveal(root, card) });
      }
    }
  }
  items.push(
    { label: "Copy context for AI", separatorBefore: items.length > 0, run: () => ctx.run("copyContext") },
    { label: "Copy", shortcut: `${MOD}C`, separatorBefore: true, run: () => ctx.run("copy") },
    { label: "Cut", shortcut: `${MOD}X`, run: () => ctx.run("cut") },
    { label: "Duplicate", shortcut: `${MOD}D`, run: () => ctx.run("duplicate") },
    { label: "Group selection", shortcut: `${MOD}G`, run: () => ctx.run("group") },
    { label: "Delete", shortcut: "⌫", danger: true, separatorBefore: true, run: () => ctx.run("delete") },
  );
  return items;
}

export function edgeMenu(ctx: MenuContext): MenuItem[] {
  return [
    { label: "Edit label", run: () => ctx.run("editLabel") },
    { label: "Reverse direction", run: () => ctx.run("reverse") },
    { label: "Delete", shortcut: "⌫", danger: true, separatorBefore: true, run: () => ctx.run("delete") },
  ];
}

export function emptyMenu(ctx: MenuContext): MenuItem[] {
  return [
    { label: "Add note", shortcut: "T", run: () => ctx.run("addNote") },
    { label: "Add file…", shortcut: "F", run: () => ctx.run("addFile") },
    { label: "Add link…", shortcut: "L", run: () => ctx.run("addLink") },
    { label: "Add group", shortcut: "G", run: () => ctx.run("addGroup") },
    { label: "Paste", shortcut: `${MOD}V`, separatorBefore: true, run: () => ctx.run("paste") },
    { label: "Select all", shortcut: `${MOD}A`, run: () => ctx.run("selectAll") },
    { label: "Zoom to fit", shortcut: "⇧1", run: () => ctx.run("fit") },
  ];
}

export const MOD_LABEL = MOD;
export const COLOURS = COLOR_PRESETS;
