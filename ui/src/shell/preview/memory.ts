/**
 * The in-memory back end used when the interface runs in an ordinary browser.
 * It answers every operation of the desktop back end with the same shapes, and
 * keeps everything in page memory.
 */
import type { Backend, FsChange, ListEntry, Listing, NotifyOptions, RefStat, Unsubscribe } from "../../native";
import { baseName, fileKind, splitExtension } from "../paths";
import { SAMPLE_FILES } from "./sample";

/** What a preview folder holds outside the projects. */
export interface ExternalEntry {
  files?: Record<string, string>;
  content?: string;
  revealOnly?: boolean;
}

export interface MemoryBackendOptions {
  label?: string;
}

export interface MemoryBackend extends Backend {
  files(root: string): Map<string, string>;
  setBytes(root: string, path: string, bytes: Uint8Array, encoding?: string): void;
  sheets: Map<string, unknown>;
  thumbnails: Map<string, Uint8Array | Error>;
  dataless: Set<string>;
  emitExternal(change: FsChange): void;
  notifications: { title: string; body: string; key?: string; terminalId?: string }[];
  retracted: string[];
  clickNotification(terminalId: string | null): void;
  emitGitChanged(root: string): void;
  setExternal(abs: string, entry: ExternalEntry | null): void;
  setConfirm(flag: boolean): void;
  /** The preview's answer: true when the path was revealed, or opened with the user's consent; false when declined. */
  pathOpen(abs: string, reveal?: boolean): Promise<boolean>;
  opened: string[];
  sheetCancels: string[];
}

/** The sniff window: what a kind decision reads of a file. */
const SNIFF_BYTES = 64 * 1024;
/** A zero byte within this head marks a binary file. */
const BINARY_PROBE = 8192;
const TEXT_VIEW_MAX = 20 * 1024 * 1024;
const BYTES_MAX = 100 * 1024 * 1024;
const RANGE_MAX = 1024 * 1024;
const EDITABLE_MAX = 1024 * 1024;

interface RootState {
  files: Map<string, string>;
  dirs: Set<string>;
}

function deepCopy<T>(v: T): T {
  return v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T);
}

function toBinaryString(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]!);
  return s;
}

function fromBinaryString(s: string): Uint8Array {
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i) & 0xff;
  return out;
}

function utf8(text: string): Uint8Array {
  return new TextEncoder().encode(text);
}

function decodeStrict(bytes: Uint8Array): string | null {
  try {
    return new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return null;
  }
}

function b64encode(bytes: Uint8Array): string {
  return btoa(toBinaryString(bytes));
}

function b64decode(text: string): Uint8Array {
  return fromBinaryString(atob(text));
}

function startsWith(bytes: Uint8Array, sig: number[] | string, at = 0): boolean {
  const arr = typeof sig === "string" ? [...sig].map((c) => c.charCodeAt(0)) : sig;
  if (bytes.length < at + arr.length) return false;
  return arr.every((b, i) => bytes[at + i] === b);
}

function magicOf(h: Uint8Array): string | null {
  if (startsWith(h, "%PDF-")) return "pdf";
  if (startsWith(h, [0x89, 0x50, 0x4e, 0x47])) return "png";
  if (startsWith(h, [0xff, 0xd8, 0xff])) return "jpeg";
  if (startsWith(h, "GIF8")) return "gif";
  if (startsWith(h, [0x50, 0x4b, 0x03, 0x04])) return "zip";
  if (startsWith(h, [0xd0, 0xcf, 0x11, 0xe0])) return "cfb";
  if (startsWith(h, "ftyp", 4)) return "isobmff";
  if (h.length > 564 && h[0] === 0x47 && h[188] === 0x47 && h[376] === 0x47 && h[564] === 0x47) return "mpegts";
  if (startsWith(h, "RIFF") && startsWith(h, "WEBP", 8)) return "webp";
  if (startsWith(h, [0x7f, 0x45, 0x4c, 0x46])) return "exe";
  if (startsWith(h, "ID3") && h[4] === 0) return "mp3";
  if (startsWith(h, "RIFF") && startsWith(h, "WAVE", 8)) return "wav";
  if (startsWith(h, "OggS") && h[4] === 0) return "ogg";
  if (startsWith(h, "wOFF") || startsWith(h, "wOF2") || startsWith(h, "OTTO")) return "font";
  if (startsWith(h, [0x00, 0x01, 0x00, 0x00, 0x00]) && [...h.subarray(4, 12)].includes(0)) return "font";
  if (startsWith(h, "SQLite format 3")) return "sqlite";
  return null;
}

