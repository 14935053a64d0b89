/**
 * Editing a pull request's title and description. Only what changed is sent, with the text it
 * started from, so a change made on the code host meanwhile is never overwritten: the editor
 * then shows the host's version beside the person's and lets them keep theirs or take the
 * host's.
 */
import { useEffect, useMemo, useState } from "react";
import { Button, Spinner, TextInput } from "../../lib/primitives";
import { formatShortcut } from "../../lib/shortcut";
import { useSheetFocus } from "../../lib/sheetFocus";
import { pullsClient } from "../client";
import { patchPrData } from "../store";
import { confirmDialog, dialogMayTakeFocusNow, toast } from "../../shell/stores/ui";
import { useEditDrafts } from "./drafts";
import { MarkdownPreview } from "./Markdown";
import { MentionArea } from "./MentionArea";
import { editPayload, failureKind, failureMessage, lineDiff, norm, titleValid, type EditDraft } from "./model";
import { EditorModeTabs } from "./EditorModeTabs";

/**
 * Whether the title and description may be edited here: the host edits them, the user may
 * update this pull request, and the account may write. A closed or merged pull request's text
 * stays editable wherever its host allows that.
 */
export function canEditText(
  detail: { capabilities?: { editText?: boolean }; viewer?: { canUpdate?: boolean } },
  readOnly: boolean,
): boolean {
  return detail.capabilities?.editText === true && detail.viewer?.canUpdate !== false && !readOnly;
}

/**
 * A title cut to 256 characters. Characters, not UTF-16 units (what a field's maxLength
 * counts), as the code host's limit counts them: a title of emoji gets its 256 too.
 */
function titleCut(title: string): string {
  const chars = [...title];
  return chars.length > 256 ? chars.slice(0, 256).join("") : title;
}

export interface EditablePr {
  key: string;
  title: string;
  body: string;
  author?: { login: string } | null;
  reviewers?: { user: { login: string } }[];
  assignees?: { login: string }[];
  updatedAt?: string | null;
}

/**
 * The people taking part, for "@" completion: author, reviewers, assignees and whoever wrote
 * in its conversations, in that order, each once. Teams ("@org/team") are no one to mention.
 */
export function participants(pr: EditablePr, commenters: readonly string[] = []): string[] {
  const all = [pr.author?.login ?? "", ...(pr.reviewers ?? []).map((r) => r.user.login), ...(pr.assignees ?? []).map((a) => a.login), ...commenters];
  return [...new Set(all.filter((l) => l !== "" && !l.startsWith("@")))];
}

/** The authors of a thread list's comments, in the order they first wrote. */
export function commentAuthors(threads: readonly { comments: readonly { author?: { login?: string } | null }[] }[]): string[] {
  return [...new Set(threads.flatMap((t) => t.comments.map((c) => c.author?.login ?? "")).filter((l) => l !== ""))];
}

// One read of the conversations per loaded copy of a pull request, kept while the window lives.
const commenterCache = new Map<string, Promise<string[]>>();

/** The participants, with the comment authors joining once the conversations are read. */
function useParticipants(pr: EditablePr): string[] {
  const [commenters, setCommenters] = useState<string[]>([]);
  const copy = `${pr.key}\0${pr.updatedAt ?? ""}`;
  useEffect(() => {
    let gone = false;
    let read = commenterCache.get(copy);
    if (!read) {
      read = pullsClient.threads<{ comments: { author?: { login?: string } | null }[] }[]>(pr.key).then(commentAuthors);
      // A failed read is asked again the next time; until then the list lacks the commenters.
      read.catch(() => commenterCache.delete(copy));
      commenterCache.set(copy, read);
    }
    read.then((l) => !gone && setCommenters(l), () => {});
    return () => {
      gone = true;
    };
  }, [copy, pr.key]);
  return useMemo(() => participants(pr, commenters), [pr, commenters]);
}

/**
 * `onHost` receives the host's current version once the person has chosen what to do with it
 * (theirs or mine), so the pull request on screen is the host's again, not the copy the edit
 * began from.
 */
type EditorProps = {
  pr: EditablePr; onSaved: (detail: EditablePr) => void; onClose: () => void; onHost?: (detail: EditablePr) => void;
};

export function DescriptionEditor(props: EditorProps) {
  // The editor shows a draft: opening one is the caller's (the overview's "Edit", the bar's
  // pencil), and a draft closed by saving, "Discard" or "Close" takes the editor with it.
  const stored = useEditDrafts((s) => s.drafts[props.pr.key]);
  if (!stored) return null;
  return <EditorCard {...props} stored={stored} />;
}

