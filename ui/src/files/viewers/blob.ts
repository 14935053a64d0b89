/**
 * Where a viewer loads a file from: images of the kinds the web view decodes from the asset
 * scheme, so that their bytes never cross the command channel; other images as object URLs
 * of their bytes; media from the back end's loopback server (a custom scheme cannot feed a
 * player), falling back to object URLs.
 */
import { useEffect, useState } from "react";
import { backend } from "../../native";
import { errorText } from "../../shell/stores/ui";
import { isAssetImage, projectAssetUrl } from "../render/sanitize";

/** An image's address: its asset address (the version in the query, so a change reloads it), else its bytes. */
export function useImageUrl(root: string, path: string, version: number): { url: string | null; error: string | null } {
  const direct = isAssetImage(path);
  const bytes = useSource(root, path, version, mimeOf(path), false, !direct);
  return direct ? { url: `${projectAssetUrl(root, path)}?v=${version}`, error: null } : bytes;
}

/**
 * The address a player streams a media file from: the back end's loopback server, which
 * answers byte ranges so that playback starts at once and seeking reads only what it needs;
 * an object URL of the whole file when the server cannot be had.
 */
export function useMediaUrl(root: string, path: string, version: number, type: string): { url: string | null; error: string | null } {
  return useSource(root, path, version, type, true);
}

function useSource(root: string, path: string, version: number, type: string, stream: boolean, enabled = true): { url: string | null; error: string | null } {
  const [state, setState] = useState<{ url: string | null; error: string | null }>({ url: null, error: null });
  useEffect(() => {
    if (!enabled) return;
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
  }, [root, path, version, type, stream, enabled]);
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
