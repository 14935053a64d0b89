/** The context items of a project (tabs, the project menu and other project lists), with the workspace items. */
import { backend } from "../native";
import type { MenuItem } from "../lib/ContextMenu";
import { CloseIcon, openProjectInNewWindow, projectWorkspaceItems, REVEAL_LABEL } from "../shell/commands";
import { errorText, toast } from "../shell/stores/ui";
import { removeProjectFromShown } from "./actions";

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
  // The workspace items close the menu around them first, as every other item here does; the
  // row that opens them as a list of their own leaves it open for that list.
  const closing = (item: MenuItem): MenuItem => (item.run ? { ...item, run: act(item.run) } : item);
  const subList = options.subList;
  const workspace = projectWorkspaceItems(root, { after: close, ...(subList ? { submenu: (list: MenuItem[]) => subList(list.map(closing)) } : {}) });
  if (!workspace) {
    items.push({ id: "close", label: "Close project", icon: CloseIcon, separatorBefore: true, danger: true, run: act(() => removeProjectFromShown(root)) });
    return items;
  }
  items.push(...workspace.map((item) => (item.id === "ws:add" || item.id === "ws:move" || item.id === "ws:remove" ? item : closing(item))));
  return items;
}
