/** Started once by the page: the window becomes an action host for agents. */
import { currentWindowLabel, subscribePlatformCaps } from "../native";
import { registerCoreActions } from "./actions";
import { startAgentBridge } from "./bridge";

// The capabilities query stays the page's first message: the bridge starts once its answer
// is in, or after this long when no answer changes anything.
const START_FALLBACK_MS = 1000;

registerCoreActions();
let timer: ReturnType<typeof setTimeout> | undefined;
const begin = () => {
  unsubscribe();
  clearTimeout(timer);
  void startAgentBridge(currentWindowLabel());
};
const unsubscribe = subscribePlatformCaps(begin);
timer = setTimeout(begin, START_FALLBACK_MS);
