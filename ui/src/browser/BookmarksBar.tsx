/**
 * The bookmarks bar under a Browser view's toolbar: the entries of the "Bookmarks bar" folder
 * as buttons, folder menus, a context menu per entry and the trailing "All bookmarks" menu.
 */
import { useEffect, useLayoutEffect, useRef, type ComponentType } from "react";
import { useContextMenu, type MenuItem } from "../lib/ContextMenu";
import { copyWithToast } from "../shell/clipboard";
import { isPrimaryModifier } from "../shell/commands/keys";
import { FolderGlyph, LinkGlyph, openBarBookmark, openBookmarkEditor, openBookmarkManager, removeWithUndo } from "./BookmarkScreens";
import { BAR, OTHER, findNode, isBookmarklet, loadBookmarks, useBookmarks, type BookmarkNode } from "./bookmarks";


/** The bookmarks bar setting, on unless turned off: the one reading of it for Settings, menus and the bar. */
export const bookmarksBarOn = (setting: unknown): boolean => setting !== false;

/** Whether the bar shows: the setting and a bar folder with entries. */
export function bookmarksBarShown(setting: unknown, tree: { roots: BookmarkNode[] } | null): boolean {
  if (!bookmarksBarOn(setting)) return false;
  return (findNode(tree as never, BAR)?.children?.length ?? 0) > 0;
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

/** A link's row in a folder menu leads with the page's icon, as its bar button does. */
function linkIcon(url: string): ComponentType<{ size?: number }> {
  return function LinkIcon() {
    return <LinkGlyph url={url} />;
  };
}

/** The rows of a folder's menu: its entries, "Open all" for several pages, or "Empty folder". */
export function folderItems(node: BookmarkNode, open: (url: string, newTab: boolean, id: string) => void, sub: (n: BookmarkNode) => void, extras = true): MenuItem[] {
  const kids = node.children ?? [];
  const items: MenuItem[] = kids.map((c) =>
    c.children
      ? { id: c.id, label: `${c.title} ›`, glyph: "▸", run: () => sub(c) }
      : { id: c.id, label: c.title, icon: linkIcon(c.url ?? ""), hint: isBookmarklet(c.url ?? "") ? "bookmarklet" : hostOf(c.url ?? ""), run: () => open(c.url ?? "", false, c.id) },
  );
  if (!extras) return items;
  const pages = kids.filter((c) => !c.children && c.url && !isBookmarklet(c.url));
  if (pages.length > 1) items.push({ label: `Open all ${pages.length} in new tabs`, separatorBefore: true, run: () => pages.forEach((p) => open(p.url!, true, p.id)) });
  if (kids.length === 0) items.push({ label: "Empty folder", disabled: true });
  return items;
}

/** `onDone` hands the keyboard back to the view (its page) once a screen opened from the bar's
 *  menus closes: the editor or the manager took it, and the bar held it only for the click. */
export function BookmarksBar({ viewId, onDone }: { viewId: string; onDone?: () => void }) {
  const tree = useBookmarks((s) => s.tree);
  const menu = useContextMenu();
  const bar = useRef<HTMLDivElement>(null);
  const row = useRef<HTMLDivElement>(null);
  useEffect(() => {
    void loadBookmarks().catch(() => undefined);
  }, []);
  const entries = findNode(tree, BAR)?.children ?? [];
  const other = findNode(tree, OTHER)?.children ?? [];
  const open = (url: string, newTab: boolean, id: string) => void openBarBookmark(url, newTab, viewId, id);
  // A sub-folder's menu replaces its parent's at the same place.
  const folderMenu = (x: number, y: number, node: BookmarkNode, anchor: HTMLElement | null) => {
    const show = (n: BookmarkNode) => menu.openAt(x, y, folderItems(n, open, show), anchor);
    show(node);
  };
  const entryMenu = (e: React.MouseEvent, node: BookmarkNode) => {
    e.preventDefault();
    const link = !node.children;
    const page = link && !isBookmarklet(node.url ?? "");
    const items: MenuItem[] = [];
    if (page) items.push({ label: "Open in new tab", hint: "⌘click", run: () => open(node.url!, true, node.id) });
    items.push({ label: link ? "Edit…" : "Rename…", run: () => openBookmarkEditor(node.id, false, onDone) });
    if (link) items.push({ label: "Copy address", run: () => void copyWithToast(node.url ?? "", "Address copied") });
    items.push({ label: "Remove", danger: true, run: () => void removeWithUndo(node.id) });
    items.push({ label: "Bookmark manager…", shortcut: "⇧⌥⌘B", separatorBefore: true, run: () => openBookmarkManager({ view: viewId, onClose: onDone }) });
    menu.open(e, items);
  };
  const allMenu = (e: React.MouseEvent<HTMLButtonElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const anchor = e.currentTarget;
    const root = findNode(tree, BAR);
    const show = (n: BookmarkNode) => menu.openAt(r.left, r.bottom, folderItems(n, open, show), anchor);
    const items = root ? folderItems(root, open, show, false) : [];
    const otherRoot = findNode(tree, OTHER);
    if (otherRoot && other.length) items.push({ label: "Other bookmarks ›", separatorBefore: true, run: () => show(otherRoot) });
    items.push({ label: "Bookmark manager…", shortcut: "⇧⌥⌘B", separatorBefore: !(otherRoot && other.length), run: () => openBookmarkManager({ view: viewId, onClose: onDone }) });
    menu.openAt(r.left, r.bottom, items, anchor);
  };
  // The entries that do not fit beside "All bookmarks" are cut off: they are neither shown in
  // part nor reached with the keys, and "All bookmarks" lists them all.
  useLayoutEffect(() => {
    const box = row.current;
    if (!box) return;
    const fit = () => {
      const right = box.getBoundingClientRect().right;
      for (const b of box.querySelectorAll<HTMLButtonElement>("button")) {
        const out = b.getBoundingClientRect().right > right + 0.5;
        b.style.visibility = out ? "hidden" : "";
        b.tabIndex = out ? -1 : 0;
      }
    };
    fit();
    const sized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fit);
    sized?.observe(box);
    return () => sized?.disconnect();
  }, [entries]);
  const moveFocus = (e: React.KeyboardEvent) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    const buttons = [...(bar.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])].filter((b) => b.style.visibility !== "hidden");
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (at < 0 || !buttons.length) return;
    e.preventDefault();
    buttons[(at + (e.key === "ArrowRight" ? 1 : buttons.length - 1)) % buttons.length].focus();
  };
  return (
    <div ref={bar} role="toolbar" aria-label="Bookmarks bar" data-bookmarks-bar="" className="flex h-7 shrink-0 items-center gap-0.5 overflow-hidden border-b border-line px-2 text-[12px]" onKeyDown={moveFocus}>
      <div ref={row} className="flex min-w-0 flex-1 items-center gap-0.5 overflow-hidden">
        {entries.map((node) => (
          <button
            key={node.id}
            type="button"
            data-bookmark-entry={node.id}
            title={node.children ? node.title : `${node.title}\n${node.url ?? ""}`}
            style={{ maxWidth: 180 }}
            className="flex h-6 min-w-0 shrink-0 items-center gap-1 rounded px-1.5 text-muted hover:bg-hover hover:text-fg"
            onClick={(e) => {
              if (node.children) folderMenu(e.clientX, e.clientY, node, e.currentTarget);
              else open(node.url ?? "", isPrimaryModifier(e), node.id);
            }}
            onAuxClick={(e) => {
              if (e.button === 1 && !node.children) {
                e.preventDefault();
                open(node.url ?? "", true, node.id);
              }
            }}
            onContextMenu={(e) => entryMenu(e, node)}
          >
            {node.children ? <FolderGlyph /> : <LinkGlyph url={node.url ?? ""} />}
            <span className="truncate">{node.title}</span>
          </button>
        ))}
      </div>
      <button type="button" data-bookmarks-all="" className="flex h-6 shrink-0 items-center rounded px-1.5 text-muted hover:bg-hover" onClick={allMenu}>
        All bookmarks
      </button>
      {menu.node}
    </div>
  );
}
