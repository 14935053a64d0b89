/**
 * The bookmark screens: the manager (folders, a list, search, import) and the editor that
 * opens after {mod}D. They never change their own copy: they send the command and redraw
 * from "browser:bookmarks". Each is a dialog mounted on demand under the document body.
 */
import { useEffect, useMemo, useRef, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { create } from "zustand";
import { Dialog } from "../shell/notices/Dialog";
import { Button } from "../lib/primitives";
import { errorText, toast } from "../shell/stores/ui";
import { loadDialog } from "../native/modules";
import { browserApi } from "./api";
import { ensureBrowserView } from "./background";
import { activeOf, browserViews, logNavigation, openTab, runViewCommand, useBrowser, viewStateOf } from "./store";
import {
  BAR,
  BOOKMARK_DRAG_TYPE,
  NEW_ID,
  isBookmarklet,
  bookmarkForUrl,
  bookmarksOp,
  countLinks,
  findNode,
  folderList,
  loadBookmarks,
  parentOf,
  sameUrl,
  searchBookmarks,
  bookmarkPath,
  useBookmarks,
  type BookmarkNode,
  type BookmarkSource,
} from "./bookmarks";

const MOD = typeof navigator !== "undefined" && /Mac/.test(navigator.platform) ? "⌘" : "Ctrl+";

interface Screens {
  editor: { id: string; added: boolean; onClose?: () => void } | null;
  manager: { mode: "list" | "import"; view?: string; onClose?: () => void } | null;
}
const useScreens = create<Screens>()(() => ({ editor: null, manager: null }));

// Each screen has its own element under the body, made the first time the screen opens.
const hosts: { manager?: Root; editor?: Root } = {};
function ensureHost(screen: "manager" | "editor"): void {
  if (hosts[screen]) return;
  const el = document.createElement("div");
  if (screen === "manager") el.dataset.bookmarkManager = "";
  else el.dataset.bookmarkEditor = "";
  document.body.appendChild(el);
  const root = createRoot(el);
  root.render(screen === "manager" ? <ManagerHost /> : <EditorHost />);
  hosts[screen] = root;
}

export function openBookmarkManager(options: { mode?: "list" | "import"; view?: string; onClose?: () => void } = {}): void {
  ensureHost("manager");
  void loadBookmarks().catch((f: unknown) => toast(errorText(f), "error"));
  useScreens.setState({ manager: { mode: options.mode ?? "list", view: options.view, onClose: options.onClose } });
}

/** Runs a bookmarklet on the page a tab shows: only ever from the user's own click or key. */
export async function runBookmarklet(id: string | null, tab: string | null): Promise<void> {
  if (!id) return;
  if (!tab) {
    toast("Open a page first: a bookmarklet runs on the page the tab shows", "info");
    return;
  }
  try {
    await browserApi().bookmarkletRun(id, tab);
  } catch (failure) {
    toast(`The bookmarklet didn't run: ${errorText(failure)}`, "error");
  }
}

/**
 * Opens a bookmark: a bookmarklet runs on the view's active tab (the back end answers for a
 * tab that shows no page), an address loads in that tab, or in a new one, behind when asked.
 */
export async function openBookmarkUrl(url: string, background: boolean, view: string | undefined, id: string | null): Promise<void> {
  await openIn(url, background, view, id, false);
}

/**
 * Opens a bookmark of the bookmarks bar or its menus. The bar sits over the page it would run
 * on: the start page is no page to run a bookmarklet on (the runner is given no tab and asks
 * for a page first), and without a page to stay on the new tab is the one shown.
 */
export async function openBarBookmark(url: string, background: boolean, view: string | undefined, id: string | null): Promise<void> {
  await openIn(url, background, view, id, true);
}

async function openIn(url: string, background: boolean, view: string | undefined, id: string | null, bar: boolean): Promise<void> {
  // Opened from outside a Browser view (Settings): the view things open in, brought on screen,
  // or a new one, so the page is seen where it opens.
  const target = view && browserViews().includes(view) ? view : ensureBrowserView();
  if (!target) return;
  const active = activeOf(viewStateOf(target));
  const live = active ? useBrowser.getState().tabs[active.id] : undefined;
  const tab = live ? live.id : null;
  // The code ran on the page: the page has the keyboard again, as after a click inside it.
  if (isBookmarklet(url)) {
    const start = bar && !!live && live.url === "about:blank" && !live.loading && !live.loadError;
    const page = start ? null : tab;
    await runBookmarklet(id, page);
    if (page) runViewCommand(target, "focus-page");
    return;
  }
  // The bookmarks bar is a way of typing an address, and is logged as one; the manager and
  // Settings open a link without a log entry.
  if (bar) logNavigation(url, tab);
  if (!background && tab) {
    try {
      await browserApi().navigate(tab, url);
      runViewCommand(target, "focus-page");
    } catch (failure) {
      toast(errorText(failure), "error");
    }
    return;
  }
  await openTab(target, url, { background: bar ? background && !!tab : background });
}

export function openBookmarkEditor(id: string, added: boolean, onClose?: () => void): void {
  ensureHost("editor");
  useScreens.setState({ editor: { id, added, onClose } });
}

/** {mod}D on a page: edit its bookmark when it has one, else add it to the bar. */
export async function bookmarkPage(page: { url: string; title: string }, onClose?: () => void): Promise<void> {
  let tree = null;
  try {
    tree = await loadBookmarks();
  } catch {
    tree = null;
  }
  const existing = bookmarkForUrl(useBookmarks.getState().tree ?? tree, page.url);
  if (existing) return openBookmarkEditor(existing.id, false, onClose);
  try {
    const added = await bookmarksOp<{ node: BookmarkNode }>({ op: "add", url: page.url, ...(page.title ? { title: page.title } : {}), parent: BAR });
    openBookmarkEditor(added.node.id, true, onClose);
  } catch (failure) {
    toast(errorText(failure), "error");
    onClose?.();
  }
}

export async function removeWithUndo(id: string): Promise<void> {
  try {
    const r = await bookmarksOp<{ removed: BookmarkNode; parent: string; index: number }>({ op: "remove", id });
    const text = r.removed.children ? `Folder “${r.removed.title}” removed` : "Bookmark removed";
    toast(text, "info", {
      label: "Undo",
      run: () =>
        void bookmarksOp({ op: "restore", node: r.removed, parent: r.parent, index: r.index }).catch((f: unknown) => toast(errorText(f), "error")),
    });
  } catch (failure) {
    toast(errorText(failure), "error");
  }
}

function ManagerHost() {
  const manager = useScreens((s) => s.manager);
  if (!manager) return null;
  return (
    <BookmarkManager
      mode={manager.mode}
      view={manager.view}
      onClose={() => {
        useScreens.setState({ manager: null });
        manager.onClose?.();
      }}
    />
  );
}

function EditorHost() {
  const editor = useScreens((s) => s.editor);
  if (!editor) return null;
  return (
    <BookmarkEditor
      key={editor.id}
      id={editor.id}
      added={editor.added}
      onClose={() => {
        useScreens.setState({ editor: null });
        editor.onClose?.();
      }}
    />
  );
}

function BookmarkEditor({ id, added, onClose }: { id: string; added: boolean; onClose: () => void }) {
  const tree = useBookmarks((s) => s.tree);
  const node = findNode(tree, id);
  const [name, setName] = useState(node?.title ?? "");
  const [address, setAddress] = useState(node?.url ?? "");
  const [folder, setFolder] = useState(parentOf(tree, id)?.parent ?? BAR);
  const [failure, setFailure] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  useEffect(() => nameRef.current?.select(), []);
  if (!node) return null;
  const isFolder = !!node.children;
  const inside = isFolder ? new Set(folderList({ version: 1, roots: [node] }).map((f) => f.id)) : new Set<string>();
  const folders = folderList(tree).filter((f) => f.id !== id && !inside.has(f.id));
  const save = async () => {
    try {
      const title = name.trim() && name !== node.title ? name : undefined;
      const url = !isFolder && address.trim() && address !== node.url ? address : undefined;
      if (title !== undefined || url !== undefined) await bookmarksOp({ op: "update", id, title: title ?? null, url: url ?? null, scripts: true });
      if (folder !== parentOf(useBookmarks.getState().tree, id)?.parent) await bookmarksOp({ op: "move", id, parent: folder });
      onClose();
    } catch (f) {
      setFailure(errorText(f));
    }
  };
  return (
    <Dialog
      open
      takeFocus
      onClose={onClose}
      width={420}
      title={added ? "Bookmark added" : isFolder ? "Edit folder" : "Edit bookmark"}
      footer={
        <>
          <Button
            onClick={() => {
              onClose();
              void removeWithUndo(id);
            }}
          >
            Remove
          </Button>
          <Button variant="primary" onClick={() => void save()}>
            Done
          </Button>
        </>
      }
    >
      <form
        className="flex flex-col gap-2 text-[13px]"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label className="flex flex-col gap-1">
          Name
          <input ref={nameRef} aria-label="Name" className="rounded border border-line bg-app px-2 py-1" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        {!isFolder && (
          <label className="flex flex-col gap-1">
            Address
            <input aria-label="Address" className="rounded border border-line bg-app px-2 py-1" value={address} onChange={(e) => setAddress(e.target.value)} />
          </label>
        )}
        <label className="flex flex-col gap-1">
          Folder
          <select
            aria-label="Folder"
            className="rounded border border-line bg-app px-2 py-1"
            value={folder}
            onChange={(e) => setFolder(e.target.value)}
            // Enter saves here too, as in the fields above; Space or Alt+Down opens the list.
            onKeyDown={(e) => {
              if (e.key !== "Enter" || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
              e.preventDefault();
              void save();
            }}
          >
            {folders.map((f) => (
              <option key={f.id} value={f.id}>
                {"\u2003".repeat(f.depth)}
                {f.title}
              </option>
            ))}
          </select>
        </label>
        {failure && <p className="text-danger">{failure}</p>}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

/** The row being named in place: a new bookmark (`NEW_ID`) or a node being renamed. */
interface InlineEdit {
  id: string;
  title: string;
  url?: string;
}

export function FolderGlyph() {
  return (
    <svg aria-hidden="true" width="14" height="14" viewBox="0 0 16 16" className="shrink-0 text-muted">
      <path fill="currentColor" d="M1.5 3A1.5 1.5 0 0 1 3 1.5h3.2l1.6 2H13A1.5 1.5 0 0 1 14.5 5v7.5A1.5 1.5 0 0 1 13 14H3a1.5 1.5 0 0 1-1.5-1.5z" />
    </svg>
  );
}

/** A link's icon: the site's picture when an open tab holds it as data (the manager never
 *  fetches from sites), else a globe. */
export function LinkGlyph({ url }: { url: string }) {
  const icon = useBrowser((s) => {
    for (const t of Object.values(s.tabs)) if (t.favicon?.startsWith("data:image/") && t.url && sameUrl(t.url, url)) return t.favicon;
    return null;
  });
  if (icon) return <img alt="" src={icon} width={14} height={14} className="shrink-0" />;
  return (
    <svg aria-hidden="true" width="14" height="14" viewBox="0 0 16 16" className="shrink-0 text-muted">
      <circle cx="8" cy="8" r="6.25" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <path fill="none" stroke="currentColor" strokeWidth="1.1" d="M1.75 8h12.5M8 1.75c-3.2 3.4-3.2 9.1 0 12.5M8 1.75c3.2 3.4 3.2 9.1 0 12.5" />
    </svg>
  );
}

const draggedId = (e: React.DragEvent): string | null => (e.dataTransfer.types.includes(BOOKMARK_DRAG_TYPE) ? e.dataTransfer.getData(BOOKMARK_DRAG_TYPE) : null);

/** Accepts a drag only when it carries a bookmark. */
function allowDrop(e: React.DragEvent): void {
  if (!e.dataTransfer.types.includes(BOOKMARK_DRAG_TYPE)) return;
  e.preventDefault();
  e.dataTransfer.dropEffect = "move";
}

function moveNode(id: string, parent: string, index?: number): Promise<void> {
  return bookmarksOp({ op: "move", id, parent, ...(index === undefined ? {} : { index }) })
    .then(() => undefined)
    .catch((f: unknown) => {
      toast(errorText(f), "error");
    });
}

/** The manager's Export…: the user picks the file, the back end writes it. */
async function exportBookmarks(): Promise<void> {
  try {
    const path = await (await loadDialog()).save({ title: "Export bookmarks", defaultPath: "bookmarks.html", filters: [{ name: "Bookmarks", extensions: ["html"] }] });
    if (!path) return;
    const r = await bookmarksOp<{ count: number; path: string }>({ op: "export", path });
    toast(`Exported ${r.count} bookmarks and folders to ${r.path}`, "success");
  } catch (f) {
    toast(errorText(f), "error");
  }
}

function InlineEditor({ edit, adding, onChange, onSubmit }: { edit: InlineEdit; adding: boolean; onChange: (e: InlineEdit) => void; onSubmit: () => void }) {
  return (
    <form
      data-bookmark-edit=""
      className="flex items-center gap-2 rounded bg-accent/10 px-2 py-1"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      <input
        autoFocus
        aria-label="Name"
        placeholder={adding ? "Name" : undefined}
        className="min-w-0 flex-1 rounded border border-line bg-app px-2 py-0.5"
        value={edit.title}
        onFocus={(e) => e.currentTarget.select()}
        onChange={(e) => onChange({ ...edit, title: e.target.value })}
      />
      {edit.url !== undefined && (
        <input
          aria-label="Address"
          placeholder={adding ? "https://… or javascript:… (a bookmarklet)" : undefined}
          className="min-w-0 flex-[2] rounded border border-line bg-app px-2 py-0.5"
          value={edit.url}
          onChange={(e) => onChange({ ...edit, url: e.target.value })}
        />
      )}
      <Button type="submit" variant="primary" size="sm">
        {adding ? "Add" : "Save"}
      </Button>
    </form>
  );
}

function BookmarkManager({ mode, view, onClose }: { mode: "list" | "import"; view?: string; onClose: () => void }) {
  const tree = useBookmarks((s) => s.tree);
  const [current, setCurrent] = useState(BAR);
  const [query, setQuery] = useState("");
  const [importing, setImporting] = useState(mode === "import");
  const [selected, setSelected] = useState(0);
  const [editing, setEditing] = useState<InlineEdit | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const folder = findNode(tree, current);
  useEffect(() => {
    if (tree && !folder?.children) setCurrent(BAR);
  }, [tree, folder]);
  useEffect(() => setSelected(0), [current, query]);
  const searching = query.trim() !== "";
  const rows = useMemo(() => {
    if (searching)
      return searchBookmarks(tree, query, 300)
        .map((r) => ({ node: findNode(tree, r.id), path: bookmarkPath(tree, r.id) }))
        .filter((r): r is { node: BookmarkNode; path: string } => !!r.node);
    return (folder?.children ?? []).map((node) => ({ node, path: "" }));
  }, [tree, folder, query, searching]);
  const pick = Math.min(selected, rows.length - 1);
  // A row's own Remove button goes with its row: the keyboard it held comes back to the list,
  // where the manager's keys work, rather than falling out of the manager.
  useEffect(() => {
    const now = document.activeElement;
    if (!now || now === document.body || !now.isConnected) listRef.current?.focus();
  }, [rows]);
  useEffect(() => {
    listRef.current?.querySelector<HTMLElement>('[role="listitem"][aria-selected="true"]')?.scrollIntoView({ block: "nearest" });
  }, [pick, rows]);
  const crumbs: BookmarkNode[] = [];
  for (let id: string | undefined = current; id; id = parentOf(tree, id)?.parent) {
    const n = findNode(tree, id);
    if (!n) break;
    crumbs.unshift(n);
  }
  const showFolder = (id: string) => {
    setImporting(false);
    setQuery("");
    setCurrent(id);
  };
  const open = (node: BookmarkNode, newTab = false) => {
    if (node.children) {
      setQuery("");
      setCurrent(node.id);
      return;
    }
    if (node.url === undefined) return;
    const script = isBookmarklet(node.url);
    void openBookmarkUrl(node.url, newTab, view, node.id);
    if (script || !newTab) onClose();
  };
  const rename = (node: BookmarkNode) => setEditing({ id: node.id, title: node.title, ...(node.children ? {} : { url: node.url ?? "" }) });
  const focusList = () => listRef.current?.focus();
  const saveEdit = async () => {
    if (!editing) return;
    try {
      if (editing.id === NEW_ID) {
        const title = editing.title.trim();
        await bookmarksOp({ op: "add", url: editing.url ?? "", ...(title ? { title } : {}), parent: current, scripts: true });
      } else {
        const node = findNode(useBookmarks.getState().tree, editing.id);
        const isLink = !!node && !node.children;
        if (node && (editing.title !== node.title || (isLink && editing.url !== node.url)))
          await bookmarksOp({ op: "update", id: editing.id, title: editing.title, url: isLink ? (editing.url ?? null) : null, scripts: true });
      }
      setEditing(null);
      focusList();
    } catch (f) {
      toast(errorText(f), "error");
    }
  };
  const shift = (row: BookmarkNode, by: number) => {
    const place = parentOf(tree, row.id);
    const parent = place ? findNode(tree, place.parent) : null;
    if (!place || !parent?.children) return;
    const to = place.index + by;
    if (to < 0 || to >= parent.children.length) return;
    void moveNode(row.id, place.parent, to).then(() => setSelected(to));
  };
  // A drop on a folder puts the bookmark at its end; a folder onto itself is ignored.
  const dropInto = (e: React.DragEvent, target: string) => {
    const id = draggedId(e);
    if (!id) return;
    e.preventDefault();
    e.stopPropagation();
    if (id === target) return;
    void moveNode(id, target);
  };
  const dropAt = (e: React.DragEvent, link: BookmarkNode) => {
    const id = draggedId(e);
    if (!id) return;
    e.preventDefault();
    e.stopPropagation();
    const place = parentOf(tree, link.id);
    if (!place || id === link.id) return;
    void moveNode(id, place.parent, place.index);
  };
  const adding = editing?.id === NEW_ID;
  return (
    <Dialog
      open
      takeFocus
      onClose={onClose}
      label="Bookmarks"
      width={880}
      onEscape={() => {
        if (editing) {
          setEditing(null);
          focusList();
          return true;
        }
        if (importing) {
          setImporting(false);
          return true;
        }
        return false;
      }}
    >
      <div
        className="flex flex-col gap-2 text-[13px]"
        onKeyDown={(e) => {
          if (importing || editing) return;
          // Enter on a button (a folder, a path step, New bookmark, Rename, Remove) presses it
          // and does only that: opening the selected row as well would act twice for one key.
          if (e.key === "Enter" && (e.target as HTMLElement).closest("button")) return;
          const inSearch = e.target === searchRef.current;
          const row = rows[pick];
          const mod = e.ctrlKey || e.metaKey;
          if (e.key === "ArrowDown" && e.altKey) {
            e.preventDefault();
            if (row && !searching) shift(row.node, 1);
          } else if (e.key === "ArrowUp" && e.altKey) {
            e.preventDefault();
            if (row && !searching) shift(row.node, -1);
          } else if (e.key === "ArrowDown") {
            e.preventDefault();
            if (inSearch) focusList();
            else setSelected((s) => Math.min(s + 1, rows.length - 1));
          } else if (e.key === "ArrowUp") {
            e.preventDefault();
            if (inSearch) return;
            if (pick <= 0) searchRef.current?.focus();
            else setSelected(pick - 1);
          } else if (e.key === "Enter" && row) {
            e.preventDefault();
            open(row.node, mod);
          } else if (inSearch || (e.target as HTMLElement).closest("input, select, textarea, [data-bookmark-edit]")) {
            return;
          } else if (e.key === "ArrowLeft" && !searching) {
            const up = parentOf(tree, current)?.parent;
            if (up) setCurrent(up);
          } else if (e.key === "ArrowRight" && row?.node.children) {
            open(row.node);
          } else if ((e.key === "Backspace" || e.key === "Delete") && row) {
            e.preventDefault();
            void removeWithUndo(row.node.id);
          } else if (e.key === "F2" && row) {
            e.preventDefault();
            rename(row.node);
          } else if (mod && !e.altKey && (e.key === "f" || e.key === "l")) {
            e.preventDefault();
            searchRef.current?.focus();
          } else if (e.key.length === 1 && !mod && !e.altKey) {
            // The character then lands in the search field, which now has the focus.
            searchRef.current?.focus();
          }
        }}
      >
        <div className="flex gap-2">
          <input
            ref={searchRef}
            autoFocus
            aria-label="Search bookmarks"
            placeholder="Search bookmarks"
            className="flex-1 rounded border border-line bg-app px-2 py-1"
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setImporting(false);
            }}
          />
          <Button disabled={searching || importing} onClick={() => setEditing({ id: NEW_ID, title: "", url: "" })}>
            New bookmark
          </Button>
          <Button
            disabled={searching}
            onClick={() =>
              void bookmarksOp<{ node: BookmarkNode }>({ op: "addFolder", parent: current, title: "New folder" })
                .then((r) => {
                  setQuery("");
                  setEditing({ id: r.node.id, title: r.node.title });
                })
                .catch((f: unknown) => toast(errorText(f), "error"))
            }
          >
            New folder
          </Button>
          <Button aria-pressed={importing} onClick={() => setImporting((o) => !o)}>
            Import…
          </Button>
          <Button onClick={() => void exportBookmarks()}>Export…</Button>
        </div>
        <div className="flex min-h-[320px] gap-3">
          <nav aria-label="Bookmark folders" className="w-56 shrink-0 overflow-auto border-r border-line pr-2">
            {folderList(tree).map((f) => (
              <button
                key={f.id}
                type="button"
                data-bookmark-folder={f.id}
                style={{ paddingLeft: 8 + 12 * f.depth }}
                className={`flex w-full items-center gap-1.5 truncate rounded py-0.5 text-left ${f.id === current && !searching && !importing ? "bg-accent/20" : ""}`}
                onClick={() => showFolder(f.id)}
                onDragOver={allowDrop}
                onDrop={(e) => dropInto(e, f.id)}
              >
                <FolderGlyph />
                <span className="truncate">{f.title}</span>
              </button>
            ))}
          </nav>
          {importing ? (
            <ImportPane
              onDone={(folderId) => {
                setImporting(false);
                setQuery("");
                if (folderId) setCurrent(folderId);
              }}
            />
          ) : (
            <div
              ref={listRef}
              className="flex min-w-0 flex-1 flex-col gap-1 outline-none"
              tabIndex={-1}
              role="list"
              aria-label="Bookmarks in the folder"
              onDragOver={(e) => {
                if (!searching) allowDrop(e);
              }}
              onDrop={(e) => {
                if (!searching) dropInto(e, current);
              }}
            >
              <div className="flex justify-between text-muted">
                <span>
                  {searching
                    ? `${rows.length} found for “${query}”`
                    : crumbs.map((c, i) => (
                        <button key={c.id} type="button" onClick={() => setCurrent(c.id)}>
                          {i > 0 ? " › " : ""}
                          {c.title}
                        </button>
                      ))}
                </span>
                <span>Enter open · {MOD}Enter new tab · F2 rename · Backspace remove</span>
              </div>
              {rows.length === 0 && !adding && (
                <p className="text-muted">{searching ? "No bookmarks match." : `Empty. Press ${MOD}D on a page to bookmark it, or drag bookmarks here.`}</p>
              )}
              {rows.map(({ node, path }, i) =>
                editing?.id === node.id ? (
                  <InlineEditor key={node.id} edit={editing} adding={false} onChange={setEditing} onSubmit={() => void saveEdit()} />
                ) : (
                  <div
                    key={node.id}
                    role="listitem"
                    data-bookmark={node.id}
                    aria-selected={i === pick}
                    draggable
                    className={`group flex items-center gap-2 rounded px-2 py-1 ${i === pick ? "bg-accent/20" : ""}`}
                    onMouseDown={() => setSelected(i)}
                    // With Ctrl the first click of a double click has opened the new tab already:
                    // the rest of the double click opens nothing more.
                    onDoubleClick={(e) => {
                      if (!(e.ctrlKey || e.metaKey)) open(node);
                    }}
                    onClick={(e) => {
                      if ((e.ctrlKey || e.metaKey) && e.detail <= 1) open(node, true);
                    }}
                    onDragStart={(e) => {
                      e.dataTransfer.setData(BOOKMARK_DRAG_TYPE, node.id);
                      e.dataTransfer.effectAllowed = "move";
                    }}
                    onDragOver={(e) => {
                      if (node.children || !searching) allowDrop(e);
                    }}
                    onDrop={(e) => {
                      if (node.children) dropInto(e, node.id);
                      else if (!searching) dropAt(e, node);
                    }}
                  >
                    {node.children ? <FolderGlyph /> : <LinkGlyph url={node.url ?? ""} />}
                    <span className="truncate font-medium">{node.title}</span>
                    <span className="truncate text-muted">{node.children ? `${countLinks(node)} bookmarks` : node.url}</span>
                    {searching && <span className="truncate text-muted">{path}</span>}
                    {/* Shown to the pointer only: the keyboard has F2 and Backspace for the selected row. */}
                    <span className="invisible ml-auto flex gap-1 group-hover:visible">
                      <button type="button" title="Rename (F2)" onClick={() => rename(node)}>
                        Rename (F2)
                      </button>
                      <button type="button" title="Remove (Backspace)" onClick={() => void removeWithUndo(node.id)}>
                        Remove (Backspace)
                      </button>
                    </span>
                  </div>
                ),
              )}
              {adding && editing && <InlineEditor edit={editing} adding onChange={setEditing} onSubmit={() => void saveEdit()} />}
            </div>
          )}
        </div>
      </div>
    </Dialog>
  );
}

function ImportPane({ onDone }: { onDone: (folder: string | null) => void }) {
  const [sources, setSources] = useState<BookmarkSource[] | null>(null);
  const [running, setRunning] = useState<string | null>(null);
  useEffect(() => {
    bookmarksOp<{ sources: BookmarkSource[] }>({ op: "sources" })
      .then((r) => setSources(r.sources))
      .catch(() => setSources([]));
  }, []);
  const importFrom = async (source: string, file?: string) => {
    setRunning(source);
    try {
      const r = await bookmarksOp<{ added: number; skipped: number; from: string; folder: string | null }>(
        file ? { op: "import", file, scripts: true } : { op: "import", source, scripts: true },
      );
      if (r.added === 0) toast(`Nothing new from ${r.from}`, "info");
      else toast(`Imported ${r.added} bookmark${r.added === 1 ? "" : "s"} from ${r.from}${r.skipped ? ` (${r.skipped} already here or not web pages)` : ""}`, "success");
      onDone(r.folder);
    } catch (f) {
      toast(errorText(f), "error");
    } finally {
      setRunning(null);
    }
  };
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-2">
      <h3 className="font-semibold">Import bookmarks</h3>
      <p className="text-muted">
        kivo reads only the bookmarks of the browser you choose — never its passwords, cookies or history. They go to “Imported from …” under Other bookmarks; an
        empty bookmarks bar takes that browser’s bar. Importing again adds only what is new.
      </p>
      {sources === null && <p>Looking for browsers…</p>}
      {sources?.length === 0 && <p>No other browser’s bookmarks found on this computer.</p>}
      {sources?.map((s) => (
        <div key={s.id} className="flex items-center gap-2" data-source={s.id}>
          <div className="min-w-0 flex-1">
            <div>
              {s.browser}
              {s.profile !== "Default" ? ` · ${s.profile}` : ""}
            </div>
            <div className="truncate text-muted">{s.file}</div>
            {s.note && <div className="text-muted">{s.note}</div>}
          </div>
          <Button disabled={running !== null} onClick={() => void importFrom(s.id)}>
            {running === s.id ? "Importing…" : "Import"}
          </Button>
        </div>
      ))}
      <div className="flex items-center gap-2">
        <div className="min-w-0 flex-1">
          <div>From a file</div>
          <div className="text-muted">A bookmarks HTML file exported from any browser (Safari: File › Export › Bookmarks…).</div>
        </div>
        <Button
          disabled={running !== null}
          onClick={() =>
            void loadDialog()
              .then((d) => d.open({ title: "Import bookmarks", multiple: false, directory: false, filters: [{ name: "Bookmarks HTML", extensions: ["html", "htm"] }] }))
              .then((chosen) => {
                const file = Array.isArray(chosen) ? chosen[0] : chosen;
                if (file) void importFrom("file", file);
              })
              .catch((f: unknown) => toast(errorText(f), "error"))
          }
        >
          {running === "file" ? "Importing…" : "Choose file…"}
        </Button>
      </div>
    </div>
  );
}
