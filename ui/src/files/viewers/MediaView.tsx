/** Audio and video, played from an object URL of the file's bytes. */
import { Spinner } from "../../lib/primitives";
import { AUDIO_EXTENSIONS } from "../registry";
import { mimeOf, useBlobUrl } from "./blob";

export interface MediaViewProps {
  root: string;
  path: string;
  version: number;
  onInfo: (info?: { duration?: number; width?: number; height?: number }) => void;
}

export default function MediaView({ root, path, version, onInfo }: MediaViewProps) {
  const { url, error } = useBlobUrl(root, path, version, mimeOf(path));
  const audio = AUDIO_EXTENSIONS.has(path.slice(path.lastIndexOf(".") + 1).toLowerCase());
  if (error) return <div className="flex h-full items-center justify-center text-sm text-red-600">{error}</div>;
  if (!url) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  const loaded = (e: { currentTarget: HTMLMediaElement }) => {
    const el = e.currentTarget;
    const video = el instanceof HTMLVideoElement ? el : null;
    onInfo({
      ...(Number.isFinite(el.duration) ? { duration: el.duration } : {}),
      ...(video && video.videoWidth ? { width: video.videoWidth, height: video.videoHeight } : {}),
    });
  };
  return (
    <div data-testid="media-view" className="flex h-full items-center justify-center p-4">
      {audio ? <audio src={url} controls onLoadedMetadata={loaded} /> : <video src={url} controls className="max-h-full max-w-full" onLoadedMetadata={loaded} />}
    </div>
  );
}
