/**
 * The window's file text cache: each project file is read once and shared by
 * every view that shows it, reloaded when the projects store reports a change,
 * and bounded so the page does not keep every text it ever showed.
 */
import { useEffect, useReducer } from "react";
import { backend } from "../../native";
import { errorText } from "./ui";

/** How many texts the page keeps; the least recently stored goes first. */
const MAX_ENTRIES = 300;

interface Entry {
  root: string;
  path: string;
  version: number;
  text?: string;
  error?: string;
  promise?: Promise<void>;
  noDownload: boolean;
}

const entries = new Map<string, Entry>();
const listeners = new Map<string, Set<() => void>>();
const changeCount = new Map<string, number>();
const externalCount = new Map<string, number>();
const clearedRoots = new Set<string>();
const clearRootListeners = new Set<(root: string) => void>();

export function cacheKey(root: string, path: string): string {
  return `${root}//${path}`;
}

export function splitCacheKey(key: string): { root: string; path: string } {
  const i = key.indexOf("//");
  return i < 0 ? { root: "", path: key } : { root: key.slice(0, i), path: key.slice(i + 2) };
}

function parentKey(key: string): string | null {
  const i = key.indexOf("//");
  const j = key.lastIndexOf("/");
  return i >= 0 && j > i + 1 ? key.slice(0, j) : null;
}

function store(key: string, entry: Entry): void {
  entries.delete(key);
  entries.set(key, entry);
  while (entries.size > MAX_ENTRIES) {
    const oldest = entries.keys().next().value as string;
    entries.delete(oldest);
  }
}

function notify(key: string): void {
  changeCount.set(key, (changeCount.get(key) ?? 0) + 1);
  for (const l of [...(listeners.get(key) ?? [])]) l();
}

function read(root: string, path: string, force: boolean, noDownload: boolean): Entry {
  clearedRoots.delete(root);
  const key = cacheKey(root, path);
  const old = entries.get(key);
  const datalessFailure = old?.error?.startsWith("dataless") === true;
  if (old && !force) {
    const upgrade = old.noDownload && !noDownload;
    const mustReload = (upgrade && old.promise !== undefined) || (datalessFailure && !noDownload);
    if (!mustReload && (old.text !== undefined || old.error !== undefined || old.promise)) {
      if (upgrade) old.noDownload = false;
      return old;
    }
  }
  const entry: Entry = {
    root,
    path,
    version: (old?.version ?? 0) + 1,
    noDownload: force && old ? old.noDownload : noDownload,
    ...(old?.text !== undefined ? { text: old.text } : {}),
  };
  entry.promise = backend
    .readText(root, path, { noDownload: entry.noDownload })
    .then(
      (text) => {
        entry.text = text;
        delete entry.error;
      },
      (failure) => {
        entry.error = errorText(failure);
        delete entry.text;
      },
    )
    .finally(() => {
      delete entry.promise;
      // Told even when the entry has left the cache meanwhile (evicted, cleared, replaced): a
      // view waiting on it reads the key again instead of staying "loading".
      notify(key);
    });
  store(key, entry);
  return entry;
}

function subscribe(key: string, listener: () => void): () => void {
  let set = listeners.get(key);
  if (!set) listeners.set(key, (set = new Set()));
  set.add(listener);
  return () => {
    set!.delete(listener);
    if (set!.size > 0) return;
    listeners.delete(key);
    const { root } = splitCacheKey(key);
    if (clearedRoots.has(root)) {
      changeCount.delete(key);
      externalCount.delete(key);
      if (![...listeners.keys()].some((k) => splitCacheKey(k).root === root)) clearedRoots.delete(root);
    }
  };
}

export interface FileTextState {
  text?: string;
  error?: string;
  loading: boolean;
  version: number;
}

export function useFileText(root: string | null | undefined, path: string | null | undefined, options: { noDownload?: boolean } = {}): FileTextState {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const noDownload = options.noDownload === true;
  useEffect(() => {
    if (!root || !path) return;
    const key = cacheKey(root, path);
    const off = subscribe(key, rerender);
    read(root, path, false, noDownload);
    return off;
  }, [root, path, noDownload]);
  // The entry can go while the view stays (its project's texts were cleared, or the
  // whole cache): the render that follows reads the file again instead of waiting
  // for ever on an entry nobody will fill.
  useEffect(() => {
    if (root && path && !entries.has(cacheKey(root, path))) read(root, path, false, noDownload);
  });
  if (!root || !path) return { loading: false, version: 0 };
  const e = entries.get(cacheKey(root, path));
  if (!e) return { loading: true, version: 0 };
  if (e.error?.startsWith("dataless") && !noDownload) return { loading: true, version: e.version };
  return {
    ...(e.text !== undefined ? { text: e.text } : {}),
    ...(e.error !== undefined ? { error: e.error } : {}),
    loading: e.promise !== undefined && e.text === undefined,
    version: e.version,
  };
}

