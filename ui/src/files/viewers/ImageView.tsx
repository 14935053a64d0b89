/** The image viewer: fits the pane, or actual size with scrolling, on a checkerboard. */
import { useCallback, useRef, useState } from "react";
import { Spinner } from "../../lib/primitives";
import { backend } from "../../native";
import FilePlaceholder, { FILE_NOT_FOUND } from "../components/FilePlaceholder";
import { useImageSrc } from "./blob";

export interface ImageViewProps {
  root: string;
  path: string;
  version: number;
  actual: boolean;
  onToggleActual: () => void;
  /** The natural size once the image has loaded, null when it cannot be decoded. */
  onSize: (size: { width: number; height: number } | null) => void;
}

/** Transparent parts of an image show as 16-pixel squares, so they are seen as transparent. */
const CHECKERBOARD = { background: "repeating-conic-gradient(#e4e4e7 0% 25%, #ffffff 0% 50%) 0 0 / 32px 32px" };

export const IMAGE_MISSING = FILE_NOT_FOUND;
export const IMAGE_UNDECODABLE = "This image type can't be shown here";

export default function ImageView({ root, path, version, actual, onToggleActual, onSize }: ImageViewProps) {
  const { src: url, error } = useImageSrc(root, path, version);
  // Held by address, so that a failure of the last file never marks the next one.
  // A load failure is either a file gone from disk or bytes the web view cannot decode: the
  // image element does not say which, so the file's presence is asked after the failure.
  const [broken, setBroken] = useState<{ url: string; missing: boolean } | null>(null);
  // The address whose load or error was last told, so that the look taken when the element is
  // committed (below) does not tell it again.
  const answered = useRef<string | null>(null);
  const loaded = (img: HTMLImageElement, at: string) => {
    answered.current = at;
    onSize({ width: img.naturalWidth, height: img.naturalHeight });
  };
  const failed = (at: string) => {
    answered.current = at;
    onSize(null);
    setBroken({ url: at, missing: false });
    backend.exists(root, path).then(
      (present) => { if (!present) setBroken((b) => (b && b.url === at ? { url: at, missing: true } : b)); },
      () => undefined,
    );
  };
  const events = useRef({ loaded, failed });
  events.current = { loaded, failed };
  // An image the web view settles before the element is committed (a first viewer of the window
  // still mounting) fires its load or error event while nobody listens: the element then reads
  // complete, and decoding it again tells an image from bytes that are none.
  const look = useCallback(
    (img: HTMLImageElement | null) => {
      if (!img || !url || !img.complete) return;
      const missed = () => answered.current !== url && img.isConnected && img.getAttribute("src") === url;
      if (img.naturalWidth > 0) {
        if (missed()) events.current.loaded(img, url);
        return;
      }
      if (typeof img.decode !== "function") {
        if (missed()) events.current.failed(url);
        return;
      }
      img.decode().then(
        () => missed() && events.current.loaded(img, url),
        () => missed() && events.current.failed(url),
      );
    },
    [url],
  );
  if (error) return <FilePlaceholder root={root} path={path} missing />;
  if (!url) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  if (broken && broken.url === url) {
    return <FilePlaceholder root={root} path={path} missing={broken.missing} message={IMAGE_UNDECODABLE} />;
  }
  return (
    <div
      data-testid="image-view"
      className={`h-full ${actual ? "overflow-auto" : "flex items-center justify-center overflow-hidden p-4"}`}
      style={{ ...CHECKERBOARD, cursor: actual ? "zoom-out" : "zoom-in" }}
      onClick={onToggleActual}
    >
      <img
        ref={look}
        src={url}
        alt={path.slice(path.lastIndexOf("/") + 1)}
        draggable={false}
        className={actual ? "max-w-none" : "max-h-full max-w-full object-contain"}
        onLoad={(e) => loaded(e.currentTarget, url)}
        onError={() => failed(url)}
      />
    </div>
  );
}
