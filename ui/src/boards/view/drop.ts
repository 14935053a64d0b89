// Dropping files, folders, links and text onto a board: outside files are
// copied into the board's attachments folder (or referenced in place when asked
// for), and the new cards are laid out in rows around the drop point.

import { backend } from "../../native";
import { useProjects } from "../../shell/stores/projects";
import { referenceText } from "../../shell/paths";
import { attachmentsFolderOf, MAX_DROP_BYTES, NO_LASTING_PATH, type DroppedItem } from "../../shell/stage/drops";
import { errorText, toast, useUi } from "../../shell/stores/ui";
import { splitBoardKey, type BoardNode } from "../doc";
import { fileNodeSize, makeCard, removeItems, type Point } from "../ops";
import { baseName } from "../refs";
import { useBoardDocs } from "../store";

export type DropMode = "reference" | "copy" | "default";

/** A folder's group holds at most this many of its files, so a huge folder does not flood the board. */
export const FOLDER_CARDS_MAX = 24;
const PER_ROW = 4;
const GAP = 40;

export const NOTHING_TO_ADD = "Nothing to add — the drop carried no files, links or text";

const TEMP_PLACES = ["/tmp/", "/var/tmp/", "/dev/shm/"];
/** A path in a temporary place does not last: it is copied even when a reference was asked for. */
export const isTemporary = (abs: string) => TEMP_PLACES.some((p) => abs.startsWith(p)) || /\/\.cache\/|\/Trash\//.test(abs);

const snap = (v: number, on: boolean) => (on ? Math.round(v / 20) * 20 : Math.round(v));

/** Rows of four with 40-unit gaps (a row as high as its tallest entry), the first entry centred on the point. */
export function layoutRows(sizes: readonly { width: number; height: number }[], point: Point, snapOn: boolean): Point[] {
  if (sizes.length === 0) return [];
  const out: Point[] = [];
  let y = 0;
  for (let row = 0; row * PER_ROW < sizes.length; row++) {
    const items = sizes.slice(row * PER_ROW, row * PER_ROW + PER_ROW);
    let x = 0;
    for (const s of items) {
      out.push({ x, y });
      x += s.width + GAP;
    }
    y += Math.max(...items.map((s) => s.height)) + GAP;
  }
  const dx = point.x - sizes[0].width / 2;
  const dy = point.y - sizes[0].height / 2;
  return out.map((p) => ({ x: snap(p.x + dx, snapOn), y: snap(p.y + dy, snapOn) }));
}

/** The size of a folder's group and the places of its cards inside it. */
export function folderLayout(sizes: readonly { width: number; height: number }[]): { width: number; height: number; places: Point[] } {
  const places = layoutRows(sizes, sizes.length ? { x: sizes[0].width / 2, y: sizes[0].height / 2 } : { x: 0, y: 0 }, false);
  const gridW = places.reduce((m, p, i) => Math.max(m, p.x + sizes[i].width), 0);
  const gridH = places.reduce((m, p, i) => Math.max(m, p.y + sizes[i].height), 0);
  return { width: Math.max(320, gridW) + 80, height: Math.max(120, gridH) + 80, places: places.map((p) => ({ x: p.x + 40, y: p.y + 40 })) };
}

type Entry = { kind: "file"; file: string; reference: boolean } | { kind: "folder"; name: string; files: string[] } | { kind: "link"; url: string } | { kind: "text"; text: string };

