/**
 * Audio and video, streamed from the back end's loopback media server (the web view cannot
 * play from the application's own schemes), or from an object URL of the file's bytes when
 * that server cannot be had. The view takes the keyboard: Space plays and
 * pauses, the arrows move five seconds.
 */
import { useRef, useState, type KeyboardEvent } from "react";
import { Spinner } from "../../lib/primitives";
import { backend } from "../../native";
import { AUDIO_EXTENSIONS } from "../registry";
import { mimeOf, useMediaUrl } from "./blob";

export interface MediaViewProps {
  root: string;
  path: string;
  version: number;
  onInfo: (info?: { duration?: number; width?: number; height?: number } | null) => void;
}

/** The media element's ready state once its length and size may be read. */
const HAVE_METADATA = 1;

/** How far the arrow keys move the playhead. */
export const SEEK_STEP_S = 5;

export function isAudio(path: string): boolean {
  return AUDIO_EXTENSIONS.has(path.slice(path.lastIndexOf(".") + 1).toLowerCase());
}

/** The playhead after an arrow key, kept inside the media. */
export function seekTarget(current: number, duration: number, dir: 1 | -1): number {
  const end = Number.isFinite(duration) && duration > 0 ? duration : Infinity;
  return Math.min(end, Math.max(0, current + dir * SEEK_STEP_S));
}

export default function MediaView({ root, path, version, onInfo }: MediaViewProps) {
  const { url, error } = useMediaUrl(root, path, version, mimeOf(path));
  const [failed, setFailed] = useState(false);
  const player = useRef<HTMLMediaElement | null>(null);
  const audio = isAudio(path);
  const name = path.slice(path.lastIndexOf("/") + 1);
  if (error || failed) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-sm">
        <div className="font-semibold">{name}</div>
        <div className="text-muted">{error ?? "This format can't be played here."}</div>
        <button type="button" className="rounded border px-2 py-1" onClick={() => void backend.openInEditor(root, path, "system").catch(() => {})}>
          Open in default app
        </button>
      </div>
    );
  }
  if (!url) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  // The player may learn the length and the picture's size after it has announced its
  // metadata (a stream's length, or the size from the decoder's first caps): each change
  // after that is shown too, or the status line would keep what the first announcement held.
  const loaded = (e: { currentTarget: HTMLMediaElement }) => {
    const el = e.currentTarget;
    if (el.readyState < HAVE_METADATA) return;
    const video = el instanceof HTMLVideoElement ? el : null;
    onInfo({
      ...(Number.isFinite(el.duration) ? { duration: el.duration } : {}),
      ...(video && video.videoWidth ? { width: video.videoWidth, height: video.videoHeight } : {}),
    });
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const el = player.current;
    if (!el || e.target !== e.currentTarget || e.metaKey || e.ctrlKey || e.altKey) return;
    if (e.key === " ") {
      e.preventDefault();
      if (el.paused) void el.play().catch(() => {});
      else el.pause();
    } else if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
      e.preventDefault();
      el.currentTime = seekTarget(el.currentTime, el.duration, e.key === "ArrowRight" ? 1 : -1);
    }
  };
  const failedToPlay = () => {
    setFailed(true);
    onInfo(null);
  };
  return (
    <div
      data-testid="media-view"
      tabIndex={0}
      aria-label={`${audio ? "Audio" : "Video"}: ${name}`}
      className={`flex h-full flex-col items-center justify-center gap-3 outline-none ${audio ? "p-4" : "bg-black"}`}
      onKeyDown={onKey}
    >
      {audio ? (
        <>
          <div className="text-5xl text-muted" aria-hidden="true">
            ♫
          </div>
          <div className="text-sm font-semibold">{name}</div>
          <audio ref={(el) => void (player.current = el)} src={url} controls preload="metadata" onLoadedMetadata={loaded} onDurationChange={loaded} onError={failedToPlay} />
        </>
      ) : (
        <video ref={(el) => void (player.current = el)} src={url} controls playsInline preload="metadata" className="max-h-full max-w-full" onLoadedMetadata={loaded} onDurationChange={loaded} onResize={loaded} onError={failedToPlay} />
      )}
    </div>
  );
}
