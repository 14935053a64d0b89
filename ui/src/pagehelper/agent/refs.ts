// Element references: the short names ("e12") agents use for elements. Each is remembered with
// a fingerprint of what the agent saw, so that an element a framework re-rendered gets its old
// name back, while a recycled row of a virtual list (the same button, another mail) is refused
// rather than acted on.

import {
  CLICKABLE_SEL, INTERACTIVE, SKIP_TAG, clickableGeneric, contentText, hasOwnName, nameOf, roleOf, scrollable, shown,
  styleOf,
} from "./model";
import { clip, fpName, rowSigOf, sameRow, shadowHost, strictName } from "./text";

type Rec = {
  el: Element;
  role: string;
  name: string;
  fp: string;
  tag: string;
  ctx: string;
  sig: string;
  pos: string;
  itext: string;
  ord: number;
  n: number;
};
type RowInfo = { k: string; w: string; t: string; p: string };

const ROW_SEL = "tr,li,article,[role=row],[role=option],[role=listitem],[role=treeitem],[role=article]";
const MAX_KEPT = 8000;

// A name as a changed-reference message carries it: whole, so the agent can tell the two
// apart however alike they begin, and made safe as every page text in an answer.
const whole = (name: string) => clip(name, Infinity);

export function keyOf(el: Element, role: string | null): string {
  const content = () => clip(contentText(el, 120), 80);
  if (!role || role === "generic") {
    if (hasOwnName(el)) return nameOf(el, null);
    if (scrollable(el)) return "";
    return content();
  }
  const n = nameOf(el, role);
  if (n) return n;
  return INTERACTIVE.has(role) ? "" : content();
}

export function itemPos(node: Element): string {
  for (const a of ["data-id", "data-key", "aria-posinset", "aria-rowindex", "data-index"]) {
    const v = node.getAttribute(a);
    if (v) return `${a}=${v}`;
  }
  return "";
}

function parentAcross(e: Element): Element | null {
  if (e.parentElement) return e.parentElement;
  const r = e.getRootNode();
  return shadowHost(r);
}

export function composedContains(outer: Element, inner: Element): boolean {
  for (let e: Element | null = inner; e; e = parentAcross(e)) if (e === outer) return true;
  return false;
}

// Every document and open shadow root the script can read, in document order.
export function roots(doc: Document | ShadowRoot): (Document | ShadowRoot)[] {
  const out: (Document | ShadowRoot)[] = [doc];
  const walk = (root: Document | ShadowRoot | Element) => {
    for (const el of Array.from(root.querySelectorAll("*"))) {
      if (el.shadowRoot) {
        out.push(el.shadowRoot);
        walk(el.shadowRoot);
      }
      if (el.tagName === "IFRAME" || el.tagName === "FRAME") {
        let d: Document | null = null;
        try {
          d = (el as HTMLIFrameElement).contentDocument;
        } catch {
          d = null;
        }
        if (d) {
          out.push(d);
          walk(d);
        }
      }
    }
  };
  walk(doc);
  return out;
}

export function deepAll(sel: string, from?: Element | null): Element[] {
  const out: Element[] = [];
  try {
    if (from) {
      out.push(...Array.from(from.querySelectorAll(sel)));
      // The roots inside the start element: its open shadow roots and same-origin frames.
      for (const el of Array.from(from.querySelectorAll("*"))) {
        let inner: Document | ShadowRoot | null = el.shadowRoot;
        if (!inner && (el.tagName === "IFRAME" || el.tagName === "FRAME")) {
          try {
            inner = (el as HTMLIFrameElement).contentDocument;
          } catch {
            inner = null;
          }
        }
        if (inner) for (const r of roots(inner)) out.push(...Array.from(r.querySelectorAll(sel)));
      }
    } else for (const r of roots(document)) out.push(...Array.from(r.querySelectorAll(sel)));
  } catch (e) {
    throw new Error(`bad selector ${sel}: ${e instanceof Error ? e.message : String(e)}`);
  }
  return out;
}

