// How the agent page script reads an element: its role, accessible name, value, states and
// visibility, the way assistive technology sees it. Every answer an agent gets reads elements
// through these functions, so one element reads the same everywhere. They read the live
// document and keep no state.

import { clip, shadowHost, tokenValue } from "./text";

export const KNOWN_ROLES = new Set(
  ("alert alertdialog application article banner blockquote button cell checkbox columnheader combobox " +
    "complementary contentinfo definition dialog directory document feed figure form grid gridcell group heading " +
    "img link list listbox listitem log main marquee math menu menubar menuitem menuitemcheckbox menuitemradio " +
    "meter navigation note option paragraph progressbar radio radiogroup region row rowgroup rowheader scrollbar " +
    "search searchbox separator slider spinbutton status switch tab table tablist tabpanel term textbox timer " +
    "toolbar tooltip tree treegrid treeitem").split(" "),
);
const set = (s: string) => new Set(s.split(" "));
export const INTERACTIVE = set(
  "link button textbox searchbox combobox checkbox radio slider spinbutton switch tab menuitem menuitemcheckbox " +
    "menuitemradio option treeitem gridcell listbox tree grid treegrid menu menubar tablist scrollbar",
);
export const LEAF = set(
  "button link heading tab menuitem menuitemcheckbox menuitemradio checkbox radio switch img textbox searchbox " +
    "spinbutton slider progressbar meter separator scrollbar",
);
export const NAMED = set("treeitem row gridcell cell columnheader rowheader option");
export const FROM_CONTENT = set(
  "button link heading tab menuitem menuitemcheckbox menuitemradio option treeitem row cell gridcell columnheader " +
    "rowheader checkbox radio switch tooltip",
);
export const NOT_IN_NAME = set("group tree list listbox grid menu table treegrid");
export const PLAIN = set("paragraph rowgroup blockquote presentation none generic definition term note");
export const BOX_REF = set(
  "navigation main region complementary banner contentinfo search form dialog alertdialog article list table " +
    "toolbar tabpanel radiogroup feed log figure group iframe",
);
export const SKIP_TAG = set("SCRIPT STYLE NOSCRIPT TEMPLATE HEAD META LINK TITLE KIVO-AGENT-CURSOR");
export const INLINE_TAG = set(
  "A ABBR B BDI BDO CITE CODE DATA DFN EM FONT I KBD MARK Q S SAMP SMALL SPAN STRONG SUB SUP TIME U VAR WBR BR LABEL",
);
export const CLICKABLE_SEL = "a,button,input,select,textarea,summary,label,[role],[tabindex],[onclick],[contenteditable]";

export const SKIP = 0;
export const PASS = 1;
export const SHOW = 2;

export type Out = { cs?: CSSStyleDeclaration | null };

export function styleOf(el: Element): CSSStyleDeclaration | null {
  try {
    const win = el.ownerDocument?.defaultView;
    return win ? win.getComputedStyle(el) : null;
  } catch {
    return null;
  }
}

export function hasOwnName(el: Element): boolean {
  return ["aria-label", "aria-labelledby", "title"].some((a) => (el.getAttribute(a) ?? "").trim() !== "");
}

export function focusable(el: Element): boolean {
  const t = el.getAttribute("tabindex");
  if (t === null) return false;
  if (t.trim() === "") return true;
  const n = Number(t);
  return !Number.isNaN(n) && n >= 0;
}

export function byId(el: Element, id: string): Element | null {
  const root = el.getRootNode() as Document | ShadowRoot;
  const found = typeof (root as Document).getElementById === "function" ? (root as Document).getElementById(id) : null;
  return found ?? el.ownerDocument?.getElementById(id) ?? null;
}

export function inputRole(el: HTMLInputElement): string | null {
  const type = (el.getAttribute("type") || "text").toLowerCase();
  const list = el.hasAttribute("list");
  if (type === "hidden") return null;
  if (type === "checkbox" || type === "radio") return type;
  if (["button", "submit", "reset", "image", "file"].includes(type)) return "button";
  if (type === "range") return "slider";
  if (type === "number") return "spinbutton";
  if (type === "search") return list ? "combobox" : "searchbox";
  return list ? "combobox" : "textbox";
}

