// Pictures of 3D models and DXF drawings for board cards. Making one costs a
// graphics context and a parse, so they are made one at a time when the page
// is idle, kept by content version, and the renderers let go of their
// graphics resources as soon as nothing waits.

export type ModelKind = "mesh" | "dxf";

/** The edge of every snapshot, in pixels. */
export const SNAPSHOT_PX = 512;
/** Larger files would take too long to parse for a picture on a board. */
export const MESH_SNAPSHOT_MAX_BYTES = 25 * 1024 * 1024;
export const DXF_SNAPSHOT_MAX_BYTES = 10 * 1024 * 1024;
/** The cache keeps a board's worth of pictures without holding on to much memory. */
export const SNAPSHOT_CACHE_ENTRIES = 128;
export const SNAPSHOT_CACHE_BYTES = 32 * 1024 * 1024;
/** How long an idle callback may wait before the next snapshot is made anyway. */
const IDLE_TIMEOUT_MS = 1000;
/** Where the page has no idle callbacks, the next step waits this long. */
const FALLBACK_DELAY_MS = 50;

export const CONTEXT_LOST = "The snapshot context was lost";

export interface SnapshotRequest {
  kind: ModelKind;
  root: string;
  path: string;
  size: number;
  /** Changes whenever the file's content does. */
  version: string;
  /** Drawings follow the page theme; meshes are drawn the same in both. */
  dark: boolean;
}

export interface ThumbRenderers {
  /** PNG bytes of the model, or null when it cannot be drawn. */
  render(job: SnapshotRequest): Promise<Blob | null>;
  /** Nothing waits: graphics resources may go. */
  release(): void;
  /** The page is hidden: everything goes; a later job makes it again. */
  dispose(): void;
}

export type SnapshotListener = (png: Blob | null) => void;

export function snapshotKey(r: SnapshotRequest): string {
  const theme = r.kind === "dxf" ? (r.dark ? "d" : "l") : "-";
  return `${r.kind}:${r.root}//${r.path}#${r.size}#${r.version}#${theme}#${SNAPSHOT_PX}`;
}

export function snapshotLimit(kind: ModelKind): number {
  return kind === "mesh" ? MESH_SNAPSHOT_MAX_BYTES : DXF_SNAPSHOT_MAX_BYTES;
}

interface Job {
  key: string;
  request: SnapshotRequest;
  listeners: Set<SnapshotListener>;
}

export interface QueueOptions {
  renderers: () => Promise<ThumbRenderers>;
  /** Runs `step` later; answers a function that cancels it. */
  schedule?: (step: () => void) => () => void;
  cacheEntries?: number;
  cacheBytes?: number;
}

function idleSchedule(step: () => void): () => void {
  const w = globalThis as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => number; cancelIdleCallback?: (id: number) => void };
  if (typeof w.requestIdleCallback === "function") {
    const id = w.requestIdleCallback(step, { timeout: IDLE_TIMEOUT_MS });
    return () => w.cancelIdleCallback?.(id);
  }
  const t = setTimeout(step, FALLBACK_DELAY_MS);
  return () => clearTimeout(t);
}

export class ModelSnapshotQueue {
  private cache = new Map<string, Blob>();
  private cachedBytes = 0;
  private jobs = new Map<string, Job>();
  private queue: Job[] = [];
  private running: Job | null = null;
  private scheduled: (() => void) | null = null;
  private lastKind: ModelKind | null = null;
  private renderers: ThumbRenderers | null = null;
  private loading: Promise<ThumbRenderers> | null = null;
  private readonly schedule: (step: () => void) => () => void;
  private readonly maxEntries: number;
  private readonly maxBytes: number;

  constructor(private readonly options: QueueOptions) {
    this.schedule = options.schedule ?? idleSchedule;
    this.maxEntries = options.cacheEntries ?? SNAPSHOT_CACHE_ENTRIES;
    this.maxBytes = options.cacheBytes ?? SNAPSHOT_CACHE_BYTES;
  }

  /** Asks for a snapshot; the listener is answered once. The answer is a function that leaves. */
  request(request: SnapshotRequest, listener: SnapshotListener): () => void {
    const key = snapshotKey(request);
    const hit = this.cache.get(key);
    if (hit) {
      this.cache.delete(key);
      this.cache.set(key, hit);
      listener(hit);
      return () => {};
    }
    if (request.size > snapshotLimit(request.kind)) {
      listener(null);
      return () => {};
    }
    let job = this.jobs.get(key);
    if (!job) {
      job = { key, request, listeners: new Set() };
      this.jobs.set(key, job);
      this.queue.push(job);
    }
    const held = job;
    held.listeners.add(listener);
    this.pump();
    return () => {
      held.listeners.delete(listener);
      if (held.listeners.size > 0 || held === this.running) return;
      const at = this.queue.indexOf(held);
      if (at >= 0) this.queue.splice(at, 1);
      if (this.jobs.get(key) === held) this.jobs.delete(key);
    };
  }

  stats(): { queued: number; running: boolean; cached: number; cachedBytes: number } {
    return { queued: this.queue.length, running: this.running !== null, cached: this.cache.size, cachedBytes: this.cachedBytes };
  }

  /** The page went out of sight: the renderers give back everything they hold. */
  hidden(): void {
    this.renderers?.dispose();
    this.renderers = null;
    this.loading = null;
  }

  private pump(): void {
    if (this.running || this.scheduled || this.queue.length === 0) return;
    this.scheduled = this.schedule(() => {
      this.scheduled = null;
      void this.step();
    });
  }

  private take(): Job | undefined {
    const same = this.queue.findIndex((j) => j.request.kind === this.lastKind);
    return this.queue.splice(same >= 0 ? same : 0, 1)[0];
  }

  private async load(): Promise<ThumbRenderers> {
    if (this.renderers) return this.renderers;
    this.loading ??= this.options.renderers();
    const r = await this.loading;
    this.renderers = r;
    return r;
  }

  private async step(): Promise<void> {
    if (this.running) return;
    const job = this.take();
    if (!job) return;
    this.running = job;
    this.lastKind = job.request.kind;
    let png: Blob | null = null;
    try {
      png = await (await this.load()).render(job.request);
    } catch {
      png = null;
      this.loading = this.renderers ? this.loading : null;
    }
    if (png) this.remember(job.key, png);
    if (this.jobs.get(job.key) === job) this.jobs.delete(job.key);
    this.running = null;
    for (const l of [...job.listeners]) l(png);
    if (this.queue.length === 0) this.renderers?.release();
    this.pump();
  }

  private remember(key: string, png: Blob): void {
    this.cache.set(key, png);
    this.cachedBytes += png.size;
    for (const [k, v] of this.cache) {
      if (this.cache.size <= 1 || (this.cache.size <= this.maxEntries && this.cachedBytes <= this.maxBytes)) break;
      this.cache.delete(k);
      this.cachedBytes -= v.size;
    }
  }
}

/** Sizes as a model card's placeholder shows them. */
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

let shared: ModelSnapshotQueue | null = null;

/** The window's one queue, with the real renderers loaded on first use. */
export function snapshotQueue(): ModelSnapshotQueue {
  if (!shared) {
    const q = new ModelSnapshotQueue({ renderers: () => import("./thumbRenderers").then((m) => m.createThumbRenderers()) });
    shared = q;
    if (typeof document !== "undefined")
      document.addEventListener("visibilitychange", () => {
        if (document.visibilityState === "hidden") q.hidden();
      });
  }
  return shared;
}
