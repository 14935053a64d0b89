/**
 * Reading a Jupyter notebook for display: cells with their sources and saved
 * outputs, in forms the view shows as they are. Nothing here runs any of the
 * notebook's content; HTML outputs are only classified (plain or scripted) and
 * handed on for the sandboxed frame.
 */

/** At most this many cells are read, so a generated notebook cannot stall the view. */
export const MAX_CELLS = 5000;
/** Longer output texts are cut: huge logs would make the view unusable. */
export const MAX_OUTPUT_CHARS = 200_000;
export const TRUNCATED_NOTE = "\n… (output truncated)";

export const IMAGE_TYPES = ["image/png", "image/jpeg", "image/gif", "image/webp"] as const;
export const INTERACTIVE_NOTE = "Interactive output not shown (scripts never run here).";

export type Output =
  | { kind: "text"; text: string; stream?: "stdout" | "stderr" }
  | { kind: "error"; text: string }
  | { kind: "image"; src: string; alt: string }
  | { kind: "markdown"; text: string }
  | { kind: "html"; html: string; scripted: boolean }
  | { kind: "note"; text: string };

export interface Cell {
  type: "markdown" | "code" | "raw";
  source: string;
  count?: number;
  outputs: Output[];
}

export interface Notebook {
  nbformat: number;
  language: string;
  cells: Cell[];
}

export type ParseResult = { ok: true; notebook: Notebook } | { ok: false; error: string };

type Json = unknown;
const isObject = (v: Json): v is Record<string, Json> => typeof v === "object" && v !== null && !Array.isArray(v);

/** A text field of the format: a string, or a list of strings joined without separator. */
export function joinText(v: Json): string {
  if (typeof v === "string") return v;
  if (Array.isArray(v)) return v.filter((x): x is string => typeof x === "string").join("");
  return "";
}

export function cut(text: string): string {
  return text.length > MAX_OUTPUT_CHARS ? text.slice(0, MAX_OUTPUT_CHARS) + TRUNCATED_NOTE : text;
}

/** Terminal escape sequences (colours, titles, cursor moves) removed. */
export function stripAnsi(text: string): string {
  return text
    // eslint-disable-next-line no-control-regex
    .replace(/\u001b\][\s\S]*?(?:\u0007|\u001b\\)/g, "")
    // eslint-disable-next-line no-control-regex
    .replace(/\u001b\[[0-?]*[ -/]*[@-~]/g, "")
    // eslint-disable-next-line no-control-regex
    .replace(/\u001b[@-_]/g, "");
}

/** A data address of Base64 content, or null when the content is not valid Base64. */
export function base64DataUrl(type: string, content: string): string | null {
  const clean = content.replace(/\s+/g, "");
  if (clean === "" || !/^[A-Za-z0-9+/]+={0,2}$/.test(clean)) return null;
  return `data:${type};base64,${clean}`;
}

function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

/** Whether HTML would need scripts, frames or plugins to show what it means. */
export function isScriptedHtml(html: string): boolean {
  return /<script|<iframe|<object|<embed|<meta|javascript:/i.test(html) || /\son[a-z]+=/i.test(html);
}

function displayOutput(data: Record<string, Json>): Output | null {
  const html = "text/html" in data ? joinText(data["text/html"]) : null;
  const scripted = html !== null && isScriptedHtml(html);
  if (html !== null && !scripted) return { kind: "html", html: cut(html), scripted: false };
  for (const type of IMAGE_TYPES) {
    if (!(type in data)) continue;
    const src = base64DataUrl(type, joinText(data[type]));
    if (src) return { kind: "image", src, alt: type };
  }
  const svg = joinText(data["image/svg+xml"]);
  if (svg.trim() !== "") return { kind: "image", src: `data:image/svg+xml;base64,${utf8Base64(svg)}`, alt: "image/svg+xml" };
  if ("text/markdown" in data) return { kind: "markdown", text: cut(joinText(data["text/markdown"])) };
  if ("text/latex" in data) return { kind: "text", text: cut(joinText(data["text/latex"])) };
  const plain = joinText(data["text/plain"]);
  if (html !== null && scripted && plain === "") return { kind: "html", html: cut(html), scripted: true };
  if (plain !== "") return { kind: "text", text: cut(stripAnsi(plain)) };
  if (Object.keys(data).some((k) => k === "application/javascript" || k.startsWith("application/vnd.jupyter.widget") || k.includes("javascript")))
    return { kind: "note", text: INTERACTIVE_NOTE };
  return null;
}

