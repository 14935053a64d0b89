/** The context items of a project (tabs, the project menu and other project lists), with the workspace items. */
import { backend } from "../native";
import type { MenuItem } from "../lib/ContextMenu";
import { CloseIcon, FolderMinusIcon, LayersIcon, openProjectInNewWindow, PlusIcon, REVEAL_LABEL } from "../shell/commands";
import { initialsOf, useWorkspaces } from "./store";
import { errorText, toast } from "../shell/stores/ui";
import { addProjectToWorkspace, moveProjectToNewWorkspaceWindow, removeProjectFromShown } from "./actions";
import { textOn, useWorkspaceUi } from "./look";

/**
 * The items for one project root. `close` runs before every action (the
 * surrounding menu closes first); `subList` replaces the per-workspace rows
 * with one "Add to workspace…" item that opens them as a list of their own.
 */
export function projectContextItems(
  root: string,
  options: { close?: () => void; subList?: (items: MenuItem[]) => void } = {},
): MenuItem[] {
  const close = options.close ?? (() => {});
  const act = (fn: () => unknown) => () => {
    close();
    void fn();
  };
  const items: MenuItem[] = [
    { id: "win", label: "Open in new window", run: act(() => openProjectInNewWindow(root)) },
    {
      id: "reveal",
      label: REVEAL_LABEL,
      run: act(() => backend.reveal(root, "").catch((e: unknown) => toast(errorText(e), "error"))),
    },
  ];
  const s = useWorkspaces.getState();
  if (s.satellite || !s.current) {
    items.push({ id: "close", label: "Close project", icon: CloseIcon, separatorBefore: true, danger: true, run: act(() => removeProjectFromShown(root)) });
    return items;
  }
  const others: MenuItem[] = s.order
    .filter((id) => id !== s.current && s.defs[id])
    .map((id, i) => {
      const d = s.defs[id]!;
      const listed = d.projects.includes(root);
      return {
        id: `ws:${id}`,
        label: d.name,
        swatch: { background: d.color, color: textOn(d.color), text: initialsOf(d.name) },
        ...(i === 0 ? { header: "Add to workspace" } : {}),
        disabled: listed,
        ...(listed ? { hint: "Already in it" } : {}),
        run: act(() => addProjectToWorkspace(root, id)),
      };
    });
  const newItem: MenuItem = {
    id: "ws:new",
    label: "New workspace…",
    icon: PlusIcon,
    ...(others.length > 0 ? { separatorBefore: true } : { header: "Add to workspace" }),
    run: act(() => useWorkspaceUi.getState().openDialog({ kind: "new", projects: [root], show: false })),
  };
  if (options.subList) {
    const list = [...others, newItem];
    items.push({ id: "ws:add", label: "Add to workspace…", icon: LayersIcon, separatorBefore: true, run: () => options.subList!(list) });
  } else items.push(...others, newItem);
  items.push({ id: "ws:move", label: "Move to new workspace in new window", run: act(() => moveProjectToNewWorkspaceWindow(root)) });
  const shownName = s.defs[s.current]?.name ?? "";
  items.push({
    id: "ws:remove",
    label: s.order.length > 1 ? `Remove from “${shownName}”` : "Close project",
    icon: s.order.length > 1 ? FolderMinusIcon : CloseIcon,
    separatorBefore: true,
    danger: true,
    run: act(() => removeProjectFromShown(root)),
  });
  return items;
}
