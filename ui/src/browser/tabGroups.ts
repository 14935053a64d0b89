/**
 * The group operations of a Browser view: each reads the view's list and groups and writes both
 * back through the view's update step, so the group rules always hold afterwards.
 */
import { create } from "zustand";
import { groupTabsIn, moveGroupIn, shiftGroupIn, ungroupIn, ungroupTabsIn, updateGroupIn, type GroupColor, type Lists } from "./groups";
import { activeOf, closeTab, patchView, viewStateOf, type ViewTab } from "./store";

function lists(view: string): Lists<ViewTab> {
  const st = viewStateOf(view);
  return { tabs: st.tabs, groups: st.groups };
}

/** Puts tabs into a group (a new one unless `group` is given); answers the group's id. */
export function groupTabs(view: string, ids: readonly string[], options: { group?: string; name?: string; color?: GroupColor } = {}): string | null {
  const st = viewStateOf(view);
  const out = groupTabsIn(lists(view), ids, options, activeOf(st)?.id ?? null);
  if (!out) return null;
  patchView(view, { tabs: out.tabs, groups: out.groups });
  return out.group;
}

export function ungroupTabs(view: string, ids: readonly string[]): void {
  const out = ungroupTabsIn(lists(view), ids);
  patchView(view, { tabs: out.tabs, groups: out.groups });
}

export function ungroup(view: string, group: string): void {
  const out = ungroupIn(lists(view), group);
  patchView(view, { tabs: out.tabs, groups: out.groups });
}

export function moveGroup(view: string, group: string, before: string | null): void {
  const out = moveGroupIn(lists(view), group, before);
  if (out) patchView(view, { tabs: out.tabs, groups: out.groups });
}

export function shiftGroup(view: string, group: string, step: -1 | 1): void {
  const out = shiftGroupIn(lists(view), group, step);
  if (out) patchView(view, { tabs: out.tabs, groups: out.groups });
}

/** Names, colours, collapses or expands a group; false when the view has no such group. */
export function updateGroup(view: string, group: string, change: { name?: string; color?: GroupColor; collapsed?: boolean }): boolean {
  const st = viewStateOf(view);
  const out = updateGroupIn(lists(view), group, change, activeOf(st)?.id ?? null);
  if (!out) return false;
  patchView(view, { tabs: out.tabs, groups: out.groups, ...(out.active !== (activeOf(st)?.id ?? null) ? { active: out.active } : {}) });
  return true;
}

/** Closes every tab of the group. */
export function closeGroup(view: string, group: string): void {
  for (const t of viewStateOf(view).tabs) if (t.group === group) void closeTab(view, t.id);
}

/** The group whose name is being edited in this window, or none. */
export const useGroupRename = create<{ editing: string | null }>()(() => ({ editing: null }));
export const startRename = (group: string) => useGroupRename.setState({ editing: group });
export const endRename = () => useGroupRename.setState({ editing: null });
