/**
 * The agents area: the agent layer (the bridge, its overlay and the action catalogue) loads once
 * the first screen is up, so that its code does not hold up the window's boot; the pause and the
 * Activity view answer at once, loading what they need.
 */
import { afterMark } from "../shell/perf";
import { provideAll, type AreaModule } from "../shell/slots";

const AGENT_LAYER_FALLBACK_MS = 3000;

const activity = () => import("./activity");

export const agentsArea: AreaModule = {
  id: "agents",
  install() {
    const off = provideAll({
      toggleAgentsPause: () => void activity().then((m) => m.togglePauseAgents()),
      // Showing Activity while the badge counts failures brings the newest one into view.
      openActivity: (focus) => void activity().then((m) => m.openActivity(focus ?? m.unseenFailure())),
    });
    let gone = false;
    afterMark("interactive", AGENT_LAYER_FALLBACK_MS, () => {
      if (gone) return;
      import("./boot").catch((failure) => console.warn("kivo agent control did not start", failure));
    });
    return () => {
      gone = true;
      off();
    };
  },
};
