// The page walk the snapshot and find share, the outline lines it writes, and the reading ops
// built on it (snapshot, find, links, inspect, read).

import {
  BOX_REF, INTERACTIVE, LEAF, NAMED, PASS, PLAIN, SKIP, SKIP_TAG, clickableGeneric, contentText, editableRoot, hasOwnName,
  inViewport, isInline, isPassword, nameOf, roleOf, rowsOf, scrollable, shown, states, styleOf, valueOf, vis,
  type Out,
} from "./model";
import { RefTable, deepActive, deepAll, hitAt, keyOf, roots, composedContains } from "./refs";
import { clip, diffLines, isSlot, queryRegex, quote, shadowHost, withoutPassword, writtenWithoutPassword } from "./text";

export type Entry = {
  depth: number;
  kind: "el" | "text" | "item" | "frame";
  role: string;
  name: string;
  text: string;
  ref?: string;
  states: string[];
  rows: string;
  href?: string;
  value?: string | null;
  password: boolean;
  editor?: string;
  box?: number[];
  src: string;
  same: boolean;
  focused: boolean;
  scroll: boolean;
  el: Element | null;
};
// `skip`: elements the walk leaves out with all they hold (the walk then sets no ordinals).
type WalkOpts = {
  viewportOnly?: boolean; interactive?: boolean; textOnly?: boolean; boxes?: boolean; scopeEl?: Element | null;
  skip?: (el: Element) => boolean;
};
// `mute`: the text right inside the element is under visibility:hidden, so not drawn.
type Ctx = { noText: boolean; inAction: boolean; cursor: string; mute: boolean };

const VALUED = new Set(["textbox", "searchbox", "combobox", "spinbutton", "slider"]);
const ITEM_BLOCKERS = "a,button,input,select,textarea,summary,label,[role],[tabindex],[onclick],[contenteditable],ul,ol,table,h1,h2,h3,h4,h5,h6,p,div";
const MAX_SCROLLABLES = 50;

export function frameDoc(el: Element): Document | null {
  try {
    return (el as HTMLIFrameElement).contentDocument ?? null;
  } catch {
    return null;
  }
}

function kidsOf(n: Node): Node[] {
  if (isSlot(n)) {
    const a = n.assignedNodes({ flatten: true });
    if (a.length) return a;
  }
  const sr = (n as Element).shadowRoot;
  if (sr) return Array.from(sr.childNodes);
  return Array.from(n.childNodes);
}

function boxOf(el: Element): number[] {
  const b = el.getBoundingClientRect();
  return [Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height)];
}

