/**
 * The focus view of one file in a files view: sniffs the file, lets the
 * registry choose its viewer, and mounts it under a header with the file's
 * name, a status line and actions.
 */
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useContextMenu } from "../../lib/ContextMenu";
import { Spinner } from "../../lib/primitives";
import { isTextEntry } from "../../lib/focusable";
import { backend } from "../../native";
import { REVEAL_LABEL } from "../../shell/commands/registry";
import SystemButtons from "./SystemButtons";
import { addToFocusBoard, boardButton, focusBoardName } from "../addToBoard";
import { flushEditors, hasDraft } from "../../shell/stores/editors";
import { useExternalVersion } from "../../shell/stores/fileText";
import { useSettings } from "../../shell/stores/settings";
import { errorText } from "../../shell/stores/ui";
import { resolveFileLanguage } from "../../lib/detect";
import type { SaveStatus } from "../documents";
import {
  chooseViewer,
  encodingLabel,
  fileInfo,
  fileTypeLabel,
  formatSize,
  lineCount,
  mayEdit,
  openAsAlternatives,
  rankViewers,
  textViewLimit,
  viewerById,
  tierOf,
  wantsEditor,
  BIG_FILE_BYTES,
  BIG_FILE_LINES,
  HUGE_FILE_BYTES,
  type Sniff,
  type TextView,
} from "../registry";
import { getPref, setPref } from "../prefs";
import type { CanvasState } from "../viewers/CanvasPreview";
import { hook } from "../../shell/commands/hooks";
import { fileStamp, probeOf, sniffKey, textViewKey } from "../probe";
import { SaveStatusBadge } from "./SaveStatus";
import type { SourceLink } from "./FileEditor";
import SplitLayout, { HeaderToolsSlot, ModeSwitch, modeOf } from "./SplitLayout";
import FilePlaceholder from "./FilePlaceholder";
import type { ViewerMode } from "../registry";
import { durationPart } from "../viewers/duration";
import { ScrollCoordinator } from "../../shell/stage/views/scrollSync";
import { HeaderOverflow } from "../../shell/stage/HeaderOverflow";

const FileEditor = lazy(() => import("./FileEditor"));
const CodeView = lazy(() => import("../viewers/CodeView"));
const HexView = lazy(() => import("../viewers/HexView"));
const ImageView = lazy(() => import("../viewers/ImageView"));
const MediaView = lazy(() => import("../viewers/MediaView"));
const FontView = lazy(() => import("../viewers/FontView"));
const MarkdownPreview = lazy(() => import("../viewers/MarkdownPreview"));
const SvgPreview = lazy(() => import("../viewers/SvgPreview"));
const MermaidFileView = lazy(() => import("../viewers/MermaidFileView"));
const TableView = lazy(() => import("../viewers/TableView"));
const PdfView = lazy(() => import("../viewers/PdfView"));
const SheetView = lazy(() => import("../viewers/SheetView"));
const NotebookView = lazy(() => import("../viewers/NotebookView"));
const DocxView = lazy(() => import("../viewers/DocxView"));
const HtmlPreview = lazy(() => import("../proto/HtmlPreview"));
const PrototypeFrame = lazy(() => import("../proto/PrototypeFrame"));
const MeshView = lazy(() => import("../mesh/MeshView"));
const DxfView = lazy(() => import("../dxf/DxfView"));
const QuickLookView = lazy(() => import("../viewers/QuickLookView"));
const CanvasPreview = lazy(() => import("../viewers/CanvasPreview"));

/** Zoom steps of the PDF viewer. */
export const PDF_ZOOM_STEPS = [0.5, 0.75, 1, 1.25, 1.5, 2, 3];

/** The next PDF zoom step above (dir 1) or below (dir -1) a scale; the scale itself when there is none. */
export function pdfZoomStep(scale: number, dir: 1 | -1): number {
  if (dir > 0) return PDF_ZOOM_STEPS.find((s) => s > scale + 0.000001) ?? scale;
  return [...PDF_ZOOM_STEPS].reverse().find((s) => s < scale - 0.000001) ?? scale;
}

