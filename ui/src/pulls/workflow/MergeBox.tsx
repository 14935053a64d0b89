/**
 * The merge box of an open pull request: what the code host says about merging it now, and
 * the merge sheet that merges it at the head the person opened. Shown only while merging from
 * kivo is switched on in the settings. A merge whose outcome is open never shows success: the
 * box offers "Reload" instead.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { Button, Spinner } from "../../lib/primitives";
import { pullsClient } from "../client";
import { useSettings } from "../../shell/stores/settings";
import { toast } from "../../shell/stores/ui";
import { useSheetFocus } from "../../lib/sheetFocus";
import { AutoMergeSheet, CommitTexts, offersAutoMerge, useSheetRun, type AutoMergeTarget } from "./AutoMerge";
import {
  METHOD_LABELS,
  STATE_LABELS,
  failureMessage,
  hostRefuses,
  mergeBlocked,
  mergeFailureText,
  mergeToast,
  type MergeInfo,
  type MergeResult,
} from "./model";
import { failedRequired, READ_ONLY, type ChecksResult } from "./panels";
import { noteRate } from "../app/rate";
import { parseForgeError } from "../model";
import { headMoved } from "../store";
import { useChecks } from "./checksStore";

/** The waits before asking again while the host is still checking mergeability. */
export const MERGE_CHECKING_MS = [3_000, 6_000, 12_000];

export type MergeTarget = AutoMergeTarget;

export interface MergeBoxLinks {
  onShowChecks: () => void;
  onShowNew: () => void;
  onOpenWeb: () => void;
}