export function deepQuery(sel: string): Element | null {
  const parts = sel.split(">>>").map((s) => s.trim());
  if (parts.length === 1) return deepAll(sel)[0] ?? null;
  let cur: Element | null = deepAll(parts[0])[0] ?? null;
  for (const p of parts.slice(1)) {
    if (!cur) return null;
    let inner: Document | ShadowRoot | Element = cur;
    if (cur.shadowRoot) inner = cur.shadowRoot;
    else if (cur.tagName === "IFRAME" || cur.tagName === "FRAME") {
      try {
        inner = (cur as HTMLIFrameElement).contentDocument ?? cur;
      } catch {
        inner = cur;
      }
    }
    try {
      cur = inner.querySelector(p);
    } catch (e) {
      throw new Error(`bad selector ${sel}: ${e instanceof Error ? e.message : String(e)}`);
    }
  }
  return cur;
}

export function hitAt(doc: Document, x: number, y: number): Element | null {
  let el = doc.elementFromPoint(x, y);
  for (let i = 0; el?.shadowRoot && i < 20; i++) {
    const inner = el.shadowRoot.elementFromPoint(x, y);
    if (!inner || inner === el) break;
    el = inner;
  }
  return el;
}

export function deepActive(doc: Document): Element | null {
  let el: Element | null = doc.activeElement;
  for (let i = 0; el && i < 20; i++) {
    if (el.shadowRoot?.activeElement) {
      el = el.shadowRoot.activeElement;
      continue;
    }
    if (el.tagName === "IFRAME" || el.tagName === "FRAME") {
      let d: Document | null = null;
      try {
        d = (el as HTMLIFrameElement).contentDocument;
      } catch {
        d = null;
      }
      const inner = d?.activeElement;
      if (d && inner && inner !== d.body && inner !== d.documentElement) {
        el = inner;
        continue;
      }
    }
    break;
  }
  if (!el || el === doc.body || el === doc.documentElement) return null;
  return el;
}

const ROLE_TAGS = new Set(
  "H1 H2 H3 H4 H5 H6 LI TD TH TR NAV MAIN ASIDE FORM SECTION ARTICLE IMG OPTION DIALOG UL OL TABLE IFRAME".split(" "),
);

export class RefTable {
  refs = new Map<string, Rec>();
  refOfEl = new WeakMap<Element, string>();
  seq = 0;
  orphans = new Map<string, string[]>();
  rowKeys: Map<Element, RowInfo | null> | null = null;

  private rowOf(el: Element): Element | null {
    return el.parentElement?.closest(ROW_SEL) ?? null;
  }
  private rowInfo(row: Element | null): RowInfo | null {
    if (!row) return null;
    const cache = this.rowKeys;
    if (cache?.has(row)) return cache.get(row) ?? null;
    const text = contentText(row, 200);
    const info = { k: fpName(text).slice(0, 40), w: rowSigOf(text), t: strictName(text).slice(0, 40), p: itemPos(row) };
    cache?.set(row, info);
    return info;
  }
  private identOf(el: Element, key: string, info: RowInfo | null): { pos: string; itext: string } {
    if (el.matches(ROW_SEL)) return { pos: itemPos(el), itext: strictName(key).slice(0, 40) };
    if (info) return { pos: info.p, itext: info.t };
    return { pos: "", itext: "" };
  }

  describe(el: Element): string {
    const role = roleOf(el) ?? (el.tagName ? el.tagName.toLowerCase() : "element");
    const key = clip(keyOf(el, roleOf(el)), 60);
    const id = this.refOfEl.get(el);
    const bound = id && this.refs.get(id)?.el === el;
    return `${role} “${key}”${bound ? ` [${id}]` : ""}`;
  }

  refFor(el: Element, role?: string | null, key?: string): string {
    const r = role || "generic";
    const k = key ?? keyOf(el, r === "generic" ? null : r);
    const fp = r + "|" + fpName(k);
    const info = this.rowInfo(this.rowOf(el));
    const ctx = info ? info.k : "";
    const sig = info ? info.w : "";
    const ident = this.identOf(el, k, info);
    const have = this.refOfEl.get(el);
    if (have) {
      const rec = this.refs.get(have);
      if (rec && rec.el === el) {
        Object.assign(rec, { role: r, name: k, fp, ctx, sig, pos: ident.pos, itext: ident.itext });
        return have;
      }
    }
    let id: string | null = null;
    const list = this.orphans.get(fp);
    if (list) {
      const i = list.findIndex((o) => {
        const rec = this.refs.get(o);
        if (!rec) return false;
        if (rec.ctx === ctx) return true;
        return !!rec.ctx === !!ctx && sameRow(rec.sig, sig);
      });
      if (i >= 0) id = list.splice(i, 1)[0];
    }
    const old = id ? this.refs.get(id) : undefined;
    if (!id) id = "e" + ++this.seq;
    const rec: Rec = {
      el, role: r, name: k, fp, tag: el.tagName, ctx, sig, pos: ident.pos, itext: ident.itext,
      ord: old ? old.ord : -1, n: old ? old.n : 0,
    };
    this.refs.set(id, rec);
    this.refOfEl.set(el, id);
    return id;
  }

