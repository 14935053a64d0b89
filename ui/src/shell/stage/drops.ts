/**
 * Native drag and drop into a window: the payload of rows dragged inside the
 * interface, what a drop resolves to (project files, outside paths, in-memory
 * files, addresses, text), the window-wide drag tracking and the drop targets
 * that open dropped folders as projects.
 */
import { useCallback, useEffect, useRef, useState, type DragEvent as ReactDragEvent } from "react";
import { backend, inDesktopShell, invokeCommand } from "../../native";
import { showBoardInWindow, useProjects } from "../stores/projects";
import { toast, useUi } from "../stores/ui";

export const ROWS_TYPE = "application/x-kivo-files";
export const DRAG_END_EVENT = "kivo:drag-end";
/** Dropped content is held whole in memory before it is written; larger files are refused. */
export const MAX_DROP_BYTES = 67108864;
export const NO_LASTING_PATH = " — files without a lasting path cannot be referenced";
export const DROP_A_FOLDER = "Drop a folder to open it";
export const FILES_NOT_FOLDERS = "kivo opens folders as projects — drop the folder, or drop the file on a board to copy it in";

export interface DragRow {
  root: string;
  path: string;
  isDir: boolean;
}

export type DroppedItem =
  | { kind: "project"; root: string; path: string; isDir: boolean; abs: string }
  | { kind: "external"; abs: string; isDir: boolean }
  | { kind: "blob"; file: File }
  | { kind: "url"; url: string }
  | { kind: "text"; text: string };

type Transfer = Pick<DataTransfer, "types" | "getData"> & { files?: FileList | File[] | null; setData?: DataTransfer["setData"]; effectAllowed?: string };

function joinPath(root: string, rel: string): string {
  const sep = root.includes("\\") && !root.includes("/") ? "\\" : "/";
  return root.endsWith(sep) ? root + rel : `${root}${sep}${rel.split("/").join(sep)}`;
}

let dragRows: DragRow[] | null = null;

export function setDragRows(dt: DataTransfer, rows: DragRow[]): void {
  dt.setData(ROWS_TYPE, JSON.stringify(rows));
  dt.setData("text/plain", rows.map((r) => joinPath(r.root, r.path)).join("\n"));
  dt.effectAllowed = "all";
  dragRows = rows;
}

export function currentDragRows(): DragRow[] | null {
  return dragRows;
}

export function hasDragRows(dt: Pick<DataTransfer, "types"> | null | undefined): boolean {
  return !!dt && [...dt.types].includes(ROWS_TYPE);
}

export function dragKind(dt: Pick<DataTransfer, "types"> | null | undefined): "files" | "url" | "text" | null {
  if (!dt) return null;
  const types = [...dt.types];
  if (types.includes(ROWS_TYPE) || types.includes("Files")) return "files";
  if (types.includes("text/uri-list")) return "url";
  if (types.includes("text/plain")) return "text";
  return null;
}

/**
 * Whether the element edits as text: the engine's own answer, and the attribute read as the page
 * means it ("", "true" and "plaintext-only" edit, "false" does not, any other value inherits),
 * since a DOM without an engine may read a bare attribute as inheriting.
 */
function editable(el: Element): boolean {
  if (el instanceof HTMLElement && el.isContentEditable) return true;
  for (let at: Element | null = el; at; at = at.parentElement) {
    const v = at.getAttribute("contenteditable")?.toLowerCase();
    if (v === undefined || !["", "true", "plaintext-only", "false"].includes(v)) continue;
    return v !== "false";
  }
  return false;
}

export function isTextFieldDrop(e: { target: EventTarget | null; dataTransfer: Pick<DataTransfer, "types"> | null }): boolean {
  const el = e.target instanceof Element ? e.target : null;
  if (!el) return false;
  const field =
    el.closest("textarea") !== null ||
    (el instanceof HTMLInputElement && !["checkbox", "radio", "range"].includes(el.type)) ||
    editable(el);
  if (!field) return false;
  const types = e.dataTransfer ? [...e.dataTransfer.types] : [];
  return types.includes("text/plain") && !types.includes("Files");
}