/** The preview of a text viewer's text, or null for viewers that show only their source here. */
function textPreview(viewer: string, text: string, root: string, path: string, source?: SourceLink, sync?: ScrollCoordinator | null): ReactNode | null {
  const name = path.slice(path.lastIndexOf("/") + 1);
  switch (viewer) {
    case "markdown":
      return <MarkdownPreview content={text} root={root} base={path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : ""} scrollSync={source?.sync ?? sync ?? null} />;
    case "svg":
      return <SvgPreview text={text} name={name} />;
    case "mermaid":
      return <MermaidFileView text={text} />;
    case "table":
      return <TableView text={text} delimiter={path.toLowerCase().endsWith(".tsv") ? "\t" : ","} />;
    case "notebook":
      return <NotebookView text={text} root={root} path={path} />;
    case "html":
      return <HtmlPreview root={root} path={path} draft={text} selectSource={source?.select} caret={source?.caret ?? null} setDraft={source?.setDraft} kept={source?.kept} />;
    default:
      return null;
  }
}

import type { FileTarget } from "../target";

const centred = (node: ReactNode) => <div className="flex h-full items-center justify-center text-sm text-muted">{node}</div>;

type Load<T> = { key: string; value?: T; error?: string };

function useAsync<T>(key: string | null, run: () => Promise<T>): Load<T> | null {
  const [state, setState] = useState<Load<T> | null>(null);
  const runRef = useRef(run);
  runRef.current = run;
  useEffect(() => {
    if (key === null) return;
    let live = true;
    runRef.current().then(
      (value) => live && setState({ key, value }),
      (failure) => live && setState({ key, error: errorText(failure) }),
    );
    return () => {
      live = false;
    };
  }, [key]);
  // Only the current key's answer counts: a new key shows the loading state until its own
  // answer arrives (an old key's late answer is dropped above). The editor, which holds its
  // file for the key, is not sniffed again, so its unsaved edits never meet that state.
  return key !== null && state?.key === key ? state : null;
}

export interface FileTargetViewProps {
  target: FileTarget;
  viewerKey: string;
  onClose: () => void;
  isActive: () => boolean;
  /** Over a board: the board's name (or null for "Board"), on a button that closes the focus; else the name of the board the file focus looks at. */
  board?: { name: string | null };
  /** The header's title in place of the file's name (a board card's label). */
  title?: string;
  /** The host's own actions in the header, in place of "Add to board". */
  actions?: ReactNode;
}

/** The binary file symbol of the hex viewer's entry in the "More" menu. */
function BinaryIcon({ size = 14 }: { size?: number }) {
  return (
    <svg data-icon="binary" aria-hidden="true" width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6">
      <path d="M6 2h9l5 5v15H6z" />
      <path d="M9 11v4M15 11v4M12 17v3M9 19v1" />
    </svg>
  );
}

/** The viewers mounted inside the focus view with a way out to the file's own app. */
const EMBEDDED = new Set(["docx", "sheet", "quicklook", "media", "font", "hex", "mesh", "dxf"]);