  // Records the order of each walk's elements among those of the same fingerprint.
  countWalk(ids: string[]) {
    const counts = new Map<string, number>();
    for (const id of ids) {
      const rec = this.refs.get(id);
      if (!rec) continue;
      const c = counts.get(rec.fp) ?? 0;
      rec.ord = c;
      counts.set(rec.fp, c + 1);
    }
    for (const id of ids) {
      const rec = this.refs.get(id);
      if (rec) rec.n = counts.get(rec.fp) ?? 0;
    }
  }

  collectOrphans() {
    this.orphans.clear();
    const gone: string[] = [];
    for (const [id, rec] of this.refs) {
      if (rec.el.isConnected) continue;
      gone.push(id);
      const l = this.orphans.get(rec.fp);
      if (l) l.push(id);
      else this.orphans.set(rec.fp, [id]);
    }
    if (this.refs.size > MAX_KEPT) for (const id of gone) this.refs.delete(id);
  }

  private relocate(rec: Rec): Element | null {
    const cands = deepAll(rec.tag.toLowerCase()).filter((el) => {
      const r = roleOf(el) ?? "generic";
      if (r !== rec.role) return false;
      if (r + "|" + fpName(keyOf(el, r === "generic" ? null : r)) !== rec.fp) return false;
      if (!shown(el)) return false;
      if (rec.ctx) {
        const info = this.rowInfo(this.rowOf(el));
        return !!info && sameRow(info.w, rec.sig);
      }
      return true;
    });
    if (cands.length === 1) return cands[0];
    if (rec.ctx) return null;
    if (rec.ord >= 0 && cands.length === rec.n && cands[rec.ord]) return cands[rec.ord];
    return null;
  }

  byRef(id: string): Element {
    const rec = this.refs.get(id);
    if (!rec) throw new Error(`ref ${id} is unknown here — take a new snapshot (browser.snapshot)`);
    let el = rec.el;
    if (!el.isConnected) {
      const found = this.relocate(rec);
      if (!found) throw new Error(`ref ${id} is gone (${rec.role} “${clip(rec.name, 60)}” left the page) — take a new snapshot`);
      rec.el = found;
      this.refOfEl.set(found, id);
      el = found;
    }
    const role = roleOf(el) ?? "generic";
    const key = keyOf(el, role === "generic" ? null : role);
    const fp = role + "|" + fpName(key);
    const info = this.rowInfo(this.rowOf(el));
    if (fp !== rec.fp) {
      const rowItem =
        el.matches(ROW_SEL) &&
        role === rec.role &&
        (sameRow(rowSigOf(rec.name), rowSigOf(key)) ||
          (!!itemPos(el) && itemPos(el) === rec.pos && rec.name.replace(/\d+/g, "#") === key.replace(/\d+/g, "#")));
      if (!rowItem)
        throw new Error(`ref ${id} changed (was ${rec.role} “${whole(rec.name)}”, now ${role} “${whole(key)}”): take a new snapshot`);
      rec.name = key;
      rec.fp = fp;
    }
    if (rec.ctx) {
      const now = info ? info.k : "";
      if (now !== rec.ctx && !sameRow(info ? info.w : "", rec.sig))
        throw new Error(
          `ref ${id} changed (${role} “${whole(key)}” was in “${rec.ctx}…”, now in “${now || "no row"}…”): take a new snapshot`,
        );
    }
    const ident = this.identOf(el, key, info);
    if ((rec.pos || ident.pos) && ident.pos !== rec.pos && ident.itext !== rec.itext) {
      const at = (p: string) => (p ? ` at ${p}` : "");
      throw new Error(
        `ref ${id} changed (was ${rec.role} “${whole(rec.name)}”${at(rec.pos)}, now ${role} “${whole(key)}”${at(ident.pos)} — another item of the list): take a new snapshot`,
      );
    }
    return el;
  }

