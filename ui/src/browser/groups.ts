/**
 * Tab groups of a Browser view: their colours, the rules that keep a view's list well formed
 * (pinned tabs first, the members of a group side by side), and the list operations on groups.
 * Everything here is pure: it takes a list and groups and answers new ones.
 */

export const GROUP_COLORS = ["grey", "blue", "red", "yellow", "green", "pink", "purple", "cyan", "orange"] as const;
export type GroupColor = (typeof GROUP_COLORS)[number];
export const GROUP_HEX: Record<GroupColor, string> = {
  grey: "#8a8f98",
  blue: "#4c8bf5",
  red: "#e5534b",
  yellow: "#d4a72c",
  green: "#3fa36b",
  pink: "#e05fa5",
  purple: "#9b6bf2",
  cyan: "#2fb4c4",
  orange: "#e8833a",
};

export interface TabGroup {
  id: string;
  name: string;
  color: GroupColor;
  collapsed?: true;
}

/** What the group rules read of a listed tab. */
export interface Grouped {
  id: string;
  pinned?: true;
  group?: string;
}

export function isGroupColor(c: unknown): c is GroupColor {
  return typeof c === "string" && (GROUP_COLORS as readonly string[]).includes(c);
}

/** The stored groups that are usable, with their fields cleaned. */
export function groupsOf(state: { groups?: unknown } | null | undefined): TabGroup[] {
  const raw = state?.groups;
  if (!Array.isArray(raw)) return [];
  const out: TabGroup[] = [];
  for (const g of raw) {
    if (!g || typeof g !== "object" || typeof (g as { id?: unknown }).id !== "string") continue;
    const r = g as { id: string; name?: unknown; color?: unknown; collapsed?: unknown };
    out.push({
      id: r.id,
      name: typeof r.name === "string" ? r.name : "",
      color: isGroupColor(r.color) ? r.color : "grey",
      ...(r.collapsed === true ? { collapsed: true as const } : {}),
    });
  }
  return out;
}

/** The tabs not hidden in a collapsed group. */
export function visibleTabs<T extends Grouped>(tabs: readonly T[], groups: readonly TabGroup[]): T[] {
  const folded = new Set(groups.filter((g) => g.collapsed).map((g) => g.id));
  return tabs.filter((t) => !t.group || !folded.has(t.group));
}

/** The n-th visible tab (1-based); the last one for n of 9 and more. */
export function nthTab<T extends Grouped>(tabs: readonly T[], groups: readonly TabGroup[], n: number): T | null {
  const shown = visibleTabs(tabs, groups);
  if (shown.length === 0 || n < 1) return null;
  if (n >= 9) return shown[shown.length - 1];
  return shown[n - 1] ?? null;
}

/** The colour fewest groups use; ties go to the earlier colour. */
export function nextColor(groups: readonly TabGroup[]): GroupColor {
  let best: GroupColor = GROUP_COLORS[0];
  let least = Infinity;
  for (const c of GROUP_COLORS) {
    const n = groups.filter((g) => g.color === c).length;
    if (n < least) {
      least = n;
      best = c;
    }
  }
  return best;
}

/** The tab with `group` set, or without a group when none is given. */
export function withGroup<T extends Grouped>(tab: T, group?: string | null): T {
  if (group) return tab.group === group ? tab : { ...tab, group };
  if (!tab.group) return tab;
  const next = { ...tab };
  delete next.group;
  return next;
}

/** Pinned tabs first and ungrouped, each group's members together at its first member's place,
 *  tabs of unknown groups ungrouped, and only groups that have members. */
export function normalizeGroups<T extends Grouped>(tabs: readonly T[], groups: readonly TabGroup[]): { tabs: T[]; groups: TabGroup[] } {
  const known = new Set(groups.map((g) => g.id));
  const ordered = [...tabs.filter((t) => t.pinned), ...tabs.filter((t) => !t.pinned)].map((t) =>
    t.pinned || (t.group && !known.has(t.group)) ? withGroup(t) : t,
  );
  const out: T[] = [];
  const placed = new Set<string>();
  for (const t of ordered) {
    if (!t.group) out.push(t);
    else if (!placed.has(t.group)) {
      placed.add(t.group);
      out.push(...ordered.filter((x) => x.group === t.group));
    }
  }
  const same = out.length === tabs.length && out.every((t, i) => t === tabs[i]);
  return { tabs: same ? (tabs as T[]) : out, groups: groups.filter((g) => placed.has(g.id)) };
}

/** A group's name, or its tab count ("3 tabs") when it has none. */
export function groupLabel(group: TabGroup, count: number): string {
  return group.name || `${count} tab${count === 1 ? "" : "s"}`;
}

let counter = 0;
/** A new group id: "g", the time in base 36 and a running number. */
export function newGroupId(now = Date.now()): string {
  counter += 1;
  return `g${now.toString(36)}${counter.toString(36)}`;
}

export interface Lists<T extends Grouped> {
  tabs: T[];
  groups: TabGroup[];
}

/** Puts the chosen unpinned tabs into a group (a new one without `group`), as one block after
 *  the group's last other member, or where the first chosen tab stood. */
