/**
 * The probe of a file: its sniff and its text view, cached so that showing a
 * file again (another view, a board card, a re-render) asks the back end only
 * when the file's version or stamp changed.
 *
 * Each back end has its own probe. Both caches hold promises, at most
 * `PROBE_CAP` of each; the oldest entry goes first, and a promise that fails
 * leaves the cache so that the next call asks again.
 */
import type { ReadOptions } from "../native/types";
import { textViewLimit, type Sniff, type TextView } from "./registry";

export const PROBE_CAP = 300;

/** What the probe needs of a back end. */
export interface ProbeBackend {
  sniff(root: string, path: string, opts?: ReadOptions): Promise<unknown>;
  readTextView(root: string, path: string, maxBytes?: number, opts?: ReadOptions): Promise<TextView>;
}

const nd = (opts?: ReadOptions) => (opts?.noDownload ? "#nd" : "");

/** Key of a sniff: the file and its version (the file text cache's change counter). */
export function sniffKey(root: string, path: string, version: number, opts?: ReadOptions): string {
  return `${root}//${path}#${version}${nd(opts)}`;
}

/** The stamp of a file: its modification time and size when the sniff has a time, else the version. */
export function fileStamp(sniff: Pick<Sniff, "mtimeMs" | "size"> | null | undefined, version: number): string {
  return sniff && typeof sniff.mtimeMs === "number" ? `m${sniff.mtimeMs}:${sniff.size}` : `v${version}`;
}

/** Key of a text view: the file, its stamp and the byte limit. */
export function textViewKey(root: string, path: string, stamp: string, limit: number, opts?: ReadOptions): string {
  return `${root}//${path}#${stamp}#${limit}${nd(opts)}`;
}

class BoundedPromises<T> {
  private readonly entries = new Map<string, Promise<T>>();
  constructor(private readonly cap: number) {}

  get(key: string, ask: () => Promise<T>): Promise<T> {
    const held = this.entries.get(key);
    if (held) return held;
    const pending = ask();
    this.entries.set(key, pending);
    // A failure is not remembered: the next call asks again. A newer entry under the
    // same key (after a drop and a new ask) stays.
    pending.catch(() => {
      if (this.entries.get(key) === pending) this.entries.delete(key);
    });
    while (this.entries.size > this.cap) {
      const oldest = this.entries.keys().next().value as string;
      this.entries.delete(oldest);
    }
    return pending;
  }

  dropRoot(root: string): void {
    const prefix = `${root}//`;
    for (const key of [...this.entries.keys()]) if (key.startsWith(prefix)) this.entries.delete(key);
  }

  keys(): string[] {
    return [...this.entries.keys()];
  }
}

export class Probe {
  private readonly sniffs: BoundedPromises<Sniff>;
  private readonly views: BoundedPromises<TextView>;

  constructor(
    private readonly be: ProbeBackend,
    cap = PROBE_CAP,
  ) {
    this.sniffs = new BoundedPromises(cap);
    this.views = new BoundedPromises(cap);
  }

  /** The sniff of a file at a version. */
  sniff(root: string, path: string, version: number, opts?: ReadOptions): Promise<Sniff> {
    return this.sniffs.get(sniffKey(root, path, version, opts), () => this.be.sniff(root, path, opts) as Promise<Sniff>);
  }

  /** The text view of a sniffed file, read with the byte limit its size calls for. */
  textView(root: string, path: string, sniff: Sniff, version: number, opts?: ReadOptions): Promise<TextView> {
    const limit = textViewLimit(sniff.size);
    return this.views.get(textViewKey(root, path, fileStamp(sniff, version), limit, opts), () => this.be.readTextView(root, path, limit, opts));
  }

  /** Forgets every answer about files of a project (it closed). */
  dropRoot(root: string): void {
    this.sniffs.dropRoot(root);
    this.views.dropRoot(root);
  }

  /** The keys held, oldest first (for inspection). */
  keys(): { sniff: string[]; textView: string[] } {
    return { sniff: this.sniffs.keys(), textView: this.views.keys() };
  }
}

const probes = new WeakMap<object, Probe>();

/** The probe of a back end, made on first use. */
export function probeOf(be: ProbeBackend): Probe {
  let probe = probes.get(be);
  if (!probe) {
    probe = new Probe(be);
    probes.set(be, probe);
  }
  return probe;
}
