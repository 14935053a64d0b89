/**
 * A limit on live WebGL views: browsers keep only a few contexts, and losing one
 * at random is worse than pausing the view the user touched longest ago.
 */
export class GlContextBudget {
  private places = new Map<string, { revoke: () => void; at: number }>();
  private clock = 0;
  constructor(private readonly max = 3) {}

  request(id: string, revoke: () => void): void {
    this.places.delete(id);
    while (this.places.size >= this.max) {
      let oldest: string | null = null;
      let at = Infinity;
      for (const [k, v] of this.places) if (v.at < at) (oldest = k), (at = v.at);
      if (oldest === null) break;
      const victim = this.places.get(oldest)!;
      this.places.delete(oldest);
      victim.revoke();
    }
    this.places.set(id, { revoke, at: ++this.clock });
  }

  touch(id: string): void {
    const p = this.places.get(id);
    if (p) p.at = ++this.clock;
  }

  release(id: string): void {
    this.places.delete(id);
  }

  holds(id: string): boolean {
    return this.places.has(id);
  }

  get size(): number {
    return this.places.size;
  }
}

/** The one budget shared by the model and drawing views. */
export const glBudget = new GlContextBudget(3);

/**
 * The PNG still a paused view keeps of its canvas, or null when there is none to keep: a canvas
 * with no size (the view was hidden) gives the empty "data:," that shows as a broken image.
 */
export function canvasStill(canvas: Pick<HTMLCanvasElement, "width" | "height" | "toDataURL"> | null | undefined): string | null {
  if (!canvas || canvas.width === 0 || canvas.height === 0) return null;
  try {
    const url = canvas.toDataURL("image/png");
    return url.startsWith("data:image/png") ? url : null;
  } catch {
    return null;
  }
}
