/**
 * The terminal view host: owns the terminal widgets of the page, feeds them
 * output with back-pressure, classifies their input and sizes them to their
 * views. The widget library is loaded on first use so the first paint never
 * waits for it.
 */

/** No more than this many characters are handed to a widget and not yet consumed. */
export const HIGH_WATER = 512 * 1024;
/** Below this the backlog drains again. */
export const LOW_WATER = 128 * 1024;
/** Backlog is written in batches of at most this many characters. */
export const WRITE_BATCH = 64 * 1024;
export const FONT_FAMILY = "'JetBrains Mono', ui-monospace, SFMono-Regular, Menlo, Consolas, monospace";
export const FONT_SIZE = 12.5;
export const MIRROR_SEED_ROWS = 5000;
/** The size reported for a terminal that has no widget yet. */
const DEFAULT_SIZE = { cols: 100, rows: 30 };
/** How long settleGrid retries fitting while the view lays itself out. */
const GRID_WAIT = 250;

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
      "\\x1b\\[\\d+;\\d+R", // cursor position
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
  buffer?: { active: { type?: string; length: number; getLine(i: number): { translateToString(trim?: boolean): string } | undefined } };
  parser?: { registerOscHandler(ident: number, cb: (data: string) => boolean): unknown };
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
}

export interface FindOptions {
  caseSensitive: boolean;
  backwards: boolean;
  incremental: boolean;
}

export type WidgetFactory = () => Promise<Widget>;

export interface TermCallbacks {
  input(text: string, kind: InputKind): void;
  title?(title: string): void;
  bell?(): void;
  notify?(text: string): void;
  notifyClose?(): void;
  status?(report: string): void;
  commandEnd?(code: number | null): void;
  mouse?(on: boolean): void;
  resize?(cols: number, rows: number): void;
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
}

const handles = new Map<string, Handle>();
let factory: WidgetFactory = defaultFactory;

/** Replaces how widgets are made (tests). */
export function setWidgetFactory(next: WidgetFactory | null): void {
  factory = next ?? defaultFactory;
}

async function defaultFactory(): Promise<Widget> {
  const [{ Terminal }, { FitAddon }, { SearchAddon }, { Unicode11Addon }] = await Promise.all([
    import("@xterm/xterm"),
    import("@xterm/addon-fit"),
    import("@xterm/addon-search"),
    import("@xterm/addon-unicode11"),
  ]);
  await import("@xterm/xterm/css/xterm.css");
  const scheme = currentScheme();
  const term = new Terminal({
    fontFamily: FONT_FAMILY,
    fontSize: FONT_SIZE,
    lineHeight: 1.25,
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
  const widget = term as unknown as Widget;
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
  for (const h of handles.values()) h.term?.setScheme?.(scheme);
}

/** Finds text in a terminal; answers the match index (0-based, -1 for none) and the number of matches. */
export async function findInTerm(id: string, query: string, options: FindOptions): Promise<{ index: number; count: number }> {
  const term = handles.get(id)?.term;
  return (await term?.find?.(query, options)) ?? { index: -1, count: 0 };
}

export function clearFind(id: string): void {
  handles.get(id)?.term?.clearFind?.();
}

function wire(h: Handle, term: Widget): void {
  const gen = h.gen;
  term.onData((data) => {
    if (h.gen !== gen) return;
    h.cb.input(data, classifyInput(data));
  });
  term.onTitleChange?.((title) => h.cb.title?.(title));
  term.onBell?.(() => h.cb.bell?.());
  const osc = (ident: number, fn: (data: string) => void) =>
    term.parser?.registerOscHandler(ident, (data) => {
      fn(data);
      return true;
    });
  osc(9, (data) => h.cb.notify?.(data));
  osc(777, (data) => {
    const parts = data.split(";");
    if (parts[0] === "notify") h.cb.notify?.(parts.slice(2).join(";") || parts[1] || "");
  });
  osc(99, (data) => {
    const [meta = "", payload = ""] = splitOnce(data, ";");
    if (/(^|:)p=close/.test(meta)) h.cb.notifyClose?.();
    else if (!/(^|:)p=\?/.test(meta)) h.cb.notify?.(payload);
  });
  osc(133, (data) => {
    const m = /^D(?:;(-?\d+))?/.exec(data);
    if (m) h.cb.commandEnd?.(m[1] === undefined ? null : Number(m[1]));
  });
  osc(7501, (data) => h.cb.status?.(data));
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
      fit(h);
      rebalanceWebgl();
    }
    drain(h);
    return term;
  });
  return h.loading;
}

