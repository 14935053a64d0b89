/**
 * The bookmarks, through the back end's one bookmark command: the types the screens and
 * the agent actions share, the command call, and the agent actions themselves. Agents
 * never send `scripts` (so they cannot store a bookmarklet that would later run in the
 * user's signed-in pages) and never `restore`.
 */
import { create } from "zustand";
import { bookmarksCommand, browserApi } from "./api";
import { deviceFrameBox } from "./deviceFrameBox";
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";
import type { ActionDescriptor, Args } from "../agents";

export interface BookmarkNode {
  id: string;
  title: string;
  url?: string;
  children?: BookmarkNode[];
  added: number;
}

export interface BookmarkTree {
  version: number;
  roots: BookmarkNode[];
}

export interface BookmarkSource {
  id: string;
  browser: string;
  profile: string;
  kind: string;
  file: string;
  note?: string;
}

export type BookmarkOp =
  | { op: "get" }
  | { op: "add"; url: string; title?: string | null; parent?: string | null; index?: number | null; scripts?: boolean }
  | { op: "addFolder"; title: string; parent?: string | null; index?: number | null }
  | { op: "update"; id: string; title?: string | null; url?: string | null; scripts?: boolean }
  | { op: "move"; id: string; parent: string; index?: number | null }
  | { op: "remove"; id: string }
  | { op: "restore"; node: BookmarkNode; parent: string; index: number }
  | { op: "search"; query: string; limit?: number | null }
  | { op: "sources" }
  | { op: "import"; source?: string | null; file?: string | null; scripts?: boolean }
  | { op: "export"; path: string };

/** One request of the bookmark command; its failure text comes back unchanged. */
export function bookmarks<T = unknown>(op: BookmarkOp): Promise<T> {
  return bookmarksCommand<T>(op);
}

const textOf = (e: unknown): string => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

async function agentCall(op: BookmarkOp): Promise<unknown> {
  try {
    return await bookmarks(op);
  } catch (e) {
    throw new ActionError(textOf(e), ACTION_CODES.FAILED);
  }
}

const str = (v: unknown): string | null => (typeof v === "string" ? v : null);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : null);

const where = {
  parent: { type: "string", description: 'Folder id: "bar" (Bookmarks bar, the default), "other" (Other bookmarks) or a folder id from bookmarks.list' },
  index: { type: "integer", minimum: 0, description: "Position in the folder, from 0; default: the end" },
};

export const IMPORT_FROM_BROWSER =
  "importing from another browser reads the user's other browser profiles, which only the user does: ask the user to import in Bookmarks › Import, or pass file (a bookmarks HTML file)";

