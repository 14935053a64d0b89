// Image thumbnails for board cards: made by the back end at a few fixed sizes
// (so zooming does not ask for a new size at every step), shared by every card
// showing the same (project, file, version, size) and released a little after
// the last card stops showing it.

import { backend } from "../../native";

/** Raster formats the back end makes thumbnails of; others are shown whole. */
const RASTER = new Set(["png", "jpg", "jpeg", "webp", "heic", "heif", "tif", "tiff", "bmp"]);
export const THUMB_SIZES = [256, 512, 1024, 2048] as const;
/** How long an unused thumbnail is kept, in case a card comes back into view. */
export const THUMB_LINGER_MS = 4000;

export function thumbnailable(path: string): boolean {
  const ext = path.split("/").at(-1)!.split(".").at(-1)?.toLowerCase() ?? "";
  return path.includes(".") && RASTER.has(ext);
}

/** The smallest thumbnail size that covers the card at this zoom and pixel ratio (2,048 at most). */
export function thumbSize(width: number, height: number, zoom: number, ratio: number): number {
  const need = Math.max(width, height) * zoom * ratio;
  return THUMB_SIZES.find((s) => s >= need) ?? 2048;
}

interface Entry {
  users: number;
  /** The object address of the thumbnail; null when the back end had none (show the full image). */
  url: Promise<string | null>;
  timer: ReturnType<typeof setTimeout> | null;
}

const entries = new Map<string, Entry>();

const keyOf = (root: string, path: string, version: string, px: number) => `${root}\n${path}\n${version}\n${px}`;

/** Takes a user of a thumbnail; `release` must be called when the card no longer shows it. */
export function takeThumbnail(root: string, path: string, version: string, px: number): { url: Promise<string | null>; release(): void } {
  const key = keyOf(root, path, version, px);
  let e = entries.get(key);
  if (!e) {
    const url = backend
      .thumbnail(root, path, px)
      .then((bytes) => (bytes && bytes.length > 0 ? URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/png" })) : null))
      .catch(() => null);
    e = { users: 0, url, timer: null };
    entries.set(key, e);
  }
  const entry = e;
  entry.users++;
  if (entry.timer) {
    clearTimeout(entry.timer);
    entry.timer = null;
  }
  let released = false;
  return {
    url: entry.url,
    release() {
      if (released) return;
      released = true;
      entry.users--;
      if (entry.users > 0) return;
      entry.timer = setTimeout(() => {
        if (entry.users > 0 || entries.get(key) !== entry) return;
        entries.delete(key);
        void entry.url.then((u) => u && URL.revokeObjectURL(u));
      }, THUMB_LINGER_MS);
    },
  };
}

/** How many thumbnails are held (for tests and diagnostics). */
export function heldThumbnails(): number {
  return entries.size;
}
