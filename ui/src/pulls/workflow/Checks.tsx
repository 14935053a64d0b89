/**
 * The checks of a pull request's head. A check's link opens only after the back end has
 * vetted it as lying on the code host; a link to another site is named, never opened.
 */
import { useCallback, useEffect } from "react";
import { Button, Spinner } from "../../lib/primitives";
import { pullsClient } from "../client";
import { openLink } from "../../shell/links/open";
import { toast } from "../../shell/stores/ui";
import { failureMessage } from "./model";
import { CHECK_STATES, checksSummary, duration } from "./panels";
import { loadChecks, useChecks } from "./checksStore";

const ICONS: Record<string, [string, string]> = {
  success: ["✓", "text-success"],
  failure: ["✕", "text-danger"],
  pending: ["●", "text-warning"],
  cancelled: ["⊘", "text-muted"],
  skipped: ["–", "text-muted"],
  neutral: ["○", "text-muted"],
};

const DOT: Record<string, string> = { success: "bg-success", failure: "bg-danger", pending: "bg-warning" };

export function ChecksPanel({ prKey, headSha, accountId }: { prKey: string; headSha: string; accountId?: string }) {
  // The window's one copy of the checks, which the view holding the panel keeps fresh
  // (useChecksWatch); showing the panel reads them again, as the user came to look.
  const entry = useChecks((s) => s.byKey[prKey]);
  const result = entry?.result ?? null;
  const error = entry?.checksError ?? null;
  const load = useCallback(() => void loadChecks(prKey, accountId), [prKey, accountId]);
  useEffect(() => load(), [load, headSha]);
  const open = async (url: string) => {
    try {
      const safe = await pullsClient.checkUrl(prKey, url);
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
