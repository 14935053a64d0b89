/**
 * The document viewer for JSON and XML pages: a tree with a filter, the pretty text, and a
 * way back to the raw page. Everything from the page is shown as text, never as markup.
 */
import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { loadCodeView, tierOf } from "../files";
import { copyText } from "../shell/clipboard";
import { browserApi, type PageSource } from "./api";

export const JSON_FILTER = "kivo:json-filter";
const OPEN_DEPTH = 3;
const FIRST_CHILDREN = 200;
const MORE_CHILDREN = 1000;

// The files area's read-only code view colours the pretty text, lighter for big and huge texts.
const CodeView = lazy(loadCodeView);

function prettyTier(text: string): ReturnType<typeof tierOf> {
  let lines = 1;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) lines++;
  return tierOf(new TextEncoder().encode(text).length, lines);
}

export type DocKind = "json" | "xml";

/** The viewer's kind for a content type, or null when the page is not such a document. */
export function docKindOf(type: string | null | undefined): DocKind | null {
  const t = (type ?? "").split(";")[0].trim().toLowerCase();
  if (t === "application/json" || t === "text/json" || (t.startsWith("application/") && t.endsWith("+json"))) return "json";
  if (t === "application/xhtml+xml" || t === "image/svg+xml") return null;
  if (t === "application/xml" || t === "text/xml" || (t.startsWith("application/") && t.endsWith("+xml"))) return "xml";
  return null;
}

/** The value with only what matches the filter: keys containing it (ignoring case), or values
 *  whose text contains it as typed. */
export function filterJson(value: unknown, filter: string): { keep: boolean; value: unknown } {
  const f = filter.toLowerCase();
  const walk = (v: unknown): { keep: boolean; value: unknown } => {
    if (Array.isArray(v)) {
      const kept = v.map(walk).filter((x) => x.keep).map((x) => x.value);
      return { keep: kept.length > 0, value: kept };
    }
    if (v && typeof v === "object") {
      const out: Record<string, unknown> = {};
      for (const [k, child] of Object.entries(v as Record<string, unknown>)) {
        if (k.toLowerCase().includes(f)) out[k] = child;
        else {
          const r = walk(child);
          if (r.keep) out[k] = r.value;
        }
      }
      return { keep: Object.keys(out).length > 0, value: out };
    }
    return { keep: String(v).includes(filter), value: v };
  };
  return walk(value);
}

const IDENT = /^[A-Za-z_$][\w$]*$/;
export function childPath(path: string, key: string | number): string {
  if (typeof key === "number") return `${path}[${key}]`;
  if (IDENT.test(key)) return path ? `${path}.${key}` : key;
  return `${path}[${JSON.stringify(key)}]`;
}

/** XML laid out with two spaces per depth, unless it is already laid out on many lines. */
export function reindentXml(text: string): string {
  const lines = text.split("\n").length;
  if (lines > 3 && lines * 200 > text.length) return text;
  const parts = text.match(/<!\[CDATA\[[\s\S]*?\]\]>|<!--[\s\S]*?-->|<\?[\s\S]*?\?>|<![^>]*>|<[^>]+>|[^<]+/g) ?? [];
  const out: string[] = [];
  let depth = 0;
  const pieces = parts.map((p) => (p.startsWith("<") ? p : p.trim())).filter((p) => p !== "");
  for (let i = 0; i < pieces.length; i++) {
    const p = pieces[i];
    const pad = "  ".repeat(Math.max(0, depth));
    if (p.startsWith("</")) {
      depth -= 1;
      out.push("  ".repeat(Math.max(0, depth)) + p);
    } else if (p.startsWith("<") && !p.startsWith("<!") && !p.startsWith("<?") && !p.endsWith("/>")) {
      const text = pieces[i + 1];
      const close = pieces[i + 2];
      if (text && !text.startsWith("<") && !text.includes("\n") && close?.startsWith("</")) {
        out.push(pad + p + text + close);
        i += 2;
      } else {
        out.push(pad + p);
        depth += 1;
      }
    } else out.push(pad + p);
  }
  return out.join("\n");
}