export function walk(refs: RefTable, root: Element, o: WalkOpts): Entry[] {
  const out: Entry[] = [];
  const given: string[] = [];
  const focusEl = deepActive(document);
  let buf = "";
  let bufDepth = 0;
  let skipped = false;
  refs.rowKeys = new Map();
  const flush = () => {
    const t = clip(buf, 100000);
    if (t) out.push(base(bufDepth, "text", { text: t }));
    buf = "";
  };
  const add = (depth: number, s: string) => {
    if (!buf) bufDepth = depth;
    buf += s;
  };
  const base = (depth: number, kind: Entry["kind"], more: Partial<Entry>): Entry => ({
    depth, kind, role: "", name: "", text: "", states: [], rows: "", password: false, src: "", same: false,
    focused: false, scroll: false, el: null, ...more,
  });
  const visit = (node: Node, depth: number, ctx: Ctx) => {
    if (node.nodeType === 3) {
      if (!ctx.noText && !ctx.mute) add(depth, (node as Text).data);
      return;
    }
    if (node.nodeType !== 1) return;
    const el = node as Element;
    if (SKIP_TAG.has(el.tagName)) return;
    if (el.tagName === "BR") {
      add(depth, " ");
      return;
    }
    const out2: Out = {};
    const v = vis(el, out2);
    const cs = out2.cs ?? null;
    if (v === SKIP) return;
    if (v === PASS) {
      // Under visibility:hidden only what shows itself again counts, never the text in between.
      const hidden = !!cs && (cs.visibility === "hidden" || cs.visibility === "collapse");
      const through = hidden ? { ...ctx, mute: true } : ctx;
      for (const k of kidsOf(el)) visit(k, depth, through);
      return;
    }
    if (o.skip?.(el)) {
      // A skipped element has a role of its own, which ends the text before it as the full walk
      // does: the texts on either side never join into one run.
      flush();
      skipped = true;
      return;
    }
    // A shown element below a hidden one has set visible again: its own text is drawn.
    if (ctx.mute) ctx = { ...ctx, mute: false };
    if (o.viewportOnly && !inViewport(el)) {
      if (el.childElementCount === 0) return;
      const b = el.getBoundingClientRect();
      if (b.width && b.height && cs && cs.overflow !== "visible") return;
    }
    let role = roleOf(el);
    if (role && PLAIN.has(role)) role = null;
    if (role === "iframe") {
      flush();
      const name = nameOf(el, "iframe");
      const d = frameDoc(el);
      const ref = refs.refFor(el, "iframe", keyOf(el, "iframe"));
      given.push(ref);
      out.push(base(depth, "frame", { role: "iframe", name, ref, src: clip(el.getAttribute("src") ?? "", 500), same: !!d, el }));
      if (d?.body) {
        for (const k of kidsOf(d.body)) visit(k, depth + 1, { noText: ctx.noText, inAction: false, cursor: "", mute: false });
        flush();
      }
      return;
    }
    const clickable = !role && !ctx.inAction && clickableGeneric(el, cs, ctx.cursor);
    const scroll = scrollable(el, cs);
    if (!role && !clickable && !scroll && isInline(el, cs)) {
      for (const k of kidsOf(el)) visit(k, depth, ctx);
      return;
    }
    flush();
    if (!role && !clickable && !scroll) {
      const inner = { ...ctx, cursor: cs?.cursor ?? "" };
      for (const k of kidsOf(el)) visit(k, depth, inner);
      flush();
      return;
    }
    const r = role ?? "generic";
    const leaf = LEAF.has(r) || (r === "combobox" && (el.tagName === "SELECT" || el.tagName === "INPUT"));
    const fromContent = NAMED.has(r) || clickable;
    const name = clickable && !hasOwnName(el) ? clip(contentText(el, 300), 120) : nameOf(el, role);
    if (r === "listitem" && !el.querySelector(ITEM_BLOCKERS)) {
      out.push(base(depth, "item", { role: r, text: clip(contentText(el, 400), 300), el }));
      return;
    }
    const focused = el === focusEl;
    const wants =
      INTERACTIVE.has(r) || clickable || scroll || r === "heading" || r === "img" || BOX_REF.has(r) || NAMED.has(r) ||
      focused || el === o.scopeEl;
    let ref: string | undefined;
    if (wants) {
      ref = refs.refFor(el, r, keyOf(el, role));
      given.push(ref);
    }
    const st = states(el, role, focused);
    if (clickable) st.unshift("[clickable]");
    if (scroll) st.push("[scrollable]");
    const e = base(depth, "el", { role: r, name, ref, states: st, rows: scroll ? rowsOf(el) : "", focused, scroll, el });
    if (r === "link") e.href = writtenWithoutPassword(el.getAttribute("href") ?? "", location.href);
    if (VALUED.has(r)) {
      if (isPassword(el)) {
        e.value = null;
        e.password = true;
      } else e.value = valueOf(el);
      if (editableRoot(el)) e.editor = "contenteditable";
    }
    if (o.boxes) e.box = boxOf(el);
    out.push(e);
    if (leaf || (r === "textbox" && editableRoot(el))) return;
    const inner = {
      ...ctx,
      noText: ctx.noText || fromContent,
      inAction: ctx.inAction || INTERACTIVE.has(r) || clickable,
      cursor: cs?.cursor ?? "",
    };
    for (const k of kidsOf(el)) visit(k, depth + 1, inner);
    flush();
  };
  const ctx0: Ctx = { noText: false, inAction: false, cursor: "", mute: false };
  if (o.scopeEl) visit(o.scopeEl, 0, ctx0);
  else if (root) for (const k of kidsOf(root)) visit(k, 0, ctx0);
  flush();
  // The ordinals count refs of the same look over the whole page: a walk that left parts out
  // keeps those of earlier walks.
  if (!skipped) refs.countWalk(given);
  refs.rowKeys = null;
  return out;
}

