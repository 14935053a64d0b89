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
import { invokeCommand } from "../native";
import { loadDialog } from "../native/modules";
import { browserApi } from "./api";
import { activeOf, browserViews, openTab, useBrowser, viewStateOf } from "./store";
import {
  BAR,
  isBookmarklet,
  bookmarkForUrl,
  bookmarksOp,
  countLinks,
  findNode,
  folderList,
  loadBookmarks,
  parentOf,
  searchBookmarks,
  useBookmarks,
  type BookmarkNode,
  type BookmarkSource,
} from "./bookmarks";

const MOD = typeof navigator !== "undefined" && /Mac/.test(navigator.platform) ? "⌘" : "Ctrl+";

interface Screens {
  editor: { id: string; added: boolean; onClose?: () => void } | null;
  manager: { mode: "list" | "import"; view?: string } | null;
}
const useScreens = create<Screens>()(() => ({ editor: null, manager: null }));

let root: Root | null = null;
function ensureHost(): void {
  if (root) return;
  const el = document.createElement("div");
  el.dataset.bookmarkScreens = "";
  document.body.appendChild(el);
  root = createRoot(el);
  root.render(<ScreensHost />);
}

export function openBookmarkManager(options: { mode?: "list" | "import"; view?: string } = {}): void {
  ensureHost();
  void loadBookmarks().catch((f: unknown) => toast(errorText(f), "error"));
  useScreens.setState({ manager: { mode: options.mode ?? "list", view: options.view } });
}

/** Runs a bookmarklet on the page a tab shows: only ever from the user's own click or key. */
export async function runBookmarklet(id: string | null, tab: string | null): Promise<void> {
  if (!id) return;
  if (!tab) {
    toast("Open a page first: a bookmarklet runs on the page the tab shows", "info");
    return;
  }
  try {
    await invokeCommand("browser_bookmarklet_run", { id, tab });
  } catch (failure) {
    toast(`The bookmarklet didn't run: ${errorText(failure)}`, "error");
  }
}

/** Opens a bookmark: a bookmarklet runs on the view's page, an address loads in its tab or a new one. */
export async function openBookmarkUrl(url: string, background: boolean, view: string | undefined, id: string | null): Promise<void> {
  const target = view && browserViews().includes(view) ? view : (browserViews()[0] ?? null);
  if (!target) return;
  const active = activeOf(viewStateOf(target));
  const tab = active && useBrowser.getState().tabs[active.id] ? active.id : null;
  if (isBookmarklet(url)) return runBookmarklet(id, tab);
  if (!background && tab) {
    try {
      await browserApi().navigate(tab, url);
    } catch (failure) {
      toast(errorText(failure), "error");
    }
    return;
  }
  await openTab(target, url, { background });
}

