// The bodies of file cards other than images and prototypes: outside
// references, Markdown files, code and text files, sub-board summaries, and
// the viewer card for every other kind the files app knows.

import { lazy, Suspense, useEffect, useMemo, useState, type ReactNode } from "react";
import { backend } from "../../native";
import type { RefStat } from "../../native/types";
import { fileTextCache, useExternalVersion, useFileText } from "../../shell/stores/fileText";
import { REVEAL_LABEL } from "../../shell/commands/registry";
import { errorText, toast } from "../../shell/stores/ui";
import { assetUrl, AUDIO_EXTENSIONS, chooseViewer, CodeBlock, FileKindIcon, fileInfo, FolderIcon, previewText, probeOf, RichMarkdown, type Sniff } from "../../files";
import { languageOf, resolveFileLanguage } from "../../lib/detect";
import { cssColor, parseBoard } from "../doc";
import { baseName, fileKind, parentPath } from "../refs";
import { displayName, displayPath } from "../../shell/paths";
import { copyIntoProject, openInEditor, openSubBoard } from "./cardActions";

/** Code and text cards show this many lines of at most this many bytes. */
export const CARD_TEXT_LINES = 200;
export const CARD_TEXT_BYTES = 256 * 1024;

const ONLINE_ONLY = "In the cloud — not downloaded";
const isOnlineOnly = (error: string) => error.startsWith("dataless");

export function Placeholder({ root, file, message, icon }: { root: string; file: string; message?: string; icon?: ReactNode }) {
  return (
    <div data-testid="file-placeholder" className="flex h-full flex-col items-center justify-center gap-1 p-3 text-center">
      {icon ?? <FileKindIcon kind="other" size={28} />}
      <div className="font-medium" title={file}>{baseName(file)}</div>
      <div style={{ color: message ? "rgb(var(--muted))" : "rgb(var(--danger))" }}>{message ?? "File not found"}</div>
      <button type="button" data-no-drag="" className="mt-1 rounded-md px-2 py-0.5 text-[12px]" style={{ border: "1px solid rgb(var(--line))" }} onClick={() => openInEditor(root, file)}>
        Open in editor
      </button>
    </div>
  );
}

export function Skeleton() {
  return (
    <div data-testid="file-skeleton" className="flex flex-col gap-2 p-3">
      {[72, 92, 84, 60, 88].map((w) => (
        <div key={w} className="h-2.5 animate-pulse rounded" style={{ width: `${w}%`, background: "rgb(var(--raised))" }} />
      ))}
    </div>
  );
}

/**
 * A project folder on a board: it has no contents to draw, so the card says what it is
 * where a file's preview would be (the folder is there; it is not "not found").
 */
export function FolderBody({ root, path }: { root: string; path: string }) {
  return <Placeholder root={root} file={path} message="Folder" icon={<FolderIcon open={false} size={28} />} />;
}

/** What the back end says of a path, asked once for all the cards that ask at the same time. */
const statsInFlight = new Map<string, Promise<RefStat>>();
export function statPath(abs: string): Promise<RefStat> {
  let asked = statsInFlight.get(abs);
  if (!asked) {
    asked = backend.refStat(abs).finally(() => statsInFlight.delete(abs));
    statsInFlight.set(abs, asked);
  }
  return asked;
}

function readFailure(root: string, file: string, error: string) {
  return <Placeholder root={root} file={file} message={isOnlineOnly(error) ? ONLINE_ONLY : undefined} />;
}

const headBuffer = new Uint8Array(CARD_TEXT_BYTES);

/**
 * The longest start of a text whose UTF-8 form fits in `CARD_TEXT_BYTES`; the encoder stops
 * before a character that would not fit whole, so the cut never splits one.
 */
export function cardTextHead(text: string): string {
  if (text.length * 3 <= CARD_TEXT_BYTES) return text;
  const { read } = new TextEncoder().encodeInto(text, headBuffer);
  return read >= text.length ? text : text.slice(0, read);
}
const head = cardTextHead;

