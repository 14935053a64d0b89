/**
 * Syntax colouring of a diff, computed by the shared highlighter's worker in
 * chunks, nearest to what the user looks at first. The old side (removed lines)
 * and the new side (context and added lines) of each file are separate texts,
 * so each reads as the source it was. Finished texts are kept in a cache shared
 * by every diff view, within a memory budget.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { isGeneratedPath, languageOf } from "./detect";
import { cyrb53, highlightable, highlightTokens, type TokenLine, type TokenState } from "./highlight/highlight";
import type { DiffLine } from "./diff";

/** Lines per request to the worker: small enough to come back between frames. */
export const HL_CHUNK = 300;
/** Above this many lines a text (or all texts together) is coloured only where the user looks. */
export const HUGE_LINES = 20_000;
/** Lines coloured beyond each edge of the view, so scrolling a little shows colour at once. */
export const VISIBLE_MARGIN = 60;
/** Memory the shared cache of finished texts may take. */
export const CACHE_BUDGET = 16 * 1024 * 1024;

/** One text to colour: the lines of one side of one file. */
export interface Stream {
  lang: string;
  /** Indexes into the diff's lines, in order. */
  lines: number[];
  huge: boolean;
}

/** The language of a path shown as "old → new": the new one's; none for generated files and plain text. */
export function diffLanguage(path: string | null | undefined): string | null {
  if (!path) return null;
  const arrow = path.lastIndexOf(" → ");
  const p = arrow >= 0 ? path.slice(arrow + 3) : path;
  if (isGeneratedPath(p)) return null;
  const lang = languageOf(p);
  return highlightable(lang) ? lang : null;
}

/** Splits the diff's lines into texts: per file and language, the old side and the new side. */
export function planStreams(lines: readonly DiffLine[], path: string | null, langOf: (p: string | null) => string | null = diffLanguage): Stream[] {
  const out: Stream[] = [];
  let lang = langOf(path);
  let oldSide: Stream | null = null;
  let newSide: Stream | null = null;
  const close = () => {
    for (const s of [oldSide, newSide]) if (s && s.lines.length > 0) out.push(s);
    oldSide = newSide = null;
  };
  lines.forEach((l, i) => {
    if (l.kind === "file") {
      close();
      lang = langOf(l.text);
      return;
    }
    if (!lang) return;
    if (l.kind === "del") (oldSide ??= { lang, lines: [], huge: false }).lines.push(i);
    else if (l.kind === "add" || l.kind === "ctx") (newSide ??= { lang, lines: [], huge: false }).lines.push(i);
  });
  close();
  out.sort((a, b) => a.lines[0]! - b.lines[0]!);
  for (const s of out) s.huge = s.lines.length > HUGE_LINES;
  return out;
}

export const chunkCount = (s: Stream) => Math.ceil(s.lines.length / HL_CHUNK);

/** First and last diff line of a chunk of a stream. */
export function chunkSpan(s: Stream, c: number): [number, number] {
  return [s.lines[c * HL_CHUNK]!, s.lines[Math.min((c + 1) * HL_CHUNK, s.lines.length) - 1]!];
}

function distance([a, b]: [number, number], [lo, hi]: [number, number]): number {
  if (b < lo) return lo - b;
  if (a > hi) return a - hi;
  return 0;
}

/** What has been coloured so far: per stream, the chunks done (huge streams) or how many in order. */
export interface Progress {
  next: number[];
  done: Set<string>[];
  failed: boolean[];
}

export function emptyProgress(streams: readonly Stream[]): Progress {
  return { next: streams.map(() => 0), done: streams.map(() => new Set()), failed: streams.map(() => false) };
}

/**
 * The chunk to colour next for a visible range of diff lines: a huge stream's
 * undone chunks that touch the range, and the next chunk in order of every
 * other stream, the nearest first (ties: the earlier line). Streams away from
 * the range wait while the whole diff is large.
 */
