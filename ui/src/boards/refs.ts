// Path helpers the board code needs: resolving what a card or an agent names
// against the project root, and the kind of a file from its name. Project
// paths always use "/" and never start with one.

import { homeDir } from "../lib/home";

export type Resolved = { kind: "project"; rel: string } | { kind: "external"; spelled: string; abs?: string };

// As shell/paths.ts: Linux's own top-level folders beside the other systems' names.
const SYSTEM_TOP = new Set([
  "Users", "Volumes", "private", "tmp", "var", "Applications", "System", "Library", "opt", "usr", "etc", "cores",
  "home", "mnt", "media", "srv", "root", "boot", "proc", "sys", "snap", "nix",
]);

/** Joined, with empty and "." segments dropped and ".." removing the segment before. */
export function joinPath(...parts: string[]): string {
  const out: string[] = [];
  for (const seg of parts.join("/").split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") out.pop();
    else out.push(seg);
  }
  return out.join("/");
}

/** Like `joinPath`, but null when a ".." would leave the start. */
export function normalizeRelative(rel: string): string | null {
  const out: string[] = [];
  for (const seg of rel.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") {
      if (out.length === 0) return null;
      out.pop();
    } else out.push(seg);
  }
  return out.join("/");
}

export function normalizeAbsolute(path: string): string {
  return "/" + joinPath(path);
}

export function relativeTo(abs: string, base: string): string | null {
  if (base === "/") return abs.replace(/^\//, "");
  if (abs === base) return "";
  if (abs.startsWith(base + "/")) return abs.slice(base.length + 1);
  return null;
}

export function parentPath(path: string): string {
  const at = path.lastIndexOf("/");
  return at <= 0 ? "" : path.slice(0, at);
}

export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

function currentHome(): string | null {
  try {
    const home = homeDir() as unknown;
    return typeof home === "string" && home !== "" ? home : null;
  } catch {
    return null;
  }
}

/** Resolves a typed path or card reference against the project root and the home folder. */
export function resolveTypedPath(input: string, options: { root?: string | null; home?: string | null } = {}): Resolved {
  const text = input.trim();
  const root = options.root ? options.root.replace(/\/+$/, "") || "/" : null;
  const home = options.home === undefined ? currentHome() : options.home;
  const spelled = text;
  if (/^file:/i.test(text)) {
    try {
      const url = new URL(text);
      if (url.host !== "" && url.host !== "localhost") return { kind: "external", spelled };
      return { kind: "external", spelled, abs: normalizeAbsolute(decodeURIComponent(url.pathname)) };
    } catch {
      return { kind: "external", spelled };
    }
  }
  if (text === "~" || text.startsWith("~/")) {
    if (!home) return { kind: "external", spelled };
    return { kind: "external", spelled, abs: normalizeAbsolute(home + "/" + text.slice(1)) };
  }
  if (text.startsWith("/")) {
    const d = normalizeAbsolute(text);
    if (root) {
      const rel = relativeTo(d, root);
      if (rel !== null && rel !== "") return { kind: "project", rel };
    }
    if (home && relativeTo(d, home) !== null) return { kind: "external", spelled, abs: d };
    const first = d.split("/")[1] ?? "";
    if (SYSTEM_TOP.has(first)) return { kind: "external", spelled, abs: d };
    const rel = normalizeRelative(text.slice(1));
    if (rel !== null) return { kind: "project", rel };
    if (root) return { kind: "external", spelled, abs: normalizeAbsolute(root + "/" + text) };
    return { kind: "external", spelled };
  }
  const rel = normalizeRelative(text);
  if (rel !== null) return { kind: "project", rel };
  if (!root) return { kind: "external", spelled };
  const d = normalizeAbsolute(root + "/" + text);
  const inside = relativeTo(d, root);
  if (inside !== null && inside !== "") return { kind: "project", rel: inside };
  return { kind: "external", spelled, abs: d };
}

/** The project path a reference names, or null when it points outside the project. */
export function projectPathOf(text: string, options: { root?: string | null; home?: string | null } = {}): string | null {
  const resolved = resolveTypedPath(text, options);
  return resolved.kind === "project" ? resolved.rel : null;
}

export type FileKind = "canvas" | "markdown" | "html" | "image" | "code" | "other";

const KINDS: Record<string, FileKind> = {};
for (const ext of ["md", "markdown", "mdx"]) KINDS[ext] = "markdown";
for (const ext of ["html", "htm"]) KINDS[ext] = "html";
for (const ext of "png jpg jpeg gif webp svg avif bmp ico heic heif tif tiff jxl".split(" ")) KINDS[ext] = "image";
for (const ext of "ts tsx js jsx mjs cjs json jsonc yaml yml toml go rs py rb java kt swift c h cpp hpp cs php sh bash zsh sql proto graphql css scss less vue svelte xml ini env txt lock".split(" ")) KINDS[ext] = "code";
KINDS.canvas = "canvas";

export function fileKind(path: string): FileKind {
  const name = baseName(path).toLowerCase();
  if (name === "dockerfile" || name === "makefile") return "code";
  const dot = name.lastIndexOf(".");
  if (dot < 0) return "other";
  return KINDS[name.slice(dot + 1)] ?? "other";
}
