/// <reference lib="webworker" />
// The drawing parser ("kivo-dxf"): a large drawing is parsed and flattened here,
// never on the interface thread.
import { buildDrawing, dxfText, DrawingError } from "./drawing";

self.onmessage = (e: MessageEvent<{ id: number; bytes: ArrayBuffer }>) => {
  const { id, bytes } = e.data;
  try {
    const drawing = buildDrawing(dxfText(new Uint8Array(bytes)));
    (self as unknown as Worker).postMessage({ id, drawing });
  } catch (err) {
    const objects = err instanceof DrawingError ? err.objects : undefined;
    (self as unknown as Worker).postMessage({ id, error: err instanceof Error ? err.message : String(err), objects });
  }
};