export function groupTabsIn<T extends Grouped>(
  lists: Lists<T>,
  ids: readonly string[],
  options: { group?: string; name?: string; color?: GroupColor },
  active: string | null,
): (Lists<T> & { group: string }) | null {
  const chosen = lists.tabs.filter((t) => ids.includes(t.id) && !t.pinned);
  if (chosen.length === 0) return null;
  let groups = [...lists.groups];
  let id = options.group;
  if (id) {
    const at = groups.findIndex((g) => g.id === id);
    if (at < 0) return null;
    if (options.name !== undefined || options.color) {
      groups[at] = { ...groups[at], ...(options.name !== undefined ? { name: options.name.trim() } : {}), ...(options.color ? { color: options.color } : {}) };
    }
  } else {
    id = newGroupId();
    groups.push({ id, name: (options.name ?? "").trim(), color: options.color ?? nextColor(groups) });
  }
  const gid = id;
  const picked = new Set(chosen.map((t) => t.id));
  const firstAt = lists.tabs.findIndex((t) => picked.has(t.id));
  const rest = lists.tabs.filter((t) => !picked.has(t.id));
  const lastMember = rest.map((t) => t.group).lastIndexOf(gid);
  // Where the first chosen tab stood, counted among the tabs that stay.
  const at = lastMember >= 0 ? lastMember + 1 : lists.tabs.slice(0, firstAt).filter((t) => !picked.has(t.id)).length;
  const block = chosen.map((t) => withGroup(t, gid));
  const tabs = [...rest.slice(0, at), ...block, ...rest.slice(at)];
  const g = groups.find((x) => x.id === gid)!;
  if (g.collapsed && active && picked.has(active)) groups = groups.map((x) => (x.id === gid ? expanded(x) : x));
  return { tabs, groups, group: gid };
}

function expanded(g: TabGroup): TabGroup {
  const next = { ...g };
  delete next.collapsed;
  return next;
}

/** Takes the tabs out of their groups, each after its former group's last remaining member,
 *  or at its own place when none remains. */
export function ungroupTabsIn<T extends Grouped>(lists: Lists<T>, ids: readonly string[]): Lists<T> {
  let tabs = [...lists.tabs];
  for (const id of ids) {
    const at = tabs.findIndex((t) => t.id === id);
    const tab = tabs[at];
    if (!tab?.group) continue;
    const former = tab.group;
    tabs.splice(at, 1);
    const last = tabs.map((t) => t.group).lastIndexOf(former);
    const place = last >= 0 ? last + 1 : Math.min(at, tabs.length);
    tabs = [...tabs.slice(0, place), withGroup(tab), ...tabs.slice(place)];
  }
  return { tabs, groups: lists.groups };
}

/** Removes the group; its tabs stay where they are. */
export function ungroupIn<T extends Grouped>(lists: Lists<T>, group: string): Lists<T> {
  return { tabs: lists.tabs.map((t) => (t.group === group ? withGroup(t) : t)), groups: lists.groups.filter((g) => g.id !== group) };
}

/** The members of a group as one block before the tab `before` (the end for null); the block
 *  never splits another group. */
export function moveGroupIn<T extends Grouped>(lists: Lists<T>, group: string, before: string | null): Lists<T> | null {
  const block = lists.tabs.filter((t) => t.group === group);
  if (block.length === 0 || (before && block.some((t) => t.id === before))) return null;
  const rest = lists.tabs.filter((t) => t.group !== group);
  let at = before ? rest.findIndex((t) => t.id === before) : rest.length;
  if (at < 0) return null;
  const here = rest[at]?.group;
  if (here && at > 0 && rest[at - 1].group === here) at = rest.findIndex((t) => t.group === here);
  return { tabs: [...rest.slice(0, at), ...block, ...rest.slice(at)], groups: lists.groups };
}

/** Moves a group one step left (-1) or right (1), past a whole neighbouring group. */
export function shiftGroupIn<T extends Grouped>(lists: Lists<T>, group: string, step: -1 | 1): Lists<T> | null {
  const tabs = lists.tabs;
  const first = tabs.findIndex((t) => t.group === group);
  if (first < 0) return null;
  const last = tabs.map((t) => t.group).lastIndexOf(group);
  if (step < 0) {
    const n = tabs[first - 1];
    if (!n || n.pinned) return null;
    const target = n.group ? tabs.find((t) => t.group === n.group)! : n;
    return moveGroupIn(lists, group, target.id);
  }
  const n = tabs[last + 1];
  if (!n) return null;
  const end = n.group ? tabs.map((t) => t.group).lastIndexOf(n.group) : last + 1;
  const after = tabs[end + 1];
  return moveGroupIn(lists, group, after ? after.id : null);
}

/** Names, colours, collapses or expands a group. Collapsing the group that holds the active tab
 *  first moves `active` to the next tab that stays visible (else the one before); with none, the
 *  group stays expanded. Null when the view has no such group. */
export function updateGroupIn<T extends Grouped>(
  lists: Lists<T>,
  group: string,
  change: { name?: string; color?: GroupColor; collapsed?: boolean },
  active: string | null,
): (Lists<T> & { active: string | null }) | null {
  const at = lists.groups.findIndex((g) => g.id === group);
  if (at < 0) return null;
  let g: TabGroup = { ...lists.groups[at] };
  let nextActive = active;
  if (change.name !== undefined) g.name = change.name.trim();
  if (change.color) g.color = change.color;
  if (change.collapsed === true && !g.collapsed) {
    const activeTab = lists.tabs.find((t) => t.id === active);
    let collapse = true;
    if (activeTab?.group === group) {
      const pos = lists.tabs.indexOf(activeTab);
      const stay = lists.tabs.map((t, i) => ({ t, i })).filter(({ t }) => t.group !== group && visibleTabs([t], lists.groups).length === 1);
      const pick = stay.find(({ i }) => i > pos) ?? [...stay].reverse().find(({ i }) => i < pos);
      if (pick) nextActive = pick.t.id;
      else collapse = false;
    }
    if (collapse) g.collapsed = true;
  } else if (change.collapsed === false) g = expanded(g);
  const groups = [...lists.groups];
  groups[at] = g;
  return { tabs: lists.tabs, groups, active: nextActive };
}
