/**
 * The read-only text view: line numbers beside the text, coloured by the highlighter's
 * worker. Small files are highlighted whole; long files draw only their visible rows and
 * tokenise chunk by chunk up to them; huge files stay plain.
 *
 * The window's body turns selection off; the text (never its line numbers) turns it back on,
 * so that a drag selects code and the engine can place a caret under a link click.
 */
import { memo, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { openLinkAtClick } from "../textLinks";
import type { Tier } from "../registry";
import { uniformLines, countLines, type ScrollCoordinator } from "../../shell/stage/views/scrollSync";
import { cachedHighlight, highlightable, highlightHtml, highlightTokens, type TokenLine, type TokenState } from "../../lib/highlight/highlight";
import "../../lib/highlight/highlight.css";
import { TextLines } from "./textLines";

const ROW = 20;
const PAD = 12;
const OVERSCAN = 20;
/** Lines tokenised per request, so that the worker answers often and the page never waits long. */
export const HIGHLIGHT_CHUNK = 400;

export interface CodeViewProps {
  text: string;
  language: string;
  tier: Tier;
  notice?: ReactNode;
  initialRect?: { width: number; height: number };
  /** Scrolls together with a preview: the scrolling element joins with lines of a fixed height. */
  scrollSync?: ScrollCoordinator | null;
}

/** Joins a scrolling element to a coordinator, with this view's fixed rows. */
function useSourcePane(el: RefObject<HTMLDivElement | null>, sync: ScrollCoordinator | null | undefined, text: string, tier: Tier) {
  const textRef = useRef(text);
  textRef.current = text;
  useEffect(() => {
    const node = el.current;
    if (!sync || !node) return;
    return sync.attach("source", node, uniformLines(PAD, () => ROW, () => countLines(textRef.current)));
  }, [el, sync, tier]);
}

export default function CodeView({ text, language, tier, notice, initialRect, scrollSync }: CodeViewProps) {
  const lang = tier === "huge" ? "text" : language;
  return (
    <div data-link-text data-testid="code-view" data-language={lang} data-tier={tier} className="flex h-full min-h-0 flex-col" onClick={(e) => void openLinkAtClick(e)}>
      {notice ? <div className="border-b border-black/10 bg-amber-50 px-3 py-1 text-xs">{notice}</div> : null}
      {tier === "normal" ? (
        <WholeText text={text} language={lang} scrollSync={scrollSync} />
      ) : (
        <LongText text={text} language={lang} initialHeight={initialRect?.height ?? 600} scrollSync={scrollSync} tier={tier} />
      )}
    </div>
  );
}

/** The highlighted HTML of a text, or null while it is not there (or cannot be had). */
export function useHighlightedHtml(text: string, language: string): string | null {
  const wanted = highlightable(language);
  const [state, setState] = useState<{ text: string; language: string; html: string } | null>(null);
  const cached = wanted ? cachedHighlight(text, language) : undefined;
  useEffect(() => {
    if (!wanted || cached !== undefined) return;
    const abort = new AbortController();
    // No highlight leaves the text plain.
    void highlightHtml(text, language, abort.signal).then((html) => {
      if (html !== null) setState({ text, language, html });
    });
    return () => abort.abort();
  }, [text, language, wanted, cached]);
  if (!wanted) return null;
  if (cached !== undefined) return cached;
  return state && state.text === text && state.language === language ? state.html : null;
}

function WholeText({ text, language, scrollSync }: { text: string; language: string; scrollSync?: ScrollCoordinator | null }) {
  const scroller = useRef<HTMLDivElement>(null);
  useSourcePane(scroller, scrollSync, text, "normal");
  const count = useMemo(() => {
    let n = 1;
    for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) n++;
    if (text.endsWith("\n") && n > 1) n--;
    return n;
  }, [text]);
  const numbers = useMemo(() => Array.from({ length: count }, (_, i) => i + 1).join("\n"), [count]);
  const html = useHighlightedHtml(text, language);
  return (
    <div ref={scroller} data-testid="code-scroll" className="flex min-h-0 flex-1 overflow-auto font-mono text-[13px] leading-5" style={{ padding: PAD }}>
      <pre aria-hidden="true" className="m-0 select-none pr-4 text-right text-black/40 tabular-nums">
        {numbers}
      </pre>
      {html !== null ? (
        // The highlighter escapes the text it was given; the markup holds only its own spans.
        <div className="kivo-hl m-0 flex-1 select-text whitespace-pre" data-testid="code-text" data-highlighted="" dangerouslySetInnerHTML={{ __html: html }} />
      ) : (
        <pre className="m-0 flex-1 select-text whitespace-pre" data-testid="code-text">
          {text}
        </pre>
      )}
    </div>
  );
}

interface ChunkTokens {
  lines: TextLines;
  done: TokenLine[][];
  /** The parser state after the last chunk done, which the next chunk goes on from. */
  state: TokenState | null;
  stopped: boolean;
}

