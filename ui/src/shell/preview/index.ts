export { createMemoryBackend, type ExternalEntry, type MemoryBackend } from "./memory";
export { SAMPLE_ENTRY, SAMPLE_FILES } from "./sample";
