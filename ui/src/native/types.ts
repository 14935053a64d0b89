/** A record of a project listing. */
export interface ListEntry {
  path: string;
  name: string;
  isDir: boolean;
  kind: string;
  size: number;
  ignored?: boolean;
  lazy?: boolean;
}

/** The back end's listing as it arrives. */
export interface RawListing {
  entries: ListEntry[];
  truncated?: boolean;
  lazy?: boolean;
}

/** The entries of a listing; `truncated` is present only when the back end cut it. */
export type Listing = ListEntry[] & { truncated?: true };

export interface OpenedProject {
  root: string;
  name: string;
}

export interface ReadOptions {
  /** Fail with a "dataless…" text instead of downloading a placeholder file. */
  noDownload?: boolean;
}

export interface SheetOptions {
  sheet?: string | number | null;
  startRow?: number | null;
  maxRows?: number | null;
  maxCols?: number | null;
  requestId?: string | null;
}

export interface NotifyOptions {
  key?: string | null;
  terminalId?: string | null;
}

export interface RefStat {
  exists: boolean;
  isDir: boolean;
  size: number;
  revealOnly: boolean;
}

/** What a dropped path could be opened as, all paths canonical. */
export interface DropOpenTarget {
  /** The repository folder around the path, when it may be opened as a project. */
  gitRoot: string | null;
  /** The path below gitRoot ("" for gitRoot itself); null exactly when gitRoot is. */
  rel: string | null;
  parent: string;
  parentOpenable: boolean;
  selfOpenable: boolean;
}

export interface TextView {
  text: string;
  encoding: string;
  truncated: boolean;
  totalBytes: number;
  editable: boolean;
}

/** The change record of "fs:changed". */
export interface FsChange {
  root: string;
  paths?: string[];
  ignored?: string[];
  origin?: string;
  rescan?: boolean;
  unwatched?: string;
}

export type Unsubscribe = () => void;

/**
 * What the shell's own modules use of the back end. The desktop shell and the
 * in-browser preview each provide one implementation with these operations.
 */
export interface Backend {
  projectOpen(path: string): Promise<OpenedProject>;
  projectCanonical(path: string): Promise<string>;
  projectClose(root: string): Promise<void>;
  projectList(root: string): Promise<Listing>;
  listDir(root: string, path: string): Promise<Listing>;
  readText(root: string, path: string, opts?: ReadOptions): Promise<string>;
  readBase64(root: string, path: string): Promise<string>;
  sniff(root: string, path: string, opts?: ReadOptions): Promise<unknown>;
  readTextView(root: string, path: string, maxBytes?: number, opts?: ReadOptions): Promise<TextView>;
  readBytes(root: string, path: string, maxBytes?: number, opts?: ReadOptions): Promise<Uint8Array>;
  readDep(root: string, path: string, opts?: ReadOptions): Promise<Uint8Array>;
  readRange(root: string, path: string, offset: number, length: number): Promise<Uint8Array>;
  /** A loopback HTTP address from which the web view's players stream an audio or video file. */
  mediaUrl(root: string, path: string): Promise<string>;
  readSheet(root: string, path: string, opts?: SheetOptions): Promise<unknown>;
  cancelSheet(requestId: string): Promise<void>;
  thumbnail(root: string, path: string, px: number): Promise<Uint8Array | null>;
  readAsset(root: string, path: string, base64?: boolean, opts?: ReadOptions): Promise<string>;
  writeText(root: string, path: string, content: string): Promise<void>;
  /**
   * Writes only while the file still holds `expected` (or already holds `content`), compared
   * and written in one step by the back end; otherwise answers what the file holds (null when
   * it is gone) and writes nothing.
   */
  writeTextIfUnchanged(root: string, path: string, expected: string, content: string): Promise<{ written: boolean; disk?: string | null }>;
  exists(root: string, path: string): Promise<boolean>;
  rename(root: string, from: string, to: string): Promise<void>;
  trash(root: string, path: string): Promise<void>;
  createDir(root: string, path: string): Promise<void>;
  createFile(root: string, path: string, content?: string): Promise<void>;
  importPaths(root: string, dir: string, sources: string[]): Promise<string[]>;
  writeBytes(root: string, dir: string, name: string, data: Uint8Array | ArrayBuffer | string, replace?: boolean): Promise<string>;
  pathHome(): Promise<string>;
  refStat(abs: string): Promise<RefStat>;
  /**
   * Reveals the path, or opens it after the user confirmed; a declined dialog is no failure and does nothing.
   * The desktop answers nothing; the preview answers whether it revealed or opened the path.
   */
  pathOpen(abs: string, reveal?: boolean): Promise<boolean | null | void>;
  importExternal(root: string, dir: string, abs: string, agent?: boolean): Promise<string | null>;
  /** What a path dropped onto this window (or inside an open project) could be opened as. */
  dropOpenTarget(path: string): Promise<DropOpenTarget>;
  /** Stores dropped bytes as a new file in a fresh stash folder; answers its absolute path. */
  stashBytes(name: string, data: Uint8Array | ArrayBuffer | string): Promise<string>;
  /** Copies paths dropped onto this window into a fresh stash folder; answers the copies. */
  stashPaths(sources: string[]): Promise<string[]>;
  secretStores(paths: string[], deep?: boolean): Promise<unknown[]>;
  reveal(root: string, path: string): Promise<void>;
  openInEditor(root: string, path: string, editor?: string | null): Promise<void>;
  settingsLoad(): Promise<Record<string, unknown>>;
  settingsPatch(patch: Record<string, unknown>): Promise<void>;
  onSettingsChanged(
    cb: (settings: Record<string, unknown>, origin: string | null, recovered: string | null) => void,
  ): Promise<Unsubscribe>;
  kvLoad<T = unknown>(key: string): Promise<T | null>;
  kvSave(key: string, value?: unknown): Promise<void>;
  secretSet(provider: string, value?: string | null): Promise<void>;
  secretList(): Promise<string[]>;
  onSecretsChanged(cb: () => void): Promise<Unsubscribe>;
  pickFolder(): Promise<string | null>;
  openUrl(url: string): Promise<void>;
  onFsChanged(cb: (change: FsChange) => void): Promise<Unsubscribe>;
  notify(title: string, body: string, opts?: NotifyOptions): Promise<void>;
  retractNotification(key: string): Promise<void>;
  onNotificationClicked(cb: (terminalId: string | null) => void): Promise<Unsubscribe>;
  onGitChanged(cb: (root: string) => void): Promise<Unsubscribe>;
  windowLabel(): string;
}

export type BackendFactory = () => Backend;
