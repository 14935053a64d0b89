/**
 * A pull request's reviewers and assignees: who they are with each reviewer's state, a
 * re-request of a given review, and the editor that adds and removes people. Every change is
 * the code host's answer read back; the answered detail replaces the shown one.
 */
import { useEffect, useRef, useState } from "react";
import { Button, Spinner, TextInput } from "../../lib/primitives";
import { useSheetFocus } from "../../lib/sheetFocus";
import { pullsClient } from "../client";
import { toast } from "../../shell/stores/ui";
import { failureMessage } from "./model";
import { canRerequest, currentPeople, READ_ONLY, searchResults, type Person, type Reviewer } from "./panels";

export interface PeoplePr {
  key: string;
  project: string;
  number: number;
  state: string;
  author?: { login: string } | null;
  reviewers?: Reviewer[];
  assignees?: Person[];
  capabilities?: { editReviewers?: boolean; editAssignees?: boolean; rerequestReview?: boolean };
  viewer?: { canUpdate?: boolean };
}

type Role = "reviewers" | "assignees";

const GLYPHS: Record<string, string> = { approved: "✓", changesRequested: "✕", commented: "💬", pending: "●", dismissed: "–" };

export function PeopleRows<T extends PeoplePr>({ pr, readOnly, onDetail, onReload }: {
  pr: T;
  readOnly: boolean;
  onDetail: (d: T) => void;
  onReload: () => void;
}) {
  const [editing, setEditing] = useState<Role | null>(null);
  const caps = pr.capabilities ?? {};
  const reviewers = pr.reviewers ?? [];
  const assignees = pr.assignees ?? [];
  const why = readOnly ? READ_ONLY : pr.viewer?.canUpdate === false ? "You can't change this pull request" : undefined;
  const rerequest = async (login: string) => {
    try {
      onDetail(await pullsClient.rerequestReview<T>(pr.key, login));
      toast(`Review re-requested from ${login}`, "success");
    } catch (e) {
      toast(`Could not re-request the review: ${failureMessage(e)}`, "error");
    }
  };
  const offerRerequest = caps.rerequestReview === true && !readOnly && pr.state === "open";
  return (
    <div data-pr-people className="text-xs">
      <div className="flex flex-wrap items-center gap-1" data-pr-reviewers>
        <span className="text-muted">Reviewers:</span>
        {reviewers.length === 0 && <span className="text-muted">none</span>}
        {reviewers.map((r) => (
          <span key={r.user.login} data-reviewer={r.user.login} className="inline-flex items-center gap-1 rounded bg-black/5 px-1">
            <span title={r.state}>{GLYPHS[r.state] ?? ""}</span>
            {r.user.login}
            {offerRerequest && canRerequest(r, pr.author?.login) && (
              <button type="button" className="text-accent" aria-label={`Re-request review from ${r.user.login}`} title={`Re-request review from ${r.user.login}`}
                onClick={() => void rerequest(r.user.login)}>
                ↻
              </button>
            )}
          </span>
        ))}
        {caps.editReviewers === true && pr.state === "open" && (
          <Button size="sm" disabled={!!why} title={why} onClick={() => setEditing("reviewers")}>Edit reviewers…</Button>
        )}
      </div>
      <div className="mt-1 flex flex-wrap items-center gap-1" data-pr-assignees>
        <span className="text-muted">Assignees:</span>
        {assignees.length === 0 && <span className="text-muted">none</span>}
        {assignees.map((a) => <span key={a.login} className="rounded bg-black/5 px-1">{a.login}</span>)}
        {caps.editAssignees === true && pr.state === "open" && (
          <Button size="sm" disabled={!!why} title={why} onClick={() => setEditing("assignees")}>Edit assignees…</Button>
        )}
      </div>
      {editing && (
        <PeopleEditor pr={pr} role={editing} onClose={() => setEditing(null)}
          onDone={(d) => { setEditing(null); onDetail(d); }} onFailed={onReload} />
      )}
    </div>
  );
}

