/**
 * The bookmarks of the browser preview (the interface in a plain web page): an in-memory tree
 * that answers every operation of the bookmark command with the back end's rules and
 * sentences, so the bookmark screens can be used without the desktop app. Nothing is kept
 * once the page goes; importing and exporting need real files and are refused.
 */

export interface PreviewBookmarkNode {
  id: string;
  title: string;
  url?: string;
  children?: PreviewBookmarkNode[];
  added: number;
}

export interface PreviewBookmarkTree {
  version: number;
  roots: PreviewBookmarkNode[];
}

const MAX_NODES = 100_000;
const MAX_TITLE = 1024;
const MAX_URL = 8192;
const LISTED = "(list them with bookmarks.list)";
const OPS = ["get", "add", "addFolder", "update", "move", "remove", "restore", "search", "sources", "import", "export"];
export const PREVIEW_FILES_REFUSED = "import and export need the kivo app";

const fixedRoot = (id: string) => id === "bar" || id === "other";
const noBookmark = (id: string) => `no bookmark ${id} ${LISTED}`;
const noFolder = (id: string) => `no bookmark folder ${id} ${LISTED}`;

const SPACE = /[\s\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/u;

/** A title on one line: runs of white space and control characters become one blank, at most 1024 characters. */
export function cleanTitle(title: string): string {
  let out = "";
  let chars = 0;
  let pending = false;
  for (const c of title) {
    const code = c.codePointAt(0)!;
    if (code <= 0x1f || (code >= 0x7f && code <= 0x9f) || SPACE.test(c)) {
      pending = out !== "";
      continue;
    }
    if (pending) {
      if (chars === MAX_TITLE) break;
      out += " ";
      chars += 1;
      pending = false;
    }
    if (chars === MAX_TITLE) break;
    out += c;
    chars += 1;
  }
  return out;
}

const isBookmarklet = (url: string) => /^javascript:/i.test(url.replace(/^[\s\u00a0\u2000-\u200b\u3000]+/u, ""));

/** The address as it is stored, or the back end's refusal. */
export function normalizeAddress(raw: string, scripts: boolean): string {
  const t = raw.trim();
  if (isBookmarklet(raw)) {
    if (!scripts)
      throw new Error(
        "javascript: addresses can't be bookmarked by agents — a bookmarklet runs in the user's signed-in pages, so only the user adds one (Bookmark manager, or an import)",
      );
    if (t.length > MAX_URL) throw new Error("the address is too long");
    const code = t.slice(11);
    if (!code.trim()) throw new Error("the bookmarklet has no code");
    return `javascript:${code}`;
  }
  if (!t) throw new Error("the address is empty");
  if (t.length > MAX_URL) throw new Error("the address is too long");
  let input = t;
  if (!t.includes("://") && !t.startsWith("about:") && !t.startsWith("data:") && !t.startsWith("mailto:"))
    input = (t.startsWith("localhost") || t.startsWith("127.") ? "http://" : "https://") + t;
  let u: URL;
  try {
    u = new URL(input);
  } catch {
    throw new Error(`not a web address: ${t}`);
  }
  const scheme = u.protocol.replace(/:$/, "");
  const web = (scheme === "https" || scheme === "http") && u.hostname !== "";
  if (!web && scheme !== "file") throw new Error(`${scheme}: addresses can't be bookmarked (only web pages and files)`);
  return u.href;
}

/** The name a link gets when none is given: its host and path. */
export function titleFor(address: string): string {
  if (isBookmarklet(address)) return "Bookmarklet";
  try {
    const u = new URL(address);
    const path = u.pathname === "/" ? "" : u.pathname;
    return u.hostname + path || address;
  } catch {
    return address;
  }
}

type Op = Record<string, unknown> & { op?: unknown };

function text(op: Op, key: string, required: true): string;
function text(op: Op, key: string, required: false): string | null;
function text(op: Op, key: string, required: boolean): string | null {
  const v = op[key];
  if (v === undefined || v === null) {
    if (required) throw new Error(`bookmarks: missing field \`${key}\``);
    return null;
  }
  if (typeof v !== "string") throw new Error(`bookmarks: invalid type for \`${key}\`: expected a string`);
  return v;
}

function index(op: Op, key: string): number | null {
  const v = op[key];
  if (v === undefined || v === null) return null;
  if (typeof v !== "number" || !Number.isInteger(v) || v < 0) throw new Error(`bookmarks: invalid value for \`${key}\`: expected usize`);
  return v;
}

const copyNode = (n: PreviewBookmarkNode): PreviewBookmarkNode => ({
  id: n.id,
  title: n.title,
  ...(n.url !== undefined ? { url: n.url } : {}),
  ...(n.children ? { children: n.children.map(copyNode) } : {}),
  added: n.added,
});

const countOf = (n: PreviewBookmarkNode): number => 1 + (n.children ?? []).reduce((s, c) => s + countOf(c), 0);

/** A node read back from an earlier answer (for "restore"), or the reason it can't be. */
function nodeFrom(v: unknown): PreviewBookmarkNode {
  if (!v || typeof v !== "object" || Array.isArray(v)) throw new Error("bookmarks: invalid type: expected struct Node");
  const o = v as Record<string, unknown>;
  for (const key of ["id", "title"]) {
    if (!(key in o)) throw new Error(`bookmarks: missing field \`${key}\` in struct Node`);
    if (typeof o[key] !== "string") throw new Error(`bookmarks: invalid type for \`${key}\`: expected a string in struct Node`);
  }
  const n: PreviewBookmarkNode = { id: o.id as string, title: o.title as string, added: typeof o.added === "number" ? o.added : 0 };
  if (o.url !== undefined && o.url !== null) {
    if (typeof o.url !== "string") throw new Error("bookmarks: invalid type for `url`: expected a string in struct Node");
    n.url = o.url;
  }
  if (o.children !== undefined && o.children !== null) {
    if (!Array.isArray(o.children)) throw new Error("bookmarks: invalid type for `children`: expected a sequence in struct Node");
    n.children = o.children.map(nodeFrom);
  }
  return n;
}

/**
 * An in-memory bookmark command: answers one operation object as the back end's
 * `browser_bookmarks` does and calls `announce` with the whole tree after each change.
 */
export function createPreviewBookmarks(announce: (tree: PreviewBookmarkTree) => void = () => {}) {
  let tree: PreviewBookmarkTree = {
    version: 1,
    roots: [
      { id: "bar", title: "Bookmarks bar", children: [], added: 0 },
      { id: "other", title: "Other bookmarks", children: [], added: 0 },
    ],
  };
  let counter = 0;

  const walk = (nodes: PreviewBookmarkNode[], id: string): PreviewBookmarkNode | null => {
    for (const n of nodes) {
      if (n.id === id) return n;
      const inner = n.children ? walk(n.children, id) : null;
      if (inner) return inner;
    }
    return null;
  };
  const parentOf = (nodes: PreviewBookmarkNode[], id: string): { parent: string; index: number } | null => {
    for (const n of nodes) {
      if (!n.children) continue;
      const at = n.children.findIndex((c) => c.id === id);
      if (at >= 0) return { parent: n.id, index: at };
      const inner = parentOf(n.children, id);
      if (inner) return inner;
    }
    return null;
  };
  const ids = (nodes: PreviewBookmarkNode[], out = new Set<string>()) => {
    for (const n of nodes) {
      out.add(n.id);
      if (n.children) ids(n.children, out);
    }
    return out;
  };
  const assignIds = (n: PreviewBookmarkNode, used: Set<string>) => {
    if (!n.id || used.has(n.id) || fixedRoot(n.id)) {
      do n.id = `m${++counter}`;
      while (used.has(n.id));
    }
    used.add(n.id);
    for (const c of n.children ?? []) assignIds(c, used);
  };
  const belowRoots = (t: PreviewBookmarkTree) => t.roots.reduce((s, r) => s + countOf(r) - 1, 0);

  const insert = (t: PreviewBookmarkTree, parent: string, at: number | null, node: PreviewBookmarkNode): PreviewBookmarkNode => {
    if (belowRoots(t) + countOf(node) > MAX_NODES) throw new Error(`kivo keeps at most ${MAX_NODES} bookmarks`);
    assignIds(node, ids(t.roots));
    const folder = walk(t.roots, parent);
    if (!folder || !folder.children) throw new Error(noFolder(parent));
    const place = at !== null && at < folder.children.length ? at : folder.children.length;
    folder.children.splice(place, 0, node);
    return node;
  };

  const search = (query: string, limit: number) => {
    const words = query.toLowerCase().split(/\s+/).filter(Boolean);
    const out: { id: string; title: string; url: string | null; folder: boolean; path: string }[] = [];
    const visit = (nodes: PreviewBookmarkNode[], path: string) => {
      for (const n of nodes) {
        if (out.length >= limit) return;
        const hay = `${n.title} ${n.url ?? ""}`.toLowerCase();
        if (words.every((w) => hay.includes(w))) out.push({ id: n.id, title: n.title, url: n.url ?? null, folder: !!n.children, path });
        if (n.children) visit(n.children, `${path} › ${n.title}`);
      }
    };
    for (const r of tree.roots) if (r.children) visit(r.children, r.title);
    return out;
  };

  const run = (raw: unknown): unknown => {
    if (!raw || typeof raw !== "object" || Array.isArray(raw)) throw new Error("bookmarks: invalid type: expected internally tagged enum Op");
    const op = raw as Op;
    if (op.op === undefined) throw new Error("bookmarks: missing field `op`");
    if (typeof op.op !== "string") throw new Error("bookmarks: invalid type: expected variant identifier");
    const name = op.op;
    if (!OPS.includes(name)) throw new Error(`bookmarks: unknown variant \`${name}\`, expected one of ${OPS.map((o) => `\`${o}\``).join(", ")}`);
    if (name === "get") return { version: tree.version, roots: tree.roots.map(copyNode) };
    if (name === "sources") return { sources: [] };
    if (name === "import" || name === "export") throw new Error(PREVIEW_FILES_REFUSED);
    if (name === "search") {
      const query = text(op, "query", true);
      // As the back end: 50 when not given, then at least 1 and at most 500.
      return { results: search(query, Math.min(Math.max(index(op, "limit") ?? 50, 1), 500)) };
    }
    const scripts = op.scripts === true;
    // Each change works on a copy, which replaces the tree only when the whole change went through.
    const copy: PreviewBookmarkTree = { version: tree.version, roots: tree.roots.map(copyNode) };
    let answer: Record<string, unknown>;
    const now = Date.now();
    if (name === "add") {
      const url = text(op, "url", true);
      const title = text(op, "title", false);
      const address = normalizeAddress(url, scripts);
      const clean = title !== null ? cleanTitle(title) : "";
      const node = insert(copy, text(op, "parent", false) ?? "bar", index(op, "index"), { id: "", title: clean || titleFor(address), url: address, added: now });
      answer = { node: copyNode(node) };
    } else if (name === "addFolder") {
      const title = cleanTitle(text(op, "title", true));
      if (!title) throw new Error("a folder needs a name");
      const node = insert(copy, text(op, "parent", false) ?? "bar", index(op, "index"), { id: "", title, children: [], added: now });
      answer = { node: copyNode(node) };
    } else if (name === "update") {
      const id = text(op, "id", true);
      const title = text(op, "title", false);
      const url = text(op, "url", false);
      if (fixedRoot(id)) throw new Error("the Bookmarks bar and Other bookmarks keep their names");
      const address = url !== null ? normalizeAddress(url, scripts) : null;
      const node = walk(copy.roots, id);
      if (!node) throw new Error(noBookmark(id));
      if (title !== null) {
        const clean = cleanTitle(title);
        if (!clean) throw new Error("the name is empty");
        node.title = clean;
      }
      if (address !== null) {
        if (node.children) throw new Error("a folder has no address");
        node.url = address;
      }
      answer = { node: copyNode(node) };
    } else if (name === "move") {
      const id = text(op, "id", true);
      const target = text(op, "parent", true);
      const at = index(op, "index");
      if (fixedRoot(id)) throw new Error("the Bookmarks bar and Other bookmarks can't be moved");
      const node = walk(copy.roots, id);
      if (!node) throw new Error(noBookmark(id));
      if (target === id || (node.children && walk(node.children, target))) throw new Error("a folder can't move into itself");
      const dest = walk(copy.roots, target);
      if (!dest || !dest.children) throw new Error(noFolder(target));
      const from = parentOf(copy.roots, id);
      if (!from) throw new Error(`bookmark ${id} is not inside a folder ${LISTED}`);
      walk(copy.roots, from.parent)!.children!.splice(from.index, 1);
      const place = at !== null && at < dest.children.length ? at : dest.children.length;
      dest.children.splice(place, 0, node);
      const now2 = parentOf(copy.roots, id);
      answer = { node: copyNode(node), parent: now2?.parent ?? "", index: now2?.index ?? 0 };
    } else if (name === "remove") {
      const id = text(op, "id", true);
      if (fixedRoot(id)) throw new Error("the Bookmarks bar and Other bookmarks can't be removed");
      const place = parentOf(copy.roots, id);
      if (!place) throw new Error(noBookmark(id));
      const [removed] = walk(copy.roots, place.parent)!.children!.splice(place.index, 1);
      answer = { removed: copyNode(removed!), parent: place.parent, index: place.index };
    } else {
      if (op.node === undefined || op.node === null) throw new Error("bookmarks: missing field `node`");
      const parent = text(op, "parent", true);
      const at = index(op, "index");
      if (at === null) throw new Error("bookmarks: missing field `index`");
      const node = nodeFrom(op.node);
      const target = walk(copy.roots, parent);
      // A folder that went meanwhile takes the node back under Other bookmarks.
      answer = { node: copyNode(insert(copy, target && target.children ? parent : "other", at, node)) };
    }
    tree = copy;
    announce({ version: tree.version, roots: tree.roots.map(copyNode) });
    return answer;
  };

  return (op: unknown): Promise<unknown> => {
    try {
      return Promise.resolve(run(op));
    } catch (failure) {
      return Promise.reject(failure);
    }
  };
}
