/**
 * Texts that stand for dropped things inside a document: Markdown links or plain
 * paths, and the record of one insertion so that it can be taken back later while
 * the inserted text is still there unchanged.
 */
import { trimTrailingSlashes } from "../../lib/home";

/** What an editor inserts for one dropped thing. */
export type LinkItem =
  | { kind: "path"; path: string; isDir: boolean }
  | { kind: "reference"; abs: string; isDir?: boolean }
  | { kind: "url"; url: string }
  | { kind: "text"; text: string };

const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp", "svg", "avif", "bmp", "ico"]);

const baseName = (p: string) => p.split("/").filter(Boolean).pop() ?? p;

/** The path of `path` (relative to the project root) as seen from the folder `fromDir`. */
export function relativePath(fromDir: string, path: string): string {
  const from = fromDir.split("/").filter((s) => s !== "" && s !== ".");
  const to = path.split("/").filter((s) => s !== "" && s !== ".");
  let same = 0;
  while (same < from.length && same < to.length - 1 && from[same] === to[same]) same++;
  // A path equal to the folder itself stays its last segment, seen from its parent.
  const up = from.length - same;
  const rest = to.slice(same);
  return [...Array.from({ length: up }, () => ".."), ...rest].join("/") || ".";
}

/** A link target that Markdown reads whole: blanks, brackets and other specials escaped. */
function linkTarget(path: string): string {
  return path
    .split("/")
    .map((s) => encodeURIComponent(s).replace(/[()]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`))
    .join("/");
}

/** A link label that Markdown shows as written. */
const linkLabel = (text: string) => text.replace(/[\\[\]]/g, (c) => `\\${c}`);

function isImage(path: string): boolean {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 && IMAGE_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

function markdownOf(item: LinkItem, fromDir: string): string {
  switch (item.kind) {
    case "text":
      return item.text;
    case "url":
      return `[${linkLabel(item.url)}](${item.url.replace(/[ ()]/g, encodeURIComponent)})`;
    case "reference": {
      const label = linkLabel(baseName(item.abs) + (item.isDir ? "/" : ""));
      const target = linkTarget(item.abs) + (item.isDir ? "/" : "");
      return `${!item.isDir && isImage(item.abs) ? "!" : ""}[${label}](${target})`;
    }
    case "path": {
      const rel = relativePath(fromDir, item.path);
      const label = linkLabel(baseName(item.path) + (item.isDir ? "/" : ""));
      const target = linkTarget(rel) + (item.isDir ? "/" : "");
      return `${!item.isDir && isImage(item.path) ? "!" : ""}[${label}](${target})`;
    }
  }
}

function pathOf(item: LinkItem, fromDir: string): string {
  switch (item.kind) {
    case "text":
      return item.text;
    case "url":
      return item.url;
    case "reference":
      return item.abs + (item.isDir && !item.abs.endsWith("/") ? "/" : "");
    case "path":
      return relativePath(fromDir, item.path) + (item.isDir ? "/" : "");
  }
}

/**
 * The text to insert for dropped things: one Markdown link per line, or the paths
 * separated by blanks. Paths are written relative to `fromDir` (a folder of the project);
 * references keep their absolute location. Empty entries are left out.
 */
export function linkText(items: readonly LinkItem[], opts: { fromDir: string; syntax: "path" | "markdown" }): string {
  const parts = items
    .filter((i) => (i.kind === "text" ? i.text.trim() !== "" : true))
    .map((i) => (opts.syntax === "markdown" ? markdownOf(i, opts.fromDir) : pathOf(i, opts.fromDir)))
    .filter((s) => s !== "");
  return parts.join(opts.syntax === "markdown" ? "\n" : " ");
}

/** One insertion into a text: where it went, what it was, and what it replaced. */
export interface InsertRecord {
  offset: number;
  text: string;
  /** The whole text after the insertion. */
  after: string;
  replaced?: string;
}

/** Replaces `start`..`end` of `text` by `inserted` and remembers how. */
export function spliceInsert(text: string, start: number, inserted: string, end: number): InsertRecord {
  const after = text.slice(0, start) + inserted + text.slice(end);
  const replaced = text.slice(start, end);
  return { offset: start, text: inserted, after, ...(replaced ? { replaced } : {}) };
}

/**
 * Takes an insertion back out of the current text: the inserted text goes back to what it
 * replaced. Answers the new text and the position after the restored part, or null when
 * the inserted text cannot be found unchanged.
 */
export function removeInsert(record: InsertRecord, current: string): { text: string; pos: number } | null {
  const len = record.text.length;
  const at = (i: number) => i >= 0 && current.slice(i, i + len) === record.text;
  let found = -1;
  if (at(record.offset)) found = record.offset;
  else {
    // Edits made before the insertion shift it by the change in length of the text.
    const shifted = record.offset + (current.length - record.after.length);
    if (at(shifted)) found = shifted;
    else {
      const first = current.indexOf(record.text);
      if (first >= 0 && current.indexOf(record.text, first + 1) < 0) found = first;
    }
  }
  if (found < 0 || len === 0) return null;
  const back = record.replaced ?? "";
  return { text: current.slice(0, found) + back + current.slice(found + len), pos: found + back.length };
}

/** The system's own folders for files that are not meant to last. */
const TEMP_FOLDERS = ["/tmp", "/var/tmp"];
/** Folders where other systems' photo and mail apps keep dragged files only for the length of a drag. */
const FLEETING_DRAG_FOLDERS = ["/TemporaryItems/", "/NSIRD_", "/T/com.apple.Photos", "/T/com.apple.mail"];

/**
 * Whether a file lies where it will not last: /tmp, /var/tmp, the folder $TMPDIR names
 * (`tempDir`, taken only when it is absolute and not the root itself), or a drag's
 * short-lived folder. A path there is no lasting reference.
 */
export function isTemporaryLocation(abs: string, tempDir?: string | null): boolean {
  const folders = [...TEMP_FOLDERS];
  const own = tempDir ? trimTrailingSlashes(tempDir) : "";
  if (own.startsWith("/") && own !== "/") folders.push(own);
  if (folders.some((f) => abs === f || abs.startsWith(`${f}/`))) return true;
  return FLEETING_DRAG_FOLDERS.some((p) => abs.includes(p));
}
