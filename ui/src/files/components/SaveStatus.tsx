/** The save status of an editor: a dot (or spinner) and a label. */
import { Spinner } from "../../lib/primitives";
import type { SaveStatus } from "../documents";

const mac = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
const MOD = mac ? "⌘" : "Ctrl+";

const STATUS_LABEL: Record<SaveStatus, string> = { saved: "Saved", saving: "Saving…", unsaved: "Unsaved", error: "Save failed" };

export function SaveStatusBadge({ status, error }: { status: SaveStatus; error: string | null }) {
  const title = status === "error" ? (error ?? undefined) : status === "unsaved" ? `${MOD}S to save` : undefined;
  return (
    <span data-testid="save-status" data-status={status} title={title} className="flex items-center gap-1 text-xs text-muted">
      {status === "saving" ? <Spinner className="h-3 w-3" /> : <span className={`inline-block h-2 w-2 rounded-full ${status === "error" ? "bg-red-600" : status === "unsaved" ? "bg-amber-500" : "bg-green-600"}`} />}
      {STATUS_LABEL[status]}
    </span>
  );
}