export function MarkdownCard({ root, file, full }: { root: string; file: string; full: boolean }) {
  const t = useFileText(root, file, { noDownload: true });
  if (t.error !== undefined) return readFailure(root, file, t.error);
  if (t.text === undefined) return <Skeleton />;
  return (
    <div className="flex h-full flex-col">
      <div data-scroll="" className="min-h-0 flex-1 overflow-auto p-3">
        <RichMarkdown content={full ? t.text : previewText(t.text)} root={root} baseDir={parentPath(file)} live={full} />
      </div>
    </div>
  );
}

/** A code file: its first lines, highlighted. A file that cannot be read as text falls back to the viewer card. */
export function CodeHead({ root, path }: { root: string; path: string }) {
  const t = useFileText(root, path, { noDownload: true });
  if (t.error !== undefined) return isOnlineOnly(t.error) ? readFailure(root, path, t.error) : <ViewerCard root={root} path={path} />;
  if (t.text === undefined) return <Skeleton />;
  return (
    <div data-scroll="" data-testid="code-card" className="h-full overflow-auto p-2">
      <CodeBlock code={head(t.text)} language={languageOf(path)} variant="bare" maxLines={CARD_TEXT_LINES} />
    </div>
  );
}

function TextCard({ root, path, sniff }: { root: string; path: string; sniff: Sniff }) {
  const t = useFileText(root, path, { noDownload: true });
  if (t.error !== undefined) return <Placeholder root={root} file={path} message={isOnlineOnly(t.error) ? ONLINE_ONLY : t.error} />;
  if (t.text === undefined) return <Skeleton />;
  const text = head(t.text);
  const language = resolveFileLanguage(path, { firstLine: sniff.firstLine, modeLine: sniff.modeLine, head: text.slice(0, 4096) });
  return (
    <div data-scroll="" data-testid="text-card" className="h-full overflow-auto p-2">
      <CodeBlock code={text} language={language} variant="bare" maxLines={CARD_TEXT_LINES} />
    </div>
  );
}

const NotebookCard = lazy(() => import("./ViewerCards").then((m) => ({ default: m.NotebookCard })));
const SheetCard = lazy(() => import("./ViewerCards").then((m) => ({ default: m.SheetCard })));
const FontCard = lazy(() => import("./ViewerCards").then((m) => ({ default: m.FontCard })));
const SystemThumbCard = lazy(() => import("./ViewerCards").then((m) => ({ default: m.SystemThumbCard })));
const ModelCard = lazy(() => import("./ViewerCards").then((m) => ({ default: m.ModelCard })));

/** The probe of a file (size, kind, first bytes), asked again when the file changes. */
function useProbe(root: string, path: string): { sniff?: Sniff; error?: string } | null {
  const version = useExternalVersion(root, path);
  const key = `${root}//${path}#${version}`;
  const [state, setState] = useState<{ key: string; sniff?: Sniff; error?: string } | null>(null);
  useEffect(() => {
    let alive = true;
    probeOf(backend).sniff(root, path, version, { noDownload: true }).then(
      (sniff) => alive && setState({ key, sniff }),
      (e: unknown) => alive && setState({ key, error: errorText(e) }),
    );
    return () => {
      alive = false;
    };
  }, [root, path, key, version]);
  return state?.key === key ? state : null;
}

/** Audio has no picture of its own: it gets the placeholder, where videos get the system thumbnail. */
const isAudio = (path: string) => AUDIO_EXTENSIONS.has(fileInfo(path).ext);

/**
 * Files of no specific board kind: the file is probed, the files app's viewer
 * registry picks how it is read, and the card shows the cheap form of that viewer.
 */
