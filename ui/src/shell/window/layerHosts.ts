/**
 * Page-wide layers with React roots of their own (an area's overlay at the end of the body),
 * asked for by name before the renderer has loaded: their roots are made with the window's own
 * root (see layerRoot.ts), while the page is still small.
 */
const wanted = new Set<string>();

/** Asks for the layer whose host has id `id`; its root is made before the window's root. */
export function wantLayer(id: string): void {
  wanted.add(id);
}

/** The layers asked for so far. */
export function wantedLayers(): readonly string[] {
  return [...wanted];
}
