/**
 * The history panel: a profile's visits by day, a search, removal of a visit, a site or a
 * time range with undo. It reads and changes history only through the back end's commands
 * and reloads on "browser:history".
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { create } from "zustand";
import { browserApi, type HistoryRemoval, type HistoryVisit, type SessionSpec } from "./api";
import { Dialog } from "../shell/notices/Dialog";
import { Button } from "../lib/primitives";
import { useContextMenu } from "../lib/ContextMenu";
import { copyWithToast } from "../shell/clipboard";
import { errorText, toast } from "../shell/stores/ui";
import { ensureBrowserView } from "./background";
import { TabIcon } from "./Favicon";
import { BrowserIcon } from "./icons";
import { currentWorkspace } from "../workspaces";
import { useStage } from "../shell/stage";
import { activeOf, browserViews, openTab, reopenClosedId, reopenEntry, runViewCommand, useBrowser, viewStateOf, type ClosedEntry } from "./store";

export type Visit = HistoryVisit;
/** The tab the panel was opened over: what it navigates, and whose profile it shows first. */
export interface PanelTab {
  id: string;
  session: SessionSpec;
}

const HOUR = 3_600_000;
const DAY = 24 * HOUR;
const PAGE = 100;

export const CLEAR_RANGES: { id: string; label: string; removal: (now: number) => Record<string, unknown> }[] = [
  { id: "hour", label: "Last hour", removal: (now) => ({ from: now - HOUR }) },
  { id: "day", label: "Last 24 hours", removal: (now) => ({ from: now - DAY }) },
  { id: "week", label: "Last 7 days", removal: (now) => ({ from: now - 7 * DAY }) },
  { id: "month", label: "Last 4 weeks", removal: (now) => ({ from: now - 28 * DAY }) },
  { id: "all", label: "All time", removal: () => ({ all: true }) },
];

export function dayLabel(at: number, now = Date.now()): string {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  if (at >= midnight.getTime()) return "Today";
  const before = new Date(midnight);
  before.setDate(before.getDate() - 1);
  if (at >= before.getTime()) return "Yesterday";
  const d = new Date(at);
  const sameYear = d.getFullYear() === new Date(now).getFullYear();
  return d.toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric", ...(sameYear ? {} : { year: "numeric" }) });
}

export function byDay(visits: Visit[], now = Date.now()): { day: string; visits: Visit[] }[] {
  const out: { day: string; visits: Visit[] }[] = [];
  for (const v of visits) {
    const day = dayLabel(v.at, now);
    if (out.length && out[out.length - 1].day === day) out[out.length - 1].visits.push(v);
    else out.push({ day, visits: [v] });
  }
  return out;
}

/** Removes what `removal` names and offers to undo it; answers how many entries went. */
export async function deleteHistory(profile: string | null, removal: HistoryRemoval, description: string, notify: typeof toast = toast): Promise<number> {
  const r = await browserApi().historyDelete(profile, removal);
  if (r.removed !== 0) {
    notify(`Deleted ${description} from history`, "info", {
      label: "Undo",
      run: () => void browserApi().historyRestore(r.profile, r.entries).catch(() => {}),
    });
  } else notify("Nothing to delete", "info");
  return r.removed;
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return "";
  }
}

/** The site a removal names: the host with its port, one leading "www." dropped so the bare domain's visits go too. */
function siteOf(url: string): string {
  return hostOf(url).replace(/^www\./, "");
}

const useOpen = create<{ open: boolean; view?: string }>()(() => ({ open: false }));
let root: Root | null = null;

export function openHistoryPanel(view: string): void {
  if (!root) {
    const el = document.createElement("div");
    el.dataset.historyPanel = "";
    document.body.appendChild(el);
    root = createRoot(el);
    root.render(<PanelHost />);
  }
  useOpen.setState({ open: true, view });
}

/** The profile the panel opens on: the current tab's when it browses in a profile, else the
 *  home one: the workspace's browser profile while it exists, else the default profile (null
 *  lets the back end name it when this window has not heard of it yet). */