/** Adds what was dropped to the board, in one undo step. */
export async function dropOnBoard(key: string, items: readonly DroppedItem[], point: Point, mode: DropMode, snapOn: boolean): Promise<void> {
  if (items.length === 0) {
    toast(NOTHING_TO_ADD, "info");
    return;
  }
  const { root, rel: boardRel } = splitBoardKey(key);
  const folder = attachmentsFolderOf(boardRel);
  const openRoots = Object.keys(useProjects.getState().items);
  const created: string[] = [];
  const files: Entry[] = [];
  const links: Entry[] = [];
  let referencedCopy = false;
  const listFiles = async (dir: string) => {
    const listing = await backend.listDir(root, dir);
    return listing.filter((e) => !e.isDir).map((e) => e.path).sort().slice(0, FOLDER_CARDS_MAX);
  };
  try {
    for (const it of items) {
      if (it.kind === "url") links.push({ kind: "link", url: it.url });
      else if (it.kind === "text") {
        if (it.text.trim()) links.push({ kind: "text", text: it.text });
      } else if (it.kind === "blob") {
        if (it.file.size > MAX_DROP_BYTES) throw new Error(`${it.file.name} is larger than 64 MiB`);
        // Contents without a path have nothing to point back to: asked for a reference, they
        // are copied, and the toast says why.
        if (mode === "reference") referencedCopy = true;
        const path = await backend.writeBytes(root, folder, it.file.name || "dropped", await it.file.arrayBuffer());
        created.push(path);
        files.push({ kind: "file", file: path, reference: false });
      } else {
        const ownProject = it.kind === "project" && it.root === root;
        const otherProject = it.kind === "project" && it.root !== root && openRoots.includes(it.root);
        if (ownProject && mode !== "copy") {
          if (it.isDir) files.push({ kind: "folder", name: baseName(it.path), files: await listFiles(it.path) });
          else files.push({ kind: "file", file: it.path, reference: false });
          continue;
        }
        if (mode === "reference" && (otherProject || (it.kind === "external" && !isTemporary(it.abs)))) {
          // Spelled as a card's `file` reads it back: relative to the project, from the home
          // folder, or a file:// address.
          files.push({ kind: "file", file: referenceText(it.abs, root), reference: true });
          continue;
        }
        if (mode === "reference") referencedCopy = true;
        const copy = await backend.importExternal(root, folder, it.abs);
        if (!copy) throw new Error(`${baseName(it.abs)} could not be copied`);
        created.push(copy);
        if (it.isDir) files.push({ kind: "folder", name: baseName(it.abs), files: await listFiles(copy) });
        else files.push({ kind: "file", file: copy, reference: false });
      }
    }
  } catch (e) {
    for (const p of created) void backend.trash(root, p).catch(() => undefined);
    toast(`Could not add the dropped files: ${errorText(e)}`, "error");
    return;
  }
  // A card that would show the board itself is left out, also from a dropped folder's group.
  const entries = [...files, ...links]
    .filter((e) => !(e.kind === "file" && e.file === boardRel))
    .map((e) => (e.kind === "folder" ? { ...e, files: e.files.filter((f) => f !== boardRel) } : e));
  const entry = useBoardDocs.getState().docs[key];
  const trashCreated = () => created.forEach((p) => void backend.trash(root, p).catch(() => undefined));
  if (entries.length === 0 || !entry || entry.status !== "ready") {
    trashCreated();
    return;
  }
  const sizeOf = (e: Entry) =>
    e.kind === "file" ? (e.reference ? { width: 320, height: 240 } : fileNodeSize(e.file)) : e.kind === "folder" ? folderLayout(e.files.map((f) => fileNodeSize(f))) : e.kind === "link" ? { width: 360, height: 120 } : { width: 280, height: 160 };
  const sizes = entries.map(sizeOf);
  const places = layoutRows(sizes, point, snapOn);
  const groups: BoardNode[] = [];
  const cards: BoardNode[] = [];
  const selected: string[] = [];
  entries.forEach((e, i) => {
    const at = places[i];
    const size = sizes[i];
    if (e.kind === "folder") {
      const inner = folderLayout(e.files.map((f) => fileNodeSize(f)));
      const group = Object.assign(makeCard("group", at, { label: e.name }), { width: inner.width, height: inner.height });
      groups.push(group);
      if (items.length === 1) selected.push(group.id);
      e.files.forEach((f, j) => {
        const s = fileNodeSize(f);
        const card = Object.assign(makeCard("file", { x: at.x + inner.places[j].x, y: at.y + inner.places[j].y }, { file: f }), s);
        cards.push(card);
        selected.push(card.id);
      });
      return;
    }
    const card =
      e.kind === "file"
        ? makeCard("file", at, { file: e.file })
        : e.kind === "link"
          ? makeCard("link", at, { url: e.url })
          : makeCard("text", at, { text: e.text });
    Object.assign(card, size);
    cards.push(card);
    selected.push(card.id);
  });
  const ids = [...groups, ...cards].map((c) => c.id);
  const ok = useBoardDocs.getState().apply(key, (d) => ({ ...d, nodes: [...groups, ...d.nodes, ...cards] }));
  if (!ok) {
    trashCreated();
    return;
  }
  useUi.getState().setSelection({ nodes: selected, edges: [] });
  useUi.setState({ tool: "select" });
  if (created.length > 0) {
    const what = created.length === 1 ? baseName(created[0]) : `${created.length} items`;
    toast(`Copied ${what} into ${folder}/${referencedCopy ? NO_LASTING_PATH : ""}`, "info", {
      label: "Undo",
      run: () => {
        const now = useBoardDocs.getState().docs[key];
        if (!now || now.status !== "ready") {
          toast("The board is closed — nothing was undone", "info");
          return;
        }
        useBoardDocs.getState().apply(key, (d) => removeItems(d, ids));
        trashCreated();
      },
    });
  }
}
