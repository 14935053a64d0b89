/**
 * Scrolling a source and its preview together: line geometries that map scroll
 * offsets to (fractional) source lines and back, the anchors of a rendered
 * preview, and the coordinator that lets whichever pane the user touched last
 * drive the other.
 */
/**
 * Renderers mark the elements of a preview with `data-source-line` values of
 * this page's token and a line number; the token keeps marks written by the
 * previewed document itself from steering the scroll.
 */
export const SOURCE_TOKEN = makeSourceToken();

/**
 * Twelve characters of "a" to "z" and "0" to "9", from the page's cryptographic random source
 * when it has one: a document that cannot guess the token cannot forge a mark.
 */
function makeSourceToken(): string {
  const alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  const crypto = typeof globalThis.crypto?.getRandomValues === "function" ? globalThis.crypto : null;
  let out = "";
  while (out.length < 12) {
    if (!crypto) {
      out += alphabet[Math.floor(Math.random() * alphabet.length)];
      continue;
    }
    // Bytes from 252 up are dropped so that every character is equally likely.
    for (const b of crypto.getRandomValues(new Uint8Array(16))) if (b < 252 && out.length < 12) out += alphabet[b % alphabet.length];
  }
  return out;
}

/** The source line of a preview mark, or null when it is not one of ours. */
export function parseSourceLine(value: string | null): number | null {
  if (value === null) return null;
  const m = new RegExp(`^${SOURCE_TOKEN}:(\\d{1,7})$`).exec(value);
  return m ? Number(m[1]) : null;
}

export interface LineGeometry {
  lineTop(line: number): number;
  lineAt(offset: number): number;
  lines(): number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Lines of a fixed height below a padding. */
export function uniformLines(padding: number, height: () => number, lines: () => number): LineGeometry {
  return {
    lineTop: (l) => padding + clamp(l, 0, lines()) * height(),
    lineAt: (y) => clamp((y - padding) / height(), 0, lines()),
    lines,
  };
}

/** Lines at measured tops, the last ending at `end`. */
export function measuredLines(tops: number[], end: number): LineGeometry {
  const n = tops.length;
  const topOf = (i: number) => (i >= n ? end : tops[i]!);
  return {
    lines: () => n,
    lineTop: (l) => {
      if (n === 0) return 0;
      const c = clamp(l, 0, n);
      const i = Math.floor(c);
      return topOf(i) + (c - i) * (topOf(i + 1) - topOf(i));
    },
    lineAt: (y) => {
      if (n === 0 || y <= tops[0]!) return 0;
      let lo = 0;
      let hi = n - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (tops[mid]! <= y) lo = mid;
        else hi = mid - 1;
      }
      const span = topOf(lo + 1) - tops[lo]!;
      const frac = span > 0 ? Math.min(1, (y - tops[lo]!) / span) : 0;
      return Math.min(n, lo + frac);
    },
  };
}

/** Lines of a text as a source pane counts them. */
export function countLines(text: string): number {
  let n = 1;
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) === 10) n++;
  if (text.endsWith("\n")) n--;
  return Math.max(1, n);
}

export type Anchor = { line: number; top: number };

/** The renderer's line marks in a preview, with their tops in the container's content. */
export function collectAnchors(container: HTMLElement): Anchor[] {
  const base = container.getBoundingClientRect().top - container.scrollTop;
  const found: Anchor[] = [];
  for (const el of container.querySelectorAll<HTMLElement>("[data-source-line]")) {
    const line = parseSourceLine(el.getAttribute("data-source-line"));
    if (line === null) continue;
    let measured: Element | null = el;
    if (el.tagName === "SPAN" && el.childNodes.length === 0) measured = el.nextElementSibling;
    else if (getComputedStyle(el).display === "contents") measured = el.firstElementChild;
    if (!measured) continue;
    found.push({ line, top: measured.getBoundingClientRect().top - base });
  }
  found.sort((a, b) => a.line - b.line || a.top - b.top);
  const out: Anchor[] = [];
  for (const a of found) {
    const last = out[out.length - 1];
    if (last && (a.line === last.line || a.top < last.top)) continue;
    out.push(a);
  }
  return out;
}

function completed(anchors: Anchor[], lineCount: number, contentHeight: number): Anchor[] {
  const list: Anchor[] = [];
  if (anchors.length === 0 || anchors[0]!.line > 0) list.push({ line: 0, top: 0 });
  for (const a of anchors) {
    const last = list[list.length - 1];
    if (last && (a.line <= last.line || a.top < last.top)) continue;
    list.push(a);
  }
  const last = list[list.length - 1]!;
  list.push({ line: Math.max(lineCount, last.line + 1), top: Math.max(contentHeight, last.top) });
  return list;
}