/** The name of a file in the spellings a file system may use for it. */
export function nameForms(name: string): string[] {
  return [...new Set([name, name.normalize("NFC"), name.normalize("NFD")])];
}

function longestRoot(abs: string, roots: string[]): string | null {
  let best: string | null = null;
  for (const r of roots) {
    const base = r.endsWith("/") ? r.slice(0, -1) : r;
    if (abs === base || abs.startsWith(base + "/")) if (!best || base.length > best.length) best = base;
  }
  return best;
}

function pathItem(f: { path: string; isDir: boolean }, openRoots: string[]): DroppedItem {
  const root = longestRoot(f.path, openRoots);
  if (root && root !== f.path) return { kind: "project", root, path: f.path.slice(root.length + 1), isDir: f.isDir, abs: f.path };
  return { kind: "external", abs: f.path, isDir: f.isDir };
}

/** The project items of rows dragged inside the interface; unreadable rows give none. */
function rowItems(data: string): DroppedItem[] {
  let rows: unknown;
  try {
    rows = JSON.parse(data);
  } catch {
    return [];
  }
  if (!Array.isArray(rows)) return [];
  return rows
    .filter((r): r is DragRow => !!r && typeof r.root === "string" && typeof r.path === "string" && r.path !== "")
    .map((r) => ({ kind: "project", root: r.root, path: r.path, isDir: !!r.isDir, abs: joinPath(r.root, r.path) }));
}

async function fileItems(files: File[], openRoots: string[]): Promise<DroppedItem[]> {
  let found: { path: string; isDir: boolean }[] | null = null;
  if (inDesktopShell) {
    try {
      found = await invokeCommand<{ path: string; isDir: boolean }[]>("drag_dropped_paths", {
        files: files.map((f) => ({ names: nameForms(f.name), size: f.size })),
      });
    } catch {
      found = null;
    }
  }
  if (found && found.length === files.length) return found.map((f) => pathItem(f, openRoots));
  return files.map((file) => ({ kind: "blob", file }));
}

/**
 * What a drop holds, as items, with files resolved against the open projects. The first source
 * that holds something decides alone: rows dragged inside the interface, dropped files, address
 * lines, then the text. A source that is announced but empty (no rows, no files, only comment
 * lines) leaves the drop to the next one.
 */
export async function resolveDrop(dt: Transfer, openRoots: string[]): Promise<DroppedItem[]> {
  const types = [...dt.types];
  if (types.includes(ROWS_TYPE)) {
    const rows = rowItems(dt.getData(ROWS_TYPE));
    if (rows.length > 0) return rows;
  }
  const files = dt.files ? [...dt.files] : [];
  if (files.length > 0) return fileItems(files, openRoots);
  if (types.includes("text/uri-list")) {
    const links: DroppedItem[] = dt
      .getData("text/uri-list")
      .split(/\r?\n/)
      .map((l) => l.trim())
      .filter((l) => l && !l.startsWith("#"))
      .map((url) => ({ kind: "url", url }));
    if (links.length > 0) return links;
  }
  const text = types.includes("text/plain") ? dt.getData("text/plain") : "";
  const t = text.trim();
  if (!t) return [];
  if (/^https?:\/\/\S+$/i.test(t)) return [{ kind: "url", url: t }];
  return [{ kind: "text", text }];
}

/** A counter of nested dragenter and dragleave events; onLeave runs when it returns to zero. */
export function dropEnterLeave(onLeave: () => void) {
  let n = 0;
  return {
    enter() {
      n++;
    },
    leave() {
      n = Math.max(0, n - 1);
      if (n === 0) onLeave();
    },
    reset() {
      n = 0;
    },
  };
}

/** Marks the window while a drag is over it and tells everyone once it ends, however it ends. */
const tracked = new WeakSet<Window>();