export async function readTextCached(root: string, path: string): Promise<string> {
  let e = read(root, path, false, false);
  while (e.promise) {
    await e.promise;
    e = entries.get(cacheKey(root, path)) ?? e;
  }
  if (e.text === undefined) throw new Error(e.error ?? `Cannot read ${path}`);
  return e.text;
}

export function prefetchText(root: string, path: string): void {
  read(root, path, false, false);
}

export function useExternalVersion(root: string, path: string): number {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const key = cacheKey(root, path);
  if (!externalCount.has(key)) externalCount.set(key, 0);
  useEffect(() => subscribe(key, rerender), [key]);
  return externalCount.get(key) ?? 0;
}

/** The version `useExternalVersion` reads, outside a component. */
export function externalVersion(root: string, path: string): number {
  return externalCount.get(cacheKey(root, path)) ?? 0;
}

export function watchExternal(root: string, path: string, listener: () => void): () => void {
  const key = cacheKey(root, path);
  if (!externalCount.has(key)) externalCount.set(key, 0);
  return subscribe(key, listener);
}

export function onClearRoot(listener: (root: string) => void): () => void {
  clearRootListeners.add(listener);
  return () => {
    clearRootListeners.delete(listener);
  };
}

export const fileTextCache = {
  invalidate(root: string, paths: string[]): void {
    const keys = new Set(paths.map((p) => cacheKey(root, p)));
    const affected = new Set<string>();
    for (const [key, e] of [...entries]) {
      let hit = keys.has(key);
      for (let p = parentKey(key); !hit && p !== null; p = parentKey(p)) hit = keys.has(p);
      if (hit) {
        read(e.root, e.path, true, e.noDownload);
        affected.add(key);
      }
    }
    // A change of a folder changes the files under it: their versions grow too, so that
    // answers kept under an older version (the probe's sniffs) are not used again.
    for (const [key, count] of [...externalCount]) {
      let hit = keys.has(key);
      for (let p = parentKey(key); !hit && p !== null; p = parentKey(p)) hit = keys.has(p);
      if (hit) {
        externalCount.set(key, count + 1);
        affected.add(key);
      }
    }
    for (const key of keys) affected.add(key);
    for (const key of affected) notify(key);
  },
  invalidateRoot(root: string): void {
    const paths = new Set<string>();
    for (const key of [...entries.keys(), ...listeners.keys(), ...externalCount.keys()]) {
      const s = splitCacheKey(key);
      if (s.root === root) paths.add(s.path);
    }
    fileTextCache.invalidate(root, [...paths]);
  },
  set(root: string, path: string, text: string): void {
    const key = cacheKey(root, path);
    const old = entries.get(key);
    if (old?.text === text) return;
    store(key, { root, path, text, version: (old?.version ?? 0) + 1, noDownload: false });
    if (externalCount.has(key)) externalCount.set(key, (externalCount.get(key) ?? 0) + 1);
    notify(key);
  },
  get(root: string, path: string): string | undefined {
    return entries.get(cacheKey(root, path))?.text;
  },
  clearRoot(root: string): void {
    for (const l of [...clearRootListeners]) l(root);
    for (const key of [...entries.keys()]) if (splitCacheKey(key).root === root) entries.delete(key);
    let subscribed = false;
    for (const key of [...listeners.keys()]) {
      if (splitCacheKey(key).root !== root) continue;
      subscribed = true;
      notify(key);
    }
    for (const key of [...changeCount.keys(), ...externalCount.keys()]) {
      if (splitCacheKey(key).root === root && !listeners.has(key)) {
        changeCount.delete(key);
        externalCount.delete(key);
      }
    }
    if (subscribed) clearedRoots.add(root);
  },
  clear(): void {
    entries.clear();
    for (const key of [...listeners.keys()]) notify(key);
  },
};
