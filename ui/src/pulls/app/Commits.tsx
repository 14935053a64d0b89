/**
 * The commits of a pull request and one commit's changes. Commit texts come from strangers:
 * they show as plain text, and a commit's diff is text in the shared diff view. The list is
 * read once per head and each commit's diff once, for as long as the window lives.
 */
import { useEffect, useMemo, useRef, useState } from "react";
import { create } from "zustand";
import { parseUnifiedDiff, type DiffFile, type DiffLine } from "../../lib/diff";
import { useDiffHighlight } from "../../lib/diffHighlight";
import { DiffView } from "../../lib/DiffView";
import { useContextMenu } from "../../lib/ContextMenu";
import { Spinner } from "../../lib/primitives";
import { copyWithToast } from "../../shell/clipboard";
import { pullsClient, type PrCommit, type PrDiff } from "../client";
import { parseForgeError } from "../model";
import { ago } from "../workflow/panels";

/** Per pull request, its commits as last read and the head they were read for. */
export const useCommitLists = create<Record<string, { head: string; list: PrCommit[] }>>()(() => ({}));
/** Per pull request and commit sha, that commit's changes once read. */
const commitDiffs = new Map<string, PrDiff>();

/** Every file of a commit gets its heading, renames as "old → new". */
export function commitLines(files: DiffFile[]): DiffLine[] {
  const lines: DiffLine[] = [];
  for (const f of files) {
    const renamed = f.oldPath && f.newPath && f.oldPath !== f.newPath;
    lines.push({ kind: "file", text: renamed ? `${f.oldPath} → ${f.newPath}` : (f.newPath ?? f.oldPath ?? ""), oldNo: null, newNo: null });
    lines.push(...f.lines);
  }
  return lines;
}

/** The commits after `newFrom` in an oldest-first list; none when it is not in the list. */
export function pushedAfter(list: PrCommit[], newFrom: string | undefined): Set<string> {
  const at = newFrom ? list.findIndex((c) => c.sha === newFrom) : -1;
  return new Set(at < 0 ? [] : list.slice(at + 1).map((c) => c.sha));
}

const reading = new Map<string, Promise<PrCommit[]>>();

/** The commits of the pull request at `head`, read from the host once per head. */
export function loadCommits(prKey: string, head: string): Promise<PrCommit[]> {
  const have = useCommitLists.getState()[prKey];
  if (have?.head === head) return Promise.resolve(have.list);
  const id = `${prKey}\0${head}`;
  let read = reading.get(id);
  if (!read) {
    read = pullsClient.commits(prKey).then((list) => {
      useCommitLists.setState({ [prKey]: { head, list } });
      return list;
    }).finally(() => reading.delete(id));
    reading.set(id, read);
  }
  return read;
}

/** One commit's changes, read once per commit (from the local clone when there is one) and kept. */
export function loadCommitDiff(prKey: string, sha: string, local: { root: string; repo: string } | null): Promise<PrDiff> {
  const id = `${prKey}\0${sha}`;
  const have = commitDiffs.get(id);
  if (have) return Promise.resolve(have);
  return pullsClient.commitDiff(prKey, sha, local?.root ?? null, local?.repo ?? null).then((d) => {
    commitDiffs.set(id, d);
    return d;
  });
}

/**
 * The number of commits at `head` for the tab row, once read. A pull request whose commits
 * were read for an earlier head has them read again when its head moves, so the count follows
 * a push without the Commits tab being opened.
 */
export function useCommitCount(prKey: string, head: string | null): number | null {
  const have = useCommitLists((s) => s[prKey]);
  const stale = !!have && head !== null && have.head !== head;
  useEffect(() => {
    if (stale && head !== null) loadCommits(prKey, head).catch(() => {});
  }, [prKey, head, stale]);
  return have && have.head === head ? have.list.length : null;
}

function message(c: PrCommit): string {
  return c.body ? `${c.title}\n\n${c.body}` : c.title;
}

