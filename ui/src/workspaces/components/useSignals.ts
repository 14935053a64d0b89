/** The signals of this window's terminals together with what the other windows report. */
import { useMemo } from "react";
import { currentWindowLabel } from "../../native";
import { useWorkspaces } from "../store";
import { aggregateSignals, allTabs, sessionsIfLoaded, signalsOfTabs } from "../signals";

export function useSignals() {
  const presence = useWorkspaces((s) => s.presence);
  return useMemo(() => {
    const source = sessionsIfLoaded();
    const own = source ? signalsOfTabs(allTabs(source), (p) => source.isAgent(p)) : {};
    return aggregateSignals(own, presence, currentWindowLabel());
  }, [presence]);
}
