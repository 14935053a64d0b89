/**
 * The terminal view host: owns the terminal widgets of the page, feeds them
 * output with back-pressure, classifies their input and sizes them to their
 * views. The widget library is loaded on first use so the first paint never
 * waits for it.
 */

import { copyText } from "../shell/clipboard";
import { appKeyOf, CANVAS_KEY_MAP, codeOf, type FreeLayoutMap } from "../shell/commands/keys";
import { useStage } from "../shell/stage/store";
import { isCloseTabKey, tabCycleKey } from "../shell/stage/views/tabKeys";
import { linkTitle, terminalLinkActivate } from "../shell/links/links";
import {
  ColorOverrides, ModeShadow, TERTIARY_DA, TailTracker, answerNotifyQuery, answerOsc4, answerSpecial, answerXtgettcap,
  encodeKittyKey, findPaths, resetPalette, resolveInRoot, schemeReport, type ThemeColors,
} from "./queries";
import { parseCommandMark } from "./marks";

/** No more than this many characters are handed to a widget and not yet consumed. */
export const HIGH_WATER = 512 * 1024;
/** Below this the backlog drains again. */
export const LOW_WATER = 128 * 1024;
/** Backlog is written in batches of at most this many characters. */
export const WRITE_BATCH = 64 * 1024;
export const FONT_FAMILY = "'JetBrains Mono', ui-monospace, SFMono-Regular, Menlo, Consolas, monospace";
export const FONT_SIZE = 12.5;
/** A line's height in units of the font size. */
export const LINE_HEIGHT = 1.25;
export const MIRROR_SEED_ROWS = 5000;
/** Live copies of a terminal besides its primary; further views show a preview. */
export const MAX_MIRRORS = 2;
/** A mirror this far behind is rebuilt from a copy of the screen instead of catching up. */
export const MIRROR_RESEED_BYTES = 8 * 1024 * 1024;
/** With mirrors, the session learns a new size this long after the last resize. */
export const PTY_RESIZE_DEBOUNCE = 150;
/** A view smaller than the shared grid scales the font down, but not below this. */
const SMALLEST_FONT = 5;
/** How long a checked file path is believed to exist or not. */
const LINK_CACHE_MS = 5000;
/** The file-link cache is emptied when it grows past this. */
const LINK_CACHE_MAX = 2000;
/** The size reported for a terminal that has no widget yet. */
const DEFAULT_SIZE = { cols: 100, rows: 30 };
/** The grid a widget has before it is opened in a view (the widget's own default). */
const UNSEEN_SIZE = { cols: 80, rows: 24 };
/** How long settleGrid retries fitting while the view lays itself out. */
const GRID_WAIT = 250;
/** Width of the overview ruler beside a terminal with scrollback, in pixels. */
const OVERVIEW_RULER = 14;

const ESC = "\x1b";
export const MODE_RESET =
  `${ESC}7${ESC}[?1000l${ESC}[?1002l${ESC}[?1003l${ESC}[?1005l${ESC}[?1006l${ESC}[?1015l${ESC}[?1016l` +
  `${ESC}[?1004l${ESC}[?2004l${ESC}[?1l${ESC}>${ESC}[=0;1u${ESC}[?25h${ESC}[?1049l`;
export const TUI_MODE_RESET =
  `${ESC}7${ESC}[?1000l${ESC}[?1002l${ESC}[?1003l${ESC}[?1005l${ESC}[?1006l${ESC}[?1015l${ESC}[?1016l` +
  `${ESC}[?1004l${ESC}[=0;1u${ESC}[?25h${ESC}[?1049l`;

export type InputKind = "user" | "focus" | "mouse" | "reply";

