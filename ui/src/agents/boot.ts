/** Loaded once by the agent layer's start: the window becomes an action host for agents. */
import { createElement } from "react";
import { currentWindowLabel } from "../native";
import { setActivityBadge } from "../shell/apps/badges";
import { AgentLayer } from "./AgentLayer";
import { followActivityBadge } from "./badge";
import { installBridge } from "./bridge";
import { agentLayerRoot } from "./layer";
import { followAgentMarks } from "./marks";

/**
 * Renders the agent layer into its own root at the end of the body, then installs the bridge
 * that answers agents' calls. The answer settles once the bridge listens (or failed to).
 */
export function startAgentControl(): Promise<unknown> {
  // The Activity icon carries the agents' badge; views an agent works on carry its mark.
  followActivityBadge(setActivityBadge);
  followAgentMarks();
  agentLayerRoot().render(createElement(AgentLayer));
  // The bridge loads the catalogue (with the actions the areas pushed) as it installs.
  return installBridge(currentWindowLabel());
}