/** Tokens of the chunks of a long text, asked in order up to the chunk holding `upTo`. */
function useChunkTokens(lines: TextLines, language: string, upTo: number): (TokenLine | undefined)[] {
  const fresh = (): ChunkTokens => ({ lines, done: [], state: null, stopped: false });
  const [chunks, setChunks] = useState<ChunkTokens>(fresh);
  const current = chunks.lines === lines ? chunks : fresh();
  const wanted = highlightable(language);
  const lastChunk = Math.floor(Math.max(0, upTo) / HIGHLIGHT_CHUNK);
  const next = current.done.length;
  const state = current.state;
  useEffect(() => {
    if (!wanted || current.stopped || next > lastChunk || next * HIGHLIGHT_CHUNK >= lines.count) return;
    const abort = new AbortController();
    const code = lines.slice(next * HIGHLIGHT_CHUNK, (next + 1) * HIGHLIGHT_CHUNK).join("\n");
    void highlightTokens(code, language, { state: next === 0 ? null : state, signal: abort.signal }).then((got) => {
      // A cancelled chunk is asked again when wanted; one the highlighter cannot read stops
      // colouring for this text.
      if (abort.signal.aborted) return;
      setChunks((c) => {
        const base = c.lines === lines ? c : { lines, done: [], state: null, stopped: false };
        if (base.done.length !== next) return base;
        if (!got || got.lines.length === 0) return { ...base, stopped: true };
        return { ...base, done: [...base.done, got.lines], state: got.state };
      });
    });
    return () => abort.abort();
  }, [lines, language, wanted, next, lastChunk, current.stopped, state]);
  return useMemo(() => current.done.flat(), [current.done]);
}

const TextRow = memo(function TextRow({ index, text, tokens, gutter }: { index: number; text: string; tokens: TokenLine | undefined; gutter: number }) {
  return (
    <div data-line={index + 1} className="absolute left-0 right-0 flex whitespace-pre" style={{ top: PAD + index * ROW, height: ROW }}>
      <span aria-hidden="true" className="shrink-0 select-none pr-2 text-right text-black/40 tabular-nums" style={{ width: `calc(${gutter}ch + ${PAD + 8}px)`, paddingLeft: PAD }}>
        {index + 1}
      </span>
      {tokens ? (
        <span data-tokens="" className="select-text">
          {tokens.map(([content, style], j) => (
            <span key={j} style={styleObject(style)}>
              {content}
            </span>
          ))}
        </span>
      ) : (
        <span className="select-text">{text}</span>
      )}
    </div>
  );
});

/**
 * A long text is indexed in a task of its own once the view around it is up, and its rows
 * are drawn in the render after that: the text's arrival, its indexing and the drawing of its
 * rows are three shorter tasks of the page rather than one long one. A new text keeps the old
 * rows until its own index is ready.
 */
function LongText({ text, language, initialHeight, scrollSync, tier }: { text: string; language: string; initialHeight: number; scrollSync?: ScrollCoordinator | null; tier: Tier }) {
  const [lines, setLines] = useState<TextLines | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => setLines(new TextLines(text)), 0);
    return () => clearTimeout(timer);
  }, [text]);
  if (lines === null) return <div className="kivo-hl relative min-h-0 flex-1 overflow-auto font-mono text-[13px] leading-5" />;
  return <VirtualText text={text} lines={lines} language={language} initialHeight={initialHeight} scrollSync={scrollSync} tier={tier} />;
}

function VirtualText({
  text,
  lines,
  language,
  initialHeight,
  scrollSync,
  tier,
}: {
  text: string;
  lines: TextLines;
  language: string;
  initialHeight: number;
  scrollSync?: ScrollCoordinator | null;
  tier: Tier;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useSourcePane(ref, scrollSync, text, tier);
  const [scroll, setScroll] = useState(0);
  const [height, setHeight] = useState(initialHeight);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight || initialHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, [initialHeight]);
  const first = Math.max(0, Math.floor((scroll - PAD) / ROW) - OVERSCAN);
  const last = Math.min(lines.count - 1, Math.ceil((scroll + height) / ROW) + OVERSCAN);
  // A row is coloured as soon as its chunk is tokenised.
  const tokens = useChunkTokens(lines, language, last);
  const gutter = String(lines.count).length + 1;
  const rows: ReactNode[] = [];
  for (let i = first; i <= last; i++) rows.push(<TextRow key={i} index={i} text={lines.at(i)} tokens={tokens[i]} gutter={gutter} />);
  return (
    <div ref={ref} data-testid="code-scroll" className="kivo-hl relative min-h-0 flex-1 overflow-auto font-mono text-[13px] leading-5" onScroll={(e) => setScroll(e.currentTarget.scrollTop)}>
      <div style={{ height: lines.count * ROW + 2 * PAD, position: "relative" }}>{rows}</div>
    </div>
  );
}

const styleCache = new Map<string, Record<string, string>>();
/** The inline style of a token ("color:#123;--shiki-dark:#456") as a React style object. */
export function styleObject(style: string): Record<string, string> | undefined {
  if (!style) return undefined;
  let hit = styleCache.get(style);
  if (!hit) {
    hit = {};
    for (const part of style.split(";")) {
      const i = part.indexOf(":");
      if (i > 0) hit[part.slice(0, i).trim()] = part.slice(i + 1).trim();
    }
    if (styleCache.size > 4096) styleCache.clear();
    styleCache.set(style, hit);
  }
  return hit;
}
