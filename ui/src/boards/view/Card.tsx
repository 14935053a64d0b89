// One card of a board: the far tile, the frame with its outline and handles,
// and the bodies of notes, groups, links and files.

import { formatKeysInText, platformIsMac } from "../../lib/shortcut";
import { CANVAS_KEY_MAP, isReservedKey, windowKeyOf } from "../../shell/commands/keys";
import { useStage } from "../../shell/stage/store";
import { Component, createContext, memo, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { cssColor, type BoardNode } from "../doc";
import { cardLabel } from "../ops";
import { baseName, fileKind } from "../refs";
import { FileKindIcon, FolderIcon, hasThemeSupport, previewText, RichMarkdown } from "../../files";
import { displayName, displayPath, resolveTypedPath } from "../../shell/paths";
import { cardZoom, type Lod } from "./geometry";
import { lazy, Suspense } from "react";
import { useProjects } from "../../shell/stores/projects";
import { useExternalVersion, useFileText } from "../../shell/stores/fileText";
import { useTheme } from "../../shell/window/theme";
import { clickLink } from "../../shell/links/links";
import { backend } from "../../native";
import { useFullImageSrc } from "./imageSource";
import { CodeHead, FolderBody, MarkdownCard, Placeholder, ReferenceCard, statPath, SubBoardSummary, ViewerCard } from "./FileBodies";
import { fileTarget } from "./cardActions";
import { takeThumbnail, thumbnailable, thumbSize } from "./thumbs";

const PdfCard = lazy(() => import("./PdfCard").then((m) => ({ default: m.PdfCard })));
const HtmlBody = lazy(() => import("./PrototypeCard").then(async (m) => ({ default: await m.loadHtmlBody() })));

/** A project file's size: from the listing when it is there, else asked of the back end. */
function useFileSize(root: string, file: string): number | null {
  const listed = useProjects((s) => s.items[root]?.files.find((f) => f.path === file)?.size);
  const [asked, setAsked] = useState<number | null>(null);
  useEffect(() => {
    if (listed !== undefined) return;
    let alive = true;
    backend.refStat(`${root.replace(/\/+$/, "")}/${file}`).then(
      (st) => alive && setAsked(st.exists ? st.size : -1),
      () => alive && setAsked(-1),
    );
    return () => {
      alive = false;
    };
  }, [root, file, listed]);
  return listed ?? asked;
}

function PdfBody({ card, root }: { card: BoardNode; root: string }) {
  const file = String(card.file ?? "");
  const size = useFileSize(root, file);
  // A changed file is drawn again rather than answered from the cache of its old page.
  const changes = useExternalVersion(root, file);
  if (size === -1) return <Placeholder root={root} file={file} />;
  return (
    <Suspense fallback={<div data-testid="file-skeleton" className="h-full" />}>
      <PdfCard root={root} path={file} size={size} width={card.width} version={`${size ?? ""}:${changes}`} />
    </Suspense>
  );
}

/**
 * A flag that turns on `onMs` after it is asked for and off `offMs` after; flips inside the delay
 * never show. It starts off unless it turns on at once: a card that appears already wanting its
 * full body waits the same delay as one that comes to want it, so a pan that sweeps cards past
 * the view does not build every full body on the way.
 */
export function useDelayedFlag(want: boolean, onMs: number, offMs: number): boolean {
  const [flag, setFlag] = useState(() => want && onMs <= 0);
  useEffect(() => {
    if (want === flag) return;
    const t = setTimeout(() => setFlag(want), want ? onMs : offMs);
    return () => clearTimeout(t);
  }, [want, flag, onMs, offMs]);
  return flag;
}

const KIND: Record<string, { label: string; colour: string }> = {
  canvas: { label: "Sub-board", colour: "rgb(var(--accent))" },
  markdown: { label: "Markdown file", colour: "rgb(var(--info))" },
  html: { label: "Prototype", colour: "rgb(var(--warning))" },
  code: { label: "Code file", colour: "rgb(var(--success))" },
  image: { label: "Image", colour: "rgb(var(--media))" },
  other: { label: "File", colour: "rgb(var(--muted))" },
  folder: { label: "Folder", colour: "rgb(var(--muted))" },
};

/** A card's kind: a folder whatever its name says, else the kind its file name gives. */
export function kindOf(file: string, folder = false): { label: string; colour: string } {
  return folder ? KIND.folder! : (KIND[fileKind(file)] ?? KIND.other!);
}

/** A file's icon in its kind's colour (a folder's in the muted colour). */
export function KindIcon({ file, size, folder = false }: { file: string; size?: number; folder?: boolean }) {
  if (folder) return <FolderIcon open={false} size={size} />;
  return <FileKindIcon kind={fileKind(file)} color={kindOf(file).colour} size={size} />;
}

/** The project listing by path, built once for each listing the store holds. */
const listingIndex = new WeakMap<readonly { path: string; isDir?: boolean }[], Map<string, boolean>>();
function listedAsFolder(files: readonly { path: string; isDir?: boolean }[], path: string): boolean | undefined {
  let index = listingIndex.get(files);
  if (!index) {
    index = new Map(files.map((f) => [f.path, f.isDir === true]));
    listingIndex.set(files, index);
  }
  return index.get(path);
}

/**
 * Whether a file card points at a folder. A project path the listing holds is a folder when
 * the listing says so; one it does not hold (inside a folder not listed yet, or once the
 * listing has loaded without it) and a reference outside the project are asked of the back
 * end, which answers for the path as it is on disk.
 */
export function useFolderFlag(card: BoardNode, root: string): boolean {
  const t = card.type === "file" ? fileTarget(card, root) : null;
  const rel = t?.inside ? t.rel : null;
  const listed = useProjects((s) => {
    if (rel === null) return "none";
    const item = s.items[root];
    if (!item) return "absent";
    const dir = listedAsFolder(item.files, rel);
    return dir === undefined ? (item.loading ? "loading" : "absent") : dir ? "dir" : "file";
  });
  const ask = !t ? null : t.inside ? (listed === "absent" ? `${root.replace(/\/+$/, "")}/${t.rel}` : null) : (t.abs ?? null);
  const [asked, setAsked] = useState<{ abs: string; dir: boolean } | null>(null);
  useEffect(() => {
    if (ask === null) return;
    let alive = true;
    statPath(ask).then(
      (st) => alive && setAsked({ abs: ask, dir: st.exists && st.isDir }),
      () => alive && setAsked({ abs: ask, dir: false }),
    );
    return () => {
      alive = false;
    };
  }, [ask]);
  if (listed === "dir") return true;
  return ask !== null && asked?.abs === ask && asked.dir;
}

const projectFileName = (file: string) => (file.endsWith(".canvas") ? baseName(file).replace(/\.canvas$/, "") || "Untitled board" : baseName(file) || "Untitled file");

/**
 * The name a file card shows. Where the file is comes from the same resolver the card's body
 * uses, so a project file spelled "/docs/a.md" or by its absolute path is named as a project
 * file; a reference outside shows the last part of where it points, decoded when it is an
 * address ("file:///tmp/a%20b.txt" is "a b.txt").
 */
export function fileName(file: string, root: string | null = null): string {
  const where = resolveTypedPath(file, { root });
  if (where.kind === "project") return projectFileName(where.rel);
  return displayName(where) || where.spelled || "Untitled file";
}

/**
 * A link card's icon: a chain link, the same for every address. The card draws nothing from
 * the linked site (no page icon is fetched), so a board never calls out to the sites it names.
 */
function LinkGlyph({ size }: { size: number }) {
  return (
    <svg aria-hidden="true" data-icon="link" width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.9" strokeLinecap="round" strokeLinejoin="round" className="shrink-0" style={{ color: "rgb(var(--muted))" }}>
      <path d="M10 13a5 5 0 0 0 7.5.5l3-3a5 5 0 0 0-7-7l-1.7 1.7" />
      <path d="M14 11a5 5 0 0 0-7.5-.5l-3 3a5 5 0 0 0 7 7l1.7-1.7" />
    </svg>
  );
}

function linkHost(url: string): string {
  try {
    return new URL(url).host || url || "Link";
  } catch {
    return url || "Link";
  }
}

/** The spoken description of a card. */
export function describeCard(card: BoardNode, root: string | null = null, folder = false): string {
  switch (card.type) {
    case "text":
      // A label never comes back empty (a blank note is labelled "Text"), so the blank text itself decides.
      return typeof card.text === "string" && card.text.trim() !== "" ? `Note: ${cardLabel(card)}` : "Empty note";
    case "file": {
      const file = String(card.file ?? "");
      const where = resolveTypedPath(file, { root });
      if (where.kind === "external") return `Reference outside the project: ${fileName(file, root)}`;
      return `${kindOf(where.rel, folder).label}: ${fileName(file, root)}`;
    }
    case "link":
      return `Link: ${card.url || "empty"}`;
    default:
      return `Group: ${card.label || "Untitled group"}`;
  }
}

function tint(colour: string | null, percent: number, base: string): string {
  return colour ? `color-mix(in srgb, ${colour} ${percent}%, ${base})` : base;
}

/** A far tile's background and, for a file card without a colour, its top border in the kind's colour. */
export function farTileLook(card: BoardNode, folder = false): { background: string; borderTop: string | undefined } {
  const colour = cssColor(card.color);
  const file = card.type === "file" ? String(card.file ?? "") : "";
  return { background: tint(colour, 7, "rgb(var(--card))"), borderTop: file && !colour ? `6px solid ${kindOf(file, folder).colour}` : undefined };
}

export function farTitle(card: BoardNode, root: string | null = null): string {
  if (card.type === "file") return fileName(String(card.file ?? ""), root);
  if (card.type === "link") return card.url ? linkHost(String(card.url)) : "Link";
  // A blank note's label is a stand-in ("Text"): its tile shows nothing.
  if (card.type === "text") return String(card.text ?? "").trim() === "" ? "" : cardLabel(card);
  return String(card.label ?? "");
}

export interface CardProps {
  card: BoardNode;
  paneId: string;
  root: string;
  selected: boolean;
  /** The single selected card while no gesture runs: it takes pointer input and shows its original image. */
  active?: boolean;
  editing: boolean;
  detail: Lod;
  connectTarget: boolean;
  hovered: boolean;
  /** The board the card is on, for actions that change it (copying an outside file in). */
  boardKey?: string;
  onCommit(id: string, value: string): void;
  onCancel(): void;
}

function NoteEditor({ initial, onDone, label }: { initial: string; onDone(value: string): void; label: "Note text" | "Group name" }) {
  const ref = useRef<HTMLTextAreaElement & HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  const finish = () => {
    if (done.current) return;
    done.current = true;
    onDone(ref.current?.value ?? initial);
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    // The window's stage keys pass untouched; its other shortcuts first end the editing
    // (losing the focus commits) and then act; every other key stays in the editor.
    const layout = useStage.getState().mode === "canvas" ? CANVAS_KEY_MAP : null;
    if (windowKeyOf(e.nativeEvent, platformIsMac(), layout)) return;
    if (isReservedKey(e.nativeEvent, platformIsMac(), layout)) {
      ref.current?.blur();
      return;
    }
    e.stopPropagation();
    if (e.key === "Escape" || (e.key === "Enter" && (e.metaKey || e.ctrlKey) && !e.shiftKey) || (label === "Group name" && e.key === "Enter")) {
      e.preventDefault();
      finish();
      return;
    }
    if (e.key === "Tab" && !e.shiftKey && !e.altKey && !e.metaKey && !e.ctrlKey && label === "Note text") {
      e.preventDefault();
      if (!document.execCommand?.("insertText", false, "  ")) {
        const el = ref.current!;
        el.setRangeText("  ", el.selectionStart ?? 0, el.selectionEnd ?? 0, "end");
        el.dispatchEvent(new Event("input", { bubbles: true }));
      }
    }
  };
  if (label === "Group name")
    return (
      <input ref={ref} data-no-drag="" aria-label="Group name" placeholder="Untitled group" defaultValue={initial} onBlur={finish} onKeyDown={onKeyDown} className="w-full bg-transparent outline-none" />
    );
  return (
    <textarea
      ref={ref}
      data-no-drag=""
      aria-label="Note text"
      placeholder="Write Markdown…"
      spellCheck={false}
      defaultValue={initial}
      onBlur={finish}
      onKeyDown={onKeyDown}
      onPointerDown={(e) => e.stopPropagation()}
      className="h-full w-full resize-none bg-transparent p-3 outline-none"
      style={{ fontFamily: "var(--font-mono, monospace)", fontSize: 13, color: "rgb(var(--fg))" }}
    />
  );
}

function TextBody({ card, root, full, far, editing, clip, onDone }: { card: BoardNode; root: string; full: boolean; far: boolean; editing: boolean; clip: boolean; onDone(v: string): void }) {
  const text = String(card.text ?? "");
  if (editing) return <NoteEditor initial={text + pendingTyped.take(card.id)} onDone={onDone} label="Note text" />;
  // Where the frame does not clip, both clip what they hold to the card's box themselves (see CardInner).
  if (text.trim() === "") return <div className={`p-3 italic${clip ? " h-full overflow-hidden" : ""}`} style={{ color: "rgb(var(--muted))" }}>Empty note — type or double-click to edit</div>;
  // Zoomed out, a selected note reads as its far tile does: its label in large type.
  if (far)
    return (
      <div data-testid="note-far-label" className="h-full overflow-hidden p-3" style={{ fontSize: 28, fontWeight: 600, lineHeight: 1.2, display: "-webkit-box", WebkitLineClamp: 3, WebkitBoxOrient: "vertical" }}>
        {cardLabel(card)}
      </div>
    );
  return (
    <div className={`flex h-full flex-col${clip ? " overflow-hidden" : ""}`}>
      <div data-scroll="" className="min-h-0 flex-1 overflow-auto p-3">
        <RichMarkdown content={full ? text : previewText(text)} root={root} live={full} />
      </div>
    </div>
  );
}

function ImageBody({ card, root, zoom, original }: { card: BoardNode; root: string; zoom: number; original: boolean }) {
  // null: showing; "missing" or "broken" once the image failed and the file was looked for.
  const [failed, setFailed] = useState<null | "checking" | "missing" | "broken">(null);
  const file = String(card.file ?? "");
  const version = useProjects((s) => String(s.items[root]?.files.find((f) => f.path === file)?.size ?? ""));
  const changes = useExternalVersion(root, file);
  // Sizes step with the zoom rounded up to a power of two, so that zooming does not ask for a new size at every step.
  const px = thumbSize(card.width, card.height, cardZoom(zoom), typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1);
  const useThumb = !original && thumbnailable(file);
  // undefined: asking; null: no thumbnail, the full image is shown.
  const [thumb, setThumb] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    if (!useThumb) return;
    let live = true;
    const t = takeThumbnail(root, file, version, px);
    void t.url.then((u) => live && setThumb(u));
    return () => {
      live = false;
      t.release();
    };
  }, [useThumb, root, file, version, px]);
  // The version in the address makes a changed file load again instead of coming from the page's cache.
  const full = useFullImageSrc(root, file, `${version}.${changes}`, !useThumb || thumb === null);
  if (failed === "missing" || (full.failed && !(useThumb && thumb))) return <Placeholder root={root} file={file} />;
  if (failed === "broken") return <Placeholder root={root} file={file} message="Can't display this image" />;
  if (useThumb && thumb === undefined) return <div data-testid="image-loading" className="h-full w-full" />;
  const src = useThumb && thumb ? thumb : full.src;
  if (src === null) return <div data-testid="image-loading" className="h-full w-full" />;
  return (
    <img
      data-image-source={useThumb && thumb ? `thumbnail ${px}` : "original"}
      src={src}
      alt={baseName(file)}
      draggable={false}
      onError={() => {
        if (failed) return;
        setFailed("checking");
        // An image that cannot be shown is either gone or not a picture this page can draw.
        backend.exists(root, file).then(
          (there) => setFailed(there ? "broken" : "missing"),
          () => setFailed("missing"),
        );
      }}
      className="h-full w-full object-contain"
    />
  );
}


