/**
 * The Activity icon's badge in the dock: the pause, who is acting now, what
 * agents offered to show and the failures the user has not seen yet.
 */
import { formatKeysInText } from "../lib/shortcut";
import type { Badge } from "../shell/apps/registry";
import { LINGER_MS, agentName, chipFace, firstWord, lastAgent, shortAgent, type ChipFace } from "../shell/stores/activity";
import { nowList } from "./activity";
import { useAgentUi, type AgentUiState } from "./store";

type BadgeState = Pick<AgentUiState, "paused" | "activity" | "audit" | "offers" | "unseenFailures">;

export function activityBadge(state: BadgeState, now: number): (Badge & { chip?: ChipFace }) | null {
  if (state.paused) {
    const label = state.paused.by === "user" ? formatKeysInText("Agents paused by you · Resume in Activity or ⌥⌘.") : `Agents paused by ${agentName(state.paused.who)}`;
    return { value: "‖", tone: "warning", label };
  }
  const rows = nowList(state.activity, state.audit, now);
  const offers = state.offers.filter((o) => o.expires > now);
  const failures = state.unseenFailures;
  const parts = rows.slice(0, 3).map((r) => `${r.name} · ${r.where} · ${r.title}`);
  if (rows.length > 3) parts.push(`+${rows.length - 3} more`);
  const offer = offers.at(-1);
  if (offer) parts.push(`${offer.client || agentName(offer.caller)} wants to ${offer.title}`);
  if (failures > 0) parts.push(`${failures} failed agent action${failures === 1 ? "" : "s"}`);

  // The chip shows the first agent acting now, else the last one, dimmed, for a minute.
  let chip: ChipFace | undefined;
  if (rows.length > 0) {
    const first = rows[0];
    const target = first.target;
    chip = chipFace({
      caller: first.caller,
      name: shortAgent(first.name),
      color: first.color,
      where: first.where,
      verb: firstWord(first.title),
      title: first.title,
      app: target?.app ?? null,
      target,
    });
  } else {
    const last = lastAgent(state.audit, now);
    if (last) {
      chip = chipFace(last, 0, true);
      parts.unshift(`last: ${agentName(last.caller)} · ${last.where} · ${last.title}`);
    }
  }
  const label = parts.join(" · ");
  let badge: (Badge & { chip?: ChipFace }) | null = null;
  if (rows.length > 0) {
    badge = { value: chip && rows.length === 1 ? null : rows.length, tone: "accent", label };
    if (offers.length > 0) badge.secondary = { value: offers.length, tone: "accent" };
    else if (failures > 0) badge.secondary = { value: failures, tone: "danger" };
  } else if (failures > 0) {
    badge = { value: failures, tone: "danger", label };
  } else if (offers.length > 0) {
    badge = { value: "•", tone: "accent", label };
  } else if (chip) {
    badge = { value: null, tone: "muted", label };
  }
  if (badge && chip) badge.chip = chip;
  return badge;
}

/**
 * Keeps the dock's Activity badge current: recomputed when the store changes, and again
 * 10 s and 60 s after the newest entry and when the next offer runs out, since those
 * change what the badge says without a store change.
 */
export function followActivityBadge(push: (badge: Badge | null) => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const update = () => {
    clearTimeout(timer);
    const state = useAgentUi.getState();
    const now = Date.now();
    push(activityBadge(state, now));
    const newest = state.audit.at(-1)?.at ?? 0;
    const due = [
      ...(newest ? [newest + 10_000, newest + LINGER_MS] : []),
      ...state.offers.map((o) => o.expires),
    ].filter((t) => t > now);
    if (due.length > 0) timer = setTimeout(update, Math.min(...due) - now + 50);
  };
  update();
  const unsubscribe = useAgentUi.subscribe((s, p) => {
    if (s.paused !== p.paused || s.activity !== p.activity || s.audit !== p.audit || s.offers !== p.offers || s.unseenFailures !== p.unseenFailures) update();
  });
  return () => {
    clearTimeout(timer);
    unsubscribe();
  };
}
