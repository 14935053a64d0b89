/**
 * Files dropped onto a text editor become links (or paths, in source code) at the
 * caret. Files of the document's own project are linked where they are; other files are
 * copied into the document's attachments folder first, and an "Undo" on the notice takes
 * both the text and the copies back.
 */
import { systemTempDir } from "../native";
import { useProjects } from "../shell/stores/projects";
import { linkText, isTemporaryLocation, type InsertRecord, type LinkItem } from "../shell/links/insertLinks";
import { attachmentsFolderOf, dragKind, importDropped, NO_LASTING_PATH, trashCreated, type DroppedItem, type ImportResult } from "../shell/stage/drops";
import { errorText, toast } from "../shell/stores/ui";

export type DropFlavor = "note" | "code" | "card";

/** Where an editor's drops go: the project, the document in it, and the kind of text. */
export interface EditorDrop {
  root: string;
  docRel: string;
  flavor: DropFlavor;
}

export type DropMode = "reference" | "copy" | null;

export const EDITOR_CLOSED = "The editor was closed — nothing was inserted";
export const NOTHING_TO_INSERT = "Nothing to insert — the drop carried no files, links or text";
export const FOLDER_NOT_IN_PROJECT = "Drop the files, or add the folder to the project first";
export const UNDO_EDITOR_CLOSED = "The editor was closed — nothing was undone";
export const UNDO_TEXT_EDITED = "The inserted text was edited — nothing was undone";

const parentOf = (p: string) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");
const nameOf = (p: string) => p.split("/").filter(Boolean).pop() ?? p;

/**
 * Whether the editor takes a drag: the application's own items or files from the system.
 * The web engine of this platform hands files dragged from other programs over as a list
 * of addresses with markup and no plain text (the addresses themselves only at the drop),
 * where a link dragged from a page carries its plain text too.
 */
export function editorTakesDrag(dt: Pick<DataTransfer, "types"> | null | undefined): boolean {
  const kind = dragKind(dt);
  if (kind === "files") return true;
  return kind === "url" && !![...dt!.types].includes("text/html") && ![...dt!.types].includes("text/plain");
}

/** The hint shown while files are dragged over the editor. */
export function dropHint(drop: EditorDrop, mode: DropMode, appItems: boolean): string {
  const folder = attachmentsFolderOf(drop.docRel);
  const code = drop.flavor === "code";
  const verb = code ? "Insert path" : "Link";
  const action = code ? "insert path" : "link";
  if (mode === "reference") return code ? "Insert absolute path" : "Link original";
  if (mode === "copy") return `Copy into ${folder}/ and ${action}`;
  if (appItems) return `${verb}  ·  Alt copy`;
  return `${verb}  ·  copies other files into ${folder}/`;
}

/** The editor a drop inserts into, as the drop sees it. */
export interface DropEditor {
  alive(): boolean;
  /** Replaces the selection by the text (focusing the editor first) and records how. */
  insert(text: string): InsertRecord;
  /** Takes an insertion back; false when the inserted text is no longer there unchanged. */
  takeBack(record: InsertRecord): boolean;
}

type Planned =
  | { kind: "reference"; abs: string; isDir: boolean }
  | { kind: "import"; item: DroppedItem }
  | { kind: "url"; url: string }
  | { kind: "text"; text: string };

/**
 * What becomes of each dropped item: a reference to its place, an import into the
 * attachments folder (or a link to where it is, for this project's own items), an
 * address or a text. Null when a folder would have to be copied in. `tempDir` is the
 * system's temporary folder ($TMPDIR), whose files are copied rather than referenced.
 */
export function planDrop(drop: EditorDrop, items: readonly DroppedItem[], mode: DropMode, tempDir: string | null = null): Planned[] | null {
  const out: Planned[] = [];
  for (const it of items) {
    if (it.kind === "url") out.push({ kind: "url", url: it.url });
    else if (it.kind === "text") out.push({ kind: "text", text: it.text });
    else if (it.kind === "blob") out.push({ kind: "import", item: it });
    else {
      const own = it.kind === "project" && it.root === drop.root;
      const referable = (it.kind === "project" && !own) || (it.kind === "external" && !isTemporaryLocation(it.abs, tempDir));
      if (mode === "reference" && referable) out.push({ kind: "reference", abs: it.abs, isDir: it.isDir });
      else if (it.isDir && !own) return null;
      else out.push({ kind: "import", item: it });
    }
  }
  return out;
}

/** Carries out a drop of `items` onto an editor. */
export async function dropIntoEditor(drop: EditorDrop, items: readonly DroppedItem[], mode: DropMode, editor: DropEditor): Promise<void> {
  if (!editor.alive()) {
    toast(EDITOR_CLOSED, "info");
    return;
  }
  if (items.length === 0) {
    toast(NOTHING_TO_INSERT, "info");
    return;
  }
  const plan = planDrop(drop, items, mode, mode === "reference" ? await systemTempDir() : null);
  if (plan === null) {
    toast(FOLDER_NOT_IN_PROJECT, "info");
    return;
  }
  const folder = attachmentsFolderOf(drop.docRel);
  const imports = plan.flatMap((p) => (p.kind === "import" ? [p.item] : []));
  let results: ImportResult[] = [];
  if (imports.length > 0) {
    try {
      results = await importDropped(drop.root, folder, imports, { copy: mode === "copy" });
    } catch (e) {
      toast(`Could not insert the dropped files: ${errorText(e)}`, "error");
      return;
    }
  }
  const created = results.filter((r) => r.created);
  if (!editor.alive()) {
    await trashCreated(drop.root, created);
    toast(EDITOR_CLOSED, "info");
    return;
  }
  let next = 0;
  const links: LinkItem[] = plan.map((p) => {
    if (p.kind === "reference") return { kind: "reference", abs: p.abs, isDir: p.isDir };
    if (p.kind === "url") return { kind: "url", url: p.url };
    if (p.kind === "text") return { kind: "text", text: p.text };
    const r = results[next++];
    return r ? { kind: "path", path: r.path, isDir: r.isDir } : { kind: "text", text: "" };
  });
  const text = linkText(links, {
    fromDir: drop.flavor === "card" ? "" : parentOf(drop.docRel),
    syntax: drop.flavor === "code" ? "path" : "markdown",
  });
  if (text === "") {
    await trashCreated(drop.root, created);
    return;
  }
  const record = editor.insert(text);
  if (created.length === 0) return;
  const what = created.length === 1 ? nameOf(created[0]!.path) : `${created.length} files`;
  toast(`Copied ${what} into ${folder}/${mode === "reference" ? NO_LASTING_PATH : ""}`, "info", {
    label: "Undo",
    run: () => {
      if (!editor.alive()) {
        toast(UNDO_EDITOR_CLOSED, "info");
        return;
      }
      if (!editor.takeBack(record)) {
        toast(UNDO_TEXT_EDITED, "info");
        return;
      }
      void trashCreated(drop.root, created).then(() => useProjects.getState().refresh(drop.root));
    },
  });
}
