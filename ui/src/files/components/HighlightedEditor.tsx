/**
 * The plain-text editing surface: a text area with its own undo history, two-space
 * indentation on Tab, and syntax colours drawn by a mirror layer behind its transparent
 * text. It can take files dropped on it as links, and lends its line geometry to a
 * preview that scrolls with it. The owner holds the text; the editor reports every
 * change and saves nothing.
 */
import { dialogMayTakeFocusNow } from "../../shell/stores/ui";
import { useEffect, useLayoutEffect, useRef, useState, type DragEvent, type RefObject } from "react";
import { useSettings } from "../../shell/stores/settings";
import { useProjects } from "../../shell/stores/projects";
import { removeInsert, spliceInsert, type InsertRecord } from "../../shell/links/insertLinks";
import { DRAG_END_EVENT, dropEffectFor, dropEnterLeave, dropIntent, hasDragRows, resolveDrop } from "../../shell/stage/drops";
import { emptyHistory, recordChange, redo, undo, type EditorState, type History } from "../editorHistory";
import { dropHint, dropIntoEditor, editorTakesDrag, type EditorDrop } from "../editorDrop";
import { uniformLines, measuredLines, countLines, type LineGeometry, type ScrollCoordinator } from "../../shell/stage/views/scrollSync";
import { cachedHighlight, highlightable, highlightHtml } from "../../lib/highlight/highlight";
import "../../lib/highlight/highlight.css";

/** Highlighting waits this long after the last keystroke, so typing never waits for it. */
export const HIGHLIGHT_DELAY_MS = 150;

export interface HighlightedEditorProps {
  value: string;
  onChange: (text: string) => void;
  fontSize?: number;
  label: string;
  autoFocus?: boolean;
  textareaRef?: RefObject<HTMLTextAreaElement | null>;
  onCaret?: (offset: number) => void;
  language?: string;
  testId?: string;
  /** Accept dropped files as links into the document at this place of a project. */
  drop?: EditorDrop;
  /** Scroll together with a preview through this coordinator. */
  scrollSync?: ScrollCoordinator | null;
}

/** Above this many lines wrapped lines are not measured; a fixed line height stands in. */
export const MEASURE_MAX_LINES = 5000;

/** The tops of a text's lines as the text area wraps them, measured in a hidden copy of it. */
function measureLineTops(area: HTMLTextAreaElement, text: string): { tops: number[]; end: number } {
  const style = getComputedStyle(area);
  const box = document.createElement("div");
  for (const prop of [
    "fontFamily", "fontSize", "fontWeight", "fontStyle", "lineHeight", "letterSpacing", "tabSize",
    "paddingTop", "paddingRight", "paddingBottom", "paddingLeft",
    "borderTopWidth", "borderRightWidth", "borderBottomWidth", "borderLeftWidth", "boxSizing",
  ] as const) box.style[prop] = style[prop];
  Object.assign(box.style, { position: "absolute", visibility: "hidden", left: "-100000px", top: "0", whiteSpace: "pre-wrap", overflowWrap: "break-word", wordBreak: "break-word", borderStyle: "solid", borderColor: "transparent", width: `${area.offsetWidth}px` });
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  if (lines.length > 1 && lines.at(-1) === "") lines.pop();
  for (const line of lines) {
    const block = document.createElement("div");
    block.textContent = line === "" ? "\u200b" : line;
    box.appendChild(block);
  }
  document.body.appendChild(box);
  const blocks = [...box.children] as HTMLElement[];
  const tops = blocks.map((b) => b.offsetTop);
  const last = blocks.at(-1);
  const end = last ? last.offsetTop + last.offsetHeight : 0;
  box.remove();
  return { tops, end };
}

/** The line geometry of an editor's text area: fixed lines without wrapping, else measured ones. */
function editorGeometry(area: HTMLTextAreaElement, text: () => string, wraps: boolean, fontSize: number, composing: () => boolean): LineGeometry {
  const style = getComputedStyle(area);
  const padding = parseFloat(style.paddingTop);
  const lineHeight = parseFloat(style.lineHeight);
  const fixed = uniformLines(Number.isFinite(padding) ? padding : 16, () => (Number.isFinite(lineHeight) && lineHeight > 0 ? lineHeight : fontSize * 1.625), () => countLines(text()));
  if (!wraps) return fixed;
  let cache: { text: string; width: number; geometry: LineGeometry } | null = null;
  const current = (): LineGeometry => {
    const t = text();
    if (countLines(t) > MEASURE_MAX_LINES) return fixed;
    const width = area.clientWidth;
    // While a composition runs the text changes at every key; the last measure stands.
    if (cache && (composing() || (cache.text === t && cache.width === width))) return cache.geometry;
    const m = measureLineTops(area, t);
    cache = { text: t, width, geometry: measuredLines(m.tops, m.end) };
    return cache.geometry;
  };
  return { lineTop: (l) => current().lineTop(l), lineAt: (y) => current().lineAt(y), lines: () => current().lines() };
}

