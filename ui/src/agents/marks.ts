/**
 * Which views an agent is working on, for the marks over their frames: the agents acting
 * now (running calls first, newest first, then changes of the last 10 s), and for each view
 * the first of them whose running call or recent change targets what the view shows.
 */
import { currentWindowLabel } from "../native";
import { agentColor, agentName, entryTitle, entryWhere, shortAgent, type ActivityTarget } from "../shell/stores/activity";
import { marksView } from "../shell/activityViews";
import { isOnStage, useStage } from "../shell/stage";
import { setAgentMarks, type AgentMark } from "../shell/stage/agentMarks";
import type { AuditEntry } from "./activity";
import { getAction } from "./registry";
import { useAgentUi, type RunningCall } from "./store";

/** Finished actions keep an agent in the presence list this long. */
export const PRESENCE_MS = 10_000;
/** A finished change keeps its view marked this long. */
export const MARK_MS = 5_000;

export interface Presence {
  caller: string;
  name: string;
  color: string;
  where: string;
  verb: string;
  title: string;
  app: string | null;
  target: ActivityTarget | null;
  running: boolean;
}

const firstWord = (title: string) => title.trim().split(/\s+/)[0] ?? "";

/** The first word of the action's own title ("Open a view"); an action not registered here gives its summary's. */
const verbOf = (action: string, title: string) => firstWord(getAction(action)?.title ?? title);

const asTarget = (t: RunningCall["target"] | AuditEntry["target"] | null | undefined): ActivityTarget | null =>
  t && typeof t.kind === "string" && t.kind ? (t as ActivityTarget) : null;

const counts = (e: AuditEntry) => e.actor !== "user" && e.effect !== "read";

/** One entry per agent caller: running calls newest first, then finished changes of the last 10 s. */
export function presenceList(calls: readonly RunningCall[], audit: readonly AuditEntry[], now: number): Presence[] {
  const out: Presence[] = [];
  const seen = new Set<string>();
  for (const c of [...calls].sort((a, b) => b.at - a.at)) {
    if (seen.has(c.caller)) continue;
    seen.add(c.caller);
    const target = asTarget(c.target);
    out.push({
      caller: c.caller,
      name: c.client || agentName(c.caller),
      color: agentColor(c.caller),
      where: entryWhere(c.action, c.target),
      verb: verbOf(c.action, c.title),
      title: c.title,
      app: target?.app ?? null,
      target,
      running: true,
    });
  }
  for (let i = audit.length - 1; i >= 0; i--) {
    const e = audit[i];
    if (now - e.at > PRESENCE_MS) break;
    if (!counts(e) || seen.has(e.caller)) continue;
    seen.add(e.caller);
    const target = asTarget(e.target);
    const title = entryTitle(e);
    out.push({
      caller: e.caller,
      name: agentName(e.caller),
      color: agentColor(e.caller),
      where: entryWhere(e.action, e.target),
      verb: verbOf(e.action, title),
      title,
      app: target?.app ?? null,
      target,
      running: false,
    });
  }
  return out;
}

export interface MarkInput {
  calls: readonly RunningCall[];
  audit: readonly AuditEntry[];
  now: number;
  /** This window's label: changes made for another window mark nothing here. */
  window: string;
  /** The views that may be marked. */
  views: readonly string[];
  /** Whether a target belongs to a view. */
  shows: (viewId: string, target: ActivityTarget) => boolean;
}

/** View id -> the mark of the first agent working on what the view shows. */
export function viewMarks({ calls, audit, now, window, views, shows }: MarkInput): Record<string, AgentMark> {
  const presence = presenceList(calls, audit, now);
  // Recent changes of each agent made for this window (or for none), newest first.
  const recent = new Map<string, ActivityTarget[]>();
  for (let i = audit.length - 1; i >= 0; i--) {
    const e = audit[i];
    if (now - e.at > MARK_MS) break;
    if (!counts(e) || (e.window && e.window !== window)) continue;
    const target = asTarget(e.target);
    if (!target) continue;
    const list = recent.get(e.caller) ?? [];
    list.push(target);
    recent.set(e.caller, list);
  }
  const marks: Record<string, AgentMark> = {};
  for (const view of views) {
    for (const p of presence) {
      const targets = [...(p.running && p.target ? [p.target] : []), ...(recent.get(p.caller) ?? [])];
      if (!targets.some((t) => shows(view, t))) continue;
      marks[view] = { name: p.name, short: shortAgent(p.name), color: p.color, verb: p.verb };
      break;
    }
  }
  return marks;
}

/**
 * Keeps the marks current: worked out again when the agents' calls or entries change, when
 * the views on the stage change, and whenever a recent entry ages past the mark's time.
 */
export function followAgentMarks(): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const update = () => {
    clearTimeout(timer);
    const { activity, audit } = useAgentUi.getState();
    const stage = useStage.getState();
    const now = Date.now();
    const views = Object.keys(stage.views).filter((id) => isOnStage(stage, id) || stage.panel === id);
    const busy = activity.length > 0 || (audit.length > 0 && now - audit[audit.length - 1].at <= PRESENCE_MS);
    setAgentMarks(busy ? viewMarks({ calls: activity, audit, now, window: currentWindowLabel(), views, shows: marksView }) : {});
    // The next moment a mark or a presence lapses: every recent entry's, not only the newest's,
    // so a view an agent left a while ago is unmarked on time while it works elsewhere.
    let next = Infinity;
    const reach = Math.max(MARK_MS, PRESENCE_MS);
    for (let i = audit.length - 1; i >= 0 && now - audit[i].at <= reach; i--) {
      for (const t of [audit[i].at + MARK_MS, audit[i].at + PRESENCE_MS]) if (t > now && t < next) next = t;
    }
    if (next !== Infinity) timer = setTimeout(update, next - now + 50);
  };
  update();
  const offAgents = useAgentUi.subscribe((s, p) => {
    if (s.activity !== p.activity || s.audit !== p.audit) update();
  });
  const offStage = useStage.subscribe((s, p) => {
    if (s.tree !== p.tree || s.panel !== p.panel || s.views !== p.views || s.mru !== p.mru) update();
  });
  return () => {
    clearTimeout(timer);
    offAgents();
    offStage();
  };
}