// Where a name may come from other than the element's own text.
const NAME_SOURCES =
  "[aria-label],[aria-labelledby],[aria-owns],[title],[alt],[placeholder],[aria-placeholder],input,textarea,select," +
  "img,area,meter,progress,output,iframe,frame,object,embed,slot,svg";

// For a find of plain words: an element with a role of its own (its text never runs on into
// its neighbours') holds no match when its text lacks the words and its names can come from
// that text only, so the walk need not look at what it holds — in a long table only the rows
// with the words are read. Spaces are left out of the comparison, since names join the texts
// of their parts with spaces. Elements in shadow trees and frames, and those holding a shadow
// root, are always walked.
function lacksWords(want: string): (el: Element) => boolean {
  const needle = want.replace(/\s+/g, "");
  let hosts: Set<Element> | null = null;
  const holdsShadow = (el: Element) => {
    if (!hosts) {
      const found = new Set<Element>();
      for (const x of Array.from(document.querySelectorAll("*")))
        if (x.shadowRoot) for (let p: Element | null = x; p && !found.has(p); p = p.parentElement) found.add(p);
      hosts = found;
    }
    return hosts.has(el);
  };
  return (el) => {
    if (!needle) return false;
    const role = roleOf(el);
    if (!role || PLAIN.has(role) || el.getRootNode() !== document) return false;
    if ((el.textContent ?? "").replace(/\s+/g, "").toLowerCase().includes(needle)) return false;
    if (el.matches(NAME_SOURCES) || el.querySelector(NAME_SOURCES)) return false;
    return !holdsShadow(el);
  };
}

export function lineOf(e: Entry, o: WalkOpts): string {
  let s = "  ".repeat(e.depth) + "- ";
  if (e.kind === "text") return s + "text: " + clip(e.text, 300);
  if (e.kind === "item") return s + "listitem: " + e.text;
  if (o.textOnly) return s + e.role + (e.name ? " " + quote(e.name) : "");
  s += e.role;
  if (e.name) s += " " + quote(clip(e.name, 120));
  if (e.ref) s += ` [ref=${e.ref}]`;
  if (e.states.length) s += " " + e.states.join(" ");
  s += e.rows;
  // An address holds no space or parenthesis unencoded: written so, a frame's own address
  // cannot close the parenthesis and add a note of the outline's after it.
  if (e.kind === "frame" && !e.same) s += ` (frame ${clip(e.src, 200).replace(/[ ()]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase())})`;
  if (e.password) s += " (password)";
  else if (e.value !== undefined && e.value !== null) s += " value=" + quote(clip(e.value, 200));
  if (e.editor) s += " editor=" + e.editor;
  if (e.href !== undefined) s += " -> " + clip(e.href, 200);
  if (e.box) s += ` [box=${e.box.join(",")}]`;
  return s;
}

function keep(e: Entry, o: WalkOpts): boolean {
  if (o.textOnly) return e.kind === "text" || e.kind === "item" || e.role === "heading";
  if (o.interactive) return !!e.ref;
  return true;
}

// A fresh probe id; the frame is asked to name itself with it.
export function probeFrame(el: Element): string | null {
  const id = Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);
  try {
    (el as HTMLIFrameElement).contentWindow?.postMessage({ __kivoprobe: id }, "*");
    return id;
  } catch {
    return null;
  }
}

const num = (v: unknown, dflt: number, lo: number, hi: number) => {
  const n = Number(v);
  const x = !v || Number.isNaN(n) ? dflt : n;
  return Math.min(hi, Math.max(lo, x));
};