export function panelProfile(tab: PanelTab | null = null): string | null {
  const s = useBrowser.getState();
  if (tab?.session?.kind === "profile") return tab.session.id;
  const own = currentWorkspace()?.browserProfile;
  if (own && s.profiles.some((p) => p.id === own)) return own;
  return s.profiles.some((p) => p.id === s.defaultProfile) ? s.defaultProfile : null;
}

// The panel took the keyboard from the Browser it was opened for; closing it gives it back,
// so that the Browser's keys work at once and not only after a click.
function closeHistoryPanel(view: string): void {
  useOpen.setState({ open: false });
  runViewCommand(view, "focus-page");
}

/** The view's current tab as this window knows it live, followed while the panel is open. */
function useCurrentTab(view: string): PanelTab | null {
  const id = useStage(() => activeOf(viewStateOf(view))?.id ?? null);
  const live = useBrowser((s) => (id ? s.tabs[id] : undefined));
  return live ? { id: live.id, session: live.session } : null;
}

function PanelHost() {
  const { open, view } = useOpen();
  return open && view ? <OpenPanel view={view} /> : null;
}

function OpenPanel({ view }: { view: string }) {
  const tab = useCurrentTab(view);
  return <HistoryPanel viewId={view} tab={tab} onClose={() => closeHistoryPanel(view)} />;
}

/** Opens a visit: a new tab in the panel's view (behind when asked), or the current tab goes there. */
async function openAddress(url: string, newTab: boolean, viewId: string, tab: PanelTab | null): Promise<void> {
  if (newTab || !tab) {
    // A view closed under the open panel (by an agent, from another window) holds no tabs any
    // more: the page opens in the view things open in, brought on screen, so it is seen.
    const target = browserViews().includes(viewId) ? viewId : ensureBrowserView();
    if (target) await openTab(target, url, { background: newTab });
    return;
  }
  try {
    await browserApi().navigate(tab.id, url);
  } catch (failure) {
    toast(errorText(failure), "error");
  }
}

