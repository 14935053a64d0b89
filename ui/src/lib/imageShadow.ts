/**
 * A large soft shadow drawn from an image instead of being blurred at each paint.
 *
 * The engine blurs a `box-shadow` afresh whenever any part of the box is painted again, and a
 * wide blur under a box whose height follows its content (the palette's list while typing)
 * made that blur the largest part of each keystroke's paint. The same shadow, computed once
 * into an image and laid round the box by `border-image` (corners as they are, edges
 * stretched along their length), costs an image copy instead.
 *
 * The image holds the shadow of a rectangle whose sides lie far enough apart that the middle
 * is flat, so it is exact for any box at least as large as its two edge slices together;
 * a smaller box keeps its `box-shadow`.
 */

export interface ShadowLook {
  /** Downward offset, in CSS pixels. */
  y: number;
  /** Blur radius as CSS writes it: the Gaussian's standard deviation is half of it. */
  blur: number;
  /** Negative: the shadow's shape is the box shrunk by this much on each side. */
  spread: number;
  /** Opacity of the black shadow. */
  alpha: number;
}

export interface ImageShadow {
  url: string;
  /** Edge slice of the image and width of the border it is laid in, in pixels. */
  slice: number;
  /** How far the shadow's element reaches past each side of the box. */
  outset: { top: number; right: number; bottom: number; left: number };
  /** The smallest box the image fits exactly. */
  minWidth: number;
  minHeight: number;
}

/** The normal distribution function (Abramowitz and Stegun 7.1.26, error below 1.5e-7). */
function phi(x: number): number {
  const z = Math.abs(x) / Math.SQRT2;
  const t = 1 / (1 + 0.3275911 * z);
  const erf = 1 - ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t * Math.exp(-z * z);
  return x >= 0 ? 0.5 * (1 + erf) : 0.5 * (1 - erf);
}

/**
 * The shadow's image and its placement, or null where no canvas can draw it (the box then
 * keeps its `box-shadow`).
 */
export function makeImageShadow(look: ShadowLook): ImageShadow | null {
  const sigma = look.blur / 2;
  // The shadow ends at the blur radius (two deviations out, a fiftieth of its opacity), as the
  // engine's own blurred shadows do: every pixel it reaches past the box is painted again
  // whenever the box changes size.
  const reach = Math.ceil(2 * sigma);
  const shrink = Math.max(0, -look.spread);
  const slice = 2 * reach;
  const size = 2 * slice + 1;
  if (typeof document === "undefined") return null;
  const canvas = document.createElement("canvas");
  canvas.width = size;
  canvas.height = size;
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = canvas.getContext("2d");
  } catch {
    ctx = null;
  }
  if (!ctx) return null;
  // A blurred rectangle is the product of two blurred edges: one profile serves both axes.
  const from = reach;
  const to = size - reach;
  const profile = new Float64Array(size);
  for (let i = 0; i < size; i++) profile[i] = phi((i + 0.5 - from) / sigma) - phi((i + 0.5 - to) / sigma);
  const image = ctx.createImageData(size, size);
  const px = image.data;
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) px[(y * size + x) * 4 + 3] = Math.round(255 * look.alpha * profile[x] * profile[y]);
  ctx.putImageData(image, 0, 0);
  let url: string;
  try {
    url = canvas.toDataURL("image/png");
  } catch {
    return null;
  }
  if (!url.startsWith("data:image/png")) return null;
  const side = reach - shrink;
  const top = reach - shrink - look.y;
  const bottom = reach - shrink + look.y;
  return { url, slice, outset: { top, right: side, bottom, left: side }, minWidth: 2 * slice - 2 * side, minHeight: 2 * slice - top - bottom };
}

const made = new Map<string, ImageShadow | null>();

/** `makeImageShadow`, made once per shadow for the page's life. */
export function imageShadow(look: ShadowLook): ImageShadow | null {
  const key = `${look.y} ${look.blur} ${look.spread} ${look.alpha}`;
  if (!made.has(key)) made.set(key, makeImageShadow(look));
  return made.get(key) ?? null;
}
