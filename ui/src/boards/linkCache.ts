// The links between a project's boards, kept between readings of its board tree: a
// board open and ready gives the links of its document, any other those of its file,
// read again only when the file's size changes or the file text cache reports it
// changed (from outside, or written by this window).

import { externalVersion } from "../shell/stores/fileText";
import { parseBoard, type BoardDoc } from "./doc";
import { boardsEnv } from "./env";
import { boardsByFolder, buildBoardTree, parentBoardOf, subBoardLinks, type BoardTreeNode } from "./names";
import { useBoardDocs, type BoardDocEntry } from "./store";

export interface SizedFile {
  path: string;
  isDir?: boolean;
  size?: number;
}

const ofDoc = new WeakMap<BoardDoc, string[]>();

/** The links of an open board's document, worked out once per version of the document. */
function docLinks(entry: BoardDocEntry): string[] {
  let links = ofDoc.get(entry.data);
  if (!links) {
    links = subBoardLinks(entry.rel, entry.data, entry.root);
    ofDoc.set(entry.data, links);
  }
  return links;
}

/**
 * What of the open boards of a project the tree depends on: each board's links while it is
 * ready, and whether it is unsaved. The tree is read again whenever this text changes.
 */
export function openBoardsSignature(docs: Record<string, BoardDocEntry>, root: string): string {
  const parts: string[] = [];
  for (const e of Object.values(docs)) {
    if (e.root !== root) continue;
    parts.push(`${e.rel}\u0000${e.dirty ? 1 : 0}\u0000${e.status === "ready" ? docLinks(e).join("\u0000") : "-"}`);
  }
  return parts.sort().join("\n");
}

interface Read {
  size: number | undefined;
  version: number;
  links: string[];
}

export interface LinkCache {
  /** The board tree of a project from its listing, reading only the boards that changed. */
  tree(root: string, files: readonly SizedFile[]): Promise<BoardTreeNode[]>;
  /** How many board files it has read (for tests). */
  reads(): number;
}

export function createLinkCache(): LinkCache {
  const kept = new Map<string, Read>();
  let reads = 0;
  const fileLinks = async (root: string, board: string, size: number | undefined): Promise<string[]> => {
    const key = `${root}//${board}`;
    // Taken before the read: a change reported while it runs makes the next tree read it again.
    const version = externalVersion(root, board);
    const hit = kept.get(key);
    if (hit && hit.size === size && hit.version === version) return hit.links;
    reads += 1;
    let links: string[] = [];
    try {
      links = subBoardLinks(board, parseBoard(await boardsEnv.files.readText(root, board)), root);
    } catch {
      // A board that cannot be read or parsed has no links.
    }
    kept.set(key, { size, version, links });
    return links;
  };
  return {
    async tree(root, files) {
      const index = boardsByFolder(files);
      const boards = [...index.values()].flat();
      const sizes = new Map(files.map((f) => [f.path, f.size]));
      // Boards no longer listed are forgotten.
      const listed = new Set(boards.map((b) => `${root}//${b}`));
      for (const key of kept.keys()) if (key.startsWith(`${root}//`) && !listed.has(key)) kept.delete(key);
      const docs = useBoardDocs.getState().docs;
      const links = new Map<string, string[]>();
      await Promise.all(
        boards.map(async (board) => {
          const open = docs[`${root}//${board}`];
          links.set(board, open && open.status === "ready" ? docLinks(open) : await fileLinks(root, board, sizes.get(board)));
        }),
      );
      return buildBoardTree(boards, (b) => links.get(b) ?? [], (b) => parentBoardOf(b, index));
    },
    reads: () => reads,
  };
}
