export { installBridge, handleCall, cancelCall, type CallPayload, type Reply } from "./bridge";
export * from "./registry";
export { useAgentUi } from "./store";
export { loadCatalog } from "./registry";
