/**
 * Where an image card loads the full picture from. The desktop shell serves project files
 * through its asset scheme, so the bytes never cross the command channel; elsewhere (the
 * preview in a browser) there is no such scheme, and the bytes come as a base64 data address.
 */
import { useEffect, useState } from "react";
import { backend } from "../../native";
import { inDesktopShell } from "../../native/invoke";
import { assetUrl } from "../../files";

export const IMAGE_CACHE_BYTES = 96 * 1024 * 1024;
export const IMAGE_ENTRY_BYTES = 24 * 1024 * 1024;

const MIME: Record<string, string> = {
  png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp", svg: "image/svg+xml", avif: "image/avif",
  bmp: "image/bmp", ico: "image/x-icon", heic: "image/heic", heif: "image/heic", tif: "image/tiff", tiff: "image/tiff", jxl: "image/jxl",
};

export function imageMime(path: string): string {
  const dot = path.lastIndexOf(".");
  return (dot >= 0 && MIME[path.slice(dot + 1).toLowerCase()]) || "application/octet-stream";
}

/** Data addresses by root and path, least recently used first; only the newest version of a path is kept. */
const cache = new Map<string, { version: string; url: string }>();
let cachedBytes = 0;
const reads = new Map<string, Promise<string>>();

function keep(key: string, version: string, url: string): void {
  const old = cache.get(key);
  if (old) {
    cachedBytes -= old.url.length * 2;
    cache.delete(key);
  }
  if (url.length * 2 > IMAGE_ENTRY_BYTES) return;
  cache.set(key, { version, url });
  cachedBytes += url.length * 2;
  for (const [k, e] of cache) {
    if (cachedBytes <= IMAGE_CACHE_BYTES) break;
    cache.delete(k);
    cachedBytes -= e.url.length * 2;
  }
}

/** The data address of a file's bytes, read once for all callers of the same version. */
export function imageDataUrl(root: string, path: string, version: string): Promise<string> {
  const key = `${root}//${path}`;
  const hit = cache.get(key);
  if (hit && hit.version === version) {
    cache.delete(key);
    cache.set(key, hit);
    return Promise.resolve(hit.url);
  }
  const readKey = `${key}#${version}`;
  let read = reads.get(readKey);
  if (!read) {
    read = backend.readBase64(root, path).then((text) => {
      const url = `data:${imageMime(path)};base64,${text}`;
      keep(key, version, url);
      return url;
    });
    const done = () => reads.delete(readKey);
    read.then(done, done);
    reads.set(readKey, read);
  }
  return read;
}

export function imageCacheStats(): { entries: number; bytes: number } {
  return { entries: cache.size, bytes: cachedBytes };
}

export function clearImageCache(): void {
  cache.clear();
  cachedBytes = 0;
}

/**
 * The full picture's address: the asset address with the version inside the desktop shell,
 * else the data address once read (null while reading; `failed` when the read failed).
 */
export function useFullImageSrc(root: string, file: string, version: string, enabled: boolean, shell = inDesktopShell): { src: string | null; failed: boolean } {
  const [state, setState] = useState<{ id: string; src: string | null; failed: boolean }>({ id: "", src: null, failed: false });
  const id = `${root}//${file}#${version}`;
  useEffect(() => {
    if (shell || !enabled) return;
    let live = true;
    imageDataUrl(root, file, version).then(
      (src) => live && setState({ id, src, failed: false }),
      () => live && setState({ id, src: null, failed: true }),
    );
    return () => {
      live = false;
    };
  }, [shell, enabled, id, root, file, version]);
  if (shell) return { src: `${assetUrl(`${root.replace(/\/+$/, "")}/${file}`)}?v=${encodeURIComponent(version)}`, failed: false };
  return state.id === id ? { src: state.src, failed: state.failed } : { src: null, failed: false };
}