export class Reader {
  last = new Map<string, string[]>();
  version = 0;
  constructor(
    readonly refs: RefTable,
    readonly doc: string,
  ) {}

  snapshot(a: Record<string, unknown>) {
    const refs = this.refs;
    refs.collectOrphans();
    const mode = String(a.mode ?? "full");
    const scopeEl = a.scope ? refs.byRef(String(a.scope)) : null;
    const o: WalkOpts = {
      viewportOnly: a.viewportOnly === true,
      interactive: mode === "interactive",
      textOnly: mode === "text",
      boxes: a.boxes === true,
      scopeEl,
    };
    const budget = num(a.maxChars, 40000, 500, 400000);
    const act = deepActive(document);
    const focused = act ? refs.refFor(act, roleOf(act) ?? "generic") : null;
    const lines: string[] = [];
    let used = 0;
    let truncated = false;
    const frames: Record<string, unknown>[] = [];
    const scrollables: string[] = [];
    const lift = scopeEl ? 0 : 1;
    if (!scopeEl) {
      const h = `- page ${quote(clip(document.title, 200))} url=${clip(withoutPassword(location.href), 500)}${focused ? ` focused=${focused}` : ""}`;
      lines.push(h);
      used += h.length + 1;
    }
    for (const e of walk(refs, scopeEl ?? document.body, o)) {
      if (e.scroll && e.ref && scrollables.length < MAX_SCROLLABLES) scrollables.push(e.ref);
      if (!keep(e, o)) continue;
      e.depth += lift;
      const line = lineOf(e, o);
      if (used + line.length + 1 > budget) {
        truncated = true;
        break;
      }
      if (e.kind === "frame" && !e.same && !o.textOnly && a.frames !== false && e.el) {
        frames.push({
          ref: e.ref, line: lines.length, depth: e.depth + 1, src: e.src, probe: probeFrame(e.el), inViewport: inViewport(e.el),
        });
      }
      lines.push(line);
      used += line.length + 1;
    }
    this.version++;
    const kind = `${a.scope ?? ""}|${mode}|${o.viewportOnly ? "v" : ""}`;
    const prev = this.last.get(kind);
    this.last.set(kind, lines);
    const answer: Record<string, unknown> = {
      url: withoutPassword(location.href),
      title: document.title,
      snapshot: lines.join("\n"),
      truncated,
      refs: refs.refs.size,
      focused,
      frames,
      doc: this.doc,
      version: this.version,
      scrollables,
    };
    if (a.diff === true) {
      answer.diff = !!prev;
      if (prev) answer.snapshot = diffLines(prev, lines);
    }
    return answer;
  }

  find(a: Record<string, unknown>) {
    const refs = this.refs;
    refs.collectOrphans();
    const q = a.query === undefined || a.query === null ? "" : String(a.query);
    const re = queryRegex(q);
    const want = re ? "" : clip(q, 400).toLowerCase();
    const roleFilter = a.role ? String(a.role).toLowerCase() : "";
    const limit = num(a.limit, 20, 1, 200);
    const scopeEl = a.scope ? refs.byRef(String(a.scope)) : null;
    const matches: Record<string, unknown>[] = [];
    const frames: Record<string, unknown>[] = [];
    const skip = want ? lacksWords(want) : undefined;
    for (const e of walk(refs, scopeEl ?? document.body, { scopeEl, skip })) {
      if (matches.length >= limit) break;
      if (e.kind === "frame" && !e.same && a.frames !== false && e.el)
        frames.push({ ref: e.ref, src: e.src, probe: probeFrame(e.el), inViewport: inViewport(e.el) });
      const role = e.kind === "text" ? "text" : e.role;
      if (roleFilter && role !== roleFilter) continue;
      const label = e.kind === "text" || e.kind === "item" ? e.text : e.name;
      const hit = re ? !!label && re.test(label) : want ? !!label && label.toLowerCase().includes(want) : true;
      if (!hit) continue;
      const holder = e.el ?? null;
      let el = holder;
      let ref = e.ref;
      if (!el && e.kind === "text") el = this.textHolder(e);
      if (!ref && el) ref = refs.refFor(el, roleOf(el) ?? "generic");
      matches.push({
        ref: ref ?? null,
        role,
        name: e.kind === "text" ? "" : clip(e.name, 120),
        text: e.kind === "text" || e.kind === "item" ? clip(e.text, 200) : "",
        inViewport: el ? inViewport(el) : false,
        box: el ? boxOf(el) : null,
      });
    }
    return { matches, count: matches.length, found: matches.length > 0, frames, doc: this.doc };
  }