/** Signs in the first part of a page; enough to find its title and whether it follows a theme. */
const PAGE_HEAD_CHARS = 8192;

export function pageTitle(html: string, file: string): string {
  const m = /<title[^>]*>([\s\S]*?)<\/title>/i.exec(html.slice(0, PAGE_HEAD_CHARS));
  const t = m ? m[1]!.replace(/\s+/g, " ").trim() : "";
  return t || baseName(file);
}

/** A prototype that is not live: its title on the page's own background. */
function StaticPrototype({ card, root, file }: { card: BoardNode; root: string; file: string }) {
  const appTheme = useTheme((s) => s.resolved);
  const t = useFileText(root, file, { noDownload: true });
  const html = t.text ?? "";
  const supports = useMemo(() => hasThemeSupport(html), [html]);
  const chosen = card.kivoTheme === "dark" || card.kivoTheme === "light" ? card.kivoTheme : appTheme;
  // A page without any sign of theme support is always shown light.
  const dark = supports && t.text !== undefined && chosen === "dark";
  return (
    <div data-testid="html-preview" data-scheme={dark ? "dark" : "light"} className="flex h-full flex-col items-center justify-center gap-2 p-3 text-center" style={{ background: dark ? "#0f1115" : "#ffffff", color: dark ? "#e6e8eb" : "#16191e" }}>
      <svg aria-hidden width="40" height="40" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.5" opacity={0.6}>
        <rect x="3" y="4" width="18" height="16" rx="2" />
        <path d="M3 8h18M6 6h.01M8.5 6h.01" />
      </svg>
      <div className="line-clamp-2 font-medium">{pageTitle(html, file)}</div>
    </div>
  );
}

