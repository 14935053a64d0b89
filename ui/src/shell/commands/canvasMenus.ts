// The free layout's three menus: a view's card, a group's frame and the plane's
// background. Each reads the stage and the free layout's selection and returns items.

import type { MenuItem } from "../apps/registry";
import { appById } from "../apps/registry";
import { stageViewIds, useStage } from "../stage";
import { isMulti, stageApp } from "../stage/apps";
import * as C from "../stage/canvas";
import * as R from "../stage/canvasRuntime";
import { primaryPrefix } from "./keys";
import { CANVAS_COMMANDS, findCommand, menuGroups } from "./registry";
import { stageViewMenu } from "./viewMenus";

const shortcutOf = (id: string): string | undefined => (findCommand(id) ?? CANVAS_COMMANDS.find((c) => c.id === id))?.shortcut;

function arranging(): boolean {
  return (useStage.getState().canvas?.input ?? "canvas") === "canvas";
}

function selectedOnStage(): string[] {
  const ids = stageViewIds(useStage.getState());
  return R.useCanvasUi.getState().selection.filter((id) => ids.includes(id));
}

function tileSelected(n: number): MenuItem {
  return { id: "canvas-group-sel", label: `Tile ${n} selected side by side`, run: () => void R.groupIds(selectedOnStage()) };
}

/** The picked items of a stage view's menu that also make sense on the free layout. */
const FROM_STAGE_MENU = new Set(["cmd:view.split", "cmd:view.splitDown", "split-right", "split-down", "panel", "window"]);

export function canvasViewMenu(viewId: string): MenuItem[] | null {
  const s = useStage.getState();
  const view = s.views[viewId];
  if (!view || !stageViewIds(s).includes(viewId)) return null;
  const focused = s.focused === viewId;
  const full = s.maximized === viewId;
  const arrange = arranging();
  const group = s.canvas ? C.groupOf(s.canvas, viewId) : null;
  const selected = selectedOnStage();
  const focusKey = focused ? shortcutOf("canvas.focus") : undefined;
  const first: (MenuItem | false)[] = [
    !full && { id: "canvas-closer", label: "Zoom to view", hint: "click a card", run: () => R.approachView(viewId) },
    !full &&
      arrange && {
        id: "canvas-enter",
        label: "Work in it",
        ...(focused ? { shortcut: "↩" } : { hint: "double-click" }),
        run: () => R.enterView(viewId),
      },
    {
      id: "canvas-focus",
      label: full ? "Back to the free layout" : "Focus full-screen",
      ...(focusKey ? { shortcut: focusKey } : {}),
      run: () => R.toggleFocus(viewId),
    },
  ];
  if (full) return menuGroups(first);
  const groupKey = focused ? shortcutOf("canvas.group") : undefined;
  const second: MenuItem | null = group
    ? { id: "canvas-ungroup", label: `Untile “${group.label}”`, ...(groupKey ? { shortcut: groupKey } : {}), run: () => R.ungroupById(group.id) }
    : selected.length >= 2 && selected.includes(viewId)
      ? tileSelected(selected.length)
      : null;
  const picked = (stageViewMenu(viewId) ?? []).filter((it) => it.id && FROM_STAGE_MENU.has(it.id)).map((it) => ({ ...it, separatorBefore: false }));
  const keeps = !(isMulti(view.app) || stageApp(view.app)?.closeRemoves === true);
  const appTitle = appById(view.app)?.title ?? view.app;
  const remove: MenuItem = {
    id: "canvas-remove",
    label: "Remove from free layout",
    danger: true,
    ...(keeps ? { hint: `${appTitle} stays open in the dock` } : {}),
    ...(arrange && R.useCanvasUi.getState().selection.includes(viewId) ? { shortcut: "⌫" } : {}),
    run: () => useStage.getState().closeView(viewId),
  };
  return menuGroups(first, [second], picked, [remove]);
}