/** The tab's primary terminal, created on first use. */
export function ensureTerm(id: string, cb: TermCallbacks): void {
  const existing = handles.get(id);
  if (existing) {
    existing.cb = cb;
    return;
  }
  const host = typeof document !== "undefined" ? document.createElement("div") : ({} as HTMLElement);
  if (host.classList) {
    host.className = "kivo-term-host";
    host.style.width = "100%";
    host.style.height = "100%";
  }
  const h: Handle = {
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
  };
  handles.set(id, h);
  void load(h);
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
    rebalanceWebgl();
  }
  fit(h);
  // A widget moved into another element keeps stale rows until it is drawn again.
  h.term?.refresh?.(0, Math.max(0, h.term.rows - 1));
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
  const chosen = new Set(webglChoice(all.map((h) => ({ id: h.id, visible: h.visible && h.opened, rank: h.rank, failed: h.webglFailed }))));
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
        }
      });
    } else if (!chosen.has(h.id) && h.webgl) {
      term.disableWebgl?.();
      h.webgl = false;
    }
  }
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

function fit(h: Handle): void {
  const term = h.term;
  if (!term || !h.opened || !h.host.isConnected) return;
  const before = `${term.cols}x${term.rows}`;
  const size = term.fit?.() ?? null;
  if (size) h.size = size;
  else h.size = { cols: term.cols, rows: term.rows };
  if (`${h.size.cols}x${h.size.rows}` !== before) h.cb.resize?.(h.size.cols, h.size.rows);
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
export async function settleGrid(id: string): Promise<{ cols: number; rows: number }> {
  const h = handles.get(id);
  if (!h) return { ...DEFAULT_SIZE };
  await load(h);
  const until = Date.now() + GRID_WAIT;
  while (Date.now() < until && !(h.opened && h.host.isConnected)) await frame();
  fit(h);
  return termSize(id);
}

export function focusTerm(id: string): void {
  handles.get(id)?.term?.focus?.();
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

/** Pastes text as typed input, wrapped when the program asked for bracketed paste. */
export function pasteText(id: string, text: string): void {
  const h = handles.get(id);
  if (!h) return;
  const data = bracketedPaste(id) ? `${ESC}[200~${text}${ESC}[201~` : text.replace(/\r?\n/g, "\r");
  h.cb.input(data, "user");
}

/** The screen and up to `rows` lines of scrollback, with their colours where the widget can say, for a move to another window. */
export function serializeForHandoff(id: string, rows = MIRROR_SEED_ROWS): Promise<{ data: string; cols: number; rows: number } | null> {
  const h = handles.get(id);
  if (!h?.term) return Promise.resolve(null);
  return new Promise((resolve) =>
    afterParsed(id, () => {
      const term = h.term!;
      if (term.serialize) {
        term.serialize(rows).then(
          (data) => resolve({ data, cols: term.cols, rows: term.rows }),
          () => resolve(plainCapture(term, rows)),
        );
        return;
      }
      resolve(plainCapture(term, rows));
    }),
  );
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

/** The visible text of a terminal (tests and agent reads). */
export function screenText(id: string): string {
  const buffer = handles.get(id)?.term?.buffer?.active;
  if (!buffer) return "";
  const lines: string[] = [];
  for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
  return lines.join("\n").replace(/\n+$/, "");
}

export function disposeTerm(id: string): void {
  const h = handles.get(id);
  if (!h) return;
  handles.delete(id);
  if (h.webgl) h.term?.disableWebgl?.();
  h.webgl = false;
  h.gen += 1;
  h.term?.dispose();
  h.host.remove?.();
  rebalanceWebgl();
}

export function termIds(): string[] {
  return [...handles.keys()];
}
