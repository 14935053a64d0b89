/**
 * The first step of showing a drawing: its bytes scanned in the drawing worker, which is then
 * the engine's worker for the load that follows. The worker ends when the caller aborts, so
 * neither the scan nor the parse outlives the view that asked for it.
 */
import type { ScanReply } from "./dxf.worker";

export type Scanned =
  | { kind: "ok"; bytes: Uint8Array; objects: number; worker: Worker }
  | { kind: "too-complex"; objects: number }
  | { kind: "failed"; message: string };

export function scanInWorker(bytes: Uint8Array, signal: AbortSignal): Promise<Scanned> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve({ kind: "failed", message: "cancelled" });
    const worker = new Worker(new URL("./dxf.worker.ts", import.meta.url), { type: "module", name: "kivo-dxf" });
    let handed = false;
    const end = (result: Scanned) => {
      worker.onmessage = null;
      worker.onerror = null;
      if (!handed) worker.terminate();
      resolve(result);
    };
    // Also once handed over: whoever took it may be waiting on it when the view goes.
    signal.addEventListener("abort", () => {
      worker.terminate();
      end({ kind: "failed", message: "cancelled" });
    }, { once: true });
    worker.onmessage = (e: MessageEvent<ScanReply>) => {
      const r = e.data;
      if (r.bytes) {
        handed = true;
        end({ kind: "ok", bytes: new Uint8Array(r.bytes), objects: r.objects, worker });
      } else if (r.error !== undefined) end({ kind: "failed", message: r.error });
      else end({ kind: "too-complex", objects: r.objects });
    };
    worker.onerror = () => end({ kind: "failed", message: "the drawing worker stopped" });
    const copy = bytes.slice().buffer;
    worker.postMessage({ scan: copy }, [copy]);
  });
}
