/** The box a page emulating a device takes inside the page area. */

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/**
 * Where a page emulating a device goes in its box: without a device the box itself; with one
 * the device's size cut to the box (each side on its own), centred in it, `clipped` when a side
 * had to shrink.
 */
export function deviceFrameBox(box: Box, device: { w: number; h: number } | null): Box & { clipped: boolean } {
  if (!device) return { ...box, clipped: false };
  // Fractions stay: the native view's placement turns logical pixels into device pixels itself.
  const w = Math.max(0, Math.min(device.w, box.w));
  const h = Math.max(0, Math.min(device.h, box.h));
  return { x: box.x + (box.w - w) / 2, y: box.y + (box.h - h) / 2, w, h, clipped: w < device.w || h < device.h };
}
