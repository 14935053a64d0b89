/**
 * Dragging tabs and whole groups in the strip and the column. A tab dropped on another tab
 * lands just before it (joining or leaving a group as its new neighbours say), also in another
 * Browser view of the window; a group dragged by its chip or header moves as one block; a drop
 * on the empty end of a strip or column puts the tab or group last.
 */
import type React from "react";
import { moveTab, moveTabToView, viewStateOf } from "./store";
import { moveGroup } from "./tabGroups";

export type Dragged = { kind: "tab" | "group"; id: string; view: string };
export type DropTarget = { kind: "tab" | "group"; id: string; view: string } | { kind: "end"; view: string };

// What this window is dragging now; drags from elsewhere (links, files) are not ours.
let dragged: Dragged | null = null;

/** The move a drop makes: a tab before a tab or a group's first tab (in its own view or another);
 *  a group before a tab or another group, within its view; either at the end. */
export function dropMove(what: Dragged, target: DropTarget): (() => void) | null {
  if (target.kind !== "end" && target.kind === what.kind && target.id === what.id) return null;
  const to = viewStateOf(target.view).tabs;
  // The tab the dropped one goes before, or null for the end of the list.
  const before = target.kind === "end" ? null : target.kind === "tab" ? target.id : (to.find((t) => t.group === target.id)?.id ?? null);
  if (target.kind !== "end" && before === null) return null;
  if (what.kind === "group") {
    if (target.view !== what.view) return null;
    return () => moveGroup(what.view, what.id, before);
  }
  const rest = to.filter((t) => t.id !== what.id);
  const index = before === null ? rest.length : rest.findIndex((t) => t.id === before);
  if (index < 0) return null;
  if (target.view === what.view) return () => moveTab(what.view, what.id, index);
  return () => moveTabToView(what.id, what.view, target.view, index);
}

/** What a tab or a group needs to be dragged. */
export function dragSource(what: Dragged, url?: string): Pick<React.HTMLAttributes<HTMLElement>, "draggable" | "onDragStart" | "onDragEnd"> {
  return {
    draggable: true,
    onDragStart: (e) => {
      e.stopPropagation();
      dragged = what;
      if (url) e.dataTransfer.setData("text/uri-list", url);
      else e.dataTransfer.setData("text/plain", what.id);
      e.dataTransfer.effectAllowed = "move";
    },
    onDragEnd: () => {
      dragged = null;
    },
  };
}

/** What a tab, a group's chip or header, or the empty end of a list needs to take a drop. */
export function dropTarget(target: DropTarget): Pick<React.HTMLAttributes<HTMLElement>, "onDragOver" | "onDrop"> {
  return {
    onDragOver: (e) => {
      if (!dragged || !dropMove(dragged, target)) return;
      e.preventDefault();
      e.stopPropagation();
      e.dataTransfer.dropEffect = "move";
    },
    onDrop: (e) => {
      const what = dragged;
      const move = what && dropMove(what, target);
      if (!move) return;
      dragged = null;
      e.preventDefault();
      e.stopPropagation();
      move();
    },
  };
}
