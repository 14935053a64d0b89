// The window's places that areas draw into: each draws its area's part, or nothing without it.
import { peek } from "./table";

type PlainPart = "workspaceChip" | "workspaceDialogs" | "newFileDialog" | "updateChip" | "updateOverlays" | "dictateButton" | "dictationIndicator" | "openedFiles";

/** Draws the part an area provides for this place. */
export function SlotPart({ slot }: { slot: PlainPart }) {
  const Part = peek(slot);
  return Part ? <Part /> : null;
}

/** A view header's project tabs, when the workspaces area is there. */
export function ProjectTabsPart({ viewId }: { viewId?: string }) {
  const Tabs = peek("projectTabs");
  return Tabs ? <Tabs viewId={viewId} /> : null;
}
