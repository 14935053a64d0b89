/**
 * The panels of a pull request's overview that change it: its state actions, the merge box
 * and the title and description editor. `detail` is the pull request as `pr_get` answers it;
 * a changed pull request is read again through `onReload`, an answered detail replaces it
 * through `onDetail`.
 */
import { useState } from "react";
import { Button } from "../../lib/primitives";
import { DescriptionEditor } from "./DescriptionEditor";
import { MergeBox } from "./MergeBox";
import { StateActions, type StateCaps } from "./StateActions";

export interface WorkflowDetail {
  key: string;
  title: string;
  body: string;
  number: number;
  project: string;
  host: string;
  state: string;
  draft: boolean;
  headSha: string;
  capabilities?: Partial<StateCaps> & { editText?: boolean };
  viewer?: { canUpdate?: boolean };
}

export function WorkflowPanels<T extends WorkflowDetail>({ detail, reviewedHead, readOnly, onDetail, onReload, children }: {
  detail: T;
  reviewedHead: string | null;
  readOnly: boolean;
  onDetail: (d: T) => void;
  onReload: () => void;
  children?: React.ReactNode;
}) {
  const [editing, setEditing] = useState(false);
  const caps = detail.capabilities ?? {};
  const canEdit = caps.editText === true && detail.viewer?.canUpdate !== false && !readOnly && detail.state === "open";
  return (
    <div data-workflow-panels>
      <div className="flex flex-wrap items-center gap-2">
        <StateActions pr={detail} readOnly={readOnly} onDetail={onDetail}
          caps={{ draftToggle: caps.draftToggle === true, closePr: caps.closePr === true, reopenPr: caps.reopenPr === true, closeLabel: caps.closeLabel, reopenLabel: caps.reopenLabel }} />
        {canEdit && !editing && <Button size="sm" onClick={() => setEditing(true)}>Edit</Button>}
      </div>
      <MergeBox pr={detail} reviewedHead={reviewedHead} readOnly={readOnly} onChanged={onReload} />
      {editing ? (
        <DescriptionEditor pr={detail} onClose={() => setEditing(false)}
          onSaved={(d) => {
            setEditing(false);
            onDetail({ ...detail, ...d });
          }} />
      ) : (
        children
      )}
    </div>
  );
}
