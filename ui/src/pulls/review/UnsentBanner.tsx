/**
 * The unsent-comment banner where the review panel is not mounted (the Overview, Commits and
 * Checks tabs): the kept comments that failed to send, with "Retry all" for those a retry can
 * post. On the Files tab the review panel shows the fuller banner (older drafts included).
 */
import { useCallback, useEffect, useState } from "react";
import { Button } from "../../lib/primitives";
import { usePrVersion } from "../app/refresh";
import { outboxBanner, reviewClient, SUMMARY_ID, type OutboxEntry } from "./reviewClient";
import { outboxListFailed, sendFailed, useOutboxTick } from "./sending";

export function UnsentBanner({ prKey, writable }: { prKey: string; writable: boolean }) {
  const [entries, setEntries] = useState<OutboxEntry[]>([]);
  const [busy, setBusy] = useState(false);
  const version = usePrVersion((s) => s.byKey[prKey] ?? 0);
  // A comment box of the Overview sent, kept or dropped one.
  const ticked = useOutboxTick((s) => s.byKey[prKey] ?? 0);
  const reload = useCallback(() => {
    reviewClient.outboxList(prKey).then(setEntries, outboxListFailed);
  }, [prKey]);
  useEffect(() => reload(), [reload, version, ticked]);
  const banner = outboxBanner(entries);
  if (!banner) return null;
  const retryAll = async () => {
    setBusy(true);
    for (const e of entries.filter((x) => x.state === "failed" && x.clientId !== SUMMARY_ID && !(x.error ?? "").startsWith("stale:"))) {
      try {
        await reviewClient.outboxRetry(prKey, e.clientId);
      } catch (err) {
        sendFailed(prKey, err);
      }
    }
    setBusy(false);
    reload();
  };
  return (
    <div data-testid="pr-outbox-banner" role="status" className="flex flex-wrap items-center gap-2 bg-amber-500/15 px-3 py-1 text-xs">
      <span>{banner.text}</span>
      {banner.retry && (
        <Button data-testid="pr-outbox-retry-all" disabled={busy || !writable} onClick={() => void retryAll()}>Retry all</Button>
      )}
    </div>
  );
}
