// The agent page script as one self-contained text. The host puts it into the page helper
// of every tab, inside a wrapper that hands it a host object (`__kivohost`) and keeps the
// API object the script leaves there as the helper world's `KIVO_AGENT`; the helper runs at
// document start in the top frame, so each document gets its own instance, its own id and
// an empty reference table. Without a host (a world of its own) the API is the global
// `__kivoa` instead, and a second copy stops at once.
import { makeAgent } from "./agent";

declare const __kivohost: { api?: unknown } | undefined;

function isTop(): boolean {
  try {
    return window.top === window;
  } catch {
    return false;
  }
}

(() => {
  const host = typeof __kivohost === "object" && __kivohost ? __kivohost : null;
  if (host) {
    host.api = makeAgent(isTop());
    return;
  }
  const w = window as unknown as Record<string, unknown>;
  if (w.__kivoa) return;
  Object.defineProperty(w, "__kivoa", { value: makeAgent(isTop()), writable: false, configurable: false });
})();
