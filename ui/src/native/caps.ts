import { useSyncExternalStore } from "react";
import { inDesktopShell, invokeCommand } from "./invoke";

export type PlatformOs = "macos" | "windows" | "linux";

/** What this build of the application can do on the machine it runs on. */
export interface PlatformCaps {
  os: PlatformOs;
  defaultBrowser: boolean;
  pageSnapshots: boolean;
  passThroughClip: boolean;
  cookieCopy: boolean;
  quickLook: boolean;
  osDropPaths: boolean;
  moveTabsBetweenWindows: boolean;
  terminalJobStatus: boolean;
  headless: boolean;
}

/** Shown in place of a feature that the capabilities mark missing. */
export const NOT_AVAILABLE_TEXT = "Not available on this OS yet";

/** The operating system as the page's platform string names it. */
export function osFromPlatform(platform: string): PlatformOs {
  if (platform === "" || /mac|iphone|ipad/i.test(platform)) return "macos";
  if (platform.includes("Win")) return "windows";
  return "linux";
}

/** The capabilities assumed for an operating system until the back end answers. */
export function deriveCaps(os: string): PlatformCaps {
  const mac = os === "macos";
  return {
    os: os as PlatformOs,
    defaultBrowser: mac,
    pageSnapshots: mac,
    passThroughClip: mac,
    cookieCopy: mac,
    quickLook: mac,
    osDropPaths: mac,
    moveTabsBetweenWindows: os !== "linux",
    terminalJobStatus: os !== "windows",
    headless: mac,
  };
}

function pagePlatform(): string {
  return typeof navigator === "undefined" ? "" : (navigator.platform ?? "");
}

let current: PlatformCaps = deriveCaps(osFromPlatform(pagePlatform()));
let asked = false;
const listeners = new Set<() => void>();

function replace(next: PlatformCaps): void {
  current = next;
  for (const listener of [...listeners]) listener();
}

async function ask(): Promise<void> {
  try {
    // Asked by the entry before the rest of the interface's code: the command module's load
    // begins then, and the question leaves as soon as the module is in.
    const answer = await invokeCommand<unknown>("platform_caps");
    if (answer !== null && typeof answer === "object" && typeof (answer as { os?: unknown }).os === "string") {
      const reported = answer as Partial<PlatformCaps> & { os: string };
      replace({ ...deriveCaps(reported.os), ...reported });
    }
  } catch {
    // Without an answer the derived record stays; it is a safe default.
  }
}

/** The current capabilities; the first call asks the back end once per page. */
export function platformCaps(): PlatformCaps {
  if (!asked) {
    asked = true;
    if (inDesktopShell) void ask();
  }
  return current;
}

/** Calls the listener whenever the record changes; returns the unsubscribe function. */
export function subscribePlatformCaps(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The capabilities, re-rendering the component when the back end's answer arrives. */
export function usePlatformCaps(): PlatformCaps {
  return useSyncExternalStore(subscribePlatformCaps, platformCaps, platformCaps);
}
