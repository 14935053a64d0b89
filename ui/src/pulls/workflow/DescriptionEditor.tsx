/**
 * Editing a pull request's title and description. Only what changed is sent, with the text it
 * started from, so a change made on the code host meanwhile is never overwritten: the editor
 * then shows the host's version beside the person's and lets them keep theirs or take the
 * host's.
 */
import { useState } from "react";
import { Button, Spinner, TextInput } from "../../lib/primitives";
import { invokeCommand } from "../../native";
import { confirmDialog, toast } from "../../shell/stores/ui";
import { editPayload, failureKind, failureMessage, lineDiff, norm, titleValid, type EditDraft } from "./model";

export interface EditablePr {
  key: string;
  title: string;
  body: string;
}

export function DescriptionEditor({ pr, onSaved, onClose }: { pr: EditablePr; onSaved: (detail: EditablePr) => void; onClose: () => void }) {
  const [draft, setDraft] = useState<EditDraft>({ title: pr.title, body: pr.body, baseTitle: pr.title, baseBody: pr.body });
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [host, setHost] = useState<EditablePr | null>(null);
  const [hostFailed, setHostFailed] = useState(false);
  const payload = editPayload(draft);
  const changed = payload.title !== undefined || payload.body !== undefined;
  const valid = titleValid(draft.title);

  const loadHost = async () => {
    setHostFailed(false);
    try {
      setHost(await invokeCommand<EditablePr>("pr_get", { key: pr.key, ifChanged: false, since: null }));
    } catch {
      setHostFailed(true);
    }
  };

  const save = async (d: EditDraft) => {
    const edit = editPayload(d);
    if ((edit.title === undefined && edit.body === undefined) || !titleValid(d.title) || saving) return;
    setSaving(true);
    setError(null);
    setHostFailed(false);
    try {
      const detail = await invokeCommand<EditablePr>("pr_edit", { key: pr.key, edit });
      toast("Description saved", "success");
      onSaved(detail);
    } catch (e) {
      setError(failureMessage(e));
      if (failureKind(e) === "stale") await loadHost();
    } finally {
      setSaving(false);
    }
  };

  const useTheirs = () => {
    if (!host) return;
    setDraft({ title: host.title, body: host.body, baseTitle: host.title, baseBody: host.body });
    setHost(null);
    setError(null);
  };
  const keepMine = () => {
    if (!host) return;
    const next = { ...draft, baseTitle: host.title, baseBody: host.body };
    setDraft(next);
    setHost(null);
    setError(null);
    void save(next);
  };

  const diff = host ? lineDiff(host.body, draft.body) : null;
  return (
    <div data-description-editor className="rounded border border-line p-3 text-xs"
      onKeyDown={(e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) void save(draft);
        if (e.key === "Escape" && !changed) onClose();
      }}>
      <h3 className="text-[13px] font-semibold text-fg">Edit title and description</h3>
      <label className="mt-2 block text-fg">
        Title
        <TextInput aria-label="Title" value={draft.title} maxLength={256} className={valid ? undefined : "border-danger"}
          onChange={(e) => setDraft({ ...draft, title: e.target.value.replace(/\n/g, " ") })} />
      </label>
      <label className="mt-2 block text-fg">
        Description
        <textarea aria-label="Description" spellCheck value={draft.body} placeholder="Describe the change (Markdown) — @ people, # issues"
          onChange={(e) => setDraft({ ...draft, body: e.target.value })} className="mt-1 block h-40 w-full rounded border border-line bg-surface p-1 font-mono" />
      </label>
      {error && (
        <div role="alert" className="mt-2 rounded border border-danger p-2">
          <p className="text-danger">{error}</p>
          {hostFailed && (
            <p className="mt-1">
              The host’s current version could not be loaded. <Button size="sm" onClick={() => void loadHost()}>Reload</Button>
            </p>
          )}
          {host && (
            <div data-edit-conflict className="mt-2">
              {norm(host.title) !== norm(draft.title) && <p>Title on the host: {host.title} · yours: {draft.title}</p>}
              <p className="mt-1 font-medium">Description: host’s version → yours</p>
              {diff ? (
                <pre className="mt-1 max-h-40 overflow-auto whitespace-pre-wrap font-mono">
                  {diff.map(([op, line], i) => (
                    <div key={i} className={op === "-" ? "text-danger" : op === "+" ? "text-success" : undefined}>{`${op} ${line}`}</div>
                  ))}
                </pre>
              ) : (
                <div className="mt-1 grid grid-cols-2 gap-2 font-mono"><pre>{host.body}</pre><pre>{draft.body}</pre></div>
              )}
              <div className="mt-2 flex gap-2">
                <Button size="sm" onClick={useTheirs}>Use theirs (drop mine)</Button>
                <Button size="sm" variant="primary" onClick={keepMine}>Keep mine and save</Button>
              </div>
            </div>
          )}
        </div>
      )}
      <div className="mt-3 flex items-center justify-between">
        <span className="text-muted">Markdown · Ctrl+Enter to save</span>
        <div className="flex gap-2">
          <Button size="sm" disabled={saving}
            onClick={async () => {
              if (changed && !(await confirmDialog({ title: "Discard your changes to the title and description?", message: "", confirmLabel: "Discard", danger: true }))) return;
              onClose();
            }}>
            {changed ? "Discard" : "Close"}
          </Button>
          <Button size="sm" variant="primary" data-edit-save disabled={!changed || !valid || saving} onClick={() => void save(draft)}>
            {saving ? <Spinner /> : "Save"}
          </Button>
        </div>
      </div>
    </div>
  );
}
