/**
 * "More actions" of a pull request: ready for review or back to draft, close and reopen, each
 * offered only where the code host allows it. The answer's detail replaces the shown one.
 */
import { useState } from "react";
import { Button } from "../../lib/primitives";
import { invokeCommand } from "../../native";
import { confirmDialog, toast } from "../../shell/stores/ui";
import { failureMessage } from "./model";

export interface StatePr {
  key: string;
  state: string;
  draft: boolean;
  title: string;
  project: string;
  number: number;
}

export interface StateCaps {
  draftToggle: boolean;
  closePr: boolean;
  reopenPr: boolean;
  closeLabel?: string;
  reopenLabel?: string;
}

const DONE: Record<string, string> = { ready: "Marked ready for review", draft: "Converted to draft", reopen: "Reopened" };

export function StateActions<T extends StatePr>({ pr, caps, readOnly, onDetail, onReload }: {
  pr: T;
  caps: StateCaps;
  readOnly: boolean;
  onDetail: (d: T) => void;
  onReload: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const closeLabel = caps.closeLabel ?? "Close";
  const reopenLabel = caps.reopenLabel ?? "Reopen";
  const run = async (change: "ready" | "draft" | "close" | "reopen") => {
    const later = caps.reopenPr ? `You can ${reopenLabel.toLowerCase()} it later.` : "This can't be undone on this code host.";
    const name = `${closeLabel} ${pr.project.split("/").pop()} #${pr.number}?`;
    if (change === "close" && !(await confirmDialog({ title: name, message: `${pr.title}\n\n${later}`, confirmLabel: closeLabel, danger: true })))
      return;
    setBusy(true);
    try {
      const r = await invokeCommand<{ detail: T; already: boolean; recovered: boolean }>("pr_set_state", { key: pr.key, change });
      onDetail(r.detail);
      const closed = closeLabel === "Decline" ? "Declined" : closeLabel === "Abandon" ? "Abandoned" : "Closed";
      toast(r.already ? "Nothing to change" : change === "close" ? closed : DONE[change]!, "success");
    } catch (e) {
      toast(failureMessage(e), "error");
      // Whatever the host made of it, the pull request is shown as it is now.
      onReload();
    } finally {
      setBusy(false);
    }
  };
  const entries: [string, "ready" | "draft" | "close" | "reopen"][] = [];
  if (pr.state === "open" && caps.draftToggle) entries.push(pr.draft ? ["Ready for review", "ready"] : ["Convert to draft", "draft"]);
  if (pr.state === "open" && caps.closePr) entries.push([`${closeLabel}\u2026`, "close"]);
  if (pr.state === "closed" && caps.reopenPr) entries.push([reopenLabel, "reopen"]);
  if (entries.length === 0) return null;
  const why = readOnly ? "This sign-in is read-only. Reconnect with write access" : undefined;
  return (
    <div data-state-actions role="group" aria-label="More actions" className="flex gap-1">
      {entries.map(([label, change]) => (
        <Button key={change} size="sm" disabled={busy || readOnly} title={why} onClick={() => void run(change)}>{label}</Button>
      ))}
    </div>
  );
}
