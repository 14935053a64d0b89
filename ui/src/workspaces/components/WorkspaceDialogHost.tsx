/** Shows the workspace dialog while one is asked for; the dialog's code loads when it is first shown. */
import { lazy, Suspense, useEffect } from "react";
import { useWorkspaces } from "../store";
import { useWorkspaceUi } from "../look";

const WorkspaceDialog = lazy(() => import("./WorkspaceDialog"));

export function WorkspaceDialogHost() {
  const request = useWorkspaceUi((s) => s.dialog);
  const gone = useWorkspaces((s) => request?.kind === "edit" && !s.defs[request.id]);
  const close = useWorkspaceUi((s) => s.closeDialog);
  useEffect(() => {
    if (gone) close();
  }, [gone, close]);
  if (!request || gone) return null;
  return (
    <Suspense fallback={null}>
      <WorkspaceDialog key={JSON.stringify(request)} request={request} />
    </Suspense>
  );
}