export function installDragTracking(win: Window = window): () => void {
  // Once a window: the page's entry installs it for the page's life, the stage again.
  if (tracked.has(win)) return () => {};
  tracked.add(win);
  const root = win.document.documentElement;
  let count = 0;
  const counts = (e: DragEvent) => dragKind(e.dataTransfer) !== null && !isTextFieldDrop(e);
  const end = () => {
    const was = root.hasAttribute("data-dragging");
    count = 0;
    dragRows = null;
    root.removeAttribute("data-dragging");
    if (was) win.dispatchEvent(new Event(DRAG_END_EVENT));
  };
  const onEnter = (e: DragEvent) => {
    if (!counts(e)) return;
    count++;
    root.setAttribute("data-dragging", "");
  };
  const onLeave = (e: DragEvent) => {
    if (!counts(e)) return;
    count = Math.max(0, count - 1);
    if (count === 0) end();
  };
  const onOver = (e: DragEvent) => {
    if (!counts(e) || e.defaultPrevented) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "none";
  };
  const onDropBubble = (e: DragEvent) => {
    // Nothing took the drop: the page must never navigate to a dropped file. Text dropped
    // into a text field is the engine's to insert.
    if (!e.defaultPrevented && !isTextFieldDrop(e)) e.preventDefault();
  };
  const onStray = () => {
    if (root.hasAttribute("data-dragging")) end();
  };
  win.addEventListener("dragenter", onEnter, true);
  win.addEventListener("dragleave", onLeave, true);
  win.addEventListener("dragover", onOver);
  win.addEventListener("drop", onDropBubble);
  win.addEventListener("dragend", end, true);
  win.addEventListener("drop", end, true);
  win.addEventListener("pointerdown", onStray, true);
  win.addEventListener("pointermove", onStray, true);
  return () => {
    tracked.delete(win);
    win.removeEventListener("dragenter", onEnter, true);
    win.removeEventListener("dragleave", onLeave, true);
    win.removeEventListener("dragover", onOver);
    win.removeEventListener("drop", onDropBubble);
    win.removeEventListener("dragend", end, true);
    win.removeEventListener("drop", end, true);
    win.removeEventListener("pointerdown", onStray, true);
    win.removeEventListener("pointermove", onStray, true);
  };
}

// ---- modifiers ------------------------------------------------------------------

type Mods = { altKey: boolean; ctrlKey: boolean };
export function dropIntent(e: Mods): "reference" | "copy" | null {
  if (e.altKey && e.ctrlKey) return "reference";
  if (e.altKey) return "copy";
  return null;
}
export function dropEffectFor(e: Mods): "link" | "move" | "copy" {
  if (dropIntent(e) === "reference") return "link";
  if (e.ctrlKey && !e.altKey) return "move";
  return "copy";
}
export function dropEffectWhen(e: Mods, canMove: boolean): "none" | "move" | "link" | "copy" {
  if (dropIntent(e) === "reference") return "none";
  if (canMove && !e.altKey) return "move";
  return dropEffectFor(e);
}
export function copyIntent(e: Mods): "copy" | null {
  return e.altKey ? "copy" : null;
}

export function shellQuote(path: string): string {
  if (/^[A-Za-z0-9_@%+=:,./~-]+$/.test(path) && !path.startsWith("~")) return path;
  return `'${path.replace(/'/g, "'\\''")}'`;
}

export function attachmentsFolderOf(path: string): string {
  const i = path.lastIndexOf("/");
  return i <= 0 ? "attachments" : `${path.slice(0, i)}/attachments`;
}

// ---- importing and lasting paths --------------------------------------------------

export interface ImportResult {
  path: string;
  isDir: boolean;
  created: boolean;
}

/** The name a dropped file without a name is written under: images keep their kind. */
export function blobName(file: { name?: string; type?: string }): string {
  if (file.name) return file.name;
  const m = /^image\/([^+;]+)/.exec(file.type ?? "");
  if (!m) return "Dropped file";
  const sub = m[1] === "jpeg" ? "jpg" : m[1];
  return `Dropped file.${sub}`;
}

function checkBlobSize(file: File): void {
  if (file.size > MAX_DROP_BYTES) {
    throw new Error(file.name ? `${file.name} is too large (more than 64 MB)` : "The dropped file is too large (more than 64 MB)");
  }
}

