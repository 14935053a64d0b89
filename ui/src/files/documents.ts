/**
 * Shared text documents of the editors: one per file, whatever number of
 * editors show it. Edits are saved 700 ms after typing stops; an automatic save
 * first checks the disk and never overwrites a change made behind the editor,
 * nor recreates a deleted file. Such a document is blocked until the user
 * chooses which version wins.
 */
import { useEffect, useSyncExternalStore } from "react";
import { backend } from "../native";
import { fileTarget, logUser } from "../shell/stores/activity";
import { editorOf, registerEditor, isMoving, stashDraft, takeDraft } from "../shell/stores/editors";
import { cacheKey, externalVersion, fileTextCache, prefetchText, readTextCached, watchExternal } from "../shell/stores/fileText";
import { errorText, toast } from "../shell/stores/ui";

export const AUTOSAVE_MS = 700;

export type SaveStatus = "saved" | "saving" | "unsaved" | "error";

export interface DocSnapshot {
  draft: string | null;
  loading: boolean;
  loadError: string | null;
  status: SaveStatus;
  saveError: string | null;
  conflict: boolean;
  deleted: boolean;
}

interface Doc {
  root: string;
  path: string;
  refs: number;
  draft: string | null;
  base: string;
  saving: boolean;
  saveError: string | null;
  conflict: boolean;
  deleted: boolean;
  discarded: boolean;
  loadError: string | null;
  timer: ReturnType<typeof setTimeout> | null;
  chain: Promise<void>;
  seen: string;
  /** Counts the cache's changes, so an answer about an older state of the entry is dropped. */
  looks: number;
  listeners: Set<() => void>;
  snapshot: DocSnapshot;
  off: (() => void)[];
}

const docs = new Map<string, Doc>();

function snapshotOf(d: Doc): DocSnapshot {
  return {
    draft: d.draft,
    loading: d.draft === null && d.loadError === null,
    loadError: d.draft === null ? d.loadError : null,
    status: d.saveError !== null ? "error" : d.saving ? "saving" : d.draft !== null && d.draft !== d.base ? "unsaved" : "saved",
    saveError: d.saveError,
    conflict: d.conflict,
    deleted: d.deleted,
  };
}

function changed(d: Doc): void {
  d.snapshot = snapshotOf(d);
  for (const l of [...d.listeners]) l();
}

function cancelAutosave(d: Doc): void {
  if (d.timer !== null) clearTimeout(d.timer);
  d.timer = null;
}

const blocked = (d: Doc) => d.conflict || d.deleted;
const name = (path: string) => path.slice(path.lastIndexOf("/") + 1);

function save(d: Doc, text: string, automatic: boolean): Promise<void> {
  d.chain = d.chain.then(async () => {
    if (d.discarded || (automatic && blocked(d)) || (text === d.base && !d.deleted)) return;
    d.saving = true;
    changed(d);
    try {
      const before = fileTextCache.get(d.root, d.path);
      if (automatic) {
        // The back end compares the file with what we last knew and writes in one step, so
        // another program's change is never overwritten in a gap between a look and a write.
        const answer = await backend.writeTextIfUnchanged(d.root, d.path, d.base, text);
        if (!answer.written) {
          if (answer.disk === null || answer.disk === undefined) {
            if (!isMoving(d.root, d.path)) d.deleted = true;
          } else {
            fileTextCache.set(d.root, d.path, answer.disk);
            d.conflict = true;
          }
          return;
        }
      } else await backend.writeText(d.root, d.path, text);
      // A burst of saves of one file is one entry of the activity log every ten minutes.
      logUser("files.write", { summary: `edit ${d.path}`, target: fileTarget(d.root, d.path) }, `${d.root}\u0000${d.path}`);
      d.base = text;
      d.saveError = null;
      d.deleted = false;
      const now = fileTextCache.get(d.root, d.path);
      if (now !== before && now !== undefined && now !== text) d.conflict = true;
      else {
        d.conflict = false;
        fileTextCache.set(d.root, d.path, text);
      }
    } catch (failure) {
      d.saveError = errorText(failure);
    } finally {
      d.saving = false;
      changed(d);
    }
  });
  return d.chain;
}

/** What the file text cache holds for a path: its text, or the error of its read, and its version. */
interface DiskState {
  text: string | undefined;
  error: string | null;
  version: number;
}