export function MergeBox({ pr, reviewedHead, readOnly, onChanged, links }: {
  pr: MergeTarget;
  reviewedHead: string | null;
  readOnly: boolean;
  onChanged: () => void;
  links: MergeBoxLinks;
}) {
  const allowed = useSettings((s) => s.settings.pullsAllowMerge === true);
  const [info, setInfo] = useState<MergeInfo | null>(null);
  const [mergeError, setMergeError] = useState<string | null>(null);
  const [method, setMethod] = useState<string | null>(null);
  const [sheet, setSheet] = useState(false);
  const [autoSheet, setAutoSheet] = useState(false);
  const [required, setRequired] = useState<string[]>([]);

  // While the host is still working out whether the pull request can merge, it is asked again
  // after 3, 6 and 12 seconds, then left to the next reload.
  const retry = useRef<{ n: number; timer: number | null }>({ n: 0, timer: null });
  const loadMergeInfo = useCallback((again = false) => {
    const r = retry.current;
    if (r.timer !== null) window.clearTimeout(r.timer);
    r.timer = null;
    if (!again) r.n = 0;
    setMergeError(null);
    pullsClient.mergeInfo<MergeInfo>(pr.key).then(
      (i) => {
        setInfo(i);
        setMethod((m) => (m && i.methods.includes(m) ? m : (i.defaultMethod ?? i.methods[0] ?? null)));
        headMoved(pr.key, pr.headSha, i.headSha);
        if (i.state === "checking" && r.n < MERGE_CHECKING_MS.length) r.timer = window.setTimeout(() => loadMergeInfo(true), MERGE_CHECKING_MS[r.n++]);
        else r.n = 0;
      },
      (e) => {
        noteRate(pr.accountId, parseForgeError(e));
        setMergeError(failureMessage(e));
      },
    );
  }, [pr.key, pr.accountId, pr.headSha]);
  useEffect(() => () => {
    if (retry.current.timer !== null) window.clearTimeout(retry.current.timer);
  }, []);
  useEffect(() => {
    if (allowed && pr.state === "open") loadMergeInfo();
  }, [allowed, pr.state, pr.draft, pr.headSha, pr.reviewDecision, loadMergeInfo]);
  // Checks that settle another way change what merging allows: the merge information is read again.
  const rollup = useChecks((s) => s.byKey[pr.key]?.result?.rollup ?? null);
  const lastRollup = useRef(rollup);
  useEffect(() => {
    const before = lastRollup.current;
    lastRollup.current = rollup;
    if (before !== null && rollup !== null && before !== rollup && info && allowed && pr.state === "open") loadMergeInfo();
  }, [rollup]); // eslint-disable-line react-hooks/exhaustive-deps
  // A reason about checks names the required ones that failed.
  const aboutChecks = info?.reasons.some((r) => r.code.startsWith("checks")) ?? false;
  useEffect(() => {
    if (!aboutChecks) return setRequired([]);
    let gone = false;
    pullsClient.checks<ChecksResult>(pr.key).then((c) => !gone && setRequired(failedRequired(c.checks)), () => {});
    return () => {
      gone = true;
    };
  }, [aboutChecks, pr.key, info?.headSha]);
  // While an unconfirmed attempt holds merges back, read again just after the hold ends.
  useEffect(() => {
    if (!info?.pendingUntil) return;
    const t = window.setTimeout(loadMergeInfo, Math.max(0, info.pendingUntil - Date.now()) + 50);
    return () => window.clearTimeout(t);
  }, [info?.pendingUntil, loadMergeInfo]);

  if (!allowed || pr.state !== "open") return null;
  if (mergeError && !info)
    return (
      <div data-merge-box role="alert" className="m-3 rounded border border-line p-3 text-xs">
        {mergeError} <Button size="sm" onClick={() => loadMergeInfo()}>Retry</Button>
      </div>
    );
  if (!info) return <div data-merge-box className="m-3"><Spinner /></div>;
  if (hostRefuses(info))
    return (
      <div data-merge-box className="m-3 rounded border border-line p-3 text-xs text-muted">
        Merging from kivo isn't available on this code host: it cannot refuse a merge when new commits arrive.{" "}
        <Button size="sm" onClick={links.onOpenWeb}>Open on {pr.host}</Button>
      </div>
    );
  const blocked = mergeBlocked(info, { readOnly, reviewedHead, detailHead: pr.headSha });
  const pending = info.pendingUntil !== undefined && info.pendingUntil > Date.now();
  const chosen = method ?? info.methods[0] ?? "merge";
  const moved = !reviewedHead || pr.headSha !== reviewedHead;
  const autoOffered = offersAutoMerge(pr, info);
  const autoWhy = pr.capabilities?.autoMerge === true && !pr.autoMerge && !pr.mergeQueued && !info.canAutoMerge && !["ready", "merged", "closed"].includes(info.state)
    ? (info.autoMergeReason ?? null) : null;
  const label = info.methods.length > 1 ? "Merge\u2026" : `${METHOD_LABELS[chosen] ?? chosen}\u2026`;
  return (
    <div data-merge-box className="m-3 rounded border border-line p-3 text-xs">
      <div className="flex items-center gap-2">
        <span data-merge-state={info.state} className="font-medium text-fg">{STATE_LABELS[info.state] ?? info.state}</span>
        {info.state === "checking" && <Button size="sm" onClick={() => loadMergeInfo()}>Retry</Button>}
      </div>
      {info.reasons.map((r) => (
        <p key={r.code} className="mt-1 text-muted">
          {r.message}
          {r.code.startsWith("checks") && <Button size="sm" className="ml-2" onClick={links.onShowChecks}>Checks ›</Button>}
        </p>
      ))}
      {required.length > 0 && <p data-merge-required className="mt-1 text-danger">Required: {required.join(", ")}</p>}
      {info.warnings.map((w) => <p key={w.code} className="mt-1 text-warning">{w.message}</p>)}
      <div className="mt-2 flex flex-wrap items-center gap-2">
        {info.methods.length > 1 && (
          <select aria-label="Merge method" value={chosen} onChange={(e) => setMethod(e.target.value)} className="rounded border border-line bg-surface px-1 py-0.5">
            {info.methods.map((m) => <option key={m} value={m}>{METHOD_LABELS[m] ?? m}</option>)}
          </select>
        )}
        {pending ? (
          <Button size="sm" onClick={() => loadMergeInfo()}>Reload</Button>
        ) : (
          <Button size="sm" variant={info.state === "ready" ? "primary" : "secondary"} disabled={blocked !== null} title={blocked ?? undefined} onClick={() => setSheet(true)}>
            {label}
          </Button>
        )}
        {autoOffered && (
          <Button size="sm" data-auto-merge-enable disabled={readOnly || moved} title={readOnly ? READ_ONLY : moved ? "New commits since you opened this pull request" : undefined}
            onClick={() => setAutoSheet(true)}>
            Enable auto-merge…
          </Button>
        )}
        {moved && reviewedHead && <Button size="sm" onClick={links.onShowNew}>Show new changes</Button>}
      </div>
      {autoWhy && <p className="mt-1 text-muted">{autoWhy}</p>}
      {blocked && <p data-merge-blocked className="mt-1 text-muted">{blocked}</p>}
      {sheet && reviewedHead && (
        <MergeSheet pr={pr} info={info} method={chosen} reviewedHead={reviewedHead}
          onClose={() => setSheet(false)}
          onRecheck={loadMergeInfo}
          onReload={() => { setSheet(false); loadMergeInfo(); onChanged(); }}
          onDone={() => { setSheet(false); loadMergeInfo(); onChanged(); }} />
      )}
      {autoSheet && reviewedHead && (
        <AutoMergeSheet pr={pr} info={info} reviewedHead={reviewedHead} onClose={() => setAutoSheet(false)} onRecheck={loadMergeInfo}
          onDone={() => { setAutoSheet(false); loadMergeInfo(); onChanged(); }} />
      )}
    </div>
  );
}