export function openBookmarkEditor(id: string, added: boolean, onClose?: () => void): void {
  ensureHost();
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

function ScreensHost() {
  const { editor, manager } = useScreens();
  return (
    <>
      {manager && <BookmarkManager mode={manager.mode} view={manager.view} onClose={() => useScreens.setState({ manager: null })} />}
      {editor && (
        <BookmarkEditor
          key={editor.id}
          id={editor.id}
          added={editor.added}
          onClose={() => {
            useScreens.setState({ editor: null });
            editor.onClose?.();
          }}
        />
      )}
    </>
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
          <select aria-label="Folder" className="rounded border border-line bg-app px-2 py-1" value={folder} onChange={(e) => setFolder(e.target.value)}>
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

function BookmarkManager({ mode, view, onClose }: { mode: "list" | "import"; view?: string; onClose: () => void }) {
  const tree = useBookmarks((s) => s.tree);
  const [current, setCurrent] = useState(BAR);
  const [query, setQuery] = useState("");
  const [importing, setImporting] = useState(mode === "import");
  const [selected, setSelected] = useState(0);
  const folder = findNode(tree, current);
  useEffect(() => {
    if (tree && !folder?.children) setCurrent(BAR);
  }, [tree, folder]);
  const searching = query.trim() !== "";
  const rows = useMemo(() => {
    if (searching)
      return searchBookmarks(tree, query, 300)
        .map((r) => ({ node: findNode(tree, r.id), path: r.path }))
        .filter((r): r is { node: BookmarkNode; path: string } => !!r.node);
    return (folder?.children ?? []).map((node) => ({ node, path: "" }));
  }, [tree, folder, query, searching]);
  const pick = Math.min(selected, rows.length - 1);
  const crumbs: BookmarkNode[] = [];
  for (let id: string | undefined = current; id; id = parentOf(tree, id)?.parent) {
    const n = findNode(tree, id);
    if (!n) break;
    crumbs.unshift(n);
  }
  const open = (node: BookmarkNode, newTab = false) => {
    if (node.children) {
      setQuery("");
      setCurrent(node.id);
      setSelected(0);
      return;
    }
    if (node.url === undefined) return;
    const script = isBookmarklet(node.url);
    void openBookmarkUrl(node.url, newTab, view, node.id);
    if (script || !newTab) onClose();
  };
  return (
    <Dialog open takeFocus onClose={onClose} label="Bookmarks" width={880} onEscape={() => (importing ? (setImporting(false), true) : false)}>
      <div
        className="flex flex-col gap-2 text-[13px]"
        onKeyDown={(e) => {
          if (importing || (e.target as HTMLElement).tagName === "INPUT") return;
          const row = rows[pick];
          if ((e.key === "Backspace" || e.key === "Delete") && row) {
            e.preventDefault();
            void removeWithUndo(row.node.id);
          } else if (e.key === "F2" && row) {
            e.preventDefault();
            openBookmarkEditor(row.node.id, false);
          } else if (e.key === "ArrowLeft" && !searching) {
            const up = parentOf(tree, current)?.parent;
            if (up) setCurrent(up);
          } else if (e.key === "ArrowRight" && row?.node.children) open(row.node);
          else if (e.key === "ArrowDown") setSelected((s) => Math.min(s + 1, rows.length - 1));
          else if (e.key === "ArrowUp") setSelected((s) => Math.max(s - 1, 0));
          else if (e.key === "Enter" && row) open(row.node, e.ctrlKey || e.metaKey);
        }}
      >
        <div className="flex gap-2">
          <input
            autoFocus
            aria-label="Search bookmarks"
            placeholder="Search bookmarks"
            className="flex-1 rounded border border-line bg-app px-2 py-1"
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setImporting(false);
              setSelected(0);
            }}
          />
          <Button
            disabled={searching}
            onClick={() =>
              void bookmarksOp<{ node: BookmarkNode }>({ op: "addFolder", parent: current, title: "New folder" })
                .then((r) => openBookmarkEditor(r.node.id, false))
                .catch((f: unknown) => toast(errorText(f), "error"))
            }
          >
            New folder
          </Button>
          <Button aria-pressed={importing} onClick={() => setImporting((o) => !o)}>
            Import…
          </Button>
        </div>
        <div className="flex min-h-[320px] gap-3">
          <nav aria-label="Bookmark folders" className="w-56 shrink-0 overflow-auto border-r border-line pr-2">
            {folderList(tree).map((f) => (
              <button
                key={f.id}
                type="button"
                style={{ paddingLeft: 8 + 12 * f.depth }}
                className={`block w-full truncate rounded py-0.5 text-left ${f.id === current && !searching && !importing ? "bg-accent/20" : ""}`}
                onClick={() => {
                  setImporting(false);
                  setQuery("");
                  setCurrent(f.id);
                  setSelected(0);
                }}
              >
                {f.title}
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
            <div className="flex min-w-0 flex-1 flex-col gap-1" tabIndex={-1} role="list" aria-label="Bookmarks in the folder">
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
                <span>↵ open · {MOD}↵ new tab · F2 rename · ⌫ remove</span>
              </div>
              {rows.length === 0 && <p className="text-muted">{searching ? "No bookmarks match." : `Empty. Press ${MOD}D on a page to bookmark it, or drag bookmarks here.`}</p>}
              {rows.map(({ node, path }, i) => (
                <div
                  key={node.id}
                  role="listitem"
                  data-bookmark={node.id}
                  aria-selected={i === pick}
                  className={`group flex items-center gap-2 rounded px-2 py-1 ${i === pick ? "bg-accent/20" : ""}`}
                  onMouseDown={() => setSelected(i)}
                  onDoubleClick={(e) => open(node, e.ctrlKey || e.metaKey)}
                  onClick={(e) => {
                    if (e.ctrlKey || e.metaKey) open(node, true);
                  }}
                >
                  <span className="truncate font-medium">{node.title}</span>
                  <span className="truncate text-muted">{node.children ? `${countLinks(node)} bookmarks` : node.url}</span>
                  {searching && <span className="truncate text-muted">{path}</span>}
                  <span className="ml-auto flex gap-1 opacity-0 group-hover:opacity-100 group-aria-selected:opacity-100">
                    <button type="button" title="Rename (F2)" onClick={() => openBookmarkEditor(node.id, false)}>
                      Rename (F2)
                    </button>
                    <button type="button" title="Remove (⌫)" onClick={() => void removeWithUndo(node.id)}>
                      Remove (⌫)
                    </button>
                  </span>
                </div>
              ))}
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
              {s.profile && s.profile !== "Default" ? ` · ${s.profile}` : ""}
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
              .then((d) => d.open({ title: "Import bookmarks", multiple: false, directory: false }))
              .then((chosen) => {
                const file = Array.isArray(chosen) ? chosen[0] : chosen;
                if (file) void importFrom("file", file);
              })
          }
        >
          {running === "file" ? "Importing…" : "Choose file…"}
        </Button>
      </div>
    </div>
  );
}
