/** The signals of this window's terminals together with what the other windows report. */
import { useEffect, useMemo, useState } from "react";
import { currentWindowLabel } from "../../native";
import { useWorkspaces } from "../store";
import { aggregateSignals, allTabs, loadSessions, onSessionsSource, sessionsIfLoaded, signalsOfTabs } from "../signals";

/**
 * Follows this window's terminal sessions: the first reader loads them when nobody has yet, and
 * every change of theirs (or their arrival) counts up the answer, so that readings are made again
 * only then.
 */
function useSessionsGeneration(): number {
  const [generation, setGeneration] = useState(0);
  useEffect(() => {
    let off: (() => void) | null = null;
    const attach = () => {
      off?.();
      off = sessionsIfLoaded()?.subscribe(() => setGeneration((n) => n + 1)) ?? null;
      setGeneration((n) => n + 1);
    };
    const stop = onSessionsSource(attach);
    if (sessionsIfLoaded()) attach();
    else void loadSessions();
    return () => {
      stop();
      off?.();
    };
  }, []);
  return generation;
}

export function useSignals() {
  const presence = useWorkspaces((s) => s.presence);
  const generation = useSessionsGeneration();
  return useMemo(() => {
    const source = sessionsIfLoaded();
    const own = source ? signalsOfTabs(allTabs(source), source) : {};
    return aggregateSignals(own, presence, currentWindowLabel());
    // The sessions are read through their generation: it changes exactly when they do.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [presence, generation]);
}
