/**
 * The drawing scene: the DXF engine drawing over WebGL in a host element, with its layers,
 * its fit and a still of its last frame. The drawing is handed over as an object URL of
 * bytes the scan has already bounded.
 */
import { DxfViewer } from "dxf-viewer";
import { Color, WebGLRenderer } from "three";
import interCyrillic from "@fontsource/inter/files/inter-cyrillic-400-normal.woff?url";
import interLatin from "@fontsource/inter/files/inter-latin-400-normal.woff?url";
import interLatinExt from "@fontsource/inter/files/inter-latin-ext-400-normal.woff?url";
import symbols from "@fontsource/noto-sans-symbols/files/noto-sans-symbols-symbols-400-normal.woff?url";
import { DXF_MAX_OBJECTS } from "./drawing";
import { canvasStill } from "../mesh/budget";

export { DXF_MAX_OBJECTS };

/** The faces texts are drawn with, in the order the engine looks for a character. */
const FONTS = [interLatin, interLatinExt, interCyrillic, symbols];
const DARK_BACKGROUND = 0x16181d;
const LIGHT_BACKGROUND = 0xffffff;
/** More pixels than this per point cost memory and time and show nothing more. */
const MAX_PIXEL_RATIO = 2;
export const NO_WEBGL = "WebGL is not available";

export interface DxfLayer {
  name: string;
  displayName: string;
  color: number;
  visible: boolean;
}

export interface DxfScene {
  readonly canvas: HTMLCanvasElement | null;
  /** Draws the drawing at `url`; `worker` is the engine's parse worker, made for this load. */
  load(url: string, worker?: Worker): Promise<{ warnings: string[]; objects: number }>;
  layers(): DxfLayer[];
  showLayer(name: string, visible: boolean): void;
  fit(): void;
  /** The last frame as a PNG image, or null. */
  still(): string | null;
  dispose(): void;
}

/** The bytes of a drawing as an object URL for the engine, with the diameter code as its sign. */
export function dxfBlobUrl(bytes: Uint8Array): string {
  return URL.createObjectURL(new Blob([withDiameterSign(bytes) as BlobPart], { type: "application/dxf" }));
}

const PERCENT = 0x25;
const DIAMETER = new TextEncoder().encode("\\U+2300");

/** The bytes with every "%%c" or "%%C" replaced by the engine's escape of the diameter sign. */
export function withDiameterSign(bytes: Uint8Array): Uint8Array {
  const at: number[] = [];
  for (let i = bytes.indexOf(PERCENT); i >= 0 && i + 2 < bytes.length; i = bytes.indexOf(PERCENT, i + 1)) {
    if (bytes[i + 1] === PERCENT && (bytes[i + 2] === 0x63 || bytes[i + 2] === 0x43)) {
      at.push(i);
      i += 2;
    }
  }
  if (at.length === 0) return bytes;
  const out = new Uint8Array(bytes.length + at.length * (DIAMETER.length - 3));
  let from = 0;
  let to = 0;
  for (const i of at) {
    out.set(bytes.subarray(from, i), to);
    to += i - from;
    out.set(DIAMETER, to);
    to += DIAMETER.length;
    from = i + 3;
  }
  out.set(bytes.subarray(from), to);
  return out;
}

/** The engine in `host`; a host without WebGL gets a scene whose loads fail with NO_WEBGL. */
export function createDxfScene(host: HTMLElement, dark: boolean): DxfScene {
  let renderer: WebGLRenderer | null = null;
  try {
    renderer = new WebGLRenderer({ antialias: true, powerPreference: "low-power", depth: false, preserveDrawingBuffer: false });
  } catch {
    renderer = null;
  }
  const viewer = renderer
    ? new DxfViewer(host, {
        autoResize: true,
        colorCorrection: true,
        antialias: true,
        clearColor: new Color(dark ? DARK_BACKGROUND : LIGHT_BACKGROUND) as never,
        renderer: renderer as never,
      })
    : null;
  if (viewer && renderer) {
    // The options travel to the parse worker as a deep copy, and a renderer cannot be copied:
    // the engine holds it from here on, so the options forget it.
    (viewer as unknown as { options: { renderer: unknown } }).options.renderer = null;
    renderer.setPixelRatio(Math.min(MAX_PIXEL_RATIO, window.devicePixelRatio || 1));
    viewer.SetSize(Math.max(1, host.clientWidth), Math.max(1, host.clientHeight));
  }
  const warnings: string[] = [];
  const hidden = new Set<string>();
  viewer?.Subscribe("message", (e: { detail?: { message?: string; level?: string } }) => {
    const m = e.detail;
    if (m?.message && m.level !== "info") warnings.push(m.message);
  });
  let disposed = false;

  return {
    canvas: viewer ? viewer.GetCanvas() : null,
    async load(url, worker) {
      if (!viewer) throw new Error(NO_WEBGL);
      warnings.length = 0;
      viewer.Clear();
      await viewer.Load({ url, fonts: FONTS, workerFactory: worker ? () => worker : null });
      for (const name of hidden) viewer.ShowLayer(name, false);
      return { warnings: [...warnings], objects: viewer.GetScene().children.length };
    },
    layers() {
      if (!viewer) return [];
      return [...viewer.GetLayers(true)].map((l) => ({ name: l.name, displayName: l.displayName, color: l.color, visible: !hidden.has(l.name) }));
    },
    showLayer(name, visible) {
      if (visible) hidden.delete(name);
      else hidden.add(name);
      viewer?.ShowLayer(name, visible);
    },
    fit() {
      const b = viewer?.GetBounds();
      const o = viewer?.GetOrigin();
      if (!viewer || !b || !o) return;
      viewer.FitView(b.minX - o.x, b.maxX - o.x, b.minY - o.y, b.maxY - o.y);
    },
    still() {
      if (!viewer) return null;
      try {
        viewer.Render();
      } catch {
        return null;
      }
      return canvasStill(viewer.GetCanvas());
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      viewer?.Destroy();
      // The engine leaves a renderer it did not make to its maker: the context goes now, not
      // whenever the page's collector gets to it, so that the budget's count stays true.
      renderer?.dispose();
      renderer?.forceContextLoss();
      renderer?.domElement.remove();
    },
  };
}
