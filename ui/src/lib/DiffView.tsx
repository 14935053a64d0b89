/**
 * Renders parsed diff lines. Every text here is outside input and reaches the
 * page only as React text nodes, never as markup.
 */
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ClipboardEvent, type ReactNode } from "react";
import "./highlight/highlight.css";
import { copyText, type DiffLine } from "./diff";
import { GutterPlus, selectionStyle, useGutterDrag } from "./CommentGutter";
import type { CommentGutter, LineRange } from "./diffGutter";
import { tokenStyle, VISIBLE_MARGIN } from "./diffHighlight";
import type { TokenLine } from "./highlight/highlight";

/** Every row has this height so the virtual window can be computed without measuring. */
export const LINE_PX = 18;
/** Above this many lines only the rows in view are rendered. */
const VIRTUAL_ABOVE = 400;
/** Rows rendered beyond each edge of the view so scrolling does not flash. */
const OVERSCAN = 30;

const TINT: Partial<Record<DiffLine["kind"], string>> = {
  add: "bg-green-500/15",
  del: "bg-red-500/15",
  hunk: "bg-blue-500/10 text-muted",
  note: "italic text-muted",
  meta: "text-muted",
  file: "font-bold bg-black/10 mt-2",
};

/** Plain text of a line not yet coloured: added and removed lines keep their tone. */
const PLAIN: Partial<Record<DiffLine["kind"], string>> = { add: "text-green-700 dark:text-green-400", del: "text-red-700 dark:text-red-400" };

function Row({ line, index, wrap, tokens, gutter, picked, onPress, hidden }: {
  line: DiffLine; index: number; wrap: boolean; tokens?: TokenLine;
  gutter?: CommentGutter; picked?: LineRange | null; onPress?: (index: number, shift: boolean) => void;
  hidden?: HiddenLines;
}) {
  const full = line.kind === "hunk" || line.kind === "meta" || line.kind === "note" || line.kind === "file";
  const ws = wrap ? "whitespace-pre-wrap break-all" : "whitespace-pre";
  if (full) {
    return (
      <div data-line={index} data-kind={line.kind} className={`px-2 ${ws} ${TINT[line.kind] ?? ""}`} style={{ minHeight: LINE_PX }}>
        {hidden && (
          // Kept to the row's height, so a virtual window's arithmetic still holds.
          <button type="button" data-expand-hidden={hidden.count} onClick={hidden.onExpand}
            className="sticky left-2 mr-2 rounded bg-black/10 px-1 font-sans text-[11px] leading-4 text-fg hover:bg-hover">
            Expand {hidden.count} hidden lines
          </button>
        )}
        <span data-text>{line.text}</span>
      </div>
    );
  }
  const marker = line.kind === "add" ? "+" : line.kind === "del" ? "-" : " ";
  return (
    <div data-line={index} data-kind={line.kind} data-picked={picked ? "true" : undefined} data-expanded={line.expanded ? "" : undefined}
      className={`flex ${gutter ? "group" : ""} ${line.expanded ? "bg-black/[0.03] dark:bg-white/[0.03]" : (TINT[line.kind] ?? "")}`} style={{ minHeight: LINE_PX, ...selectionStyle(index, picked) }}>
      <span className="sticky left-0 flex shrink-0 select-none bg-inherit text-right text-muted" aria-hidden={gutter ? undefined : true}>
        <span className="w-10 pr-1" aria-hidden>{line.oldNo ?? ""}</span>
        <span className="w-10 pr-1" aria-hidden>{line.newNo ?? ""}</span>
        {gutter && <GutterPlus line={line} index={index} gutter={gutter} onPress={onPress!} />}
        <span className="w-4 text-center" aria-hidden>{marker}</span>
      </span>
      {tokens ? (
        // Tokens are the line's own text cut into styled pieces; still text nodes only.
        <span data-text data-tokens="" className={ws}>
          {tokens.map(([content, style], j) => (
            <span key={j} style={tokenStyle(style)}>
              {content}
            </span>
          ))}
        </span>
      ) : (
        <span data-text className={`${ws} ${PLAIN[line.kind] ?? ""}`}>
          {line.text}
        </span>
      )}
    </div>
  );
}

function RowWithBlock({ index, block, width, onHeight, children }: {
  index: number; block: ReactNode | undefined; width: number; onHeight: (index: number, px: number) => void; children: ReactNode;
}) {
  if (block == null) return <>{children}</>;
  return (
    <>
      {children}
      <Below index={index} width={width} onHeight={onHeight}>{block}</Below>
    </>
  );
}

