/**
 * The panels of a pull request's overview that change it: its reviewers and assignees, the
 * title and description editor, the auto-merge status, the merge box and, once merged, the
 * branch clean-up card (state changes sit in "More actions" of the pull request's bar). `detail` is the pull request as `pr_get` answers it;
 * a changed pull request is read again through `onReload`, an answered detail replaces it
 * through `onDetail`. A read-only sign-in sees every write disabled with the reason.
 */
import { useState } from "react";
import { Button } from "../../lib/primitives";
import { pullsClient } from "../client";
import { toast } from "../../shell/stores/ui";
import { failureMessage } from "./model";
import { AutoMergeStatus, type AutoMergeTarget } from "./AutoMerge";
import { CleanupCard } from "./Cleanup";
import { DescriptionEditor, canEditText } from "./DescriptionEditor";
import { useEditDrafts } from "./drafts";
import { MergeBox, type MergeBoxLinks } from "./MergeBox";
import { PeopleRows, type PeoplePr } from "./People";
import { READ_ONLY } from "./panels";
import { useReadOnly } from "./readOnly";
import type { StateCaps } from "./MoreActions";

export interface WorkflowDetail extends AutoMergeTarget, PeoplePr {
  key: string;
  accountId?: string;
  title: string;
  body: string;
  draft: boolean;
  headRef: string;
  baseRef: string;
  capabilities?: Partial<StateCaps> & {
    editText?: boolean;
    autoMerge?: boolean;
    editReviewers?: boolean;
    editAssignees?: boolean;
    rerequestReview?: boolean;
  };
  viewer?: { canUpdate?: boolean };
}


export function WorkflowPanels<T extends WorkflowDetail>({ detail, reviewedHead, readOnly: readOnlyProp, local, links, onDetail, onReload, children, reading, labels }: {
  detail: T;
  reviewedHead: string | null;
  readOnly?: boolean;
  local: { root: string; repo: string; remote?: string } | null;
  links: MergeBoxLinks;
  onDetail: (d: T) => void;
  onReload: () => void;
  children?: React.ReactNode;
  /** What is read after the description (the activity and the conversations), also while it is edited. */
  reading?: React.ReactNode;
  /** The labels and milestone, which close the details after the people. */
  labels?: React.ReactNode;
}) {
  // An unsaved edit, also one kept from before a restart, shows the editor in place of the text.
  const editing = useEditDrafts((s) => s.drafts[detail.key] !== undefined);
  const openDraft = useEditDrafts((s) => s.open);
  const readOnly = useReadOnly(detail.accountId) || readOnlyProp === true;
  const caps = detail.capabilities ?? {};
  // A read-only sign-in is not offered the edit at all (the note above says why).
  const mayEdit = canEditText(detail, readOnly);
  return (
    <div data-workflow-panels>
      {readOnly && <p data-read-only className="mb-2 text-xs text-muted">{READ_ONLY}</p>}
      <div className="mt-2">
        <PeopleRows pr={detail} readOnly={readOnly} onDetail={onDetail} onReload={onReload} />
      </div>
      {labels}
      {detail.draft && detail.state === "open" && (
        <DraftBanner detail={detail} canToggle={!!caps.draftToggle && !readOnly && detail.viewer?.canUpdate !== false}
          onDetail={onDetail} onReload={onReload} />
      )}
      {/* The description's own edit button, over the text it edits. */}
      {mayEdit && !editing && detail.body.trim() !== "" && (
        <div className="mt-2 flex flex-wrap items-center gap-2">
          <Button size="sm" data-pr-description-edit onClick={() => openDraft(detail)}>Edit</Button>
        </div>
      )}
      {editing ? (
        <DescriptionEditor pr={detail} onClose={() => {}} onSaved={(d) => onDetail({ ...detail, ...d })} onHost={(d) => onDetail({ ...detail, ...d })} />
      ) : detail.body.trim() === "" ? (
        <p data-pr-no-description className="my-2 flex flex-wrap items-center gap-2 text-sm text-muted">
          No description provided.
          {mayEdit && <Button size="sm" data-pr-description-add onClick={() => openDraft(detail)}>Add one</Button>}
        </p>
      ) : (
        children
      )}
      {reading}
      <AutoMergeStatus pr={detail} reviewedHead={reviewedHead} readOnly={readOnly} onChanged={onReload} onShowNew={links.onShowNew} onOpenWeb={links.onOpenWeb} />
      <MergeBox pr={detail} reviewedHead={reviewedHead} readOnly={readOnly} onChanged={onReload} links={links} />
      <CleanupCard pr={detail} local={local} />
    </div>
  );
}

/** A draft is not up for review yet: said above the description, with the way out where there is one. */
function DraftBanner<T extends WorkflowDetail>({ detail, canToggle, onDetail, onReload }: {
  detail: T; canToggle: boolean; onDetail: (d: T) => void; onReload: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const ready = async () => {
    setBusy(true);
    try {
      const r = await pullsClient.setState<{ detail: T; already: boolean }>(detail.key, "ready");
      onDetail(r.detail);
      toast(r.already ? "Nothing to change" : "Marked ready for review", "success");
    } catch (e) {
      toast(failureMessage(e), "error");
      onReload();
    } finally {
      setBusy(false);
    }
  };
  return (
    <div data-pr-draft-banner role="status" className="my-2 flex flex-wrap items-center gap-2 rounded bg-black/5 px-2 py-1 text-sm">
      <span>This pull request is a draft.</span>
      {canToggle && <Button size="sm" data-pr-ready disabled={busy} onClick={() => void ready()}>Ready for review</Button>}
    </div>
  );
}
