/// <reference lib="webworker" />
// The drawing worker ("kivo-dxf"). Its first message is the drawing's bytes: they are scanned
// here, off the interface thread, and either refused (too many objects, blocks nested too deep) or answered bounded
// (every declared count no larger than what follows it). The same worker then serves the
// drawing engine, which parses and prepares the scene in it.
import { DxfViewer } from "dxf-viewer";
import { dxfText, scanDxf, DXF_MAX_OBJECTS, TOO_DEEP_TEXT } from "./drawing";

export type ScanReply = { objects: number; bytes?: ArrayBuffer; error?: string };

self.onmessage = (e: MessageEvent<{ scan: ArrayBuffer }>) => {
  const post = (reply: ScanReply, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(reply, transfer);
  try {
    const scan = scanDxf(dxfText(new Uint8Array(e.data.scan)));
    if (scan.objects > DXF_MAX_OBJECTS) {
      post({ objects: scan.objects });
      return;
    }
    if (scan.tooDeep) {
      post({ objects: scan.objects, error: TOO_DEEP_TEXT });
      return;
    }
    const bytes = new TextEncoder().encode(scan.text).buffer as ArrayBuffer;
    // From here on the engine answers the messages.
    DxfViewer.SetupWorker();
    post({ objects: scan.objects, bytes }, [bytes]);
  } catch (err) {
    post({ objects: 0, error: err instanceof Error ? err.message : String(err) });
  }
};
