// Paper pages: measures the document so the printing code can cut it into pages between lines
// of text and never through a picture or a table row, and unrolls an application whose content
// scrolls inside an inner box so that all of it reaches the paper.

import type { RefTable } from "./refs";
import { clip, withoutPassword } from "./text";

export const UNROLL_MS = 150_000;
const BREAK_PAGE = new Set(["page", "always", "left", "right", "recto", "verso"]);
const WHOLE_TAG = new Set("img svg canvas video iframe frame tr picture object embed math".split(" "));
const SKIPPED = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "HEAD", "META", "LINK", "TITLE", "KIVO-AGENT-CURSOR"]);
const SPAN_CAP = 40_000;
const ELEMENT_CAP = 30_000;
const LINK_CAP = 2_000;
const SVG_NS = "http://www.w3.org/2000/svg";

export type Box = [number, number];
export type LinkArea = { href: string; x: number; y: number; w: number; h: number };

const half = (v: number) => Math.round(v * 2) / 2;

// Boxes sorted by top then bottom and merged where they overlap by more than half a pixel;
// boxes that only touch stay apart, so a cut may fall between two lines of text.
export function mergeSpans(boxes: Box[]): Box[] {
  const sorted = boxes.slice().sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const out: Box[] = [];
  let cur: Box | null = null;
  for (const [top, bottom] of sorted) {
    if (cur && top < cur[1] - 0.5) cur[1] = Math.max(cur[1], bottom);
    else out.push((cur = [top, bottom]));
  }
  return out.map(([a, b]) => [half(a), half(b)]);
}

// Forced breaks: positive whole pixels, each once, ascending.
export function forcedBreaks(at: number[]): number[] {
  return [...new Set(at.map((v) => Math.round(v)).filter((v) => v > 0))].sort((a, b) => a - b);
}

// Addresses that stay clickable on paper: web and mail links only.
export function paperHref(href: string): string | null {
  return /^(https?|mailto):/i.test(href) ? clip(withoutPassword(href), 2000) : null;
}

type Changed = { el: HTMLElement; style: string | null; top: number; left: number };
type Unrolling = { uses: number; changed: Changed[]; sx: number; sy: number; what: string; timer: number };

function underBody(): Element[] {
  const body = document.body;
  if (!body) return [];
  const all = body.getElementsByTagName("*");
  const out: Element[] = [];
  for (let i = 0; i < all.length && i < ELEMENT_CAP; i++) out.push(all[i]);
  return out;
}

export class Paper {
  private unrolling: Unrolling | null = null;
  constructor(private refs: RefTable) {}

  // The box the application scrolls in when the document itself does not scroll: the
  // scrolling element that covers the most of the viewport, at least a third of it.
  private innerScroller(): HTMLElement | null {
    const de = document.documentElement;
    const vh = innerHeight;
    const vw = innerWidth;
    if (Math.max(de.scrollHeight, document.body?.scrollHeight ?? 0) > vh + 2) return null;
    let best: HTMLElement | null = null;
    let bestArea = 0;
    for (const el of underBody()) {
      if (!(el instanceof HTMLElement) || el.scrollHeight - el.clientHeight <= 20) continue;
      const oy = getComputedStyle(el).overflowY;
      if (oy !== "auto" && oy !== "scroll" && oy !== "overlay") continue;
      const b = el.getBoundingClientRect();
      const w = Math.max(0, Math.min(b.right, vw) - Math.max(b.left, 0));
      const h = Math.max(0, Math.min(b.bottom, vh) - Math.max(b.top, 0));
      if (w * h > bestArea) {
        bestArea = w * h;
        best = el;
      }
    }
    return best && bestArea >= (vw * vh) / 3 ? best : null;
  }

  private unroll(el: HTMLElement): void {
    if (this.unrolling) {
      this.unrolling.uses++;
      return;
    }
    const changed: Changed[] = [];
    for (let e: HTMLElement | null = el; e; e = e.parentElement) {
      const fixed = getComputedStyle(e).position === "fixed";
      changed.push({ el: e, style: e.getAttribute("style"), top: e.scrollTop, left: e.scrollLeft });
      e.style.setProperty("overflow", "visible", "important");
      e.style.setProperty("height", "auto", "important");
      e.style.setProperty("max-height", "none", "important");
      if (fixed) {
        e.style.setProperty("position", "absolute", "important");
        e.style.setProperty("bottom", "auto", "important");
      }
    }
    this.unrolling = {
      uses: 1,
      changed,
      sx: scrollX,
      sy: scrollY,
      what: this.refs.describe(el),
      timer: window.setTimeout(() => this.putBack(), UNROLL_MS),
    };
  }

