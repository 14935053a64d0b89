/**
 * The Activity panel: what agents and the user did, newest first, with the
 * agents acting right now, the pause switch and the filters.
 */
import { formatShortcut } from "../lib/shortcut";
import { useEffect, useMemo, useRef, useState } from "react";
import { copyWithToast } from "../shell/clipboard";
import {
  ACTIVITY_AREAS,
  DEFAULT_FILTER,
  activityLine,
  activityTime,
  agentColor,
  agentName,
  agentNames,
  entryTitle,
  entryWhere,
  filterActivity,
  type ActivityFilter,
} from "../shell/stores/activity";
import {
  PAGE,
  canUndo,
  clearActivity,
  followAgent,
  showTarget,
  undoEntry,
  nowList,
  setAgentsPaused,
  type AuditEntry,
} from "./activity";
import { errorText, toast } from "../shell/stores/ui";
import { useAgentUi } from "./store";

function Row({ e, highlight = false }: { e: AuditEntry; highlight?: boolean }) {
  const user = e.actor === "user";
  // Re-rendered when this window's undo steps or the kept records change.
  const undoable = useAgentUi((s) => canUndo(e, s));
  const showable = !!e.target && (!!e.target.app || e.target.kind === "file");
  return (
    <li className="kivo-activity-row" data-entry={e.id} {...(highlight ? { "data-focused": "" } : {})}
      style={{ padding: "6px 10px", borderBottom: "1px solid rgb(var(--line))", ...(highlight ? { background: "rgb(var(--accent) / 0.15)" } : {}) }}>
      <div style={{ display: "flex", gap: 6, alignItems: "center" }}>
        <span aria-hidden="true" style={{ width: 8, height: 8, borderRadius: 4, background: user ? "rgb(var(--muted))" : agentColor(e.caller) }} />
        <span data-entry-time="">{activityTime(e.at)}</span>
        <span title={e.caller}>{user ? "You" : e.caller}</span>
        {e.effect === "external" && <span title="Left this computer or other people see it">⤴</span>}
        {e.effect === "irreversible" && <span aria-label="Cannot be undone" title="Cannot be undone">⚠</span>}
        <span style={{ flex: 1 }} />
        {undoable && (
          <button type="button" title={e.undo?.label} onClick={() => void undoEntry(e)}>Undo</button>
        )}
        {showable && (
          <button type="button" data-show-it="" onClick={() => void showTarget(e)}>Show it</button>
        )}
        <button type="button" onClick={() => void copyWithToast(activityLine(e), "Copied")}>Copy</button>
      </div>
      <div>
        {entryTitle(e)} · {entryWhere(e.action, e.target)}
      </div>
      {!e.ok && <div style={{ color: "rgb(var(--danger))" }}>{e.error ? `Failed: ${e.error}` : "Failed"}</div>}
    </li>
  );
}