export function ViewerCard({ root, path, active = false, live = false, pdf }: { root: string; path: string; active?: boolean; live?: boolean; pdf?: React.ReactNode }) {
  const probe = useProbe(root, path);
  if (probe === null) return <Skeleton />;
  if (probe.error !== undefined || !probe.sniff) return <Placeholder root={root} file={path} message={probe.error && isOnlineOnly(probe.error) ? ONLINE_ONLY : undefined} />;
  const sniff = probe.sniff;
  const viewer = chooseViewer(fileInfo(path, sniff));
  const version = `${sniff.mtimeMs ?? 0}:${sniff.size}`;
  const lazyCard = (node: React.ReactNode) => <Suspense fallback={<Skeleton />}>{node}</Suspense>;
  switch (viewer.id) {
    case "notebook":
      return lazyCard(<NotebookCard root={root} path={path} size={sniff.size} />);
    case "mesh":
    case "dxf":
      return lazyCard(<ModelCard root={root} path={path} kind={viewer.id} size={sniff.size} version={version} active={active} live={live} />);
    case "docx":
    case "quicklook":
      return lazyCard(<SystemThumbCard root={root} path={path} version={version} />);
    case "media":
      return isAudio(path) ? <Placeholder root={root} file={path} message="No preview for this file" /> : lazyCard(<SystemThumbCard root={root} path={path} version={version} />);
    case "sheet":
      return lazyCard(<SheetCard root={root} path={path} sniff={sniff} />);
    case "font":
      return lazyCard(<FontCard root={root} path={path} version={Math.round(sniff.mtimeMs ?? 0)} />);
    case "pdf":
      return pdf ? <>{pdf}</> : <Placeholder root={root} file={path} message="No preview for this file" />;
    case "image":
      return <img src={assetUrl(`${root.replace(/\/+$/, "")}/${path}`)} alt={baseName(path)} draggable={false} className="h-full w-full object-contain" />;
  }
  if (viewer.text) return <TextCard root={root} path={path} sniff={sniff} />;
  return <Placeholder root={root} file={path} message="No preview for this file" />;
}