// A node's tooltip is its path; the document itself sits at the empty path, so it has none.
// `open` holds the nodes the user toggled; every other node follows `reset` (the last "Expand all"
// or "Collapse"), or before either the initial depth.
function Node({ name, value, path, depth, open, reset, toggle, forceOpen }: { name: string | null; value: unknown; path: string; depth: number; open: Record<string, boolean>; reset: boolean | null; toggle: (path: string, on: boolean) => void; forceOpen: boolean }) {
  const [shown, setShown] = useState(FIRST_CHILDREN);
  const container = value !== null && typeof value === "object";
  const label = name === null ? null : <span className="text-fg">{name}: </span>;
  if (!container) {
    const cls = value === null ? "text-faint" : typeof value === "string" ? "text-success" : typeof value === "number" ? "text-accent" : "text-muted";
    return (
      <div title={path || undefined} style={{ paddingLeft: depth * 14 }} className="whitespace-pre-wrap break-all">
        {label}
        <span className={cls}>{typeof value === "string" ? JSON.stringify(value) : String(value)}</span>
      </div>
    );
  }
  const isArray = Array.isArray(value);
  const entries: [string | number, unknown][] = isArray ? (value as unknown[]).map((v, i) => [i, v]) : Object.entries(value as Record<string, unknown>);
  const isOpen = forceOpen || (open[path] ?? reset ?? depth < OPEN_DEPTH);
  return (
    <div>
      <div title={path || undefined} style={{ paddingLeft: depth * 14 }} className="cursor-default" onClick={() => toggle(path, !isOpen)}>
        <span aria-hidden className="inline-block w-3 text-faint">{isOpen ? "▾" : "▸"}</span>
        {label}
        <span className="text-muted">{isArray ? "[" : "{"}</span>
        {!isOpen && <span className="text-faint">{isArray ? `[${entries.length}]` : `{${entries.length}}`}</span>}
      </div>
      {isOpen &&
        entries.slice(0, shown).map(([k, v]) => (
          <Node key={String(k)} name={typeof k === "number" ? String(k) : JSON.stringify(k)} value={v} path={childPath(path, k)} depth={depth + 1} open={open} reset={reset} toggle={toggle} forceOpen={forceOpen} />
        ))}
      {isOpen && entries.length > shown && (
        <button type="button" style={{ marginLeft: (depth + 1) * 14 }} className="text-[12px] text-accent hover:underline" onClick={() => setShown((n) => n + MORE_CHILDREN)}>
          Show more ({entries.length - shown} left)
        </button>
      )}
    </div>
  );
}

