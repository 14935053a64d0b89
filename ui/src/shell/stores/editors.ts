/** Open file editors of the window, shared by the files app, the projects store and the window flush. */

import { registerFlushParticipant } from "../window/flush";

export interface OpenEditor {
  root: string;
  path: string;
  flush(): Promise<void>;
  unsaved(): boolean;
  discard(): void;
  state?(): unknown;
  draft?(): unknown;
  /** "disk" takes the disk's text; any other choice saves now and rejects with the save's error. */
  resolve?(choice: unknown): Promise<void>;
}

const editors = new Set<OpenEditor>();
const drafts = new Map<string, unknown>();
const moving = new Map<string, number>();

const atOrUnder = (path: string, base: string) => base === "" || path === base || path.startsWith(base + "/");

export function registerEditor(editor: OpenEditor): () => void {
  editors.add(editor);
  return () => {
    editors.delete(editor);
  };
}

export async function flushEditors(root: string, path = ""): Promise<void> {
  await Promise.all(
    [...editors].filter((e) => e.root === root && atOrUnder(e.path, path)).map((e) => e.flush().catch(() => {})),
  );
}

export async function flushAllEditors(): Promise<void> {
  await Promise.all([...editors].map((e) => e.flush().catch(() => {})));
}

export function unsavedEditorPaths(): string[] {
  return [...editors].filter((e) => e.unsaved()).map((e) => e.path);
}

// An edit waits for its autosave; a quit, a logout's SIGTERM or a window close writes it at
// once, and one that still could not be written (a conflict, a failed write) is named.
registerFlushParticipant({
  flush: flushAllEditors,
  unsaved: unsavedEditorPaths,
  unsavedOnFailure: unsavedEditorPaths,
});

export function editorOf(root: string, path: string): OpenEditor | undefined {
  return [...editors].find((e) => e.root === root && e.path === path);
}

export function discardEditors(root: string, path: string): void {
  for (const e of [...editors]) if (e.root === root && atOrUnder(e.path, path)) e.discard();
  for (const key of [...drafts.keys()]) if (key.startsWith(`${root}//`) && atOrUnder(key.slice(root.length + 2), path)) drafts.delete(key);
}

export function stashDraft(root: string, path: string, draft: unknown): void {
  drafts.set(`${root}//${path}`, draft);
}
export function hasDraft(root: string, path: string): boolean {
  return drafts.has(`${root}//${path}`);
}
export function takeDraft(root: string, path: string): unknown {
  const key = `${root}//${path}`;
  const d = drafts.get(key);
  drafts.delete(key);
  return d;
}

export function markMoving(root: string, path: string): () => void {
  const key = `${root}//${path}`;
  moving.set(key, (moving.get(key) ?? 0) + 1);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    const n = (moving.get(key) ?? 1) - 1;
    if (n <= 0) moving.delete(key);
    else moving.set(key, n);
  };
}

export function isMoving(root: string, path: string): boolean {
  for (const key of moving.keys()) {
    if (!key.startsWith(`${root}//`)) continue;
    if (atOrUnder(path, key.slice(root.length + 2))) return true;
  }
  return false;
}
