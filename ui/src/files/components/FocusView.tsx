/**
 * The app-wide focus shown large over a board pane: a card of the board (its
 * "Focus mode"), or a file made the focus from the palette, a link or another
 * app while no files view is shown to take it.
 */
import { useCallback } from "react";
import { useUi } from "../../shell/stores/ui";
import { focusKey } from "../target";
import CardFocus from "./CardFocus";
import FileTargetView from "./FileTargetView";

export interface FocusViewProps {
  /** The name of the board the focus covers, or null. */
  boardName: string | null;
  /** Whether the host is the active one (Escape closes the focus only then). */
  isActive: () => boolean;
}

export default function FocusView({ boardName, isActive }: FocusViewProps) {
  const focus = useUi((s) => s.focus);
  const close = useCallback(() => useUi.getState().setFocus(null), []);
  if (!focus) return null;
  if (focus.kind === "node") return <CardFocus key={`${focus.board}#${focus.nodeId}`} boardKey={focus.board} nodeId={focus.nodeId} onClose={close} isActive={isActive} />;
  const target = { kind: "file" as const, root: focus.root, path: focus.path, canvas: focus.canvas ?? null };
  const key = focusKey(target);
  return (
    <div data-testid="focus-overlay" className="h-full">
      <FileTargetView key={key} target={target} viewerKey={key} onClose={close} isActive={isActive} board={{ name: boardName }} />
    </div>
  );
}