export function JsonView({ tab, url, kind, onRaw }: { tab: string; url: string; kind: DocKind; onRaw: () => void }) {
  const [source, setSource] = useState<PageSource | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [mode, setMode] = useState<"tree" | "pretty">(kind === "json" ? "tree" : "pretty");
  const [filter, setFilter] = useState("");
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const [allOpen, setAllOpen] = useState<boolean | null>(null);
  const filterRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    setSource(null);
    setError(null);
    browserApi()
      .source(tab)
      .then((s) => live && setSource(s), (e: unknown) => live && setError(e instanceof Error ? e.message : String(e)));
    return () => {
      live = false;
    };
  }, [tab, url]);

  useEffect(() => {
    const on = (e: Event) => {
      if ((e as CustomEvent<{ tab?: string }>).detail?.tab !== tab || kind !== "json") return;
      setMode("tree");
      requestAnimationFrame(() => filterRef.current?.focus());
    };
    window.addEventListener(JSON_FILTER, on);
    return () => window.removeEventListener(JSON_FILTER, on);
  }, [tab, kind]);

  if (error)
    return (
      <div className="p-4 text-[13px]">
        Couldn't read the document: {error}.{" "}
        <button type="button" className="text-accent hover:underline" onClick={onRaw}>
          Show the raw page
        </button>
      </div>
    );
  if (!source) return <div className="p-4 text-[13px] text-muted">Reading…</div>;

  let parsed: { ok: true; value: unknown } | { ok: false; error: string } = { ok: false, error: "" };
  if (kind === "json") {
    try {
      parsed = { ok: true, value: JSON.parse(source.text) };
    } catch (e) {
      parsed = { ok: false, error: e instanceof Error ? e.message : String(e) };
    }
  }
  const typeLine = (source.contentType || kind) + (source.truncated ? ` · first ${source.text.length} characters` : "");
  const pretty = kind === "json" ? (parsed.ok ? JSON.stringify(parsed.value, null, 2) : source.text) : reindentXml(source.text);
  const filtered = parsed.ok && filter ? filterJson(parsed.value, filter) : null;
  // One node changes; the others keep what they showed, also after "Expand all" or "Collapse".
  const toggle = (path: string, on: boolean) => setOpen((o) => ({ ...o, [path]: on }));
  const tabBtn = (id: "tree" | "pretty", label: string) => (
    <button type="button" role="tab" aria-selected={mode === id} onClick={() => setMode(id)} className={`shrink-0 whitespace-nowrap rounded px-2 py-0.5 text-[12px] ${mode === id ? "bg-hover font-semibold text-fg" : "text-muted hover:bg-hover"}`}>
      {label}
    </button>
  );
  return (
    <div data-json-view={kind} className="flex h-full flex-col bg-app">
      <div role="toolbar" aria-label={`${kind.toUpperCase()} viewer`} className="flex items-center gap-1 border-b border-line px-2 py-1">
        <div role="tablist" className="flex gap-1">
          {kind === "json" && tabBtn("tree", "Tree")}
          {tabBtn("pretty", kind === "json" ? "Pretty" : "XML")}
          <button type="button" onClick={onRaw} className="shrink-0 whitespace-nowrap rounded px-2 py-0.5 text-[12px] text-muted hover:bg-hover">
            Raw page
          </button>
        </div>
        {mode === "tree" && (
          <>
            <input
              ref={filterRef}
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Escape" && filter) {
                  e.stopPropagation();
                  setFilter("");
                }
              }}
              placeholder="Filter keys and values"
              aria-label="Filter keys and values"
              className="ml-2 h-6 w-56 min-w-0 shrink rounded border border-line bg-app px-2 text-[12px]"
            />
            <button type="button" className="shrink-0 whitespace-nowrap rounded px-2 py-0.5 text-[12px] text-muted hover:bg-hover" onClick={() => { setOpen({}); setAllOpen(true); }}>
              Expand all
            </button>
            <button type="button" className="shrink-0 whitespace-nowrap rounded px-2 py-0.5 text-[12px] text-muted hover:bg-hover" onClick={() => { setOpen({}); setAllOpen(false); }}>
              Collapse
            </button>
          </>
        )}
        <span className="flex-1" />
        <span className="min-w-0 truncate whitespace-nowrap text-[11px] text-faint" title={typeLine}>
          {typeLine}
        </span>
        <button type="button" className="shrink-0 whitespace-nowrap rounded px-2 py-0.5 text-[12px] text-muted hover:bg-hover" onClick={() => void copyText(mode === "pretty" ? pretty : source.text)}>
          Copy
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-2 font-mono text-[12px]">
        {mode === "pretty" && (
          <div data-json-pretty className="h-full">
            <Suspense fallback={<pre className="whitespace-pre-wrap break-all">{pretty}</pre>}>
              <CodeView text={pretty} language={kind} tier={prettyTier(pretty)} />
            </Suspense>
          </div>
        )}
        {mode === "tree" &&
          (!parsed.ok ? (
            <div>
              {source.truncated ? `Too large for the tree: only the first ${source.text.length} characters were read.` : `Not valid JSON (${parsed.error}).`}{" "}
              <button type="button" className="text-accent hover:underline" onClick={() => setMode("pretty")}>
                Show the text
              </button>
            </div>
          ) : filtered && !filtered.keep ? (
            <div className="text-muted">Nothing matches “{filter}”.</div>
          ) : (
            <Node
              key={allOpen === null ? "n" : allOpen ? "open" : "closed"}
              name={null}
              value={filtered ? filtered.value : parsed.value}
              path=""
              depth={0}
              open={open}
              reset={allOpen}
              toggle={toggle}
              forceOpen={!!filter}
            />
          ))}
      </div>
    </div>
  );
}