export default function FileTargetView({ target, viewerKey, onClose, isActive, board, title, actions }: FileTargetViewProps) {
  const { root, path } = target;
  const version = useExternalVersion(root, path);
  const [override, setOverrideState] = useState<string | null>(() => getPref(viewerKey)?.override ?? null);
  const [actual, setActual] = useState<boolean>(() => getPref(viewerKey)?.zoom === 1);
  const [status, setStatus] = useState<string>("");
  const [save, setSave] = useState<{ status: SaveStatus; error: string | null } | null>(null);
  const editorName = useSettings((s) => s.settings.editor);
  const viewerModes = useSettings((s) => s.settings.viewerModes);
  const markdownScrollSync = useSettings((s) => s.settings.markdownScrollSync);
  const updateSettings = useSettings((s) => s.update);
  const [keyMode, setKeyMode] = useState<string | undefined>(() => getPref(viewerKey)?.mode);
  const [pdfZoom, setPdfZoom] = useState<"width" | number>(() => {
    const z = getPref(viewerKey)?.zoom;
    return typeof z === "number" ? z : "width";
  });
  const [sheetName, setSheetName] = useState<string | undefined>(() => getPref(viewerKey)?.sheet);
  const [pdfInfo, setPdfInfo] = useState<{ pages: number; page: number; scale: number } | null>(null);
  const [canvasState, setCanvasState] = useState<CanvasState>("loading");
  const menu = useContextMenu();
  // Redraws the board button after a card was added.
  const [, setBoardTick] = useState(0);
  const name = path.slice(path.lastIndexOf("/") + 1);

  useEffect(() => {
    setOverrideState(getPref(viewerKey)?.override ?? null);
    setStatus("");
    setSave(null);
  }, [viewerKey]);

  const setOverride = (id: string | null) => {
    setOverrideState(id);
    setPref(viewerKey, { override: id ?? undefined, mode: undefined });
    setKeyMode(undefined);
    setStatus("");
  };

  const probe = probeOf(backend);
  // Once a file opens in the editor it stays there for this key (a failed sniff after a
  // deletion on disk must not unmount the editor and its unsaved edits), unless a
  // non-text viewer is chosen; while it is held the file is not sniffed again.
  const held = useRef<{ language: string; encoding: string; sniff?: Sniff } | null>(null);
  if (held.current && override && !(viewerById(override)?.text ?? false)) held.current = null;
  const sniffed = useAsync<Sniff>(held.current ? null : sniffKey(root, path, version), () => probe.sniff(root, path, version));
  const info = fileInfo(path, sniffed?.value ?? held.current?.sniff);
  const ranked = rankViewers(info);
  const def = ranked[0];
  const chosen = chooseViewer(info, override);
  const known = sniffed !== null && sniffed.value !== undefined;
  const needsText = known && chosen.text && chosen.id !== "canvas";
  const textKey = needsText ? textViewKey(root, path, fileStamp(sniffed.value!, version), textViewLimit(sniffed.value!.size)) : null;
  const textView = useAsync<TextView>(textKey, () => probe.textView(root, path, sniffed!.value!, version));
  const editorNow = known && wantsEditor(chosen, def, override) && textView?.value !== undefined && mayEdit(textView.value);
  if (editorNow && !held.current) {
    const tv = textView!.value!;
    held.current = { language: resolveFileLanguage(path, { firstLine: sniffed!.value!.firstLine, modeLine: sniffed!.value!.modeLine, head: tv.text.slice(0, 4096) }), encoding: tv.encoding, sniff: sniffed!.value! };
  }
  // A file gone from disk whose unsaved edits were kept opens in the editor on an empty
  // text, which takes the kept draft, so that the edits can be written back.
  if (!held.current && sniffed?.error !== undefined && hasDraft(root, path)) held.current = { language: resolveFileLanguage(path), encoding: "utf-8" };
  const editor = held.current !== null;
  const forced = override === "code" && def !== undefined && !def.text;
  // The text viewer whose modes apply: in the editor the override's when it works on text, else the default.
  const textViewer = editor ? (override && viewerById(override)?.text ? viewerById(override)! : (def ?? chosen)) : chosen;
  const previewable = textViewer.text && textPreview(textViewer.id, "", root, path) !== null;
  const mode: ViewerMode = previewable ? modeOf(textViewer, keyMode, viewerModes) : "source";
  const chooseMode = (m: ViewerMode) => {
    setKeyMode(m);
    setPref(viewerKey, { mode: m });
    if (viewerModes?.[textViewer.id] !== m) updateSettings((st) => ({ viewerModes: { ...st.viewerModes, [textViewer.id]: m } }));
  };

  // A read-only Markdown text and its preview scroll together in split mode, as in the editor.
  const readOnlySync = !editor && mode === "split" && textViewer.id === "markdown" && markdownScrollSync !== false && textViewer.modes.length > 1;
  const viewSync = useMemo(() => (readOnlySync ? new ScrollCoordinator() : null), [readOnlySync]);

  const closeOnEscape = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || !isActive()) return;
      if (document.querySelector('[role="dialog"],[role="menu"]')) return;
      // An Escape typed in a column drawer is the drawer's: it closes the drawer alone. This
      // listener runs before the drawer's own (capture on the window), so it must step aside.
      if (e.target instanceof Element && e.target.closest("[data-column-drawer]")) return;
      // So is an Escape typed in a field of the view around this file (the tree's filter, the
      // row naming a new entry): the field handles it (the row cancels), and the file stays.
      // Blurring that row here would instead submit the name it holds.
      const host = closeOnEscape.current?.closest("[data-app-body]");
      if (e.target instanceof HTMLElement && host?.contains(e.target) && !closeOnEscape.current?.contains(e.target) && isTextEntry(e.target)) return;
      const el = document.activeElement as HTMLElement | null;
      if (el && closeOnEscape.current?.contains(el) && (el.tagName === "TEXTAREA" || el.tagName === "INPUT")) {
        el.blur();
        e.preventDefault();
        return;
      }
      e.preventDefault();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [isActive, onClose]);

  const onSaveStatus = useCallback((s: SaveStatus, error: string | null) => setSave({ status: s, error }), []);

  // The status line of a read-only text.
  let textStatus = "";
  if (textView?.value && !editor) {
    const tv = textView.value;
    const parts = [encodingLabel(tv.encoding)];
    if (tv.totalBytes > HUGE_FILE_BYTES) parts.push(`first ${formatSize(BIG_FILE_BYTES)} of ${formatSize(tv.totalBytes)}`);
    else if (tv.totalBytes > BIG_FILE_BYTES || lineCount(tv.text, BIG_FILE_LINES + 1) > BIG_FILE_LINES) parts.push("large file");
    parts.push("read-only");
    textStatus = parts.join(" · ");
  }

  let body: ReactNode;
  let line = status;
  if (editor) {
    if (held.current!.encoding === "utf-8-bom") line = "UTF-8 with BOM";
    body = (
      <FileEditor
        root={root}
        path={path}
        language={held.current!.language}
        onStatus={onSaveStatus}
        onClose={onClose}
        active={isActive}
        mode={mode}
        preview={previewable ? (text, source) => textPreview(textViewer.id, text, root, path, source) : undefined}
        onMode={chooseMode}
        scrollSync={textViewer.id === "markdown" && markdownScrollSync !== false && textViewer.modes.length > 1}
        dropFlavor={textViewer.id === "markdown" ? "note" : "code"}
      />
    );
  } else if (sniffed?.error !== undefined) body = <FilePlaceholder root={root} path={path} missing />;
  else if (!known) body = centred(<Spinner />);
  else if (needsText && textView === null) body = centred(<Spinner />);
  else if (needsText && textView?.error !== undefined) body = <FilePlaceholder root={root} path={path} message={textView.error} />;
  else if (needsText) {
    line = textStatus;
    const tv = textView!.value!;
    const tier = tierOf(tv.totalBytes, lineCount(tv.text, BIG_FILE_LINES + 1));
    const language = forced ? "text" : resolveFileLanguage(path, { firstLine: sniffed.value!.firstLine, modeLine: sniffed.value!.modeLine, head: tv.text.slice(0, 4096) });
    let notice: ReactNode = undefined;
    if (tier === "huge")
      notice = (
        <span>
          Showing the first {formatSize(BIG_FILE_BYTES)} of {formatSize(tv.totalBytes)}.{" "}
          <button type="button" className="underline" onClick={() => void backend.openInEditor(root, path, editorName).catch(() => {})}>
            Open in editor
          </button>
        </span>
      );
    else if (forced) notice = `Shown as text (${encodingLabel(tv.encoding)}); this file looks binary.`;
    const sync = previewable && !forced ? viewSync : null;
    const source = <CodeView text={tv.text} language={language} tier={tier} notice={notice} scrollSync={sync} />;
    // A read-only page is shown as it stands, in the bare prototype frame: its tools edit the text.
    const preview =
      textViewer.id === "html" ? (
        <PrototypeFrame title={path} html={tv.text} scheme="light" noDrag style={{ width: "100%", height: "100%" }} />
      ) : (
        textPreview(textViewer.id, tv.text, root, path, undefined, sync)
      );
    body = previewable && !forced ? <SplitLayout mode={mode} source={source} preview={preview} /> : source;
  } else {
    const size = sniffed.value!.size;
    switch (chosen.id) {
      case "canvas":
        body = <CanvasPreview root={root} path={path} onState={setCanvasState} />;
        break;
      case "image":
        body = (
          <ImageView
            root={root}
            path={path}
            version={version}
            actual={actual}
            onToggleActual={() => {
              setActual(!actual);
              setPref(viewerKey, { zoom: actual ? "fit" : 1 });
            }}
            onSize={(s) => setStatus(s ? `${s.width} × ${s.height}` : "")}
          />
        );
        break;
      case "media":
        body = (
          <MediaView
            root={root}
            path={path}
            version={version}
            onInfo={(i) => {
              const parts: string[] = [];
              const duration = durationPart(i?.duration);
              if (duration) parts.push(duration);
              if (i?.width) parts.push(`${i.width} × ${i.height}`);
              setStatus(parts.join(" · "));
            }}
          />
        );
        break;
      case "pdf":
        line = pdfInfo ? `Page ${pdfInfo.page} / ${pdfInfo.pages} · ${Math.round(pdfInfo.scale * 100)}%` : "";
        body = (
          <PdfView
            root={root}
            path={path}
            version={version}
            zoom={pdfZoom}
            initialPage={getPref(viewerKey)?.page}
            onInfo={(i) => {
              setPdfInfo(i);
              if (i) setPref(viewerKey, { page: i.page });
            }}
          />
        );
        break;
      case "sheet":
        body = (
          <SheetView
            root={root}
            path={path}
            sniff={sniffed.value!}
            sheet={sheetName}
            onSheet={(name) => {
              setSheetName(name || undefined);
              setPref(viewerKey, { sheet: name || undefined });
            }}
            onInfo={(i) => setStatus(i ? `${i.sheets} sheet${i.sheets === 1 ? "" : "s"} · values only` : "")}
          />
        );
        break;
      case "docx":
        line = "Preview — layout is approximate";
        body = <DocxView root={root} path={path} version={version} />;
        break;
      case "mesh":
        body = (
          <MeshView
            root={root}
            path={path}
            version={version}
            onInfo={(i) => setStatus(i ? `${i.format} · ${i.triangles.toLocaleString()} triangles · ${formatSize(size)}` : "")}
          />
        );
        break;
      case "dxf":
        body = <DxfView root={root} path={path} version={version} onInfo={(i) => setStatus(i ? `DXF · ${i.layers} layer${i.layers === 1 ? "" : "s"} · ${formatSize(size)}` : "")} />;
        break;
      case "font":
        body = <FontView root={root} path={path} version={version} onMeta={(m) => setStatus([m?.family, m?.subfamily].filter(Boolean).join(" "))} />;
        break;
      case "quicklook":
        line = "Quick Look preview";
        body = <QuickLookView root={root} path={path} version={version} />;
        break;
      case "hex":
        line = `${formatSize(size)} · read-only`;
        body = <HexView root={root} path={path} size={size} version={version} />;
        break;
      default:
        line = formatSize(size);
        body = (
          <div data-testid="file-info" className="flex h-full flex-col items-center justify-center gap-2 text-sm">
            <div className="text-4xl text-muted">?</div>
            <div className="font-semibold" title={path}>
              {name}
            </div>
            <div className="text-muted">{`${fileTypeLabel(info)} · ${formatSize(size)}`}</div>
            <div className="flex gap-2">
              <SystemButtons root={root} path={path} />
              <button type="button" className="rounded border px-2 py-1" onClick={() => setOverride("code")}>
                Open as text anyway
              </button>
            </div>
          </div>
        );
    }
  }

  const alternatives = known || editor ? openAsAlternatives(ranked, chosen.id, override) : [];
  const moreItems = [
    ...alternatives.map((a) => ({
      id: a.id,
      label: a.label,
      icon: a.viewer === "hex" ? BinaryIcon : undefined,
      run: () => {
        const next = a.viewer === "binary" || a.viewer === def?.id ? null : a.viewer;
        // Leaving the editor for a viewer of bytes saves the edits first.
        if (editor && !(viewerById(a.viewer)?.text ?? false)) void flushEditors(root, path).then(() => setOverride(next));
        else setOverride(next);
      },
    })),
    // Only the viewers embedded here offer the file's own app.
    ...(!editor && known && EMBEDDED.has(chosen.id)
      ? [{ id: "open-default", label: "Open in default app", separatorBefore: alternatives.length > 0, run: () => void backend.openInEditor(root, path, "system").catch(() => {}) }]
      : []),
  ];
  const [toolsSlot, setToolsSlot] = useState<HTMLElement | null>(null);
  const [toolsRow, setToolsRow] = useState<HTMLElement | null>(null);

  return (
    <div ref={closeOnEscape} role="region" aria-label="Focus mode" data-testid="file-target" data-viewer={editor ? "editor" : chosen.id} className="flex h-full min-h-0 flex-col">
      {/* One line: in a narrow view the board's name and the title give way first, then the
          status line, and the tools that still do not fit go into the "More actions" menu,
          so that Close stays in reach and nothing is lost. */}
      <header data-file-toolbar="" className="flex h-10 shrink-0 flex-nowrap items-center gap-x-2 overflow-hidden border-b border-black/10 px-3 text-sm">
        <button type="button" data-testid="back-to-board" title="Back to board (Esc)" className="min-w-[2rem] max-w-[10rem] shrink-[10000] truncate rounded px-1 text-muted hover:bg-black/5" onClick={onClose}>
          {(board ? board.name : focusBoardName(root, target.canvas)) ?? "Board"}
        </button>
        <span aria-hidden="true" className="shrink-0 text-muted">
          ›
        </span>
        <span className="min-w-[4rem] shrink-[10000] truncate font-semibold" title={path} data-testid="file-title">
          {title ?? name}
        </span>
        <div ref={setToolsRow} data-file-tools="" className="flex min-w-0 flex-auto items-center gap-x-2 overflow-hidden">
          <span className="flex-1" />
          {previewable && (editor || needsText) ? (
            <span className="flex shrink-0">
              <ModeSwitch modes={textViewer.modes} mode={mode} onMode={chooseMode} />
            </span>
          ) : null}
          <span ref={setToolsSlot} data-testid="viewer-tools" className="flex shrink-0 items-center empty:hidden" />
          <span className="flex-1" />
          <span className="min-w-0 truncate text-xs text-muted" data-testid="status-line">
            {line}
          </span>
          {/* No button the More menu could offer: the row keeps it in sight however narrow it
              gets, the actions after it going first, then the tools before it. */}
          {editor && save ? (
            <span data-header-keep="" className="flex shrink-0">
              <SaveStatusBadge status={save.status} error={save.error} />
            </span>
          ) : null}
          {chosen.id === "pdf" && !editor && known ? (
            <>
              {(
                [
                  ["Zoom out", () => pdfZoomStep(pdfZoom === "width" ? (pdfInfo?.scale ?? 1) : pdfZoom, -1), false],
                  ["Fit width", () => "width" as const, pdfZoom === "width"],
                  ["Actual size (100%)", () => 1, pdfZoom === 1],
                  ["Zoom in", () => pdfZoomStep(pdfZoom === "width" ? (pdfInfo?.scale ?? 1) : pdfZoom, 1), false],
                ] as [string, () => "width" | number, boolean][]
              ).map(([label, next, pressed]) => (
                <button
                  key={label}
                  type="button"
                  aria-label={label}
                  title={label}
                  aria-pressed={pressed}
                  className={`shrink-0 whitespace-nowrap rounded px-2 hover:bg-black/5 ${pressed ? "bg-black/10" : ""}`}
                  onClick={() => {
                    const z = next();
                    setPdfZoom(z);
                    setPref(viewerKey, { zoom: z });
                  }}
                >
                  {label === "Zoom out" ? "−" : label === "Zoom in" ? "+" : label === "Fit width" ? "↔" : "1:1"}
                </button>
              ))}
            </>
          ) : null}
          {chosen.id === "canvas" && !editor && known ? (
            <button
              type="button"
              data-testid="open-board"
              disabled={canvasState !== "ready"}
              className="shrink-0 whitespace-nowrap rounded border border-black/10 px-2 hover:bg-black/5 disabled:opacity-40"
              onClick={() => {
                onClose();
                hook("navigateBoard")?.(root, path, true);
              }}
            >
              Open board
            </button>
          ) : null}
          {/* The zoom is there from the start: chosen while the image loads, it applies once it is drawn. */}
          {chosen.id === "image" && !editor ? (
            <button type="button" aria-pressed={actual} className="shrink-0 whitespace-nowrap rounded px-2 hover:bg-black/5" onClick={() => {
              setActual(!actual);
              setPref(viewerKey, { zoom: actual ? "fit" : 1 });
            }}>
              {actual ? "Fit to window" : "Actual size (100%)"}
            </button>
          ) : null}
          {moreItems.length > 0 ? (
            <button type="button" aria-label="More" aria-haspopup="menu" className="shrink-0 rounded px-2 hover:bg-black/5" onClick={(e) => {
              // Under its button, whether opened by the pointer or from the keyboard.
              const r = e.currentTarget.getBoundingClientRect();
              menu.openAt(r.left, r.bottom, moreItems, e.currentTarget);
            }}>
              ⋯
            </button>
          ) : null}
          {actions !== undefined ? actions : (() => {
            const b = boardButton(root, path, target.canvas);
            return (
              <button
                type="button"
                data-testid="add-to-board"
                title={b.title}
                disabled={!b.enabled}
                className="shrink-0 whitespace-nowrap rounded px-2 hover:bg-black/5 disabled:opacity-40"
                onClick={() => {
                  if (addToFocusBoard(root, path, target.canvas)) setBoardTick((t) => t + 1);
                }}
              >
                {b.label}
              </button>
            );
          })()}
          <button type="button" aria-label="Open in editor" title="Open in editor" className="shrink-0 rounded px-2 hover:bg-black/5" onClick={() => void backend.openInEditor(root, path, editorName).catch(() => {})}>
            ✎
          </button>
          <button type="button" aria-label={REVEAL_LABEL} title={REVEAL_LABEL} className="shrink-0 rounded px-2 hover:bg-black/5" onClick={() => void backend.reveal(root, path).catch(() => {})}>
            ↗
          </button>
        </div>
        <HeaderOverflow container={toolsRow} />
        <span aria-hidden="true" className="mx-1 h-5 w-px shrink-0 bg-black/10" />
        <button type="button" aria-label="Close" title="Close (Esc)" className="shrink-0 rounded px-2 hover:bg-black/5" onClick={onClose}>
          ✕
        </button>
      </header>
      <div className="min-h-0 flex-1">
        <HeaderToolsSlot.Provider value={toolsSlot}>
          <Suspense fallback={centred(<Spinner />)}>{body}</Suspense>
        </HeaderToolsSlot.Provider>
      </div>
      {menu.node}
    </div>
  );
}

