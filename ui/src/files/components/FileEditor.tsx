/** The editor of a small text file: autosaves, and stops to ask when the file changes or goes on disk. */
import FilePlaceholder from "./FilePlaceholder";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { ViewerMode } from "../registry";
import HighlightedEditor from "./HighlightedEditor";
import SplitLayout, { type SplitTab } from "./SplitLayout";
import { Spinner } from "../../lib/primitives";
import { useTextDocument, type SaveStatus } from "../documents";
import { ScrollCoordinator } from "../../shell/stage/views/scrollSync";
import type { DropFlavor } from "../editorDrop";
import { isTextEntry } from "../../lib/focusable";
import { inTransientLayer } from "../../shell/stage/focus";

export interface FileEditorProps {
  root: string;
  path: string;
  language: string;
  onStatus: (status: SaveStatus, error: string | null) => void;
  onClose: () => void;
  active: () => boolean;
  /** The viewer's mode, when it has a preview. */
  mode?: ViewerMode;
  /** The preview of the text being edited, for viewers that have one. */
  preview?: (text: string, source: SourceLink) => ReactNode;
  /** Switches the viewer's mode (a pick in a preview-only view opens the source beside it). */
  onMode?: (mode: ViewerMode) => void;
  /** Whether source and preview scroll together in split mode. */
  scrollSync?: boolean;
  /** The kind of links dropped files become: Markdown links in a note, paths in code. */
  dropFlavor?: DropFlavor;
}

/** What a preview knows of the source beside it. */
export interface SourceLink {
  /** Selects from an offset to the next ">" and scrolls it a third of the way down. */
  select: (offset: number) => void;
  caret: number | null;
  /** The coordinator the preview joins, while source and preview scroll together. */
  sync: ScrollCoordinator | null;
  /** Replaces the text being edited. */
  setDraft: (text: string) => void;
  /**
   * What the preview keeps of its own for this editor (its tools, a pick): the preview goes
   * whenever only the source shows, and finds them again when it comes back.
   */
  kept: Map<string, unknown>;
}

/** How long a pick's selection waits for the source field to show. */
const PENDING_SELECT_MS = 1000;

/** The line height of a text field, 20 px when its style does not say. */
function lineHeightOf(el: HTMLElement): number {
  const v = parseFloat(getComputedStyle(el).lineHeight);
  return Number.isFinite(v) && v > 0 ? v : 20;
}