export function pickChunk(streams: readonly Stream[], p: Progress, range: [number, number]): { stream: number; chunk: number } | null {
  const total = streams.reduce((n, s) => n + s.lines.length, 0);
  let best: { stream: number; chunk: number; d: number; first: number } | null = null;
  const offer = (stream: number, chunk: number, d: number, first: number) => {
    if (!best || d < best.d || (d === best.d && first < best.first)) best = { stream, chunk, d, first };
  };
  streams.forEach((s, i) => {
    if (p.failed[i]) return;
    const n = chunkCount(s);
    if (s.huge) {
      for (let c = 0; c < n; c++) {
        if (p.done[i]!.has(String(c))) continue;
        const span = chunkSpan(s, c);
        if (distance(span, range) === 0) offer(i, c, 0, span[0]);
      }
      return;
    }
    const c = p.next[i]!;
    if (c >= n) return;
    const d = distance([s.lines[0]!, s.lines[s.lines.length - 1]!], range);
    if (d > 0 && total > HUGE_LINES) return;
    offer(i, c, d, chunkSpan(s, c)[0]);
  });
  const b = best as { stream: number; chunk: number } | null;
  return b ? { stream: b.stream, chunk: b.chunk } : null;
}

// ---- the shared cache of finished streams -----------------------------------

const cache = new Map<string, { tokens: TokenLine[]; cost: number }>();
let cacheUsed = 0;

export function streamText(lines: readonly DiffLine[], s: Stream): string {
  return s.lines.map((i) => lines[i]!.text).join("\n");
}

const cacheKey = (lang: string, text: string) => `${lang}\0${text.length}\0${cyrb53(text, 0).toString(36)}`;

/** What a finished stream costs the cache: its characters twice, and each token's record. */
export function streamCost(text: string, tokens: readonly TokenLine[]): number {
  let cost = text.length * 2;
  for (const line of tokens) for (const [, style] of line) cost += style ? 96 : 16;
  return cost;
}

export function cacheGet(lang: string, text: string): TokenLine[] | undefined {
  const key = cacheKey(lang, text);
  const hit = cache.get(key);
  if (!hit) return undefined;
  cache.delete(key);
  cache.set(key, hit);
  return hit.tokens;
}

export function cachePut(lang: string, text: string, tokens: TokenLine[]): void {
  const cost = streamCost(text, tokens);
  if (cost > CACHE_BUDGET / 4) return;
  const key = cacheKey(lang, text);
  const had = cache.get(key);
  if (had) {
    cacheUsed -= had.cost;
    cache.delete(key);
  }
  cache.set(key, { tokens, cost });
  cacheUsed += cost;
  while (cacheUsed > CACHE_BUDGET && cache.size > 1) {
    const [oldest, v] = cache.entries().next().value as [string, { cost: number }];
    cache.delete(oldest);
    cacheUsed -= v.cost;
  }
}

export function cacheStats(): { entries: number; used: number } {
  return { entries: cache.size, used: cacheUsed };
}

export function clearDiffHighlightCache(): void {
  cache.clear();
  cacheUsed = 0;
}

// ---- the hook ------------------------------------------------------------

let runCounter = 0;

/** The chunk request; tests may answer it themselves. */
let requestChunk: typeof highlightTokens = highlightTokens;
export function setChunkRequester(fn: typeof highlightTokens | null): void {
  requestChunk = fn ?? highlightTokens;
}

interface Run {
  id: number;
  streams: Stream[];
  progress: Progress;
  /** Tokens per diff line index. */
  tokens: Map<number, TokenLine>;
  /** Tokens per stream, gathered in order until the stream is finished and cached. */
  gathered: TokenLine[][];
  busy: boolean;
  stopped: boolean;
  abort: AbortController;
  /** Per stream, the parser state after its last chunk, which its next chunk goes on from. */
  states: (TokenState | null)[];
}

/**
 * Colours the lines of a diff: answers the tokens of a line (undefined while
 * not yet coloured) and the callback through which the view reports the lines
 * on screen.
 */