/** The picked range when it holds this row, so rows outside it keep their props unchanged. */
function inRange(i: number, r: LineRange | null): LineRange | null {
  return r && i >= Math.min(r.from, r.to) && i <= Math.max(r.from, r.to) ? r : null;
}

/** Unchanged lines a hunk row can put back above itself. */
export interface HiddenLines {
  count: number;
  onExpand: () => void;
}

export interface DiffViewProps {
  lines: DiffLine[];
  wrap: boolean;
  /** The colouring of a line, when it has one yet. */
  tokensOf?: (index: number) => TokenLine | undefined;
  /** Told the range of line indexes worth colouring now. */
  onRange?: (first: number, last: number) => void;
  /** The pull-requests app's comment gutter. */
  gutter?: CommentGutter;
  /** What stands under a row (conversations, drafts, the comment box), by row index. */
  below?: ReadonlyMap<number, ReactNode>;
  /** Hunk rows that hide unchanged lines above them, by row index. */
  hidden?: ReadonlyMap<number, HiddenLines>;
}

/** A block's height before it has been measured. */
const BLOCK_GUESS_PX = 96;

/**
 * Where rows stand once blocks are drawn under some of them: the top of a row, and the row at
 * a height. Blocks are few, so both walk the blocks above; rows keep their fixed height.
 */
export function blockLayout(count: number, rows: readonly number[], heightOf: (row: number) => number) {
  const sorted = [...rows].filter((r) => r >= 0 && r < count).sort((a, b) => a - b);
  const topOf = (index: number) => {
    let y = index * LINE_PX;
    for (const r of sorted) {
      if (r >= index) break;
      y += heightOf(r);
    }
    return y;
  };
  const rowAt = (y: number) => {
    let extra = 0;
    for (const r of sorted) {
      const blockTop = (r + 1) * LINE_PX + extra;
      if (y < blockTop) break;
      if (y < blockTop + heightOf(r)) return r;
      extra += heightOf(r);
    }
    return Math.max(0, Math.min(count - 1, Math.floor((y - extra) / LINE_PX)));
  };
  const total = count * LINE_PX + sorted.reduce((sum, r) => sum + heightOf(r), 0);
  return { topOf, rowAt, total };
}

/** A block under a row: its own (proportional) text, kept in view when the diff scrolls sideways. */
function Below({ index, width, onHeight, children }: { index: number; width: number; onHeight: (index: number, px: number) => void; children: ReactNode }) {
  const el = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const node = el.current;
    if (!node) return;
    const tell = () => onHeight(index, node.offsetHeight);
    tell();
    const watch = new ResizeObserver(tell);
    watch.observe(node);
    return () => watch.disconnect();
  }, [index, onHeight]);
  return (
    <div ref={el} data-below={index} className="sticky left-0 whitespace-normal font-sans leading-normal" style={{ width: width || undefined }}>
      {children}
    </div>
  );
}

/** How many characters of `el`'s text come before the point (node, offset) inside it. */
function textBefore(el: HTMLElement, node: Node, offset: number): number {
  const r = document.createRange();
  r.setStart(el, 0);
  r.setEnd(node, offset);
  return r.toString().length;
}

