// The agent page script: the back end's page model and reading operations, run in the top
// document of every browser tab inside the page helper's own script world. The helper's op
// "agent" hands each call here; `call` answers with the op's value or its error.

import { roleOf } from "./model";
import { RefTable, deepActive, keyOf } from "./refs";
import { Reader, probeFrame } from "./outline";
import { Watch } from "./watch";
import { accessibility } from "./axtree";
import { clip, withoutPassword } from "./text";
import { Picker } from "./pick";
import { Paper } from "./paper";
import { Input } from "./input";

export type AgentApi = {
  readonly call: (op: string, args?: Record<string, unknown>) => Promise<unknown>;
  readonly doc: string;
  readonly top: boolean;
};

const MAX_SOURCE = 2_000_000;

// A new name for every document, so the back end can tell a reloaded page from the one whose
// frames it numbered: up to eight base-36 characters of a random number.
function docId(): string {
  return Math.random().toString(36).slice(2, 10);
}

function liveSource(): string {
  const dt = document.doctype;
  let line = "";
  if (dt) {
    line = "<!DOCTYPE " + dt.name;
    if (dt.publicId) line += ` PUBLIC "${dt.publicId}"`;
    if (dt.systemId) line += (dt.publicId ? "" : " SYSTEM") + ` "${dt.systemId}"`;
    line += ">\n";
  }
  return line + (document.documentElement?.outerHTML ?? "");
}

// The answer reaches the host as one page message, which holds at most 2 MiB of UTF-8 JSON.
// Within the viewer's limit a text that would not fit is cut further, still marked as cut, so
// a long document shows its beginning; a larger limit (a saved page) is never cut short here
// and gets the too-long failure instead of a page saved incomplete.
const MESSAGE_ROOM = 2 * 1024 * 1024 - 4096;
type SourceAnswer = { url: string; contentType: string; from: string; chars: number; truncated: boolean; text: string };
export function fitted(rec: SourceAnswer, limit: number, room = MESSAGE_ROOM): SourceAnswer {
  if (limit > MAX_SOURCE) return rec;
  let out = rec;
  for (;;) {
    const size = new TextEncoder().encode(JSON.stringify(out)).length;
    if (size <= room || out.text === "") return out;
    const keep = Math.max(0, Math.floor((out.text.length * room) / size) - 64);
    out = { ...out, truncated: true, text: out.text.slice(0, keep) };
  }
}

async function source(a: Record<string, unknown>) {
  const n = Number(a.max);
  const limit = Math.min(20_000_000, Math.max(1000, !n || Number.isNaN(n) ? MAX_SOURCE : n));
  const type = document.contentType || "";
  const xml = /xml/i.test(type) && !(document instanceof HTMLDocument);
  const web = /^https?:$/.test(location.protocol);
  const record = (text: string, from: string) =>
    fitted({ url: withoutPassword(location.href), contentType: type, from, chars: text.length, truncated: text.length > limit, text: text.slice(0, limit) }, limit);
  const xmlForm = () => {
    if (document.getElementById("xml-viewer-style")) return record(liveSource(), "dom");
    try {
      return record(new XMLSerializer().serializeToString(document), "document");
    } catch {
      return record(liveSource(), "dom");
    }
  };
  if (xml && (a.dom === true || !web)) return xmlForm();
  const low = type.toLowerCase();
  if (!xml && (low.includes("json") || (low.startsWith("text/") && low !== "text/html")) && document.body)
    return record(document.body.textContent ?? "", "document");
  if (a.dom === true || !web) return record(liveSource(), "dom");
  try {
    const r = await fetch(location.href, { cache: "force-cache", credentials: "include" });
    if (r.ok) return record(await r.text(), "network");
  } catch {
    // Read from the live document below.
  }
  return xml ? xmlForm() : record(liveSource(), "dom");
}

export function makeAgent(top: boolean): AgentApi {
  const doc = docId();
  const refs = new RefTable();
  const reader = new Reader(refs, doc);
  const watch = new Watch(refs);
  const picker = new Picker(refs);
  const paper = new Paper(refs);
  const input = new Input(refs);
  type Op = (a: Record<string, unknown>) => unknown;
  const ops: Record<string, Op> = {
    snapshot: (a) => reader.snapshot(a),
    find: (a) => reader.find(a),
    inspect: (a) => reader.inspect(a),
    read: (a) => reader.read(a),
    links: () => reader.links(),
    wait: (a) => watch.check(a),
    accessibility: (a) => accessibility(refs, a),
    source,
    pick: () => picker.pick(),
    pickCancel: () => picker.cancel(),
    pageLayout: (a) => paper.layout(a),
    pageRestore: () => paper.restore(),
    click: (a) => input.click(a),
    hover: (a) => input.hover(a),
    check: (a) => input.check(a),
    dnd: (a) => input.dnd(a),
    press: (a) => input.press(a),
    type: (a) => input.type(a),
    focus: (a) => input.focus(a),
    scroll: (a) => input.scroll(a),
    setFiles: (a) => input.setFiles(a),
    drop: (a) => input.drop(a),
    choosePlan: (a) => input.choosePlan(a),
    chooseFind: (a) => input.chooseFind(a),
    chooseState: (a) => input.chooseState(a),
    select: (a) => input.select(a),
    selectOption: (a) => input.select(a),
    fieldKind: (a) => input.fieldKind(a),
    probe: (a) => {
      const el = refs.byRef(String(a.ref ?? ""));
      if (el.tagName !== "IFRAME" && el.tagName !== "FRAME") throw new Error(`${refs.describe(el)} is not a frame`);
      return { probe: probeFrame(el), src: clip(el.getAttribute("src") ?? "", 500), doc };
    },
    focused: () => {
      const el = deepActive(document);
      if (!el) return { ref: null };
      refs.collectOrphans();
      const role = roleOf(el) ?? "generic";
      return { ref: refs.refFor(el, role), role, name: clip(keyOf(el, roleOf(el)), 120), frame: el.tagName === "IFRAME" };
    },
    geometry: (a) => {
      const de = document.documentElement;
      const body = document.body;
      const out: Record<string, unknown> = {
        viewport: { w: innerWidth, h: innerHeight },
        doc: {
          w: Math.max(de.scrollWidth, body ? body.scrollWidth : 0, innerWidth),
          h: Math.max(de.scrollHeight, body ? body.scrollHeight : 0, innerHeight),
        },
        scroll: { x: scrollX, y: scrollY },
      };
      if (a.ref || a.selector || a.role || a.text) {
        const el = refs.target(a) as Element;
        const b = el.getBoundingClientRect();
        if (!b.width || !b.height) throw new Error(`${refs.describe(el)} has no size on the page (hidden?)`);
        out.element = refs.describe(el);
        out.rect = { x: b.left, y: b.top, w: b.width, h: b.height };
      }
      return out;
    },
  };
  const call = (op: string, args?: Record<string, unknown>): Promise<unknown> => {
    if (!Object.prototype.hasOwnProperty.call(ops, op)) return Promise.reject(new Error("unknown page action " + op));
    const fn = ops[op];
    return new Promise((resolve, reject) => {
      queueMicrotask(() => {
        try {
          resolve(fn(args || {}));
        } catch (e) {
          reject(e);
        }
      });
    });
  };
  return Object.freeze({ call, doc, top });
}
