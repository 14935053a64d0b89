/**
 * The panels of a pull request's overview that change it: its reviewers and assignees, the
 * title and description editor, the auto-merge status, the merge box and, once merged, the
 * branch clean-up card (state changes sit in "More actions" of the pull request's bar). `detail` is the pull request as `pr_get` answers it;
 * a changed pull request is read again through `onReload`, an answered detail replaces it
 * through `onDetail`. A read-only sign-in sees every write disabled with the reason.
 */
import { Button } from "../../lib/primitives";
import { AutoMergeStatus, type AutoMergeTarget } from "./AutoMerge";
import { CleanupCard } from "./Cleanup";
import { DescriptionEditor } from "./DescriptionEditor";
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

export function WorkflowPanels<T extends WorkflowDetail>({ detail, reviewedHead, readOnly: readOnlyProp, local, links, onDetail, onReload, children, reading }: {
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
}) {
  // An unsaved edit, also one kept from before a restart, shows the editor in place of the text.
  const editing = useEditDrafts((s) => s.drafts[detail.key] !== undefined);
  const openDraft = useEditDrafts((s) => s.open);
  const readOnly = useReadOnly(detail.accountId) || readOnlyProp === true;
  const caps = detail.capabilities ?? {};
  const mayEdit = caps.editText === true && detail.viewer?.canUpdate !== false && detail.state === "open";
  return (
    <div data-workflow-panels>
      {readOnly && <p data-read-only className="mb-2 text-xs text-muted">{READ_ONLY}</p>}
      {mayEdit && !editing && (
        <div className="flex flex-wrap items-center gap-2">
          <Button size="sm" disabled={readOnly} title={readOnly ? READ_ONLY : undefined} onClick={() => openDraft(detail)}>Edit</Button>
        </div>
      )}
      <div className="mt-2">
        <PeopleRows pr={detail} readOnly={readOnly} onDetail={onDetail} onReload={onReload} />
      </div>
      {editing ? (
        <DescriptionEditor pr={detail} onClose={() => {}} onSaved={(d) => onDetail({ ...detail, ...d })} />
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
