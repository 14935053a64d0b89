// Cards for files that need one of the files app's viewers: notebooks,
// spreadsheets, fonts, the system thumbnail of documents and videos, and 3D
// models and drawings (a picture, or the live viewer on demand). Loaded only
// when a board shows such a card.

import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { backend } from "../../native";
import { Spinner } from "../../lib/primitives";
import { useTheme } from "../../shell/window/theme";
import { useFileText } from "../../shell/stores/fileText";
import { loadDxfView, loadFontCard, loadMeshView, loadNotebookView, loadSheetCard, type Sniff } from "../../files";
import { baseName } from "../refs";
import { Placeholder, Skeleton } from "./FileBodies";
import { formatBytes, snapshotQueue, SNAPSHOT_PX, type ModelKind } from "./snapshots";

const NotebookView = lazy(loadNotebookView);
const SheetPreview = lazy(loadSheetCard);
const FontPreview = lazy(loadFontCard);
const MeshView = lazy(loadMeshView);
const DxfView = lazy(loadDxfView);

/** Notebooks above this size are not parsed for a card. */
export const CARD_NOTEBOOK_BYTES = 5 * 1024 * 1024;
/** A notebook card shows its first cells only. */
export const CARD_NOTEBOOK_CELLS = 6;

const ONLINE_ONLY = "In the cloud — not downloaded";

/** An object address for a PNG, let go when the card stops showing it. */
function useBlobUrl(blob: Blob | null): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!blob) return setUrl(null);
    const u = URL.createObjectURL(blob);
    setUrl(u);
    return () => URL.revokeObjectURL(u);
  }, [blob]);
  return url;
}

/** The system's thumbnail of a file: undefined while asking, null when it has none. */
function useSystemThumbnail(root: string, path: string, version: string, px: number): Blob | null | undefined {
  const [state, setState] = useState<{ key: string; png: Blob | null } | null>(null);
  const key = `${root}//${path}#${version}#${px}`;
  useEffect(() => {
    let alive = true;
    backend.thumbnail(root, path, px).then(
      (bytes) => alive && setState({ key, png: bytes && bytes.length > 0 ? new Blob([bytes as BlobPart], { type: "image/png" }) : null }),
      () => alive && setState({ key, png: null }),
    );
    return () => {
      alive = false;
    };
  }, [root, path, px, key]);
  return state?.key === key ? state.png : undefined;
}

function ThumbImage({ png, path }: { png: Blob; path: string }) {
  const url = useBlobUrl(png);
  return (
    <div data-testid="quicklook-card" className="flex h-full w-full items-center justify-center overflow-hidden">
      {url && <img src={url} alt={baseName(path)} draggable={false} className="h-full w-full object-contain" />}
    </div>
  );
}

export function SystemThumbCard({ root, path, version }: { root: string; path: string; version: string }) {
  const png = useSystemThumbnail(root, path, version, SNAPSHOT_PX);
  if (png === undefined) return <Skeleton />;
  if (png === null) return <Placeholder root={root} file={path} message="No preview for this file" />;
  return <ThumbImage png={png} path={path} />;
}

export function NotebookCard({ root, path, size }: { root: string; path: string; size: number }) {
  const big = size > CARD_NOTEBOOK_BYTES;
  const t = useFileText(big ? null : root, big ? null : path, { noDownload: true });
  if (big) return <Placeholder root={root} file={path} message="Large notebook — open it to view" />;
  if (t.error !== undefined) return <Placeholder root={root} file={path} message={t.error.startsWith("dataless") ? ONLINE_ONLY : t.error} />;
  if (t.text === undefined) return <Skeleton />;
  return (
    <div data-scroll="" data-testid="notebook-card" className="h-full overflow-auto">
      <Suspense fallback={<Skeleton />}>
        <NotebookView text={t.text} root={root} path={path} limit={CARD_NOTEBOOK_CELLS} />
      </Suspense>
    </div>
  );
}

const centred = (
  <div className="flex h-full items-center justify-center">
    <Spinner />
  </div>
);

export function SheetCard({ root, path, sniff }: { root: string; path: string; sniff: Sniff }) {
  return (
    <div data-scroll="" data-testid="sheet-card" className="h-full overflow-hidden">
      <Suspense fallback={<Skeleton />}>
        <SheetPreview root={root} path={path} sniff={sniff} />
      </Suspense>
    </div>
  );
}