export function DiffView({ lines, wrap, tokensOf, onRange, gutter, below, hidden }: DiffViewProps) {
  const box = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(600);
  const blockRows = useMemo(() => (below ? [...below].filter(([, node]) => node != null).map(([row]) => row) : []), [below]);
  // Only plain rows of one height are drawn in a window: with blocks under some rows, or with
  // wrapped lines, every line is rendered.
  const virtual = !wrap && blockRows.length === 0 && lines.length > VIRTUAL_ABOVE;
  const allSelected = useRef(false);
  const drag = useGutterDrag(lines, gutter, box);
  const picked = drag.range ?? gutter?.selection ?? null;
  const [width, setWidth] = useState(0);
  const [heights, setHeights] = useState<ReadonlyMap<number, number>>(new Map());
  const onHeight = useCallback((index: number, px: number) => {
    setHeights((cur) => (cur.get(index) === px ? cur : new Map(cur).set(index, px)));
  }, []);
  const layout = useMemo(
    () => blockLayout(lines.length, blockRows, (r) => heights.get(r) ?? BLOCK_GUESS_PX),
    [lines.length, blockRows, heights],
  );
  const first = virtual ? Math.max(0, layout.rowAt(top) - OVERSCAN) : 0;
  const last = virtual ? Math.min(lines.length, layout.rowAt(top + height) + 1 + OVERSCAN) : lines.length;

  // The lines worth colouring: those rendered in virtual mode, else those on screen and a margin around them.
  useEffect(() => {
    if (!onRange) return;
    if (virtual) onRange(first, Math.max(first, last - 1));
    else {
      // Blocks under rows push the rows below them down: the rows on screen are found past them.
      const a = blockRows.length ? layout.rowAt(top) : Math.floor(top / LINE_PX);
      const b = blockRows.length ? layout.rowAt(top + height) + 1 : Math.ceil((top + height) / LINE_PX);
      onRange(Math.max(0, a - VISIBLE_MARGIN), Math.min(lines.length - 1, b + VISIBLE_MARGIN));
    }
  }, [onRange, virtual, first, last, top, height, lines.length, blockRows.length, layout]);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    if (el.clientHeight) setHeight(el.clientHeight);
    const watch = new ResizeObserver(() => setWidth(el.clientWidth));
    watch.observe(el);
    setWidth(el.clientWidth);
    return () => watch.disconnect();
  }, []);

  const onScroll = useCallback(() => {
    const el = box.current;
    if (!el) return;
    setTop(el.scrollTop);
    setHeight(el.clientHeight || 600);
  }, []);

  const onKeyDown = (e: KeyboardEvent) => {
    // Keys typed into a comment box under a row belong to the box.
    const t = e.target as HTMLElement;
    if (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName)) return;
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
      e.preventDefault();
      const sel = window.getSelection();
      if (box.current && sel) {
        const range = document.createRange();
        range.selectNodeContents(box.current);
        sel.removeAllRanges();
        sel.addRange(range);
        allSelected.current = true;
      }
    }
  };

  const onCopy = (e: ClipboardEvent) => {
    const sel = window.getSelection();
    if (!sel || sel.rangeCount === 0 || !box.current) return;
    let text: string;
    const range = sel.getRangeAt(0);
    const wholeView = allSelected.current && range.toString().length > 0;
    if (wholeView) text = copyText(lines, "all");
    else {
      const parts: { index: number; start?: number; end?: number }[] = [];
      for (const row of box.current.querySelectorAll<HTMLElement>("[data-line]")) {
        const t = row.querySelector<HTMLElement>("[data-text]");
        if (!t || !range.intersectsNode(t)) continue;
        const index = Number(row.dataset.line);
        // A coloured line's text is split into token spans: an end of the selection inside it
        // counts the characters before it across all of them.
        const start = t.contains(range.startContainer) ? textBefore(t, range.startContainer, range.startOffset) : undefined;
        const end = t.contains(range.endContainer) ? textBefore(t, range.endContainer, range.endOffset) : undefined;
        parts.push({ index, start, end });
      }
      text = copyText(lines, parts);
    }
    e.preventDefault();
    e.clipboardData.setData("text/plain", text);
  };

  return (
    <div
      ref={box}
      data-testid="diff-view"
      tabIndex={0}
      onScroll={onScroll}
      onKeyDown={onKeyDown}
      onMouseDown={() => (allSelected.current = false)}
      onCopy={onCopy}
      className="kivo-hl h-full overflow-auto font-mono text-xs leading-[18px] outline-none"
    >
      {virtual ? (
        <div style={{ height: layout.total, position: "relative" }}>
          <div style={{ position: "absolute", top: layout.topOf(first), left: 0, right: 0 }}>
            {lines.slice(first, last).map((l, i) => (
              <RowWithBlock key={first + i} index={first + i} block={below?.get(first + i)} width={width} onHeight={onHeight}>
                <Row line={l} index={first + i} wrap={false} tokens={tokensOf?.(first + i)}
                  gutter={gutter} picked={inRange(first + i, picked)} onPress={drag.press} hidden={hidden?.get(first + i)} />
              </RowWithBlock>
            ))}
          </div>
        </div>
      ) : (
        lines.map((l, i) => (
          <RowWithBlock key={i} index={i} block={below?.get(i)} width={width} onHeight={onHeight}>
            <Row line={l} index={i} wrap={wrap} tokens={tokensOf?.(i)} gutter={gutter} picked={inRange(i, picked)} onPress={drag.press} hidden={hidden?.get(i)} />
          </RowWithBlock>
        ))
      )}
    </div>
  );
}
