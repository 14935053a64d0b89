/**
 * The pull request of each open project, as the project tabs show it in a
 * chip. The pull-request area publishes the map; the tabs read it. A publish
 * that changes nothing the chip shows (key, state, draft flag, title) is not
 * announced, so the tabs do not redraw on every poll.
 */
import { create } from "zustand";

export type PullState = "open" | "merged" | "closed";

export interface ProjectPull {
  key: string;
  state: PullState;
  draft: boolean;
  title: string;
  number: number;
}

export const useProjectPulls = create<{ pulls: Record<string, ProjectPull> }>()(() => ({ pulls: {} }));

const same = (a: ProjectPull | undefined, b: ProjectPull | undefined) =>
  !!a && !!b && a.key === b.key && a.state === b.state && a.draft === b.draft && a.title === b.title;

/** Publishes the pull request of each project root (roots without one are left out). */
export function setProjectPulls(map: Record<string, ProjectPull>): void {
  const cur = useProjectPulls.getState().pulls;
  const roots = Object.keys(map);
  const changed = roots.length !== Object.keys(cur).length || roots.some((r) => !same(cur[r], map[r]));
  if (changed) useProjectPulls.setState({ pulls: { ...map } });
}

/** What the chip's `data-pr-state` says: "draft" for an open draft, else the state. */
export function pullChipState(pr: ProjectPull): "draft" | PullState {
  return pr.state === "open" && pr.draft ? "draft" : pr.state;
}

/** The chip's tooltip and hidden text. */
export function pullChipText(pr: ProjectPull): string {
  return `PR #${pr.number} · ${pullChipState(pr)} — ${pr.title}`;
}
