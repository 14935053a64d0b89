/** The id of the agent layer's host element. */
export const AGENT_LAYER_ID = "kivo-agent-layer";