  // The smallest element under the body whose text holds a text run of the walk.
  private textHolder(e: Entry): Element | null {
    const want = e.text.slice(0, 60);
    let hit: Element | null = null;
    for (const el of Array.from(document.body?.querySelectorAll("*") ?? [])) {
      if (SKIP_TAG.has(el.tagName)) continue;
      if (clip(el.textContent ?? "", 100000).includes(want)) hit = el;
    }
    return hit ?? document.body;
  }

  links() {
    const refs = this.refs;
    refs.collectOrphans();
    const seen = new Set<string>();
    const links: Record<string, unknown>[] = [];
    for (const r of roots(document)) {
      for (const a of Array.from(r.querySelectorAll("a[href]"))) {
        if (links.length >= 500) break;
        const href = withoutPassword((a as HTMLAnchorElement).href);
        if (!href || seen.has(href)) continue;
        seen.add(href);
        links.push({ href, text: clip(nameOf(a, "link"), 100), ref: refs.refFor(a, "link"), visible: shown(a) });
      }
    }
    return { url: withoutPassword(location.href), links };
  }

  inspect(a: Record<string, unknown>) {
    const refs = this.refs;
    refs.collectOrphans();
    const el = refs.target(a) as Element;
    const role = roleOf(el);
    const ref = refs.refFor(el, role ?? "generic");
    const attrs: Record<string, string> = {};
    const NAMES = new Set(["role", "type", "name", "href", "src", "title", "placeholder", "for", "tabindex", "contenteditable", "disabled", "alt"]);
    for (const at of Array.from(el.attributes)) {
      if (at.name.startsWith("data-") || at.name.startsWith("aria-") || NAMES.has(at.name)) attrs[at.name] = clip(at.value, 300);
    }
    const db = el.getAttribute("aria-describedby");
    const description = db
      ? clip(
          db.split(/\s+/).map((id) => el.ownerDocument.getElementById(id)?.textContent ?? "").join(" "),
          300,
        )
      : clip(el.getAttribute("aria-description") ?? "", 300);
    const focused = deepActive(document) === el;
    const b = el.getBoundingClientRect();
    const cx = b.left + b.width / 2;
    const cy = b.top + b.height / 2;
    const at = hitAt(el.ownerDocument, cx, cy);
    const receives = !at || at === el || composedContains(el, at) || composedContains(at, el);
    const cs = styleOf(el);
    const root = el.getRootNode();
    return {
      ref,
      tag: el.tagName.toLowerCase(),
      id: el.id || null,
      classes: Array.from(el.classList).slice(0, 30),
      attrs,
      role: role ?? "generic",
      name: nameOf(el, role),
      description,
      states: states(el, role, focused).map((s) => s.slice(1, -1)),
      value: isPassword(el) ? "(password)" : clip(valueOf(el), 500),
      box: { x: Math.round(b.left), y: Math.round(b.top), w: Math.round(b.width), h: Math.round(b.height) },
      inViewport: inViewport(el),
      visible: shown(el),
      receivesEvents: receives,
      coveredBy: receives || !at ? null : refs.describe(at),
      styles: cs
        ? {
            display: cs.display, visibility: cs.visibility, opacity: cs.opacity, pointerEvents: cs.pointerEvents,
            cursor: cs.cursor, position: cs.position, zIndex: cs.zIndex, overflow: cs.overflow,
          }
        : {},
      scrollable: scrollable(el, cs),
      selector: selectorOf(el),
      xpath: pathOf(el),
      inShadowRoot: !!shadowHost(root),
      text: clip(el.textContent ?? "", 500),
    };
  }