/** The agent actions for bookmarks. */
export function bookmarkActions(): ActionDescriptor[] {
  const group = "Browser";
  return [
    {
      id: "bookmarks.list",
      title: "List bookmarks",
      group,
      description: "The bookmark tree (folders with ids), or the bookmarks whose title or address hold every word of `query`.",
      readOnly: true,
      params: {
        type: "object",
        properties: { query: { type: "string" }, limit: { type: "integer", minimum: 0, description: "With query; default 50, at most 500 come back (0 counts as 1)" } },
        additionalProperties: false,
      },
      returns: "{version, roots} or {results: [{id, title, url, folder, path}]}",
      summary: (args) => (typeof args.query === "string" ? `search bookmarks for “${args.query}”` : "list bookmarks"),
      run: (args) => (typeof args.query === "string" ? agentCall({ op: "search", query: args.query, limit: num(args.limit) }) : agentCall({ op: "get" })),
    },
    {
      id: "bookmarks.add",
      title: "Add a bookmark",
      group,
      description: "Adds a bookmark for a web page or file address.",
      params: {
        type: "object",
        properties: { url: { type: "string" }, title: { type: "string" }, ...where },
        required: ["url"],
        additionalProperties: false,
      },
      returns: "{node}",
      summary: (args) => `bookmark ${String(args.url)}`,
      run: (args) => agentCall({ op: "add", url: String(args.url), title: str(args.title), parent: str(args.parent), index: num(args.index) }),
    },
    {
      id: "bookmarks.addFolder",
      title: "Add a bookmark folder",
      group,
      params: { type: "object", properties: { title: { type: "string" }, ...where }, required: ["title"], additionalProperties: false },
      returns: "{node}",
      summary: (args) => `add the bookmark folder “${String(args.title)}”`,
      run: (args) => agentCall({ op: "addFolder", title: String(args.title), parent: str(args.parent), index: num(args.index) }),
    },
    {
      id: "bookmarks.update",
      title: "Rename or re-address a bookmark",
      group,
      params: {
        type: "object",
        properties: { id: { type: "string" }, title: { type: "string" }, url: { type: "string" } },
        required: ["id"],
        additionalProperties: false,
      },
      returns: "{node}",
      summary: (args) => `change bookmark ${String(args.id)}`,
      run: (args) => agentCall({ op: "update", id: String(args.id), title: str(args.title), url: str(args.url) }),
    },
    {
      id: "bookmarks.move",
      title: "Move a bookmark",
      group,
      params: {
        type: "object",
        properties: { id: { type: "string" }, parent: where.parent, index: where.index },
        required: ["id", "parent"],
        additionalProperties: false,
      },
      returns: "{node, parent, index}",
      summary: (args) => `move bookmark ${String(args.id)}`,
      run: (args) => agentCall({ op: "move", id: String(args.id), parent: String(args.parent), index: num(args.index) }),
    },
    {
      id: "bookmarks.remove",
      title: "Remove a bookmark",
      group,
      description: "Removes a bookmark, or a folder with everything in it.",
      destructive: true,
      params: { type: "object", properties: { id: { type: "string" } }, required: ["id"], additionalProperties: false },
      returns: "{removed, parent, index}",
      summary: (args) => `remove bookmark ${String(args.id)}`,
      run: (args) => agentCall({ op: "remove", id: String(args.id) }),
    },
    {
      id: "bookmarks.sources",
      title: "List bookmark import sources",
      group,
      description: "Other browsers' bookmark stores on this computer (the user imports those).",
      readOnly: true,
      params: { type: "object", properties: {}, additionalProperties: false },
      returns: "{sources: [{id, browser, profile, kind, file, note?}]}",
      summary: () => "list the browsers bookmarks can be imported from",
      run: () => agentCall({ op: "sources" }),
    },
    {
      id: "bookmarks.import",
      title: "Import bookmarks from a file",
      group,
      description: "Imports a bookmarks HTML file (an absolute path ending in .html) into Other bookmarks.",
      params: { type: "object", properties: { file: { type: "string" }, source: { type: "string" } }, additionalProperties: false },
      returns: "{folder, added, skipped, from}",
      refuse: (args) => (args.source !== undefined ? IMPORT_FROM_BROWSER : undefined),
      summary: (args) => `import bookmarks from ${String(args.file ?? "")}`,
      run: (args: Args) => agentCall({ op: "import", file: str(args.file) }),
    },
    {
      id: "bookmarks.export",
      title: "Export bookmarks",
      group,
      description: "Writes every bookmark to a bookmarks HTML file (an absolute path ending in .html).",
      // The file may replace one of the user's, and the bookmarks leave kivo: the user is asked.
      destructive: true,
      params: { type: "object", properties: { path: { type: "string" } }, required: ["path"], additionalProperties: false },
      returns: "{path, count}",
      summary: (args) => `export your bookmarks to ${String(args.path)}`,
      run: (args) => agentCall({ op: "export", path: String(args.path) }),
    },
  ];
}

/* ---------- the tree the screens show ---------- */


export const BAR = "bar";
export const OTHER = "other";
/** The id of the bookmark being added inline in the manager. */
export const NEW_ID = "__new__";
/** The data type of a dragged bookmark; its value is the bookmark's id. */
export const BOOKMARK_DRAG_TYPE = "application/x-kivo-bookmark";

export const useBookmarks = create<{ tree: BookmarkTree | null }>()(() => ({ tree: null }));

/** One request; a "get" also keeps the tree it answers. */
export async function bookmarksOp<T = unknown>(op: BookmarkOp): Promise<T> {
  const answer = await bookmarks<T>(op);
  if (op.op === "get") useBookmarks.setState({ tree: answer as unknown as BookmarkTree });
  return answer;
}

let loading: Promise<BookmarkTree> | null = null;