  private putBack(): void {
    const u = this.unrolling;
    if (!u) return;
    this.unrolling = null;
    clearTimeout(u.timer);
    for (const c of u.changed) {
      if (c.style === null) c.el.removeAttribute("style");
      else c.el.setAttribute("style", c.style);
    }
    for (const c of u.changed) {
      if (c.el.scrollTop !== c.top) c.el.scrollTop = c.top;
      if (c.el.scrollLeft !== c.left) c.el.scrollLeft = c.left;
    }
    if (scrollX !== u.sx || scrollY !== u.sy) window.scrollTo(u.sx, u.sy);
  }

  restore(): { restored: boolean } {
    const u = this.unrolling;
    if (!u) return { restored: false };
    if (--u.uses > 0) return { restored: false };
    this.putBack();
    return { restored: true };
  }

  layout(a: Record<string, unknown>) {
    const scroller = a.unroll === false ? null : this.innerScroller();
    if (scroller) this.unroll(scroller);
    else if (this.unrolling) this.unrolling.uses++;
    const ox = scrollX;
    const oy = scrollY;
    const boxes: Box[] = [];
    const keep = (top: number, bottom: number) => {
      if (bottom - top > 0.5 && boxes.length < SPAN_CAP) boxes.push([top + oy, bottom + oy]);
    };
    const body = document.body;
    if (body) {
      const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
      const range = document.createRange();
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const parent = n.parentElement;
        if (!parent || SKIPPED.has(parent.tagName.toUpperCase()) || !/\S/.test(n.nodeValue ?? "")) continue;
        range.selectNodeContents(n);
        for (const r of range.getClientRects()) if (r.width > 0) keep(r.top, r.bottom);
      }
    }
    const forced: number[] = [];
    const links: LinkArea[] = [];
    for (const el of underBody()) {
      if (SKIPPED.has(el.tagName.toUpperCase())) continue;
      const svgInside = el.namespaceURI === SVG_NS && el.localName !== "svg";
      if (svgInside && el.localName !== "a") continue;
      const cs = getComputedStyle(el);
      if (cs.display === "none") continue;
      const b = el.getBoundingClientRect();
      if (!b.height) continue;
      const inside = cs.breakInside;
      if (WHOLE_TAG.has(el.localName) || inside === "avoid" || inside === "avoid-page" || cs.getPropertyValue("page-break-inside") === "avoid")
        keep(b.top, b.bottom);
      if (BREAK_PAGE.has(cs.breakBefore) || BREAK_PAGE.has(cs.getPropertyValue("page-break-before"))) forced.push(b.top + oy);
      if (BREAK_PAGE.has(cs.breakAfter) || BREAK_PAGE.has(cs.getPropertyValue("page-break-after"))) forced.push(b.bottom + oy);
      if (el.localName === "a" && a.links !== false && links.length < LINK_CAP) {
        const raw = el instanceof HTMLAnchorElement ? el.href : el instanceof SVGAElement ? el.href.animVal : "";
        const href = paperHref(raw ?? "");
        if (!href) continue;
        for (const r of el.getClientRects()) {
          if (r.width > 0 && r.height > 0 && links.length < LINK_CAP)
            links.push({ href, x: r.left + ox, y: r.top + oy, w: r.width, h: r.height });
        }
      }
    }
    const de = document.documentElement;
    return {
      width: Math.ceil(Math.max(de.scrollWidth, body ? body.scrollWidth : 0, de.clientWidth)),
      height: Math.ceil(Math.max(de.scrollHeight, body ? body.scrollHeight : 0, de.clientHeight)),
      spans: mergeSpans(boxes),
      forced: forcedBreaks(forced),
      links,
      unrolled: this.unrolling ? this.unrolling.what : null,
    };
  }
}