  read(a: Record<string, unknown>) {
    const mode = String(a.mode ?? "markdown");
    const budget = num(a.maxChars, 40000, 500, 400000);
    let root: Element | null = a.scope ? this.refs.byRef(String(a.scope)) : null;
    if (!root && mode === "article") {
      for (const r of roots(document)) {
        root = Array.from(r.querySelectorAll("article,main,[role=main]")).find((e) => shown(e)) ?? null;
        if (root) break;
      }
    }
    root = root ?? document.body;
    const text = root ? readBlocks(root, mode, budget) : "";
    let out = text.replace(/\n{3,}/g, "\n\n").trim();
    let truncated = false;
    if (out.length > budget) {
      out = out.slice(0, budget) + "…";
      truncated = true;
    }
    return { url: withoutPassword(location.href), title: document.title, mode, text: out, truncated };
  }
}

const PLAIN_ID = /^[A-Za-z][A-Za-z0-9_-]*$/;

function selectorIn(el: Element): string {
  const root = el.getRootNode() as Document | ShadowRoot;
  if (el.id && PLAIN_ID.test(el.id) && root.querySelectorAll(`#${el.id}`).length === 1) return "#" + el.id;
  const parts: string[] = [];
  let e: Element | null = el;
  for (let i = 0; e && i < 12; i++, e = e.parentElement) {
    if (e.id && PLAIN_ID.test(e.id)) {
      parts.unshift("#" + e.id);
      break;
    }
    let part = e.tagName.toLowerCase();
    const p: Element | null = e.parentElement;
    if (p) {
      const same = Array.from(p.children).filter((c) => c.tagName === e!.tagName);
      if (same.length > 1) part += `:nth-of-type(${same.indexOf(e) + 1})`;
    }
    parts.unshift(part);
  }
  return parts.join(" > ");
}

export function selectorOf(el: Element): string {
  const root = el.getRootNode();
  const host = shadowHost(root);
  if (host) return selectorOf(host) + " >>> " + selectorIn(el);
  return selectorIn(el);
}

export function pathOf(el: Element): string {
  const steps: string[] = [];
  for (let e: Element | null = el; e; e = e.parentElement) {
    let i = 1;
    for (let s = e.previousElementSibling; s; s = s.previousElementSibling) if (s.tagName === e.tagName) i++;
    steps.unshift(`${e.tagName.toLowerCase()}[${i}]`);
  }
  return "/" + steps.join("/");
}

// --- read: the page as Markdown-like text ---

const LEFT_OUT_IN_ARTICLE = new Set(["NAV", "ASIDE", "FOOTER", "HEADER", "FORM"]);

function unseen(cs: CSSStyleDeclaration | null | undefined): boolean {
  return !!cs && (cs.visibility === "hidden" || cs.visibility === "collapse");
}

// The raw text of code and preformatted blocks, white space kept, without what is not on screen.
function rawSeen(el: Element, mute: boolean): string {
  let t = "";
  for (const k of Array.from(el.childNodes)) {
    if (k.nodeType === 3) {
      if (!mute) t += (k as Text).data;
      continue;
    }
    if (k.nodeType !== 1) continue;
    if (SKIP_TAG.has((k as Element).tagName)) continue;
    const o: Out = {};
    if (vis(k as Element, o) === SKIP) continue;
    t += rawSeen(k as Element, unseen(o.cs));
  }
  return t;
}

