/** The image viewer: fits the pane, or actual size with scrolling, on a checkerboard. */
import { useState } from "react";
import { Spinner } from "../../lib/primitives";
import { backend } from "../../native";
import { useImageUrl } from "./blob";

export interface ImageViewProps {
  root: string;
  path: string;
  version: number;
  actual: boolean;
  toggle: () => void;
  onSize: (size?: { width: number; height: number }) => void;
}

/** Transparent parts of an image show as 16-pixel squares, so they are seen as transparent. */
const CHECKERBOARD = { background: "repeating-conic-gradient(#e4e4e7 0% 25%, #ffffff 0% 50%) 0 0 / 32px 32px" };

export const IMAGE_MISSING = "File not found";
export const IMAGE_UNDECODABLE = "This image type can't be shown here";

function ImagePlaceholder({ path, message, missing }: { path: string; message: string; missing: boolean }) {
  return (
    <div data-testid="image-placeholder" data-missing={missing ? "" : undefined} title={path} className="flex h-full flex-col items-center justify-center gap-1 p-3 text-center text-sm">
      <div className="font-medium">{path.slice(path.lastIndexOf("/") + 1)}</div>
      <div style={{ color: missing ? "rgb(var(--danger))" : "rgb(var(--muted))" }}>{message}</div>
    </div>
  );
}

export default function ImageView({ root, path, version, actual, toggle, onSize }: ImageViewProps) {
  const { url, error } = useImageUrl(root, path, version);
  // Held by address, so that a failure of the last file never marks the next one.
  // A load failure is either a file gone from disk or bytes the web view cannot decode: the
  // image element does not say which, so the file's presence is asked after the failure.
  const [broken, setBroken] = useState<{ url: string; missing: boolean } | null>(null);
  if (error) return <ImagePlaceholder path={path} message={IMAGE_MISSING} missing />;
  if (!url) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  if (broken && broken.url === url) {
    return <ImagePlaceholder path={path} message={broken.missing ? IMAGE_MISSING : IMAGE_UNDECODABLE} missing={broken.missing} />;
  }
  return (
    <div
      data-testid="image-view"
      className={`h-full ${actual ? "overflow-auto" : "flex items-center justify-center overflow-hidden p-4"}`}
      style={{ ...CHECKERBOARD, cursor: actual ? "zoom-out" : "zoom-in" }}
      onClick={toggle}
    >
      <img
        src={url}
        alt={path.slice(path.lastIndexOf("/") + 1)}
        draggable={false}
        className={actual ? "max-w-none" : "max-h-full max-w-full object-contain"}
        onLoad={(e) => onSize({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
        onError={() => {
          onSize();
          setBroken({ url, missing: false });
          backend.exists(root, path).then(
            (present) => { if (!present) setBroken((b) => (b && b.url === url ? { url, missing: true } : b)); },
            () => undefined,
          );
        }}
      />
    </div>
  );
}