function codeOutputs(raw: Json): Output[] {
  if (!Array.isArray(raw)) return [];
  const out: Output[] = [];
  for (const o of raw) {
    if (!isObject(o)) continue;
    const type = o.output_type;
    if (type === "stream") {
      const stream = o.name === "stderr" ? "stderr" : "stdout";
      const text = stripAnsi(joinText(o.text));
      const last = out[out.length - 1];
      if (last && last.kind === "text" && last.stream === stream) last.text = cut(last.text + text);
      else out.push({ kind: "text", stream, text: cut(text) });
    } else if (type === "error") {
      const tb = Array.isArray(o.traceback) ? o.traceback.filter((x): x is string => typeof x === "string") : [];
      const text = tb.length > 0 ? tb.join("\n") : [joinText(o.ename), joinText(o.evalue)].join(": ");
      out.push({ kind: "error", text: cut(stripAnsi(text)) });
    } else if ((type === "display_data" || type === "execute_result") && isObject(o.data)) {
      const shown = displayOutput(o.data);
      if (shown) out.push(shown);
    }
  }
  return out;
}

/** "attachment:{name}" references replaced by the cell's attached images. */
export function resolveAttachments(source: string, attachments: Json): string {
  if (!isObject(attachments)) return source;
  return source.replace(/attachment:([^\s)"'>]+)/g, (whole, raw: string) => {
    let name = raw;
    try {
      name = decodeURIComponent(raw);
    } catch {
      /* the name as written */
    }
    const entry = attachments[name];
    if (!isObject(entry)) return whole;
    for (const type of IMAGE_TYPES) {
      if (!(type in entry)) continue;
      const url = base64DataUrl(type, joinText(entry[type]));
      if (url) return url;
    }
    return whole;
  });
}

export function parseNotebook(text: string): ParseResult {
  let doc: Json;
  try {
    doc = JSON.parse(text);
  } catch {
    return { ok: false, error: "This notebook is not valid JSON — open it as text" };
  }
  if (!isObject(doc)) return { ok: false, error: "This is not a Jupyter notebook — open it as text" };
  const nbformat = typeof doc.nbformat === "number" ? doc.nbformat : 0;
  if (nbformat < 4 || !Array.isArray(doc.cells))
    return { ok: false, error: `Unsupported notebook format${nbformat ? ` (nbformat ${nbformat})` : ""} — open it as text` };
  const meta = isObject(doc.metadata) ? doc.metadata : {};
  const info = isObject(meta.language_info) ? meta.language_info : {};
  const kernel = isObject(meta.kernelspec) ? meta.kernelspec : {};
  const language = (joinText(info.name) || joinText(kernel.language) || "python").toLowerCase();
  const cells: Cell[] = [];
  for (const c of doc.cells.slice(0, MAX_CELLS)) {
    if (!isObject(c)) continue;
    const type = c.cell_type === "markdown" ? "markdown" : c.cell_type === "code" ? "code" : "raw";
    const source = joinText(c.source);
    if (type === "markdown") cells.push({ type, source: resolveAttachments(source, c.attachments), outputs: [] });
    else if (type === "code")
      cells.push({ type, source, ...(typeof c.execution_count === "number" ? { count: c.execution_count } : {}), outputs: codeOutputs(c.outputs) });
    else cells.push({ type, source, outputs: [] });
  }
  return { ok: true, notebook: { nbformat, language, cells } };
}

/** The readable text of an HTML output, for the compact view. */
export function htmlText(html: string): string {
  if (typeof DOMParser === "undefined") return "";
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const el of doc.querySelectorAll("script,style,template")) el.remove();
  return (doc.body?.textContent ?? "")
    .replace(/[ \t]+\n/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}
