/**
 * The Browser view: one list of tabs with one active tab whose native page lies over the
 * view's page area. It owns the browser's keyboard commands, the toolbar with the address
 * bar, the find bar, and what the interface draws where no native page shows.
 */
import { hook } from "../shell/commands/hooks";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { useContextMenu, type MenuItem } from "../lib/ContextMenu";
import { formatShortcut } from "../lib/shortcut";
import { copyWithToast } from "../shell/clipboard";
import { useSettings } from "../shell/stores/settings";
import { currentViews, useStage } from "../shell/stage";
import { AppColumns, useAppColumn } from "../shell/stage/AppColumns";
import { AppHeader } from "../shell/stage/AppHeader";
import { SearchMenu, TabStrip, type StripItem } from "../shell/stage/views/TabStrip";
import { errorText, toast, useUi } from "../shell/stores/ui";
import { bookmarkPage, openBookmarkManager } from "./BookmarkScreens";
import { BookmarksBar, bookmarksBarOn, bookmarksBarShown } from "./BookmarksBar";
import { clearSiteData, guestSession, newTabSessionMenu, sameSession, sessionDescription, sessionLabel, sessionMenu } from "./sessions";
import { AddressChip, AddressChips } from "./AddressChips";
import { BAR, allLinks, bookmarkForUrl, DEVICE_PRESETS, deviceFrame, findNode, loadBookmarks, useBookmarks } from "./bookmarks";
import { showDownload } from "./downloads";
import { openHistoryPanel } from "./HistoryPanel";
import { browserApi, hostOf, type Profile, type SessionSpec, type TabInfo } from "./api";
import { startBrowserBackground } from "./background";
import { countOfferDay } from "./defaultOffer";
import { ChooseSearchEngineDialog } from "./ChooseSearchEngineDialog";
import { ConsolePanel } from "./ConsolePanel";
import { docKindOf, JsonView, JSON_FILTER } from "./JsonView";
import { CrashPanel, ErrorPanel, PageCover, Placeholder, PreviewPanel, StartPage } from "./PageContent";
import { choicePatch, engineChoice, type EngineChoice } from "./searchEngines";
import {
  activeOf,
  closeOtherTabs,
  closeTab,
  closeTabsToRight,
  duplicateTab,
  moveTabToView,
  openTab,
  pinTab,
  wakeTab,
  logNavigation,
  registerViewCommands,
  reopenClosedId,
  reopenClosedTab,
  revealTab,
  selectTab,
  setDevice,
  showLoading,
  sleepTabs,
  tabsInOtherWorkspaces,
  tabTitle,
  useBrowser,
  viewStateOf,
  workspaceProfile,
  workspaceSession,
  type ViewTab,
} from "./store";
import { DownloadsButton } from "./DownloadsButton";
import { MediaButtons } from "./MediaButtons";
import { GROUP_HEX, nthTab, visibleTabs, type TabGroup } from "./groups";
import { GroupChip, GroupHeader, groupMenuItems, tabGroupItems } from "./TabGroupsUi";
import { BrowserIcon } from "./icons";
import { buildSuggestions, engineName, inlineApplies, keywordsOf, type Suggestion } from "./suggest";
import { useNativeSurface } from "./surface";
import { usePageTools } from "./PageTools";
import { actionError, keepSiteAwake, memoryTooltip, memoryPrefsOf, readMemory, refreshMemorySoon, siteMatches, siteOf, sleptWords, useMemory, useMemoryLine, type MemoryReport } from "./memory";
import { openInBrowser } from "./links";
import { openBrowserSetup } from "./BrowserSetup";
import { AgentMark, ColumnModeToggle, DialogMark, SessionBadge, TabPreview, type ColumnMode } from "./ColumnPreview";
import { tabDrag } from "./tabDrag";
import { iconAddress, TabFavicon, TabIcon } from "./Favicon";
import { PageDialog } from "./PageDialog";

export { iconAddress };

// Whether kivo is the system's default browser, read once; until it is known the menus treat it as not.
let defaultBrowser: boolean | null = null;
function readDefaultBrowser(): void {
  if (defaultBrowser !== null) return;
  defaultBrowser = false;
  browserApi().defaultStatus().then(
    (r) => (defaultBrowser = r?.isDefault === true),
    () => undefined,
  );
}
const openInSystem = (url: string) => void openInBrowser(url, "system", undefined, "browser").catch((f: unknown) => toast(errorText(f), "error"));
const sleepWithToast = (ids: string[]) => void sleepTabs(ids).then((r) => toast(sleptWords(r), "info"));
function useMemoryInTooltips(): boolean {
  return useSettings((s) => memoryPrefsOf((s.settings as { browser?: unknown }).browser).memoryInTooltips);
}
/** A tab's tooltip: the title (after "Pinned · " when pinned), the address, the session, and the memory line when shown. */
/** A column item's tooltip: the title, the address and the memory line when shown (its
 *  section's header already names the session). */
export function columnTooltipOf(title: string, url: string, memory: string | null): string {
  return [title, url, ...(memory ? [memory] : [])].join("\n");
}
export function tooltipOf(tab: { pinned?: boolean; session: SessionSpec }, title: string, url: string, profiles: readonly Profile[], memory: string | null, group?: TabGroup): string {
  const lines = [`${tab.pinned ? "Pinned · " : ""}${group ? `${group.name || "Group"} · ` : ""}${title}`, url, `${sessionLabel(tab.session, profiles)} — ${sessionDescription(tab.session)}`];
  if (memory) lines.push(memory);
  return lines.join("\n");
}

export const ZOOM_STEPS = [0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2];
export const FIND_STEP_EVENT = "kivo:find-step";
const NARROW_PX = 520;

/** The zoom one step in or out from `zoom`. */
export function zoomStep(zoom: number, dir: 1 | -1): number {
  const z = zoom > ZOOM_STEPS[ZOOM_STEPS.length - 1] ? 1 : zoom;
  let i = ZOOM_STEPS.findIndex((s) => s >= z - 0.001);
  if (i < 0) i = ZOOM_STEPS.length - 1;
  return ZOOM_STEPS[Math.max(0, Math.min(ZOOM_STEPS.length - 1, i + dir))];
}

interface InlineCompletion {
  text: string;
  url: string;
}

interface HistoryItem {
  url: string;
  title: string;
}

const mac = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);

/** The view command a key press stands for, or null. */
export function commandOfKey(e: { code: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }, isMac = mac): string | null {
  const primary = isMac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  const { code, altKey: alt, shiftKey: shift } = e;
  if (e.ctrlKey && !e.metaKey && !alt && code === "Tab") return shift ? "prev-tab" : "next-tab";
  const digit = /^Digit([1-9])$/.exec(code);
  if (digit && !shift && !e.metaKey && (isMac ? e.ctrlKey && !alt : alt && !e.ctrlKey)) return `tab-${digit[1]}`;
  if (!primary) return null;
  if (alt) {
    if (!shift && code === "KeyI") return "devtools";
    if (!shift && code === "KeyR") return "reader";
    if (shift && code === "KeyC") return "copy-markdown";
    if (shift && code === "KeyB") return "bookmarks-manager";
    return null;
  }
  if (code === "Equal" || code === "NumpadAdd") return "zoom-in";
  if (code === "Minus" || code === "NumpadSubtract") return "zoom-out";
  if (shift) {
    const m: Record<string, string> = { KeyT: "reopen-tab", KeyR: "hard-reload", KeyG: "find-prev", KeyI: "devtools", KeyA: "tab-search", KeyC: "copy-url", KeyB: "bookmarks-bar", BracketRight: "next-tab", BracketLeft: "prev-tab" };
    return m[code] ?? null;
  }
  const m: Record<string, string> = {
    KeyL: "focus-address",
    KeyT: "new-tab",
    KeyW: "close-tab",
    KeyR: "reload",
    KeyF: "find",
    KeyG: "find-next",
    BracketLeft: "back",
    BracketRight: "forward",
    KeyP: "print",
    KeyU: "view-source",
    KeyS: "save-page",
    Digit0: "zoom-reset",
    Numpad0: "zoom-reset",
    KeyY: "history",
    KeyD: "bookmark",
  };
  return m[code] ?? null;
}

/** The Browser views of the current workspace. */
function browserViewsHere(): string[] {
  return currentViews(useStage.getState())
    .filter((v) => v.app === "browser")
    .map((v) => v.id);
}

