/**
 * The plus button of the diff's comment gutter and the pointer work behind it: a press starts a
 * range that follows the pointer until release, a shift-press extends the picked range, and
 * the picked lines are outlined.
 */
import { useCallback, useEffect, useRef, useState, type CSSProperties, type RefObject } from "react";
import type { DiffLine } from "./diff";
import { GUTTER_TITLE_RANGE, GUTTER_TITLE_SINGLE, lineNumberOf, rangeInHunk, type CommentGutter, type LineRange } from "./diffGutter";

const OUTLINE = "var(--color-accent, #2563eb)";

/** The outline of a picked row: both sides, with the top on the first row and the bottom on the last. */
export function selectionStyle(index: number, r: LineRange | null | undefined): CSSProperties | undefined {
  if (!r) return undefined;
  const a = Math.min(r.from, r.to);
  const b = Math.max(r.from, r.to);
  const edges = [`inset 2px 0 ${OUTLINE}`, `inset -2px 0 ${OUTLINE}`];
  if (index === a) edges.push(`inset 0 2px ${OUTLINE}`);
  if (index === b) edges.push(`inset 0 -2px ${OUTLINE}`);
  return { boxShadow: edges.join(", "), backgroundImage: "linear-gradient(rgb(59 130 246 / 0.12), rgb(59 130 246 / 0.12))" };
}

/** The range being dragged out in the gutter (null when no drag runs) and the press that starts one. */
export function useGutterDrag(lines: DiffLine[], gutter: CommentGutter | undefined, box: RefObject<HTMLDivElement | null>) {
  const [range, setRange] = useState<LineRange | null>(null);
  const live = useRef<LineRange | null>(null);
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);
  const press = useCallback((index: number, shift: boolean, keyboard = false) => {
    if (!gutter) return;
    const sel = gutter.selection;
    if (gutter.single) return gutter.onRange({ from: index, to: index });
    if (shift && sel) return gutter.onRange(rangeInHunk(lines, sel.from, index, gutter.canComment));
    if (keyboard) return gutter.onRange({ from: index, to: index });
    stop.current?.();
    live.current = { from: index, to: index };
    setRange(live.current);
    const rowAt = (x: number, y: number) => {
      const el = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-line]");
      return el && box.current?.contains(el) ? Number(el.dataset.line) : null;
    };
    const move = (e: MouseEvent) => {
      const at = rowAt(e.clientX, e.clientY);
      if (at == null) return;
      live.current = rangeInHunk(lines, index, at, gutter.canComment);
      setRange(live.current);
    };
    const up = () => {
      const done = live.current;
      stop.current?.();
      if (done) gutter.onRange(done);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    stop.current = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      stop.current = null;
      live.current = null;
      setRange(null);
    };
  }, [lines, gutter, box]);
  return { range, press };
}

/** The plus button of one line, shown while the pointer is over the line or the button has focus. */
export function GutterPlus({ line, index, gutter, onPress }: {
  line: DiffLine; index: number; gutter: CommentGutter; onPress: (index: number, shift: boolean, keyboard?: boolean) => void;
}) {
  if (!gutter.canComment(index)) return <span className="w-4" aria-hidden />;
  return (
    <button type="button" data-comment-plus={index} aria-label={`Comment on line ${lineNumberOf(line) ?? ""}`}
      title={gutter.single ? GUTTER_TITLE_SINGLE : GUTTER_TITLE_RANGE}
      className="my-px w-4 cursor-pointer rounded-sm bg-accent text-center leading-4 text-white opacity-0 focus-ring:opacity-100 group-hover:opacity-100"
      onMouseDown={(e) => {
        if (e.button !== 0) return;
        // No text selection and no focus move: the press only picks lines.
        e.preventDefault();
        onPress(index, e.shiftKey);
      }}
      onClick={(e) => {
        e.stopPropagation();
        if (e.detail === 0) onPress(index, e.shiftKey, true);
      }}>
      +
    </button>
  );
}