export function useDiffHighlight(lines: readonly DiffLine[], path: string | null): { tokensOf: (i: number) => TokenLine | undefined; onRange: (first: number, last: number) => void; version: number } {
  const streams = useMemo(() => planStreams(lines, path), [lines, path]);
  const [version, setVersion] = useState(0);
  const range = useRef<[number, number]>([0, 2 * VISIBLE_MARGIN]);
  const runRef = useRef<Run | null>(null);

  const kick = useCallback(() => {
    const run = runRef.current;
    if (!run || run.busy || run.stopped) return;
    const pick = pickChunk(run.streams, run.progress, range.current);
    if (!pick) return;
    const s = run.streams[pick.stream]!;
    const texts = s.lines.slice(pick.chunk * HL_CHUNK, (pick.chunk + 1) * HL_CHUNK).map((i) => lines[i]!.text);
    // A huge stream's chunks stand alone; the others go on from the state after the chunk before.
    const state = s.huge || pick.chunk === 0 ? null : (run.states[pick.stream] ?? null);
    run.busy = true;
    const failed = () => {
      run.busy = false;
      if (run.stopped) return;
      // A text the highlighter cannot colour stays plain; the other texts go on.
      if (!run.abort.signal.aborted) run.progress.failed[pick.stream] = true;
      kick();
    };
    requestChunk(texts.join("\n"), s.lang, { state, signal: run.abort.signal }).then(
      (got) => {
        if (!got) return failed();
        run.busy = false;
        if (run.stopped) return;
        const tokens = got.lines;
        const base = pick.chunk * HL_CHUNK;
        tokens.forEach((t, j) => {
          const at = s.lines[base + j];
          if (at !== undefined) run.tokens.set(at, t);
        });
        if (s.huge) {
          run.progress.done[pick.stream]!.add(String(pick.chunk));
        } else {
          run.progress.next[pick.stream] = pick.chunk + 1;
          run.states[pick.stream] = got.state;
          (run.gathered[pick.stream] ??= []).push(...tokens);
          if (pick.chunk + 1 >= chunkCount(s)) {
            cachePut(s.lang, streamText(lines, s), run.gathered[pick.stream]!);
            run.gathered[pick.stream] = [];
            run.states[pick.stream] = null;
          }
        }
        // Only a chunk on screen is worth a new render; others show when scrolled to.
        const span = chunkSpan(s, pick.chunk);
        if (distance(span, range.current) === 0) setVersion((v) => v + 1);
        kick();
      },
      failed,
    );
  }, [lines]);

  useEffect(() => {
    const run: Run = {
      id: ++runCounter,
      streams,
      progress: emptyProgress(streams),
      tokens: new Map(),
      gathered: [],
      busy: false,
      stopped: false,
      abort: new AbortController(),
      states: [],
    };
    // Texts coloured before (in this view or another) show at once.
    streams.forEach((s, i) => {
      if (s.huge) return;
      const hit = cacheGet(s.lang, streamText(lines, s));
      if (!hit) return;
      hit.forEach((t, j) => {
        const at = s.lines[j];
        if (at !== undefined) run.tokens.set(at, t);
      });
      run.progress.next[i] = chunkCount(s);
    });
    runRef.current = run;
    setVersion((v) => v + 1);
    kick();
    return () => {
      run.stopped = true;
      run.abort.abort();
      if (runRef.current === run) runRef.current = null;
    };
  }, [streams, lines, kick]);

  const onRange = useCallback(
    (first: number, last: number) => {
      const next: [number, number] = [first, last];
      if (next[0] === range.current[0] && next[1] === range.current[1]) return;
      range.current = next;
      kick();
    },
    [kick],
  );

  const tokensOf = useCallback((i: number) => runRef.current?.tokens.get(i), []);
  return { tokensOf, onRange, version };
}

const styleCache = new Map<string, Record<string, string>>();
/** A token's inline style ("color:#123;--shiki-dark:#456") as a React style object. */
export function tokenStyle(style: string): Record<string, string> | undefined {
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