async function blobBytes(file: File): Promise<Uint8Array> {
  checkBlobSize(file);
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch {
    throw new Error(file.name ? `Cannot read ${file.name}` : "Cannot read the dropped file");
  }
}

/** Moves what an import created to the trash; a failure to trash one leaves it be. */
export async function trashCreated(root: string, results: ImportResult[]): Promise<void> {
  for (const r of results) {
    if (!r.created) continue;
    try {
      await backend.trash(root, r.path);
    } catch {
      // The import failed already; what cannot be trashed stays for the user to see.
    }
  }
}

/**
 * Brings dropped items into `folder` of the project at `root`: files of the same project
 * stay where they are unless `copy`; other projects' and outside paths are copied in one
 * request; in-memory files are written under their names. A failure undoes what was created.
 */
export async function importDropped(root: string, folder: string, items: DroppedItem[], opts: { copy?: boolean } = {}): Promise<ImportResult[]> {
  const out: ImportResult[] = [];
  try {
    const copies: { abs: string; isDir: boolean; at: number }[] = [];
    const slots: (ImportResult | null)[] = [];
    for (const it of items) {
      if (it.kind === "project" && it.root === root && !opts.copy) {
        slots.push({ path: it.path, isDir: it.isDir, created: false });
      } else if (it.kind === "project" || it.kind === "external") {
        copies.push({ abs: it.abs, isDir: it.isDir, at: slots.length });
        slots.push(null);
      } else if (it.kind === "blob") {
        slots.push(null);
      }
    }
    if (copies.length > 0) {
      const paths = await backend.importPaths(root, folder, copies.map((c) => c.abs));
      copies.forEach((c, i) => {
        if (paths[i] !== undefined) slots[c.at] = { path: paths[i], isDir: c.isDir, created: true };
      });
      for (const c of copies) if (slots[c.at]) out.push(slots[c.at]!);
    }
    let i = 0;
    for (const it of items) {
      if (it.kind === "blob") {
        const bytes = await blobBytes(it.file);
        const path = await backend.writeBytes(root, folder, blobName(it.file), bytes);
        slots[i] = { path, isDir: false, created: true };
        out.push(slots[i]!);
      }
      if (it.kind !== "url" && it.kind !== "text") i++;
    }
    return slots.filter((r): r is ImportResult => r !== null);
  } catch (e) {
    await trashCreated(root, out);
    throw e;
  }
}