export function editableRoot(el: Element): boolean {
  const v = el.getAttribute("contenteditable");
  if (v === null || v.toLowerCase() === "false") return false;
  const above = el.parentElement?.closest("[contenteditable]");
  return !above || (above.getAttribute("contenteditable") ?? "").toLowerCase() === "false";
}

export function inEditor(el: Element): boolean {
  const near = el.closest("[contenteditable]");
  return !!near && (near.getAttribute("contenteditable") ?? "").toLowerCase() !== "false";
}

export function editorOf(el: Element): Element | null {
  for (let e: Element | null = el; e; e = e.parentElement) if (editableRoot(e)) return e;
  return null;
}

export function implicitRole(el: Element): string | null {
  const tag = el.tagName;
  switch (tag) {
    case "A":
    case "AREA":
      return el.hasAttribute("href") ? "link" : null;
    case "BUTTON":
    case "SUMMARY":
      return "button";
    case "INPUT":
      return inputRole(el as HTMLInputElement);
    case "SELECT": {
      // The size attribute as its property reflects it (a value that is no number is 0).
      const size = Number(el.getAttribute("size") ?? "0");
      return el.hasAttribute("multiple") || size > 1 ? "listbox" : "combobox";
    }
    case "TEXTAREA":
      return "textbox";
    case "OPTION":
      return "option";
    case "H1": case "H2": case "H3": case "H4": case "H5": case "H6":
      return "heading";
    case "IMG":
      return el.hasAttribute("alt") && el.getAttribute("alt") === "" && !hasOwnName(el) ? null : "img";
    case "NAV":
      return "navigation";
    case "MAIN":
      return "main";
    case "ASIDE":
      return "complementary";
    case "HEADER":
    case "FOOTER": {
      const inside = el.parentElement?.closest("article,aside,main,nav,section");
      return inside ? null : tag === "HEADER" ? "banner" : "contentinfo";
    }
    case "SECTION":
      return hasOwnName(el) ? "region" : null;
    case "SEARCH":
      return "search";
    case "FORM":
      return "form";
    case "ARTICLE":
      return "article";
    case "DIALOG":
      return "dialog";
    case "UL": case "OL": case "MENU":
      return "list";
    case "LI":
      return "listitem";
    case "TABLE":
      return "table";
    case "TR":
      return "row";
    case "TD": {
      const t = el.closest("table,[role=grid],[role=treegrid],[role=table]");
      const r = t ? roleOf(t) : null;
      return r === "grid" || r === "treegrid" ? "gridcell" : "cell";
    }
    case "TH":
      return (el.getAttribute("scope") ?? "").toLowerCase() === "row" ? "rowheader" : "columnheader";
    case "FIELDSET": case "DETAILS":
      return "group";
    case "PROGRESS":
      return "progressbar";
    case "METER":
      return "meter";
    case "HR":
      return "separator";
    case "OUTPUT":
      return "status";
    case "FIGURE":
      return "figure";
    case "BLOCKQUOTE":
      return "blockquote";
    case "P":
      return "paragraph";
    case "IFRAME": case "FRAME":
      return "iframe";
  }
  if (editableRoot(el)) return "textbox";
  if (el.localName === "svg" && (el.hasAttribute("aria-label") || el.hasAttribute("aria-labelledby"))) return "img";
  return null;
}

export function roleOf(el: Element): string | null {
  const attr = (el.getAttribute("role") ?? "").trim().toLowerCase();
  if (attr) {
    for (const t of attr.split(/\s+/)) {
      if (t === "presentation" || t === "none" || t === "generic") return focusable(el) ? implicitRole(el) : null;
      if (KNOWN_ROLES.has(t)) return t;
    }
  }
  return implicitRole(el);
}

