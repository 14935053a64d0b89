// Where a browser action of an agent would run, asked of the back end before the user is
// asked to allow it: an allowance for "this scope" then covers that tab or that session
// only, and names the signed-in profile the agent would work in.
import { invokeCommand } from "../native";
import type { Args } from "./registry";

export interface BrowserTarget {
  tab: string | null;
  session: { kind: string; id?: string; root?: string; label?: string } | null;
  profile: string | null;
  profileName: string | null;
  needsConsent: boolean;
}

/** The back end's answer for the action object, or null when it cannot tell. */
export async function browserTarget(action: Args): Promise<BrowserTarget | null> {
  try {
    return await invokeCommand<BrowserTarget>("browser_agent_target", { action });
  } catch {
    return null;
  }
}

/** The scope an allowance covers: the tab the action acts on, else the session it opens in. */
export function scopeOf(target: BrowserTarget | null): string | null {
  if (!target) return null;
  if (target.tab) return `tab ${target.tab}`;
  const s = target.session;
  if (!s) return null;
  if (s.kind === "profile") return `profile “${target.profileName ?? s.id ?? ""}”`;
  if (s.kind === "clean") return "clean tabs";
  const value = s.id ?? s.root ?? s.label;
  return value ? `${s.kind} ${value}` : s.kind;
}