function FileBody({ card, root, detail, live, boardKeyValue, active, paneId, folder }: { card: BoardNode; root: string; detail: Lod; live: boolean; boardKeyValue: string | null; active: boolean; paneId: string; folder: boolean }) {
  // Only file cards follow the zoom (an image asks for a thumbnail that covers it), and only
  // its power-of-two steps: the finer zoom would re-render every file card on each zoom step.
  const zoom = useContext(CardScale);
  const original = useDelayedFlag(active, 0, 700);
  const t = fileTarget(card, root);
  if (detail === "far")
    return (
      <div data-testid="file-far-icon" className="flex h-full items-center justify-center">
        <KindIcon file={t.inside ? t.rel : String(card.file ?? "")} size={64} folder={folder} />
      </div>
    );
  if (!t.inside) return <ReferenceCard boardKey={boardKeyValue} cardId={card.id} spelled={t.spelled} abs={t.abs} />;
  const file = t.rel;
  if (folder) return <FolderBody root={root} path={file} />;
  const kind = fileKind(file);
  if (kind === "image") return <ImageBody card={card} root={root} zoom={zoom} original={original} />;
  if (kind === "markdown") return <MarkdownCard root={root} file={file} full={live} />;
  // "Open board" opens the sub-board in the pane the card is in.
  if (kind === "canvas") return <SubBoardSummary root={root} file={file} paneId={paneId} />;
  if (kind === "code") return <CodeHead root={root} path={file} />;
  if (kind === "html" && (live || active))
    return (
      <Suspense fallback={<div data-testid="prototype-loading" aria-busy="true" aria-label="Loading prototype" className="h-full" />}>
        <HtmlBody root={root} boardKey={boardKeyValue} path={file} active={active} node={card} />
      </Suspense>
    );
  if (kind === "html") return <StaticPrototype card={card} root={root} file={file} />;
  return <ViewerCard root={root} path={file} active={active} live={live} pdf={<PdfBody card={card} root={root} />} />;
}

