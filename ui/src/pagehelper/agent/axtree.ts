// The accessibility tree as the page's own DOM defines it (roles, names, states), with the
// same references the snapshot gives; the browser's own tree is never asked.

import { isPassword, roleOf, styleOf } from "./model";
import { RefTable } from "./refs";
import { clip, isSlot, withoutPassword } from "./text";
import { frameDoc } from "./outline";

const AX_IMPLICIT: Record<string, string> = {
  ARTICLE: "article", ASIDE: "complementary", NAV: "navigation", MAIN: "main", FORM: "form", UL: "list", OL: "list",
  MENU: "list", DL: "list", LI: "listitem", TABLE: "table", THEAD: "rowgroup", TBODY: "rowgroup", TFOOT: "rowgroup",
  TR: "row", TD: "cell", TH: "columnheader", IMG: "img", BUTTON: "button", SUMMARY: "button", TEXTAREA: "textbox",
  DIALOG: "dialog", DETAILS: "group", FIELDSET: "group", OPTGROUP: "group", PROGRESS: "progressbar", METER: "meter",
  LEGEND: "legend", HR: "separator", FIGURE: "figure", OUTPUT: "status", P: "paragraph", OPTION: "option", DT: "term",
  DD: "definition", CODE: "code", BLOCKQUOTE: "blockquote", IFRAME: "iframe", LABEL: "label",
};
const AX_FROM_CONTENT = new Set(
  ("button link heading cell columnheader rowheader option tab menuitem menuitemcheckbox menuitemradio treeitem " +
    "checkbox radio switch tooltip term legend label").split(" "),
);
const AX_SKIP = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "HEAD", "META", "LINK", "KIVO-AGENT-CURSOR"]);
const AX_VALUED = new Set(["textbox", "searchbox", "combobox", "slider", "spinbutton", "progressbar", "meter"]);

type Node = Record<string, unknown>;

export function axRole(el: Element): string | null {
  const r = roleOf(el);
  if (r && r !== "combobox") return r === "presentation" || r === "none" ? null : r;
  const tag = el.tagName;
  if (tag === "SELECT") {
    const s = el as HTMLSelectElement;
    return s.multiple || s.size > 1 ? "listbox" : "combobox";
  }
  if (/^H[1-6]$/.test(tag)) return "heading";
  if ((tag === "HEADER" || tag === "FOOTER") && !el.parentElement?.closest("article,aside,main,nav,section"))
    return tag === "HEADER" ? "banner" : "contentinfo";
  if (tag === "SECTION" && (el.hasAttribute("aria-label") || el.hasAttribute("aria-labelledby"))) return "region";
  if (tag === "TH" && el.getAttribute("scope") === "row") return "rowheader";
  if (r) return r;
  if (el.localName.toLowerCase() === "svg") return "graphics-document";
  return AX_IMPLICIT[tag] ?? null;
}

export function axName(el: Element, role: string | null): string {
  const c = (s: string) => clip(s, 200);
  const al = el.getAttribute("aria-label");
  if (al && al.trim()) return c(al);
  const lb = el.getAttribute("aria-labelledby");
  if (lb) {
    const t = lb.split(/\s+/).map((id) => el.ownerDocument.getElementById(id)?.textContent ?? "").join(" ");
    if (t.trim()) return c(t);
  }
  const labels = (el as HTMLInputElement).labels;
  if (labels && labels.length) return c(labels[0].textContent ?? "");
  const type = (el.getAttribute("type") ?? "").toLowerCase();
  if (el.tagName === "IMG" || (el.tagName === "INPUT" && type === "image")) return c(el.getAttribute("alt") ?? "");
  if (el.tagName === "INPUT" && ["submit", "button", "reset"].includes(type)) return c((el as HTMLInputElement).value);
  if (el.tagName === "FIELDSET") {
    const lg = el.querySelector("legend");
    if (lg) return c(lg.textContent ?? "");
  }
  if (el.tagName === "TABLE") {
    // The table's own caption, not one of a table nested in it.
    const cap = Array.prototype.find.call(el.children, (k: Element) => k.tagName === "CAPTION") as Element | undefined;
    if (cap) return c(cap.textContent ?? "");
  }
  if (role && AX_FROM_CONTENT.has(role)) {
    const t = (el as HTMLElement).innerText ?? el.textContent ?? "";
    // Content of white space alone names nothing: the title or placeholder may.
    if (t.trim()) return c(t);
  }
  return c(el.getAttribute("title") || el.getAttribute("placeholder") || "");
}