export function PeopleEditor<T extends PeoplePr>({ pr, role, onClose, onDone, onFailed }: {
  pr: T;
  role: Role;
  onClose: () => void;
  onDone: (d: T) => void;
  onFailed: () => void;
}) {
  const current = currentPeople(role, pr.reviewers ?? [], pr.assignees ?? []);
  const [query, setQuery] = useState("");
  const [found, setFound] = useState<Person[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [add, setAdd] = useState<string[]>([]);
  const [remove, setRemove] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(0);
  const sheet = useSheetFocus<HTMLDivElement>("[data-pr-detail], [data-pulls-app]", saving ? undefined : onClose);
  useEffect(() => {
    if (!query.trim()) {
      setFound(null);
      return;
    }
    const n = ++latest.current;
    // One search when the typing pauses, not one per key.
    const t = window.setTimeout(() => {
      setSearching(true);
      pullsClient.peopleSearch<Person[]>(pr.key, role, query).then(
        (list) => n === latest.current && (setFound(list), setError(null)),
        (e) => n === latest.current && setError(failureMessage(e)),
      ).finally(() => n === latest.current && setSearching(false));
    }, 250);
    return () => window.clearTimeout(t);
  }, [query, pr.key, role]);
  const title = `${role === "reviewers" ? "Requested reviewers" : "Assignees"} \u00b7 ${pr.project.split("/").pop()} #${pr.number}`;
  const results = found ? searchResults(found, pr.author?.login, current.map((c) => c.login)) : [];
  const toggle = (list: string[], set: (l: string[]) => void, login: string) =>
    set(list.includes(login) ? list.filter((l) => l !== login) : [...list, login]);
  const apply = async () => {
    setSaving(true);
    setError(null);
    try {
      const d = await pullsClient.peopleSet<T>(pr.key, role, add, remove);
      toast(role === "reviewers" ? "Reviewers updated" : "Assignees updated", "success");
      onDone(d);
    } catch (e) {
      setError(failureMessage(e));
      onFailed();
    } finally {
      setSaving(false);
    }
  };
  return (
    <div ref={sheet.ref} onKeyDown={sheet.onKeyDown} role="dialog" aria-label={title} data-people-editor={role} className="mt-2 rounded border border-line-strong bg-surface p-3">
      <h3 className="text-[13px] font-semibold text-fg">{title}</h3>
      <ul className="mt-2 flex flex-wrap gap-1">
        {current.length === 0 && add.length === 0 && <li className="text-muted">Nobody yet.</li>}
        {current.map((c) => (
          <li key={c.login} className="inline-flex items-center gap-1 rounded bg-black/5 px-1">
            <span className={remove.includes(c.login) ? "line-through text-muted" : undefined}>{c.login}</span>
            {c.removable && (
              <button type="button" aria-label={remove.includes(c.login) ? `Keep ${c.login}` : `Remove ${c.login}`}
                onClick={() => toggle(remove, setRemove, c.login)}>
                {remove.includes(c.login) ? "↺" : "✕"}
              </button>
            )}
          </li>
        ))}
        {add.map((l) => (
          <li key={l} data-person-added={l} className="inline-flex items-center gap-1 rounded bg-accent/15 px-1">
            + {l}
            <button type="button" aria-label={`Don't add ${l}`} onClick={() => toggle(add, setAdd, l)}>✕</button>
          </li>
        ))}
      </ul>
      <TextInput aria-label="Search by user name" placeholder="Search by user name" value={query} onChange={(e) => setQuery(e.target.value)} className="mt-2" />
      {searching && <Spinner />}
      {found && (
        <ul role="listbox" aria-label="People found" className="mt-1 max-h-40 overflow-auto">
          {results.length === 0 && <li className="text-muted">No matches.</li>}
          {results.map((p) => (
            <li key={p.login} role="option" aria-selected={add.includes(p.login)} data-person-found={p.login}
              // Reached with Tab and toggled with Enter or Space, as with a click.
              tabIndex={0}
              className={`cursor-pointer rounded px-1 ${add.includes(p.login) ? "bg-accent/15" : "hover:bg-black/5"}`}
              onClick={() => toggle(add, setAdd, p.login)}
              onKeyDown={(e) => {
                if (e.key !== "Enter" && e.key !== " ") return;
                e.preventDefault();
                toggle(add, setAdd, p.login);
              }}>
              {add.includes(p.login) ? "✓ " : ""}{p.login}
            </li>
          ))}
        </ul>
      )}
      {error && <p role="alert" className="mt-2 text-danger">{error}</p>}
      <div className="mt-3 flex flex-wrap justify-end gap-2">
        <Button size="sm" onClick={onClose} disabled={saving}>Cancel</Button>
        <Button size="sm" variant="primary" data-people-apply disabled={saving || (add.length === 0 && remove.length === 0)} onClick={() => void apply()}>
          {saving ? "Saving\u2026" : "Apply"}
        </Button>
      </div>
    </div>
  );
}