/**
 * The board's zoom, snapped, for the few parts drawn at a constant screen size
 * (outlines, handles, labels). It is handed to those parts alone: a scale
 * variable on the whole board layer would restyle every card on every zoom step.
 */
export const BoardScale = createContext(1);

/**
 * The board's zoom rounded up to a power of two (`cardZoom`), for what cards pick by
 * zoom (image sizes). It changes only when the zoom crosses a power of two, so the
 * cards that read it do not re-render while zooming between two of them.
 */
export const CardScale = createContext(1);

export function scaleVars(sz: number): React.CSSProperties {
  return {
    "--iz": String(1 / sz),
    "--iz-label": String(Math.min(3, Math.max(1, 1 / sz))),
    "--iz-edge": String(Math.min(16, Math.max(10, 12 * sz)) / (12 * sz)),
  } as React.CSSProperties;
}

/** Gives its children the scale variables; adds no box of its own. */
function Scaled({ children }: { children: ReactNode }) {
  const sz = useContext(BoardScale);
  return <div style={{ display: "contents", ...scaleVars(sz) }}>{children}</div>;
}

/** A character typed to start editing a card, handed to its editor once. */
export const pendingTyped = {
  map: new Map<string, string>(),
  set(id: string, ch: string) {
    this.map.set(id, ch);
  },
  take(id: string): string {
    const ch = this.map.get(id) ?? "";
    this.map.delete(id);
    return ch;
  },
};

