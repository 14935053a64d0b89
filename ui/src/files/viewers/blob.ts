/**
 * Where a viewer loads a file from: images of the kinds the web view decodes from the asset
 * scheme, so that their bytes never cross the command channel; other images as object URLs
 * as data URLs of their bytes; media from the back end's loopback server (a custom scheme cannot feed a
 * player), falling back to object URLs.
 */
import { useEffect, useState } from "react";
import { backend } from "../../native";
import { errorText } from "../../shell/stores/ui";
import { isAssetImage, projectAssetUrl } from "../render/sanitize";

/**
 * An image's address: its asset address (the version in the query, so a change reloads it);
 * else a data URL of its bytes, read once for every caller of the same file and version and
 * kept in a bounded cache.
 */
export function useImageSrc(root: string, path: string, version: number, extra = 0): { src: string | null; error: string | null; loading: boolean } {
  const direct = isAssetImage(path);
  const key = `${root}//${path}`;
  const [state, setState] = useState<{ id: string; src: string | null; error: string | null }>({ id: "", src: null, error: null });
  const id = `${key}#${version}`;
  useEffect(() => {
    if (direct) return;
    let live = true;
    const hit = dataUrlCache.get(key);
    if (hit && hit.version === version) {
      touch(key, hit);
      setState({ id, src: hit.url, error: null });
      return;
    }
    readDataUrl(root, path, version).then(
      (url) => live && setState({ id, src: url, error: null }),
      (failure) => live && setState({ id, src: null, error: errorText(failure) }),
    );
    return () => {
      live = false;
    };
  }, [direct, key, id, root, path, version]);
  if (direct) return { src: `${projectAssetUrl(root, path)}?v=${version}-${extra}`, error: null, loading: false };
  if (state.id !== id) {
    const hit = dataUrlCache.get(key);
    if (hit && hit.version === version) return { src: hit.url, error: null, loading: false };
    return { src: null, error: null, loading: true };
  }
  return { src: state.src, error: state.error, loading: false };
}

/** Data URLs of images by root and path, newest use last; counted as two bytes a character. */
const dataUrlCache = new Map<string, { version: number; url: string }>();
let dataUrlBytes = 0;
export const DATA_URL_CACHE_BYTES = 96 * 1024 * 1024;
export const DATA_URL_ENTRY_BYTES = 24 * 1024 * 1024;
const pendingReads = new Map<string, Promise<string>>();

function touch(key: string, entry: { version: number; url: string }): void {
  dataUrlCache.delete(key);
  dataUrlCache.set(key, entry);
}

function keep(key: string, version: number, url: string): void {
  const old = dataUrlCache.get(key);
  // A newer version replaces the older one; an older answer arriving late is not kept.
  if (old && old.version > version) return;
  if (old) {
    dataUrlBytes -= old.url.length * 2;
    dataUrlCache.delete(key);
  }
  if (url.length * 2 > DATA_URL_ENTRY_BYTES) return;
  dataUrlCache.set(key, { version, url });
  dataUrlBytes += url.length * 2;
  for (const [k, e] of dataUrlCache) {
    if (dataUrlBytes <= DATA_URL_CACHE_BYTES) break;
    dataUrlCache.delete(k);
    dataUrlBytes -= e.url.length * 2;
  }
}

function readDataUrl(root: string, path: string, version: number): Promise<string> {
  const key = `${root}//${path}`;
  const readKey = `${key}#${version}`;
  let read = pendingReads.get(readKey);
  if (!read) {
    read = backend.readBase64(root, path).then((text) => {
      const url = `data:${mimeOf(path) || "application/octet-stream"};base64,${text}`;
      keep(key, version, url);
      return url;
    });
    const done = () => pendingReads.delete(readKey);
    read.then(done, done);
    pendingReads.set(readKey, read);
  }
  return read;
}

/**
 * The address a player streams a media file from: the back end's loopback server, which
 * answers byte ranges so that playback starts at once and seeking reads only what it needs;
 * an object URL of the whole file when the server cannot be had.
 */
export function useMediaUrl(root: string, path: string, version: number, type: string): { url: string | null; error: string | null } {
  return useSource(root, path, version, type, true);
}

function useSource(root: string, path: string, version: number, type: string, stream: boolean): { url: string | null; error: string | null } {
  const [state, setState] = useState<{ url: string | null; error: string | null }>({ url: null, error: null });
  useEffect(() => {
    let url: string | null = null;
    let live = true;
    setState({ url: null, error: null });
    const fromBytes = () => backend.readBytes(root, path).then(
      (bytes) => {
        if (!live) return;
        url = URL.createObjectURL(new Blob([bytes as BlobPart], type ? { type } : {}));
        setState({ url, error: null });
      },
      (failure) => live && setState({ url: null, error: errorText(failure) }),
    );
    if (!stream) void fromBytes();
    else
      backend.mediaUrl(root, path).then(
        (address) => live && setState({ url: address, error: null }),
        () => {
          if (live) void fromBytes();
        },
      );
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [root, path, version, type, stream]);
  return state;
}

const TYPES: Record<string, string> = {
  png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp", avif: "image/avif", bmp: "image/bmp", ico: "image/x-icon", tif: "image/tiff", tiff: "image/tiff",
  mp3: "audio/mpeg", m4a: "audio/mp4", aac: "audio/aac", wav: "audio/wav", flac: "audio/flac", ogg: "audio/ogg", oga: "audio/ogg", opus: "audio/ogg",
  mp4: "video/mp4", m4v: "video/mp4", mov: "video/quicktime", webm: "video/webm",
  ttf: "font/ttf", otf: "font/otf", woff: "font/woff", woff2: "font/woff2", ttc: "font/collection",
};

export function mimeOf(path: string): string {
  const ext = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
  return TYPES[ext] ?? "";
}
