/**
 * The plain-text editing surface: a text area with its own undo history, two-space
 * indentation on Tab, and syntax colours drawn by a mirror layer behind its transparent
 * text. The owner holds the text; the editor reports every change and saves nothing.
 */
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { useSettings } from "../../shell/settings";
import { emptyHistory, recordChange, redo, undo, type EditorState, type History } from "../editorHistory";
import { cachedHighlight, highlightable, highlightHtml } from "../render/highlight";
import "../render/highlight.css";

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
      highlightHtml(text, language, abort.signal).then(
        (html) => setGot({ text, html }),
        () => {
          // Plain text stays in the mirror when highlighting fails.
        },
      );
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

export default function HighlightedEditor({ value, onChange, fontSize = 13, label, autoFocus, textareaRef, onCaret, language, testId }: HighlightedEditorProps) {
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
    if (autoFocus) area.current?.focus({ preventScroll: true });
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

  const lineHeight = fontSize * 1.625;
  const common = { fontSize, lineHeight: `${lineHeight}px`, padding: 16, tabSize: 2 } as const;
  return (
    <div className="relative h-full min-h-0 overflow-hidden font-mono" data-testid={testId ? `${testId}-box` : undefined}>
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