export function axStates(el: Element, role: string | null): Node {
  const s: Node = {};
  const a = (n: string) => el.getAttribute(n);
  const type = (a("type") ?? "").toLowerCase();
  if (el.tagName === "INPUT" && (type === "checkbox" || type === "radio")) {
    const i = el as HTMLInputElement;
    s.checked = i.indeterminate ? "mixed" : i.checked;
  } else if (a("aria-checked") !== null) s.checked = a("aria-checked") === "mixed" ? "mixed" : a("aria-checked") === "true";
  if (el.tagName === "OPTION") s.selected = (el as HTMLOptionElement).selected;
  else if (a("aria-selected") !== null) s.selected = a("aria-selected") === "true";
  if (a("aria-expanded") !== null) s.expanded = a("aria-expanded") === "true";
  else if (el.tagName === "DETAILS") s.expanded = (el as HTMLDetailsElement).open;
  if (a("aria-pressed") !== null) s.pressed = a("aria-pressed") === "mixed" ? "mixed" : a("aria-pressed") === "true";
  if ((el as HTMLButtonElement).disabled === true || a("aria-disabled") === "true") s.disabled = true;
  if ((el as HTMLInputElement).required === true || a("aria-required") === "true") s.required = true;
  const inv = a("aria-invalid");
  if (inv !== null && inv !== "false") s.invalid = true;
  else {
    const f = el as HTMLInputElement;
    if (f.willValidate && f.validity && !f.validity.valid && f.value) s.invalid = true;
  }
  if ((el as HTMLInputElement).readOnly === true || a("aria-readonly") === "true") s.readonly = true;
  if (el.ownerDocument.activeElement === el) s.focused = true;
  const cur = a("aria-current");
  if (cur !== null && cur !== "false") s.current = cur;
  const hp = a("aria-haspopup");
  if (hp !== null && hp !== "false") s.haspopup = hp;
  if (role === "heading") s.level = Number(a("aria-level")) || (/^H[1-6]$/.test(el.tagName) ? Number(el.tagName[1]) : 2);
  else if (a("aria-level") !== null) s.level = Number(a("aria-level"));
  if (el.tagName === "TEXTAREA" || a("aria-multiline") === "true") s.multiline = true;
  let modal = a("aria-modal") === "true";
  if (!modal && el.tagName === "DIALOG" && (el as HTMLDialogElement).open) {
    try {
      modal = el.matches(":modal");
    } catch {
      modal = false;
    }
  }
  if (modal) s.modal = true;
  return s;
}

export function axValue(el: Element, role: string | null): string | null {
  if (isPassword(el)) return "(password)";
  if (el.tagName === "SELECT")
    return Array.from((el as HTMLSelectElement).selectedOptions).map((o) => o.text.trim()).join(", ");
  if ("value" in el && role && AX_VALUED.has(role) && el.tagName !== "BUTTON") return clip(String((el as HTMLInputElement).value), 300);
  if (el.hasAttribute("contenteditable")) return clip((el as HTMLElement).innerText ?? "", 300);
  if (el.hasAttribute("aria-valuenow")) return el.getAttribute("aria-valuetext") ?? el.getAttribute("aria-valuenow");
  return null;
}

export function axHidden(el: Element): boolean {
  if ((el as HTMLElement).hidden || el.getAttribute("aria-hidden") === "true" || (el as HTMLElement).inert) return true;
  const cs = styleOf(el);
  return !!cs && (cs.display === "none" || cs.visibility === "hidden");
}

export function accessibility(refs: RefTable, a: Record<string, unknown>) {
  refs.collectOrphans();
  const max = Number(a.maxNodes) || 2000;
  const budget = Math.max(50, Math.min(max, 10000));
  let count = 0;
  let truncated = false;
  const all = a.all === true;
  const given = a.ref || a.selector || a.role || a.text;
  const root = given ? refs.target(a) : document.body;
  const kids = (n: globalThis.Node): globalThis.Node[] => {
    const sr = (n as Element).shadowRoot;
    if (sr) return Array.from(sr.childNodes);
    if (isSlot(n)) return n.assignedNodes({ flatten: true });
    return Array.from(n.childNodes);
  };
  const walkInto = (n: globalThis.Node, list: Node[]) => {
    for (const c of kids(n)) {
      if (truncated) return;
      if (c.nodeType === 3) {
        const t = clip((c as Text).data, 300);
        if (t) {
          list.push({ role: "text", name: t });
          count++;
        }
        continue;
      }
      if (c.nodeType !== 1) continue;
      const el = c as Element;
      if (AX_SKIP.has(el.tagName) || axHidden(el)) continue;
      visit(el, list);
    }
  };
  const visit = (el: Element, list: Node[]) => {
    if (count >= budget) {
      truncated = true;
      return;
    }
    const role = axRole(el);
    if (!role && !all) {
      walkInto(el, list);
      return;
    }
    const node: Node = { role: role ?? "generic" };
    const name = axName(el, role);
    if (name) node.name = name;
    Object.assign(node, axStates(el, role));
    const value = axValue(el, role);
    if (value) node.value = value;
    const db = el.getAttribute("aria-describedby");
    if (db) {
      const d = clip(db.split(/\s+/).map((id) => el.ownerDocument.getElementById(id)?.textContent ?? "").join(" "), 200);
      if (d) node.description = d;
    }
    if (role === "link" && (el as HTMLAnchorElement).href) node.url = clip(withoutPassword((el as HTMLAnchorElement).href), 300);
    node.ref = refs.refFor(el, roleOf(el) ?? "generic");
    count++;
    list.push(node);
    if (el.tagName === "IFRAME") {
      const d = frameDoc(el);
      if (!d) node.crossOrigin = clip(el.getAttribute("src") ?? "", 200);
      else if (d.body) {
        const ch: Node[] = [];
        walkInto(d.body, ch);
        if (ch.length) node.children = ch;
      }
      return;
    }
    const ch: Node[] = [];
    walkInto(el, ch);
    if (role && AX_FROM_CONTENT.has(role) && ch.every((c) => c.role === "text")) return;
    if (ch.length) node.children = ch;
  };
  const nodes: Node[] = [];
  if (root) {
    if (root === document.body) walkInto(root, nodes);
    else visit(root, nodes);
  }
  // The document's own active element: a focus inside a shadow root or a frame names its host
  // or the frame element, as the tree's own `focused` node does.
  const act = document.activeElement;
  const focused = act && act !== document.body && act !== document.documentElement ? act : null;
  return {
    url: withoutPassword(location.href),
    title: document.title,
    focused: focused ? refs.refFor(focused, roleOf(focused) ?? "generic") : null,
    nodes,
    count,
    truncated,
  };
}