  refresh(el: Element) {
    const id = this.refOfEl.get(el);
    const rec = id ? this.refs.get(id) : undefined;
    if (el.isConnected && rec && rec.el === el) {
      const role = roleOf(el) ?? "generic";
      const key = keyOf(el, role === "generic" ? null : role);
      const info = this.rowInfo(this.rowOf(el));
      const ident = this.identOf(el, key, info);
      Object.assign(rec, { role, name: key, fp: role + "|" + fpName(key), pos: ident.pos, itext: ident.itext });
    }
    const row = el.closest(ROW_SEL);
    if (!row) return;
    for (const r of this.refs.values()) {
      if (!r.ctx || !r.el.isConnected || !row.contains(r.el)) continue;
      const info = this.rowInfo(this.rowOf(r.el));
      if (!info) continue;
      const ident = this.identOf(r.el, r.name, info);
      Object.assign(r, { ctx: info.k, sig: info.w, pos: ident.pos, itext: ident.itext });
    }
  }

  byRoleName(role: string, name?: string): Element | null {
    const tags = deepAll("*").filter(
      (el) => (el.matches(CLICKABLE_SEL) || ROLE_TAGS.has(el.tagName)) && roleOf(el) === role && shown(el),
    );
    if (!name) return tags[0] ?? null;
    const want = name.toLowerCase();
    const names = tags.map((el) => clip(nameOf(el, role), 400).toLowerCase());
    const exact = names.findIndex((n) => n === want);
    if (exact >= 0) return tags[exact];
    const part = names.findIndex((n) => n.includes(want));
    return part >= 0 ? tags[part] : null;
  }

  byText(text: string): Element | null {
    const want = text.toLowerCase();
    const cands = deepAll(CLICKABLE_SEL).filter((el) => {
      if (!shown(el)) return false;
      const r = roleOf(el);
      return !!r || el.tagName === "LABEL" || clickableGeneric(el, styleOf(el), "");
    });
    const labels = cands.map((el) => {
      const r = roleOf(el);
      const n = r ? nameOf(el, r) : "";
      return clip(n || contentText(el, 400), 400).toLowerCase();
    });
    const exact = labels.findIndex((l) => l === want);
    if (exact >= 0) return cands[exact];
    const part = labels.findIndex((l) => l.includes(want));
    if (part >= 0) return cands[part];
    const holds = (el: Element) =>
      !SKIP_TAG.has(el.tagName) && shown(el) && (el.textContent ?? "").slice(0, 2000).toLowerCase().includes(want);
    let hit = Array.from(document.body?.querySelectorAll("*") ?? []).find(holds) ?? null;
    while (hit) {
      const inner: Element | undefined = Array.from(hit.children).find(holds);
      if (!inner) break;
      hit = inner;
    }
    return hit;
  }

  target(a: Record<string, unknown>, optional = false): Element | null {
    if (a.ref !== undefined && a.ref !== null && a.ref !== "") return this.byRef(String(a.ref));
    if (a.role) {
      const role = String(a.role).toLowerCase();
      const name = a.name === undefined || a.name === null ? undefined : String(a.name);
      const el = this.byRoleName(role, name);
      if (!el)
        throw new Error(`no ${role}${name !== undefined ? ` named “${name}”` : ""} on the page — browser.find lists what there is`);
      return el;
    }
    if (a.text !== undefined && a.text !== null && a.text !== "") {
      const t = String(a.text);
      const el = this.byText(t);
      if (!el) throw new Error(`no clickable element with text "${t}" — browser.find {query} lists close matches`);
      return el;
    }
    if (a.selector) {
      const el = deepQuery(String(a.selector));
      if (!el) throw new Error(`nothing matches ${String(a.selector)}`);
      return el;
    }
    const at = a.at as { x?: unknown; y?: unknown } | undefined;
    if (at && typeof at.x === "number") {
      const el = hitAt(document, at.x, Number(at.y));
      if (!el) throw new Error(`nothing at ${at.x},${String(at.y)}`);
      return el;
    }
    if (optional) return null;
    throw new Error("no target: pass a ref from the snapshot (or role + name, text, selector)");
  }
}
