/**
 * Path and reference helpers shared by every area: project-relative paths
 * (always "/" separated, never a leading slash), absolute paths of the
 * machine, and what the user or an agent typed.
 */
import { homeDir } from "../lib/home";
import { inDesktopShell } from "../native";

/** Where the preview pretends the user lives before the back end says otherwise. */
const PREVIEW_HOME = "/Users/preview";

// Linux's own (other users' homes, mounted drives) beside the other systems' names; folder names
// that projects often hold themselves (lib, bin, dev, run) stay project paths when typed with a "/".
const SYSTEM_TOP = new Set([
  "Users", "Volumes", "private", "tmp", "var", "Applications", "System", "Library", "opt", "usr", "etc", "cores",
  "home", "mnt", "media", "srv", "root", "boot", "proc", "sys", "snap", "nix",
]);

export type TypedPath = { kind: "project"; rel: string } | { kind: "external"; spelled: string; abs?: string };

export type ReferenceItem =
  | { kind: "file"; path: string; isDir: boolean }
  | { kind: "url"; url: string }
  | { kind: "reference"; abs: string; isDir: boolean }
  | { kind: "text"; text: string };

function currentHome(): string | null {
  return homeDir() ?? (inDesktopShell ? null : PREVIEW_HOME);
}

export function parentPath(path: string): string {
  const i = path.lastIndexOf("/");
  return i <= 0 ? "" : path.slice(0, i);
}

export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

function resolveSegments(segments: string[], strict: boolean): string[] | null {
  const out: string[] = [];
  for (const seg of segments) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") {
      if (out.length === 0) {
        if (strict) return null;
        continue;
      }
      out.pop();
      continue;
    }
    out.push(seg);
  }
  return out;
}

export function joinPath(...parts: string[]): string {
  return (resolveSegments(parts.join("/").split("/"), false) ?? []).join("/");
}

export function normalizeAbsolute(path: string): string {
  return "/" + (resolveSegments(path.split("/"), false) ?? []).join("/");
}

/** `abs` relative to `base`: "" when equal, undefined when outside. */
export function relativeTo(abs: string, base: string): string | undefined {
  if (base === "/") return abs.startsWith("/") ? abs.slice(1) : undefined;
  if (abs === base) return "";
  if (abs.startsWith(base + "/")) return abs.slice(base.length + 1);
  return undefined;
}

export function normalizeRelative(rel: string): string | undefined {
  const out = resolveSegments(rel.split("/"), true);
  return out === null ? undefined : out.join("/");
}

/** The relative path between two folder paths ("." when they are the same). */
export function relativePath(from: string, to: string): string {
  const a = from.split("/").filter((s) => s !== "" && s !== ".");
  const b = to.split("/").filter((s) => s !== "" && s !== ".");
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  const parts = [...a.slice(i).map(() => ".."), ...b.slice(i)];
  return parts.length === 0 ? "." : parts.join("/");
}

function trimSlashes(path: string): string {
  const t = path.replace(/\/+$/, "");
  return t === "" && path.startsWith("/") ? "/" : t;
}

export function resolveTypedPath(text: string, options: { root?: string | null; home?: string | null } = {}): TypedPath {
  const spelled = text.trim();
  const root = options.root ? trimSlashes(options.root) : null;
  const home = options.home !== undefined ? options.home : currentHome();
  if (/^file:/i.test(spelled)) {
    try {
      const url = new URL(spelled);
      if (url.host !== "" && url.host !== "localhost") return { kind: "external", spelled };
      return { kind: "external", spelled, abs: normalizeAbsolute(decodeURIComponent(url.pathname)) };
    } catch {
      return { kind: "external", spelled };
    }
  }
  if (spelled === "~" || spelled.startsWith("~/")) {
    if (!home) return { kind: "external", spelled };
    return { kind: "external", spelled, abs: normalizeAbsolute(home + "/" + spelled.slice(1)) };
  }
  if (spelled.startsWith("/")) {
    const d = normalizeAbsolute(spelled);
    if (root) {
      const rel = relativeTo(d, root);
      if (rel !== undefined) return { kind: "project", rel };
    }
    if (home && relativeTo(d, normalizeAbsolute(home)) !== undefined) return { kind: "external", spelled, abs: d };
    const first = d.split("/")[1] ?? "";
    if (SYSTEM_TOP.has(first)) return { kind: "external", spelled, abs: d };
    const rel = normalizeRelative(spelled.slice(1));
    if (rel !== undefined) return { kind: "project", rel };
    if (root) return { kind: "external", spelled, abs: normalizeAbsolute(root + "/" + spelled) };
    return { kind: "external", spelled };
  }
  const rel = normalizeRelative(spelled);
  if (rel !== undefined) return { kind: "project", rel };
  if (!root) return { kind: "external", spelled };
  const d = normalizeAbsolute(root + "/" + spelled);
  const inside = relativeTo(d, root);
  if (inside !== undefined && inside !== "") return { kind: "project", rel: inside };
  return { kind: "external", spelled, abs: d };
}

export function projectPathOf(text: string, options: { root?: string | null; home?: string | null } = {}): string | undefined {
  const r = resolveTypedPath(text, options);
  return r.kind === "project" ? r.rel : undefined;
}