/** Follows "browser:bookmarks" from now on and reads the tree once. */
export function loadBookmarks(): Promise<BookmarkTree> {
  if (!loading) {
    loading = (async () => {
      await browserApi().on<BookmarkTree>("browser:bookmarks", (tree) => useBookmarks.setState({ tree }));
      return bookmarksOp<BookmarkTree>({ op: "get" });
    })().catch((failure: unknown) => {
      loading = null;
      throw failure;
    });
  }
  return loading;
}

export function findNode(tree: BookmarkTree | null, id: string): BookmarkNode | null {
  const walk = (nodes: BookmarkNode[]): BookmarkNode | null => {
    for (const n of nodes) {
      if (n.id === id) return n;
      const inner = n.children ? walk(n.children) : null;
      if (inner) return inner;
    }
    return null;
  };
  return tree ? walk(tree.roots) : null;
}

export function parentOf(tree: BookmarkTree | null, id: string): { parent: string; index: number } | null {
  const walk = (nodes: BookmarkNode[]): { parent: string; index: number } | null => {
    for (const n of nodes) {
      if (!n.children) continue;
      const i = n.children.findIndex((c) => c.id === id);
      if (i >= 0) return { parent: n.id, index: i };
      const inner = walk(n.children);
      if (inner) return inner;
    }
    return null;
  };
  return tree ? walk(tree.roots) : null;
}

export function isBookmarklet(address: string): boolean {
  return /^\s*javascript:/i.test(address);
}