function EditorCard({ pr, onSaved, onClose, onHost, stored }: EditorProps & { stored: EditDraft }) {
  const { patch, close } = useEditDrafts.getState();
  const draft: EditDraft = stored;
  // As the editor closes the keyboard goes back to the button that opened it (the bar's
  // pencil), or to the pull request when that button was the overview's, now gone.
  const card = useSheetFocus<HTMLDivElement>("[data-pr-detail], [data-pulls-app]", undefined, { takeFocus: false });
  const setDraft = (d: EditDraft) => patch(pr.key, d);
  const [mode, setMode] = useState<"write" | "preview">("write");
  // Decided once, when the editor first shows: the description takes the keyboard only while
  // this window has it and nothing else (a page, a terminal being typed in) holds it.
  const [takesFocus] = useState(() => dialogMayTakeFocusNow());
  const people = useParticipants(pr);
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
      const got = await pullsClient.get<EditablePr>(pr.key, null);
      // An answer without the pull request is as good as none: offer to load it again.
      if (got) setHost(got);
      else setHostFailed(true);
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
      const detail = await pullsClient.edit<EditablePr>(pr.key, edit);
      toast("Description saved", "success");
      close(pr.key);
      onSaved(detail);
      // The answer is the host's pull request as it is now: the store holds it as a fresh read.
      patchPrData(pr.key, { refreshedAt: Date.now() });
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
    onHost?.(host);
    setHost(null);
    setError(null);
  };
  const keepMine = () => {
    if (!host) return;
    const next = { ...draft, baseTitle: host.title, baseBody: host.body };
    setDraft(next);
    onHost?.(host);
    setHost(null);
    setError(null);
    void save(next);
  };

  const diff = host ? lineDiff(host.body, draft.body) : null;
  return (
    <div ref={card.ref} data-description-editor className="rounded border border-line p-3 text-xs"
      onKeyDown={(e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) void save(draft);
        if (e.key === "Escape" && !changed && !e.defaultPrevented) {
          // Handled here: the panel around the app does not take this Escape as its own.
          e.preventDefault();
          e.stopPropagation();
          close(pr.key);
          onClose();
        }
      }}>
      <div className="flex items-center gap-2">
        <h3 className="flex-1 text-[13px] font-semibold text-fg">✎ Edit title and description</h3>
        <EditorModeTabs mode={mode} onMode={setMode} />
      </div>
      <label className="mt-2 block text-fg">
        Title
        <TextInput aria-label="Title" value={draft.title} className={valid ? undefined : "border-danger"}
          onChange={(e) => setDraft({ ...draft, title: titleCut(e.target.value.replace(/\r?\n|\r/g, " ")) })}
          onPaste={(e) => {
            // A single-line field would drop pasted line ends and join the words; they become spaces.
            const text = e.clipboardData.getData("text");
            if (!/[\r\n]/.test(text)) return;
            e.preventDefault();
            const field = e.currentTarget;
            const start = field.selectionStart ?? field.value.length;
            const end = field.selectionEnd ?? start;
            const title = titleCut(field.value.slice(0, start) + text.replace(/\r?\n|\r/g, " ") + field.value.slice(end));
            setDraft({ ...draft, title });
          }} />
      </label>
      {mode === "write" ? (
        <label className="mt-2 block text-fg">
          Description
          <MentionArea prKey={pr.key} participants={people} aria-label="Description" spellCheck value={draft.body}
            placeholder="Describe the change (Markdown) — @ people, # issues" autoFocus={takesFocus}
            onValue={(body) => setDraft({ ...draft, body })} className="mt-1 block h-40 w-full rounded border border-line bg-surface p-1 font-mono" />
        </label>
      ) : (
        <div data-edit-preview className="mt-2 min-h-20 rounded border border-line p-2">
          {draft.body.trim() ? <MarkdownPreview text={draft.body} /> : <p className="text-muted">Nothing to preview.</p>}
        </div>
      )}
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
        <span className="text-muted">{formatShortcut("Markdown · ⌘↩ to save")}</span>
        <div className="flex gap-2">
          <Button size="sm" disabled={saving}
            onClick={async () => {
              if (changed && !(await confirmDialog({ title: "Discard your changes to the title and description?", message: "", confirmLabel: "Discard", cancelLabel: "Keep editing", danger: true }))) return;
              close(pr.key);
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