export default function FileEditor({ root, path, language, onStatus, onClose, active, mode, preview, onMode, scrollSync, dropFlavor = "code" }: FileEditorProps) {
  const doc = useTextDocument(root, path);
  const name = path.slice(path.lastIndexOf("/") + 1);
  const area = useRef<HTMLTextAreaElement>(null);
  const docRef = useRef(doc);
  docRef.current = doc;

  useEffect(() => onStatus(doc.status, doc.saveError), [doc.status, doc.saveError, onStatus]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== "s" || !active()) return;
      e.preventDefault();
      e.stopPropagation();
      void docRef.current.saveNow();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [active]);

  const [caret, setCaret] = useState<number | null>(null);
  const hasDraft = doc.draft !== null;
  // The field comes and goes with the mode, the narrow split's tabs and the pane's width, so the
  // caret is heard from the box that holds it, which stays.
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const holder = box.current;
    if (!holder) return;
    // Noted after the event: a render in the middle of an input event would put the old text
    // back into the field before the editor has seen the typed one.
    let frame = 0;
    const note = (e: Event) => {
      const el = area.current;
      if (!el || e.target !== el) return;
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => setCaret(el.selectionStart));
    };
    for (const t of ["select", "keyup", "click", "input"]) holder.addEventListener(t, note, true);
    return () => {
      cancelAnimationFrame(frame);
      for (const t of ["select", "keyup", "click", "input"]) holder.removeEventListener(t, note, true);
    };
  }, [hasDraft]);
  const kept = useMemo(() => new Map<string, unknown>(), [root, path]);
  // The narrow split's tab: a pick in the preview turns it to the source it selects.
  const [tab, setTab] = useState<SplitTab>("preview");
  const sync = useMemo(() => (scrollSync && mode === "split" ? new ScrollCoordinator() : null), [scrollSync, mode]);
  const drop = useMemo(() => ({ root, docRel: path, flavor: dropFlavor }), [root, path, dropFlavor]);
  const modeRef = useRef(mode);
  modeRef.current = mode;
  const selectIn = useCallback((el: HTMLTextAreaElement, offset: number) => {
    const text = el.value;
    const close = text.indexOf(">", offset);
    el.focus();
    el.setSelectionRange(offset, close >= 0 ? close + 1 : offset);
    const line = text.slice(0, offset).split("\n").length - 1;
    el.scrollTop = Math.max(0, line * lineHeightOf(el) - el.clientHeight / 3);
    setCaret(offset);
  }, []);
  // A selection waiting for its field: the source pane mounts with the new mode, or the
  // narrow split's Source tab. One left over from long ago is no longer wanted.
  const pending = useRef<{ offset: number; at: number } | null>(null);
  const [, setSelectAsked] = useState(0);
  const select = useCallback(
    (offset: number) => {
      setTab("source");
      const el = area.current;
      if (modeRef.current !== "preview" && el?.isConnected) {
        pending.current = null;
        selectIn(el, offset);
        return;
      }
      if (modeRef.current === "preview" && onMode) onMode("split");
      pending.current = { offset, at: Date.now() };
      setSelectAsked((n) => n + 1);
    },
    [onMode, selectIn],
  );
  useLayoutEffect(() => {
    const want = pending.current;
    if (!want) return;
    if (Date.now() - want.at > PENDING_SELECT_MS) {
      pending.current = null;
      return;
    }
    const el = area.current;
    if (!el?.isConnected) return;
    pending.current = null;
    selectIn(el, want.offset);
  });
  useEffect(() => {
    if (!hasDraft || language === "html") return;
    // The text arrives a moment after the file is opened. If the user has gone on to type in
    // another field by then (a rename prompt, a naming row), or opened a menu or a dialog, the
    // keyboard stays there: taking it would send their keys into this file, or leave the menu's
    // choice to open its dialog as a question card beside an editor that holds the keys.
    const active = document.activeElement;
    if (active !== area.current && active?.isConnected && (isTextEntry(active) || inTransientLayer(active))) return;
    area.current?.focus();
  }, [hasDraft, language]);

  const editorNode =
    doc.draft === null ? null : (
      <HighlightedEditor
        label={`${name} source`}
        testId="text-editor"
        language={language}
        value={doc.draft}
        onChange={doc.setDraft}
        textareaRef={area}
        drop={drop}
        scrollSync={sync}
      />
    );
  if (doc.loadError !== null) return <FilePlaceholder root={root} path={path} missing />;
  if (doc.draft === null) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  return (
    <div ref={box} className="flex h-full min-h-0 flex-col">
      {doc.deleted ? (
        <div role="alert" data-testid="deleted-bar" className="flex items-center gap-2 border-b border-black/10 bg-red-50 px-3 py-1 text-sm">
          <span className="flex-1">
            This file was deleted on disk. <span className="text-muted">Autosave is paused.</span>
          </span>
          <button type="button" className="rounded border px-2" title="Close without saving (the file stays deleted)" onClick={() => {
            doc.discard();
            onClose();
          }}>
            Close
          </button>
          <button type="button" className="rounded border px-2" title="Write your edits back to disk" onClick={() => void doc.saveNow()}>
            Keep mine (recreate)
          </button>
        </div>
      ) : doc.conflict ? (
        <div role="status" data-testid="conflict-bar" className="flex items-center gap-2 border-b border-black/10 bg-amber-50 px-3 py-1 text-sm">
          <span className="flex-1">
            This file changed on disk. <span className="text-muted">Autosave is paused.</span>
          </span>
          <button type="button" className="rounded border px-2" title="Discard your edits and load the version on disk" onClick={() => doc.reloadFromDisk()}>
            Use disk version
          </button>
          <button type="button" className="rounded border px-2" title="Overwrite the file on disk with your edits" onClick={() => void doc.saveNow()}>
            Keep mine
          </button>
        </div>
      ) : null}
      <div className="min-h-0 flex-1">
        {preview ? <SplitLayout mode={mode ?? "source"} tab={tab} onTab={setTab} source={editorNode} preview={preview(doc.draft, { select, caret, sync, setDraft: doc.setDraft, kept })} /> : editorNode}
      </div>
    </div>
  );
}
