/** What the agent-control settings page reads and changes of the agent layer. */
export { useAgentUi } from "./store";
export { listActions } from "./registry";
export { setAgentsPaused } from "./activity";