export function HistoryPanel({ viewId, tab, onClose }: { viewId: string; tab: PanelTab | null; onClose: () => void }) {
  const [profile, setProfile] = useState(() => panelProfile(tab));
  const profiles = useBrowser((s) => s.profiles);
  const [query, setQuery] = useState("");
  const [visits, setVisits] = useState<Visit[]>([]);
  const [more, setMore] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [selected, setSelected] = useState(-1);
  const closed = useBrowser((s) => s.closed);
  const recent = [...closed].reverse().filter((c) => c.id && c.url && c.url !== "about:blank").slice(0, 8);
  // A closed tab goes back to its own view while that view is on screen, else into the view
  // the panel was opened from: the view it closed in may be gone (closed with its tabs, or in
  // another workspace), and a tab opened into no view would never show.
  const reopenClosed = (c: ClosedEntry) => {
    // A page that does not open has said so in its own notice already.
    void (browserViews().includes(viewId) ? reopenClosedId(viewId, c.id) : reopenEntry(c).catch((failure: unknown) => {
      if (errorText(failure) === "needs a Browser view") toast("Couldn't reopen the tab: needs a Browser view", "error");
    }));
    onClose();
  };
  // The profile shown: the one asked for, or, when the panel asked for none, the one the back
  // end names in its first answer. Events of other profiles never reload the panel; one that
  // comes while the profile is not named yet waits for the answer that names it.
  const shown = useRef<string | null>(profile);
  const heard = useRef(new Set<string>());
  const list = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  // A row's own Remove button goes with its row: the keyboard it held comes back to the
  // search field, where the panel's keys work, rather than falling out of the panel.
  useEffect(() => {
    const now = document.activeElement;
    if (!now || now === document.body || !now.isConnected) search.current?.focus();
  }, [visits]);
  // The row the keys reach stays in sight, below the sticky day header.
  useEffect(() => {
    if (selected >= 0) list.current?.querySelector('[role="listitem"][aria-selected="true"]')?.scrollIntoView({ block: "nearest" });
  }, [selected]);

  const load = useCallback(
    async (to?: number) => {
      let answer = { visits: [] as Visit[], more: false, profile: "" };
      try {
        // A member with nothing to say is left out, not sent as null.
        const text = query.trim();
        answer = await browserApi().history(profile, { ...(text ? { text } : {}), ...(to === undefined ? {} : { to }), limit: PAGE });
      } catch {
        /* no visits */
      }
      shown.current = answer.profile || shown.current;
      const missed = to === undefined && shown.current !== null && heard.current.has(shown.current);
      heard.current.clear();
      if (missed) {
        // The shown profile's history changed while this answer was on its way, which may
        // not hold the change: the first page is read again.
        void load();
        return;
      }
      setVisits((old) => (to === undefined ? answer.visits : [...old, ...answer.visits]));
      if (to === undefined) setSelected(-1);
      setMore(answer.more);
      setLoaded(true);
    },
    [profile, query],
  );

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    void browserApi()
      .on<{ profile?: string } | undefined>("browser:history", (p) => {
        const of = p?.profile;
        if (!of) return;
        if (shown.current === null) heard.current.add(of);
        else if (of === shown.current) void load();
      })
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      stop?.();
    };
  }, [load]);

  const remove = (removal: HistoryRemoval, description: string) =>
    void deleteHistory(shown.current ?? profile, removal, description).catch((f: unknown) => toast(errorText(f), "error"));
  const openVisit = (v: Visit, newTab: boolean) => {
    void openAddress(v.url, newTab, viewId, tab);
    if (!newTab) onClose();
  };
  const rowMenu = useContextMenu();
  const visitMenu = (e: React.MouseEvent, v: Visit) => {
    e.preventDefault();
    const site = siteOf(v.url);
    rowMenu.open(e, [
      { label: "Open", run: () => openVisit(v, false) },
      { label: "Open in new tab", run: () => openVisit(v, true) },
      { label: "Copy address", separatorBefore: true, run: () => void copyWithToast(v.url, "Address copied") },
      { label: "Remove from history", separatorBefore: true, danger: true, run: () => remove({ urls: [v.url] }, v.title || v.url) },
      // Named by the host the row shows; the removal sends it without a leading "www.".
      ...(site ? [{ label: `Remove everything from ${hostOf(v.url)}`, danger: true, run: () => remove({ site }, `everything from ${site}`) }] : []),
    ]);
  };
  const onKeys = (e: React.KeyboardEvent) => {
    if (!visits.length) return;
    const field = e.target as HTMLInputElement;
    // A key that already does something where it is pressed does only that: Enter on a button
    // (a menu's entries are buttons too) presses it, Enter on the profile chooser opens its list
    // and the arrows there change the profile; the panel acting as well would open a visit
    // and close the panel under that press, or move the selection as the profile changes.
    if (e.key === "Enter" && field.closest?.("button, select")) return;
    if ((e.key === "ArrowDown" || e.key === "ArrowUp") && field.closest?.("select")) return;
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setSelected((s) => Math.min(s + 1, visits.length - 1));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setSelected((s) => Math.max(s - 1, -1));
    } else if (e.key === "Enter" && selected >= 0) {
      e.preventDefault();
      openVisit(visits[selected], e.ctrlKey || e.metaKey);
    } else if (selected >= 0 && ((e.shiftKey && e.key === "Backspace") || (e.key === "Delete" && !(field.tagName === "INPUT" && field.value)))) {
      e.preventDefault();
      const v = visits[selected];
      remove({ urls: [v.url] }, v.title || v.url);
    }
  };

  return (
    <Dialog open takeFocus onClose={onClose} label="History" width={760}>
      <div className="flex h-[70vh] flex-col gap-2 text-[13px]" onKeyDown={onKeys}>
        <div className="flex gap-2">
          <input
            ref={search}
            autoFocus
            aria-label="Search history"
            placeholder="Search history"
            className="flex-1 rounded border border-line bg-app px-2 py-1"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          {profiles.length > 1 && (
            <select
              aria-label="Profile"
              className="rounded border border-line bg-app px-2 py-1"
              value={profile ?? shown.current ?? ""}
              onChange={(e) => {
                shown.current = e.target.value;
                setProfile(e.target.value);
              }}
            >
              {profiles.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </select>
          )}
          <Button
            aria-haspopup="menu"
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              // The window's own menu: arrows move in it, Escape closes it alone and gives the
              // keyboard back to this button, a press outside closes it.
              rowMenu.openAt(
                r.left,
                r.bottom,
                CLEAR_RANGES.map((range) => ({
                  label: range.label,
                  danger: range.id === "all",
                  run: () => remove(range.removal(Date.now()), range.id === "all" ? "all history" : range.label.toLowerCase()),
                })),
                e.currentTarget,
              );
            }}
          >
            Clear history ▾
          </Button>
        </div>
        <div ref={list} role="list" aria-label="History" className="min-h-0 flex-1 overflow-auto">
          {!query.trim() && recent.length > 0 && (
            <section aria-label="Recently closed">
              <h4 className="sticky top-0 bg-app py-1 font-semibold">Recently closed</h4>
              {recent.map((c) => (
                <div
                  key={c.id}
                  role="listitem"
                  title={`Reopen ${c.url} with its history`}
                  tabIndex={0}
                  className="flex cursor-default items-center gap-2 rounded px-2 py-0.5 outline-none hover:bg-accent/10 focus:bg-accent/20"
                  onClick={() => reopenClosed(c)}
                  // Reached with Tab, it reopens with Enter or Space as a click would.
                  onKeyDown={(e) => {
                    if (e.key !== "Enter" && e.key !== " ") return;
                    e.preventDefault();
                    e.stopPropagation();
                    reopenClosed(c);
                  }}
                >
                  <span data-history-reopen="" className="flex w-12 shrink-0 text-muted">
                    <BrowserIcon name="reopen" size={14} />
                  </span>
                  <span data-history-site="" className="flex shrink-0">
                    <TabIcon url={c.url} session={c.session} />
                  </span>
                  <span className="truncate">{c.title || hostOf(c.url)}</span>
                  <span className="truncate text-muted">{hostOf(c.url)}</span>
                  {c.pinned && <span className="text-muted">pinned</span>}
                  {c.by === "agent" && (
                    <span className="text-muted" title="An agent closed this tab">
                      closed by an agent
                    </span>
                  )}
                </div>
              ))}
            </section>
          )}
          {loaded && visits.length === 0 && (
            <p className="text-muted">{query.trim() ? "No visits match." : "No history yet. Pages you visit in this profile show here; clean and guest tabs are never kept."}</p>
          )}
          {byDay(visits).map((group) => (
            <section key={group.day}>
              <h4 className="sticky top-0 bg-app py-1 font-semibold">{group.day}</h4>
              {group.visits.map((v) => {
                const index = visits.indexOf(v);
                const name = v.title || v.url;
                const time = new Date(v.at).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", hour12: false });
                return (
                  <div
                    key={`${v.url}@${v.at}`}
                    role="listitem"
                    title={`${name}\n${v.url}\n${v.visits} ${v.visits === 1 ? "visit" : "visits"}`}
                    aria-selected={index === selected}
                    className={`group flex cursor-default items-center gap-2 rounded px-2 py-0.5 hover:bg-accent/10 ${index === selected ? "bg-accent/20" : ""}`}
                    onClick={(e) => openVisit(v, e.ctrlKey || e.metaKey)}
                    onAuxClick={(e) => {
                      if (e.button === 1) openVisit(v, true);
                    }}
                    onContextMenu={(e) => visitMenu(e, v)}
                  >
                    <span className="w-12 shrink-0 tabular-nums text-muted">{time}</span>
                    <span data-history-site="" className="flex shrink-0">
                      <TabIcon url={v.url} />
                    </span>
                    <span className="truncate">{name}</span>
                    <span className="truncate text-muted">{hostOf(v.url)}</span>
                    <button
                      type="button"
                      aria-label={`Remove ${name} from history`}
                      className="ml-auto opacity-0 focus-ring:opacity-100 group-hover:opacity-100 group-aria-selected:opacity-100"
                      onClick={(e) => {
                        e.stopPropagation();
                        remove({ urls: [v.url] }, name);
                      }}
                    >
                      Remove from history
                    </button>
                  </div>
                );
              })}
            </section>
          ))}
          {more && (
            <Button onClick={() => void load(visits[visits.length - 1]?.at)}>Show older visits</Button>
          )}
        </div>
        {rowMenu.node}
      </div>
    </Dialog>
  );
}