/** Folders where other systems' photo and mail apps put files only for the length of a drag. */
const TRANSIENT_DROP_DIRS = [/\/com\.apple\.mail\.drag-/, /\/com\.apple\.Photos/, /\/NSIRD_/, /\/TemporaryItems\//];

/** Paths that stay valid after the drop, for references; in-memory files are stashed first. */
export async function dropPaths(items: DroppedItem[]): Promise<string[]> {
  const out: string[] = [];
  for (const it of items) {
    if (it.kind === "project") out.push(it.abs);
    else if (it.kind === "external") {
      if (inDesktopShell && TRANSIENT_DROP_DIRS.some((re) => re.test(it.abs))) {
        const stashed = await backend.stashPaths([it.abs]).catch(() => null);
        out.push(stashed?.[0] ?? it.abs);
      } else out.push(it.abs);
    } else if (it.kind === "blob") {
      if (!inDesktopShell) continue;
      const bytes = await blobBytes(it.file);
      out.push(await backend.stashBytes(blobName(it.file), bytes));
    }
  }
  return out;
}

// ---- drop to open ---------------------------------------------------------------

interface OpenTarget {
  gitRoot: string | null;
  rel: string | null;
  parent: string;
  parentOpenable: boolean;
  selfOpenable: boolean;
}

function baseName(p: string): string {
  return p.split("/").filter(Boolean).at(-1) ?? p;
}

/** Whether `path` is `root` or lies below it, compared by whole path components. */
function withinRoot(path: string, root: string): boolean {
  const parts = (p: string) => p.split("/").filter(Boolean);
  const inner = parts(path);
  const outer = parts(root);
  return outer.length <= inner.length && outer.every((c, i) => c === inner[i]);
}

/** The target without a back end: no repository, and only a folder inside an open project opens. */
export function standaloneTarget(path: string, isDir: boolean, roots: string[]): OpenTarget {
  const parent = path.split("/").slice(0, -1).join("/") || "/";
  return { gitRoot: null, rel: null, parent, parentOpenable: false, selfOpenable: isDir && roots.some((r) => withinRoot(path, r)) };
}

async function probe(path: string, isDir: boolean, roots: string[]): Promise<OpenTarget> {
  if (inDesktopShell) return invokeCommand<OpenTarget>("drop_open_target", { path });
  return standaloneTarget(path, isDir, roots);
}

const isBoardFile = (path: string) => path.endsWith(".canvas");

/** The board pane a drop zone belongs to: what it focuses and where a dropped board shows. */
export interface OpenDropPane {
  /** Runs once the drop is taken, before anything opens: the zone's pane becomes the one in use. */
  focusPane?: () => void;
  /** Shows a dropped board; without it the window's boards view shows it. */
  showBoard?: (root: string, path: string) => void;
  /** The board the zone's pane shows now (asked after a dropped board opened there), or null. */
  paneBoard?: () => { root: string | null; board: string | null } | null;
}

/**
 * Shows a dropped file of an open project: a board as a board, any other file in the focus view,
 * beside the board of the zone's pane when that board is of the same project.
 */
function showDropped(root: string, path: string, opts: OpenDropPane): void {
  if (isBoardFile(path)) {
    (opts.showBoard ?? showBoardInWindow)(root, path);
    return;
  }
  const shown = opts.paneBoard?.();
  const canvas = shown && shown.root === root && shown.board ? `${root}//${shown.board}` : null;
  useUi.getState().setFocus({ kind: "file", root, path, canvas });
}

function failureText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** Opens what was dropped: folders as projects, boards and files shown; anything else explained. */
export async function openDropped(items: DroppedItem[], opts: OpenDropPane = {}): Promise<void> {
  const projects = useProjects.getState();
  const roots = projects.order;
  const paths = items.filter((i): i is Extract<DroppedItem, { kind: "project" | "external" }> => i.kind === "project" || i.kind === "external");
  if (paths.length === 0) {
    toast(DROP_A_FOLDER, "info");
    return;
  }
  // A folder about to open as a project is asked first whether it may be one; the first
  // refusal opens nothing of the drop. A root is asked once however many of its files came.
  const asked = new Set<string>();
  const mayOpen = async (path: string): Promise<boolean> => {
    if (asked.has(path)) return true;
    let t: OpenTarget;
    try {
      t = await probe(path, true, roots);
    } catch (e) {
      toast(`Couldn't open ${baseName(path)}: ${failureText(e)}`, "info");
      return false;
    }
    if (!t.selfOpenable) {
      toast(`${baseName(path)} is too broad to open as a project`, "info");
      return false;
    }
    asked.add(path);
    return true;
  };
  // What opens as a project, and whether it may become the active one: a dropped folder, or the
  // project of a dropped file that is not a board (a board shows in the pane without it).
  const folders: { path: string; activate: boolean }[] = [];
  // An offer opens its folder as a project and then shows the dropped file in it.
  const messages: { text: string; offer?: { root: string; path: string } }[] = [];
  let firstBoard: { root: string; path: string } | null = null;
  let firstFile: { root: string; path: string } | null = null;
  for (const it of paths) {
    if (it.kind === "project" && !it.isDir) {
      const board = isBoardFile(it.path);
      if (board) firstBoard ??= { root: it.root, path: it.path };
      else firstFile ??= { root: it.root, path: it.path };
      if (!roots.includes(it.root)) {
        if (!(await mayOpen(it.root))) return;
        folders.push({ path: it.root, activate: !board });
      }
      continue;
    }
    if (it.isDir) {
      if (!(await mayOpen(it.abs))) return;
      folders.push({ path: it.abs, activate: true });
      continue;
    }
    const t = await probe(it.abs, false, roots).catch(() => null);
    if (t?.gitRoot) {
      if (isBoardFile(it.abs)) {
        folders.push({ path: t.gitRoot, activate: false });
        firstBoard ??= { root: t.gitRoot, path: t.rel ?? baseName(it.abs) };
      } else
        messages.push({ text: `Open ${baseName(t.gitRoot)} and show ${baseName(it.abs)}?`, offer: { root: t.gitRoot, path: t.rel ?? baseName(it.abs) } });
    } else if (isBoardFile(it.abs) && t?.parentOpenable) {
      messages.push({ text: `Open folder ${baseName(t.parent)}?`, offer: { root: t.parent, path: baseName(it.abs) } });
    } else messages.push({ text: FILES_NOT_FOLDERS });
  }
  opts.focusPane?.();
  let activated = false;
  const opened = new Map<string, string | null>();
  for (const { path, activate } of folders) {
    if (opened.has(path)) continue;
    const now = activate && !activated;
    opened.set(path, await projects.addProject(path, { activate: now }));
    if (now) activated = true;
  }
  // A file is shown under its root as the project store answers it once open; a project that
  // did not open (the store told why) shows nothing.
  for (const f of [firstBoard, firstFile]) {
    if (!f) continue;
    const root = opened.has(f.root) ? opened.get(f.root) : f.root;
    if (root) showDropped(root, f.path, opts);
  }
  if (messages.length) {
    const m = messages[0];
    const more = messages.length > 1 ? ` (+${messages.length - 1} more)` : "";
    const offer = m.offer;
    const open = async () => {
      if (!offer) return;
      const root = await useProjects.getState().addProject(offer.root);
      if (root) showDropped(root, offer.path, opts);
    };
    toast(m.text + more, "info", offer ? { label: "Open", run: () => void open() } : undefined);
  }
}

/**
 * Drop target props that open dropped folders as projects. `pane` is the board pane the zone
 * belongs to, when it is one; `reject` turns drags the zone does not take away.
 */
export function useOpenDrop(pane?: OpenDropPane, reject?: (dt: DataTransfer) => boolean) {
  const opts: OpenDropPane = pane ?? {};
  const [over, setOver] = useState(false);
  const counter = useRef(dropEnterLeave(() => setOver(false)));
  useEffect(() => {
    const reset = () => {
      counter.current.reset();
      setOver(false);
    };
    window.addEventListener(DRAG_END_EVENT, reset);
    return () => window.removeEventListener(DRAG_END_EVENT, reset);
  }, []);
  const accepts = useCallback(
    (e: ReactDragEvent) => {
      const dt = e.dataTransfer;
      if (!dragKind(dt) || reject?.(dt)) return false;
      // Text over a text field is the engine's to drop, unless it carries the window's own rows.
      return !isTextFieldDrop(e) || hasDragRows(dt);
    },
    [reject],
  );
  const props = {
    // The zone says it takes the drag in progress, for styles and for whoever looks at the page.
    "data-drop-target": over ? "" : undefined,
    onDragEnter: (e: ReactDragEvent) => {
      if (!accepts(e)) return;
      counter.current.enter();
      setOver(true);
    },
    onDragLeave: (e: ReactDragEvent) => {
      if (accepts(e)) counter.current.leave();
    },
    onDragOver: (e: ReactDragEvent) => {
      if (!accepts(e)) return;
      e.preventDefault();
      e.stopPropagation();
      e.dataTransfer.dropEffect = dropEffectFor(e);
      setOver(true);
    },
    onDrop: (e: ReactDragEvent) => {
      if (!accepts(e)) return;
      e.preventDefault();
      e.stopPropagation();
      counter.current.reset();
      setOver(false);
      const dt = e.dataTransfer;
      resolveDrop(dt, useProjects.getState().order)
        .then((items) => openDropped(items, opts))
        .catch((err) => toast(`Couldn't open the drop: ${failureText(err)}`, "error"));
    },
  };
  return { over, props };
}
