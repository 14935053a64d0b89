// The boards' links to the rest of the window: the file system (through the
// back-end facade), notices, the file text cache and the clock. The owners
// plug in their own pieces at start-up; tests plug in theirs.

import { backend } from "../native";

export type BoardNoticeKind = "info" | "success" | "warning" | "error";

export interface BoardFiles {
  readText(root: string, path: string): Promise<string>;
  writeText(root: string, path: string, content: string): Promise<void>;
  /** Writes only while the file still holds `expected` (or holds `content` already). */
  writeTextIfUnchanged?(root: string, path: string, expected: string, content: string): Promise<{ written: boolean }>;
  exists(root: string, path: string): Promise<boolean>;
  createFile(root: string, path: string, content?: string): Promise<void>;
  /** One flag per path: true for files the back end classifies as secret stores. */
  secretStores(paths: string[]): Promise<boolean[]>;
}

export interface BoardsEnv {
  files: BoardFiles;
  /**
   * Moves a project file or folder the way the projects store does: open
   * boards and file cards follow. Answers whether it moved and how many
   * boards were relinked.
   */
  renamePath(root: string, from: string, to: string, options: { quiet?: boolean }): Promise<{ ok: boolean; relinked: number }>;
  /**
   * Makes a new board file with the given text, not opened, the way the projects store
   * makes boards: an existing path is refused with "{path} already exists" (the user is
   * told) and the project's listing is refreshed. Answers the path, or null when refused.
   */
  createBoard(root: string, path: string, content: string): Promise<string | null>;
  notice(message: string, kind: BoardNoticeKind): void;
  /** Puts a file's text into the window's file text cache. */
  cachePut(root: string, rel: string, text: string): void;
  /** A file's text from the cache, when it holds one. */
  cacheGet(root: string, rel: string): string | undefined;
  warn(message: string, detail?: unknown): void;
  now(): number;
}

const facadeFiles: BoardFiles = {
  readText: (root, path) => backend.readText(root, path),
  writeText: (root, path, content) => backend.writeText(root, path, content),
  writeTextIfUnchanged: (root, path, expected, content) => backend.writeTextIfUnchanged(root, path, expected, content),
  exists: (root, path) => backend.exists(root, path),
  createFile: async (root, path, content) => {
    await backend.createFile(root, path, content);
  },
  // The command takes a list of folders to look into deeply; the board tools
  // pass none. The facade's parameter is typed narrower than the command. It
  // answers, per path, why the file is a secret store (a non-empty text), or null.
  secretStores: async (paths) =>
    (await backend.secretStores(paths, [] as unknown as boolean)).map((reason) => reason === true || (typeof reason === "string" && reason !== "")),
};

const defaults: BoardsEnv = {
  files: facadeFiles,
  renamePath: async (root, from, to) => {
    try {
      await backend.rename(root, from, to);
      return { ok: true, relinked: 0 };
    } catch {
      return { ok: false, relinked: 0 };
    }
  },
  createBoard: async (root, path, content) => {
    if (await boardsEnv.files.exists(root, path)) {
      boardsEnv.notice(`${path} already exists`, "error");
      return null;
    }
    await boardsEnv.files.createFile(root, path, content);
    return path;
  },
  notice: () => {},
  cachePut: () => {},
  cacheGet: () => undefined,
  warn: (message, detail) => console.warn(message, detail),
  now: () => Date.now(),
};

export const boardsEnv: BoardsEnv = { ...defaults };

export function configureBoards(patch: Partial<BoardsEnv>): void {
  Object.assign(boardsEnv, patch);
}

export function resetBoardsEnv(): void {
  Object.assign(boardsEnv, defaults);
}