export default function ActivityApp({ visible = true }: { viewId?: string; visible?: boolean }) {
  const audit = useAgentUi((s) => s.audit);
  const calls = useAgentUi((s) => s.activity);
  const paused = useAgentUi((s) => s.paused);
  const offers = useAgentUi((s) => s.offers);
  const follow = useAgentUi((s) => s.follow);
  // The panel's own filter and page, kept for as long as the panel lives: Activity closed or
  // hidden stays drawn, so shown again it has what the user chose; a panel made anew starts
  // from the default.
  const [filter, setFilter] = useState<ActivityFilter>(DEFAULT_FILTER);
  const [limit, setLimit] = useState(PAGE);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    if (!visible) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 2_000);
    return () => clearInterval(timer);
  }, [visible, audit]);

  // While the panel is shown its failures count as seen.
  useEffect(() => {
    if (visible) useAgentUi.getState().markSeen();
  }, [visible, audit]);

  // The search is the words typed: spaces around them are no part of it.
  const rows = useMemo(() => filterActivity(audit, { ...filter, text: filter.text.trim() }, now), [audit, filter, now]);
  const focusEntry = useAgentUi((s) => s.focusEntry);
  const [highlight, setHighlight] = useState<number | null>(null);
  const focusDone = useRef(0);
  const list = useRef<HTMLDivElement>(null);

  // An entry asked for (openActivity with a focus) is brought into view once per request:
  // the filter opens up when it hides the entry, then its row is scrolled to and marked.
  useEffect(() => {
    if (!focusEntry || focusEntry.at === focusDone.current) return;
    let wanted: AuditEntry | undefined;
    for (let i = audit.length - 1; i >= 0 && !wanted; i--) {
      const e = audit[i]!;
      if (focusEntry.callId ? e.callId === focusEntry.callId : focusEntry.targetId !== undefined && e.target?.id === focusEntry.targetId) wanted = e;
    }
    if (!wanted) return;
    const index = rows.findIndex((r) => r.id === wanted.id);
    if (index < 0) {
      setFilter({ ...DEFAULT_FILTER, time: "all", reads: true });
      setLimit(PAGE);
      return;
    }
    if (index >= limit) {
      setLimit(Math.ceil((index + 1) / PAGE) * PAGE);
      return;
    }
    focusDone.current = focusEntry.at;
    setHighlight(wanted.id);
    const id = wanted.id;
    requestAnimationFrame(() => list.current?.querySelector<HTMLElement>(`[data-entry="${id}"]`)?.scrollIntoView?.({ block: "center" }));
  }, [focusEntry, audit, rows, limit]);
  const acting = useMemo(() => nowList(calls, audit, now), [calls, audit, now]);
  const names = useMemo(() => agentNames(audit), [audit]);
  const change = (patch: Partial<ActivityFilter>) => {
    setFilter((f) => ({ ...f, ...patch }));
    setLimit(PAGE);
  };
  const pausedBy = paused ? (paused.by === "user" ? "by you" : `by ${agentName(paused.who)}`) : "";

  return (
    <div className="kivo-activity" data-testid="activity" style={{ display: "flex", flexDirection: "column", height: "100%", overflow: "hidden" }}>
      <header style={{ display: "flex", gap: 6, alignItems: "center", padding: 8 }}>
        <h2 style={{ margin: 0, flex: 1, fontSize: 15 }}>Activity</h2>
        <button type="button" aria-pressed={paused !== null} title={formatShortcut("⌥⌘.")} onClick={() => void setAgentsPaused(paused === null)}>
          {paused ? "Resume agents" : "Pause all agents"}
        </button>
        <button type="button" disabled={rows.length === 0}
          onClick={() => void copyWithToast(rows.map(activityLine).join("\n"), "Activity copied")}>Copy the entries shown</button>
        <button type="button" disabled={audit.length === 0} onClick={() => void clearActivity()}>Clear activity</button>
      </header>
      {paused && (
        <div role="status" data-testid="activity-paused" style={{ padding: "4px 8px", background: "rgb(var(--warning) / 0.15)" }}>
          Agents are paused {pausedBy} since {activityTime(paused.at)}. Their calls are refused until you resume.{" "}
          <button type="button" onClick={() => void setAgentsPaused(false)}>Resume</button>
        </div>
      )}
      {follow !== null && (
        <div role="status" data-testid="activity-following" style={{ padding: "4px 8px", borderLeft: `4px solid ${agentColor(follow)}` }}>
          Following {agentName(follow)}: each place it changes is shown, never taking your keyboard.{" "}
          <button type="button" onClick={() => followAgent(null)}>Stop</button>
        </div>
      )}
      <div style={{ display: "flex", gap: 6, padding: 8, flexWrap: "wrap" }}>
        <select aria-label="Who" value={filter.actor} onChange={(e) => change({ actor: e.target.value })}>
          <option value="all">Everyone</option>
          <option value="agents">Agents</option>
          <option value="user">You</option>
          {names.map((n) => <option key={n} value={`agent:${n}`}>{n}</option>)}
        </select>
        <select aria-label="Area" value={filter.area} onChange={(e) => change({ area: e.target.value })}>
          <option value="">All views</option>
          {ACTIVITY_AREAS.map(([id, label]) => <option key={id} value={id}>{label}</option>)}
        </select>
        <select aria-label="Time" value={filter.time} onChange={(e) => change({ time: e.target.value as ActivityFilter["time"] })}>
          <option value="hour">Last hour</option>
          <option value="today">Today</option>
          <option value="all">All</option>
        </select>
        <input type="search" placeholder="Search" value={filter.text} onChange={(e) => change({ text: e.target.value })} />
        <label>
          <input type="checkbox" checked={filter.reads} onChange={(e) => change({ reads: e.target.checked })} /> Reads
        </label>
      </div>
      {(acting.length > 0 || offers.length > 0) && (
        <section aria-label="Now" style={{ padding: "0 8px 8px" }}>
          {acting.map((r) => (
            <div key={r.caller} className="kivo-activity-now" style={{ display: "flex", gap: 6, alignItems: "center" }}>
              <span aria-hidden="true" style={{ width: 8, height: 8, borderRadius: 4, background: r.color }} />
              <strong>{r.name}</strong> · {r.where} · {r.title}
              <span style={{ flex: 1 }} />
              <button type="button" aria-pressed={follow === r.caller} title="Show each place this agent changes, without taking your keyboard"
                onClick={() => followAgent(follow === r.caller ? null : r.caller)}>
                {follow === r.caller ? "Following" : "Follow"}
              </button>
            </div>
          ))}
          {offers.map((o) => (
            <div key={o.id} className="kivo-activity-offer" style={{ display: "flex", gap: 6, alignItems: "center" }}>
              <span>{o.client || agentName(o.caller)} wants to {o.title}</span>
              <span style={{ flex: 1 }} />
              <button type="button" onClick={() => {
                useAgentUi.getState().dropOffer(o.id);
                void Promise.resolve().then(o.run).catch((failure) => toast(`Couldn't show it: ${errorText(failure)}`, "info"));
              }}>Show</button>
              <button type="button" onClick={() => useAgentUi.getState().dropOffer(o.id)}>Dismiss</button>
            </div>
          ))}
        </section>
      )}
      <div ref={list} style={{ flex: 1, overflow: "auto" }}>
        {rows.length === 0 ? (
          <p style={{ padding: 8 }}>{audit.length > 0 ? "Nothing matches these filters." : "No activity yet. What agents do in kivo shows here."}</p>
        ) : (
          <ul style={{ listStyle: "none", margin: 0, padding: 0 }}>
            {rows.slice(0, limit).map((e) => <Row key={e.id} e={e} highlight={e.id === highlight} />)}
          </ul>
        )}
        {rows.length > limit && (
          <button type="button" onClick={() => setLimit((n) => n + PAGE)}>Show {Math.min(PAGE, rows.length - limit)} more</button>
        )}
      </div>
    </div>
  );
}