export function displayPath(result: TypedPath, options: { home?: string | null } = {}): string {
  if (result.kind === "project") return result.rel;
  if (result.abs === undefined) return result.spelled;
  const home = options.home !== undefined ? options.home : currentHome();
  if (home) {
    const rel = relativeTo(result.abs, normalizeAbsolute(home));
    if (rel !== undefined) return rel === "" ? "~" : `~/${rel}`;
  }
  return result.abs;
}

export function displayName(result: TypedPath): string {
  const text = result.kind === "project" ? result.rel : (result.abs ?? result.spelled);
  const last = baseName(text.replace(/\/+$/, ""));
  if (last === "") return text;
  if (result.kind === "external" && result.abs === undefined) {
    try {
      return decodeURIComponent(last);
    } catch {
      return last;
    }
  }
  return last;
}

function fileUrl(abs: string): string {
  return "file://" + abs.split("/").map((s) => encodeURIComponent(s)).join("/");
}

export function referenceText(abs: string, base: string, home: string | null = currentHome()): string {
  const a = normalizeAbsolute(abs);
  const b = normalizeAbsolute(base);
  if (home) {
    const h = normalizeAbsolute(home);
    const as = a.split("/").filter(Boolean);
    const bs = b.split("/").filter(Boolean);
    let i = 0;
    while (i < as.length && i < bs.length && as[i] === bs[i]) i++;
    const common = "/" + as.slice(0, i).join("/");
    const under = relativeTo(common, h);
    if (under !== undefined && under !== "" && bs.length - i <= 3) return relativePath(b, a);
    const rest = relativeTo(a, h);
    if (rest !== undefined && rest !== "") return `~/${rest}`;
  }
  return fileUrl(a);
}

const IMAGE = new Set(["png", "jpg", "jpeg", "gif", "webp", "svg", "avif", "bmp", "ico", "heic", "heif", "tif", "tiff", "jxl"]);
const CODE = new Set([
  "ts", "tsx", "js", "jsx", "mjs", "cjs", "json", "jsonc", "yaml", "yml", "toml", "go", "rs", "py", "rb", "java", "kt",
  "swift", "c", "h", "cpp", "hpp", "cs", "php", "sh", "bash", "zsh", "sql", "proto", "graphql", "css", "scss", "less",
  "vue", "svelte", "xml", "ini", "env", "txt", "lock",
]);

/** A board is a ".canvas" file, the extension written in any letter case. */
export function isBoardPath(path: string): boolean {
  return /\.canvas$/i.test(path);
}

export type FileKind = "canvas" | "markdown" | "html" | "image" | "code" | "other";

export function fileKind(path: string): FileKind {
  const name = baseName(path).toLowerCase();
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot + 1) : "";
  if (ext === "canvas") return "canvas";
  if (ext === "md" || ext === "markdown" || ext === "mdx") return "markdown";
  if (ext === "html" || ext === "htm") return "html";
  if (IMAGE.has(ext)) return "image";
  if (CODE.has(ext) || name === "dockerfile" || name === "makefile") return "code";
  return "other";
}

export function isDataless(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return text.startsWith("dataless");
}

/** The extension begins at the last dot after the first character. */
export function splitExtension(name: string): [string, string] {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
}

function escapeLabel(text: string): string {
  return text.replace(/[[\]\\]/g, (c) => "\\" + c);
}

function linkTarget(target: string): string {
  let t = target;
  if (!/^[a-z][a-z0-9+.-]*:/i.test(t)) t = t.replace(/[%#?]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
  if (/[\s()<>]/.test(t)) t = "<" + t.replace(/</g, "%3C").replace(/>/g, "%3E") + ">";
  return t;
}

export function formatReferences(
  items: ReferenceItem[],
  options: { syntax?: "markdown" | "plain"; fromDir?: string; root?: string | null; home?: string | null } = {},
): string {
  const fromDir = options.fromDir ?? "";
  const markdown = options.syntax === "markdown";
  const home = options.home !== undefined ? options.home : currentHome();
  const texts = items.map((item): string => {
    switch (item.kind) {
      case "text":
        return item.text;
      case "url":
        return markdown ? "<" + item.url.replace(/[\s<>]/g, (c) => encodeURIComponent(c)) + ">" : item.url;
      case "file": {
        const rel = relativePath(fromDir, item.path) + (item.isDir ? "/" : "");
        if (!markdown) return rel;
        const name = baseName(item.path);
        const label = item.isDir ? name : splitExtension(name)[0];
        const bang = !item.isDir && fileKind(item.path) === "image" ? "!" : "";
        return `${bang}[${escapeLabel(label)}](${linkTarget(rel)})`;
      }
      case "reference": {
        if (!markdown) return item.abs + (item.isDir ? "/" : "");
        const name = baseName(item.abs.replace(/\/+$/, ""));
        const label = item.isDir ? name : splitExtension(name)[0];
        const root = options.root ?? "/";
        const ref = referenceText(item.abs, root, home);
        const target =
          ref.startsWith("~/") || ref.startsWith("file:")
            ? fileUrl(normalizeAbsolute(item.abs))
            : relativePath(normalizeAbsolute(root + "/" + fromDir), normalizeAbsolute(item.abs)) + (item.isDir ? "/" : "");
        return `[${escapeLabel(label)}](${linkTarget(target)})`;
      }
    }
  });
  return texts.filter((t) => t !== "").join(markdown ? "\n" : " ");
}
