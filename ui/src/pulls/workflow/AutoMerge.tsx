/**
 * Auto-merge of an open pull request: its status line with "Turn off", and the sheet that
 * turns it on at the head the person opened. An outcome the code host did not confirm never
 * shows success: the sheet offers "Reload".
 */
import { useState } from "react";
import { Button, TextInput } from "../../lib/primitives";
import { useSheetFocus } from "../../lib/sheetFocus";
import { pullsClient } from "../client";
import { useSettings } from "../../shell/stores/settings";
import { toast } from "../../shell/stores/ui";
import { METHOD_LABELS, failureMessage, needsReload, outcomeOpen, type MergeInfo } from "./model";
import { autoMergeLine, type AutoMergeInfo } from "./panels";

export interface AutoMergeTarget {
  key: string;
  /** The account the pull request is read with: a rate limit its host names holds its reads. */
  accountId?: string;
  project: string;
  number: number;
  state: string;
  headSha: string;
  host: string;
  draft?: boolean;
  /** The review decision: a review given or withdrawn can change what the merge waits for. */
  reviewDecision?: string | null;
  autoMerge?: AutoMergeInfo | null;
  mergeQueued?: boolean;
  capabilities?: { autoMerge?: boolean };
}

interface AutoMergeResult {
  enabled: boolean;
  merged: boolean;
  already: boolean;
  recovered: boolean;
}

const OPEN_ON = (host: string) => `Open on ${host}`;

export function AutoMergeStatus({ pr, reviewedHead, readOnly, onChanged, onShowNew, onOpenWeb }: {
  pr: AutoMergeTarget;
  reviewedHead: string | null;
  readOnly: boolean;
  onChanged: () => void;
  onShowNew: () => void;
  onOpenWeb: () => void;
}) {
  const [busy, setBusy] = useState(false);
  if (pr.state !== "open" || (!pr.autoMerge && !pr.mergeQueued)) return null;
  const moved = reviewedHead !== null && reviewedHead !== pr.headSha;
  const turnOff = async () => {
    setBusy(true);
    try {
      const r = await pullsClient.autoMerge<AutoMergeResult>(pr.key, false, null, null, null, null);
      toast(r.already ? "Auto-merge was already off" : "Auto-merge turned off", "success");
    } catch (e) {
      toast(failureMessage(e), "error");
    } finally {
      setBusy(false);
      onChanged();
    }
  };
  return (
    <div data-auto-merge-status className="m-3 rounded border border-line p-3 text-xs">
      {pr.mergeQueued ? (
        <div className="flex flex-wrap items-center gap-2">
          <span className="font-medium text-fg">In the merge queue</span>
          <span className="text-muted">In the merge queue — use the code host</span>
          <Button size="sm" onClick={onOpenWeb}>{OPEN_ON(pr.host)}</Button>
        </div>
      ) : (
        <div className="flex flex-wrap items-center gap-2">
          <span className="font-medium text-fg">{autoMergeLine(pr.autoMerge!)}</span>
          {pr.capabilities?.autoMerge === true && (
            <Button size="sm" disabled={busy || readOnly} title={readOnly ? "This sign-in is read-only. Reconnect with write access" : undefined}
              onClick={() => void turnOff()}>
              Turn off
            </Button>
          )}
        </div>
      )}
      {moved && (
        <p className="mt-1 text-warning">
          New commits since you opened this pull request: the code host may merge them.{" "}
          <Button size="sm" onClick={onShowNew}>Show new changes</Button>
        </p>
      )}
    </div>
  );
}

/**
 * A sheet's one request: running while it runs, its failure's words after, and whether its
 * outcome is open so the sheet offers "Reload" instead of trying again.
 */
export function useSheetRun(opts: { describe?: (failure: unknown) => string; onOpenOutcome?: () => void } = {}) {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(false);
  const run = async (send: () => Promise<void>) => {
    setRunning(true);
    setError(null);
    try {
      await send();
    } catch (e) {
      setError((opts.describe ?? failureMessage)(e));
      setReload(needsReload(e));
      // An outcome the host has not settled: the box reads the merge state again, so it shows
      // the attempt as unconfirmed rather than as ready to merge.
      if (outcomeOpen(e)) opts.onOpenOutcome?.();
    } finally {
      setRunning(false);
    }
  };
  return { running, error, reload, run };
}

