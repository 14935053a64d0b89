export { installBridge, handleCall, cancelCall, catalogLoaded, AUDIT_BATCH_MS, type CallPayload, type Reply } from "./bridge";
export * from "./registry";
export { useAgentUi } from "./store";
export { loadCatalog } from "./registry";