export function canvasGroupMenu(groupId: string, rename: () => void): MenuItem[] | null {
  const s = useStage.getState();
  const group = s.canvas?.groups.find((g) => g.id === groupId);
  if (!group) return null;
  const onStage = stageViewIds(s);
  return [
    { id: "group-zoom", label: "Zoom to group", run: () => R.fitViews(group.members.filter((m) => onStage.includes(m))) },
    { id: "group-rename", label: "Rename group…", hint: "double-click", run: rename },
    { id: "group-ungroup", label: "Ungroup", hint: "back to the arrangement before", run: () => R.ungroupById(groupId) },
  ];
}

export function canvasBackgroundMenu(): MenuItem[] {
  const s = useStage.getState();
  const ids = stageViewIds(s);
  const any = ids.length > 0;
  const arrange = arranging();
  const selected = selectedOnStage();
  const with_ = (id: string) => {
    const k = shortcutOf(id);
    return k ? { shortcut: k } : {};
  };
  return menuGroups(
    [
      any && { id: "canvas-fit", label: "Fit everything", ...with_("canvas.fit"), run: () => R.fitAll() },
      { id: "canvas-100", label: "Zoom to 100 %", ...with_("canvas.zoomReset"), run: R.zoomReset },
      selected.length > 0 && { id: "canvas-fit-sel", label: "Zoom to selection", ...(arrange ? { shortcut: "⇧2" } : {}), run: R.fitSelection },
    ],
    [
      any && { id: "canvas-select-all", label: "Select all views", ...(arrange ? { shortcut: `${primaryPrefix()}A` } : {}), run: R.selectAll },
      selected.length >= 2 && tileSelected(selected.length),
      ids.length > 1 && { id: "canvas-tidy", label: "Tidy by kind", hint: "terminals, files, plans…", run: R.arrangeByKind },
    ],
    [
      {
        id: "canvas-input",
        label: arrange ? "Work in the apps" : "Arrange the canvas",
        ...with_("canvas.input"),
        run: () => R.setInput(arrange ? "app" : "canvas"),
      },
      { id: "canvas-off", label: "Back to tiled layout", ...with_("view.stageCanvasOff"), hint: "leave free layout", run: () => R.exitCanvas() },
    ],
  );
}

/**
 * The free layout's menu for a right click (or a keyboard-opened menu) on the stage: a
 * group label, a view's card, shield or header, or the background. Null where the free
 * layout has nothing to say, so other menus may answer.
 */
export function canvasMenuAt(el: Element, keyboard: boolean): MenuItem[] | null {
  const s = useStage.getState();
  if (s.mode !== "canvas" || s.maximized) return null;
  const stage = el.closest("[data-stage]");
  if (!stage || el.closest("[data-app-panel]")) return null;
  const label = el.closest("[data-canvas-group-label]");
  if (label) {
    const gid = label.getAttribute("data-canvas-group-label") ?? "";
    return canvasGroupMenu(gid, () => R.useCanvasUi.setState({ renaming: gid }));
  }
  const on = el.closest("[data-canvas-card], [data-canvas-shield], [data-view-header]");
  if (on) {
    const id = on.getAttribute("data-canvas-card") ?? on.getAttribute("data-canvas-shield") ?? on.getAttribute("data-view-header") ?? "";
    // The header's own slots keep the app's menus.
    if (on.hasAttribute("data-view-header") && (el.closest("[data-view-header-slot]") || el.closest("[data-project-tabs]"))) return null;
    if (!R.useCanvasUi.getState().selection.includes(id)) R.select([id]);
    if (s.focused !== id) s.focus(id, { reveal: false });
    return canvasViewMenu(id);
  }
  if (el.closest("[data-view-frame]")) return null;
  if (keyboard && el === stage && arranging()) {
    const first = selectedOnStage()[0];
    if (first) return canvasViewMenu(first);
  }
  return canvasBackgroundMenu();
}
