/** The source-control area: the palette's Git commands (loaded when first run) and its agent actions. */
import { contributeAgentActions } from "../agents";
import { provide, type AreaModule } from "../shell/slots";

export { useRepoSummary } from "./repoStatus";

export const gitArea: AreaModule = {
  id: "git",
  install() {
    const offSlot = provide("gitOperation", (op) => void import("./operations").then((m) => m.runGitOperation(op)));
    // Its descriptors carry their own tool and confirmation marks.
    const offActions = contributeAgentActions("git", () => import("./actions").then((m) => m.gitActions()), { flagged: false });
    return () => {
      offActions();
      offSlot();
    };
  },
};
