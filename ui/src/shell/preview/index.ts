export { createMemoryBackend, type ExternalEntry, type MemoryBackend } from "./memory";
export { SAMPLE_ENTRY, SAMPLE_FILES } from "./sample";
export { applyMemberOp, createMemoryHub, createMemoryWorkspacesApi, dropWindow, type MemoryHub } from "./workspaces";