function MergeSheet(props: {
  pr: MergeTarget; info: MergeInfo; method: string; reviewedHead: string;
  onClose: () => void; onReload: () => void; onDone: () => void;
  /** Reads the merge state again, the sheet staying open. */
  onRecheck: () => void;
}) {
  const { pr, info, method, reviewedHead } = props;
  const defaults = info.defaults[method] ?? {};
  const withTexts = method === "merge" || method === "squash";
  const [title, setTitle] = useState(defaults.title ?? "");
  const [message, setMessage] = useState(defaults.message ?? "");
  const { running, error, reload, run } = useSheetRun({ describe: mergeFailureText, onOpenOutcome: props.onRecheck });
  const name = `Merge ${pr.project} #${pr.number}`;
  const moved = pr.headSha !== reviewedHead;
  const sheet = useSheetFocus<HTMLDivElement>("[data-pr-detail], [data-pulls-app]", running ? undefined : props.onClose);

  const confirm = async () => {
    if (reload) return props.onReload();
    if (moved) return;
    // A text left as the host would write it, or blank, is the host's own.
    const ownTitle = withTexts && title !== (defaults.title ?? "") && title.trim() !== "" ? title : null;
    const ownMessage = withTexts && message !== (defaults.message ?? "") && message.trim() !== "" ? message : null;
    await run(async () => {
      // The back end reads the merge switch from the settings file: a switch just turned on
      // and not written yet would have the merge refused.
      await useSettings.getState().flush();
      const result = await pullsClient.merge<MergeResult>(pr.key, method, reviewedHead, ownTitle, ownMessage);
      toast(mergeToast(result), "success");
      props.onDone();
    });
  };

  return (
    <div ref={sheet.ref} onKeyDown={sheet.onKeyDown} role="dialog" aria-modal="true" aria-label={name} data-merge-sheet className="mt-3 rounded border border-line-strong bg-surface p-3">
      <h3 className="text-[13px] font-semibold text-fg">{name}</h3>
      <p className="mt-1 text-muted [overflow-wrap:anywhere]">{info.headRef} → {info.baseRef} · {METHOD_LABELS[method] ?? method}</p>
      <p className="mt-1 text-muted">You reviewed {reviewedHead.slice(0, 7)}. The merge is refused if the pull request changed since.</p>
      {moved && <p className="mt-1 text-warning">New commits arrived since you opened this pull request.</p>}
      {withTexts && <CommitTexts title={title} message={message} onTitle={setTitle} onMessage={setMessage} />}
      {error && <p role="alert" className="mt-2 text-danger">{error}</p>}
      <div className="mt-3 flex flex-wrap justify-end gap-2">
        <Button size="sm" onClick={props.onClose} disabled={running}>Cancel</Button>
        <Button size="sm" variant="primary" data-merge-confirm onClick={() => void confirm()} disabled={running || (moved && !reload)}>
          {running ? "Merging\u2026" : reload ? "Reload" : (METHOD_LABELS[method] ?? method)}
        </Button>
      </div>
    </div>
  );
}
