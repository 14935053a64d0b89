// An in-memory project file system for board tests, answering like the
// back end: missing files fail with the back end's texts.

import { configureBoards, type BoardFiles, type BoardNoticeKind } from "./env";

export interface MemoryFiles extends BoardFiles {
  files: Map<string, string>;
  writes: { path: string; content: string }[];
  /** When set, the next writes fail with this text. */
  failWrites: string | null;
  secret: Set<string>;
}

export function memoryFiles(initial: Record<string, string> = {}): MemoryFiles {
  const files = new Map(Object.entries(initial));
  const fs: MemoryFiles = {
    files,
    writes: [],
    failWrites: null,
    secret: new Set(),
    async readText(_root, path) {
      const text = files.get(path);
      if (text === undefined) throw new Error(`No such file: ${path}`);
      return text;
    },
    async writeText(_root, path, content) {
      await Promise.resolve();
      if (fs.failWrites !== null) throw new Error(fs.failWrites);
      files.set(path, content);
      fs.writes.push({ path, content });
    },
    async exists(_root, path) {
      if (files.has(path)) return true;
      for (const key of files.keys()) if (key.startsWith(path + "/")) return true;
      return false;
    },
    async createFile(_root, path, content) {
      if (files.has(path)) throw new Error(`${path} already exists`);
      files.set(path, content ?? "");
    },
    async secretStores(paths) {
      return paths.map((p) => [...fs.secret].some((s) => p.endsWith("/" + s)));
    },
  };
  return fs;
}

export interface BoardsHarness {
  fs: MemoryFiles;
  notices: { message: string; kind: BoardNoticeKind }[];
  warnings: string[];
  cache: Map<string, string>;
}

export function installMemoryBoards(initial: Record<string, string> = {}): BoardsHarness {
  const h: BoardsHarness = { fs: memoryFiles(initial), notices: [], warnings: [], cache: new Map() };
  configureBoards({
    files: h.fs,
    notice: (message, kind) => h.notices.push({ message, kind }),
    warn: (message) => h.warnings.push(message),
    cachePut: (_root, rel, text) => h.cache.set(rel, text),
    cacheGet: (_root, rel) => h.cache.get(rel),
  });
  return h;
}