/**
 * Takes the cache's entry for the document's file, whenever it changes. The text is there at
 * once; without one, the cache's answer tells a read still running (it waits for it) from a
 * read that failed (its error). Nothing here reads the disk: the cache's own read serves every
 * view of the file.
 */
function follow(d: Doc): void {
  if (d.refs === 0) return;
  const look = ++d.looks;
  const current = () => look === d.looks && d.refs > 0;
  const text = fileTextCache.get(d.root, d.path);
  if (text !== undefined) {
    reconcile(d, { text, error: null, version: externalVersion(d.root, d.path) });
    return;
  }
  readTextCached(d.root, d.path).then(
    (read) => {
      if (current()) reconcile(d, { text: read, error: null, version: externalVersion(d.root, d.path) });
    },
    (failure) => {
      if (current()) reconcile(d, { text: undefined, error: errorText(failure), version: externalVersion(d.root, d.path) });
    },
  );
}

/** Follows the disk as the cache holds it: a change reloads, or marks a conflict under unsaved edits. */
function reconcile(d: Doc, disk: DiskState): void {
  const seen = `${disk.version}:${disk.error === null ? "-" : "e" + disk.error}:${disk.text === undefined ? "-" : "t" + disk.text}`;
  if (seen === d.seen) return;
  d.seen = seen;
  const { text } = disk;
  if (text === undefined) {
    if (disk.error === null || d.discarded || isMoving(d.root, d.path)) return;
    d.loadError = disk.error;
    if (d.draft === null) {
      // Edits kept when an earlier editor of the file closed come back, to be written again.
      const kept = takeDraft(d.root, d.path);
      if (typeof kept !== "string") {
        changed(d);
        return;
      }
      d.draft = kept;
      d.base = "";
    }
    cancelAutosave(d);
    d.deleted = true;
    changed(d);
    return;
  }
  d.loadError = null;
  d.deleted = false;
  if (d.draft === null) {
    const kept = takeDraft(d.root, d.path);
    if (typeof kept === "string" && kept !== text) {
      d.base = text;
      d.draft = kept;
      d.conflict = true;
      changed(d);
      return;
    }
  }
  if (d.draft === null || d.draft === d.base) {
    d.draft = text;
    d.base = text;
    d.conflict = false;
  } else if (text !== d.base) {
    if (text === d.draft) {
      d.base = text;
      d.conflict = false;
    } else {
      cancelAutosave(d);
      d.conflict = true;
    }
  }
  changed(d);
}

function open(root: string, path: string): Doc {
  const key = cacheKey(root, path);
  let d = docs.get(key);
  if (d) {
    d.refs++;
    return d;
  }
  const created: Doc = {
    root,
    path,
    refs: 1,
    draft: null,
    base: "",
    saving: false,
    saveError: null,
    conflict: false,
    deleted: false,
    discarded: false,
    loadError: null,
    timer: null,
    chain: Promise.resolve(),
    seen: "",
    looks: 0,
    listeners: new Set(),
    snapshot: undefined as unknown as DocSnapshot,
    off: [],
  };
  d = created;
  d.snapshot = snapshotOf(d);
  docs.set(key, d);
  // Every change of the file's cache entry (its text, its read's error, its version) is followed.
  d.off.push(watchExternal(root, path, () => follow(d!)));
  d.off.push(
    registerEditor({
      root,
      path,
      flush: () => (d!.draft !== null && d!.draft !== d!.base ? save(d!, d!.draft, true) : d!.chain),
      unsaved: () => d!.draft !== null && d!.draft !== d!.base,
      discard: () => discard(d!),
      state: () => ({ unsaved: d!.draft !== d!.base, conflict: d!.conflict, deleted: d!.deleted, saveError: d!.saveError }),
      draft: () => d!.draft,
      resolve: (choice) => resolve(d!, choice),
    }),
  );
  prefetchText(root, path);
  follow(d);
  return d;
}

