/** The image viewer: fits the pane, or actual size with scrolling. */
import { Spinner } from "../../lib/primitives";
import { mimeOf, useBlobUrl } from "./blob";

export interface ImageViewProps {
  root: string;
  path: string;
  version: number;
  actual: boolean;
  toggle: () => void;
  onSize: (size?: { width: number; height: number }) => void;
}

export default function ImageView({ root, path, version, actual, toggle, onSize }: ImageViewProps) {
  const { url, error } = useBlobUrl(root, path, version, mimeOf(path));
  if (error) return <div className="flex h-full items-center justify-center text-sm text-red-600">{error}</div>;
  if (!url) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  return (
    <div data-testid="image-view" className={`h-full ${actual ? "overflow-auto" : "flex items-center justify-center overflow-hidden p-4"}`} onClick={toggle}>
      <img
        src={url}
        alt={path.slice(path.lastIndexOf("/") + 1)}
        className={actual ? "max-w-none" : "max-h-full max-w-full object-contain"}
        onLoad={(e) => onSize({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
        onError={() => onSize()}
      />
    </div>
  );
}