/** Sizes as the reference card shows them: powers of 1,000, one decimal below 10. */
export function formatRefSize(n: number): string {
  if (n < 1000) return `${n} bytes`;
  const units = ["KB", "MB", "GB", "TB"];
  let v = n / 1000;
  let i = 0;
  while (v >= 1000 && i < units.length - 1) {
    v /= 1000;
    i++;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${units[i]}`;
}

export function ReferenceCard({ boardKey, cardId, spelled, abs }: { boardKey: string | null; cardId: string; spelled: string; abs?: string }) {
  const [st, setSt] = useState<{ exists: boolean; isDir: boolean; size: number; revealOnly: boolean } | null>(null);
  useEffect(() => {
    let alive = true;
    const none = { exists: false, isDir: false, size: 0, revealOnly: true };
    if (!abs) {
      setSt(none);
      return;
    }
    statPath(abs).then(
      (s) => alive && setSt(s),
      () => alive && setSt(none),
    );
    return () => {
      alive = false;
    };
  }, [abs]);
  const status = !abs ? "Not a local path" : !st ? "" : !st.exists ? "Not found" : st.isDir ? "Folder" : formatRefSize(st.size);
  const open = (reveal: boolean) => {
    if (!abs) return void toast(`${spelled} is not a local path`, "error");
    backend.pathOpen(abs, reveal).catch((e: unknown) => toast(errorText(e), "error"));
  };
  const btn = "rounded-md px-2 py-0.5 text-[12px] disabled:opacity-40";
  const border = { border: "1px solid rgb(var(--line))" };
  // The reference as the user reads it: the home folder the back end reported as "~", an
  // address by the file it points at; one the machine cannot reach as it was written.
  const where = { kind: "external" as const, spelled, abs };
  const shown = displayPath(where);
  return (
    <div data-testid="external-ref" className="flex h-full flex-col justify-center gap-1 p-3">
      {st?.isDir ? <FolderIcon open={false} size={28} /> : <FileKindIcon kind={fileKind(abs ?? spelled)} size={28} />}
      <div className="truncate font-medium">{displayName(where) || spelled}</div>
      <div className="select-text truncate text-[12px]" style={{ color: "rgb(var(--muted))" }} title={spelled}>
        {shown}
      </div>
      <div data-testid="external-ref-status" className="text-[12px]" style={{ color: status === "Not found" ? "rgb(var(--danger))" : "rgb(var(--muted))" }}>
        {status}
      </div>
      <div className="mt-1 flex flex-wrap gap-1">
        {st?.exists && !st.revealOnly && (
          <button type="button" data-no-drag="" className={btn} style={border} onClick={() => open(false)}>
            Open
          </button>
        )}
        <button type="button" data-no-drag="" className={btn} style={border} disabled={!st?.exists} onClick={() => open(true)}>
          {REVEAL_LABEL}
        </button>
        {boardKey && (
          <button type="button" data-no-drag="" className={btn} style={border} disabled={!st?.exists} onClick={() => void copyIntoProject(boardKey, cardId)}>
            Copy into project
          </button>
        )}
      </div>
    </div>
  );
}

const SCHEMATIC_MAX = 400;

export function SubBoardSummary({ root, file, paneId }: { root: string; file: string; paneId?: string }) {
  const t = useFileText(root, file, { noDownload: true });
  const [refreshFocused, setRefreshFocused] = useState(false);
  const parsed = useMemo(() => {
    if (t.text === undefined) return null;
    try {
      return parseBoard(t.text);
    } catch {
      return "invalid" as const;
    }
  }, [t.text]);
  if (t.error !== undefined) return readFailure(root, file, t.error);
  if (parsed === null) return <Skeleton />;
  if (parsed === "invalid") return <Placeholder root={root} file={file} message="Not a valid canvas file" />;
  const nodes = parsed.nodes.slice(0, SCHEMATIC_MAX);
  const cards = parsed.nodes.filter((n) => n.type !== "group").length;
  const links = parsed.edges.length;
  let box = null as null | { x: number; y: number; w: number; h: number };
  if (nodes.length > 0) {
    const x0 = Math.min(...nodes.map((n) => n.x));
    const y0 = Math.min(...nodes.map((n) => n.y));
    const x1 = Math.max(...nodes.map((n) => n.x + n.width));
    const y1 = Math.max(...nodes.map((n) => n.y + n.height));
    const pad = Math.max(x1 - x0, y1 - y0) * 0.04 + 10;
    box = { x: x0 - pad, y: y0 - pad, w: x1 - x0 + 2 * pad, h: y1 - y0 + 2 * pad };
  }
  return (
    <div data-testid="canvas-summary" className="flex h-full flex-col gap-1 p-2">
      <div className="group relative min-h-0 flex-1 rounded-md" style={{ background: "rgb(var(--app))" }}>
        {box ? (
          <svg data-testid="canvas-schematic" viewBox={`${box.x} ${box.y} ${box.w} ${box.h}`} preserveAspectRatio="xMidYMid meet" className="h-full w-full">
            {nodes.map((n) => {
              const c = cssColor(n.color);
              const r = Math.min(n.width, n.height) * 0.06 + 4;
              return n.type === "group" ? (
                <rect key={n.id} x={n.x} y={n.y} width={n.width} height={n.height} rx={r} fill="none" stroke={c ?? "rgb(var(--line-strong))"} strokeDasharray="4 3" opacity={0.7} vectorEffect="non-scaling-stroke" />
              ) : (
                <rect key={n.id} x={n.x} y={n.y} width={n.width} height={n.height} rx={r} fill={c ?? "rgb(var(--hover))"} fillOpacity={0.35} stroke={c ?? "rgb(var(--line-strong))"} strokeOpacity={0.9} vectorEffect="non-scaling-stroke" />
              );
            })}
          </svg>
        ) : (
          <div className="flex h-full items-center justify-center" style={{ color: "rgb(var(--muted))" }}>
            Empty board
          </div>
        )}
        {/* Shown on hover, and kept in the tab order (only faded out) so the keyboard reaches it too;
            shown while it holds the keyboard, whether or not the window is the active one. */}
        <button type="button" data-no-drag="" title="Refresh preview" aria-label="Refresh preview" className={`absolute right-1 top-1 rounded px-1 text-[11px] group-hover:opacity-100 ${refreshFocused ? "opacity-100 ring-1 ring-accent" : "opacity-0"}`} style={{ background: "rgb(var(--panel))" }}
          onFocus={() => setRefreshFocused(true)} onBlur={() => setRefreshFocused(false)} onClick={() => fileTextCache.invalidate(root, [file])}>
          ↻
        </button>
      </div>
      <div className="flex items-center justify-between text-[12px]" style={{ color: "rgb(var(--muted))" }}>
        <span>
          {cards} {cards === 1 ? "card" : "cards"} · {links} {links === 1 ? "connection" : "connections"}
        </span>
        <button type="button" data-no-drag="" className="rounded-md px-2 py-0.5" style={{ border: "1px solid rgb(var(--line))", color: "rgb(var(--fg))" }} onClick={() => openSubBoard(root, file, paneId)}>
          Open board
        </button>
      </div>
    </div>
  );
}
