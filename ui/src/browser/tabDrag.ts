/**
 * Dragging tabs in the strip and the column: a tab dropped on another tab of its view lands just
 * before it (joining or leaving a group as its new neighbours say).
 */
import type React from "react";
import { moveTab, viewStateOf } from "./store";

export type DraggedTab = { id: string; view: string };

// The tab this window is dragging now; drags from elsewhere (links, files) are not ours.
let dragged: DraggedTab | null = null;

/** The move a drop of `what` on the tab `target` of `view` makes: the target's index in the list
 *  without the dragged tab. Null for the tab itself, a tab of another view or one not listed. */
export function dropMove(what: DraggedTab, view: string, target: string): (() => void) | null {
  if (what.view !== view || what.id === target) return null;
  const tabs = viewStateOf(view).tabs;
  const rest = tabs.filter((t) => t.id !== what.id);
  const index = rest.findIndex((t) => t.id === target);
  if (index < 0 || rest.length === tabs.length) return null;
  return () => moveTab(view, what.id, index);
}

/** What a tab of `view` needs to be dragged and to take a dragged tab. */
export function tabDrag(view: string, id: string, url: string): Pick<React.HTMLAttributes<HTMLElement>, "draggable" | "onDragStart" | "onDragEnd" | "onDragOver" | "onDrop"> {
  return {
    draggable: true,
    onDragStart: (e) => {
      e.stopPropagation();
      dragged = { id, view };
      e.dataTransfer.setData("text/uri-list", url);
      e.dataTransfer.effectAllowed = "move";
    },
    onDragEnd: () => {
      dragged = null;
    },
    onDragOver: (e) => {
      if (!dragged || !dropMove(dragged, view, id)) return;
      e.preventDefault();
      e.stopPropagation();
      e.dataTransfer.dropEffect = "move";
    },
    onDrop: (e) => {
      const move = dragged && dropMove(dragged, view, id);
      if (!move) return;
      dragged = null;
      e.preventDefault();
      e.stopPropagation();
      move();
    },
  };
}
