// The free layout's picture and pointer input (CanvasLayer.tsx) load the first time a stage
// enters the free layout, not with the first screen, which is tiled. The runtime enters the
// layout once they are in, so a stage in the free layout always has them to draw with.

type CanvasLayerModule = typeof import("./CanvasLayer");

let layer: CanvasLayerModule | null = null;
let loading: Promise<CanvasLayerModule> | null = null;

export function loadCanvasLayer(): Promise<CanvasLayerModule> {
  loading ??= import("./CanvasLayer").then((m) => (layer = m));
  return loading;
}

/** The picture's module once loaded, else null. */
export function canvasLayer(): CanvasLayerModule | null {
  return layer;
}