export function isPassword(el: Element): boolean {
  if (el.tagName !== "INPUT") return false;
  if ((el.getAttribute("type") ?? "").toLowerCase() === "password") return true;
  if (el.hasAttribute("data-kivo-password")) return true;
  const ac = (el.getAttribute("autocomplete") ?? "").toLowerCase().split(/\s+/);
  return ac.includes("current-password") || ac.includes("new-password");
}

export function valueOf(el: Element): string {
  if (isPassword(el)) return "";
  if (el.tagName === "SELECT") {
    const s = el as HTMLSelectElement;
    const o = s.selectedOptions?.[0] ?? (s.selectedIndex >= 0 ? s.options[s.selectedIndex] : null);
    return o ? o.text : "";
  }
  if ("value" in el && !["BUTTON", "LI", "OPTION"].includes(el.tagName)) {
    const v = (el as HTMLInputElement).value;
    if (v !== undefined && v !== null) return String(v);
  }
  if (editableRoot(el)) return el.textContent ?? "";
  return el.getAttribute("aria-valuetext") ?? el.getAttribute("aria-valuenow") ?? "";
}

function hiddenByStyle(el: Element): boolean {
  const cs = styleOf(el);
  return !!cs && (cs.display === "none" || cs.visibility === "hidden");
}

// The text of a subtree for a name. A screen reader reads text a page puts out of sight
// (faded, clipped, off the page, the colour of its background): such text names an element as
// much as text on screen does; only what the page hides from assistive technology is left out.
export function contentText(node: Node, budget: number, depth = 0, skip?: Element | null): string {
  let out = "";
  const kids = node.childNodes;
  for (let i = 0; i < kids.length && out.length < budget; i++) {
    const c = kids[i];
    if (c.nodeType === 3) {
      out += (c as Text).data;
      continue;
    }
    if (c.nodeType !== 1) continue;
    const el = c as HTMLElement;
    if (SKIP_TAG.has(el.tagName) || el === skip) continue;
    if (el.getAttribute("aria-hidden") === "true" || el.hidden) continue;
    const cs = styleOf(el);
    if (cs && (cs.display === "none" || cs.visibility === "hidden")) continue;
    if (depth > 0) {
      const r = roleOf(el);
      if (r && NOT_IN_NAME.has(r)) continue;
    }
    const label = el.getAttribute("aria-label");
    if (label) {
      out += " " + label + " ";
      continue;
    }
    if (el.tagName === "IMG") {
      out += " " + (el.getAttribute("alt") ?? "") + " ";
      continue;
    }
    if (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT") {
      out += " " + valueOf(el) + " ";
      continue;
    }
    const inner = contentText(el.shadowRoot ?? el, budget - out.length, depth + 1, skip);
    if (cs && !cs.display.startsWith("inline")) out += " " + inner + " ";
    else out += inner;
  }
  return out;
}

function labelsText(el: Element): string {
  const labels = (el as HTMLInputElement).labels;
  if (labels && labels.length) {
    const t = Array.from(labels)
      .map((l) => contentText(l, 200, 0, el))
      .join(" ");
    if (t.trim()) return t;
  }
  const near = el.closest("label");
  if (near) {
    const t = contentText(near, 200, 0, el);
    if (t.trim()) return t;
  }
  return "";
}