function modeLineOf(text: string): string | null {
  const lines = text.split(/\r?\n/);
  const candidates = [...lines.slice(0, 5), ...lines.slice(Math.max(5, lines.length - 5))];
  return candidates.find((l) => /\b(vi|vim|ex):/.test(l) || /-\*-.*-\*-/.test(l)) ?? null;
}

export function createMemoryBackend(initial: Record<string, string> = SAMPLE_FILES, options: MemoryBackendOptions = {}): MemoryBackend {
  const label = options.label ?? "preview";
  const roots = new Map<string, RootState>();
  const byteFiles = new Set<string>();
  const changeCounter = new Map<string, number>();
  const encodings = new Map<string, string>();
  let counter = 0;
  let settings: Record<string, unknown> = {};
  const kv = new Map<string, unknown>();
  const secrets = new Set<string>();
  const fsListeners = new Set<(c: FsChange) => void>();
  const gitListeners = new Set<(root: string) => void>();
  const settingsListeners = new Set<(s: Record<string, unknown>, origin: string | null, recovered: string | null) => void>();
  const secretListeners = new Set<() => void>();
  const clickListeners = new Set<(id: string | null) => void>();
  const externals = new Map<string, ExternalEntry>();
  let confirm = true;
  const opened: string[] = [];
  const notifications: MemoryBackend["notifications"] = [];
  const retracted: string[] = [];
  const sheetCancels: string[] = [];
  const sheets = new Map<string, unknown>();
  const thumbnails = new Map<string, Uint8Array | Error>();
  const dataless = new Set<string>();
  let picks = 0;

  const key = (root: string, path: string) => `${root}//${path}`;

  function state(root: string): RootState {
    let s = roots.get(root);
    if (!s) {
      s = { files: new Map(Object.entries(initial)), dirs: new Set() };
      roots.set(root, s);
    }
    return s;
  }

  function isDir(s: RootState, path: string): boolean {
    if (path === "") return true;
    if (s.dirs.has(path)) return true;
    const prefix = path + "/";
    for (const f of s.files.keys()) if (f.startsWith(prefix)) return true;
    return false;
  }

  function allDirs(s: RootState): Set<string> {
    const out = new Set(s.dirs);
    for (const f of s.files.keys()) {
      const parts = f.split("/");
      for (let i = 1; i < parts.length; i++) out.add(parts.slice(0, i).join("/"));
    }
    for (const d of s.dirs) {
      const parts = d.split("/");
      for (let i = 1; i < parts.length; i++) out.add(parts.slice(0, i).join("/"));
    }
    return out;
  }

  function ignoreRules(s: RootState): { dirs: string[]; contents: string[] } {
    const text = s.files.get(".gitignore") ?? "";
    const dirs: string[] = [];
    const contents: string[] = [];
    for (const raw of text.split("\n")) {
      const line = raw.trim().replace(/^\//, "");
      if (line === "" || line.startsWith("#")) continue;
      if (line.endsWith("/*")) contents.push(line.slice(0, -2));
      else if (line.endsWith("/")) dirs.push(line.slice(0, -1));
    }
    return { dirs, contents };
  }

  function ignored(rules: { dirs: string[]; contents: string[] }, path: string): boolean {
    const parts = path.split("/");
    for (let i = 1; i <= parts.length; i++) {
      const prefix = parts.slice(0, i).join("/");
      if (rules.dirs.includes(prefix)) return true;
      // A "folder/*" rule ignores what the folder holds, not the folder: only a proper prefix counts.
      if (i < parts.length && rules.contents.includes(prefix)) return true;
    }
    return false;
  }

  function size(s: RootState, root: string, path: string): number {
    const c = s.files.get(path) ?? "";
    return byteFiles.has(key(root, path)) ? c.length : utf8(c).length;
  }

  function entry(s: RootState, root: string, rules: ReturnType<typeof ignoreRules>, path: string, dir: boolean, lazy: boolean): ListEntry {
    const e: ListEntry = { path, name: baseName(path), isDir: dir, kind: dir ? "dir" : fileKind(path), size: dir ? 0 : size(s, root, path) };
    const ig = ignored(rules, path);
    if (ig) e.ignored = true;
    if (dir && (lazy || ig)) e.lazy = true;
    return e;
  }

  function sortByPath(list: ListEntry[]): Listing {
    return list.sort((a, b) => a.path.localeCompare(b.path)) as Listing;
  }

  function announce(root: string, paths: string[], own: boolean): void {
    const change: FsChange = { root, paths };
    if (own) change.origin = label;
    setTimeout(() => {
      for (const l of [...fsListeners]) l(change);
    }, 0);
  }

  function touch(root: string, path: string): void {
    changeCounter.set(key(root, path), ++counter);
  }

  // A copy is a write of its own: it gets a change count, and a copy of a byte file stays one
  // (with its encoding), so that its bytes read back as they were.
  function copyFile(fromRoot: string, fromPath: string, root: string, path: string): void {
    state(root).files.set(path, state(fromRoot).files.get(fromPath)!);
    const from = key(fromRoot, fromPath);
    const to = key(root, path);
    if (byteFiles.has(from)) byteFiles.add(to);
    else byteFiles.delete(to);
    const encoding = encodings.get(from);
    if (encoding !== undefined) encodings.set(to, encoding);
    else encodings.delete(to);
    touch(root, path);
  }

  function bytesOf(root: string, path: string): Uint8Array {
    const s = state(root);
    const c = s.files.get(path);
    if (c === undefined) throw new Error(`File not found: ${path}`);
    return byteFiles.has(key(root, path)) ? fromBinaryString(c) : utf8(c);
  }

  function checkDataless(path: string, noDownload: boolean | undefined): void {
    // The online-only set is seeded with project-relative paths, as the sheet and thumbnail answers are.
    if (noDownload && dataless.has(path)) {
      throw new Error(`dataless: ${path} is stored in the cloud only — download it in the file manager`);
    }
  }

  function uniqueName(s: RootState, dir: string, name: string): string {
    const taken = (n: string) => {
      const p = dir ? `${dir}/${n}` : n;
      return s.files.has(p) || isDir(s, p);
    };
    if (!taken(name)) return name;
    const [stem, ext] = splitExtension(name);
    for (let n = 2; ; n++) if (!taken(`${stem} ${n}${ext}`)) return `${stem} ${n}${ext}`;
  }

  function externalName(abs: string): string {
    return baseName(abs.replace(/\/+$/, "")) || abs;
  }

  const on = <T>(set: Set<T>, cb: T): Promise<Unsubscribe> => {
    set.add(cb);
    return Promise.resolve(() => {
      set.delete(cb);
    });
  };

  const impl: MemoryBackend = {
    async projectOpen(path) {
      state(path);
      const name = path.split("/").filter(Boolean).at(-1) ?? path;
      return { root: path, name };
    },
    async projectCanonical(path) {
      return path;
    },
    async projectClose() {},
    async projectList(root) {
      const s = state(root);
      const rules = ignoreRules(s);
      const dirs = allDirs(s);
      const visible = (p: string) => {
        const parent = p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "";
        return parent === "" || !ignored(rules, parent);
      };
      const out: ListEntry[] = [];
      for (const d of dirs) if (visible(d)) out.push(entry(s, root, rules, d, true, false));
      for (const f of s.files.keys()) if (visible(f)) out.push(entry(s, root, rules, f, false, false));
      return sortByPath(out);
    },
    async listDir(root, dir) {
      const s = state(root);
      const dirs = allDirs(s);
      if (!dirs.has(dir)) throw new Error(`Not a directory: ${dir}`);
      const rules = ignoreRules(s);
      const prefix = dir + "/";
      const direct = (p: string) => p.startsWith(prefix) && !p.slice(prefix.length).includes("/");
      const out: ListEntry[] = [];
      for (const d of dirs) if (direct(d)) out.push(entry(s, root, rules, d, true, true));
      for (const f of s.files.keys()) if (direct(f)) out.push(entry(s, root, rules, f, false, false));
      return sortByPath(out);
    },
    async readText(root, path, opts) {
      checkDataless(path, opts?.noDownload);
      const s = state(root);
      const c = s.files.get(path);
      if (c === undefined) throw new Error(`File not found: ${path}`);
      if (!byteFiles.has(key(root, path))) return c;
      const bytes = fromBinaryString(c);
      if (bytes.subarray(0, BINARY_PROBE).includes(0)) throw new Error(`${path} is a binary file`);
      const text = decodeStrict(bytes);
      if (text === null) throw new Error(`${path} is a binary file (not UTF-8)`);
      return text;
    },
    async readBase64(root, path) {
      return b64encode(bytesOf(root, path));
    },
    async sniff(root, path, opts) {
      checkDataless(path, opts?.noDownload);
      const all = bytesOf(root, path);
      const head = all.subarray(0, SNIFF_BYTES);
      const base = { size: all.length, mtimeMs: changeCounter.get(key(root, path)) ?? 0 };
      if (all.length === 0) return { ...base, kind: "empty" };
      let encoding: string | null = null;
      if (startsWith(head, [0xef, 0xbb, 0xbf])) encoding = "utf-8-bom";
      else if (startsWith(head, [0xff, 0xfe])) encoding = "utf-16le";
      else if (startsWith(head, [0xfe, 0xff])) encoding = "utf-16be";
      if (encoding === null) {
        const magic = magicOf(head);
        if (magic) return { ...base, kind: "binary", magic };
        if (head.subarray(0, BINARY_PROBE).includes(0)) return { ...base, kind: "binary" };
        encoding = decodeStrict(head) !== null ? "utf-8" : (encodings.get(key(root, path)) ?? "windows-1252");
      }
      let text: string;
      try {
        text = new TextDecoder(encoding === "utf-8-bom" ? "utf-8" : encoding).decode(head);
      } catch {
        text = new TextDecoder("utf-8").decode(head);
      }
      return { ...base, kind: "text", encoding, firstLine: (text.split(/\r?\n/)[0] ?? "").slice(0, 256), modeLine: modeLineOf(text) };
    },
    async readTextView(root, path, maxBytes = TEXT_VIEW_MAX, opts) {
      if (maxBytes > TEXT_VIEW_MAX) throw new Error(`${path} is too large`);
      const sniffed = (await impl.sniff(root, path, opts)) as { kind: string; encoding?: string };
      const all = bytesOf(root, path);
      const encoding = sniffed.encoding ?? "utf-8";
      const truncated = all.length > maxBytes;
      let text: string;
      try {
        text = new TextDecoder(encoding === "utf-8-bom" ? "utf-8" : encoding).decode(all.subarray(0, maxBytes));
      } catch {
        text = new TextDecoder("utf-8").decode(all.subarray(0, maxBytes));
      }
      if (truncated && text.endsWith("\ufffd")) text = text.slice(0, -1);
      const editable =
        (encoding === "utf-8" || encoding === "utf-8-bom") && sniffed.kind !== "binary" && !truncated && all.length <= EDITABLE_MAX;
      return { text, encoding, truncated, totalBytes: all.length, editable };
    },
    async readBytes(root, path, maxBytes = BYTES_MAX, opts) {
      checkDataless(path, opts?.noDownload);
      const all = bytesOf(root, path);
      if (all.length > Math.min(maxBytes, BYTES_MAX)) throw new Error(`${path} is too large`);
      return all;
    },
    async readDep(root, path, opts) {
      checkDataless(path, opts?.noDownload);
      return bytesOf(root, path);
    },
    async readRange(root, path, offset, length) {
      if (length > RANGE_MAX) throw new Error("range too large");
      return bytesOf(root, path).slice(offset, offset + length);
    },
    async mediaUrl(root, path) {
      bytesOf(root, path);
      // No loopback server here: the media view plays from the bytes instead.
      throw new Error("Media streaming needs the desktop app");
    },
    async readSheet(root, path, opts) {
      bytesOf(root, path);
      const seeded = sheets.get(key(root, path)) ?? sheets.get(path);
      if (seeded === undefined) throw new Error("Spreadsheets need the desktop app");
      return typeof seeded === "function" ? (seeded as (o: unknown) => unknown)(opts) : seeded;
    },
    async cancelSheet(requestId) {
      sheetCancels.push(requestId);
    },
    async thumbnail(root, path) {
      checkDataless(path, true);
      const t = thumbnails.get(key(root, path)) ?? thumbnails.get(path);
      if (t instanceof Error) throw t;
      return t ?? null;
    },
    async readAsset(root, path, asBase64, opts) {
      if (path.split("/").some((seg) => seg.startsWith("."))) throw new Error(`${path}: not a prototype asset`);
      return asBase64 ? b64encode(bytesOf(root, path)) : impl.readText(root, path, opts);
    },
    async writeText(root, path, content) {
      const s = state(root);
      s.files.set(path, content);
      byteFiles.delete(key(root, path));
      touch(root, path);
      announce(root, [path], true);
    },
    async writeTextIfUnchanged(root, path, expected, content) {
      const disk = state(root).files.get(path);
      if (disk === undefined) return { written: false, disk: null };
      if (disk !== expected && disk !== content) return { written: false, disk };
      await impl.writeText(root, path, content);
      return { written: true };
    },
    async exists(root, path) {
      const s = state(root);
      return s.files.has(path) || isDir(s, path);
    },
    async rename(root, from, to) {
      const s = state(root);
      if (s.files.has(to) || isDir(s, to)) throw new Error(`Target exists: ${to}`);
      let moved = false;
      const under = (p: string) => p === from || p.startsWith(from + "/");
      for (const [p, c] of [...s.files]) {
        if (!under(p)) continue;
        const np = to + p.slice(from.length);
        s.files.delete(p);
        s.files.set(np, c);
        if (byteFiles.delete(key(root, p))) byteFiles.add(key(root, np));
        // A move is not a write: the file keeps its modification time, and its encoding.
        for (const table of [changeCounter, encodings] as Map<string, unknown>[]) {
          if (!table.has(key(root, p))) continue;
          table.set(key(root, np), table.get(key(root, p)));
          table.delete(key(root, p));
        }
        moved = true;
      }
      for (const d of [...s.dirs]) {
        if (!under(d)) continue;
        s.dirs.delete(d);
        s.dirs.add(to + d.slice(from.length));
        moved = true;
      }
      if (!moved) throw new Error(`File not found: ${from}`);
      announce(root, [from, to], false);
    },
    async trash(root, path) {
      const s = state(root);
      const under = (p: string) => p === path || p.startsWith(path + "/");
      for (const p of [...s.files.keys()]) if (under(p)) s.files.delete(p);
      for (const d of [...s.dirs]) if (under(d)) s.dirs.delete(d);
      announce(root, [path], false);
    },
    async createDir(root, path) {
      state(root).dirs.add(path);
      announce(root, [path], false);
    },
    async createFile(root, path, content = "") {
      const s = state(root);
      if (s.files.has(path) || isDir(s, path)) throw new Error(`${path} already exists`);
      s.files.set(path, content);
      touch(root, path);
      announce(root, [path], true);
    },
    async importPaths(root, dir, sources) {
      const s = state(root);
      const created: string[] = [];
      for (const source of sources) {
        const from = [...roots.keys()]
          .filter((r) => r !== root && (source === r || source.startsWith(r + "/")))
          .sort((a, b) => b.length - a.length)[0];
        if (!from) throw new Error(`Cannot copy ${source} in the browser preview`);
        const src = state(from);
        const rel = source === from ? "" : source.slice(from.length + 1);
        const name = uniqueName(s, dir, baseName(source));
        const target = dir ? `${dir}/${name}` : name;
        if (src.files.has(rel)) copyFile(from, rel, root, target);
        else {
          s.dirs.add(target);
          for (const p of [...src.files.keys()]) {
            if (rel === "" || p.startsWith(rel + "/")) copyFile(from, p, root, `${target}/${rel === "" ? p : p.slice(rel.length + 1)}`);
          }
        }
        created.push(target);
      }
      announce(root, created, false);
      return created;
    },
    async writeBytes(root, dir, name, data, replace) {
      const s = state(root);
      let stored: string;
      if (replace) {
        stored = name;
        const p = dir ? `${dir}/${stored}` : stored;
        if (isDir(s, p) && !s.files.has(p)) throw new Error(`${name} is a directory`);
      } else {
        let clean = name.replace(/[/\\:]/g, "-").replace(/^\.+/, "");
        if (clean === "") clean = "Dropped file";
        stored = uniqueName(s, dir, clean);
      }
      const path = dir ? `${dir}/${stored}` : stored;
      const bytes = typeof data === "string" ? b64decode(data) : data instanceof Uint8Array ? data : new Uint8Array(data);
      s.files.set(path, toBinaryString(bytes));
      byteFiles.add(key(root, path));
      touch(root, path);
      announce(root, [path], false);
      return path;
    },
    async pathHome() {
      return "/Users/preview";
    },
    async refStat(abs): Promise<RefStat> {
      const e = externals.get(abs);
      if (!e) return { exists: false, isDir: false, size: 0, revealOnly: true };
      const dir = e.files !== undefined;
      return { exists: true, isDir: dir, size: dir ? 0 : (e.content ?? "").length, revealOnly: e.revealOnly === true };
    },
    async pathOpen(abs, reveal) {
      const e = externals.get(abs);
      if (!e) throw new Error(`${externalName(abs)} was not found`);
      if (reveal) {
        opened.push(`reveal:${abs}`);
        return true;
      }
      if (e.revealOnly) throw new Error(`${externalName(abs)} can only be revealed in the file manager, not opened from kivo`);
      // The request is recorded; the flag stands for the user's answer to the desktop's "open this?" question.
      opened.push(`open:${abs}`);
      return confirm;
    },
    // Nothing is ever dropped onto the browser preview: it holds no outside paths.
    async dropOpenTarget(path) {
      throw new Error(`${path} was not dropped onto this window`);
    },
    async stashBytes() {
      throw new Error("Cannot stash dropped files in the browser preview");
    },
    async stashPaths(sources) {
      if (sources.length === 0) return [];
      throw new Error(`${sources[0]} was not dropped onto this window`);
    },
    async importExternal(root, dir, abs) {
      const e = externals.get(abs);
      if (!e) throw new Error(`${externalName(abs)} was not found`);
      if (!confirm) return null;
      const s = state(root);
      const name = uniqueName(s, dir, externalName(abs));
      const target = dir ? `${dir}/${name}` : name;
      const put = (path: string, content: string) => {
        s.files.set(path, content);
        byteFiles.delete(key(root, path));
        encodings.delete(key(root, path));
        touch(root, path);
      };
      if (e.files !== undefined) {
        s.dirs.add(target);
        for (const [n, c] of Object.entries(e.files)) put(`${target}/${n}`, c);
      } else put(target, e.content ?? "");
      announce(root, [target], false);
      return target;
    },
    async secretStores(paths, deep) {
      return [...paths, ...(Array.isArray(deep) ? deep : [])].map(() => null);
    },
    async reveal() {},
    async openInEditor() {},
    async settingsLoad() {
      return deepCopy(settings);
    },
    async settingsPatch(patch) {
      const next = { ...settings };
      for (const [k, v] of Object.entries(patch)) {
        if (v === null) delete next[k];
        else next[k] = deepCopy(v);
      }
      settings = next;
      for (const l of [...settingsListeners]) l(deepCopy(settings), label, null);
      return deepCopy(settings) as never;
    },
    onSettingsChanged: (cb) => on(settingsListeners, cb),
    async kvLoad<T>(k: string) {
      return kv.has(k) ? (deepCopy(kv.get(k)) as T) : null;
    },
    async kvSave(k, value) {
      if (value === null || value === undefined) kv.delete(k);
      else kv.set(k, deepCopy(value));
    },
    async secretSet(provider, value) {
      if (value) secrets.add(provider);
      else secrets.delete(provider);
      for (const l of [...secretListeners]) l();
    },
    async secretList() {
      return [...secrets];
    },
    onSecretsChanged: (cb) => on(secretListeners, cb),
    async pickFolder() {
      picks++;
      return picks === 1 ? "/preview/project" : `/preview/project-${picks}`;
    },
    async openUrl(url) {
      window.open(url, "_blank", "noopener,noreferrer");
    },
    onFsChanged: (cb) => on(fsListeners, cb),
    async notify(title, body, opts?: NotifyOptions) {
      notifications.push({
        title,
        body,
        ...(opts?.key ? { key: opts.key } : {}),
        ...(opts?.terminalId ? { terminalId: opts.terminalId } : {}),
      });
    },
    async retractNotification(k) {
      retracted.push(k);
    },
    onNotificationClicked: (cb) => on(clickListeners, cb),
    onGitChanged: (cb) => on(gitListeners, cb),
    windowLabel: () => label,

    files: (root) => state(root).files,
    setBytes(root, path, bytes, encoding) {
      state(root).files.set(path, toBinaryString(bytes));
      byteFiles.add(key(root, path));
      if (encoding) encodings.set(key(root, path), encoding);
      touch(root, path);
    },
    sheets,
    thumbnails,
    dataless,
    emitExternal(change) {
      for (const l of [...fsListeners]) l(change);
    },
    notifications,
    retracted,
    clickNotification(id) {
      for (const l of [...clickListeners]) l(id);
    },
    emitGitChanged(root) {
      for (const l of [...gitListeners]) l(root);
    },
    setExternal(abs, e) {
      if (e === null) externals.delete(abs);
      else externals.set(abs, e);
    },
    setConfirm(flag) {
      confirm = flag;
    },
    opened,
    sheetCancels,
  };
  return impl;
}
