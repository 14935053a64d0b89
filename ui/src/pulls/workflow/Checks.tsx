/**
 * The checks of a pull request's head. A check's link opens only after the back end has
 * vetted it as lying on the code host; a link to another site is named, never opened.
 */
import { useCallback, useEffect, useState } from "react";
import { create } from "zustand";
import { Button, Spinner } from "../../lib/primitives";
import { invokeCommand } from "../../native";
import { openLink } from "../../shell/links/links";
import { toast } from "../../shell/stores/ui";
import { failureMessage } from "./model";
import { CHECK_STATES, checksSummary, duration, type ChecksResult } from "./panels";
import { noteRate, rateLimited } from "../app/rate";
import { parseForgeError } from "../model";

const ICONS: Record<string, [string, string]> = {
  success: ["✓", "text-success"],
  failure: ["✕", "text-danger"],
  pending: ["●", "text-warning"],
  cancelled: ["⊘", "text-muted"],
  skipped: ["–", "text-muted"],
  neutral: ["○", "text-muted"],
};

/** The failing checks counted at each open pull request's head, for the tab row. */
export const useFailingChecks = create<Record<string, { head: string; n: number } | undefined>>()(() => ({}));

export function noteChecks(prKey: string, result: ChecksResult): void {
  const n = result.checks.filter((c) => c.state === "failure").length;
  const cur = useFailingChecks.getState()[prKey];
  if (cur?.head !== result.headSha || cur.n !== n) useFailingChecks.setState({ [prKey]: { head: result.headSha, n } });
}

/**
 * The number of failing checks at the head, when the head's checks failed: counted from the
 * checks read anywhere in the view, or read once for the head when none were.
 */
export function useFailingCount(prKey: string, headSha: string, rollup: string | null | undefined): number | null {
  const known = useFailingChecks((s) => s[prKey]);
  const failing = rollup === "failure";
  const have = known?.head === headSha;
  useEffect(() => {
    if (!failing || have) return;
    invokeCommand<ChecksResult>("pr_checks", { key: prKey }).then((r) => noteChecks(prKey, r), () => undefined);
  }, [failing, have, prKey, headSha]);
  return failing && have && known!.n > 0 ? known!.n : null;
}

const DOT: Record<string, string> = { success: "bg-success", failure: "bg-danger", pending: "bg-warning" };

export function ChecksPanel({ prKey, headSha, accountId }: { prKey: string; headSha: string; accountId?: string }) {
  const [result, setResult] = useState<ChecksResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(() => {
    setError(null);
    invokeCommand<ChecksResult>("pr_checks", { key: prKey }).then((r) => {
      noteChecks(prKey, r);
      setResult(r);
    }, (e) => {
      noteRate(accountId, parseForgeError(e));
      setError(failureMessage(e));
    });
  }, [prKey, accountId]);
  useEffect(() => load(), [load, headSha]);
  // Running checks are read again while the tab is shown, unless the host is rate-limited.
  const running = result?.checks.some((c) => c.state === "pending") ?? false;
  useEffect(() => {
    if (!running) return;
    const t = window.setInterval(() => rateLimited(accountId) === null && load(), 30_000);
    return () => window.clearInterval(t);
  }, [running, load, accountId]);
  const open = async (url: string) => {
    try {
      const safe = await invokeCommand<string>("pr_check_url", { key: prKey, url });
      await openLink(safe, { source: "ui" });
    } catch (e) {
      toast(failureMessage(e), "error");
    }
  };
  if (error && !result)
    return (
      <div role="alert" className="p-3 text-xs">
        {error} <Button size="sm" onClick={load}>Retry</Button>
      </div>
    );
  if (!result) return <div className="p-3"><Spinner /></div>;
  return (
    <div data-pr-checks className="p-3 text-xs">
      <div className="flex items-center gap-2">
        <span data-checks-rollup={result.rollup} className={`inline-block h-2 w-2 rounded-full ${DOT[result.rollup] ?? "bg-muted"}`} />
        <span data-checks-summary className="font-medium text-fg">{checksSummary(result.checks)}</span>
        <span className="font-mono text-muted">{result.headSha.slice(0, 7)}</span>
        {error && <span role="alert" className="text-danger">{error}</span>}
      </div>
      <ul className="mt-2 divide-y divide-line">
        {result.checks.map((c) => {
          const [icon, tone] = ICONS[c.state] ?? ["?", "text-muted"];
          return (
            <li key={c.id} data-check={c.name} className="flex flex-wrap items-center gap-x-2 gap-y-0.5 py-1">
              <span className={tone} title={CHECK_STATES[c.state] ?? c.state} aria-label={CHECK_STATES[c.state] ?? c.state}>{icon}</span>
              <span className="min-w-[10rem] flex-1 break-words text-fg">
                {c.name}
                {c.group && <span className="text-muted"> · {c.group}</span>}
              </span>
              {c.required === true && <span className="rounded bg-black/10 px-1">Required</span>}
              <span className="text-muted">{duration(c.durationSec)}</span>
              {c.url ? (
                <Button size="sm" data-check-details onClick={() => void open(c.url!)}>Details</Button>
              ) : c.external ? (
                <span className="text-muted" title="Links outside the code host are not opened from kivo">Details on {c.external}</span>
              ) : null}
            </li>
          );
        })}
      </ul>
      {result.truncated && <p className="mt-2 text-muted">Only the first 100 checks are shown.</p>}
    </div>
  );
}