/** The merge commit's title and message, left blank for the host's own. */
export function CommitTexts({ title, message, onTitle, onMessage }: { title: string; message: string; onTitle: (v: string) => void; onMessage: (v: string) => void }) {
  return (
    <>
      <label className="mt-2 block text-fg">
        Commit title
        <TextInput aria-label="Commit title" placeholder="Host default" value={title} onChange={(e) => onTitle(e.target.value)} />
      </label>
      <label className="mt-2 block text-fg">
        Commit message
        <textarea aria-label="Commit message" placeholder="Host default" value={message} onChange={(e) => onMessage(e.target.value)}
          className="mt-1 block h-20 w-full rounded border border-line bg-surface p-1" />
      </label>
    </>
  );
}

/** Whether the merge box offers "Enable auto-merge…" at all. */
export function offersAutoMerge(pr: AutoMergeTarget, info: MergeInfo): boolean {
  return pr.capabilities?.autoMerge === true && !pr.autoMerge && !pr.mergeQueued && pr.state === "open" && info.canAutoMerge;
}

export function AutoMergeSheet({ pr, info, reviewedHead, onClose, onDone, onRecheck }: {
  pr: AutoMergeTarget;
  info: MergeInfo;
  reviewedHead: string;
  /** Reads the merge state again, the sheet staying open. */
  onRecheck?: () => void;
  onClose: () => void;
  onDone: () => void;
}) {
  const methods = info.autoMergeMethods;
  const [method, setMethod] = useState(methods.includes(info.defaultMethod ?? "") ? info.defaultMethod! : (methods[0] ?? "merge"));
  const [title, setTitle] = useState("");
  const [message, setMessage] = useState("");
  const { running, error, reload, run } = useSheetRun({ onOpenOutcome: onRecheck });
  const name = `Auto-merge ${pr.project} #${pr.number}`;
  const withTexts = method === "merge" || method === "squash";
  const sheet = useSheetFocus<HTMLDivElement>("[data-pr-detail], [data-pulls-app]", running ? undefined : onClose);
  const confirm = async () => {
    if (reload) return onDone();
    await run(async () => {
      // As for a merge: the back end reads the merge switch from the settings file.
      await useSettings.getState().flush();
      const r = await pullsClient.autoMerge<AutoMergeResult>(
        pr.key,
        true,
        method,
        reviewedHead,
        withTexts && title.trim() ? title : null,
        withTexts && message.trim() ? message : null,
      );
      toast(r.merged ? "Merged" : r.already ? "Auto-merge was already on" : "Auto-merge on", "success");
      onDone();
    });
  };
  return (
    <div ref={sheet.ref} onKeyDown={sheet.onKeyDown} role="dialog" aria-modal="true" aria-label={name} data-auto-merge-sheet className="mt-3 rounded border border-line-strong bg-surface p-3">
      <h3 className="text-[13px] font-semibold text-fg">{name}</h3>
      <p className="mt-1 text-muted">
        The code host will merge when its requirements are met — also if new commits are pushed later. If the checks finish before
        the request arrives, it may merge right away. Turn auto-merge off to stop it.
      </p>
      {methods.length > 1 && (
        <select aria-label="Merge method" value={method} onChange={(e) => setMethod(e.target.value)} className="mt-2 rounded border border-line bg-surface px-1 py-0.5">
          {methods.map((m) => <option key={m} value={m}>{METHOD_LABELS[m] ?? m}</option>)}
        </select>
      )}
      {withTexts && <CommitTexts title={title} message={message} onTitle={setTitle} onMessage={setMessage} />}
      {error && <p role="alert" className="mt-2 text-danger">{error}</p>}
      <div className="mt-3 flex flex-wrap justify-end gap-2">
        <Button size="sm" onClick={onClose} disabled={running}>Cancel</Button>
        <Button size="sm" variant="primary" data-auto-merge-confirm onClick={() => void confirm()} disabled={running}>
          {running ? "Enabling\u2026" : reload ? "Reload" : "Enable auto-merge"}
        </Button>
      </div>
    </div>
  );
}
