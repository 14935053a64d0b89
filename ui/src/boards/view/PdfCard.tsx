// The first page of a PDF file card, drawn by pdf.js into an image. Renders
// run two at a time and are cached by file, version and pixel width.

import { useEffect, useState } from "react";
import { backend } from "../../native";
import { Placeholder } from "./FileBodies";

export const PDF_CARD_MAX_BYTES = 30 * 1024 * 1024;
const CACHE_MAX = 64;
const RUNNING_MAX = 2;

const cache = new Map<string, string>();
const waiting: (() => void)[] = [];
let running = 0;

export function clearPdfCardCache(): void {
  cache.clear();
}

export function pdfCardStats(): { running: number; waiting: number; cached: number } {
  return { running, waiting: waiting.length, cached: cache.size };
}

async function slot<T>(job: () => Promise<T>): Promise<T> {
  if (running >= RUNNING_MAX) await new Promise<void>((resolve) => waiting.push(resolve));
  running++;
  try {
    return await job();
  } finally {
    running--;
    waiting.shift()?.();
  }
}

type PdfJs = typeof import("pdfjs-dist");
let pdfjs: Promise<PdfJs> | null = null;

function loadPdfJs(): Promise<PdfJs> {
  pdfjs ??= Promise.all([import("pdfjs-dist"), import("pdfjs-dist/build/pdf.worker.min.mjs?url")]).then(([lib, worker]) => {
    lib.GlobalWorkerOptions.workerSrc = worker.default;
    return lib;
  });
  pdfjs.catch(() => {
    pdfjs = null;
  });
  return pdfjs;
}

async function renderFirstPage(root: string, path: string, pixelWidth: number): Promise<string> {
  const lib = await loadPdfJs();
  const data = await backend.readBytes(root, path, PDF_CARD_MAX_BYTES, { noDownload: true });
  const doc = await lib.getDocument({ data, isEvalSupported: false, enableXfa: false }).promise;
  try {
    const page = await doc.getPage(1);
    const base = page.getViewport({ scale: 1 });
    const viewport = page.getViewport({ scale: pixelWidth / base.width });
    const canvas = document.createElement("canvas");
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("no canvas");
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    await page.render({ canvas, canvasContext: ctx, viewport }).promise;
    return canvas.toDataURL("image/png");
  } finally {
    void doc.destroy();
  }
}

export function PdfCard({ root, path, size, width, version = "" }: { root: string; path: string; size: number | null; width: number; version?: string }) {
  const pixelWidth = Math.round(Math.max(160, Math.ceil(width / 160) * 160) * (window.devicePixelRatio || 1));
  const key = `${root}//${path}#${version}@${pixelWidth}`;
  const [state, setState] = useState<{ key: string; src?: string; failed?: boolean } | null>(() => (cache.has(key) ? { key, src: cache.get(key) } : null));
  const tooLarge = size !== null && size > PDF_CARD_MAX_BYTES;
  useEffect(() => {
    if (tooLarge || size === null) return;
    const hit = cache.get(key);
    if (hit) {
      setState({ key, src: hit });
      return;
    }
    let alive = true;
    void slot(() => renderFirstPage(root, path, pixelWidth)).then(
      (src) => {
        cache.set(key, src);
        if (cache.size > CACHE_MAX) cache.delete(cache.keys().next().value as string);
        if (alive) setState({ key, src });
      },
      () => {
        if (alive) setState({ key, failed: true });
      },
    );
    return () => {
      alive = false;
    };
  }, [key, root, path, pixelWidth, tooLarge, size]);
  if (tooLarge) return <Placeholder root={root} file={path} message="Large PDF — open it to view" />;
  const shown = state && state.key === key ? state : null;
  return (
    <div data-testid="pdf-card" className="h-full w-full overflow-hidden" style={{ background: "#ffffff" }}>
      {shown?.src ? (
        <img src={shown.src} alt="Page 1" draggable={false} className="block w-full" style={{ objectPosition: "top" }} />
      ) : shown?.failed ? (
        <div className="p-3" style={{ color: "#58606b" }}>Cannot render this PDF</div>
      ) : (
        <div aria-label="Page 1" className="m-3 h-3/4 animate-pulse rounded" style={{ background: "#eef0f3" }} />
      )}
    </div>
  );
}