function Frame({ card, paneId, root, selected, connectTarget, children, style, showHandles, folder = false }: { card: BoardNode; paneId: string; root: string; selected: boolean; connectTarget: boolean; children: ReactNode; style?: React.CSSProperties; showHandles: boolean; folder?: boolean }) {
  const ring = selected || connectTarget;
  return (
    <div
      id={`card-${paneId}-${card.id}`}
      data-node-id={card.id}
      data-node-type={card.type}
      role="option"
      aria-selected={selected}
      aria-label={describeCard(card, root, folder)}
      className="absolute"
      style={{ left: card.x, top: card.y, width: card.width, height: card.height, ...style }}
    >
      {children}
      {(ring || showHandles || selected) && (
        <Scaled>
          {ring && (
            <div
              aria-hidden
              className="pointer-events-none absolute rounded-[10px]"
              style={{
                inset: "calc(-3px * var(--iz))",
                border: `calc(2px * var(--iz)) solid ${connectTarget ? "rgb(var(--success))" : "rgb(var(--accent))"}`,
              }}
            />
          )}
          {showHandles &&
            (["top", "right", "bottom", "left"] as const).map((side) => (
              <div
                key={side}
                data-handle="connect"
                data-side={side}
                title="Drag to connect"
                className="absolute rounded-full"
                style={{
                  width: "calc(11px * var(--iz))",
                  height: "calc(11px * var(--iz))",
                  background: "rgb(var(--card))",
                  border: "calc(1.5px * var(--iz)) solid rgb(var(--accent))",
                  ...(side === "top" && { left: "50%", top: "calc(-6px * var(--iz))", transform: "translate(-50%, -50%)" }),
                  ...(side === "bottom" && { left: "50%", bottom: "calc(-6px * var(--iz))", transform: "translate(-50%, 50%)" }),
                  ...(side === "left" && { top: "50%", left: "calc(-6px * var(--iz))", transform: "translate(-50%, -50%)" }),
                  ...(side === "right" && { top: "50%", right: "calc(-6px * var(--iz))", transform: "translate(50%, -50%)" }),
                }}
              />
            ))}
          {selected && (
            <div
              data-handle="resize"
              className="absolute"
              style={{ width: "calc(14px * var(--iz))", height: "calc(14px * var(--iz))", right: "calc(-6px * var(--iz) - 7px * var(--iz))", bottom: "calc(-6px * var(--iz) - 7px * var(--iz))", cursor: "nwse-resize", background: "rgb(var(--accent))", borderRadius: 3 }}
            />
          )}
        </Scaled>
      )}
    </div>
  );
}