function release(d: Doc): void {
  if (--d.refs > 0) return;
  for (const off of d.off) off();
  cancelAutosave(d);
  docs.delete(cacheKey(d.root, d.path));
  const unsaved = d.draft !== null && (d.draft !== d.base || d.deleted);
  if (d.discarded || !unsaved) return;
  if (d.deleted) {
    if (d.draft !== d.base) {
      stashDraft(d.root, d.path, d.draft);
      toast(`${name(d.path)} was deleted on disk — your unsaved edits are kept until you reopen it`, "info");
    }
  } else if (d.conflict) {
    stashDraft(d.root, d.path, d.draft);
    toast(`Kept your unsaved edits to ${name(d.path)} — reopen it to resolve the conflict`, "info");
  } else {
    // The file may have gone since the last look; then the edits are kept rather than lost.
    const draft = d.draft!;
    void save(d, draft, true).then(() => {
      if (!d.deleted && !d.conflict) return;
      stashDraft(d.root, d.path, draft);
      toast(
        d.deleted
          ? `${name(d.path)} was deleted on disk — your unsaved edits are kept until you reopen it`
          : `Kept your unsaved edits to ${name(d.path)} — reopen it to resolve the conflict`,
        "info",
      );
    });
  }
}

function discard(d: Doc): void {
  cancelAutosave(d);
  d.discarded = true;
  changed(d);
}

function reloadFromDisk(d: Doc): void {
  cancelAutosave(d);
  const text = fileTextCache.get(d.root, d.path);
  if (text !== undefined) {
    d.draft = text;
    d.base = text;
  }
  d.conflict = false;
  changed(d);
}

/**
 * "disk" drops a deleted document or takes the disk's text; any other choice writes the
 * editor's text now and fails with the save's error, so whoever asked learns the write failed.
 */
async function resolve(d: Doc, choice: unknown): Promise<void> {
  if (choice === "disk") {
    if (d.deleted) discard(d);
    else reloadFromDisk(d);
    return;
  }
  cancelAutosave(d);
  // An earlier save of the chain may have failed: only this write's answer counts.
  d.chain = d.chain.then(() => {
    if (d.saveError === null) return;
    d.saveError = null;
    changed(d);
  });
  await save(d, d.draft ?? "", false);
  if (d.saveError !== null) throw new Error(d.saveError);
}

/**
 * Ends an edit conflict of an open editor through the window's editor registry: "mine" writes
 * the editor's text over the disk, "disk" takes the disk's text. False when there is none; a
 * failed write rejects with its error.
 */
export async function resolveConflict(root: string, path: string, keep: "mine" | "disk"): Promise<boolean> {
  const editor = editorOf(root, path);
  const state = editor?.state?.() as { conflict?: boolean } | undefined;
  if (!editor?.resolve || !state?.conflict) return false;
  await editor.resolve(keep);
  return true;
}

export interface TextDocument extends DocSnapshot {
  setDraft(text: string): void;
  saveNow(): Promise<void>;
  reloadFromDisk(): void;
  discard(): void;
}

const EMPTY: DocSnapshot = { draft: null, loading: true, loadError: null, status: "saved", saveError: null, conflict: false, deleted: false };

/** The shared document of a file for one editor; the document lives while an editor holds it. */
export function useTextDocument(root: string, path: string): TextDocument {
  const key = cacheKey(root, path);
  useEffect(() => {
    const d = open(root, path);
    return () => release(d);
  }, [root, path]);
  const snap = useSyncExternalStore(
    (cb) => {
      const d = docs.get(key);
      if (!d) {
        // The effect opens the document after the first render; poll once it exists.
        const t = setTimeout(cb, 0);
        return () => clearTimeout(t);
      }
      d.listeners.add(cb);
      return () => d.listeners.delete(cb);
    },
    () => docs.get(key)?.snapshot ?? EMPTY,
  );
  const d = () => docs.get(key);
  return {
    ...snap,
    setDraft(text) {
      const doc = d();
      if (!doc) return;
      doc.draft = text;
      cancelAutosave(doc);
      changed(doc);
      if (!blocked(doc) && !doc.discarded) doc.timer = setTimeout(() => {
        doc.timer = null;
        if (doc.draft !== null) void save(doc, doc.draft, true);
      }, AUTOSAVE_MS);
    },
    saveNow() {
      const doc = d();
      if (!doc || doc.draft === null) return Promise.resolve();
      cancelAutosave(doc);
      return save(doc, doc.draft, false);
    },
    reloadFromDisk() {
      const doc = d();
      if (doc) reloadFromDisk(doc);
    },
    discard() {
      const doc = d();
      if (doc) discard(doc);
    },
  };
}

/** Test hook: forget every document. */
export function resetDocuments(): void {
  for (const d of docs.values()) {
    cancelAutosave(d);
    for (const off of d.off) off();
  }
  docs.clear();
}
