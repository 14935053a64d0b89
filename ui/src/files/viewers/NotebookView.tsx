/** A Jupyter notebook shown read-only with its saved outputs; nothing in it ever runs. */
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { CodeBlock, RichMarkdown } from "../render/RichMarkdown";
import { loadSanitizer, onSanitizerReady, sanitizerLoaded } from "../render/sanitize";
import { docSrcdoc, DOC_FRAME_SANDBOX, suppressContextMenu } from "../render/docFrame";
import { htmlText, parseNotebook, type Cell, type Output } from "../notebook/notebook";
import "./markdown.css";

/** Heights of an HTML output's frame: small tables stay small, long ones scroll inside. */
const FRAME_MIN_PX = 24;
const FRAME_MAX_PX = 600;
const FRAME_START_PX = 48;

const OUTPUT_HEAD =
  "<style>html,body{margin:0;font:13px/1.45 -apple-system,system-ui,sans-serif;color:#1f2328;background:#fff}table{border-collapse:collapse}th,td{border:1px solid #d0d7de;padding:2px 8px;text-align:right}th{background:#f6f8fa}</style>";

export interface NotebookViewProps {
  text: string;
  root: string;
  path: string;
  /** Only the first cells, compact (board cards). */
  limit?: number;
}

function useSanitizerReady(): boolean {
  const [ready, setReady] = useState(sanitizerLoaded());
  useEffect(() => {
    if (ready) return;
    const off = onSanitizerReady(() => setReady(true));
    void loadSanitizer().then((p) => p && setReady(true));
    return off;
  }, [ready]);
  return ready;
}

export function HtmlOutput({ html, scripted }: { html: string; scripted: boolean }) {
  const ready = useSanitizerReady();
  const srcDoc = useMemo(() => docSrcdoc(ready ? html : "", OUTPUT_HEAD), [html, ready]);
  const frame = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(FRAME_START_PX);
  useEffect(() => {
    const f = frame.current;
    if (!f) return;
    let undo: (() => void) | null = null;
    let ro: ResizeObserver | null = null;
    const onLoad = () => {
      undo?.();
      ro?.disconnect();
      const doc = f.contentDocument;
      if (!doc?.body) return;
      const measure = () => setHeight(Math.max(FRAME_MIN_PX, Math.min(FRAME_MAX_PX, doc.body.scrollHeight + 2)));
      measure();
      undo = suppressContextMenu(doc);
      if (typeof ResizeObserver !== "undefined") {
        ro = new ResizeObserver(measure);
        ro.observe(doc.body);
      }
    };
    f.addEventListener("load", onLoad);
    return () => {
      f.removeEventListener("load", onLoad);
      undo?.();
      ro?.disconnect();
    };
  }, [srcDoc]);
  return (
    <div>
      {scripted ? <div className="mb-1 text-xs italic text-muted">Interactive output — scripts are not run, it may look empty.</div> : null}
      <iframe
        ref={frame}
        title="Cell output"
        sandbox={DOC_FRAME_SANDBOX}
        srcDoc={srcDoc}
        data-testid="notebook-html-output"
        className="block w-full border-0 bg-white"
        style={{ height }}
      />
    </div>
  );
}

function CodeSource({ code, language }: { code: string; language: string }) {
  return <CodeBlock code={code} language={language} variant="bare" copyable={false} className="kivo-nb-code p-2 [&_pre]:!m-0 [&_pre]:!bg-transparent [&_pre]:!p-0 [&_pre]:text-[13px] [&_pre]:leading-5" />;
}

// Remote images stay off: a notebook from elsewhere must not report its reading to a server.
function MarkdownBlock({ text, root, base }: { text: string; root: string; base: string }) {
  return <RichMarkdown content={text} root={root} baseDir={base} allowRemote={false} className="kivo-markdown text-[14px]" />;
}

function OutputView({ output, root, base, compact }: { output: Output; root: string; base: string; compact: boolean }) {
  switch (output.kind) {
    case "text":
      return (
        <pre data-testid="notebook-stream" data-stream={output.stream} className={`whitespace-pre-wrap break-words px-2 py-1 font-mono text-xs ${output.stream === "stderr" ? "bg-red-50" : ""}`}>
          {output.text}
        </pre>
      );
    case "error":
      return <pre data-testid="notebook-error" className="whitespace-pre-wrap break-words bg-red-50 px-2 py-1 font-mono text-xs text-red-700">{output.text}</pre>;
    case "image":
      return <img src={output.src} alt={output.alt} draggable={false} className="max-w-full self-start bg-white" />;
    case "markdown":
      return <MarkdownBlock text={output.text} root={root} base={base} />;
    case "html":
      return compact ? <pre className="whitespace-pre-wrap font-mono text-[11px]">{htmlText(output.html)}</pre> : <HtmlOutput html={output.html} scripted={output.scripted} />;
    case "note":
      return <div className="text-xs italic text-muted">{output.text}</div>;
  }
}

const CellView = memo(function CellView({ cell, language, root, base, compact }: { cell: Cell; language: string; root: string; base: string; compact: boolean }) {
  if (cell.type === "markdown") return <div data-cell="markdown"><MarkdownBlock text={cell.source} root={root} base={base} /></div>;
  if (cell.type === "raw") return <pre data-cell="raw" className="whitespace-pre-wrap font-mono text-xs text-muted">{cell.source}</pre>;
  return (
    <div data-cell="code" className="flex gap-2">
      {compact ? null : (
        <div className="w-14 shrink-0 pt-2 text-right font-mono text-xs text-muted" data-testid="notebook-prompt">
          In [{cell.count ?? " "}]
        </div>
      )}
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="rounded border border-black/10">
          <CodeSource code={cell.source} language={language} />
        </div>
        {cell.outputs.map((o, i) => (
          <OutputView key={i} output={o} root={root} base={base} compact={compact} />
        ))}
      </div>
    </div>
  );
});

export default function NotebookView({ text, root, path, limit }: NotebookViewProps) {
  const parsed = useMemo(() => parseNotebook(text), [text]);
  const base = path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "";
  if (!parsed.ok) return <div data-testid="notebook-view" className="flex h-full items-center justify-center p-4 text-center text-sm text-muted">{parsed.error}</div>;
  const compact = limit !== undefined;
  const cells = compact ? parsed.notebook.cells.slice(0, limit) : parsed.notebook.cells;
  if (cells.length === 0) return <div data-testid="notebook-view" className="flex h-full items-center justify-center text-sm text-muted">This notebook has no cells.</div>;
  return (
    <div data-testid="notebook-view" className={compact ? "p-3" : "h-full overflow-auto bg-black/[0.02]"}>
      <div className={`mx-auto flex flex-col gap-4 ${compact ? "" : "max-w-[896px] p-6"}`}>
        {cells.map((cell, i) => (
          <CellView key={i} cell={cell} language={parsed.notebook.language} root={root} base={base} compact={compact} />
        ))}
      </div>
    </div>
  );
}