export function nameOf(el: Element, role?: string | null): string {
  const r = role === undefined ? roleOf(el) : role;
  const done = (s: string) => clip(s, 200);
  const lb = el.getAttribute("aria-labelledby");
  if (lb) {
    const parts = lb
      .split(/\s+/)
      .filter(Boolean)
      .map((id) => {
        const t = byId(el, id);
        if (!t) return "";
        return t.getAttribute("aria-label") || contentText(t, 300, 0);
      });
    const j = parts.join(" ");
    if (j.trim()) return done(j);
  }
  const al = el.getAttribute("aria-label");
  if (al && al.trim()) return done(al);
  const tag = el.tagName;
  const type = (el.getAttribute("type") ?? "").toLowerCase();
  if (tag === "INPUT" && ["submit", "button", "reset"].includes(type)) {
    const v = (el as HTMLInputElement).value;
    return done(v || (type === "submit" ? "Submit" : ""));
  }
  if (tag === "INPUT" && type === "image") return done(el.getAttribute("alt") ?? "");
  if (["INPUT", "TEXTAREA", "SELECT", "METER", "PROGRESS", "OUTPUT"].includes(tag)) {
    const t = labelsText(el);
    if (t) return done(t);
  }
  if (tag === "IMG" || tag === "AREA") return done(el.getAttribute("alt") || el.getAttribute("title") || "");
  if (tag === "FIELDSET") {
    const lg = el.querySelector("legend");
    if (lg) return done(lg.textContent ?? "");
  }
  if (tag === "TABLE") {
    const c = el.querySelector("caption");
    if (c) return done(c.textContent ?? "");
  }
  if (tag === "FIGURE") {
    const c = el.querySelector("figcaption");
    if (c) return done(c.textContent ?? "");
  }
  if (tag === "IFRAME" || tag === "FRAME") return done(el.getAttribute("title") || el.getAttribute("name") || "");
  if (r && FROM_CONTENT.has(r)) {
    const t = contentText(el.shadowRoot ?? el, 400, 0);
    if (t.trim()) return done(t);
  }
  return done(el.getAttribute("title") || el.getAttribute("placeholder") || el.getAttribute("aria-placeholder") || "");
}

export function vis(el: Element, out?: Out): number {
  if (el.getAttribute("aria-hidden") === "true" || (el as HTMLElement).inert) return SKIP;
  const cs = styleOf(el);
  if (out) out.cs = cs;
  if (!cs) return SHOW;
  if (cs.display === "none") return SKIP;
  if (cs.display === "contents") return PASS;
  if (el.getClientRects().length === 0) return SKIP;
  // The engine keeps a box for what it does not draw: the content of a closed <details> (and any
  // content-visibility: hidden subtree) still has client rectangles, lying over what follows it.
  // Such an element is not on the screen: a click on it would land on its neighbour.
  if (typeof el.checkVisibility === "function" && !el.checkVisibility()) return SKIP;
  if (cs.visibility === "hidden" || cs.visibility === "collapse") return PASS;
  return SHOW;
}

export function shown(el: Element): boolean {
  if (!el.isConnected) return false;
  for (let e: Element | null = el; e; ) {
    if (e.getAttribute("aria-hidden") === "true" || (e as HTMLElement).inert) return false;
    if (e.parentElement) e = e.parentElement;
    else {
      const root = e.getRootNode();
      e = shadowHost(root);
    }
  }
  return vis(el) === SHOW;
}

export function viewportOf(el: Element): { w: number; h: number } {
  const win = el.ownerDocument?.defaultView ?? window;
  return { w: win.innerWidth, h: win.innerHeight };
}

export function inViewport(el: Element): boolean {
  const b = el.getBoundingClientRect();
  const v = viewportOf(el);
  return b.bottom > 0 && b.right > 0 && b.top < v.h && b.left < v.w;
}

export function scrollable(el: Element, cs?: CSSStyleDeclaration | null): boolean {
  const s = cs ?? styleOf(el);
  if (!s) return false;
  const scrolls = (v: string) => v === "auto" || v === "scroll" || v === "overlay";
  if (scrolls(s.overflowY) && el.scrollHeight - el.clientHeight > 2) return true;
  return scrolls(s.overflowX) && el.scrollWidth - el.clientWidth > 2;
}

export function clickableGeneric(el: Element, cs: CSSStyleDeclaration | null, cursor: string): boolean {
  if (el.tagName === "BODY" || el.tagName === "HTML") return false;
  if (typeof (el as HTMLElement).onclick === "function" || el.hasAttribute("onclick")) return true;
  if (focusable(el) && el.tagName !== "IFRAME") return true;
  return !!cs && cs.cursor === "pointer" && cursor !== "pointer";
}