export function FontCard({ root, path, version }: { root: string; path: string; version: number }) {
  return (
    <Suspense fallback={<Skeleton />}>
      <FontPreview root={root} path={path} version={version} />
    </Suspense>
  );
}

export interface ModelCardProps {
  root: string;
  path: string;
  kind: ModelKind;
  size: number;
  /** Changes whenever the file's content does. */
  version?: string;
  active: boolean;
  live: boolean;
}

/** Keeps wheel and gesture events of the live viewer away from the board around it. */
function useOwnWheel(ref: React.RefObject<HTMLElement | null>, on: boolean): void {
  useEffect(() => {
    const el = ref.current;
    if (!on || !el) return;
    const stop = (e: Event) => e.stopPropagation();
    const names = ["wheel", "gesturestart", "gesturechange", "gestureend"];
    for (const n of names) el.addEventListener(n, stop, { passive: true });
    return () => {
      for (const n of names) el.removeEventListener(n, stop);
    };
  }, [ref, on]);
}

export function ModelCard({ root, path, kind, size, version = "", active, live }: ModelCardProps) {
  const dark = useTheme((s) => s.resolved) === "dark";
  const system = useSystemThumbnail(root, path, version, SNAPSHOT_PX);
  const [snap, setSnap] = useState<{ key: string; png: Blob | null } | null>(null);
  const snapKey = `${kind}:${root}//${path}#${size}#${version}#${dark}`;
  const wantSnapshot = system === null;
  useEffect(() => {
    if (!wantSnapshot) return;
    let alive = true;
    const leave = snapshotQueue().request({ kind, root, path, size, version, dark }, (png) => alive && setSnap({ key: snapKey, png }));
    return () => {
      alive = false;
      leave();
    };
  }, [wantSnapshot, kind, root, path, size, version, dark, snapKey]);
  const snapshot = snap?.key === snapKey ? snap.png : undefined;
  const url = useBlobUrl(snapshot ?? null);
  const [interacting, setInteracting] = useState(false);
  const canInteract = active && live;
  useEffect(() => {
    if (!canInteract) setInteracting(false);
  }, [canInteract]);
  const liveBox = useRef<HTMLDivElement>(null);
  useOwnWheel(liveBox, interacting);

  const ext = kind === "dxf" ? "DXF" : (path.includes(".") ? path.slice(path.lastIndexOf(".") + 1) : "").toUpperCase();
  let picture: React.ReactNode;
  if (system) picture = <ThumbImage png={system} path={path} />;
  // A picture that has arrived but has no address yet is still on its way: the placeholder
  // would flash for a frame before it, longer on a busy machine.
  else if (system === undefined || (wantSnapshot && snapshot === undefined) || (snapshot && !url))
    picture = (
      <div data-testid="model-card-pending" className="flex h-full items-center justify-center">
        <Spinner />
      </div>
    );
  else if (snapshot && url) picture = <img data-testid="model-snapshot" src={url} alt={baseName(path)} draggable={false} className="h-full w-full object-contain" />;
  else picture = <Placeholder root={root} file={path} message={`${ext} · ${formatBytes(size)}`} />;

  const btn = "absolute right-1 top-1 rounded-md px-2 py-0.5 text-[12px]";
  const btnStyle = { background: "rgb(var(--panel))", border: "1px solid rgb(var(--line))", color: "rgb(var(--fg))" };
  const viewVersion = Number.parseInt(version, 10) || 0;
  return (
    <div data-testid="model-card" className="relative h-full w-full overflow-hidden">
      {interacting ? (
        <div ref={liveBox} data-testid="model-card-live" data-no-drag="" className="absolute inset-0">
          <Suspense fallback={centred}>
            {kind === "mesh" ? <MeshView root={root} path={path} version={viewVersion} onInfo={() => {}} /> : <DxfView root={root} path={path} version={viewVersion} onInfo={() => {}} />}
          </Suspense>
          <button type="button" data-no-drag="" title="Stop interacting" className={btn} style={btnStyle} onClick={() => setInteracting(false)}>
            Stop interacting
          </button>
        </div>
      ) : (
        <>
          {picture}
          {canInteract && (
            <button type="button" data-no-drag="" className={btn} style={btnStyle} onClick={() => setInteracting(true)}>
              Interact
            </button>
          )}
        </>
      )}
    </div>
  );
}
