/** Tab groups on screen: the strip's group chip, the column's group header, the rename field,
 *  and the group menu and tab-menu items. */
import { useEffect, useRef } from "react";
import type { MenuItem } from "../lib/ContextMenu";
import { browserApi } from "./api";
import { GROUP_COLORS, GROUP_HEX, groupLabel, type TabGroup } from "./groups";
import { closeGroup, endRename, groupTabs, shiftGroup, startRename, ungroup, ungroupTabs, updateGroup, useGroupRename } from "./tabGroups";
import { viewStateOf, type ViewTab } from "./store";

const colorName = (c: string) => c[0].toUpperCase() + c.slice(1);
const dot = (hex: string) => ({ background: hex, color: hex, text: "" });

/** The items of a group's menu; `newTab` opens a blank tab and answers its id. */
export function groupMenuItems(view: string, group: TabGroup, newTab: () => Promise<string | null>): MenuItem[] {
  const st = viewStateOf(view);
  const members = st.tabs.filter((t) => t.group === group.id);
  const first = st.tabs.findIndex((t) => t.group === group.id);
  const last = st.tabs.map((t) => t.group).lastIndexOf(group.id);
  const before = st.tabs[first - 1];
  return [
    { label: "Rename group", hint: "F2", run: () => startRename(group.id) },
    { label: group.collapsed ? "Expand group" : "Collapse group", run: () => void updateGroup(view, group.id, { collapsed: !group.collapsed }) },
    { label: "New tab in group", run: () => void newTab().then((id) => id && groupTabs(view, [id], { group: group.id })) },
    ...GROUP_COLORS.map((c, i) => ({
      label: colorName(c),
      swatch: dot(GROUP_HEX[c]),
      checked: group.color === c,
      ...(i === 0 ? { header: "Color", separatorBefore: true } : {}),
      run: () => void updateGroup(view, group.id, { color: c }),
    })),
    { label: "Move group left", disabled: first <= 0 || !!before?.pinned, separatorBefore: true, run: () => shiftGroup(view, group.id, -1) },
    { label: "Move group right", disabled: last < 0 || last >= st.tabs.length - 1, run: () => shiftGroup(view, group.id, 1) },
    { label: "Ungroup", hint: "tabs stay", separatorBefore: true, run: () => ungroup(view, group.id) },
    { label: `Close group (${members.length})`, danger: true, run: () => closeGroup(view, group.id) },
  ];
}

/** The tab menu's group items for an unpinned tab. */
export function tabGroupItems(view: string, tab: ViewTab): MenuItem[] {
  if (tab.pinned) return [];
  const st = viewStateOf(view);
  const others = st.groups.filter((g) => g.id !== tab.group);
  const items: MenuItem[] = [
    {
      label: "Add tab to new group",
      separatorBefore: true,
      run: () => {
        const id = groupTabs(view, [tab.id]);
        if (id) startRename(id);
      },
    },
  ];
  others.forEach((g, i) => {
    const count = st.tabs.filter((t) => t.group === g.id).length;
    items.push({
      label: `${groupLabel(g, count)} (${count})`,
      swatch: dot(GROUP_HEX[g.color]),
      ...(i === 0 ? { header: "Add to group" } : {}),
      run: () => void groupTabs(view, [tab.id], { group: g.id }),
    });
  });
  if (tab.group) items.push({ label: "Remove from group", run: () => ungroupTabs(view, [tab.id]) });
  return items;
}

/** The field that names a group: Enter or leaving it saves, Escape keeps the old name. */
export function RenameField({ view, group }: { view: string; group: TabGroup }) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    // The keyboard may be with the native page; the interface takes it back before the field.
    let gone = false;
    void browserApi()
      .focusChrome()
      .catch(() => undefined)
      .then(() => {
        if (gone) return;
        ref.current?.focus();
        ref.current?.select();
      });
    return () => {
      gone = true;
    };
  }, []);
  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    if (save) updateGroup(view, group.id, { name: ref.current?.value ?? "" });
    endRename();
  };
  return (
    <input
      ref={ref}
      defaultValue={group.name}
      placeholder="Name this group"
      aria-label="Group name"
      data-group-rename={group.id}
      onBlur={() => finish(true)}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          finish(true);
        } else if (e.key === "Escape") {
          e.preventDefault();
          finish(false);
        }
      }}
      className="h-5 w-28 rounded border border-accent bg-app px-1 text-[12px] text-fg outline-none"
    />
  );
}

function Dot({ group }: { group: TabGroup }) {
  return <span aria-hidden className="inline-block h-2.5 w-2.5 shrink-0 rounded-full" style={{ background: GROUP_HEX[group.color] }} />;
}

/** Folds or unfolds a group as it is now (a handler's own copy may be a render old). */
function toggle(view: string, group: string): void {
  const now = viewStateOf(view).groups.find((g) => g.id === group);
  if (now) updateGroup(view, group, { collapsed: !now.collapsed });
}