/** Whether typed text reads as an address rather than words to search for. */
export function looksLikeAddress(input: string): boolean {
  const t = input.trim();
  if (/\s/.test(t)) return /^[a-z][a-z0-9+.-]*:\/\//i.test(t);
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(t) || /^about:/i.test(t)) return true;
  if (/^(localhost|\[[0-9a-f:.]+\])(:\d+)?(\/|$)/i.test(t)) return true;
  if (/^\d{1,3}(\.\d{1,3}){3}(:\d+)?(\/|\?|#|$)/.test(t)) return true;
  return /^([a-z0-9-]+\.)+[a-z][a-z0-9-]{1,62}\.?(:\d+)?(\/|\?|#|$)/i.test(t);
}

/** The parts of an address shown while the field is idle. */
export function addressParts(url: string): { host: string; rest: string; mark: "https" | "http" | "local" | null } | null {
  if (!url || url === "about:blank") return null;
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return { host: url, rest: "", mark: null };
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") return { host: url, rest: "", mark: null };
  const h = u.hostname;
  const local = h === "localhost" || /^127\.\d+\.\d+\.\d+$/.test(h) || h === "[::1]" || h === "0.0.0.0" || /\.(localhost|test|local)$/.test(h);
  const rest = (u.pathname === "/" ? "" : u.pathname) + u.search + u.hash;
  return { host: u.host, rest, mark: u.protocol === "https:" ? "https" : local ? "local" : "http" };
}

function useViewState(viewId: string) {
  useStage((s) => s.views[viewId]?.state);
  return viewStateOf(viewId);
}

/* ---------- find bar ---------- */

/** The match a step lands on, counted from 1 and wrapping at both ends. A place beyond the count
 *  (matches left the page) counts from the last match; none yet counts from before the first. */
/** Picks a colour on screen and puts it on the clipboard; a picker that fails says why. */
export async function pickColour(): Promise<void> {
  let colour: string;
  try {
    colour = await browserApi().pickColor();
  } catch (failure) {
    toast(errorText(failure), "error");
    return;
  }
  await copyWithToast(colour, `${colour} copied`);
}

export function stepMatch(current: number, count: number, backwards: boolean): number {
  if (current < 1) return backwards ? count : 1;
  const c = Math.min(current, count);
  return backwards ? ((((c - 2) % count) + count) % count) + 1 : (c % count) + 1;
}

function FindBar({ tab, onClose }: { tab: string; onClose: () => void }) {
  const [text, setText] = useState("");
  const [count, setCount] = useState<number | null>(null);
  const [current, setCurrent] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const seq = useRef(0);
  useEffect(() => input.current?.focus(), []);
  const search = useCallback(
    (q: string) => {
      const n = ++seq.current;
      if (!q) {
        setCount(null);
        return;
      }
      browserApi()
        .find(tab, q, false)
        .then(
          (r) => {
            if (n !== seq.current) return;
            setCount(r.count);
            setCurrent(r.count > 0 ? 1 : 0);
          },
          () => n === seq.current && setCount(0),
        );
    },
    [tab],
  );
  // A step is a find of its own: the page may have gained or lost matches since the last answer
  // (it changes under the bar), so the count is the step's answer, and a page that had none may
  // have some now. A new search started meanwhile wins over the step's answer.
  const step = useCallback(
    (backwards: boolean) => {
      if (!text) return;
      const n = seq.current;
      browserApi()
        .find(tab, text, backwards)
        .then(
          (r) => {
            if (n !== seq.current) return;
            setCount(r.count);
            setCurrent((c) => (r.count > 0 ? stepMatch(c, r.count, backwards) : 0));
          },
          () => n === seq.current && setCount(0),
        );
    },
    [tab, text],
  );
  useEffect(() => {
    const on = (e: Event) => {
      const d = (e as CustomEvent<{ tab?: string; backwards?: boolean }>).detail;
      if (d?.tab !== tab) return;
      input.current?.focus();
      step(!!d.backwards);
    };
    window.addEventListener(FIND_STEP_EVENT, on);
    return () => window.removeEventListener(FIND_STEP_EVENT, on);
  }, [tab, step]);
  const close = () => {
    void browserApi().find(tab, "", false).catch(() => undefined);
    onClose();
  };
  const none = text !== "" && count === 0;
  return (
    <div data-browser-find="" className="flex items-center gap-2 border-b border-line bg-app px-2 py-1">
      <input
        ref={input}
        value={text}
        aria-label="Find in page"
        placeholder="Find in page"
        onChange={(e) => {
          setText(e.target.value);
          search(e.target.value);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            step(e.shiftKey);
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            close();
          } else if ((mac ? e.metaKey : e.ctrlKey) && e.code === "KeyG") {
            e.preventDefault();
            e.stopPropagation();
            step(e.shiftKey);
          }
        }}
        className={`h-6 w-64 rounded border bg-app px-2 text-[13px] ${none ? "border-danger text-danger" : "border-line"}`}
      />
      <span data-browser-find-status="" className="min-w-[5rem] text-[12px] text-muted">
        {text === "" || count === null ? "" : count === 0 ? "No matches" : `${current} of ${count}`}
      </span>
      <button type="button" aria-label="Previous match" title={formatShortcut("Previous match (⇧⌘G)")} disabled={!text} onClick={() => step(true)} className="rounded px-1 text-muted hover:bg-hover disabled:opacity-40">
        ↑
      </button>
      <button type="button" aria-label="Next match" title={formatShortcut("Next match (⌘G)")} disabled={!text} onClick={() => step(false)} className="rounded px-1 text-muted hover:bg-hover disabled:opacity-40">
        ↓
      </button>
      <span className="flex-1" />
      <button type="button" aria-label="Close find" title="Close find (Esc)" onClick={close} className="rounded px-1 text-muted hover:bg-hover">
        ✕
      </button>
    </div>
  );
}

/* ---------- address bar ---------- */

const typedByTab = new Map<string, string>();
/** How long the field keeps a sent address once the command has answered without the tab's
 *  record naming a new address yet. */
const SENT_GRACE_MS = 400;

/** Where an address bar's suggestion list is placed: a box of no size at the window's corner,
 *  kept in the document while the bar is. The engine lays out and draws the whole window again
 *  when a positioned box whose containing block is the window leaves the document, so a list
 *  fixed to the window cost a whole-window frame on Enter, which closes it while the load
 *  starts. This box contains its list's layout, so the list going draws only the list's own
 *  rectangle. It lies at the document's top level, so no view's clipping cuts the list off. */
function SuggestionLayer({ children }: { children: React.ReactNode }) {
  return createPortal(
    <div data-browser-suggestion-layer="" style={{ position: "fixed", left: 0, top: 0, width: 0, height: 0, contain: "layout style", zIndex: 50 }}>
      {children}
    </div>,
    document.body,
  );
}

/** What a suggestion row writes after its title: the address, unless the title says it already. */
export function suggestionAddress(s: Suggestion): string | null {
  if (s.kind === "keyword") return s.detail ?? null;
  if (s.kind === "search" || !s.value) return null;
  const bare = s.value.replace(/^https?:\/\//, "");
  if (bare === s.title || s.value === s.title) return null;
  return s.title === hostOf(s.value) ? s.value : bare;
}

function SuggestionList({ items, highlight, anchor, onPick, onHover, onRemove, iconSession }: { items: Suggestion[]; highlight: number; anchor: HTMLElement | null; onPick: (s: Suggestion) => void; onHover: (i: number) => void; onRemove: (s: Suggestion) => void; iconSession: SessionSpec | null }) {
  const r = anchor?.getBoundingClientRect();
  if (!r || items.length === 0) return null;
  // The layer lies at the window's corner, so its coordinates are the window's.
  return (
    <div
      role="listbox"
      aria-label="Suggestions"
      data-native-overlay="clip"
      data-browser-suggestions=""
      style={{ position: "absolute", left: r.left, top: r.bottom + 4, width: Math.max(320, r.width), maxHeight: "60vh" }}
      className="overflow-auto rounded-md border border-line bg-raised py-1 shadow-lg"
    >
      {items.map((s, i) => {
        const address = suggestionAddress(s);
        return (
          <div
            key={s.id}
            role="option"
            aria-selected={i === highlight}
            data-suggestion-kind={s.kind}
            onMouseMove={() => onHover(i)}
            onMouseDown={(e) => {
              e.preventDefault();
              onPick(s);
            }}
            className={`group flex cursor-default items-center gap-2 px-3 py-1 text-[13px] ${i === highlight ? "bg-hover" : ""}`}
          >
            <span className="flex w-4 shrink-0 justify-center text-faint">
              {s.kind === "search" ? (
                <BrowserIcon name="search" size={13} />
              ) : (
                <TabIcon url={s.icon ?? s.value} session={iconSession} />
              )}
            </span>
            {s.kind === "bookmark" && (
              <span aria-label="Bookmark" className="shrink-0 text-accent">
                <BrowserIcon name="star" size={12} />
              </span>
            )}
            <span className="min-w-0 truncate text-fg">{s.title}</span>
            {address && <span className="min-w-0 truncate text-[12px] text-faint">{address}</span>}
            <span className="flex-1" />
            {s.kind === "tab" && <span className="shrink-0 rounded bg-hover px-1.5 text-[11px] text-muted">Switch to tab</span>}
            {s.kind === "history" && (
              <button
                type="button"
                aria-label={`Remove ${s.title} from history`}
                title={formatShortcut("Remove from history (⇧⌫)")}
                onMouseDown={(e) => {
                  e.preventDefault();
                  e.stopPropagation();
                  onRemove(s);
                }}
                className={`shrink-0 rounded px-0.5 text-faint hover:bg-line hover:text-fg ${i === highlight ? "" : "opacity-0 group-hover:opacity-100 focus-ring:opacity-100"}`}
              >
                <BrowserIcon name="close" size={12} />
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}

/** A page as a Markdown link: brackets and backslashes in the title escaped (a blank title
 *  gives the address), the address safe inside the parentheses. */
export function markdownLink(title: string, url: string): string {
  const text = (title.trim() || url).replace(/[[\]\\]/g, (c) => `\\${c}`);
  return `[${text}](${url.replace(/\)/g, "%29").replace(/ /g, "%20")})`;
}

/** The session button at the start of the address box: the tab's session, and its menu. */
function SessionButton({ session, narrow, onMenu }: { session: SessionSpec; narrow: boolean; onMenu: (e: React.MouseEvent<HTMLButtonElement>) => void }) {
  const profiles = useBrowser((s) => s.profiles);
  const label = sessionLabel(session, profiles);
  return (
    <button
      type="button"
      data-browser-session=""
      aria-label={`Session: ${label}`}
      title={`${label} — ${sessionDescription(session)}\nOpen this page in another session, clear its data…`}
      onClick={onMenu}
      className="flex h-5 shrink-0 items-center gap-1 rounded px-1 text-[11px] text-muted hover:bg-hover"
    >
      {/* The badge the tabs show (a mask for clean tabs, people for guests); the button's own tooltip stays over it. */}
      <span aria-hidden className="pointer-events-none inline-flex">
        <SessionBadge session={session} profiles={profiles} size="xs" />
      </span>
      {!narrow && <span className="max-w-[120px] truncate">{label}</span>}
      <span aria-hidden>▾</span>
    </button>
  );
}

/**
 * The browser settings from one of the view's menus: the view holds the keys as Settings opens,
 * so Settings takes the keyboard from there and, closed, gives it back to this view.
 */
function openBrowserSettings(view: HTMLElement | null): void {
  window.setTimeout(() => {
    view?.focus({ preventScroll: true });
    void import("../shell/commands/registry").then((m) => m.openSettings("browser" as never, { keys: true }));
  }, 0);
}

function AddressBar({ tab, entry, inputRef, onNavigate, onLeave, suggest, onPick, narrow, onSessionMenu, device, onDeviceReset, bookmarked, onBookmark }: { tab: TabInfo | null; entry: ViewTab | null; inputRef: React.RefObject<HTMLInputElement | null>; onNavigate: (input: string) => Promise<void>; onLeave: () => void; suggest: (typed: string, engine: string[], history: HistoryItem[], inline: InlineCompletion | null) => Suggestion[]; onPick: (s: Suggestion) => void; narrow: boolean; onSessionMenu: (e: React.MouseEvent<HTMLButtonElement>, session: SessionSpec) => void; device: string | null; onDeviceReset: () => void; bookmarked: boolean; onBookmark: () => void }) {
  const session = tab?.session ?? entry?.session ?? null;
  const id = entry?.id ?? "";
  const url = tab?.url ?? entry?.url ?? "";
  const [typed, setTyped] = useState<string | null>(typedByTab.get(id) ?? null);
  // The address the tab showed when Enter sent the typed text: the field keeps that text until the
  // tab's record names another address, so it never shows the old address again while the load
  // starts, and the field is not drawn again in the frame of the key press.
  const sent = useRef<{ from: string; timer: number } | null>(null);
  const dropSent = () => {
    if (sent.current) window.clearTimeout(sent.current.timer);
    sent.current = null;
  };
  const [focused, setFocused] = useState(false);
  // The click that focused the field selects all of it, unless it selected something itself.
  const clickFocus = useRef(false);
  const [listOpen, setListOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const [engineSuggestions, setEngineSuggestions] = useState<{ for: string; items: string[] }>({ for: "", items: [] });
  const typedNow = typed ?? "";
  useEffect(() => {
    const t = typedNow.trim();
    if (!t || looksLikeAddress(t) || tab?.session.kind === "clean") return;
    const timer = window.setTimeout(() => {
      void browserApi()
        .searchSuggest(t)
        .then((items) => setEngineSuggestions({ for: t, items }), () => undefined);
    }, 150);
    return () => window.clearTimeout(timer);
  }, [typedNow, tab?.session.kind]);
  // The profile's own history for what is typed; clean tabs keep none.
  const [historyItems, setHistoryItems] = useState<{ for: string; items: HistoryItem[]; inline: InlineCompletion | null }>({ for: "", items: [], inline: null });
  // Off after an edit that deleted text, and after a completion was taken, until the next insertion.
  const [inlineOn, setInlineOn] = useState(true);
  // Asked for any typed text, the list open or not, so the completion is there when the list
  // opens; keyed on plain values, so the load's tab records (a new session object every time)
  // after Enter do not ask again while the field keeps the sent text.
  const sessionKind = tab?.session.kind ?? null;
  // The tab's own profile; other sessions suggest from the workspace's profile.
  const historyProfile = tab?.session.kind === "profile" ? tab.session.id : workspaceProfile();
  // Counts removals from the history, so that the list is asked for again after one.
  const [removed, setRemoved] = useState(0);
  const removeFromHistory = (s: Suggestion) => {
    void browserApi()
      .historyDelete(historyProfile, { urls: [s.value] })
      .catch(() => undefined)
      .then(() => setRemoved((n) => n + 1));
  };
  useEffect(() => {
    const t = typedNow.trim();
    if (!t) return;
    let stale = false;
    void browserApi().historySuggest(historyProfile, t, 8).then(
      (r) => !stale && setHistoryItems({ for: t, items: r.items, inline: r.inline ?? null }),
      () => undefined,
    );
    return () => {
      stale = true;
    };
  }, [typedNow, sessionKind, historyProfile, removed]);
  const fresh = historyItems.for === typedNow.trim();
  const inline = focused && inlineOn && fresh && inlineApplies(typedNow, historyItems.inline) ? historyItems.inline : null;
  const items =
    focused && listOpen && typedNow.trim()
      ? suggest(typedNow, engineSuggestions.for === typedNow.trim() ? engineSuggestions.items : [], fresh ? historyItems.items : [], inline)
      : [];
  // The completion's rest is written after the typed text and selected, so typing on replaces it.
  useLayoutEffect(() => {
    const el = inputRef.current;
    if (!inline || !el || document.activeElement !== el) return;
    el.setSelectionRange(typedNow.length, inline.text.length, "backward");
  }, [inline, typedNow, inputRef]);
  const takeInline = () => {
    if (!inline) return false;
    setTyped(inline.text);
    typedByTab.set(id, inline.text);
    setInlineOn(false);
    requestAnimationFrame(() => inputRef.current?.setSelectionRange(inline.text.length, inline.text.length));
    return true;
  };
  const pick = (sug: Suggestion) => {
    if (sug.fill !== undefined) {
      setTyped(sug.fill);
      typedByTab.set(id, sug.fill);
      return;
    }
    typedByTab.delete(id);
    setTyped(null);
    setListOpen(false);
    setHighlight(-1);
    onPick(sug);
  };
  useEffect(() => {
    dropSent();
    setTyped(typedByTab.get(id) ?? null);
  }, [id]);
  useEffect(() => {
    if (sent.current && sent.current.from !== url) {
      dropSent();
      setTyped(null);
      return;
    }
    if (document.activeElement !== inputRef.current) {
      typedByTab.delete(id);
      setTyped(null);
    }
  }, [url, id, inputRef]);
  useEffect(() => dropSent, []);
  const value = inline ? typedNow + inline.text.slice(typedNow.length) : (typed ?? (url === "about:blank" ? "" : url));
  const parts = addressParts(url);
  const showParts = !focused && typed === null && parts && parts.mark !== null;
  const mark = parts?.mark;
  return (
    <div className="relative flex h-7 min-w-0 flex-1 items-center gap-1 rounded-md border border-line bg-app px-2 focus-within:border-accent">
      {session && <SessionButton session={session} narrow={narrow} onMenu={(e) => onSessionMenu(e, session)} />}
      <span aria-label={mark === "http" ? "Not secure" : undefined} title={mark === "http" ? "Not secure" : undefined} className="flex shrink-0 items-center text-faint">
        <BrowserIcon name={mark === "https" ? "lock" : mark === "http" ? "warning" : "globe"} size={13} />
      </span>
      <div className="relative flex h-full min-w-0 flex-1 items-center">
      <input
        ref={inputRef}
        role="combobox"
        aria-expanded={false}
        aria-label="Address"
        data-browser-address=""
        placeholder="Search or enter address — localhost:3000"
        spellCheck={false}
        autoComplete="off"
        value={value}
        onFocus={(e) => {
          setFocused(true);
          e.currentTarget.select();
        }}
        onMouseDown={(e) => {
          clickFocus.current = document.activeElement !== e.currentTarget;
        }}
        onMouseUp={(e) => {
          const el = e.currentTarget;
          // The click that focused the field: a caret, or the whole text its focus selected
          // (which the engine's own release would collapse to a caret), ends as everything
          // selected; a drag that chose part of the text keeps that part.
          const whole = el.selectionStart === 0 && el.selectionEnd === el.value.length;
          if (clickFocus.current && (el.selectionStart === el.selectionEnd || whole)) {
            e.preventDefault();
            el.select();
          }
          clickFocus.current = false;
        }}
        onBlur={() => {
          setFocused(false);
          setListOpen(false);
        }}
        onChange={(e) => {
          dropSent();
          const kind = (e.nativeEvent as InputEvent).inputType ?? "";
          setInlineOn(!kind.startsWith("delete"));
          setTyped(e.target.value);
          typedByTab.set(id, e.target.value);
          setListOpen(true);
          setHighlight(-1);
        }}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            dropSent();
            typedByTab.delete(id);
            setTyped(null);
            setListOpen(false);
            onLeave();
          } else if ((e.key === "Backspace" || e.key === "Delete") && e.shiftKey && items[highlight]?.deletable) {
            e.preventDefault();
            removeFromHistory(items[highlight]);
          } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            if (!listOpen) {
              if (typedNow.trim()) setListOpen(true);
              return;
            }
            const n = items.length;
            if (n) setHighlight((h) => (e.key === "ArrowDown" ? (h + 1) % n : h < 0 ? n - 1 : (h - 1 + n) % n));
          } else if (e.key === "Tab" && !e.shiftKey) {
            const bare = items.find((x) => x.fill !== undefined);
            if (bare && bare.fill!.trim().toLowerCase() === typedNow.trim().toLowerCase()) {
              e.preventDefault();
              pick(bare);
              setInlineOn(false);
            } else if (takeInline()) e.preventDefault();
          } else if ((e.key === "ArrowRight" || e.key === "End") && inline && !e.shiftKey && e.currentTarget.selectionEnd === e.currentTarget.value.length) {
            e.preventDefault();
            takeInline();
          } else if (e.key === "Enter" && items[highlight]) {
            e.preventDefault();
            const chosen = items[highlight];
            pick(chosen);
            if (chosen.fill === undefined) onLeave();
          } else if (e.key === "Enter") {
            e.preventDefault();
            const text = e.currentTarget.value.trim();
            // The navigation leaves before the field and the list are drawn again, so the
            // back end starts loading while the interface repaints.
            const going = text ? onNavigate(text) : null;
            setListOpen(false);
            onLeave();
            if (!going) return;
            typedByTab.delete(id);
            // The typed text stays until the tab's record names the new address (above). A load
            // of the address already shown, or a refused one, names none: once the command has
            // answered and a record had time to arrive, the field shows the tab's address again.
            dropSent();
            const from = url;
            const mark = { from, timer: 0 };
            sent.current = mark;
            void going.finally(() => {
              if (sent.current !== mark) return;
              mark.timer = window.setTimeout(() => {
                if (sent.current !== mark) return;
                sent.current = null;
                setTyped(null);
              }, SENT_GRACE_MS);
            });
          }
        }}
        // The box around the field shows the focus; the field itself draws no ring. Its size
        // comes from the toolbar row, never from its text, so a new address (a tab's record, a
        // switch of tabs) lays out and redraws the field alone, not the whole view below it.
        style={{ outline: "none", contain: "strict" }}
        className={`h-full min-w-0 flex-1 bg-transparent text-[13px] ${showParts ? "text-transparent" : ""}`}
      />
      {showParts && parts && (
        <span aria-hidden className="pointer-events-none absolute inset-x-0 truncate text-[13px]">
          <span className="text-fg">{parts.host}</span>
          <span className="text-faint">{parts.rest}</span>
        </span>
      )}
      </div>
      {/* The star stands beside the host display, and on a file page, which has no host, on its own. */}
      {!focused && typed === null && tab && (showParts || /^file:/.test(tab.url)) && /^(https?|file):/.test(tab.url) && (
        <button
          type="button"
          data-browser-bookmark-star=""
          aria-pressed={bookmarked}
          title={formatShortcut(bookmarked ? "Edit bookmark (⌘D)" : "Bookmark this page (⌘D)")}
          onClick={onBookmark}
          className={`flex shrink-0 items-center rounded px-0.5 hover:bg-hover ${bookmarked ? "text-accent" : "text-faint"}`}
        >
          <BrowserIcon name="star" size={13} />
        </button>
      )}
      <SuggestionLayer>{items.length > 0 && <SuggestionList items={items} highlight={highlight} anchor={inputRef.current?.parentElement ?? null} onPick={pick} onHover={setHighlight} onRemove={removeFromHistory} iconSession={session} />}</SuggestionLayer>
      {tab && Math.abs(tab.zoom - 1) > 0.001 && (
        <AddressChip keysTo={() => inputRef.current} data-browser-zoom-chip="" title={formatShortcut("Zoom — reset (⌘0)")} onClick={() => void browserApi().zoom(tab.id, 1).catch(() => undefined)} className="shrink-0 rounded px-1 text-[11px] text-muted hover:bg-hover">
          {Math.round(tab.zoom * 100)}%
        </AddressChip>
      )}
      <AddressChips tab={tab?.id ?? null} emulation={tab?.emulation} device={device} onDeviceReset={onDeviceReset} keysTo={() => inputRef.current} />
    </div>
  );
}

type StripEntry = { chip: TabGroup; count: number; tab?: undefined; group?: undefined } | { chip?: undefined; count?: undefined; tab: ViewTab; group?: TabGroup };

/** The strip's items in order: each group's chip before its first tab, a collapsed group's tabs left out. */
export function stripItems(tabs: readonly ViewTab[], groups: readonly TabGroup[]): StripEntry[] {
  const out: StripEntry[] = [];
  const seen = new Set<string>();
  for (const t of tabs) {
    const g = t.group ? groups.find((x) => x.id === t.group) : undefined;
    if (g && !seen.has(g.id)) {
      seen.add(g.id);
      out.push({ chip: g, count: tabs.filter((x) => x.group === g.id).length });
    }
    if (!g?.collapsed) out.push({ tab: t, group: g });
  }
  return out;
}

/**
 * After a tab closed from the keyboard (or from its close button, which held the keyboard),
 * the keys stay in the view: on the tab that is active now in the strip or column, else on the
 * view itself. The element that had them is gone, and the window's body would leave the view's
 * keys (Delete again, Ctrl+Shift+T) with nobody.
 */
function keysAfterClose(from: HTMLElement): void {
  const root = from.closest<HTMLElement>("[data-browser-view]");
  if (!root) return;
  requestAnimationFrame(() => {
    const now = document.activeElement;
    if (!root.isConnected || (now && now !== document.body && now.isConnected)) return;
    const next = root.querySelector<HTMLElement>('[data-strip-tab][aria-selected="true"], [data-column-tab][aria-current="true"]');
    (next ?? root).focus({ preventScroll: true });
  });
}

/** A tab item's title and what follows it: media buttons, the tab's marks and the close button (always shown, or on hover). */
function TabItemEnd({ viewId, id, title, info, closeAlways, marks }: { viewId: string; id: string; title: string; info: TabInfo | undefined; closeAlways: boolean; marks?: React.ReactNode }) {
  return (
    <>
      <span className={`min-w-0 flex-1 truncate ${!info || info.asleep ? "opacity-60" : ""}`}>{title}</span>
      <MediaButtons tab={info} />
      {marks}
      <button
        type="button"
        aria-label={`Close ${title}`}
        onClick={(e) => {
          e.stopPropagation();
          const held = document.activeElement === e.currentTarget;
          void closeTab(viewId, id);
          if (held) keysAfterClose(e.currentTarget);
        }}
        className={`shrink-0 rounded px-0.5 text-faint hover:bg-line hover:text-fg ${closeAlways ? "" : "opacity-0 group-hover:opacity-100 group-focus-ring:opacity-100 focus-ring:opacity-100"}`}
      >
        <BrowserIcon name="close" size={12} />
      </button>
    </>
  );
}

/** From this many tabs on, the strip's tabs out of sight skip their styling, layout and drawing
 *  (the browser keeps their boxes at their size), so a switch costs about the same with 300 tabs
 *  as with 5. */
const STRIP_SKIP_FROM = 16;

/** One tab of the strip; unchanged tabs are not drawn again when another one changes. */
const StripTab = memo(function StripTab({ viewId, entry: t, info, active, onMenu, group, many }: { viewId: string; entry: ViewTab; info: TabInfo | undefined; active: boolean; onMenu: (e: React.MouseEvent, t: ViewTab) => void; group?: TabGroup; many?: boolean }) {
  const title = tabTitle(info ?? t);
  const memory = useMemoryLine(t.id, useMemoryInTooltips());
  const profiles = useBrowser((s) => s.profiles);
  const session = info?.session ?? t.session;
  const pinned = !!t.pinned;
  const icon = <TabFavicon url={info?.url ?? t.url} favicon={info?.favicon} session={session} loading={info?.loading} asleep={!info || !!info.asleep} />;
  return (
    <div
      role="tab"
      data-strip-tab={t.id}
      data-browser-tab={t.id}
      data-pinned={pinned ? "" : undefined}
      aria-selected={active}
      aria-label={pinned ? `${title} (pinned)` : undefined}
      tabIndex={active ? 0 : -1}
      title={tooltipOf(t, title, info?.url ?? t.url, profiles, memory, group)}
      onMouseEnter={() => refreshMemorySoon()}
      onClick={() => selectTab(viewId, t.id)}
      onAuxClick={(e) => {
        if (e.button !== 1) return;
        const held = e.currentTarget.contains(document.activeElement);
        void closeTab(viewId, t.id);
        if (held) keysAfterClose(e.currentTarget);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") selectTab(viewId, t.id);
        else if (e.key === "Delete" || e.key === "Backspace") {
          void closeTab(viewId, t.id);
          keysAfterClose(e.currentTarget);
        }
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(e, t);
      }}
      {...tabDrag(viewId, t.id, info?.url ?? t.url)}
      style={{
        ...(group ? { boxShadow: `inset 0 -2px 0 ${GROUP_HEX[group.color]}` } : {}),
        // A wide tab's box does not depend on what it holds, so a change inside one lays out that
        // tab alone, not the whole row. A few tabs at least keep their drawing to themselves: a
        // new title or loading mark then draws that tab again, not a large part of the window.
        ...(many ? (pinned ? { contentVisibility: "auto", containIntrinsicSize: "auto 32px auto 28px" } : { contentVisibility: "auto", contain: "strict", containIntrinsicSize: "184px 28px" }) : { contain: "paint" }),
      }}
      className={`group flex h-7 shrink-0 cursor-default items-center gap-1.5 rounded-md px-2 text-[12px] ${pinned ? "min-w-[32px] justify-center" : "w-[184px]"} ${active ? "bg-hover text-fg" : "text-muted hover:bg-hover/60"}`}
    >
      {icon}
      {pinned ? (
        <>
          <MediaButtons tab={info} />
          <DialogMark info={info} active={active} />
        </>
      ) : (
        <TabItemEnd
          viewId={viewId}
          id={t.id}
          title={title}
          info={info}
          closeAlways={active}
          marks={
            <>
              <DialogMark info={info} active={active} />
              <AgentMark info={info} />
              {!sameSession(session, workspaceSession()) && <SessionBadge session={session} profiles={profiles} size="xs" />}
            </>
          }
        />
      )}
    </div>
  );
});

/** The vertical tab column: the view's tabs as a list beside the page. */
/** What an agent does in the tab, with the user's say over it: take the tab over, let the agent continue, answer a hand-off. */
export function AgentBar({ tab }: { tab: TabInfo }) {
  const a = tab.agent;
  const [stepsOpen, setStepsOpen] = useState(false);
  // The agent's last word stays a moment after it let go of the tab.
  const [parting, setParting] = useState<string | null>(null);
  const was = useRef<{ tab: string; working: boolean }>({ tab: tab.id, working: false });
  const working = !!a && (a.active || a.paused);
  useEffect(() => {
    const before = was.current;
    was.current = { tab: tab.id, working };
    if (before.tab !== tab.id) {
      setParting(null);
      return;
    }
    if (before.working && !working && a?.last) {
      setParting(a.last);
      const t = setTimeout(() => setParting(null), 4000);
      return () => clearTimeout(t);
    }
    if (working) setParting(null);
  }, [tab.id, working]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!a) return null;
  const who = a.by || "An agent";
  // A refused answer leaves the bar as it was, which is what tells the user it did not happen.
  const act = (work: Promise<void>) => void work.catch(() => undefined);
  const button = "ml-2 shrink-0 rounded border border-line px-2 py-0.5 text-xs hover:bg-hover";
  let body: React.ReactNode;
  if (a.handoff) {
    body = (
      <>
        <span className="min-w-0 flex-1 truncate">{`${who} needs you: ${a.handoff}`}</span>
        <button type="button" className={button} onClick={() => act(browserApi().handoffAnswer(tab.id, true))}>Done</button>
        <button type="button" className={`${button} text-[11px]`} onClick={() => act(browserApi().handoffAnswer(tab.id, false))}>Not now</button>
      </>
    );
  } else if (a.paused) {
    body = (
      <>
        <span className="min-w-0 flex-1 truncate">You took over this tab — agents can't act on it.</span>
        <button type="button" className={button} onClick={() => act(browserApi().takeover(tab.id, false))}>Let agent continue</button>
      </>
    );
  } else if (a.active) {
    body = (
      <>
        <span className="min-w-0 flex-1 truncate">{`${who} is using this tab${a.last ? ` · ${a.last}` : ""}`}</span>
        <button type="button" className={button} onClick={() => act(browserApi().takeover(tab.id, true))}>Take over</button>
      </>
    );
  } else if (parting) {
    return (
      <div role="status" aria-label="Agent in this tab" data-browser-agent-bar={tab.id} className="flex h-8 shrink-0 items-center border-b border-line px-2 text-xs text-muted">
        <span className="min-w-0 flex-1 truncate">{parting}</span>
      </div>
    );
  } else return null;
  const steps = a.log ?? [];
  return (
    <div role="status" aria-label="Agent in this tab" data-browser-agent-bar={tab.id} className="flex shrink-0 flex-col border-b border-line bg-accent/10 px-2 text-xs">
      <div className="flex h-8 items-center">
        {body}
        {steps.length > 0 && (
          <button type="button" aria-expanded={stepsOpen} className={button} onClick={() => setStepsOpen(!stepsOpen)}>
            {stepsOpen ? "Hide steps" : `${steps.length} ${steps.length === 1 ? "step" : "steps"}`}
          </button>
        )}
      </div>
      {stepsOpen && steps.length > 0 && (
        <ol className="mb-1 max-h-32 list-decimal overflow-auto pl-6">
          {steps.map((step, i) => (
            <li key={i}>{step}</li>
          ))}
        </ol>
      )}
    </div>
  );
}

/** The words of the passkey notice: the page asked for something this browser cannot do yet. */
export function passkeyWords(p: { op?: string; origin?: string; browser?: string }): string {
  // A notice without an origin (or one no host can be read from) names the page itself.
  const site = (p.origin ? hostOf(p.origin) : "") || p.origin || "This page";
  const asked = p.op === "create" ? "to add a passkey" : "for a passkey or security key";
  return `${site} asked ${asked}. kivo can't use passkeys yet — choose another way to sign in${p.browser ? `, or open this page in ${p.browser}` : ""}.`;
}

/** The notice a page's passkey request leaves, with the other browser that can do it when there is one. */
export function PasskeyBar({ tab, onPageFocus }: { tab: TabInfo; onPageFocus: () => void }) {
  const notice = tab.passkey as { op?: string; origin?: string; browser?: string; at?: number } | null | undefined;
  // The notice stays until its answer is taken, then goes at once (the tab's next record no
  // longer carries it). One that fails stays in place. The back end drops the notice before an
  // open that fails, so such a bar still goes with the next record as if the page had opened:
  // only that failure is told.
  const [answered, setAnswered] = useState<string | null>(null);
  const key = notice && typeof notice === "object" ? `${tab.id} ${notice.at ?? ""} ${notice.origin ?? ""}` : null;
  if (!notice || typeof notice !== "object" || answered === key) return null;
  const answer = (open: boolean) => {
    onPageFocus();
    void browserApi()
      .answerPasskey(tab.id, open)
      .then(
        () => setAnswered(key),
        (e: unknown) => {
          if (open) toast(`Couldn't open this page in ${notice.browser}: ${errorText(e)}`, "error");
        },
      );
  };
  const button = "ml-2 shrink-0 rounded border border-line px-2 py-0.5 text-xs hover:bg-hover";
  return (
    <div role="status" data-browser-passkey-bar={tab.id} className="flex h-8 shrink-0 items-center border-b border-line bg-warning/10 px-2 text-xs">
      <span className="min-w-0 flex-1 truncate">{passkeyWords(notice)}</span>
      {notice.browser && (
        <button type="button" className={button} onClick={() => answer(true)}>{`Open in ${notice.browser}`}</button>
      )}
      <button type="button" aria-label="Close" className="ml-1 shrink-0 rounded px-1 text-faint hover:bg-hover hover:text-fg" onClick={() => answer(false)}>
        <BrowserIcon name="close" size={12} />
      </button>
    </div>
  );
}

type ColumnSection = { key: string; kind: "pinned"; tabs: ViewTab[] } | { key: string; kind: "group"; group: TabGroup; tabs: ViewTab[] } | { key: string; kind: "session"; session: SessionSpec; tabs: ViewTab[] };

/** The column's sections in order: the pinned tabs, each group in the order of its first tab,
 *  then one per session of the other tabs (all clean tabs in one). */
export function columnSections(tabs: readonly ViewTab[], groups: readonly TabGroup[]): ColumnSection[] {
  const out: ColumnSection[] = [];
  const pinned = tabs.filter((t) => t.pinned);
  if (pinned.length) out.push({ key: "pinned", kind: "pinned", tabs: pinned });
  const known = new Map(groups.map((g) => [g.id, g]));
  const bySection = new Map<string, ColumnSection>();
  for (const t of tabs) {
    if (t.pinned) continue;
    const g = t.group ? known.get(t.group) : undefined;
    if (g) {
      const key = `g:${g.id}`;
      if (!bySection.has(key)) bySection.set(key, { key, kind: "group", group: g, tabs: [] });
      bySection.get(key)!.tabs.push(t);
    }
  }
  out.push(...bySection.values());
  const sessions = new Map<string, ColumnSection>();
  for (const t of tabs) {
    if (t.pinned || (t.group && known.has(t.group))) continue;
    const key = t.session.kind === "clean" ? "s:clean" : `s:${JSON.stringify(t.session)}`;
    if (!sessions.has(key)) sessions.set(key, { key, kind: "session", session: t.session, tabs: [] });
    sessions.get(key)!.tabs.push(t);
  }
  out.push(...sessions.values());
  return out;
}

const COLUMN_STEPS = new Set(["ArrowUp", "ArrowDown", "Home", "End"]);

/** Moves from a column item to the previous or next item shown (tabs of collapsed groups are
 *  not), or to the first or last: that tab is selected and takes the keyboard. */
export function stepInColumn(viewId: string, from: HTMLElement, key: string): void {
  const items = [...(from.closest("[data-browser-column]")?.querySelectorAll<HTMLElement>("[data-column-tab]") ?? [])];
  const at = items.indexOf(from);
  if (at < 0) return;
  const to = key === "Home" ? 0 : key === "End" ? items.length - 1 : key === "ArrowUp" ? Math.max(0, at - 1) : Math.min(items.length - 1, at + 1);
  const target = items[to];
  const id = target?.dataset.columnTab;
  if (!id) return;
  selectTab(viewId, id);
  target.focus();
}

function TabColumn({ viewId, mode, tabs, groups, active, live, searchItems, searchRequest, onSearchDismiss, onNew, onNewMenu, onMenu, onGroupMenu }: { viewId: string; mode: ColumnMode; tabs: ViewTab[]; groups: TabGroup[]; active: string | null; live: Record<string, TabInfo>; searchItems: StripItem[]; searchRequest: number; onSearchDismiss: () => void; onNew: () => void; onNewMenu: (e: React.MouseEvent<HTMLButtonElement>) => void; onMenu: (e: React.MouseEvent, t: ViewTab) => void; onGroupMenu: (e: React.MouseEvent | React.KeyboardEvent, g: TabGroup) => void }) {
  // The tab search opens here while the column stands in for the strip. Only requests made
  // while the column is shown open it: one made before it was docked was the strip's.
  const header = useRef<HTMLDivElement>(null);
  const [searching, setSearching] = useState(false);
  const seenRequest = useRef(searchRequest);
  useEffect(() => {
    if (searchRequest === seenRequest.current) return;
    seenRequest.current = searchRequest;
    if (tabs.length > 0) setSearching(true);
  }, [searchRequest, tabs.length]);
  const closeSearch = useCallback(
    (picked: boolean) => {
      setSearching(false);
      if (!picked) onSearchDismiss();
    },
    [onSearchDismiss],
  );
  const pickFromSearch = (id: string) => {
    selectTab(viewId, id);
    requestAnimationFrame(() => header.current?.closest("[data-browser-column]")?.querySelector<HTMLElement>(`[data-column-tab="${CSS.escape(id)}"]`)?.focus());
  };
  const memoryShown = useMemoryInTooltips();
  const report = useMemory((m) => (memoryShown ? m.report : null));
  const profiles = useBrowser((s) => s.profiles);
  const sections = columnSections(tabs, groups);
  const item = (t: ViewTab) => {
    const info = live[t.id];
    const title = tabTitle(info ?? t);
    const icon = <TabFavicon url={info?.url ?? t.url} favicon={info?.favicon} session={info?.session ?? t.session} loading={info?.loading} asleep={!info || !!info.asleep} />;
    const marks = (
      <>
        <DialogMark info={info} active={t.id === active} />
        {mode === "list" && <AgentMark info={info} />}
      </>
    );
    const end = <TabItemEnd viewId={viewId} id={t.id} title={title} info={info} closeAlways={false} marks={marks} />;
    return (
      <div
        key={t.id}
        role="listitem"
        data-column-tab={t.id}
        aria-current={t.id === active ? "true" : undefined}
        tabIndex={0}
        title={columnTooltipOf(title, info?.url ?? t.url, memoryTooltip(report?.tabs.find((r) => r.id === t.id)))}
        onMouseEnter={() => refreshMemorySoon()}
        onClick={() => selectTab(viewId, t.id)}
        onAuxClick={(e) => {
          if (e.button !== 1) return;
          const held = e.currentTarget.contains(document.activeElement);
          void closeTab(viewId, t.id);
          if (held) keysAfterClose(e.currentTarget);
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          onMenu(e, t);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") selectTab(viewId, t.id);
          else if (e.key === "Delete" || e.key === "Backspace") {
            void closeTab(viewId, t.id);
            keysAfterClose(e.currentTarget);
          } else if (!e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey && COLUMN_STEPS.has(e.key)) {
            e.preventDefault();
            stepInColumn(viewId, e.currentTarget, e.key);
          }
        }}
        {...tabDrag(viewId, t.id, info?.url ?? t.url)}
        className={`group mx-1 cursor-default rounded-md px-2 text-[12px] ${mode === "previews" ? "mb-1 pb-0.5 pt-1.5" : "flex h-7 items-center gap-1.5"} ${t.id === active ? "bg-hover text-fg" : "text-muted hover:bg-hover/60"}`}
      >
        {mode === "previews" ? (
          <>
            <TabPreview entry={t} info={info} icon={icon} />
            <div className="flex h-6 items-center gap-1.5">
              {icon}
              {end}
            </div>
          </>
        ) : (
          <>
            {icon}
            {end}
          </>
        )}
      </div>
    );
  };
  const plainHeader = "mx-1 mt-1 flex h-6 items-center gap-1.5 px-1.5 text-[11px] font-medium uppercase tracking-wide text-faint";
  return (
    <div data-browser-column="" className="flex h-full min-h-0 flex-col">
      <div ref={header} className="flex h-8 shrink-0 items-center gap-1 border-b border-line px-2 text-[12px] text-muted">
        <span className="flex-1">{`${tabs.length} tab${tabs.length === 1 ? "" : "s"}`}</span>
        <ColumnModeToggle viewId={viewId} mode={mode} />
        <button
          type="button"
          aria-label="New tab"
          title={formatShortcut("New tab (⌘T) — right-click: choose a session")}
          onClick={onNew}
          onContextMenu={(e) => {
            e.preventDefault();
            onNewMenu(e);
          }}
          className="flex h-6 w-6 items-center justify-center rounded hover:bg-hover"
        >
          <BrowserIcon name="plus" size={14} />
        </button>
      </div>
      {tabs.length === 0 ? (
        <p className="p-3 text-[12px] text-faint">{formatShortcut("No tabs. ⌘T opens one.")}</p>
      ) : (
        <div role="list" className="min-h-0 flex-1 overflow-auto py-1">
          {sections.map((sec) => (
            <div key={sec.key} data-column-section={sec.key}>
              {sec.kind === "pinned" ? (
                <div className={plainHeader} title="Pinned tabs stay first and survive “Close other tabs”">
                  <span data-pin-icon="" className="flex shrink-0">
                    <BrowserIcon name="pin" size={12} />
                  </span>
                  <span className="flex-1">Pinned</span>
                  <span>{sec.tabs.length}</span>
                </div>
              ) : sec.kind === "group" ? (
                <GroupHeader view={viewId} group={sec.group} count={sec.tabs.length} onMenu={onGroupMenu} />
              ) : (
                <div className={`group ${plainHeader}`} title={sessionDescription(sec.session)}>
                  <SessionBadge session={sec.session} profiles={profiles} size="xs" />
                  <span className="min-w-0 flex-1 truncate normal-case">{sessionLabel(sec.session, profiles)}</span>
                  <span className="group-hover:hidden group-focus-ring:hidden">{sec.tabs.length}</span>
                  <button
                    type="button"
                    aria-label={`Clear site data of ${sessionLabel(sec.session, profiles)}`}
                    title="Clear cookies & site data of this session"
                    onClick={() => void clearSiteData(sec.session)}
                    // Out of the row and unseen until hover or the keyboard, yet still a Tab stop
                    // (a button that is not displayed would be skipped by Tab).
                    className="pointer-events-none absolute flex h-5 w-5 items-center justify-center rounded text-muted opacity-0 hover:bg-hover hover:text-danger group-hover:pointer-events-auto group-hover:static group-hover:opacity-100 group-focus-ring:pointer-events-auto group-focus-ring:static group-focus-ring:opacity-100"
                  >
                    <BrowserIcon name="trash" size={12} />
                  </button>
                </div>
              )}
              {!(sec.kind === "group" && sec.group.collapsed) && sec.tabs.map(item)}
            </div>
          ))}
        </div>
      )}
      {searching && header.current && <SearchMenu items={searchItems} anchor={header.current} label="All tabs of this view" onPick={pickFromSearch} onClose={closeSearch} />}
    </div>
  );
}

/* ---------- the view ---------- */

export default function BrowserApp({ viewId, visible }: { viewId: string; visible: boolean }) {
  const view = useViewState(viewId);
  const entry = activeOf(view);
  const live = useBrowser((s) => (entry ? s.tabs[entry.id] : undefined)) ?? null;
  const tabsLive = useBrowser((s) => s.tabs);
  const ready = useBrowser((s) => s.ready);
  const closed = useBrowser((s) => s.closed);
  const waking = useBrowser((s) => (entry ? !!s.waking[entry.id] : false));
  // A woken tab's page is shown once it is back: until then the view shows it waking.
  const wakingPage = waking || !!live?.waking;
  const browserSettings = useSettings((s) => s.settings.browser) as Record<string, unknown> | undefined;
  const updateSettings = useSettings((s) => s.update);
  const [focusSeq, setFocusSeq] = useState(0);
  const [findOpen, setFindOpen] = useState(false);
  const [tabSearch, setTabSearch] = useState(0);
  const [consoleOpen, setConsoleOpen] = useState(false);
  const [raw, setRaw] = useState<Record<string, true>>({});
  const [asking, setAsking] = useState<{ resolve: (ok: boolean) => void } | null>(null);
  const [width, setWidth] = useState(1000);
  const address = useRef<HTMLInputElement>(null);
  const surface = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);
  // The page area's size, for a device frame: the device's box centred in it, cut to it.
  const area = useRef<HTMLDivElement>(null);
  const [areaSize, setAreaSize] = useState<{ w: number; h: number } | null>(null);
  const device = DEVICE_PRESETS.find((p) => p.id === view.device) ?? null;
  useEffect(() => {
    const el = area.current;
    if (!el || !device) return;
    const measure = () => setAreaSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [device]);
  const frame = device && areaSize ? deviceFrame(device, areaSize) : null;
  const menu = useContextMenu();
  const api = browserApi();
  const bookmarkTree = useBookmarks((s) => s.tree);
  const barOn = bookmarksBarOn(browserSettings?.bookmarksBar);
  const barShown = bookmarksBarShown(browserSettings?.bookmarksBar, bookmarkTree);
  useEffect(() => {
    if (barOn) void loadBookmarks().catch(() => undefined);
  }, [barOn]);
  // The default-browser status for the menus, and the memory report for the tabs' tooltips.
  useEffect(() => {
    readDefaultBrowser();
    let off: (() => void) | null = null;
    let gone = false;
    void api
      .on<MemoryReport>("browser:memory", (r) => r && useMemory.setState({ report: r }))
      .then((o) => (gone ? o() : (off = o)))
      .catch(() => undefined);
    void readMemory();
    return () => {
      gone = true;
      off?.();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // A mounted view starts the browser background and counts today for the default-browser
  // offer (once the settings are in: the count is kept there).
  const settingsLoaded = useSettings((s) => s.loaded);
  useEffect(() => {
    void startBrowserBackground();
  }, []);
  useEffect(() => {
    if (settingsLoaded) countOfferDay();
  }, [settingsLoaded]);
  useEffect(() => setFindOpen(false), [entry?.id]);
  useEffect(() => {
    const el = root.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // A listed tab that is not live (not restored at start, or its restore refused or failed)
  // opens again when it shows, and one that sleeps (restored after a restart, or put to sleep) wakes.
  const asleepShown = visible && !!live?.asleep && !live.waking ? live.id : null;
  const toWake = !ready || !visible || !entry || waking ? null : !live ? `open ${entry.id}` : asleepShown ? `wake ${asleepShown}` : null;
  useEffect(() => {
    if (toWake) void wakeTab(viewId, toWake.slice(5));
  }, [toWake, viewId]);

  // The document viewer shows a loaded JSON or XML document unless the user chose the page itself.
  const viewerShows = (t: TabInfo) => !t.loading && !raw[t.id] && !!docKindOf(t.contentType);
  const tools = usePageTools(
    live ?? undefined,
    (url, newTab) => void (newTab ? openTab(viewId, url) : api.navigate(live!.id, url).catch(() => undefined)),
    (items) => {
      // Where the menu that asked for it was: the Developer button, or More when the toolbar is narrow.
      const button = [root.current?.querySelector<HTMLElement>('[aria-label="Developer"]'), root.current?.querySelector<HTMLElement>('[aria-label="More"]')].find(
        (b) => b && b.getClientRects().length > 0,
      );
      const r = button?.getBoundingClientRect();
      // After the menu that asked for it has closed.
      if (r) window.setTimeout(() => menu.openAt(r.left, r.bottom, items, button), 0);
    },
    () => keysBack(),
    viewerShows,
  );
  const start = !!live && live.url === "about:blank" && !live.loading && !live.loadError;
  const failed = !!live && !live.loading && !!live.loadError;
  const docKind = live && !live.loading && !raw[live.id] ? docKindOf(live.contentType) : null;
  const nativeShows = !!live && api.native && !start && !failed && !live.crashed && !live.asleep && !wakingPage && !docKind && !tools.readerOn;
  useNativeSurface(surface, nativeShows ? live!.id : null, visible, focusSeq);
  // The page's last picture: under the native page, or under the crash panel of a page that crashed.
  const crashedHere = !!live && api.native && !!live.crashed;
  const cover = useBrowser((s) => ((nativeShows || crashedHere) && live ? s.covers[live.id] : undefined));
  // A tab that is being restored or woken shows the last picture of its page, if there is one.
  const placeholderPicture = useBrowser((s) => (entry ? (s.covers[entry.id] ?? s.thumbs[entry.id]) : undefined));
  // How many times the page was asked to take the keyboard: a navigation asks once its command
  // has answered, unless the keyboard was already handed to the page meanwhile (leaving the
  // address field does so at once), when a second ask would only place the page again mid-load.
  const focusAsks = useRef(0);
  const pageFocus = () => {
    focusAsks.current += 1;
    setFocusSeq((n) => n + 1);
  };
  const nativeShowsNow = useRef(nativeShows);
  nativeShowsNow.current = nativeShows;
  // A page that goes away while it holds the keys (a load that ends on an error page, a crash,
  // the document viewer) hands them back to the window's document, which gives them to nobody:
  // the view takes them, so its keys (Ctrl+L, Ctrl+F…) keep working without a click.
  useEffect(() => {
    if (nativeShows || !visible) return;
    const timer = window.setTimeout(() => {
      const at = document.activeElement;
      if (!at || at === document.body) root.current?.focus({ preventScroll: true });
    }, 0);
    return () => window.clearTimeout(timer);
  }, [nativeShows, visible]);
  // The keyboard back to this view once something of it that held the keys is done (the address
  // field, a bookmark screen): to the page when one shows, else to the view itself, whose own
  // keys then still work. Focus left to nobody goes to the document's body, out of their reach.
  const keysBack = () => {
    if (nativeShowsNow.current) pageFocus();
    else root.current?.focus({ preventScroll: true });
  };

  // "Raw page" goes with the viewer that held it: the page shown in its place takes the keyboard.
  const showRawPage = (id: string) => {
    setRaw((r) => ({ ...r, [id]: true }));
    pageFocus();
  };

  // The console's own close button held the keyboard: it goes back to the page (or the view)
  // with the panel, not to nowhere.
  const closeConsole = () => {
    const held = !!document.activeElement?.closest("[data-browser-console]");
    setConsoleOpen(false);
    if (held) keysBack();
  };

  const takeFocus = async () => {
    await api.focusChrome().catch(() => undefined);
  };
  const focusAddress = async () => {
    await takeFocus();
    requestAnimationFrame(() => {
      address.current?.focus();
      address.current?.select();
    });
  };

  // The first search of typed words needs a search engine.
  // Only "custom" or a built-in id counts as chosen: a stale id searches nowhere.
  const engineChosen = engineChoice(browserSettings).engine !== null;
  // The back end decides what the text is, whatever the field's own guess: "http://a b"
  // reads as an address here but is searched there.
  const searchAllowed = async (input: string): Promise<boolean> => {
    if (engineChosen) return true;
    let search: boolean;
    try {
      search = await api.inputIsSearch(input);
    } catch {
      return true;
    }
    if (!search) return true;
    const setup = browserSettings?.setup;
    let chosen: boolean;
    if (setup !== "done" && setup !== "skipped") {
      // A user who never went through the browser's setup meets it here, engine step first;
      // the search goes on when the setup left an engine chosen, however it was closed.
      await openBrowserSetup();
      chosen = engineChoice((useSettings.getState().settings as { browser?: unknown }).browser).engine !== null;
    } else {
      chosen = await new Promise<boolean>((resolve) => setAsking({ resolve }));
    }
    // The back end resolves the words with the engine it has stored: the choice is saved first.
    if (chosen) await useSettings.getState().flush().catch(() => undefined);
    return chosen;
  };

  const navigate = async (input: string) => {
    // With a search engine chosen the text goes out at once; without one the back end is
    // asked first, and only a search waits for the engine question.
    if (!engineChosen && !(await searchAllowed(input))) return;
    if (live) {
      logNavigation(input, live.id);
      const going = api.navigate(live.id, input);
      const asks = focusAsks.current;
      const settle = showLoading(live.id);
      try {
        await going;
        settle(false);
        if (focusAsks.current === asks) pageFocus();
      } catch (failure) {
        settle(true);
        toast(errorText(failure), "error");
      }
    } else {
      logNavigation(input, null);
      if (await openTab(viewId, input, { typed: true })) pageFocus();
    }
  };
  // Leaving the address field (Escape, Enter) hands the keyboard on at once, through the view
  // itself rather than the document's body: a moment with the keys nowhere tells the whole window
  // that the keyboard left the view, and that redraw lands on the load Enter has just started.
  const leaveAddress = () => {
    if (root.current) root.current.focus({ preventScroll: true });
    else address.current?.blur();
    keysBack();
  };

  const run = (command: string, tabId?: string) => {
    const st = viewStateOf(viewId);
    const id = tabId ?? activeOf(st)?.id ?? null;
    const tab = id ? useBrowser.getState().tabs[id] : undefined;
    const tabs = st.tabs;
    const at = tabs.findIndex((t) => t.id === id);
    // The source modal and reader view take the keyboard from the page before they show.
    if (command === "view-source" || command === "reader") {
      void takeFocus().then(() => tools.run(command, tab));
      return;
    }
    if (tools.run(command, tab)) return;
    switch (command) {
      case "focus-address":
        void focusAddress();
        return;
      case "focus-page":
        // The keyboard back into the Browser after something of the window held it: the page
        // when one shows, else the address field, where a new tab's typing belongs.
        if (nativeShows) pageFocus();
        else void focusAddress();
        return;
      case "new-tab":
        void openTab(viewId, "about:blank").then(() => void focusAddress());
        return;
      case "reopen-tab":
        void reopenClosedTab(viewId);
        return;
      case "close-tab":
        // The next tab's page takes the keys; without one, the view keeps them.
        if (id)
          void closeTab(viewId, id).then(() => {
            pageFocus();
            const at = document.activeElement;
            if (!at || at === document.body || !at.isConnected) root.current?.focus({ preventScroll: true });
          });
        return;
      case "next-tab":
      case "prev-tab": {
        // Tabs folded away in collapsed groups are passed over.
        const shown = visibleTabs(tabs, st.groups);
        const i = shown.findIndex((t) => t.id === id);
        if (shown.length >= 2 && i >= 0) selectTab(viewId, shown[(i + (command === "next-tab" ? 1 : shown.length - 1)) % shown.length].id);
        return;
      }
      case "reload":
      case "hard-reload":
      case "back":
      case "forward":
      case "stop":
        if (tab) {
          const what = { reload: "reload", "hard-reload": "hardReload", back: "back", forward: "forward", stop: "stop" }[command]!;
          // Going and zooming say nothing when they fail: the toolbar and the page show where the tab stands.
          void api.go(tab.id, what).catch(() => undefined);
        }
        return;
      case "devtools":
        if (tab) void api.devtools(tab.id).catch((f: unknown) => toast(errorText(f), "error"));
        return;
      case "find":
        if (!tab) return;
        // The document viewer shows only a loaded document: while it loads, the page's own find.
        if (viewerShows(tab)) {
          window.dispatchEvent(new CustomEvent(JSON_FILTER, { detail: { tab: tab.id } }));
          return;
        }
        tools.leaveReader(tab);
        void takeFocus().then(() => setFindOpen(true));
        return;
      case "find-next":
      case "find-prev":
        if (!tab) return;
        if (findOpen) window.dispatchEvent(new CustomEvent(FIND_STEP_EVENT, { detail: { tab: tab.id, backwards: command === "find-prev" } }));
        else void takeFocus().then(() => setFindOpen(true));
        return;
      case "zoom-in":
      case "zoom-out":
        if (tab) void api.zoom(tab.id, zoomStep(tab.zoom, command === "zoom-in" ? 1 : -1)).catch(() => undefined);
        return;
      case "zoom-reset":
        if (tab) void api.zoom(tab.id, 1).catch(() => undefined);
        return;
      case "palette":
        useUi.getState().setPalette(true);
        return;
      case "bookmark": {
        const page = tab ?? tabs[at];
        if (page && /^(https?|file):/.test(page.url))
          void takeFocus().then(() => bookmarkPage({ url: page.url, title: tabTitle(page) === page.url ? "" : tabTitle(page) }, keysBack));
        return;
      }
      case "bookmarks-manager":
        void takeFocus().then(() => openBookmarkManager({ view: viewId, onClose: keysBack }));
        return;
      case "bookmarks-bar": {
        const on = bookmarksBarOn(browserSettings?.bookmarksBar);
        updateSettings({ browser: { ...(browserSettings ?? {}), bookmarksBar: !on } } as never);
        if (!on && !(findNode(useBookmarks.getState().tree, BAR)?.children?.length ?? 0))
          toast(formatShortcut("The bookmarks bar shows once it has a bookmark — ⌘D bookmarks the page"), "info");
        return;
      }
      case "history":
        void takeFocus().then(() => openHistoryPanel(viewId));
        return;
      case "tab-search":
        setTabSearch((n) => n + 1);
        return;
      case "copy-url":
      case "copy-markdown": {
        const url = tab?.url ?? tabs[at]?.url ?? "";
        if (!url || url === "about:blank") return;
        if (command === "copy-url") void copyWithToast(url, "Address copied");
        else void copyWithToast(markdownLink(tabTitle(tab ?? tabs[at]), url), "Link copied");
        return;
      }
      default: {
        const n = /^tab-([1-9])$/.exec(command);
        if (!n || !tabs.length) return;
        const pick = nthTab(tabs, st.groups, Number(n[1]));
        if (pick) selectTab(viewId, pick.id);
      }
    }
  };
  const runRef = useRef(run);
  runRef.current = run;
  useEffect(() => registerViewCommands(viewId, (c, t) => runRef.current(c, t)), [viewId]);

  // Opened from the dock, the Browser takes the keyboard from the dock's button: left there,
  // Enter would close the Browser again and its keys would reach nothing until a click.
  // A view opened for the first time mounts visible: that counts as being shown.
  const wasVisible = useRef(false);
  useEffect(() => {
    const shown = visible && !wasVisible.current;
    wasVisible.current = visible;
    if (!shown) return;
    const at = document.activeElement;
    if (at && at !== document.body && !at.closest("[data-dock]")) return;
    runRef.current("focus-page");
  }, [visible]);

  const onKeyDown = (e: ReactKeyboardEvent) => {
    const command = commandOfKey(e.nativeEvent);
    if (!command) return;
    if (command === "close-tab" && !entry) return;
    e.preventDefault();
    e.stopPropagation();
    run(command);
  };

  // The developer's tools, grouped: looking into the page, pictures of it, the page as a
  // document, and emulation. Shown under their own button, or in "More" when the toolbar is narrow.
  const developerItems = (): MenuItem[] => {
    const page = !!live;
    const kind = live ? docKindOf(live.contentType) : null;
    // What the document viewer shows has no visible area or elements of a page to capture; once
    // the user chose the page itself (raw), the page's own entries are back.
    const viewer = !!docKind;
    const toDownloads = browserSettings?.screenshotTo === "downloads";
    const shot = (what: "visible" | "full" | "element") => {
      if (!live) return;
      void browserApi().screenshot(live.id, what, toDownloads ? "downloads" : "clipboard").then(
        (r) => {
          if (!r) return;
          const size = r.width && r.height ? ` · ${r.width}×${r.height}` : "";
          if (r.path) toast(`Saved ${r.path.split("/").pop() || "the screenshot"}${size}`, "success", { label: "Show", run: () => showDownload(r.path!) });
          else toast(`Screenshot copied${size}`, "success");
        },
        (f: unknown) => toast(`Screenshot failed: ${errorText(f)}`, "error"),
      );
    };
    const out: MenuItem[] = [
      { label: "Console", checked: consoleOpen, disabled: !page, run: () => setConsoleOpen((o) => !o) },
      { label: "Web Inspector", shortcut: "⌥⌘I", disabled: !page, run: () => run("devtools") },
      { label: "View source", shortcut: "⌘U", disabled: !page || start, run: () => run("view-source") },
      { label: "Reload without cache", shortcut: "⇧⌘R", disabled: !page, run: () => run("hard-reload") },
    ];
    if (live && kind)
      out.push({
        label: kind === "xml" ? "XML viewer" : "JSON viewer",
        checked: !raw[live.id],
        run: () =>
          setRaw((r) => {
            const next = { ...r };
            if (next[live.id]) delete next[live.id];
            else next[live.id] = true;
            return next;
          }),
      });
    out.push(
      { label: "Visible area", header: `Screenshot · ${toDownloads ? "to Downloads" : "to the clipboard"}`, separatorBefore: true, disabled: !page || viewer, run: () => shot("visible") },
      { label: "Full page", disabled: !page, run: () => shot("full") },
      { label: "Element…", hint: "pick it", disabled: !page || viewer, run: () => shot("element") },
      {
        label: "Save screenshots to Downloads",
        checked: toDownloads,
        disabled: !page,
        run: () => updateSettings({ browser: { ...(browserSettings ?? {}), screenshotTo: toDownloads ? "clipboard" : "downloads" } } as never),
      },
      { label: "Pick colour…", hint: "to the clipboard", disabled: !page, run: () => void pickColour() },
      ...tools.pageItems().map((item, i) => (i === 0 ? { ...item, header: "Page", separatorBefore: true } : item)),
      ...tools.emulateGroup(view.device ?? null, (device) => setDevice(viewId, device)),
    );
    return out;
  };

  const moreItems = (): MenuItem[] => {
    const guest = guestSession();
    const items: MenuItem[] = [
      { label: "New tab", shortcut: "⌘T", run: () => run("new-tab") },
      { label: "New clean tab", hint: "nothing kept", run: () => void openTab(viewId, "about:blank", { session: { kind: "clean" } }) },
      { label: `New ${sessionLabel(guest, useBrowser.getState().profiles)} tab`, run: () => void openTab(viewId, "about:blank", { session: guest }) },
      { label: "Reopen closed tab", shortcut: "⇧⌘T", disabled: closed.length === 0, run: () => run("reopen-tab") },
      { label: "History…", shortcut: "⌘Y", run: () => run("history") },
      { label: "Search tabs…", shortcut: "⇧⌘A", run: () => run("tab-search") },
    ];
    const recent = [...closed].reverse().filter((c) => c.id && c.url && c.url !== "about:blank").slice(0, 5);
    recent.forEach((c, i) =>
      items.push({
        label: c.title || hostOf(c.url),
        hint: c.by === "agent" ? "by an agent" : undefined,
        ...(i === 0 ? { header: "Recently closed", separatorBefore: true } : {}),
        run: () => void reopenClosedId(viewId, c.id),
      }),
    );
    const marked = live ? bookmarkForUrl(bookmarkTree, live.url) : null;
    items.push(
      { label: "Find in page", shortcut: "⌘F", disabled: !live || start, separatorBefore: true, run: () => run("find") },
      { label: "Reader view", shortcut: "⌥⌘R", checked: tools.readerOn, disabled: !live || !/^(https?|file):/.test(live.url), run: () => run("reader") },
      { label: `Zoom in (${Math.round((live?.zoom ?? 1) * 100)}%)`, shortcut: "⌘=", disabled: !live, run: () => run("zoom-in") },
      { label: "Zoom out", shortcut: "⌘-", disabled: !live, run: () => run("zoom-out") },
      { label: "Actual size", shortcut: "⌘0", disabled: !live || live.zoom === 1, run: () => run("zoom-reset") },
      { label: "Vertical tabs", checked: column.docked, run: () => column.toggle() },
      { label: marked ? "Edit bookmark…" : "Bookmark this page…", shortcut: "⌘D", disabled: !live || !/^(https?|file):/.test(live.url), separatorBefore: true, run: () => run("bookmark") },
      { label: "Bookmarks bar", shortcut: "⇧⌘B", checked: barOn, run: () => run("bookmarks-bar") },
      { label: "Bookmark manager…", shortcut: "⇧⌥⌘B", run: () => run("bookmarks-manager") },
      { label: "Import bookmarks…", run: () => void takeFocus().then(() => openBookmarkManager({ mode: "import", view: viewId, onClose: keysBack })) },
      { label: "Memory…", separatorBefore: true, run: () => void import("./MemoryPanel").then((m) => m.openMemoryDialog()) },
      { label: "Sleep other tabs", disabled: viewStateOf(viewId).tabs.length < 2, run: () => sleepWithToast(viewStateOf(viewId).tabs.filter((x) => x.id !== entry?.id).map((x) => x.id)) },
      { label: "Sleep tabs in other workspaces", run: () => sleepWithToast(tabsInOtherWorkspaces()) },
      // The web page's own group: only a web page has an address to hand on or install.
      ...(live && /^https?:/.test(live.url)
        ? [
            { label: "Copy page address", shortcut: "⇧⌘C", separatorBefore: true, run: () => run("copy-url") },
            { label: "Copy as Markdown link", shortcut: "⇧⌥⌘C", run: () => run("copy-markdown") },
            ...(!defaultBrowser ? [{ label: "Open page in system browser", run: () => openInSystem(live.url) }] : []),
            { label: "Install as app…", run: () => hook("addWebApp")?.({ url: live.url, tab: live.id }) },
          ]
        : []),
      ...(narrow ? developerItems().map((item, i) => (i === 0 ? { ...item, separatorBefore: true } : item)) : []),
      { label: "Browser settings…", separatorBefore: true, run: () => openBrowserSettings(root.current) },
    );
    const session = live?.session ?? entry?.session;
    if (session)
      items.push({ label: "Clear cookies & site data", hint: sessionLabel(session, useBrowser.getState().profiles), danger: true, separatorBefore: true, run: () => void clearSiteData(session) });
    return items;
  };

  // "Move to" the workspace's other Browser views, numbered in stage order with this one counted.
  const moveToItems = (id: string): MenuItem[] => {
    const views = browserViewsHere();
    return views.flatMap((v, i) =>
      v === viewId ? [] : [{ label: `Browser ${i + 1}`, header: "Move to", run: () => moveTabToView(id, viewId, v) }],
    ).map((item, k) => (k === 0 ? { ...item, separatorBefore: true } : { ...item, header: undefined }));
  };
  // Items for a tab the store knows: its sound, and taking it over from an agent.
  const tabLiveItems = (id: string): MenuItem[] => {
    const live = useBrowser.getState().tabs[id];
    if (!live) return [];
    const items: MenuItem[] = [
      {
        label: live.muted ? "Unmute tab" : "Mute tab",
        run: () => void api.mute(id, { audio: !live.muted }).catch((f: unknown) => toast(errorText(f), "info")),
      },
    ];
    if (live.agent?.active) items.push({ label: "Take over from agent", run: () => void api.takeover(id, true).catch((f: unknown) => toast(errorText(f), "error")) });
    items.push(
      {
        label: "Sleep tab",
        hint: live.asleep ? "asleep" : "frees its memory",
        disabled: live.asleep || live.keepAwake === true,
        run: () => void api.sleep(id).catch((f: unknown) => toast(actionError(errorText(f)), "info")),
      },
      {
        label: "Keep this tab awake",
        checked: live.keepAwake === true,
        run: () => void api.keepAwake(id, live.keepAwake !== true).catch((f: unknown) => toast(errorText(f), "error")),
      },
    );
    const host = siteOf(live.url);
    if (host) {
      const sites = memoryPrefsOf(browserSettings).keepAwakeSites;
      const kept = siteMatches(host, sites);
      items.push({
        label: `Always keep ${host} awake`,
        checked: kept,
        run: () => {
          const now = (useSettings.getState().settings as { browser?: Record<string, unknown> }).browser ?? {};
          updateSettings({ browser: { ...now, keepAwakeSites: keepSiteAwake(memoryPrefsOf(now).keepAwakeSites, host, !kept) } } as never);
        },
      });
    }
    return items;
  };
  const tabMenu = (t: ViewTab): MenuItem[] => {
    const tabs = viewStateOf(viewId).tabs;
    const at = tabs.findIndex((x) => x.id === t.id);
    const othersUnpinned = tabs.some((x) => x.id !== t.id && !x.pinned);
    const pinnedOther = tabs.some((x) => x.id !== t.id && x.pinned);
    return [
      { label: "Duplicate", hint: "with its history", run: () => void duplicateTab(viewId, t.id) },
      { label: "Open in a clean tab", run: () => void openTab(viewId, t.url, { session: { kind: "clean" } }) },
      { label: "Reload", shortcut: "⌘R", disabled: !useBrowser.getState().tabs[t.id], run: () => void api.go(t.id, "reload").catch(() => undefined) },
      ...(defaultBrowser ? [] : [{ label: "Open in system browser", run: () => openInSystem(useBrowser.getState().tabs[t.id]?.url ?? t.url) }]),
      { label: "Copy address", shortcut: "⇧⌘C", separatorBefore: true, run: () => void copyWithToast(t.url, "Address copied") },
      { label: "Copy as Markdown link", shortcut: "⇧⌥⌘C", run: () => void copyWithToast(markdownLink(tabTitle(useBrowser.getState().tabs[t.id] ?? t), t.url), "Link copied") },
      ...moveToItems(t.id),
      ...tabGroupItems(viewId, t),
      { label: t.pinned ? "Unpin tab" : "Pin tab", separatorBefore: true, run: () => pinTab(viewId, t.id, !t.pinned) },
      ...tabLiveItems(t.id),
      { label: "Close other tabs", hint: pinnedOther ? "pinned stay" : undefined, disabled: !othersUnpinned, separatorBefore: true, run: () => closeOtherTabs(viewId, t.id) },
      { label: "Close tabs to the right", disabled: !tabs.slice(at + 1).some((x) => !x.pinned), run: () => closeTabsToRight(viewId, t.id) },
      { label: "Close tab", shortcut: "⌘W", danger: true, run: () => void closeTab(viewId, t.id) },
      { label: `Clear site data — ${sessionLabel(t.session, useBrowser.getState().profiles)}`, danger: true, run: () => void clearSiteData(t.session) },
    ];
  };

  // The new-tab buttons' right-click: a blank tab in the chosen session, the address field ready.
  const newTabMenu = (e: React.MouseEvent<HTMLButtonElement>) =>
    menu.open(
      e,
      newTabSessionMenu(
        (session) => void openTab(viewId, "about:blank", { session }).then(() => void focusAddress()),
        live?.session ?? entry?.session ?? null,
        () => openBrowserSettings(root.current),
      ),
    );
  const menuRef = useRef({ menu, tabMenu });
  menuRef.current = { menu, tabMenu };
  const onTabMenu = useCallback((e: React.MouseEvent, t: ViewTab) => menuRef.current.menu.open(e, menuRef.current.tabMenu(t)), []);
  // A group's menu: at the pointer, or below the chip or header when a key asked for it.
  const newTabForGroup = async () => (await openTab(viewId, "about:blank"))?.id ?? null;
  const onGroupMenu = (e: React.MouseEvent | React.KeyboardEvent, g: TabGroup) => {
    const items = groupMenuItems(viewId, g, newTabForGroup);
    if ("clientX" in e && e.type === "contextmenu") menu.open(e, items);
    else {
      const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
      menu.openAt(r.left, r.bottom, items, e.currentTarget as HTMLElement);
    }
  };

  const column = useAppColumn("browser", undefined, viewId);
  const suggestFor = (typed: string, engine: string[], history: HistoryItem[], inline: InlineCompletion | null) =>
    buildSuggestions({
      history,
      inline,
      typed,
      looksLikeAddress,
      keywords: keywordsOf(browserSettings),
      engine: engineName(browserSettings),
      tabs: browserViewsHere().flatMap((v) => viewStateOf(v).tabs.map((t) => ({ id: t.id, view: v, url: tabsLive[t.id]?.url ?? t.url, title: tabsLive[t.id]?.title ?? t.title }))),
      current: entry?.id ?? null,
      engineSuggestions: engine,
      bookmarks: allLinks(bookmarkTree),
    });
  const pickSuggestion = (sug: Suggestion) => {
    if (sug.kind === "tab" && sug.tab && sug.view) {
      revealTab(sug.view, sug.tab);
      return;
    }
    void navigate(sug.value);
  };
  const narrow = width < NARROW_PX;
  // The strip's list of every tab, built again only when the tabs or their records change; a
  // switch only moves the current mark.
  const activeId = entry?.id ?? null;
  const listed = useMemo(
    () =>
      view.tabs.map((t) => {
        const info = tabsLive[t.id];
        const url = info?.url ?? t.url;
        return { id: t.id, label: tabTitle(info ?? t), hint: hostOf(url), lead: <TabIcon url={url} favicon={info?.favicon} session={info?.session ?? t.session} /> };
      }),
    [view.tabs, tabsLive],
  );
  const items = useMemo(() => listed.map((x) => (x.id === activeId ? { ...x, current: true } : x)), [listed, activeId]);
  const many = view.tabs.length >= STRIP_SKIP_FROM;
  // A strip tab whose inputs did not change keeps its element, so a switch hands React the same
  // element for every tab but the two whose mark moved.
  const stripElements = useRef(new Map<string, { key: unknown[]; node: React.ReactElement }>());
  const stripTab = (t: ViewTab, group: TabGroup | undefined) => {
    const key = [t, tabsLive[t.id], t.id === activeId, group?.id, group?.color, group?.name, many, viewId];
    const kept = stripElements.current.get(t.id);
    if (kept && kept.key.every((k, i) => k === key[i])) return kept.node;
    const node = <StripTab key={t.id} viewId={viewId} entry={t} info={tabsLive[t.id]} active={t.id === activeId} onMenu={onTabMenu} group={group} many={many} />;
    stripElements.current.set(t.id, { key, node });
    return node;
  };
  if (stripElements.current.size > view.tabs.length * 2 + 16) {
    const ids = new Set(view.tabs.map((t) => t.id));
    for (const id of stripElements.current.keys()) if (!ids.has(id)) stripElements.current.delete(id);
  }

  let content: React.ReactNode = null;
  if (!entry) content = <StartPage open={(u) => void navigate(u)} onSetup={() => void openBrowserSetup()} />;
  else if (!live || live.asleep || wakingPage) content = <Placeholder title={tabTitle(live ?? entry)} waking={wakingPage || !!live} picture={placeholderPicture} />;
  else if (start) content = <StartPage open={(u) => void navigate(u)} onSetup={() => void openBrowserSetup()} session={live.session} />;
  else if (failed) content = <ErrorPanel tab={live} onRetry={() => void api.navigate(live.id, live.url).catch(() => undefined)} />;
  else if (docKind) content = <JsonView tab={live.id} url={live.url} kind={docKind} onRaw={() => showRawPage(live.id)} />;
  else if (api.native) {
    if (live.crashed) content = <CrashPanel tab={live} cover={cover} onReload={() => void api.go(live.id, "reload").catch(() => undefined)} />;
  } else content = <PreviewPanel url={live.url} />;
  if (tools.readerNode && live && !live.asleep && !failed) content = tools.readerNode;
  if (!content && nativeShows && cover) content = <PageCover tab={live!.id} picture={cover} />;

  const chooseEngine = (choice: EngineChoice | null) => {
    const pending = asking;
    setAsking(null);
    if (choice) updateSettings(choicePatch(browserSettings, choice) as never);
    pending?.resolve(!!choice);
  };

  return (
    <div ref={root} data-browser-view={viewId} tabIndex={-1} onKeyDown={onKeyDown} className="flex h-full min-h-0 flex-col bg-app outline-none">
      <AppHeader
        title="Browser"
        actions={
          live && /^https?:/.test(live.url) ? (
            <button
              type="button"
              data-browser-install=""
              aria-label="Install as app"
              title="Install as app"
              onClick={() => hook("addWebApp")?.({ url: live.url, tab: live.id })}
              className="flex h-6 w-6 shrink-0 items-center justify-center rounded text-muted hover:bg-hover hover:text-fg"
            >
              <BrowserIcon name="install" size={15} />
            </button>
          ) : undefined
        }
      />
      {view.tabs.length > 0 && !column.docked && (
        <div className="flex h-8 shrink-0 items-center border-b border-line px-1">
          <TabStrip label="Browser tabs" listLabel="All tabs of this view" active={entry?.id ?? null} items={items} searchRequest={tabSearch} onDismiss={keysBack} onPick={(id) => selectTab(viewId, id)}>
            {stripItems(view.tabs, view.groups).map((x) =>
              x.chip ? (
                <GroupChip key={`g:${x.chip.id}`} view={viewId} group={x.chip} count={x.count} onMenu={onGroupMenu} />
              ) : (
                stripTab(x.tab, x.group)
              ),
            )}
          </TabStrip>
          <button
            type="button"
            aria-label="New tab"
            title={formatShortcut("New tab (⌘T) — right-click: choose a session")}
            onClick={() => run("new-tab")}
            onContextMenu={(e) => {
              e.preventDefault();
              newTabMenu(e);
            }}
            className="ml-1 flex h-6 w-6 shrink-0 items-center justify-center rounded text-muted hover:bg-hover"
          >
            <BrowserIcon name="plus" size={14} />
          </button>
        </div>
      )}
      <div role="toolbar" aria-label="Browser toolbar" className="flex h-9 shrink-0 items-center gap-1 border-b border-line px-2">
        <button type="button" aria-label="Back" title={formatShortcut("Back (⌘[)")} disabled={!live?.canGoBack} onClick={() => run("back")} className="flex h-7 w-7 items-center justify-center rounded text-muted hover:bg-hover disabled:opacity-40">
          <BrowserIcon name="back" />
        </button>
        {!narrow && (
          <button type="button" aria-label="Forward" title={formatShortcut("Forward (⌘])")} disabled={!live?.canGoForward} onClick={() => run("forward")} className="flex h-7 w-7 items-center justify-center rounded text-muted hover:bg-hover disabled:opacity-40">
            <BrowserIcon name="forward" />
          </button>
        )}
        {live?.loading ? (
          <button type="button" aria-label="Stop" title="Stop" onClick={() => run("stop")} className="flex h-7 w-7 items-center justify-center rounded text-muted hover:bg-hover disabled:opacity-40">
            <BrowserIcon name="stop" />
          </button>
        ) : (
          <button type="button" aria-label="Reload" title={formatShortcut("Reload (⌘R)")} disabled={!live} onClick={() => run("reload")} className="flex h-7 w-7 items-center justify-center rounded text-muted hover:bg-hover disabled:opacity-40">
            <BrowserIcon name="reload" />
          </button>
        )}
        <AddressBar
          tab={live}
          entry={entry}
          inputRef={address}
          onNavigate={(input) => navigate(input)}
          onLeave={leaveAddress}
          suggest={suggestFor}
          onPick={pickSuggestion}
          narrow={narrow}
          device={view.device ?? null}
          onDeviceReset={() => setDevice(viewId, null)}
          bookmarked={!!live && !!bookmarkForUrl(bookmarkTree, live.url)}
          onBookmark={() => run("bookmark")}
          onSessionMenu={(e, session) =>
            menu.open(
              e,
              sessionMenu(
                session,
                (other) => void openTab(viewId, live?.url ?? entry?.url ?? "about:blank", { session: other }),
                () => openBrowserSettings(root.current),
              ),
            )
          }
        />
        <DownloadsButton />
        {!narrow && (
          <button type="button" aria-label="Developer" title="Developer" disabled={!live} onClick={(e) => menu.open(e, developerItems())} className="flex h-7 w-7 items-center justify-center rounded text-muted hover:bg-hover disabled:opacity-40">
            <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden>
              <path d="M8 7l-5 5 5 5M16 7l5 5-5 5M13.5 5l-3 14" />
            </svg>
          </button>
        )}
        <button type="button" aria-label="More" title="More" onClick={(e) => menu.open(e, moreItems())} className="flex h-7 w-7 items-center justify-center rounded text-muted hover:bg-hover disabled:opacity-40">
          <BrowserIcon name="more" />
        </button>
      </div>
      {/* Top to bottom: bookmarks, find, pick, agent, passkey. */}
      {barShown && <BookmarksBar viewId={viewId} onDone={keysBack} />}
      {findOpen && live && (
        <FindBar
          tab={live.id}
          onClose={() => {
            setFindOpen(false);
            keysBack();
          }}
        />
      )}
      {live && <AgentBar tab={live} />}
      {live && !start && live.passkey ? <PasskeyBar tab={live} onPageFocus={pageFocus} /> : null}
      {/* The page area lies out of the flow of the view's rows. Any layout of the rows above (a
          strip tab's loading mark, the toolbar's Stop and Reload) lays the in-flow rows out
          again, and the engine draws a laid-out positioned box whole: in the flow, every such
          change drew the whole page area again, twice a load. */}
      <div className="relative min-h-0 flex-1">
        <div className="absolute inset-0 flex">
          <AppColumns app="browser" column={<TabColumn viewId={viewId} mode={view.columnMode ?? "previews"} tabs={view.tabs} groups={view.groups} active={entry?.id ?? null} live={tabsLive} searchItems={items} searchRequest={tabSearch} onSearchDismiss={keysBack} onNew={() => run("new-tab")} onNewMenu={newTabMenu} onMenu={onTabMenu} onGroupMenu={onGroupMenu} />}>
            <div ref={area} className="relative min-h-0 flex-1">
              <div ref={surface} data-browser-surface={live?.id ?? ""} data-device={frame ? frame.label : undefined} className={frame ? "absolute border border-line" : "absolute inset-0"} style={frame ? { left: frame.left, top: frame.top, width: frame.width, height: frame.height } : undefined}>
                {content}
              </div>
              {frame?.clipped && (
                // Beside the box, where the page (drawn over the window) leaves the area free.
                <div data-device-note className="pointer-events-none absolute left-2 top-2 rounded bg-surface px-2 py-0.5 text-xs text-muted shadow" style={{ maxWidth: Math.max(0, frame.left - 16) }}>
                  {frame.note}
                </div>
              )}
              {/* A still bar: an animated one would redraw the window every frame of every load. It
                  stays in place between loads, so a load that ends and the next one sent in the same
                  frame draw nothing. It is shown and hidden by its visibility, which draws its own
                  two pixels again; taking its box away and back draws the whole page area. */}
              <div aria-hidden data-browser-loading={live?.loading && !start ? "" : undefined} className={`absolute left-0 right-0 top-0 h-0.5 bg-accent ${live?.loading && !start ? "" : "invisible"}`} />
              {live && !start && live.dialog ? <PageDialog tab={live} visible={visible} onPageFocus={pageFocus} /> : null}
            </div>
            {/* The strip belongs to the page's side: under the content area, never under the tab column. */}
            {consoleOpen && live && <ConsolePanel tab={live.id} url={live.url} onClose={closeConsole} />}
          </AppColumns>
        </div>
      </div>
      {menu.node}
      {tools.sourceNode}
      {asking && <ChooseSearchEngineDialog initial={engineChoice(browserSettings)} onChoose={(c) => chooseEngine(c)} onCancel={() => chooseEngine(null)} />}
    </div>
  );
}