export function disabledOf(el: Element): boolean {
  if ((el as HTMLButtonElement).disabled === true) return true;
  if (el.getAttribute("aria-disabled") === "true") return true;
  return ["INPUT", "SELECT", "TEXTAREA", "BUTTON"].includes(el.tagName) && !!el.closest("fieldset[disabled]");
}

const CHECKABLE = new Set(["checkbox", "radio", "switch", "menuitemcheckbox", "menuitemradio"]);

export function states(el: Element, role: string | null, focused: boolean): string[] {
  const out: string[] = [];
  const a = (n: string) => el.getAttribute(n);
  if (role && CHECKABLE.has(role)) {
    let v: string;
    if (el.tagName === "INPUT") {
      const i = el as HTMLInputElement;
      v = i.indeterminate ? "mixed" : i.checked ? "true" : "false";
    } else v = a("aria-checked") ?? "false";
    out.push(v === "true" ? "[checked]" : v === "mixed" ? "[checked=mixed]" : "[checked=false]");
  }
  if (a("aria-selected") === "true" || (el.tagName === "OPTION" && (el as HTMLOptionElement).selected)) out.push("[selected]");
  const ex = a("aria-expanded");
  if (ex === "true") out.push("[expanded]");
  else if (ex === "false") out.push("[expanded=false]");
  else if (ex === null && el.tagName === "SUMMARY" && el.parentElement?.tagName === "DETAILS")
    out.push((el.parentElement as HTMLDetailsElement).open ? "[expanded]" : "[expanded=false]");
  const pr = a("aria-pressed");
  if (pr === "true") out.push("[pressed]");
  else if (pr === "mixed") out.push("[pressed=mixed]");
  const cur = a("aria-current");
  if (cur !== null && cur !== "false") out.push(cur === "true" ? "[current]" : `[current=${tokenValue(cur)}]`);
  if (disabledOf(el)) out.push("[disabled]");
  if ((el as HTMLInputElement).required === true || a("aria-required") === "true") out.push("[required]");
  const inv = a("aria-invalid");
  if (inv !== null && inv !== "false") out.push("[invalid]");
  if (((el.tagName === "INPUT" || el.tagName === "TEXTAREA") && (el as HTMLInputElement).readOnly) || a("aria-readonly") === "true")
    out.push("[readonly]");
  let level = a("aria-level") ?? "";
  if (!level && role === "heading" && /^H[1-6]$/.test(el.tagName)) level = el.tagName.slice(1);
  if (level) out.push(`[level=${tokenValue(level)}]`);
  const hp = a("aria-haspopup");
  if (hp !== null && hp !== "false") out.push(hp === "true" ? "[haspopup]" : `[haspopup=${tokenValue(hp)}]`);
  if (role === "textbox" && (el.tagName === "TEXTAREA" || editableRoot(el) || a("aria-multiline") === "true")) out.push("[multiline]");
  if (focused) out.push("[focused]");
  return out;
}

export function rowsOf(el: Element): string {
  const total0 = Number(el.getAttribute("aria-rowcount"));
  let total = Number.isFinite(total0) ? total0 : 0;
  let first = Infinity;
  let last = -Infinity;
  let setSize = 0;
  for (const d of Array.from(el.querySelectorAll("[aria-rowindex],[aria-posinset]"))) {
    const n = Number(d.getAttribute("aria-rowindex") ?? d.getAttribute("aria-posinset"));
    const ss = Number(d.getAttribute("aria-setsize"));
    if (Number.isFinite(ss) && ss > setSize) setSize = ss;
    if (!n || !Number.isFinite(n)) continue;
    first = Math.min(first, n);
    last = Math.max(last, n);
  }
  if (first === Infinity) return "";
  if (!total) total = setSize;
  return ` (rows ${first}–${last}${total > 0 ? ` of ~${total}` : ""})`;
}

export function isInline(el: Element, cs: CSSStyleDeclaration | null): boolean {
  if (cs) {
    if (cs.display === "inline") return true;
    return cs.display === "inline-block" && INLINE_TAG.has(el.tagName) && el.childElementCount === 0;
  }
  return INLINE_TAG.has(el.tagName);
}

export { hiddenByStyle };