// Whole-string patterns: a reply or mouse report may come several at once.
const MOUSE_RE = /^(?:\x1b\[M[\s\S]{3}|\x1b\[<\d+;\d+;\d+[Mm]|\x1b\[\d+;\d+;\d+M)+$/;
const REPLY_RE = new RegExp(
  "^(?:" +
    [
      "\\x1b\\[[?>][\\d;]*c", // device attributes
      "\\x1b\\[\\??\\d+;\\d+(?:;\\d+)?R", // cursor position, also with "?" and the page (DECXCPR)
      "\\x1b\\[\\??[\\d;]*n", // status reports
      "\\x1b\\[[\\d;]*t", // window reports
      "\\x1b\\[\\??[\\d;]*\\$y", // mode reports
      "\\x1b\\[\\?\\d+u", // kitty flags
      "\\x1b\\][^\\x07\\x1b]*(?:\\x07|\\x1b\\\\)", // OSC strings
      "\\x1bP[^\\x1b]*\\x1b\\\\", // DCS strings
    ].join("|") +
    ")+$",
);

/** Sorts what a widget produced into typed keys, focus reports, mouse reports and query answers. */
export function classifyInput(text: string): InputKind {
  if (!text.startsWith(ESC)) return "user";
  if (text === `${ESC}[I` || text === `${ESC}[O`) return "focus";
  if (MOUSE_RE.test(text)) return "mouse";
  if (REPLY_RE.test(text)) return "reply";
  return "user";
}

/** The part of the widget the host uses; xterm's Terminal has it, tests give fakes. */
export interface Widget {
  cols: number;
  rows: number;
  write(data: string, done?: () => void): void;
  resize(cols: number, rows: number): void;
  onData(cb: (data: string) => void): unknown;
  onTitleChange?(cb: (title: string) => void): unknown;
  onBell?(cb: () => void): unknown;
  open?(element: HTMLElement): void;
  focus?(): void;
  dispose(): void;
  modes?: { mouseTrackingMode?: string; bracketedPasteMode?: boolean };
  buffer?: {
    active: {
      type?: string;
      length: number;
      baseY?: number;
      cursorY?: number;
      cursorX?: number;
      getLine(i: number): { translateToString(trim?: boolean, start?: number, end?: number): string; isWrapped?: boolean } | undefined;
    };
  };
  parser?: {
    registerOscHandler(ident: number, cb: (data: string) => boolean): unknown;
    registerCsiHandler?(id: { prefix?: string; intermediates?: string; final: string }, cb: (params: (number | number[])[]) => boolean): unknown;
    registerDcsHandler?(id: { prefix?: string; intermediates?: string; final: string }, cb: (data: string, params: (number | number[])[]) => boolean): unknown;
    registerEscHandler?(id: { prefix?: string; intermediates?: string; final: string }, cb: () => boolean): unknown;
  };
  attachCustomKeyEventHandler?(handler: (event: KeyboardEvent) => boolean): void;
  registerLinkProvider?(provider: {
    provideLinks(line: number, callback: (links: LinkSpec[] | undefined) => void): void;
  }): unknown;
  /** Loads the web-links add-on with the given activation and hover handlers. */
  webLinks?(activate: (event: MouseEvent, uri: string) => void, hover: (uri: string | null) => void): void;
  /** The size the element would hold at the full font size, without resizing. */
  propose?(): { cols: number; rows: number } | null;
  setFontSize?(size: number): void;
  /** Lines scrolled up from the bottom (mirrors remember it when parked). */
  scrollOffset?(): number;
  scrollLines?(amount: number): void;
  /** Fits to the element; answers the proposed size or null. */
  fit?(): { cols: number; rows: number } | null;
  setScheme?(scheme: "light" | "dark"): void;
  /** Gives the widget a WebGL renderer; answers false when it cannot have one. `lost` runs when its context goes. */
  enableWebgl?(lost: () => void): Promise<boolean>;
  disableWebgl?(): void;
  /** The screen and `rows` rows of scrollback as escape sequences that redraw them with their colours. */
  serialize?(rows: number): Promise<string>;
  refresh?(start: number, end: number): void;
  find?(query: string, options: FindOptions): Promise<{ index: number; count: number }>;
  clearFind?(): void;
  hasSelection?(): boolean;
  getSelection?(): string;
  selectAll?(): void;
  /** Clears the scrollback, keeping the cursor's row at the top. */
  clear?(): void;
  /**
   * Calls back with the number of lines dropped from the top of a full scrollback. The answer
   * re-checks which buffer it watches (a full reset makes a new one); call it after writes.
   */
  watchTrim?(cb: (lines: number) => void): () => void;
  /** Measures the font's cells again (after the face arrived). */
  refont?(): void;
  /** The size of one cell in pixels as the renderer measured it; null before it has. */
  cellSize?(): { width: number; height: number } | null;
}

export interface LinkSpec {
  range: { start: { x: number; y: number }; end: { x: number; y: number } };
  text: string;
  decorations?: { pointerCursor: boolean; underline: boolean };
  activate(event: MouseEvent, text: string): void;
  hover?(event: MouseEvent, text: string): void;
  leave?(event: MouseEvent, text: string): void;
}

export interface FindOptions {
  caseSensitive: boolean;
  backwards: boolean;
  incremental: boolean;
}

export type WidgetFactory = () => Promise<Widget>;

/** A place in a terminal's history: its row counted from the top, rows gone from the top included. */
export interface TermPosition {
  row: number;
  col: number;
}

export interface TermCallbacks {
  input(text: string, kind: InputKind): void;
  title?(title: string): void;
  bell?(): void;
  notify?(text: string): void;
  notifyClose?(): void;
  status?(report: string): void;
  /** The shell reported a command's end (OSC 133 D) with the cursor at `at`; `run` names the typed command, if any. */
  commandEnd?(code: number | null, at: TermPosition | null, run?: string | null): void;
  /** The shell reported where a command's output starts (OSC 133 C); `run` names the typed command, if any. */
  commandStart?(at: TermPosition | null, run?: string | null): void;
  mouse?(on: boolean): void;
  resize?(cols: number, rows: number): void;
  /** The project root and folder file links are resolved against. */
  linkContext?(): { root: string; cwd: string } | null;
}

interface Handle {
  id: string;
  cb: TermCallbacks;
  term: Widget | null;
  loading: Promise<Widget> | null;
  host: HTMLElement;
  opened: boolean;
  visible: boolean;
  backlog: { text: string; done?: () => void }[];
  backlogBytes: number;
  inflight: number;
  gen: number;
  /** Resolved once the widget exists and its queued output went in. */
  size: { cols: number; rows: number };
  mouseOn: boolean;
  rank: number;
  webgl: boolean;
  webglFailed: boolean;
  /** For a mirror: the primary's id and the view it sits in. */
  tab: string;
  mirror: boolean;
  mirrors: Set<string>;
  /** While a mirror is being seeded: output that arrived meanwhile. */
  pending: string[] | null;
  shadow: ModeShadow;
  tail: TailTracker;
  colors: ColorOverrides;
  /** The program asked to hear when the colour scheme changes (mode 2031). */
  schemeUpdates: boolean;
  /** When the user last typed into this instance; the freshest visible one sets the shared size. */
  typedAt: number;
  fontSize: number;
  resizeTimer: ReturnType<typeof setTimeout> | null;
  /** Scroll distance from the bottom a parked mirror comes back to. */
  parkedScroll: number;
  /** Lines gone from the top (scrolled out of the scrollback, or cleared), so reads can number lines stably. */
  trimmed: number;
  checkTrim: (() => void) | null;
  /** The keyboard was asked for before the widget was ready: it goes there once the widget opens. */
  focusWanted: boolean;
  /** The key the shell's command reports carry (primary only); none takes no report at all. */
  markKey: string | null;
}

const handles = new Map<string, Handle>();
/** How far each parked mirror was scrolled up, for when its view shows it again. */
const parkedScrolls = new Map<string, number>();
let factory: WidgetFactory = defaultFactory;

/** Replaces how widgets are made (tests). */
export function setWidgetFactory(next: WidgetFactory | null): void {
  factory = next ?? defaultFactory;
}

/** How long the grid waits for the terminal's face once the views have settled. */
const FONT_WAIT = 1000;
let fontsLoading: Promise<unknown> | null = null;
let fontsReady = false;

/** Loads both weights of the terminal's face once; a widget measured before they came measures again. */
export function loadTermFonts(): Promise<unknown> {
  if (!fontsLoading) {
    const fonts = typeof document !== "undefined" ? (document as Document & { fonts?: FontFaceSet }).fonts : undefined;
    fontsLoading =
      fonts && typeof fonts.load === "function"
        ? Promise.all([fonts.load(`400 ${FONT_SIZE}px "JetBrains Mono"`), fonts.load(`700 ${FONT_SIZE}px "JetBrains Mono"`)]).catch(() => undefined)
        : Promise.resolve();
    void fontsLoading.then(() => {
      fontsReady = true;
    });
    keepFacesInUse(fonts);
  }
  return fontsLoading;
}

/**
 * The engine rebuilds its faces whenever a style sheet comes or goes (the widget's own sheet, the
 * symbol face loaded at idle), and text drawn on a canvas never asks for a face to be loaded. A
 * hidden line in both weights keeps the faces in use, so they load again after every rebuild;
 * each time they have, the widgets measure and draw with them again.
 */
function keepFacesInUse(fonts: FontFaceSet | undefined): void {
  if (!fonts || typeof document === "undefined" || !document.body) return;
  const keeper = document.createElement("span");
  keeper.setAttribute("aria-hidden", "true");
  keeper.dataset.terminalFaces = "";
  keeper.style.cssText = `position:fixed;left:-10000px;top:0;visibility:hidden;pointer-events:none;font:400 ${FONT_SIZE}px "JetBrains Mono"`;
  const bold = document.createElement("b");
  bold.style.fontWeight = "700";
  bold.textContent = "x";
  keeper.append("x", bold);
  document.body.appendChild(keeper);
  fonts.addEventListener?.("loadingdone", (event) => {
    const faces = (event as Event & { fontfaces?: readonly FontFace[] }).fontfaces ?? [];
    if (!faces.some((f) => f.family.replace(/["']/g, "") === "JetBrains Mono")) return;
    for (const h of handles.values()) if (h.term && h.opened) h.term.refont?.();
    for (const tab of new Set([...handles.values()].map((h) => h.tab))) applyGrid(tab);
  });
}

function refontWhenReady(h: Handle): void {
  if (fontsReady) return;
  const term = h.term;
  void loadTermFonts().then(() => {
    if (handles.get(h.id) !== h || h.term !== term || !term) return;
    term.refont?.();
    fit(h);
  });
}

/**
 * A program's clipboard sequence (OSC 52) may put text on the system clipboard; it never reads
 * it back: whatever runs in a terminal (a remote shell too) would otherwise see what the user
 * copied elsewhere, a password say.
 */
const TERMINAL_CLIPBOARD = {
  readText: () => "",
  writeText: (selection: string, text: string) => {
    if (selection === "c" || selection === "") void copyText(text);
  },
};

async function defaultFactory(): Promise<Widget> {
  void loadTermFonts();
  const [{ Terminal }, { FitAddon }, { SearchAddon }, { Unicode11Addon }, { ClipboardAddon }] = await Promise.all([
    import("@xterm/xterm"),
    import("@xterm/addon-fit"),
    import("@xterm/addon-search"),
    import("@xterm/addon-unicode11"),
    import("@xterm/addon-clipboard"),
  ]);
  await import("@xterm/xterm/css/xterm.css");
  const scheme = currentScheme();
  const term = new Terminal({
    fontFamily: FONT_FAMILY,
    fontSize: FONT_SIZE,
    lineHeight: LINE_HEIGHT,
    letterSpacing: 0,
    fontWeight: "normal",
    fontWeightBold: "bold",
    cursorBlink: true,
    cursorStyle: "bar",
    cursorWidth: 2,
    cursorInactiveStyle: "outline",
    scrollback: 10000,
    macOptionIsMeta: true,
    macOptionClickForcesSelection: true,
    rightClickSelectsWord: false,
    drawBoldTextInBrightColors: false,
    smoothScrollDuration: 0,
    scrollOnUserInput: true,
    allowProposedApi: true,
    // Programs may ask for the window's size in characters and pixels, and the cell size.
    windowOptions: { getWinSizeChars: true, getWinSizePixels: true, getCellSizePixels: true, getScreenSizeChars: true },
    theme: terminalTheme(scheme),
    minimumContrastRatio: scheme === "light" ? 4.5 : 1,
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  const search = new SearchAddon({ highlightLimit: SEARCH_HIGHLIGHT_LIMIT });
  term.loadAddon(search);
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = "11";
  term.loadAddon(new ClipboardAddon(undefined, TERMINAL_CLIPBOARD));
  const widget = term as unknown as Widget;
  widget.cellSize = () => {
    // The renderer's own measure of a cell, in CSS pixels; there is none before it has drawn.
    const core = (term as unknown as { _core?: { _renderService?: { dimensions?: { css?: { cell?: { width?: number; height?: number } } } } } })._core;
    const cell = core?._renderService?.dimensions?.css?.cell;
    return cell && cell.width && cell.height ? { width: cell.width, height: cell.height } : null;
  };
  widget.fit = () => {
    const proposed = fit.proposeDimensions();
    if (!proposed || !(proposed.cols >= 2) || !(proposed.rows >= 1)) return null;
    term.resize(proposed.cols, proposed.rows);
    return { cols: term.cols, rows: term.rows };
  };
  widget.setScheme = (next) => {
    term.options.theme = terminalTheme(next);
    term.options.minimumContrastRatio = next === "light" ? 4.5 : 1;
  };
  let results = { index: -1, count: 0 };
  search.onDidChangeResults((r) => {
    results = { index: r.resultIndex, count: r.resultCount };
  });
  widget.find = async (query, options) => {
    if (!query) {
      search.clearDecorations();
      results = { index: -1, count: 0 };
      return results;
    }
    const decorations = searchColors(currentScheme());
    const opts = { caseSensitive: options.caseSensitive, incremental: options.incremental, decorations };
    const found = options.backwards ? search.findPrevious(query, opts) : search.findNext(query, opts);
    // The count arrives through the add-on's results event once its decorations are placed.
    await new Promise((r) => setTimeout(r, 0));
    return found ? results : { index: -1, count: 0 };
  };
  widget.clearFind = () => search.clearDecorations();
  widget.propose = () => {
    const proposed = fit.proposeDimensions();
    return proposed && proposed.cols >= 2 && proposed.rows >= 1 ? { cols: proposed.cols, rows: proposed.rows } : null;
  };
  widget.setFontSize = (size) => {
    if (term.options.fontSize !== size) term.options.fontSize = size;
  };
  widget.refont = () => {
    // The widget measures its cells when the family changes; setting the same family again is ignored.
    term.options.fontFamily = `${FONT_FAMILY}, monospace`;
    term.options.fontFamily = FONT_FAMILY;
  };
  widget.watchTrim = (cb) => {
    // The widget reports dropped lines only on its buffer's own line list, which it does not publish.
    let watched: unknown = null;
    const check = () => {
      const lines = (term as unknown as { _core?: { buffers?: { normal?: { lines?: { onTrim?: (f: (n: number) => void) => unknown } } } } })._core?.buffers?.normal
        ?.lines;
      if (!lines || lines === watched || typeof lines.onTrim !== "function") return;
      watched = lines;
      lines.onTrim(cb);
    };
    check();
    return check;
  };
  widget.scrollOffset = () => term.buffer.active.baseY - term.buffer.active.viewportY;
  widget.scrollLines = (amount) => term.scrollLines(amount);
  widget.webLinks = (activate, hover) => {
    void import("@xterm/addon-web-links").then(({ WebLinksAddon }) => {
      term.loadAddon(new WebLinksAddon(activate, { hover: (_e, uri) => hover(uri), leave: () => hover(null) }));
    });
  };
  let serializer: { serialize(options: { scrollback: number }): string } | null = null;
  widget.serialize = async (rows) => {
    if (!serializer) {
      const { SerializeAddon } = await import("@xterm/addon-serialize");
      const addon = new SerializeAddon();
      term.loadAddon(addon);
      serializer = addon;
    }
    return serializer.serialize({ scrollback: rows });
  };
  let webgl: { dispose(): void } | null = null;
  widget.enableWebgl = async (lost) => {
    if (webgl) return true;
    try {
      const { WebglAddon } = await import("@xterm/addon-webgl");
      const addon = new WebglAddon();
      addon.onContextLoss(() => {
        addon.dispose();
        if (webgl === addon) webgl = null;
        lost();
      });
      term.loadAddon(addon);
      webgl = addon;
      return true;
    } catch {
      // No WebGL here (no GPU, or a context limit): the DOM renderer stays.
      return false;
    }
  };
  widget.disableWebgl = () => {
    webgl?.dispose();
    webgl = null;
  };
  return widget;
}

/** A widget with the terminal's settings in its own element, outside the host's feed and flow control. */
export async function bareTerminal(element: HTMLElement): Promise<Widget> {
  const widget = await defaultFactory();
  widget.open?.(element);
  widget.fit?.();
  await widget.enableWebgl?.(() => {});
  return widget;
}

/** Search highlights at most this many matches; more would slow every redraw. */
const SEARCH_HIGHLIGHT_LIMIT = 2000;

export type Scheme = "light" | "dark";

function currentScheme(): Scheme {
  if (typeof document === "undefined") return "dark";
  return document.documentElement.dataset.theme === "light" ? "light" : "dark";
}

/** The interface's colour token as "#rrggbb" (tokens hold three channel numbers), or the fallback. */
function token(name: string, fallback: string): string {
  if (typeof document === "undefined") return fallback;
  const raw = getComputedStyle(document.documentElement).getPropertyValue(`--${name}`).trim();
  if (/^#[0-9a-f]{6}$/i.test(raw)) return raw;
  const parts = raw.split(/[\s,]+/).map(Number);
  if (parts.length !== 3 || parts.some((n) => !Number.isFinite(n))) return fallback;
  return `#${parts.map((n) => Math.max(0, Math.min(255, Math.round(n))).toString(16).padStart(2, "0")).join("")}`;
}

const ANSI: Record<Scheme, Record<string, string>> = {
  dark: {
    black: "#2c3139", red: "#f0616d", green: "#4fc98a", yellow: "#e5b454", blue: "#60a5fa", magenta: "#c084fc", cyan: "#22c3bd", white: "#c9ced6",
    brightBlack: "#6b7380", brightRed: "#ff8a94", brightGreen: "#74e0a6", brightYellow: "#f5cd79", brightBlue: "#8ab8ff", brightMagenta: "#d8b4fe", brightCyan: "#5ee6dc", brightWhite: "#f5f6f8",
  },
  light: {
    black: "#16191e", red: "#c42a3c", green: "#137a46", yellow: "#8f6200", blue: "#1f5fd1", magenta: "#8a3fd1", cyan: "#0a7a75", white: "#6b7280",
    brightBlack: "#565e6b", brightRed: "#dd3a4e", brightGreen: "#188f53", brightYellow: "#a87405", brightBlue: "#2f6fe6", brightMagenta: "#9d52e6", brightCyan: "#0b918b", brightWhite: "#3d434d",
  },
};

/** The widget's colours for the interface's light or dark scheme. */
export function terminalTheme(scheme: Scheme) {
  const light = scheme === "light";
  const background = token("app", light ? "#ffffff" : "#111318");
  const accent = token("accent", "#19b5b0");
  const lineStrong = token("line-strong", light ? "#c4c9d1" : "#3a404a");
  return {
    background,
    foreground: token("fg", light ? "#16191e" : "#e6e8eb"),
    cursor: accent,
    cursorAccent: background,
    selectionBackground: `${accent}${light ? "40" : "55"}`,
    selectionInactiveBackground: `${token("muted", light ? "#6b7280" : "#9aa1ab")}33`,
    scrollbarSliderBackground: `${lineStrong}80`,
    scrollbarSliderHoverBackground: `${lineStrong}c0`,
    scrollbarSliderActiveBackground: lineStrong,
    ...ANSI[scheme],
  };
}

function searchColors(scheme: Scheme) {
  return scheme === "light"
    ? { matchBackground: "#ffe8a3", activeMatchBackground: "#ffb84d", matchOverviewRuler: "#e5b454", activeMatchColorOverviewRuler: "#d97706" }
    : { matchBackground: "#5c4a1a", activeMatchBackground: "#a8771a", matchOverviewRuler: "#e5b454", activeMatchColorOverviewRuler: "#f59e0b" };
}

/** Gives every terminal the colours of the interface's new scheme. */
export function applyScheme(scheme: Scheme): void {
  for (const h of handles.values()) {
    h.term?.setScheme?.(scheme);
    // A program that asked to hear of scheme changes gets the new report unasked.
    if (!h.mirror && h.schemeUpdates) reply(h, schemeReport(h.colors.color("bg", terminalTheme(scheme) as ThemeColors)));
  }
}

/** Finds text in a terminal; answers the match index (0-based, -1 for none) and the number of matches. */
export async function findInTerm(id: string, query: string, options: FindOptions): Promise<{ index: number; count: number }> {
  const term = handles.get(id)?.term;
  return (await term?.find?.(query, options)) ?? { index: -1, count: 0 };
}

export function clearFind(id: string): void {
  handles.get(id)?.term?.clearFind?.();
}

/** The colours a terminal's queries are answered from: its theme now. */
function themeColors(): ThemeColors {
  return terminalTheme(currentScheme()) as ThemeColors;
}

/** A program's notification text is cut to this many characters, as a status report's message is. */
const NOTICE_MAX = 500;

/** A program's notification text as a toast or a desktop notification shows it: control characters as spaces, trimmed, cut. */
function noticeText(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\u0000-\u001f\u007f-\u009f]/g, " ").trim().slice(0, NOTICE_MAX);
}

/** Writes an answer back to the program, as input the widget produced. */
/** One cell in pixels: as the renderer measured it, else 0.6 and 1 times a line's height at the terminal's font size. */
function cellPixels(h: Handle, term: Widget): { width: number; height: number } {
  const measured = measuredCell(term);
  if (measured) return measured;
  const line = h.fontSize * LINE_HEIGHT;
  return { width: 0.6 * line, height: line };
}

/** One cell in pixels as the renderer last measured it; null while it never has. */
function measuredCell(term: Widget): { width: number; height: number } | null {
  const measured = term.cellSize?.();
  return measured && measured.width > 0 && measured.height > 0 ? measured : null;
}

function reply(h: Handle, text: string): void {
  if (text) h.cb.input(text, "reply");
}

const firstParam = (params: (number | number[])[], fallback = 0): number => {
  const p = params[0];
  const n = Array.isArray(p) ? p[0] : p;
  return n === undefined || n === null || Number.isNaN(n) ? fallback : n;
};
const flat = (params: (number | number[])[]): number[] => params.map((p) => (Array.isArray(p) ? p[0]! : p));

function wire(h: Handle, term: Widget): void {
  const gen = h.gen;
  if (!h.mirror)
    h.checkTrim =
      term.watchTrim?.((lines) => {
        if (h.gen === gen) h.trimmed += lines;
      }) ?? null;
  term.onData((data) => {
    if (h.gen !== gen) return;
    const kind = classifyInput(data);
    h.cb.input(data, kind);
    if (kind === "user") noteTyped(h);
  });
  term.onTitleChange?.((title) => h.cb.title?.(title));
  term.onBell?.(() => h.cb.bell?.());
  const parser = term.parser;
  const osc = (ident: number, fn: (data: string) => boolean | void) =>
    parser?.registerOscHandler(ident, (data) => fn(data) !== false);
  osc(9, (data) => {
    // "4;" starts a progress report, which is no notification.
    if (!data.startsWith("4;")) h.cb.notify?.(noticeText(data));
  });
  osc(777, (data) => {
    const parts = data.split(";");
    if (parts[0] !== "notify") return;
    const title = parts[1] ?? "";
    const body = parts.slice(2).join(";");
    h.cb.notify?.(noticeText([title, body].filter((x) => x !== "").join(": ")));
  });
  osc(99, (data) => {
    const [meta = "", payload = ""] = splitOnce(data, ";");
    const fields = new Map(meta.split(":").map((f) => splitOnce(f, "=")));
    const p = fields.get("p") ?? "title";
    if (p === "?") return reply(h, answerNotifyQuery(meta));
    if (p === "close") return h.cb.notifyClose?.();
    if (p !== "title" && p !== "body") return;
    if (fields.get("d") === "0") return;
    let text = payload;
    if (fields.get("e") === "1") {
      try {
        text = new TextDecoder().decode(Uint8Array.from(atob(payload), (c) => c.charCodeAt(0)));
      } catch {
        return;
      }
    }
    h.cb.notify?.(noticeText(text));
  });
  // The handler runs while the sequence is parsed, so the cursor is where the shell printed it.
  const cursorAt = (): TermPosition | null => {
    const buffer = h.term?.buffer?.active;
    if (!buffer || buffer.type === "alternate") return null;
    return { row: h.trimmed + (buffer.baseY ?? 0) + (buffer.cursorY ?? 0), col: buffer.cursorX ?? 0 };
  };
  // Only a report with the session's key is the shell's own: the same mark in a command's
  // output (a README, a log, a `printf`) reports nothing.
  osc(133, (data) => {
    const mark = parseCommandMark(data, h.markKey);
    if (mark?.kind === "start") h.cb.commandStart?.(cursorAt(), mark.run);
    else if (mark?.kind === "end") h.cb.commandEnd?.(mark.code, cursorAt(), mark.run);
  });
  osc(7501, (data) => h.cb.status?.(data));

  // Colour queries: answered from the theme and the program's own overrides, even before the widget is shown.
  osc(4, (data) => {
    const r = answerOsc4(data, h.colors, themeColors());
    reply(h, r.reply);
    return r.handled;
  });
  for (const ident of [10, 11, 12] as const) {
    osc(ident, (data) => {
      const r = answerSpecial(ident, data, h.colors, themeColors());
      reply(h, r.reply);
      return r.handled;
    });
  }
  osc(104, (data) => {
    resetPalette(data, h.colors);
    return false;
  });
  osc(110, () => {
    delete h.colors.special.fg;
    return false;
  });
  osc(111, () => {
    delete h.colors.special.bg;
    return false;
  });
  osc(112, () => {
    delete h.colors.special.cursor;
    return false;
  });

  const csi = parser?.registerCsiHandler?.bind(parser);
  // Window reports, answered from the first byte on, shown or not: the text area in pixels
  // (14), one cell (16) and the size in characters (18, 19).
  csi?.({ final: "t" }, (params) => {
    const op = firstParam(params);
    if (op === 18 || op === 19) {
      reply(h, `\x1b[${op - 10};${term.rows};${term.cols}t`);
      return true;
    }
    if (op !== 14 && op !== 16) return false;
    const cell = cellPixels(h, term);
    if (op === 16) reply(h, `\x1b[6;${Math.round(cell.height)};${Math.round(cell.width)}t`);
    else reply(h, `\x1b[4;${Math.round(term.rows * cell.height)};${Math.round(term.cols * cell.width)}t`);
    return true;
  });
  csi?.({ prefix: "?", final: "n" }, (params) => {
    if (firstParam(params) !== 996) return false;
    reply(h, schemeReport(h.colors.color("bg", themeColors())));
    return true;
  });
  csi?.({ prefix: "=", final: "c" }, () => {
    reply(h, TERTIARY_DA);
    return true;
  });
  // Kitty keyboard flags: set, push, pop and query.
  csi?.({ prefix: "=", final: "u" }, (params) => {
    h.shadow.set(firstParam(params), params.length > 1 ? firstParam(params.slice(1), 1) : 1);
    return true;
  });
  csi?.({ prefix: ">", final: "u" }, (params) => {
    h.shadow.push(firstParam(params));
    return true;
  });
  csi?.({ prefix: "<", final: "u" }, (params) => {
    h.shadow.pop(firstParam(params, 1));
    return true;
  });
  csi?.({ prefix: "?", final: "u" }, () => {
    reply(h, `\x1b[?${h.shadow.flags}u`);
    return true;
  });
  const modes = (on: boolean) => (params: (number | number[])[]) => {
    for (const mode of flat(params)) {
      if (mode === 47 || mode === 1047 || mode === 1049) h.shadow.setAlt(on);
      else if (mode === 1006 || mode === 1016) h.shadow.setMouse(mode, on);
      else if (mode === 2031) h.schemeUpdates = on;
      else if (mode >= 1000 && mode <= 1003) h.mouseOn = on;
    }
    if (!h.mirror && params.some((p) => [1000, 1002, 1003].includes(Array.isArray(p) ? p[0]! : p))) h.cb.mouse?.(on);
    return false;
  };
  csi?.({ prefix: "?", final: "h" }, modes(true));
  csi?.({ prefix: "?", final: "l" }, modes(false));
  parser?.registerDcsHandler?.({ intermediates: "+", final: "q" }, (data) => {
    reply(h, answerXtgettcap(data));
    return true;
  });
  parser?.registerEscHandler?.({ final: "c" }, () => {
    h.shadow.reset();
    h.colors.reset();
    h.schemeUpdates = false;
    return false;
  });

  // Under kitty keyboard flags keys are encoded here; the widget only knows the legacy forms.
  let encodedDown = false;
  term.attachCustomKeyEventHandler?.((event) => {
    // The clipboard and find keys and the application's switching keys never reach the program.
    const action = termKeyAction(event);
    if (action !== null) {
      if (event.type === "keydown") runKeyAction(h, term, action, event);
      return false;
    }
    if (!terminalOwnsKey(event)) return false;
    const flags = h.shadow.flags;
    if (flags === 0 || appKey(event)) return true;
    if (event.type === "keypress") return !encodedDown;
    const seq = encodeKittyKey(event, flags);
    if (event.type === "keydown") encodedDown = seq !== null;
    if (seq === null) return true;
    event.preventDefault();
    if (seq !== "" && h.gen === gen) {
      h.cb.input(seq, "user");
      noteTyped(h);
    }
    return false;
  });

  wireLinks(h, term);
}

export type TermKeyAction = "copy" | "paste" | "clear" | "find" | "selectAll";

const KEY_ACTIONS: Record<string, TermKeyAction> = { c: "copy", v: "paste", k: "clear", f: "find", a: "selectAll" };

/** The terminal's own keys: Control+Shift with C, V, K, F or A (Command on macOS). */
export function termKeyAction(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey">, mac = isMacPlatform()): TermKeyAction | null {
  const mod = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && e.shiftKey && !e.metaKey;
  if (!mod || e.altKey) return null;
  return KEY_ACTIONS[e.key.toLowerCase()] ?? null;
}

/** The fields of a key press `terminalOwnsKey` reads. */
export type TermKey = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey"> & {
  getModifierState?: (name: string) => boolean;
};

/** Alt+Shift with an arrow moves a tab one place back (left, up) or on (right, down); 0 for other keys. */
export function moveStep(e: Pick<KeyboardEvent, "key" | "altKey" | "shiftKey" | "ctrlKey" | "metaKey">): -1 | 0 | 1 {
  if (!e.altKey || !e.shiftKey || e.ctrlKey || e.metaKey) return 0;
  if (e.key === "ArrowLeft" || e.key === "ArrowUp") return -1;
  if (e.key === "ArrowRight" || e.key === "ArrowDown") return 1;
  return 0;
}

// Command with these stays the terminal's on macOS: they edit the shell's line.
const MAC_LINE_KEYS = new Set(["ArrowLeft", "ArrowRight", "Backspace"]);

/**
 * Whether the terminal, not the application, handles the key. The application keeps its
 * shortcuts (the window and app keys, the same the window keeps from browser pages), the
 * terminal app's own (Control+` and Alt+Shift with an arrow, which moves the tab), the
 * tab-strip shortcuts (Control+W closes the tab; Control+Tab, Control+Shift+Tab and
 * Control+Shift+] or [ cycle) and, outside macOS, Control with Tab, Page Up or Page Down;
 * on macOS every Command combination but the line-editing ones. Every other key is the
 * terminal's: its copy and paste keys, and what goes to the program. In the free layout its
 * keys (Control+Alt with E, =, −, 0, 1, G, F) are the window's too, as they are in a card
 * editor or a browser page, so the camera still answers while a terminal has the focus.
 */
export function terminalOwnsKey(e: TermKey, mac = isMacPlatform(), freeLayout: FreeLayoutMap | null = stageFreeLayout()): boolean {
  if (termKeyAction(e, mac) !== null) return true;
  // A key event's fields are getters of its prototype: they are read one by one.
  const press = {
    key: e.key, code: codeOf(e), ctrlKey: e.ctrlKey, altKey: e.altKey, shiftKey: e.shiftKey, metaKey: e.metaKey,
    getModifierState: (name: string) => e.getModifierState?.(name) ?? false,
  };
  if (appKeyOf(press, mac, freeLayout)) return false;
  if (e.ctrlKey && !e.metaKey && (e.key === "`" || e.code === "Backquote")) return false;
  if (moveStep(e) !== 0) return false;
  if (mac) return !(e.metaKey && !MAC_LINE_KEYS.has(e.key));
  if (isCloseTabKey(e) || tabCycleKey(e) !== null) return false;
  if (e.ctrlKey && !e.metaKey && (e.key === "Tab" || e.key === "PageUp" || e.key === "PageDown")) return false;
  return true;
}

function runKeyAction(h: Handle, term: Widget, action: TermKeyAction, event: KeyboardEvent): void {
  switch (action) {
    case "copy":
      // Without a selection the key does nothing: it is not Control+C.
      event.preventDefault();
      if (term.hasSelection?.()) void copyText(term.getSelection?.() ?? "");
      return;
    case "clear":
      event.preventDefault();
      clearTab(h.tab);
      return;
    case "selectAll":
      event.preventDefault();
      term.selectAll?.();
      return;
    // Paste comes through the paste event the key raises; find is opened by the view.
    case "paste":
    case "find":
      return;
  }
}

/** Clears the screen and scrollback of a tab's terminal and its mirrors once what is queued has been shown. */
export function clearTab(tab: string): void {
  const h = handles.get(tab);
  if (!h) return;
  afterParsed(tab, () => {
    // The rows above the cursor go; the cursor's row becomes the first line.
    const buffer = h.term?.buffer?.active;
    if (buffer && buffer.type !== "alternate") h.trimmed += (buffer.baseY ?? 0) + (buffer.cursorY ?? 0);
    for (const id of [tab, ...h.mirrors]) handles.get(id)?.term?.clear?.();
  });
}

/** Keys the application keeps even while a program reads every key: its copy, paste and switching shortcuts. */
function appKey(e: KeyboardEvent): boolean {
  if (e.ctrlKey && e.shiftKey && ["c", "v", "k", "f", "a"].includes(e.key.toLowerCase())) return true;
  if (e.ctrlKey && (e.key === "`" || e.key === "Tab" || e.key === "PageUp" || e.key === "PageDown")) return true;
  return e.metaKey;
}

/** Per tab, the instance the user typed in last. */
const lastTyper = new Map<string, string>();

function noteTyped(h: Handle): void {
  h.typedAt = Date.now();
  // Typing in another view than before hands that view the terminal's size.
  if (lastTyper.get(h.tab) !== h.id) {
    lastTyper.set(h.tab, h.id);
    applyGrid(h.tab);
  }
}

// ---------------------------------------------------------------------------
// Links: web addresses through the web-links add-on, project files through a provider of our own.

type FileOpener = (root: string, path: string, line: number | null, column: number | null) => void;
let fileOpener: FileOpener | null = null;
let fileExists: (root: string, path: string) => Promise<boolean> = async () => false;
const existsCache = new Map<string, { at: number; exists: Promise<boolean> }>();

/** How a file link opens its file and how its existence is checked. */
export function setFileLinks(open: FileOpener | null, exists?: (root: string, path: string) => Promise<boolean>): void {
  fileOpener = open;
  if (exists) fileExists = exists;
  existsCache.clear();
}

function checkExists(root: string, rel: string): Promise<boolean> {
  const key = `${root}\u0000${rel}`;
  const now = Date.now();
  const hit = existsCache.get(key);
  if (hit && now - hit.at < LINK_CACHE_MS) return hit.exists;
  if (existsCache.size > LINK_CACHE_MAX) existsCache.clear();
  const exists = fileExists(root, rel).catch(() => false);
  existsCache.set(key, { at: now, exists });
  return exists;
}

const stageFreeLayout = (): FreeLayoutMap | null => (useStage.getState().mode === "canvas" ? CANVAS_KEY_MAP : null);
const isMacPlatform = () => typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);

function setHostTitle(h: Handle, title: string | null): void {
  if (h.host.setAttribute) {
    if (title) h.host.setAttribute("title", title);
    else h.host.removeAttribute("title");
  }
}

/** The file links of one buffer line: paths inside the project that exist. */
export async function fileLinksOf(
  text: string,
  context: { root: string; cwd: string },
  exists: (root: string, rel: string) => Promise<boolean> = checkExists,
): Promise<{ start: number; end: number; rel: string; line: number | null; column: number | null }[]> {
  const out = [];
  const base = context.root.replace(/\/+$/, "");
  for (const m of findPaths(text)) {
    const abs = resolveInRoot(m.path, context.cwd, context.root);
    if (!abs || abs === base) continue;
    const rel = abs.slice(base.length + 1);
    if (await exists(context.root, rel)) out.push({ start: m.start, end: m.end, rel, line: m.line, column: m.column });
  }
  return out;
}

function wireLinks(h: Handle, term: Widget): void {
  const primary = () => (h.mirror ? handles.get(h.tab) : h);
  term.webLinks?.(
    (event, uri) => void terminalLinkActivate(event, uri),
    (uri) => setHostTitle(h, uri ? linkTitle(uri, "terminal") : null),
  );
  term.registerLinkProvider?.({
    provideLinks(y, callback) {
      const context = primary()?.cb.linkContext?.();
      const line = term.buffer?.active.getLine(y - 1);
      if (!context || !line) return callback(undefined);
      const text = line.translateToString(true);
      void fileLinksOf(text, context).then((found) => {
        if (found.length === 0) return callback(undefined);
        callback(
          found.map((f) => ({
            // Columns count cells; wide characters before a path would shift it, which plain output rarely has.
            range: { start: { x: f.start + 1, y }, end: { x: f.end, y } },
            text: text.slice(f.start, f.end),
            decorations: { pointerCursor: true, underline: true },
            activate(event: MouseEvent) {
              if (!(isMacPlatform() ? event.metaKey : event.ctrlKey)) return;
              fileOpener?.(context.root, f.rel, f.line, f.column);
            },
            hover() {
              const where = f.line !== null ? `${f.rel}:${f.line}` : f.rel;
              setHostTitle(h, `${where}\n${isMacPlatform() ? "⌘" : "Ctrl+"}Click: open in Files`);
            },
            leave() {
              setHostTitle(h, null);
            },
          })),
        );
      });
    },
  });
}

function splitOnce(s: string, sep: string): [string, string] {
  const i = s.indexOf(sep);
  return i < 0 ? [s, ""] : [s.slice(0, i), s.slice(i + 1)];
}

function load(h: Handle): Promise<Widget> {
  h.loading ??= factory().then((term) => {
    if (!handles.has(h.id)) {
      term.dispose();
      return term;
    }
    h.term = term;
    wire(h, term);
    if (h.host.isConnected && term.open) {
      term.open(h.host);
      h.opened = true;
      refontWhenReady(h);
      fit(h);
      rebalanceWebgl();
    }
    drain(h);
    if (h.opened) takeWantedFocus(h);
    return term;
  });
  return h.loading;
}

function newHandle(id: string, cb: TermCallbacks, tab: string, mirror: boolean): Handle {
  const host = typeof document !== "undefined" ? document.createElement("div") : ({} as HTMLElement);
  if (host.classList) {
    host.className = "kivo-term-host";
    host.dataset.terminalView = id;
    host.style.width = "100%";
    host.style.height = "100%";
  }
  return {
    id,
    cb,
    term: null,
    loading: null,
    host,
    opened: false,
    visible: false,
    backlog: [],
    backlogBytes: 0,
    inflight: 0,
    gen: 0,
    size: { ...DEFAULT_SIZE },
    mouseOn: false,
    rank: 0,
    webgl: false,
    webglFailed: false,
    tab,
    mirror,
    mirrors: new Set(),
    pending: null,
    shadow: new ModeShadow(),
    tail: new TailTracker(),
    colors: new ColorOverrides(),
    schemeUpdates: false,
    typedAt: 0,
    fontSize: FONT_SIZE,
    resizeTimer: null,
    parkedScroll: 0,
    trimmed: 0,
    checkTrim: null,
    focusWanted: false,
    markKey: null,
  };
}

/** The tab's primary terminal, created on first use. */
export function ensureTerm(id: string, cb: TermCallbacks): void {
  const existing = handles.get(id);
  if (existing) {
    existing.cb = cb;
    return;
  }
  const h = newHandle(id, cb, id, false);
  handles.set(id, h);
  void load(h);
}

/** The id of a tab's mirror in a view. */
export const mirrorId = (tab: string, view: string) => `${tab}@${view}`;

/**
 * A live copy of a tab's terminal for another view. It starts from a copy of the primary's
 * screen once the primary has consumed its queued output, then follows its output; what it
 * types goes to the tab's session (query answers stay with the primary).
 */
export function ensureMirror(tab: string, view: string): string | null {
  const primary = handles.get(tab);
  if (!primary || primary.mirror) return null;
  const id = mirrorId(tab, view);
  if (handles.has(id)) return id;
  const cb: TermCallbacks = {
    input: (text, kind) => {
      if (kind === "reply") return;
      handles.get(tab)?.cb.input(text, kind);
    },
  };
  const m = newHandle(id, cb, tab, true);
  m.parkedScroll = parkedScrolls.get(id) ?? 0;
  handles.set(id, m);
  primary.mirrors.add(id);
  seedMirror(m);
  return id;
}

function seedMirror(m: Handle): void {
  const gen = m.gen;
  m.pending = [];
  void load(m).then(() => {
    const primary = handles.get(m.tab);
    if (!primary) return;
    afterParsed(m.tab, () => {
      void (async () => {
        const capture = await captureOf(primary, MIRROR_SEED_ROWS);
        if (m.gen !== gen || !handles.has(m.id) || !m.term) return;
        if (capture) m.term.resize(capture.cols, capture.rows);
        const pending = m.pending ?? [];
        m.pending = null;
        writeTerm(m.id, (capture?.data ?? "") + pending.join(""), () => {
          if (m.parkedScroll > 0) m.term?.scrollLines?.(-m.parkedScroll);
          // The renderer may have measured the view before the copy arrived; draw it whole once.
          applyGrid(m.tab);
          m.term?.refresh?.(0, Math.max(0, (m.term?.rows ?? 1) - 1));
        });
        applyGrid(m.tab);
      })();
    });
  });
}

/** A mirror fell too far behind: its widget is rebuilt and seeded again. */
function reseedMirror(m: Handle): void {
  m.gen += 1;
  if (m.webgl) m.term?.disableWebgl?.();
  m.webgl = false;
  const parent = m.host.parentElement;
  m.term?.dispose();
  m.term = null;
  m.loading = null;
  m.opened = false;
  m.backlog = [];
  m.backlogBytes = 0;
  m.inflight = 0;
  m.shadow = new ModeShadow();
  if (parent && m.host.replaceChildren) m.host.replaceChildren();
  seedMirror(m);
}

/** The mirrors of a tab. */
export function mirrorsOf(tab: string): string[] {
  return [...(handles.get(tab)?.mirrors ?? [])];
}

/**
 * Which views hold live terminals: the showing view holds the primary, the best-ranked
 * others (most recently used first) up to `MAX_MIRRORS` hold mirrors, the rest show previews.
 */
export function liveChoice(showing: string | null, lookers: readonly { view: string; usedAt: number }[], max = MAX_MIRRORS): Record<string, "primary" | "mirror" | "preview"> {
  const out: Record<string, "primary" | "mirror" | "preview"> = {};
  const others = lookers.filter((l) => l.view !== showing).sort((a, b) => b.usedAt - a.usedAt);
  if (showing) out[showing] = "primary";
  others.forEach((l, i) => (out[l.view] = i < max ? "mirror" : "preview"));
  return out;
}

export function hasTerm(id: string): boolean {
  return handles.has(id);
}

/** Puts the terminal into a view's element; answers the function that takes it out again. */
export function attachTerm(id: string, element: HTMLElement): () => void {
  const h = handles.get(id);
  if (!h) return () => {};
  element.appendChild(h.host);
  if (h.term && !h.opened && h.term.open) {
    h.term.open(h.host);
    h.opened = true;
    refontWhenReady(h);
    rebalanceWebgl();
  }
  fit(h);
  // A widget moved into another element keeps stale rows until it is drawn again.
  h.term?.refresh?.(0, Math.max(0, h.term.rows - 1));
  if (h.opened) takeWantedFocus(h);
  return () => {
    if (h.host.parentElement === element) element.removeChild(h.host);
  };
}

export function isTermVisible(id: string): boolean {
  return !!handles.get(id)?.visible;
}

/** At most this many terminals draw with WebGL at once; browsers cap live WebGL contexts. */
export const WEBGL_BUDGET = 8;

/** The ids that get a WebGL renderer: visible terminals by their views' rank (lower first), ties by order. */
export function webglChoice(list: readonly { id: string; visible: boolean; rank: number; failed: boolean }[], budget = WEBGL_BUDGET): string[] {
  return list
    .map((t, order) => ({ ...t, order }))
    .filter((t) => t.visible && !t.failed)
    .sort((a, b) => a.rank - b.rank || a.order - b.order)
    .slice(0, budget)
    .map((t) => t.id);
}

function rebalanceWebgl(): void {
  const all = [...handles.values()];
  // Mirrors draw with the DOM renderer: a second WebGL canvas fed by a copy painted nothing in this engine.
  const chosen = new Set(webglChoice(all.map((h) => ({ id: h.id, visible: h.visible && h.opened, rank: h.rank, failed: h.webglFailed || h.mirror }))));
  for (const h of all) {
    const term = h.term;
    if (!term?.enableWebgl) continue;
    if (chosen.has(h.id) && !h.webgl) {
      h.webgl = true;
      void term.enableWebgl(() => {
        // A lost context is not retried until the terminal is shown again.
        h.webgl = false;
        h.webglFailed = true;
      }).then((ok) => {
        if (!ok) {
          h.webgl = false;
          h.webglFailed = true;
          return;
        }
        // The new renderer starts from a blank canvas and draws only rows that change after
        // it: a screen written before it came (a shell's first prompt, shown by a view that
        // did not take the keyboard) stayed blank until something else redrew it.
        void redrawSoon(h, term);
      });
    } else if (!chosen.has(h.id) && h.webgl) {
      term.disableWebgl?.();
      h.webgl = false;
    }
  }
}

/** Draws every row again once the page has painted twice, unless the widget changed meanwhile. */
async function redrawSoon(h: Handle, term: Widget): Promise<void> {
  await frame();
  await frame();
  if (h.term === term && handles.get(h.id) === h) term.refresh?.(0, Math.max(0, term.rows - 1));
}

/** The terminals drawing with WebGL now. */
export function webglTerminals(): string[] {
  return [...handles.values()].filter((h) => h.webgl).map((h) => h.id);
}

export function setTermVisible(id: string, visible: boolean, rank = 0): void {
  const h = handles.get(id);
  if (!h) return;
  const shown = visible && !h.visible;
  h.visible = visible;
  h.rank = rank;
  if (shown) {
    h.webglFailed = false;
    h.term?.refresh?.(0, Math.max(0, h.term.rows - 1));
  }
  rebalanceWebgl();
}

function write(h: Handle, text: string, callbacks: (() => void)[]): void {
  const term = h.term;
  if (!term) return;
  const gen = h.gen;
  h.inflight += text.length;
  term.write(text, () => {
    if (h.gen !== gen || !handles.has(h.id)) return;
    h.inflight = Math.max(0, h.inflight - text.length);
    h.checkTrim?.();
    for (const done of callbacks) done();
    if (h.inflight < LOW_WATER) drain(h);
  });
}

function drain(h: Handle): void {
  if (!h.term) return;
  while (h.backlog.length > 0 && h.inflight < HIGH_WATER) {
    let text = "";
    const callbacks: (() => void)[] = [];
    while (h.backlog.length > 0 && text.length < WRITE_BATCH) {
      const next = h.backlog[0]!;
      // An entry larger than a batch is split so no single write floods the widget.
      const room = WRITE_BATCH - text.length;
      if (next.text.length > room) {
        text += next.text.slice(0, room);
        next.text = next.text.slice(room);
        h.backlogBytes -= room;
        break;
      }
      h.backlog.shift();
      text += next.text;
      h.backlogBytes -= next.text.length;
      if (next.done) callbacks.push(next.done);
      if (next.text === "" && next.done) break;
    }
    write(h, text, callbacks);
  }
}

/** Feeds output to a terminal; `done` runs once the widget has consumed it. */
export function writeTerm(id: string, text: string, done?: () => void): void {
  const h = handles.get(id);
  if (!h) {
    done?.();
    return;
  }
  if (!h.mirror && text !== "") {
    h.tail.feed(text);
    for (const mid of h.mirrors) {
      const m = handles.get(mid);
      if (!m) continue;
      if (m.pending) m.pending.push(text);
      else if (m.backlogBytes + text.length > MIRROR_RESEED_BYTES) reseedMirror(m);
      else writeTerm(mid, text);
    }
  }
  if (!h.term || h.backlog.length > 0 || h.inflight > HIGH_WATER || text.length > WRITE_BATCH) {
    h.backlog.push({ text, done });
    h.backlogBytes += text.length;
    drain(h);
    return;
  }
  write(h, text, done ? [done] : []);
}

/** Runs the callback once everything queued so far is consumed. */
export function afterParsed(id: string, cb: () => void): void {
  writeTerm(id, "", cb);
}

export function termBacklog(id: string): { backlog: number; inflight: number } {
  const h = handles.get(id);
  return { backlog: h?.backlogBytes ?? 0, inflight: h?.inflight ?? 0 };
}

/** Answers the grid when it was measured (fitted or worked out from the element), null when it was kept as it was. */
function fit(h: Handle): { cols: number; rows: number } | null {
  return applyGrid(h.tab);
}

/** The font size that lets a grid of `size` fit an element proposing `proposed` cells at font `current`. */
export function scaledFont(size: { cols: number; rows: number }, proposed: { cols: number; rows: number } | null, current: number): number {
  if (!proposed) return current;
  const ratio = Math.min(1, (proposed.cols * current) / FONT_SIZE / size.cols, (proposed.rows * current) / FONT_SIZE / size.rows);
  if (ratio >= 0.999) return FONT_SIZE;
  return Math.max(SMALLEST_FONT, Math.floor(FONT_SIZE * ratio * 0.98 * 4) / 4);
}

/** The element's inner size in pixels: without its padding, as the widget's own fitting counts it. */
function innerSize(el: HTMLElement): { width: number; height: number } {
  const width = el.clientWidth || 0;
  const height = el.clientHeight || 0;
  if (typeof getComputedStyle !== "function") return { width, height };
  const style = getComputedStyle(el);
  const px = (v: string) => parseFloat(v) || 0;
  return {
    width: width - px(style.paddingLeft) - px(style.paddingRight),
    height: height - px(style.paddingTop) - px(style.paddingBottom),
  };
}

const sized = (h: Handle): boolean => {
  const inner = innerSize(h.host);
  return inner.width > 0 && inner.height > 0;
};

/**
 * The grid an element holds by its own measure, for when the widget's fitting proposes none
 * (its renderer has not measured yet): the inner size, less the overview ruler once there are
 * lines above the screen, over the cell size last measured. Null when the element has no room,
 * and while no cell was ever measured: a guessed cell would send the program a wrong size.
 */
function measuredGrid(h: Handle, term: Widget): { cols: number; rows: number } | null {
  const cell = measuredCell(term);
  if (!cell) return null;
  const inner = innerSize(h.host);
  const scrolled = (term.buffer?.active.length ?? 0) > term.rows;
  const width = inner.width - (scrolled ? OVERVIEW_RULER : 0);
  const cols = Math.floor(width / cell.width);
  const rows = Math.floor(inner.height / cell.height);
  return cols >= 2 && rows >= 1 ? { cols, rows } : null;
}

/**
 * One size for a terminal and its mirrors: the instance the user last typed in (when visible)
 * or else the best-ranked visible one fits its element; the others take that size, scaling
 * their font down when their element is smaller.
 */
function applyGrid(tab: string): { cols: number; rows: number } | null {
  const primary = handles.get(tab);
  if (!primary) return null;
  const group = [primary, ...[...primary.mirrors].map((id) => handles.get(id)).filter((x): x is Handle => !!x)];
  const ready = group.filter((x) => x.term && x.opened && x.host.isConnected && !x.pending);
  if (ready.length === 0) return null;
  const visible = ready.filter((x) => x.visible);
  const pool = visible.length > 0 ? visible : ready;
  // Only the instance typed in last of all may own the grid; when it is out of sight, the
  // grid goes by rank, not to whichever visible view was typed in before it.
  const typed = ready.filter((x) => x.typedAt > 0).sort((a, b) => b.typedAt - a.typedAt)[0];
  const owner = typed && typed.visible && sized(typed) ? typed : [...pool].sort((a, b) => a.rank - b.rank)[0]!;
  const ownerTerm = owner.term!;
  if (owner.fontSize !== FONT_SIZE) {
    owner.fontSize = FONT_SIZE;
    ownerTerm.setFontSize?.(FONT_SIZE);
  }
  const was = { cols: ownerTerm.cols, rows: ownerTerm.rows };
  const measured = ownerTerm.fit?.() ?? measuredGrid(owner, ownerTerm);
  const size = measured ?? { cols: ownerTerm.cols, rows: ownerTerm.rows };
  if (size.cols !== ownerTerm.cols || size.rows !== ownerTerm.rows) ownerTerm.resize(size.cols, size.rows);
  // A WebGL renderer sizes its canvas for a new grid a frame later, which blanks what it drew
  // meanwhile: a terminal whose view narrowed stayed empty until its next output.
  if (owner.webgl && (was.cols !== size.cols || was.rows !== size.rows)) void redrawSoon(owner, ownerTerm);
  for (const x of ready) {
    if (x === owner) continue;
    const term = x.term!;
    if (term.cols !== size.cols || term.rows !== size.rows) {
      term.resize(size.cols, size.rows);
      if (x.webgl) void redrawSoon(x, term);
    }
    const font = scaledFont(size, term.propose?.() ?? null, x.fontSize);
    if (font !== x.fontSize) {
      x.fontSize = font;
      term.setFontSize?.(font);
      term.refresh?.(0, Math.max(0, term.rows - 1));
    }
  }
  const before = primary.size;
  primary.size = { cols: size.cols, rows: size.rows };
  if (before.cols === size.cols && before.rows === size.rows && primary.resizeTimer === null) return measured;
  if (primary.mirrors.size === 0) {
    primary.cb.resize?.(size.cols, size.rows);
    return measured;
  }
  // Several views resize together while a layout settles; the session hears only the last size.
  if (primary.resizeTimer) clearTimeout(primary.resizeTimer);
  primary.resizeTimer = setTimeout(() => {
    primary.resizeTimer = null;
    if (handles.get(tab) === primary) primary.cb.resize?.(primary.size.cols, primary.size.rows);
  }, PTY_RESIZE_DEBOUNCE);
  return measured;
}

export function fitTerm(id: string): void {
  const h = handles.get(id);
  if (h) fit(h);
}

export function termSize(id: string): { cols: number; rows: number } {
  const h = handles.get(id);
  if (!h?.term) return { ...DEFAULT_SIZE };
  return { cols: h.term.cols, rows: h.term.rows };
}

const frame = () =>
  new Promise<void>((resolve) =>
    typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 16),
  );

/** Waits briefly for the terminal's size to settle in its view and answers it. */
/**
 * The grid a terminal started out of sight begins with, without waiting: its widget loads
 * meanwhile. Null when the grid must be measured first (settleGrid), so a shell started out of
 * sight can be spawned in the same turn as its tab is made, before that tab is drawn.
 */
export function unseenGrid(id: string, waitForView: boolean): { cols: number; rows: number } | null {
  const h = handles.get(id);
  if (!h || waitForView || h.term) return null;
  void load(h);
  return { ...UNSEEN_SIZE };
}

export async function settleGrid(id: string, waitForView = true): Promise<{ cols: number; rows: number }> {
  const h = handles.get(id);
  if (!h) return { ...DEFAULT_SIZE };
  // A terminal started out of sight has no view to measure: its shell starts at the widget's
  // first grid while the widget loads (its output waits in the backlog), and is resized once
  // it is shown.
  if (!waitForView && !h.term) {
    void load(h);
    return { ...UNSEEN_SIZE };
  }
  await load(h);
  // The view may still be laying out: the grid is applied again every frame until two frames
  // in a row measure the same size, for a quarter of a second at most.
  const until = waitForView ? Date.now() + GRID_WAIT : 0;
  let measured = fit(h);
  while (Date.now() < until) {
    await frame();
    const now = fit(h);
    if (now && measured && now.cols === measured.cols && now.rows === measured.rows) break;
    measured = now;
  }
  // A grid measured with a fallback face would be wrong once the terminal's own arrives.
  if (!fontsReady && h.opened) {
    await Promise.race([loadTermFonts(), new Promise((r) => setTimeout(r, FONT_WAIT))]);
    fit(h);
  }
  return termSize(id);
}

export function focusTerm(id: string): void {
  const h = handles.get(id);
  if (!h) return;
  // A terminal still loading its widget takes the keyboard as soon as it is on screen.
  if (!h.term || !h.opened) {
    h.focusWanted = true;
    return;
  }
  h.term.focus?.();
}

function takeWantedFocus(h: Handle): void {
  if (!h.focusWanted) return;
  h.focusWanted = false;
  if (!h.host.isConnected) return;
  // Only when the keyboard is not already in some other field the user moved to meanwhile, or
  // in a side panel another app was opened into from the keyboard since (taking it from there
  // would also close that panel, as the keyboard entering the stage does).
  const active = typeof document !== "undefined" ? document.activeElement : null;
  const elsewhere = active instanceof HTMLElement && active !== document.body && !h.host.contains(active);
  const typing = elsewhere && (active.matches("input, textarea, select") || active.isContentEditable);
  const panel = elsewhere ? active.closest("[data-app-panel]") : null;
  if (typing || (panel && !panel.contains(h.host))) return;
  h.term?.focus?.();
  h.term?.refresh?.(0, Math.max(0, h.term.rows - 1));
}

export function mouseCaptured(id: string): boolean {
  const mode = handles.get(id)?.term?.modes?.mouseTrackingMode;
  return !!mode && mode !== "none";
}

export function bracketedPaste(id: string): boolean {
  return !!handles.get(id)?.term?.modes?.bracketedPasteMode;
}

export function hasProgramModes(id: string): boolean {
  const term = handles.get(id)?.term;
  return mouseCaptured(id) || term?.buffer?.active.type === "alternate";
}

export function resetProgramModes(id: string, fullScreenStyle = false): void {
  writeTerm(id, fullScreenStyle ? TUI_MODE_RESET : MODE_RESET);
}

/** Pastes dictated text into the view `id` (the one holding the focus when empty), Enter after it when asked; false when there is no such view. */
export function typeIntoView(id: string, text: string, enter: boolean): boolean {
  let target = id;
  if (!target) {
    const active = typeof document === "undefined" ? null : document.activeElement;
    for (const [key, h] of handles) if (active && h.host.contains?.(active)) target = key;
  }
  const h = target ? handles.get(target) : undefined;
  if (!h) return false;
  pasteText(target, text);
  if (enter) h.cb.input("\r", "user");
  focusTerm(target);
  return true;
}

/** Pastes text as typed input, wrapped when the program asked for bracketed paste. */
export function pasteText(id: string, text: string): void {
  const h = handles.get(id);
  if (!h) return;
  const data = bracketedPaste(id) ? `${ESC}[200~${text}${ESC}[201~` : text.replace(/\r?\n/g, "\r");
  h.cb.input(data, "user");
}

/** The screen and up to `rows` lines of scrollback, with their colours and modes, for a move to another window. */
export function serializeForHandoff(id: string, rows = MIRROR_SEED_ROWS): Promise<{ data: string; cols: number; rows: number } | null> {
  const h = handles.get(id);
  if (!h?.term) return Promise.resolve(null);
  return new Promise((resolve) => afterParsed(id, () => void captureOf(h, rows).then(resolve)));
}

/** The mode prelude, the serialized screen, the mode suffix and the unfinished escape sequence at the end. */
async function captureOf(h: Handle, rows: number): Promise<{ data: string; cols: number; rows: number } | null> {
  const term = h.term;
  if (!term) return null;
  let screen: { data: string; cols: number; rows: number };
  if (term.serialize) {
    try {
      screen = { data: await term.serialize(rows), cols: term.cols, rows: term.rows };
    } catch {
      screen = plainCapture(term, rows);
    }
  } else screen = plainCapture(term, rows);
  return { ...screen, data: h.shadow.prelude() + screen.data + h.shadow.suffix() + h.tail.tail };
}

function plainCapture(term: Widget, rows: number): { data: string; cols: number; rows: number } {
  const buffer = term.buffer?.active;
  if (!buffer) return { data: "", cols: term.cols, rows: term.rows };
  const from = Math.max(0, buffer.length - term.rows - rows);
  const lines: string[] = [];
  for (let i = from; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
  while (lines.length > 0 && lines.at(-1) === "") lines.pop();
  return { data: lines.join("\r\n"), cols: term.cols, rows: term.rows };
}

/** How many lines have gone from the top of a terminal's history: the number of its first line now. */
export function trimmedLines(id: string): number {
  return handles.get(id)?.trimmed ?? 0;
}

/**
 * The row the cursor is on (numbered as `TermPosition` rows are), the text of that row before
 * the cursor and after it; none without a screen, or on a program's alternate screen.
 */
export function cursorLine(id: string): { row: number; before: string; after: string } | null {
  const h = handles.get(id);
  const buffer = h?.term?.buffer?.active;
  if (!h || !buffer || buffer.type === "alternate") return null;
  const y = (buffer.baseY ?? 0) + (buffer.cursorY ?? 0);
  const line = buffer.getLine(y);
  if (!line) return null;
  const x = buffer.cursorX ?? 0;
  return { row: h.trimmed + y, before: line.translateToString(false, 0, x), after: line.translateToString(true, x) };
}

/** The visible text of a terminal (tests and agent reads). */
export function screenText(id: string): string {
  const buffer = handles.get(id)?.term?.buffer?.active;
  if (!buffer) return "";
  const lines: string[] = [];
  for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
  return lines.join("\n").replace(/\n+$/, "");
}

/**
 * The text between two places of the history, rows the terminal wrapped joined into
 * their line; `gone` counts the rows that had left the history before they were read.
 * Without an end it runs to the last row written.
 */
export function rangeText(id: string, from: number, to: TermPosition | null): { lines: string[]; gone: number } {
  const h = handles.get(id);
  const buffer = h?.term?.buffer?.active;
  if (!h || !buffer) return { lines: [], gone: 0 };
  const first = h.trimmed;
  const start = Math.max(0, from - first);
  let end: number;
  let endCol: number | null = null;
  if (to) {
    end = Math.min(buffer.length - 1, to.row - first);
    if (end === to.row - first) endCol = to.col;
  } else {
    end = buffer.length - 1;
    while (end >= start && (buffer.getLine(end)?.translateToString(true) ?? "") === "") end--;
  }
  const lines: string[] = [];
  for (let i = start; i <= end; i++) {
    const row = buffer.getLine(i);
    if (!row) break;
    if (i === end && endCol !== null && endCol === 0) break;
    // A row the next one continues keeps its trailing blanks: they are part of the line.
    const continued = i < end && buffer.getLine(i + 1)?.isWrapped === true;
    const text = i === end && endCol !== null ? row.translateToString(true, 0, endCol) : row.translateToString(!continued);
    if (row.isWrapped && lines.length > 0) lines[lines.length - 1] += text;
    else lines.push(text);
  }
  return { lines, gone: Math.max(0, first - from) };
}

/**
 * The screen as a program draws it, row by row from the top: the rows below the history on the
 * main screen, or the alternate screen a full-screen program (an editor, a monitor, a watcher)
 * draws on, whatever part of the history the user has scrolled to. Each row ends with its last
 * cell written and the empty rows at the bottom are left out; empty rows between others stay, so
 * a row's place on the screen is its place in the list. None without a screen.
 */
export function screenRows(id: string): { rows: string[]; alternate: boolean; height: number; width: number } | null {
  const term = handles.get(id)?.term;
  const buffer = term?.buffer?.active;
  if (!term || !buffer) return null;
  const top = buffer.type === "alternate" ? 0 : (buffer.baseY ?? 0);
  const rows: string[] = [];
  for (let i = 0; i < term.rows; i++) rows.push(buffer.getLine(top + i)?.translateToString(true) ?? "");
  while (rows.length > 0 && rows[rows.length - 1] === "") rows.pop();
  return { rows, alternate: buffer.type === "alternate", height: term.rows, width: term.cols };
}

/** The last `rows` lines of `screenText(id)`, read without turning the whole scrollback into text. */
export function screenTail(id: string, rows: number): string {
  const buffer = handles.get(id)?.term?.buffer?.active;
  if (!buffer) return "";
  const line = (i: number) => buffer.getLine(i)?.translateToString(true) ?? "";
  let end = buffer.length;
  while (end > 0 && line(end - 1) === "") end--;
  const lines: string[] = [];
  for (let i = Math.max(0, end - rows); i < end; i++) lines.push(line(i));
  return lines.join("\n");
}

export function disposeTerm(id: string): void {
  const h = handles.get(id);
  if (!h) return;
  handles.delete(id);
  if (lastTyper.get(h.tab) === id) lastTyper.delete(h.tab);
  for (const mid of h.mirrors) {
    disposeTerm(mid);
    parkedScrolls.delete(mid);
  }
  if (h.mirror) {
    handles.get(h.tab)?.mirrors.delete(id);
    if (handles.has(h.tab)) parkedScrolls.set(id, h.term?.scrollOffset?.() ?? 0);
  }
  if (h.resizeTimer) clearTimeout(h.resizeTimer);
  if (h.webgl) h.term?.disableWebgl?.();
  h.webgl = false;
  h.gen += 1;
  h.term?.dispose();
  h.host.remove?.();
  rebalanceWebgl();
}

/** The widget of a handle (tests). */
export function widgetOf(id: string): Widget | null {
  return handles.get(id)?.term ?? null;
}

/**
 * Sets the key the shell's command reports in a tab's terminal must carry (its session was
 * started or taken over with it); null takes none.
 */
export function setMarkKey(id: string, key: string | null): void {
  const h = handles.get(id);
  if (h && !h.mirror) h.markKey = key;
}

/** The key a tab's terminal takes command reports with, or null. */
export function markKeyOf(id: string): string | null {
  return handles.get(id)?.markKey ?? null;
}

export function termIds(): string[] {
  return [...handles.keys()];
}