const isMac = () => typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);

/** The mirror's HTML: highlighted for the current text only, never stale. */
function useMirrorHtml(text: string, language: string | undefined, on: boolean): string | null {
  const wanted = on && highlightable(language);
  const [got, setGot] = useState<{ text: string; html: string } | null>(null);
  const cached = wanted ? cachedHighlight(text, language) : undefined;
  useEffect(() => {
    if (!wanted || cached !== undefined) return;
    const abort = new AbortController();
    const timer = setTimeout(() => {
      // Plain text stays in the mirror when there is no highlight to be had.
      void highlightHtml(text, language, abort.signal).then((html) => {
        if (html !== null) setGot({ text, html });
      });
    }, HIGHLIGHT_DELAY_MS);
    return () => {
      clearTimeout(timer);
      abort.abort();
    };
  }, [text, language, wanted, cached]);
  if (!wanted) return null;
  if (cached !== undefined) return cached;
  return got && got.text === text ? got.html : null;
}

export default function HighlightedEditor({ value, onChange, fontSize = 13, label, autoFocus, textareaRef, onCaret, language, testId, drop, scrollSync }: HighlightedEditorProps) {
  const overlaySetting = useSettings((s) => (s.settings as { overlayEditor?: boolean }).overlayEditor);
  const overlay = overlaySetting !== false && highlightable(language);
  const area = useRef<HTMLTextAreaElement | null>(null);
  const mirror = useRef<HTMLDivElement>(null);
  const history = useRef<History>(emptyHistory());
  const known = useRef<EditorState>({ value, selStart: 0, selEnd: 0 });
  const pendingSelection = useRef<[number, number] | null>(null);
  const [composing, setComposing] = useState(false);

  // A text from elsewhere (a reload from disk) starts a fresh history.
  if (value !== known.current.value) {
    history.current = emptyHistory();
    known.current = { value, selStart: Math.min(known.current.selStart, value.length), selEnd: Math.min(known.current.selEnd, value.length) };
  }

  useLayoutEffect(() => {
    const sel = pendingSelection.current;
    if (sel && area.current) {
      area.current.setSelectionRange(sel[0], sel[1]);
      pendingSelection.current = null;
    }
  });

  useEffect(() => {
    // Only when the shell's focus policy lets it: an editor opened while the user types
    // elsewhere (an agent's doing) leaves the keyboard where it is.
    if (autoFocus && dialogMayTakeFocusNow()) area.current?.focus({ preventScroll: true });
    // Focus once, on mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const syncMirror = () => {
    if (mirror.current && area.current) mirror.current.style.transform = `translate(${-area.current.scrollLeft}px, ${-area.current.scrollTop}px)`;
  };
  useLayoutEffect(syncMirror);

  const html = useMirrorHtml(value, language, overlay);
  // Colours show only when they belong to exactly this text.
  const plainOf = (h: string) => {
    const t = document.createElement("template");
    t.innerHTML = h;
    return t.content.textContent ?? "";
  };
  const htmlFits = html !== null && (() => {
    const t = plainOf(html);
    return t === value || t === value.replace(/\n$/, "");
  })();

  const apply = (next: string, selStart: number, selEnd: number, forced: boolean) => {
    history.current = recordChange(history.current, known.current, next, Date.now(), forced);
    known.current = { value: next, selStart, selEnd };
    pendingSelection.current = [selStart, selEnd];
    onChange(next);
  };

  const restore = (r: { state: EditorState; history: History } | null) => {
    if (!r) return;
    history.current = r.history;
    known.current = r.state;
    pendingSelection.current = [r.state.selStart, r.state.selEnd];
    onChange(r.state.value);
  };

  const applyRef = useRef(apply);
  applyRef.current = apply;
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The line geometry for a preview that scrolls with this text.
  const composingRef = useRef(composing);
  composingRef.current = composing;
  useEffect(() => {
    const el = area.current;
    if (!scrollSync || !el) return;
    return scrollSync.attach("source", el, editorGeometry(el, () => known.current.value, !overlay, fontSize, () => composingRef.current));
  }, [scrollSync, overlay, fontSize]);

  // Files dragged over the editor: a ring and a hint until they leave or the drag ends.
  const [hint, setHint] = useState<string | null>(null);
  const counter = useRef(dropEnterLeave(() => setHint(null)));
  useEffect(() => {
    if (!drop) return;
    const end = () => {
      counter.current.reset();
      setHint(null);
    };
    window.addEventListener(DRAG_END_EVENT, end);
    return () => window.removeEventListener(DRAG_END_EVENT, end);
  }, [drop]);
  const takes = (e: DragEvent) => !!drop && editorTakesDrag(e.dataTransfer);
  const over = (e: DragEvent) => {
    if (!takes(e)) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = dropEffectFor(e);
    setHint(dropHint(drop!, dropIntent(e), hasDragRows(e.dataTransfer)));
  };
  const dropHandlers = drop
    ? {
        onDragEnter: (e: DragEvent) => {
          if (!takes(e)) return;
          counter.current.enter();
          over(e);
        },
        onDragOver: over,
        onDragLeave: (e: DragEvent) => {
          if (takes(e)) counter.current.leave();
        },
        onDrop: (e: DragEvent) => {
          if (!takes(e)) return;
          e.preventDefault();
          e.stopPropagation();
          counter.current.reset();
          setHint(null);
          const mode = dropIntent(e);
          const at = drop;
          void resolveDrop(e.dataTransfer, useProjects.getState().order).then((items) =>
            dropIntoEditor(at, items, mode, {
              alive: () => alive.current && area.current !== null,
              insert: (text: string): InsertRecord => {
                const el = area.current!;
                el.focus({ preventScroll: true });
                const cur = known.current.value;
                const start = Math.min(el.selectionStart, cur.length);
                const end = Math.min(Math.max(el.selectionEnd, start), cur.length);
                known.current = { value: cur, selStart: start, selEnd: end };
                const record = spliceInsert(cur, start, text, end);
                applyRef.current(record.after, start + text.length, start + text.length, true);
                return record;
              },
              takeBack: (record: InsertRecord): boolean => {
                const back = removeInsert(record, known.current.value);
                if (!back) return false;
                const replacedLength = record.replaced?.length ?? 0;
                area.current?.focus({ preventScroll: true });
                applyRef.current(back.text, back.pos - replacedLength, back.pos, true);
                return true;
              },
            }),
          );
        },
      }
    : {};

  const lineHeight = fontSize * 1.625;
  const common = { fontSize, lineHeight: `${lineHeight}px`, padding: 16, tabSize: 2 } as const;
  return (
    <div
      className={`relative h-full min-h-0 overflow-hidden font-mono ${hint !== null ? "rounded ring-2 ring-inset ring-accent" : ""}`}
      data-testid={testId ? `${testId}-box` : undefined}
      data-drop-over={hint !== null ? "" : undefined}
      {...dropHandlers}
    >
      {hint !== null ? (
        <div data-testid="editor-drop-hint" className="pointer-events-none absolute right-3 top-2 z-10 whitespace-pre rounded bg-accent px-2 py-0.5 font-sans text-xs text-white shadow">
          {hint}
        </div>
      ) : null}
      {overlay && !composing ? (
        <div aria-hidden="true" className="pointer-events-none absolute inset-0 overflow-hidden">
          <div ref={mirror} className="kivo-hl whitespace-pre" style={common} data-testid="editor-mirror" data-highlighted={htmlFits ? "" : undefined}>
            {htmlFits ? <div dangerouslySetInnerHTML={{ __html: html! }} /> : <div>{value + "\n"}</div>}
          </div>
        </div>
      ) : null}
      <textarea
        ref={(el) => {
          area.current = el;
          if (textareaRef) textareaRef.current = el;
        }}
        aria-label={label}
        data-testid={testId}
        data-language={language}
        data-focus-kind="editor"
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
        wrap={overlay ? "off" : "soft"}
        className={`absolute inset-0 h-full w-full resize-none border-0 bg-transparent outline-none ${overlay && !composing ? "whitespace-pre text-transparent" : "whitespace-pre-wrap"}`}
        style={{ ...common, caretColor: "var(--color-fg, currentColor)" }}
        value={value}
        onScroll={syncMirror}
        onCompositionStart={() => setComposing(true)}
        onCompositionEnd={() => setComposing(false)}
        onSelect={(e) => {
          const el = e.currentTarget;
          known.current = { ...known.current, selStart: el.selectionStart, selEnd: el.selectionEnd };
          onCaret?.(el.selectionStart);
        }}
        onChange={(e) => {
          const el = e.currentTarget;
          history.current = recordChange(history.current, known.current, el.value, Date.now());
          known.current = { value: el.value, selStart: el.selectionStart, selEnd: el.selectionEnd };
          onChange(el.value);
        }}
        onKeyDown={(e) => {
          const cmd = isMac() ? e.metaKey : e.ctrlKey;
          const key = e.key.toLowerCase();
          const cur = (): EditorState => ({ value, selStart: e.currentTarget.selectionStart, selEnd: e.currentTarget.selectionEnd });
          if (cmd && !e.altKey && key === "z") {
            e.preventDefault();
            e.stopPropagation();
            restore(e.shiftKey ? redo(history.current, cur()) : undo(history.current, cur()));
          } else if (cmd && !e.altKey && !e.shiftKey && key === "y") {
            e.preventDefault();
            e.stopPropagation();
            restore(redo(history.current, cur()));
          } else if (e.key === "Tab" && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
            e.preventDefault();
            const { selectionStart: s, selectionEnd: end } = e.currentTarget;
            known.current = { value, selStart: s, selEnd: end };
            apply(value.slice(0, s) + "  " + value.slice(end), s + 2, s + 2, true);
          }
        }}
      />
    </div>
  );
}