export function sameUrl(a: string, b: string): boolean {
  const strip = (s: string) => s.replace(/\/$/, "").replace(/#$/, "");
  return a === b || strip(a) === strip(b);
}

export function bookmarkForUrl(tree: BookmarkTree | null, url: string): BookmarkNode | null {
  const walk = (nodes: BookmarkNode[]): BookmarkNode | null => {
    for (const n of nodes) {
      if (n.url !== undefined && sameUrl(n.url, url)) return n;
      const inner = n.children ? walk(n.children) : null;
      if (inner) return inner;
    }
    return null;
  };
  return tree ? walk(tree.roots) : null;
}

/** Every link of the tree, depth first (folders left out). */
export function allLinks(tree: BookmarkTree | null): { title: string; url: string }[] {
  const out: { title: string; url: string }[] = [];
  const walk = (nodes: BookmarkNode[]) => {
    for (const n of nodes) {
      if (n.url !== undefined) out.push({ title: n.title, url: n.url });
      if (n.children) walk(n.children);
    }
  };
  if (tree) walk(tree.roots);
  return out;
}

/** The titles of the node's ancestors from its root down, joined with " › " ("" for a root or an unknown id). */
export function bookmarkPath(tree: BookmarkTree | null, id: string): string {
  const walk = (nodes: BookmarkNode[], above: string[]): string[] | null => {
    for (const n of nodes) {
      if (n.id === id) return above;
      const inner = n.children ? walk(n.children, [...above, n.title]) : null;
      if (inner) return inner;
    }
    return null;
  };
  return (tree ? walk(tree.roots, []) : null)?.join(" › ") ?? "";
}

export function folderList(tree: BookmarkTree | null): { id: string; title: string; depth: number }[] {
  const out: { id: string; title: string; depth: number }[] = [];
  const walk = (nodes: BookmarkNode[], depth: number) => {
    for (const n of nodes)
      if (n.children) {
        out.push({ id: n.id, title: n.title, depth });
        walk(n.children, depth + 1);
      }
  };
  if (tree) walk(tree.roots, 0);
  return out;
}

export function countLinks(node: BookmarkNode): number {
  return (node.url !== undefined ? 1 : 0) + (node.children ?? []).reduce((sum, c) => sum + countLinks(c), 0);
}

export interface SearchRow {
  id: string;
  title: string;
  url: string | null;
  folder: boolean;
  path: string;
}

export function searchBookmarks(tree: BookmarkTree | null, query: string, limit = 50): SearchRow[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  const out: SearchRow[] = [];
  const walk = (nodes: BookmarkNode[], path: string[]) => {
    for (const n of nodes) {
      if (out.length >= limit) return;
      const hay = `${n.title} ${n.url ?? ""}`.toLowerCase();
      if (words.every((w) => hay.includes(w))) out.push({ id: n.id, title: n.title, url: n.url ?? null, folder: !!n.children, path: path.join(" › ") });
      if (n.children) walk(n.children, [...path, n.title]);
    }
  };
  for (const r of tree?.roots ?? []) if (r.children) walk(r.children, [r.title]);
  return out;
}

/* ---------- device presets for the browser's device menu ---------- */

export interface DevicePreset {
  id: string;
  label: string;
  width: number;
  height: number;
  /** A user-agent preset id, or null to keep the tab's own. */
  userAgent: string | null;
  scale: number | null;
}

export const DEVICE_PRESETS: readonly DevicePreset[] = [
  { id: "iphone-se", label: "iPhone SE", width: 375, height: 667, userAgent: "iphone-safari", scale: 2 },
  { id: "iphone-15", label: "iPhone 15", width: 393, height: 852, userAgent: "iphone-safari", scale: 3 },
  { id: "pixel-8", label: "Pixel 8", width: 412, height: 915, userAgent: "android-chrome", scale: 2.625 },
  { id: "ipad-mini", label: "iPad mini", width: 768, height: 1024, userAgent: "ipad-safari", scale: 2 },
  { id: "ipad-pro", label: "iPad Pro 11″", width: 834, height: 1194, userAgent: "ipad-safari", scale: 2 },
  { id: "laptop", label: "Laptop", width: 1280, height: 800, userAgent: null, scale: null },
  { id: "desktop", label: "Desktop HD", width: 1440, height: 900, userAgent: null, scale: null },
  { id: "desktop-fhd", label: "Desktop FHD", width: 1920, height: 1080, userAgent: null, scale: null },
];

/** Where a device's page box lies in a page area of `area`: the device's size centred, cut to the
 *  area when it is larger, with the note that says so. */
export function deviceFrame(preset: DevicePreset, area: { w: number; h: number }): { label: string; left: number; top: number; width: number; height: number; clipped: boolean; note: string } {
  const { x, y, w: width, h: height, clipped } = deviceFrameBox({ x: 0, y: 0, w: area.w, h: area.h }, { w: preset.width, h: preset.height });
  return {
    label: preset.label,
    left: x,
    top: y,
    width,
    height,
    clipped,
    note: clipped ? `${preset.label} ${preset.width}×${preset.height} doesn't fit — showing ${width}×${height}` : "",
  };
}

const USER_AGENT_LABELS: Record<string, string> = {
  default: "Safari (kivo)",
  chrome: "Chrome (Mac)",
  firefox: "Firefox (Mac)",
  edge: "Edge (Windows)",
  "iphone-safari": "iPhone Safari",
  "ipad-safari": "iPad Safari",
  "android-chrome": "Android Chrome",
};

/** The label of a user-agent preset id: "Custom" for any other text, the engine's own for none. */
export function userAgentLabel(id: string | null | undefined): string {
  if (!id) return USER_AGENT_LABELS.default;
  return USER_AGENT_LABELS[id] ?? "Custom";
}

export interface EmulationFields {
  userAgent?: string;
  deviceScaleFactor?: number;
}

/** What choosing a device preset changes in a tab's emulation, or null when nothing changes:
 *  a phone or tablet brings its user agent and pixel ratio; a plain size takes back a
 *  device's user agent and pixel ratio, but leaves ones the user chose apart from devices. */
export function emulationChange(preset: DevicePreset, current: EmulationFields | null | undefined): EmulationFields | null {
  const cur = current ?? {};
  const out: EmulationFields = {};
  if (preset.userAgent) {
    if (cur.userAgent !== preset.userAgent) out.userAgent = preset.userAgent;
    const scale = preset.scale ?? 0;
    if ((cur.deviceScaleFactor ?? 0) !== scale) out.deviceScaleFactor = scale;
  } else {
    const deviceAgent = !!cur.userAgent && DEVICE_PRESETS.some((p) => p.userAgent === cur.userAgent);
    if (deviceAgent) out.userAgent = "default";
    const scale = cur.deviceScaleFactor;
    if (scale && (deviceAgent || DEVICE_PRESETS.some((p) => p.userAgent && p.scale === scale))) out.deviceScaleFactor = 0;
  }
  return Object.keys(out).length ? out : null;
}