export function CommitsTab({ prKey, headSha, local, newFrom, selected, onSelect }: {
  prKey: string;
  headSha: string;
  local: { root: string; repo: string } | null;
  newFrom?: string;
  selected?: string;
  onSelect: (sha: string | undefined) => void;
}) {
  const cached = useCommitLists.getState()[prKey];
  const [list, setList] = useState<PrCommit[] | null>(cached?.head === headSha ? cached.list : null);
  const [commitsError, setCommitsError] = useState<string | null>(null);
  const menu = useContextMenu();
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let gone = false;
    setCommitsError(null);
    loadCommits(prKey, headSha).then(
      (l) => {
        if (gone) return;
        setList(l);
      },
      (e) => !gone && setCommitsError(parseForgeError(e).message),
    );
    return () => {
      gone = true;
    };
  }, [prKey, headSha]); // eslint-disable-line react-hooks/exhaustive-deps

  const fresh = useMemo(() => pushedAfter(list ?? [], newFrom), [list, newFrom]);
  const toggle = (sha: string) => onSelect(selected === sha ? undefined : sha);
  // j / k move the selection wherever the keyboard is in this pull-requests view (the tab just
  // clicked, the commit's diff), as they step through the files on the Files tab; a text field
  // keeps its letters.
  const step = useRef<(e: KeyboardEvent) => void>(() => {});
  step.current = (e: KeyboardEvent) => {
    if (!list?.length || e.ctrlKey || e.metaKey || e.altKey || (e.key !== "j" && e.key !== "k") || e.defaultPrevented) return;
    const t = e.target instanceof HTMLElement ? e.target : null;
    if (!t || t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName)) return;
    const view = box.current?.closest("[data-pulls-app]");
    if (!view || !view.contains(t)) return;
    e.preventDefault();
    const at = list.findIndex((c) => c.sha === selected);
    const next = e.key === "j" ? Math.min(list.length - 1, at + 1) : Math.max(0, at < 0 ? 0 : at - 1);
    onSelect(list[next]!.sha);
    box.current?.querySelector<HTMLElement>(`[data-pr-commit="${list[next]!.sha}"]`)?.focus();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => step.current(e);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  if (commitsError) return <div role="alert" className="p-3">{commitsError}</div>;
  if (!list) return <div className="p-3"><Spinner /></div>;
  return (
    <div data-pr-commits className="flex h-full min-h-0 flex-col">
      <div ref={box} role="listbox" aria-label="Commits" className="max-h-[40%] shrink-0 overflow-auto border-b border-border p-1">
        {list.length === 0 && <div className="p-2 text-muted">No commits.</div>}
        {list.map((c) => (
          <button key={c.sha} type="button" role="option" aria-selected={selected === c.sha} data-pr-commit={c.sha}
            onClick={() => toggle(c.sha)}
            onContextMenu={(e) => {
              e.preventDefault();
              menu.open(e, [
                { label: selected === c.sha ? "Hide changes" : "Show changes", run: () => toggle(c.sha) },
                { label: "Copy SHA", run: () => void copyWithToast(c.sha, "SHA copied") },
                { label: "Copy message", run: () => void copyWithToast(message(c), "Message copied") },
              ]);
            }}
            className={`flex w-full items-baseline gap-2 rounded px-2 py-1 text-left ${selected === c.sha ? "bg-selected" : "hover:bg-hover"}`}>
            <span className="min-w-0 flex-1 truncate" title={message(c)}>{c.title}</span>
            {fresh.has(c.sha) && (
              <span title="Pushed after you opened this pull request" className="rounded bg-accent/20 px-1 text-xs">new</span>
            )}
            <span className="text-xs text-muted">{c.author?.login || c.authorName || ""}</span>
            <span className="font-mono text-xs text-muted">{c.sha.slice(0, 7)}</span>
            <span className="text-xs text-muted">{ago(c.authoredAt)}</span>
          </button>
        ))}
      </div>
      {selected && list.some((c) => c.sha === selected) && <CommitDiff key={selected} prKey={prKey} sha={selected} local={local} />}
      {menu.node}
    </div>
  );
}

function CommitDiff({ prKey, sha, local }: { prKey: string; sha: string; local: { root: string; repo: string } | null }) {
  const id = `${prKey}\0${sha}`;
  const [diff, setDiff] = useState<PrDiff | null>(commitDiffs.get(id) ?? null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const have = commitDiffs.get(id);
    setError(null);
    if (have) {
      setDiff(have);
      return;
    }
    setDiff(null);
    let gone = false;
    loadCommitDiff(prKey, sha, local).then(
      (d) => !gone && setDiff(d),
      (e) => !gone && setError(parseForgeError(e).message),
    );
    return () => {
      gone = true;
    };
  }, [id]); // eslint-disable-line react-hooks/exhaustive-deps
  const files = useMemo(() => parseUnifiedDiff(diff?.text ?? ""), [diff?.text]);
  const lines = useMemo(() => commitLines(files), [files]);
  const hl = useDiffHighlight(lines, files.length === 1 ? (files[0]!.newPath ?? files[0]!.oldPath) : null);
  if (error) return <div role="alert" className="p-3">{error}</div>;
  if (!diff) return <div className="p-3"><Spinner /></div>;
  return (
    <div data-pr-commit-diff={sha} className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center gap-2 px-3 py-1 text-xs">
        <span data-diff-source={diff.source} title={diff.source === "local" ? "Diff from your local clone" : "Diff from the code host"}
          className="rounded bg-black/10 px-1.5 py-0.5">
          {diff.source === "local" ? "local diff" : "from API"}
        </span>
        {diff.truncated && <span>Diff truncated</span>}
        <span className="font-mono text-muted">{sha.slice(0, 7)}</span>
      </div>
      {lines.length === 0 ? (
        <div className="p-3 text-muted">No changes in this commit.</div>
      ) : (
        <div className="min-h-0 flex-1">
          <DiffView lines={lines} wrap={false} tokensOf={hl.tokensOf} onRange={hl.onRange} />
        </div>
      )}
    </div>
  );
}
