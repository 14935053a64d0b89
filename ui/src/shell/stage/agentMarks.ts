/**
 * The marks drawn over views an agent is working on. The agents' side works out which
 * views to mark and publishes them here; the stage only draws what it is given, so it
 * needs to know nothing of agents.
 */
import { create } from "zustand";

export interface AgentMark {
  /** The agent's name as its client gave it. */
  name: string;
  /** The short name shown on the pill. */
  short: string;
  color: string;
  /** The first word of what the agent is doing ("Edit", "Open"). */
  verb: string;
}

export const useAgentMarks = create<{ marks: Record<string, AgentMark> }>()(() => ({ marks: {} }));

const sameMark = (a: AgentMark | undefined, b: AgentMark | undefined) =>
  !!a && !!b && a.name === b.name && a.short === b.short && a.color === b.color && a.verb === b.verb;

/** Replaces the marks; views whose mark did not change keep the same record, so their frames do not redraw. */
export function setAgentMarks(next: Record<string, AgentMark>): void {
  const prev = useAgentMarks.getState().marks;
  const ids = Object.keys(next);
  if (ids.length === Object.keys(prev).length && ids.every((id) => sameMark(prev[id], next[id]))) return;
  const marks: Record<string, AgentMark> = {};
  for (const id of ids) marks[id] = sameMark(prev[id], next[id]) ? prev[id] : next[id];
  useAgentMarks.setState({ marks });
}