function CardInner(props: CardProps) {
  const { card, paneId, root, selected, editing, detail, connectTarget, hovered } = props;
  const colour = cssColor(card.color);
  const full = useDelayedFlag(detail === "full" || editing || props.active === true, 160, 700);
  const folder = useFolderFlag(card, root);
  if (detail === "far" && card.type !== "group" && !selected && !editing && !connectTarget) {
    const look = farTileLook(card, folder);
    return (
      <div
        id={`card-${paneId}-${card.id}`}
        data-node-id={card.id}
        data-node-type={card.type}
        data-lod="far"
        role="option"
        aria-selected={false}
        aria-label={describeCard(card, root, folder)}
        className="absolute overflow-hidden rounded-lg p-3"
        style={{
          left: card.x,
          top: card.y,
          width: card.width,
          height: card.height,
          background: look.background,
          borderTop: look.borderTop,
          fontSize: 28,
          fontWeight: 600,
          lineHeight: 1.2,
          display: "-webkit-box",
          WebkitLineClamp: 3,
          WebkitBoxOrient: "vertical",
          color: "rgb(var(--fg))",
        }}
      >
        {farTitle(card, root)}
      </div>
    );
  }
  const handles = selected || (hovered && detail !== "far");
  if (card.type === "group") {
    return (
      <Frame card={card} paneId={paneId} root={root} selected={selected} connectTarget={connectTarget} showHandles={handles} style={{ border: `1.5px solid ${colour ?? "rgb(var(--line-strong))"}`, background: colour ? tint(colour, 5, "transparent") : "rgb(var(--fg) / 0.02)", borderRadius: 12 }}>
        <Scaled>
          <div
            data-group-label=""
            className="absolute left-0 flex items-center rounded-md px-2 text-[13px] font-medium"
            style={{ bottom: "100%", marginBottom: 6, transform: "scale(var(--iz-label))", transformOrigin: "bottom left", cursor: "grab", background: colour ? tint(colour, 14, "rgb(var(--app))") : "rgb(var(--panel))", color: colour ? `color-mix(in srgb, ${colour} var(--group-label-ink, 100%), rgb(var(--fg)))` : "rgb(var(--muted))", whiteSpace: "nowrap" }}
          >
            {editing ? <NoteEditor initial={String(card.label ?? "") + pendingTyped.take(card.id)} onDone={(v) => props.onCommit(card.id, v)} label="Group name" /> : card.label || "Untitled group"}
          </div>
        </Scaled>
      </Frame>
    );
  }
  // Where the frame does not clip (below), a file card's header is rounded as the frame's
  // inside is: its radius less its border.
  const innerRadius = 10 - (colour ? 1.5 : 1);
  const frameStyle: React.CSSProperties = {
    border: colour ? `1.5px solid ${colour}` : "1px solid rgb(var(--line))",
    background: tint(colour, 7, "rgb(var(--card))"),
    borderRadius: 10,
    color: "rgb(var(--fg))",
  };
  // The frame clips its body to its rounded corners. Painting a rounded clip costs several
  // times a square one, and a zoomed-out board paints a hundred cards again on every camera
  // step (the window is not composited). A note or a link shows all it holds inside its
  // padding, so at mid detail the rounded clip is left out and its body clips to the card's
  // box itself (a square clip; nested in the rounded one at full detail it would only add
  // to the cost). So it is for a Markdown file of the project: its header has its own rounded
  // top, and its text (or the placeholder of a missing file) lies inside the padding of a
  // body that clips itself. Other file bodies (images, pages) fill the card to its corners
  // and keep the clip, as does a card being edited. Only the class changes, so no body is
  // built again when the level of detail changes.
  const padded = card.type === "text" || card.type === "link" || (card.type === "file" && !folder && fileTarget(card, root).inside && fileKind(String(card.file ?? "")) === "markdown");
  const clipped = !(detail === "mid" && !editing && padded);
  let body: ReactNode;
  if (card.type === "text") body = <TextBody card={card} root={root} full={full} far={detail === "far"} editing={editing} clip={!clipped} onDone={(v) => props.onCommit(card.id, v)} />;
  else if (card.type === "link") {
    const url = String(card.url ?? "");
    body = (
      <div className={`flex h-full flex-col justify-center gap-1 p-3${clipped ? "" : " overflow-hidden"}`}>
        <div className={`flex min-w-0 items-center gap-2 font-medium${detail === "far" ? " text-[20px]" : ""}`}>
          <LinkGlyph size={detail === "far" ? 22 : 14} />
          <span className="min-w-0 truncate">{linkHost(url)}</span>
        </div>
        {detail !== "far" && (
          <div className="flex items-center gap-1">
            <div className="min-w-0 flex-1 select-text truncate text-[12px]" style={{ color: "rgb(var(--muted))" }}>
              {url}
            </div>
            {url && (
              <button
                type="button"
                data-no-drag=""
                title={formatKeysInText("Open link (⇧: other browser · ⌥: copy · right-click: more)")}
                aria-label="Open link"
                className="shrink-0 rounded-md px-1.5 text-[12px]"
                style={{ border: "1px solid rgb(var(--line))" }}
                // Links from a board go through the window's link rules: refused schemes stay closed, app links ask first.
                onClick={(e) => void clickLink(url, e, "document", "board")}
              >
                ↗
              </button>
            )}
          </div>
        )}
      </div>
    );
  } else {
    const file = String(card.file ?? "");
    // A project file is titled by its project path; an outside one by its reference as the
    // user reads it, the home folder as "~".
    const where = resolveTypedPath(file, { root });
    body = (
      <div className="flex h-full flex-col">
        <div data-file-header="" className="flex h-7 shrink-0 items-center gap-2 truncate px-2 text-[12px]" title={displayPath(where)} style={{ background: colour ? tint(colour, 12, "rgb(var(--card))") : "rgb(var(--raised) / 0.6)", borderRadius: clipped ? undefined : `${innerRadius}px ${innerRadius}px 0 0` }}>
          <KindIcon file={file} folder={folder} />
          <span className="truncate">{fileName(file, root)}</span>
          {typeof card.subpath === "string" && <span style={{ color: "rgb(var(--muted))" }}>{card.subpath}</span>}
          {!fileTarget(card, root).inside && (
            <span data-testid="outside-badge" className="ml-auto shrink-0 rounded px-1 text-[10px]" style={{ background: "rgb(var(--raised))", color: "rgb(var(--muted))" }}>
              Outside project
            </span>
          )}
        </div>
        <div className="min-h-0 flex-1 overflow-hidden">
          <FileBody card={card} root={root} detail={detail} live={full} boardKeyValue={props.boardKey ?? null} active={props.active === true} paneId={paneId} folder={folder} />
        </div>
      </div>
    );
  }
  return (
    <Frame card={card} paneId={paneId} root={root} selected={selected} connectTarget={connectTarget} showHandles={handles} style={{}} folder={folder}>
      <div data-card-frame={clipped ? "clip" : "open"} className={`h-full w-full${clipped ? " overflow-hidden" : ""}`} style={frameStyle}>
        {body}
      </div>
    </Frame>
  );
}

class CardBoundary extends Component<{ children: ReactNode; card: BoardNode }, { error: string | null }> {
  override state = { error: null as string | null };
  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
  override render() {
    const { card } = this.props;
    if (this.state.error !== null) {
      const text = this.state.error.length > 160 ? this.state.error.slice(0, 157) + "…" : this.state.error;
      return (
        <div data-testid="card-error" data-node-id={card.id} className="absolute rounded-lg p-3" style={{ left: card.x, top: card.y, width: card.width, height: card.height, border: "1px solid rgb(var(--danger))", background: "rgb(var(--card))" }}>
          Can't show this card
          <div style={{ color: "rgb(var(--muted))" }}>{text}</div>
        </div>
      );
    }
    return this.props.children;
  }
}

export const Card = memo(function Card(props: CardProps) {
  return (
    <CardBoundary card={props.card}>
      <CardInner {...props} />
    </CardBoundary>
  );
});