function readBlocks(root: Element, mode: string, budget: number): string {
  let out = "";
  const text = mode === "text";
  // `mute` is set inside an element under visibility:hidden: the page's own text there is not
  // on screen (a page can hide words meant for the agent alone), yet a child that sets visible
  // again shows and is read.
  const inline = (n: Node, mute = false): string => {
    if (n.nodeType === 3) return mute ? "" : (n as Text).data.replace(/[\s\u00a0]+/g, " ");
    if (n.nodeType !== 1) return "";
    const el = n as Element;
    if (SKIP_TAG.has(el.tagName)) return "";
    const o: Out = {};
    if (vis(el, o) === SKIP) return "";
    const hidden = unseen(o.cs);
    const inner = () => Array.from(el.childNodes).map((k) => inline(k, hidden)).join("");
    if (hidden) return inner();
    if (text) return inner() + (isInline(el, o.cs ?? null) ? "" : "\n");
    switch (el.tagName) {
      case "A": {
        const t = inner();
        return el.hasAttribute("href") && t.trim() ? `[${t.trim()}](${withoutPassword((el as HTMLAnchorElement).href)})` : t;
      }
      case "STRONG": case "B": {
        const t = inner();
        return t.trim() ? `**${t.trim()}**` : t;
      }
      case "EM": case "I": {
        const t = inner();
        return t.trim() ? `_${t.trim()}_` : t;
      }
      case "CODE":
        return "`" + rawSeen(el, false) + "`";
      case "BR":
        return "\n";
      case "IMG": {
        const alt = el.getAttribute("alt");
        return alt ? `![${alt}](${(el as HTMLImageElement).currentSrc || (el as HTMLImageElement).src})` : "";
      }
    }
    return inner();
  };
  const blocks = (node: Node, prefix: string, mute = false) => {
    let para = "";
    const end = () => {
      const t = para.replace(/[ \t]+/g, " ").trim();
      if (t) out += prefix + t + "\n\n";
      para = "";
    };
    for (const c of kidsOf(node)) {
      if (out.length >= budget) break;
      if (c.nodeType === 3) {
        if (!mute) para += (c as Text).data;
        continue;
      }
      if (c.nodeType !== 1) continue;
      const el = c as Element;
      if (SKIP_TAG.has(el.tagName)) continue;
      const o: Out = {};
      if (vis(el, o) === SKIP) continue;
      if (mode === "article" && LEFT_OUT_IN_ARTICLE.has(el.tagName)) continue;
      const cs = o.cs ?? null;
      if (isInline(el, cs)) {
        para += inline(el, mute);
        continue;
      }
      end();
      // A hidden block gives none of its own text or marks; only what shows again inside it.
      if (unseen(cs)) {
        blocks(el, text ? "" : prefix, true);
        continue;
      }
      if (text) {
        blocks(el, "");
        continue;
      }
      const tag = el.tagName;
      if (/^H[1-6]$/.test(tag)) out += prefix + "#".repeat(Number(tag[1])) + " " + inline(el).trim() + "\n\n";
      else if (tag === "P") {
        const t = inline(el).replace(/[ \t]+/g, " ").trim();
        if (t) out += prefix + t + "\n\n";
      } else if (tag === "PRE") out += prefix + "```\n" + rawSeen(el, false).replace(/\n$/, "") + "\n```\n\n";
      else if (tag === "UL" || tag === "OL") {
        let i = 0;
        for (const li of Array.from(el.children)) {
          if (li.tagName !== "LI" || !shown(li)) continue;
          i++;
          out += prefix + (tag === "UL" ? "- " : `${i}. `) + inline(li).replace(/\s+/g, " ").trim() + "\n";
        }
        out += "\n";
      } else if (tag === "BLOCKQUOTE") blocks(el, prefix + "> ");
      else if (tag === "TABLE") {
        const rows = Array.from(el.querySelectorAll("tr")).slice(0, 200);
        rows.forEach((tr, i) => {
          const cells = Array.from(tr.children).map((td) => inline(td).replace(/\|/g, "\\|").replace(/\s+/g, " ").trim());
          out += prefix + "| " + cells.join(" | ") + " |\n";
          if (i === 0) out += prefix + "|" + cells.map(() => " --- ").join("|") + "|\n";
        });
        out += "\n";
      } else if (tag === "HR") out += prefix + "---\n\n";
      else if (tag === "IFRAME" || tag === "FRAME") {
        const d = frameDoc(el);
        if (d?.body) blocks(d.body, prefix);
      } else blocks(el, prefix);
    }
    end();
  };
  blocks(root, "");
  return out;
}

export { deepAll };
