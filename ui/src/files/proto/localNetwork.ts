/**
 * Whether the prototypes of a project may reach servers on this computer (a dev server on
 * localhost). Off until the user turns it on for that project: a page from a project one
 * just opened should not be able to talk to whatever listens locally.
 */
import { useSyncExternalStore } from "react";

const key = (root: string) => `kivo.protoLocalNetwork:${root}`;
const listeners = new Set<() => void>();

export function localNetworkAllowed(root: string): boolean {
  try {
    return localStorage.getItem(key(root)) === "1";
  } catch {
    return false;
  }
}

export function setLocalNetworkAllowed(root: string, on: boolean): void {
  try {
    if (on) localStorage.setItem(key(root), "1");
    else localStorage.removeItem(key(root));
  } catch {
    // Without storage the choice cannot be kept; the page stays without local access.
  }
  notifyAll();
}

// One subscription function for every caller, so React keeps its subscription between renders;
// a choice made in another window arrives through the storage event.
function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (listeners.size === 1 && typeof window !== "undefined") window.addEventListener("storage", notifyAll);
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && typeof window !== "undefined") window.removeEventListener("storage", notifyAll);
  };
}

function notifyAll(): void {
  for (const l of [...listeners]) l();
}

export function useLocalNetwork(root: string): boolean {
  return useSyncExternalStore(subscribe, () => localNetworkAllowed(root));
}
