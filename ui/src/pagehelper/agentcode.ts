// The agent page script as the host sends it into a tab's helper world on the first agent
// call of a document (see the helper's "load" answer). Evaluated inside the host's call, it
// defines nothing global: the call hands `makeAgent` straight to the helper's dispatcher.
export { makeAgent } from "./agent";
