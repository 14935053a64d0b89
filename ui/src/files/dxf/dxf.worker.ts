/// <reference lib="webworker" />
// The drawing parser ("kivo-dxf"): a large drawing is scanned, parsed and flattened here,
// never on the interface thread. A drawing with too many objects is refused by the scan,
// before anything is built.
import { buildDrawing, dxfText, scanDxf, DrawingError, DXF_MAX_OBJECTS } from "./drawing";

self.onmessage = (e: MessageEvent<{ id: number; bytes: ArrayBuffer }>) => {
  const { id, bytes } = e.data;
  try {
    const scan = scanDxf(dxfText(new Uint8Array(bytes)));
    if (scan.objects > DXF_MAX_OBJECTS) throw new DrawingError("too many objects", scan.objects);
    const drawing = buildDrawing(scan.text);
    (self as unknown as Worker).postMessage({ id, drawing });
  } catch (err) {
    const objects = err instanceof DrawingError ? err.objects : undefined;
    (self as unknown as Worker).postMessage({ id, error: err instanceof Error ? err.message : String(err), objects });
  }
};