/** The offset of a line in a preview. */
export function topForLine(anchors: Anchor[], line: number, lineCount: number, contentHeight: number): number {
  const list = completed(anchors, lineCount, contentHeight);
  if (line <= list[0]!.line) return list[0]!.top;
  for (let i = 1; i < list.length; i++) {
    const a = list[i - 1]!;
    const b = list[i]!;
    if (line <= b.line) return a.top + ((line - a.line) / (b.line - a.line)) * (b.top - a.top);
  }
  return list[list.length - 1]!.top;
}

/** The line at an offset in a preview. */
export function lineForTop(anchors: Anchor[], offset: number, lineCount: number, contentHeight: number): number {
  const list = completed(anchors, lineCount, contentHeight);
  if (offset <= list[0]!.top) return list[0]!.line;
  for (let i = 1; i < list.length; i++) {
    const a = list[i - 1]!;
    const b = list[i]!;
    if (offset <= b.top) return b.top === a.top ? a.line : a.line + ((offset - a.top) / (b.top - a.top)) * (b.line - a.line);
  }
  return list[list.length - 1]!.line;
}

/** A preview's geometry from its anchors, measured again when its content changes. */
export function previewGeometry(container: HTMLElement, lineCount: () => number): LineGeometry & { refresh(): void } {
  let anchors = collectAnchors(container);
  return {
    refresh: () => (anchors = collectAnchors(container)),
    lines: lineCount,
    lineTop: (l) => topForLine(anchors, l, lineCount(), container.scrollHeight),
    lineAt: (y) => lineForTop(anchors, y, lineCount(), container.scrollHeight),
  };
}

type PaneId = "source" | "preview";
interface Pane {
  el: HTMLElement;
  geometry: LineGeometry;
  expect: number | null;
  off: () => void;
}

/** Joins a source pane and a preview pane; the pane last touched drives. */
export class ScrollCoordinator {
  private panes: Partial<Record<PaneId, Pane>> = {};
  private driver: PaneId = "source";
  private frame: number | null = null;
  private remembered: number | null = null;

  attach(id: PaneId, el: HTMLElement, geometry: LineGeometry): () => void {
    this.detach(id);
    const touch = () => (this.driver = id);
    const onScroll = () => {
      const pane = this.panes[id];
      if (!pane) return;
      if (pane.expect !== null && Math.abs(el.scrollTop - pane.expect) <= 1) {
        pane.expect = null;
        return;
      }
      pane.expect = null;
      if (this.driver === id) this.schedule();
    };
    const events = ["wheel", "pointerdown", "keydown", "touchstart"];
    for (const t of events) el.addEventListener(t, touch, { passive: true });
    el.addEventListener("scroll", onScroll, { passive: true });
    const pane: Pane = {
      el,
      geometry,
      expect: null,
      off: () => {
        for (const t of events) el.removeEventListener(t, touch);
        el.removeEventListener("scroll", onScroll);
      },
    };
    this.panes[id] = pane;
    if (this.remembered !== null) {
      const line = this.remembered;
      this.remembered = null;
      this.write(pane, geometry.lineTop(line));
    }
    return () => this.detach(id, pane);
  }

  /** A preview's content changed: follow the driver again. */
  contentChanged(): void {
    this.schedule();
  }

  private detach(id: PaneId, only?: Pane): void {
    const pane = this.panes[id];
    if (!pane || (only && pane !== only)) return;
    this.remembered = pane.geometry.lineAt(pane.el.scrollTop);
    pane.off();
    delete this.panes[id];
  }

  private schedule(): void {
    if (this.frame !== null) {
      if (typeof cancelAnimationFrame === "function") cancelAnimationFrame(this.frame);
      else clearTimeout(this.frame);
    }
    const run = () => {
      this.frame = null;
      this.sync();
    };
    this.frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame(run) : (setTimeout(run, 16) as unknown as number);
  }

  sync(): void {
    const from = this.panes[this.driver];
    const to = this.panes[this.driver === "source" ? "preview" : "source"];
    if (!from || !to) return;
    const maxFrom = from.el.scrollHeight - from.el.clientHeight;
    const maxTo = to.el.scrollHeight - to.el.clientHeight;
    let target: number;
    if (from.el.scrollTop <= 1) target = 0;
    else if (from.el.scrollTop >= maxFrom - 1) target = maxTo;
    else target = to.geometry.lineTop(from.geometry.lineAt(from.el.scrollTop));
    this.write(to, target);
  }

  private write(pane: Pane, offset: number): void {
    const max = Math.max(0, pane.el.scrollHeight - pane.el.clientHeight);
    const next = Math.round(clamp(offset, 0, max));
    if (Math.abs(next - pane.el.scrollTop) <= 1) return;
    pane.expect = next;
    pane.el.scrollTop = next;
  }
}
