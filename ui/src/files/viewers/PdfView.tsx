/** The PDF viewer: pages in one virtual column, drawn by the shared engine at the display's pixel ratio. */
import { useVirtualizer } from "@tanstack/react-virtual";
import type { PDFDocumentProxy, PDFPageProxy, RenderTask } from "pdfjs-dist";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Spinner } from "../../lib/primitives";
import { backend } from "../../native";
import { useLinkHandler } from "../../shell/links/links";
import { errorText } from "../../shell/stores/ui";
import { openPdf, safeLinkUrl } from "../render/pdf";

const SLOT_GAP = 12;
const MARGIN = 16;

export interface PdfInfo {
  pages: number;
  page: number;
  scale: number;
}

export interface PdfViewProps {
  root: string;
  path: string;
  version: number;
  zoom: "width" | number;
  initialPage?: number;
  onInfo: (info: PdfInfo | null) => void;
  initialRect?: { width: number; height: number };
}

type Loaded = { doc: PDFDocumentProxy; size: { width: number; height: number } };

export default function PdfView({ root, path, version, zoom, initialPage, onInfo, initialRect }: PdfViewProps) {
  const [state, setState] = useState<{ loaded?: Loaded; error?: string } | null>(null);
  useEffect(() => {
    let live = true;
    let close: (() => void) | null = null;
    setState(null);
    (async () => {
      const bytes = await backend.readBytes(root, path);
      if (!live) return;
      const opened = await openPdf(bytes);
      close = opened.close;
      if (!live) return opened.close();
      const first = await opened.doc.getPage(1);
      const vp = first.getViewport({ scale: 1 });
      if (live) setState({ loaded: { doc: opened.doc, size: { width: vp.width, height: vp.height } } });
    })().catch((e) => live && setState({ error: errorText(e) }));
    return () => {
      live = false;
      close?.();
    };
  }, [root, path, version]);
  if (state?.error !== undefined)
    return <div className="flex h-full items-center justify-center p-4 text-sm text-red-600">Cannot open this PDF: {state.error}</div>;
  if (!state?.loaded) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  return <Pages loaded={state.loaded} zoom={zoom} initialPage={initialPage} onInfo={onInfo} initialRect={initialRect} />;
}

function Pages({ loaded, zoom, initialPage, onInfo, initialRect }: { loaded: Loaded } & Pick<PdfViewProps, "zoom" | "initialPage" | "onInfo" | "initialRect">) {
  const { doc, size } = loaded;
  const scroller = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(initialRect?.width ?? 0);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    setWidth(el.clientWidth);
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const scale = zoom === "width" ? Math.max(0.1, ((width || 800) - 32) / size.width) : zoom;
  const slot = size.height * scale + SLOT_GAP;
  const virtual = useVirtualizer({
    count: doc.numPages,
    getScrollElement: () => scroller.current,
    estimateSize: () => slot,
    overscan: 2,
    paddingStart: MARGIN,
    paddingEnd: MARGIN,
    initialRect: initialRect ?? { width: 800, height: 600 },
    initialOffset: Math.max(0, (initialPage ?? 1) - 1) * slot,
  });
  // The position is kept as a fraction of a slot, so a new scale shows the same place.
  const fraction = useRef(Math.max(0, (initialPage ?? 1) - 1));
  const lastSlot = useRef(slot);
  useLayoutEffect(() => {
    if (lastSlot.current === slot) return;
    lastSlot.current = slot;
    virtual.measure();
    scroller.current?.scrollTo({ top: fraction.current * slot });
  }, [slot, virtual]);
  const [scrollTop, setScrollTop] = useState(0);
  const items = virtual.getVirtualItems();
  const current = (items.find((it) => it.end > scrollTop + 1)?.index ?? 0) + 1;
  const onInfoRef = useRef(onInfo);
  onInfoRef.current = onInfo;
  useEffect(() => onInfoRef.current({ pages: doc.numPages, page: current, scale }), [doc, current, scale]);
  // Every page's links go through the interface's link handler: its gestures, tooltips and toasts.
  const { bind } = useLinkHandler("pdf");
  return (
    <div
      ref={scroller}
      data-testid="pdf-view"
      {...bind}
      className="h-full overflow-auto bg-neutral-200"
      onScroll={(e) => {
        const top = e.currentTarget.scrollTop;
        fraction.current = top / slot;
        setScrollTop(top);
      }}
    >
      <div style={{ height: virtual.getTotalSize(), minWidth: size.width * scale + 32, position: "relative" }}>
        {items.map((it) => (
          <div key={it.key} className="absolute left-0 right-0 flex justify-center" style={{ top: it.start, height: slot }}>
            <Page doc={doc} number={it.index + 1} scale={scale} size={size} />
          </div>
        ))}
      </div>
    </div>
  );
}

function Page({ doc, number, scale, size }: { doc: PDFDocumentProxy; number: number; scale: number; size: { width: number; height: number } }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [links, setLinks] = useState<{ url: string; rect: [number, number, number, number] }[]>([]);
  const [pageSize, setPageSize] = useState<{ width: number; height: number }>({ width: size.width * scale, height: size.height * scale });
  useEffect(() => {
    let live = true;
    let task: RenderTask | null = null;
    let page: PDFPageProxy | null = null;
    (async () => {
      page = await doc.getPage(number);
      if (!live) return;
      const viewport = page.getViewport({ scale });
      setPageSize({ width: viewport.width, height: viewport.height });
      const el = canvas.current;
      if (!el) return;
      const ratio = window.devicePixelRatio || 1;
      el.width = Math.floor(viewport.width * ratio);
      el.height = Math.floor(viewport.height * ratio);
      el.style.width = `${viewport.width}px`;
      el.style.height = `${viewport.height}px`;
      task = page.render({ canvas: el, viewport, transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : undefined });
      await task.promise;
      const annotations = await page.getAnnotations({ intent: "display" });
      if (!live) return;
      const found: { url: string; rect: [number, number, number, number] }[] = [];
      for (const a of annotations as { subtype?: string; url?: string; unsafeUrl?: string; rect?: number[] }[]) {
        if (a.subtype !== "Link" || !a.rect) continue;
        const url = safeLinkUrl(a.url ?? a.unsafeUrl);
        if (!url) continue;
        const r = viewport.convertToViewportRectangle(a.rect);
        found.push({ url, rect: [Math.min(r[0], r[2]), Math.min(r[1], r[3]), Math.abs(r[2] - r[0]), Math.abs(r[3] - r[1])] });
      }
      setLinks(found);
    })().catch(() => {
      // A cancelled or failed page stays blank; the others still draw.
    });
    return () => {
      live = false;
      task?.cancel();
      page?.cleanup();
    };
  }, [doc, number, scale]);
  return (
    <div className="relative bg-white shadow" style={{ width: pageSize.width, height: pageSize.height }}>
      <canvas ref={canvas} aria-label={`Page ${number}`} />
      {links.map((l, i) => (
        <a
          key={i}
          href={l.url}
          data-pdf-link=""
          className="absolute"
          style={{ left: l.rect[0], top: l.rect[1], width: l.rect[2], height: l.rect[3] }}
        />
      ))}
    </div>
  );
}
