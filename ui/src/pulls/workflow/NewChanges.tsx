/**
 * The Files tab's "new" range with the repository open locally: the plain diff between the
 * head the person had opened and the new one, the commits pushed since, and nothing else.
 */
import { useEffect, useMemo, useState } from "react";
import { parseUnifiedDiff } from "../../lib/diff";
import { useDiffHighlight } from "../../lib/diffHighlight";
import { DiffView } from "../../lib/DiffView";
import { Button, Spinner } from "../../lib/primitives";
import { invokeCommand } from "../../native";
import { pullsClient, type PrCommit, type PrDiff } from "../client";
import { commitLines } from "../app/Commits";
import { failureMessage } from "./model";

/** The first commit of an oldest-first list that comes after `from`; none when `from` is not in it. */
export function firstAfter(list: PrCommit[], from: string): string | undefined {
  const at = list.findIndex((c) => c.sha === from);
  return at < 0 ? undefined : list[at + 1]?.sha;
}

/** How many commits of an oldest-first list come after `from`; null when `from` is not in it. */
export function countAfter(list: PrCommit[], from: string): number | null {
  const at = list.findIndex((c) => c.sha === from);
  return at < 0 ? null : list.length - at - 1;
}

interface RangeFile {
  path: string;
  oldPath?: string;
  additions: number;
  deletions: number;
  binary?: boolean;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/**
 * The Files tab limited to the new commits: their changed files and the diff between the two
 * heads, for the whole range or one file of it.
 */
export function NewRangePanel({ prKey, from, head, local, onAll, onCommits }: {
  prKey: string;
  from: string;
  head: string;
  local: { root: string; repo: string };
  onAll: () => void;
  onCommits: (commit: string | undefined) => void;
}) {
  const [files, setFiles] = useState<RangeFile[] | null>(null);
  const [path, setPath] = useState<string | null>(null);
  const [diff, setDiff] = useState<{ path: string | null; diff: PrDiff } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [commits, setCommits] = useState<PrCommit[] | null>(null);

  useEffect(() => {
    let gone = false;
    setFiles(null);
    setError(null);
    invokeCommand<RangeFile[]>("pr_range_files", { key: prKey, from, root: local.root, repo: local.repo }).then(
      (f) => !gone && setFiles(f),
      (e) => !gone && setError(failureMessage(e)),
    );
    pullsClient.commits(prKey).then((l) => !gone && setCommits(l), () => {});
    return () => {
      gone = true;
    };
  }, [prKey, from, head, local.root, local.repo]);
  useEffect(() => {
    if (!files?.length) return;
    let gone = false;
    invokeCommand<PrDiff>("pr_range_diff", { key: prKey, from, path, root: local.root, repo: local.repo }).then(
      (d) => !gone && setDiff({ path, diff: d }),
      (e) => !gone && setError(failureMessage(e)),
    );
    return () => {
      gone = true;
    };
  }, [files, path, prKey, from, local.root, local.repo]);

  const shown = diff && diff.path === path ? diff.diff : null;
  const parsed = useMemo(() => parseUnifiedDiff(shown?.text ?? ""), [shown?.text]);
  const lines = useMemo(() => commitLines(parsed), [parsed]);
  const hl = useDiffHighlight(lines, path);
  const count = commits ? countAfter(commits, from) : null;

  return (
    <div data-pr-range="new" className="flex h-full min-h-0 flex-col text-xs">
      <div data-pr-range-banner className="flex flex-wrap items-center gap-2 border-b border-border bg-accent/10 px-3 py-1.5">
        <span className="font-medium text-fg">
          New changes since you opened this pull request: {from.slice(0, 7)} → {head.slice(0, 7)}
        </span>
        <span className="text-muted" title="A plain diff between the two commits: changes merged in from the base branch show too">
          {count !== null ? `${plural(count, "commit")} · ` : ""}read-only
        </span>
        <Button size="sm" className="ml-auto" onClick={onAll}>All changes</Button>
      </div>
      {error ? (
        <div role="alert" className="flex items-center gap-2 p-3">
          <span>{error}</span>
          <Button size="sm" onClick={() => onCommits(commits ? firstAfter(commits, from) : undefined)}>Show the new commits</Button>
        </div>
      ) : !files ? (
        <div className="p-3"><Spinner /></div>
      ) : files.length === 0 ? (
        <div className="p-3 text-muted">The new commits change nothing in the files.</div>
      ) : (
        <>
          <div role="listbox" aria-label="Files changed by the new commits" className="max-h-[30%] shrink-0 overflow-auto border-b border-border p-1">
            {files.map((f) => (
              <button key={f.path} type="button" role="option" aria-selected={path === f.path} data-pr-range-file={f.path}
                onClick={() => setPath(path === f.path ? null : f.path)}
                className={`flex w-full items-center gap-2 rounded px-2 py-0.5 text-left ${path === f.path ? "bg-selected" : "hover:bg-hover"}`}>
                <span className="min-w-0 flex-1 truncate" title={f.oldPath ? `${f.oldPath} → ${f.path}` : f.path}>
                  {f.oldPath ? `${f.oldPath} → ${f.path}` : f.path}
                </span>
                {f.binary ? <span className="text-muted">binary</span> : (
                  <>
                    <span className="text-green-600">+{f.additions}</span>
                    <span className="text-red-600">−{f.deletions}</span>
                  </>
                )}
              </button>
            ))}
          </div>
          {!shown ? (
            <div className="p-3"><Spinner /></div>
          ) : (
            <div className="flex min-h-0 flex-1 flex-col">
              {shown.truncated && <div className="px-3 py-1">Diff truncated at 2 MB.</div>}
              <div className="min-h-0 flex-1">
                <DiffView lines={lines} wrap={false} tokensOf={hl.tokensOf} onRange={hl.onRange} />
              </div>
            </div>
          )}
        </>
      )}
    </div>
  );
}
