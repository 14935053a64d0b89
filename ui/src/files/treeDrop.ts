/**
 * Drops onto the files tree: over a folder row into that folder, over a file into its folder,
 * over empty space into the project root. Items of the same project move; the rest are copied.
 */
import { useEffect, useRef, useState, type DragEvent } from "react";
import { backend } from "../native";
import { logUser } from "../shell/stores/activity";
import { useProjects } from "../shell/stores/projects";
import { DRAG_END_EVENT, copyIntent, dragKind, dropEffectWhen, dropIntent, hasDragRows, importDropped, resolveDrop, setDragRows, type DroppedItem } from "../shell/stage/drops";
import { errorText, toast } from "../shell/stores/ui";

export const ONLY_FILES = "Only files and folders can be dropped into the file tree";

type Mods = { altKey: boolean; ctrlKey: boolean };
type Transfer = Parameters<typeof resolveDrop>[0];

const nameOf = (path: string) => path.split("/").filter(Boolean).pop() ?? path;
const parentOf = (path: string) => (path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "");
const join = (folder: string, name: string) => (folder ? `${folder}/${name}` : name);

/** `name`, or its stem with the first free number from 2 and its extension. */
export function freeName(name: string, taken: ReadonlySet<string>): string {
  if (!taken.has(name)) return name;
  const dot = name.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
  for (let n = 2; ; n++) {
    const candidate = `${stem} ${n}${ext}`;
    if (!taken.has(candidate)) return candidate;
  }
}

/** The drop's folder: a folder row itself, a file row's folder, or the root for empty space. */
export function dropFolder(row: { path: string; isDir: boolean } | null): string {
  if (!row) return "";
  return row.isDir ? row.path : parentOf(row.path);
}

/** Whether moving `path` into `folder` would put a folder into itself or below itself. */
export function intoItself(path: string, isDir: boolean, folder: string): boolean {
  return isDir && (folder === path || folder.startsWith(`${path}/`));
}

function takenIn(root: string, folder: string): Set<string> {
  const item = useProjects.getState().items[root];
  return new Set((item?.files ?? []).filter((e) => parentOf(e.path) === folder).map((e) => e.name));
}

function summary(verb: string, count: number, firstName: string, folder: string): string {
  const what = count === 1 ? firstName : `${count} items`;
  const where = folder ? `${nameOf(folder)}/` : "the project root";
  return `${verb} ${what} into ${where}`;
}

/** Carries out a drop onto the tree of `root` into `folder`. */
export async function dropIntoTree(root: string, folder: string, dt: Transfer, mods: Mods): Promise<void> {
  if (dropIntent(mods) === "reference") return;
  const projects = useProjects.getState();
  const items = await resolveDrop(dt, projects.order);
  const counted = items.filter((i): i is Extract<DroppedItem, { kind: "project" | "external" | "blob" }> =>
    i.kind === "project" || i.kind === "external" || i.kind === "blob");
  if (counted.length === 0) {
    if (items.length > 0) toast(ONLY_FILES, "info");
    return;
  }
  const copyAll = copyIntent(mods) === "copy";
  const moves = counted.filter((i): i is Extract<DroppedItem, { kind: "project" }> => i.kind === "project" && i.root === root && !copyAll);
  const copies = counted.filter((i) => !moves.includes(i as never));

  const taken = takenIn(root, folder);
  const moved: { from: string; to: string }[] = [];
  for (const it of moves) {
    if (parentOf(it.path) === folder) continue;
    if (intoItself(it.path, it.isDir, folder)) {
      toast(`Can't move ${nameOf(it.path)} into itself`, "error");
      continue;
    }
    const to = join(folder, freeName(nameOf(it.path), taken));
    taken.add(nameOf(to));
    if (await useProjects.getState().renamePath(root, it.path, to, { quiet: true })) moved.push({ from: it.path, to });
  }
  if (moved.length > 0) {
    logUser("files.rename", {
      summary: moved.length === 1 ? `move ${moved[0]!.from} → ${moved[0]!.to}` : `move ${moved.length} items into ${folder || "the project root"}`,
    });
  }

  let created: string[] = [];
  if (copies.length > 0) {
    try {
      created = (await importDropped(root, folder, copies, { copy: true })).filter((r) => r.created).map((r) => r.path);
    } catch (failure) {
      toast(`Couldn't copy: ${errorText(failure)}`, "error");
    }
    await useProjects.getState().refresh(root);
  }
  const count = moved.length + created.length;
  if (count === 0) return;
  if (folder) useProjects.getState().toggleExpanded(root, folder, true);
  const verb = moved.length && created.length ? "Moved and copied" : moved.length ? "Moved" : "Copied";
  const first = nameOf(moved[0]?.to ?? created[0]!);
  toast(summary(verb, count, first, folder), "success", {
    label: "Undo",
    run: async () => {
      for (const m of [...moved].reverse()) await useProjects.getState().renamePath(root, m.to, m.from, { quiet: true });
      for (const path of created) await backend.trash(root, path).catch(() => undefined);
      await useProjects.getState().refresh(root);
    },
  });
}

