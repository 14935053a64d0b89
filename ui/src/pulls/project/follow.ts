/**
 * Following the current project: leaving a project remembers what the view showed there;
 * entering one brings back that tab, or the list, or else the branch's pull request. While
 * the project stays, a branch pull request that changed comes to the front unless the user
 * is busy with another pull request of their own choosing, so a pull request the user
 * closed does not come back until the branch's pull request changes.
 */
import { focusTab, openTab, patchUi, type PullsViewState } from "../model";

/**
 * The view state after the project or its branch pull request changed.
 * `branchKey` is undefined while the project's status is not known, null without a branch
 * pull request; `foreign` tells whether a key belongs to a repository other than the
 * project's linked one.
 */
export function followProject(
  s: PullsViewState,
  from: string | null,
  to: string,
  branchKey: string | null | undefined,
  foreign: (key: string) => boolean,
): PullsViewState {
  const showBranch = (v: PullsViewState, key: string) => {
    const opened = patchUi(openTab(v, key), key, { tab: "overview" });
    return { ...opened, autoShown: { ...opened.autoShown, [to]: key } };
  };
  if (from !== to) {
    let next: PullsViewState = from ? { ...s, activeByRoot: { ...s.activeByRoot, [from]: s.active } } : s;
    const recorded = next.activeByRoot[to];
    if (recorded !== undefined && (recorded === null || next.tabs.includes(recorded))) {
      next = focusTab(next, recorded);
      if (branchKey) next = { ...next, autoShown: { ...next.autoShown, [to]: branchKey } };
    } else if (branchKey) next = showBranch(next, branchKey);
    else next = focusTab(next, null);
    if (next.active !== null || branchKey !== undefined) next = { ...next, activeByRoot: { ...next.activeByRoot, [to]: next.active } };
    return next;
  }
  if (!branchKey || s.autoShown[to] === branchKey) return s;
  const shown = s.autoShown[to];
  if (s.active === null || s.active === shown || foreign(s.active)) {
    const next = showBranch(s, branchKey);
    return { ...next, activeByRoot: { ...next.activeByRoot, [to]: next.active } };
  }
  return { ...s, autoShown: { ...s.autoShown, [to]: branchKey } };
}
