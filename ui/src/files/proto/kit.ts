// What a prototype page needs where it is shown outside a files view (a board's card): the
// sandboxed frame, its bundling and messages, the runtime it runs with, and the local-network
// permission. Loaded on first use, with the view that shows it.
export { default as PrototypeFrame, useBundledHtml, useProtoMessages } from "./PrototypeFrame";
export { buildRuntime, injectHead } from "./runtime";
export { useLocalNetwork } from "./localNetwork";