/** How long a drag rests on a closed folder before it opens. */
const OPEN_AFTER_MS = 500;

interface RowInfo {
  path: string;
  isDir: boolean;
}

function rowOf(target: EventTarget | null, rows: ReadonlyMap<string, RowInfo>): RowInfo | null {
  const el = (target as Element | null)?.closest?.("[data-path]");
  const path = el?.getAttribute("data-path");
  return path ? (rows.get(path) ?? null) : null;
}

/**
 * The tree's drop target: `over` is the folder a drop would land in ("" for the root), and
 * `rowDrag` starts the drag of one row.
 */
export function useTreeDrop(root: string, entries: readonly RowInfo[], expanded: Record<string, boolean>) {
  const [over, setOver] = useState<string | null>(null);
  const timer = useRef<{ folder: string; id: ReturnType<typeof setTimeout> } | null>(null);
  const rows = new Map(entries.map((e) => [e.path, e]));
  const clear = () => {
    if (timer.current) clearTimeout(timer.current.id);
    timer.current = null;
    setOver(null);
  };
  useEffect(() => {
    window.addEventListener(DRAG_END_EVENT, clear);
    return () => window.removeEventListener(DRAG_END_EVENT, clear);
  }, []);

  const props = {
    onDragOver(e: DragEvent<HTMLElement>) {
      const kind = dragKind(e.dataTransfer);
      if (!kind) return;
      e.preventDefault();
      if (kind !== "files") {
        e.dataTransfer.dropEffect = "copy";
        return;
      }
      e.dataTransfer.dropEffect = dropEffectWhen(e, hasDragRows(e.dataTransfer));
      const row = rowOf(e.target, rows);
      const folder = dropFolder(row);
      if (folder !== over) setOver(folder);
      if (row?.isDir && !expanded[row.path]) {
        if (timer.current?.folder !== row.path) {
          if (timer.current) clearTimeout(timer.current.id);
          const path = row.path;
          timer.current = { folder: path, id: setTimeout(() => useProjects.getState().toggleExpanded(root, path, true), OPEN_AFTER_MS) };
        }
      } else if (timer.current) {
        clearTimeout(timer.current.id);
        timer.current = null;
      }
    },
    onDragLeave(e: DragEvent<HTMLElement>) {
      if (!e.currentTarget.contains(e.relatedTarget as Node | null)) clear();
    },
    onDrop(e: DragEvent<HTMLElement>) {
      if (!dragKind(e.dataTransfer)) return;
      e.preventDefault();
      e.stopPropagation();
      const folder = dropFolder(rowOf(e.target, rows));
      clear();
      void dropIntoTree(root, folder, e.dataTransfer, { altKey: e.altKey, ctrlKey: e.ctrlKey || e.metaKey }).catch((failure) =>
        toast(errorText(failure), "error"),
      );
    },
  };

  const rowDrag = (row: RowInfo) => (e: DragEvent<HTMLElement>) => setDragRows(e.dataTransfer, [{ root, path: row.path, isDir: row.isDir }]);
  return { over, props, rowDrag };
}
