/**
 * The PDF engine (pdf.js), loaded on first use. One module worker, "kivo-pdf", parses
 * every open document; scripts in documents never run (no eval, no XFA forms).
 */
import type { PDFDocumentProxy } from "pdfjs-dist";

type PdfJs = typeof import("pdfjs-dist/legacy/build/pdf.mjs");

let engine: Promise<PdfJs> | null = null;
let worker: Worker | null = null;
let ensureWorker: (() => void) | null = null;

function loadEngine(): Promise<PdfJs> {
  engine ??= Promise.all([import("pdfjs-dist/legacy/build/pdf.mjs"), import("pdfjs-dist/legacy/build/pdf.worker.min.mjs?url")]).then(([pdfjs, workerUrl]) => {
    ensureWorker = () => {
      if (worker) return;
      worker = new Worker(workerUrl.default, { type: "module", name: "kivo-pdf" });
      // A worker that dies is made again for the next document.
      worker.addEventListener("error", () => {
        worker = null;
      });
      pdfjs.GlobalWorkerOptions.workerPort = worker;
    };
    ensureWorker();
    return pdfjs;
  });
  // A failed load is tried again on the next use.
  engine.catch(() => (engine = null));
  return engine;
}

const dataUrl = (folder: string) => new URL(`pdfjs/${folder}/`, document.baseURI).href;

/** Opens a document from (a copy of) its bytes. `close` ends its loading task and frees it. */
export async function openPdf(bytes: Uint8Array): Promise<{ doc: PDFDocumentProxy; close: () => void }> {
  const pdfjs = await loadEngine();
  ensureWorker?.();
  const task = pdfjs.getDocument({
    data: bytes.slice(),
    isEvalSupported: false,
    enableXfa: false,
    disableWorkerRendering: true,
    disableRange: true,
    disableStream: true,
    disableAutoFetch: true,
    cMapPacked: true,
    cMapUrl: dataUrl("cmaps"),
    standardFontDataUrl: dataUrl("standard_fonts"),
    wasmUrl: dataUrl("wasm"),
    iccUrl: dataUrl("iccs"),
  } as Parameters<PdfJs["getDocument"]>[0]);
  const close = () => void task.destroy().catch(() => {});
  try {
    return { doc: await task.promise, close };
  } catch (e) {
    close();
    throw e;
  }
}

/** A link target worth making clickable: only web addresses. */
export function safeLinkUrl(value: unknown): string | null {
  if (typeof value !== "string") return null;
  try {
    const u = new URL(value);
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}
