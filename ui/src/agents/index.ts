export { startAgentBridge, runCall, type CallPayload, type Reply } from "./bridge";
export { ActionError, ErrorCode, describe, getAction, listActions, registerAction } from "./registry";
export type { ActionContext, AgentAction, CallerInfo, Effect } from "./registry";
export { registerCoreActions } from "./actions";
