/**
 * The system's preview of a file it knows how to draw (slides, raw photos, CAD), asked
 * of the back end as a thumbnail of a size class. Where the system has no such service
 * the view says so at once, without asking.
 */
import { useEffect, useRef, useState } from "react";
import { Spinner } from "../../lib/primitives";
import { backend, NOT_AVAILABLE_TEXT, platformCaps } from "../../native";
import SystemButtons from "../components/SystemButtons";
import { errorText } from "../../shell/stores/ui";

/** Thumbnail sizes asked of the system; a view asks for the first at least as large as it needs. */
export const SIZE_CLASSES = [256, 512, 1024, 2048] as const;
/** Previews kept; the oldest goes first and its image is released. */
export const QUICKLOOK_CACHE_MAX = 60;

export function sizeClass(px: number): number {
  return SIZE_CLASSES.find((c) => c >= px) ?? 2048;
}

export type Preview = { kind: "image"; url: string } | { kind: "none" } | { kind: "error"; message: string };

const cache = new Map<string, Promise<Preview>>();

function remember(key: string, p: Promise<Preview>): Promise<Preview> {
  cache.set(key, p);
  while (cache.size > QUICKLOOK_CACHE_MAX) {
    const [oldest, value] = cache.entries().next().value as [string, Promise<Preview>];
    cache.delete(oldest);
    void value.then((v) => v.kind === "image" && URL.revokeObjectURL(v.url));
  }
  return p;
}

/** The preview of a file at a size class, shared by every view that asks for the same. */
export function quickLook(root: string, path: string, version: number, size: number): Promise<Preview> {
  const key = `${root}//${path}#${version}#${size}`;
  const hit = cache.get(key);
  if (hit) {
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  }
  if (!platformCaps().quickLook) return remember(key, Promise.resolve({ kind: "error", message: `${NOT_AVAILABLE_TEXT}. Open it in its default app.` }));
  return remember(
    key,
    backend.thumbnail(root, path, size).then(
      (bytes): Preview => (bytes && bytes.byteLength > 0 ? { kind: "image", url: URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: "image/png" })) } : { kind: "none" }),
      (e: unknown): Preview => ({ kind: "error", message: errorText(e) }),
    ),
  );
}

/** The line under a settled preview that has no image. */
export function quickLookStatus(p: Exclude<Preview, { kind: "image" }>): string {
  if (p.kind === "none") return "No preview for this file type.";
  return p.message.startsWith(NOT_AVAILABLE_TEXT) ? `Preview: ${p.message}` : `No preview: ${p.message}`;
}

export interface QuickLookViewProps {
  root: string;
  path: string;
  version?: number;
}

export default function QuickLookView({ root, path, version = 0 }: QuickLookViewProps) {
  const box = useRef<HTMLDivElement>(null);
  const [preview, setPreview] = useState<{ key: string; value: Preview } | null>(null);
  const [size, setSize] = useState<number | null>(null);
  useEffect(() => {
    const el = box.current;
    const dpr = typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1;
    setSize(sizeClass(Math.max(el?.clientWidth ?? 0, el?.clientHeight ?? 0, 512) * dpr));
  }, []);
  const key = size === null ? null : `${root}//${path}#${version}#${size}`;
  useEffect(() => {
    if (key === null || size === null) return;
    let live = true;
    void quickLook(root, path, version, size).then((value) => live && setPreview({ key, value }));
    return () => {
      live = false;
    };
  }, [key, root, path, version, size]);
  const name = path.slice(path.lastIndexOf("/") + 1);
  const shown = preview && preview.key === key ? preview.value : null;
  return (
    <div ref={box} data-testid="quicklook-view" className="flex h-full flex-col items-center justify-center gap-2 p-4 text-sm">
      {shown === null ? (
        <Spinner />
      ) : shown.kind === "image" ? (
        <img src={shown.url} alt={name} className="max-h-full max-w-full min-h-0 object-contain" />
      ) : (
        <>
          <div className="text-4xl text-muted" aria-hidden="true">
            ▤
          </div>
          <div className="font-semibold" title={path}>
            {name}
          </div>
          <div className="text-muted" data-testid="quicklook-status">
            {quickLookStatus(shown)}
          </div>
        </>
      )}
      {shown !== null ? (
        <div className="flex gap-2">
          <SystemButtons root={root} path={path} />
        </div>
      ) : null}
    </div>
  );
}
