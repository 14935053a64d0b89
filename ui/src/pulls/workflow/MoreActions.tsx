/**
 * "More actions" of a pull request: a menu with ready for review or back to draft, close and
 * reopen, and the reviewers' and assignees' editor, each offered only where the code host
 * allows it. A sign-in that cannot write, or a person who may not change the pull request,
 * sees the entries disabled with the reason. A state change's answered detail replaces the
 * shown one; a failed one reads the pull request again.
 */
import { useState } from "react";
import { useContextMenu, type MenuItem } from "../../lib/ContextMenu";
import { Button } from "../../lib/primitives";
import { pullsClient } from "../client";
import { confirmDialog, toast } from "../../shell/stores/ui";
import { failureMessage } from "./model";
import { READ_ONLY } from "./panels";
import { PeopleEditor, type PeoplePr } from "./People";
import { readOnlyNow } from "./readOnly";

export interface StatePr extends PeoplePr {
  capabilities?: StateCaps & { rerequestReview?: boolean };
  key: string;
  accountId?: string;
  state: string;
  draft: boolean;
  title: string;
  project: string;
  number: number;
}

export interface StateCaps {
  draftToggle?: boolean;
  closePr?: boolean;
  reopenPr?: boolean;
  closeLabel?: string;
  reopenLabel?: string;
  editReviewers?: boolean;
  editAssignees?: boolean;
}

type Change = "ready" | "draft" | "close" | "reopen";
type Entry = { label: string } & ({ change: Change } | { people: "reviewers" | "assignees" });

const DONE: Record<string, string> = { ready: "Marked ready for review", draft: "Converted to draft", reopen: "Reopened" };

/** The menu's entries for a pull request in its state, in the menu's order. */
export function moreEntries(pr: { state: string; draft: boolean }, caps: StateCaps): Entry[] {
  const open = pr.state === "open";
  const entries: Entry[] = [];
  if (open && caps.draftToggle) entries.push(pr.draft ? { label: "Ready for review", change: "ready" } : { label: "Convert to draft", change: "draft" });
  if (open && caps.closePr) entries.push({ label: `${caps.closeLabel ?? "Close"}\u2026`, change: "close" });
  if (pr.state === "closed" && caps.reopenPr) entries.push({ label: caps.reopenLabel ?? "Reopen", change: "reopen" });
  if (open && caps.editReviewers) entries.push({ label: "Edit reviewers\u2026", people: "reviewers" });
  if (open && caps.editAssignees) entries.push({ label: "Edit assignees\u2026", people: "assignees" });
  return entries;
}

export function MoreActions<T extends StatePr>({ pr, readOnly: readOnlyProp, onDetail, onReload }: {
  pr: T;
  readOnly?: boolean;
  onDetail: (d: T) => void;
  onReload: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const [people, setPeople] = useState<"reviewers" | "assignees" | null>(null);
  const menu = useContextMenu();
  const caps = pr.capabilities ?? {};
  const closeLabel = caps.closeLabel ?? "Close";
  const reopenLabel = caps.reopenLabel ?? "Reopen";

  const change = async (to: Change) => {
    const later = caps.reopenPr ? `You can ${reopenLabel.toLowerCase()} it later.` : "This can't be undone on this code host.";
    const name = `${closeLabel} ${pr.project.split("/").pop()} #${pr.number}?`;
    if (to === "close" && !(await confirmDialog({ title: name, message: `${pr.title}\n\n${later}`, confirmLabel: closeLabel, danger: true })))
      return;
    setBusy(true);
    try {
      const r = await pullsClient.setState<{ detail: T; already: boolean; recovered: boolean }>(pr.key, to);
      onDetail(r.detail);
      const closed = closeLabel === "Decline" ? "Declined" : closeLabel === "Abandon" ? "Abandoned" : "Closed";
      toast(r.already ? "Nothing to change" : to === "close" ? closed : DONE[to]!, "success");
    } catch (e) {
      toast(failureMessage(e), "error");
      // Whatever the host made of it, the pull request is shown as it is now.
      onReload();
    } finally {
      setBusy(false);
    }
  };

  const entries = moreEntries(pr, caps);
  if (entries.length === 0) return null;
  // Opened under the button, from a click or the arrow keys; the menu moves the focus and gives
  // it back. The menu stays in the bar across tabs, so whether the sign-in can write is asked
  // each time it opens, not once.
  const openMenu = async (anchor: HTMLElement) => {
    const readOnly = readOnlyProp === true || (await readOnlyNow(pr.accountId));
    const why = readOnly ? READ_ONLY : pr.viewer?.canUpdate === false ? "You can't change this pull request" : undefined;
    const items: MenuItem[] = entries.map((e) => ({
      label: e.label,
      disabled: why !== undefined || ("change" in e && busy),
      title: why,
      run: () => ("change" in e ? void change(e.change) : setPeople(e.people)),
    }));
    const r = anchor.getBoundingClientRect();
    menu.openAt(r.left, r.bottom + 2, items, anchor);
  };
  return (
    <>
      <Button size="sm" data-more-actions aria-label="More actions" title="More actions" aria-haspopup="menu"
        onClick={(e) => void openMenu(e.currentTarget)}
        onKeyDown={(e) => {
          if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
          e.preventDefault();
          void openMenu(e.currentTarget);
        }}>
        More actions ▾
      </Button>
      {menu.node}
      {people && (
        <div className="basis-full">
          <PeopleEditor pr={pr} role={people} onClose={() => setPeople(null)}
            onDone={(d) => { setPeople(null); onDetail(d); }} onFailed={onReload} />
        </div>
      )}
    </>
  );
}