const folded = (view: string, group: string) => !!viewStateOf(view).groups.find((g) => g.id === group)?.collapsed;

// The fold a run of quick clicks on a chip started from: a double-click renames and leaves the
// group as it was before its clicks, however many of them folded it.
let clicks: { group: string; before: boolean; at: number } | null = null;
const CLICK_RUN_MS = 600;
// Some pointer drivers follow a right press with a plain click; it does not fold the group.
let menuAt = 0;
const AFTER_MENU_MS = 400;

/** The pointer actions and keys of a group's chip and header: F2 renames on both; the chip's
 *  menu also opens with the context-menu key or Shift+F10. */
function useGroupHandlers(view: string, group: TabGroup, onMenu: (e: React.MouseEvent | React.KeyboardEvent, group: TabGroup) => void, menuKeys: boolean) {
  return {
    // The second click of a double-click does not fold the group again.
    onClick: (e: React.MouseEvent) => {
      const now = Date.now();
      if (e.button !== 0 || now - menuAt < AFTER_MENU_MS) return;
      if (!clicks || clicks.group !== group.id || now - clicks.at > CLICK_RUN_MS) clicks = { group: group.id, before: folded(view, group.id), at: now };
      else clicks.at = now;
      if (e.detail < 2) toggle(view, group.id);
    },
    onContextMenu: (e: React.MouseEvent) => {
      e.preventDefault();
      menuAt = Date.now();
      onMenu(e, group);
    },
    onKeyDown: (e: React.KeyboardEvent) => {
      if (e.key === "F2") {
        e.preventDefault();
        startRename(group.id);
      } else if (menuKeys && (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey))) {
        e.preventDefault();
        onMenu(e, group);
      }
    },
  };
}

/** The chip before a group's first tab in the strip. */
export function GroupChip({ view, group, count, onMenu }: { view: string; group: TabGroup; count: number; onMenu: (e: React.MouseEvent | React.KeyboardEvent, group: TabGroup) => void }) {
  const editing = useGroupRename((s) => s.editing === group.id);
  const handlers = useGroupHandlers(view, group, onMenu, true);
  const label = groupLabel(group, count);
  if (editing)
    return (
      <span data-group-chip={group.id} className="flex h-6 shrink-0 items-center gap-1 rounded-md px-1.5">
        <Dot group={group} />
        <RenameField view={view} group={group} />
      </span>
    );
  return (
    <button
      type="button"
      data-group-chip={group.id}
      aria-label={`Group ${label}${group.collapsed ? `, collapsed, ${count} tab${count === 1 ? "" : "s"}` : ""}`}
      aria-expanded={!group.collapsed}
      title={`${label} — click to ${group.collapsed ? "expand" : "collapse"}; double-click or F2 renames`}
      onDoubleClick={(e) => {
        e.preventDefault();
        if (clicks?.group === group.id && Date.now() - clicks.at <= CLICK_RUN_MS) updateGroup(view, group.id, { collapsed: clicks.before });
        clicks = null;
        startRename(group.id);
      }}
      {...handlers}
      className="flex h-6 max-w-[160px] shrink-0 items-center gap-1 rounded-md px-2 text-[12px] font-medium text-white"
      style={{ background: group.name ? GROUP_HEX[group.color] : "transparent" }}
    >
      {group.name ? <span className="min-w-0 truncate">{group.name}</span> : <Dot group={group} />}
      {group.collapsed && <span className={group.name ? "opacity-80" : "text-muted"}>{count}</span>}
    </button>
  );
}

/** A group's header in the tab column. */
export function GroupHeader({ view, group, count, onMenu }: { view: string; group: TabGroup; count: number; onMenu: (e: React.MouseEvent | React.KeyboardEvent, group: TabGroup) => void }) {
  const editing = useGroupRename((s) => s.editing === group.id);
  const handlers = useGroupHandlers(view, group, onMenu, false);
  const label = groupLabel(group, count);
  return (
    <div
      role="button"
      tabIndex={0}
      data-group-header={group.id}
      aria-expanded={!group.collapsed}
      title={`${label} — click to ${group.collapsed ? "expand" : "collapse"}; right-click for more`}
      {...handlers}
      className="mx-1 mt-1 flex h-6 cursor-default items-center gap-1.5 rounded px-1.5 text-[12px] text-muted hover:bg-hover/60"
    >
      <span aria-hidden className="w-3 text-center">{group.collapsed ? "▸" : "▾"}</span>
      <Dot group={group} />
      {editing ? <RenameField view={view} group={group} /> : <span className="min-w-0 flex-1 truncate font-medium text-fg">{label}</span>}
      <span className="text-faint">{count}</span>
    </div>
  );
}
