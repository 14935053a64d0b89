/** The device viewports HTML prototypes are shown at, and fitting one into a box. */

export interface ViewportPreset {
  id: "mobile" | "tablet" | "laptop" | "desktop";
  label: string;
  width: number;
  height: number;
}

export const VIEWPORT_PRESETS: readonly ViewportPreset[] = [
  { id: "mobile", label: "Mobile", width: 390, height: 844 },
  { id: "tablet", label: "Tablet", width: 820, height: 1180 },
  { id: "laptop", label: "Laptop", width: 1280, height: 800 },
  { id: "desktop", label: "Desktop", width: 1440, height: 900 },
];

/** The order the viewport choice offers. */
export const VIEWPORT_CHOICES = ["auto", "mobile", "tablet", "laptop", "desktop"] as const;

export function viewportPreset(id: string | null | undefined): ViewportPreset | null {
  return VIEWPORT_PRESETS.find((p) => p.id === id) ?? null;
}

/** The device width fills the box; the height is what the box holds at that scale. */
export function fitViewport(preset: ViewportPreset | null, box: { w: number; h: number }): { width: number; height: number; scale: number } {
  if (!preset || box.w === 0) return { width: box.w, height: box.h, scale: 1 };
  const scale = box.w / preset.width;
  return { width: preset.width, height: Math.max(1, box.h / scale), scale };
}

export function viewportHeightFor(preset: ViewportPreset, width: number): number {
  return Math.round((width * preset.height) / preset.width);
}
