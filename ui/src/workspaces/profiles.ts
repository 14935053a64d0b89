/**
 * The browser profiles a new workspace can use. The browser area may install
 * its own source; otherwise the window asks the back end's browser commands.
 */
import { inDesktopShell, invokeCommand } from "../native";

export interface BrowserProfile {
  id: string;
  name: string;
  color: string;
}

export interface ProfileList {
  profiles: BrowserProfile[];
  defaultProfile: string | null;
  /** How many more profiles may be created. */
  room: number;
}

export interface BrowserProfilesSource {
  list(): Promise<ProfileList>;
  create(name: string, color: string): Promise<{ id: string }>;
}

/** The browser keeps at most this many profiles. */
export const MAX_PROFILES = 16;
/** The choice that makes a profile of its own for the new workspace. */
export const NEW_PROFILE = "\u0000new";

let installed: BrowserProfilesSource | null = null;

export function setBrowserProfilesSource(source: BrowserProfilesSource | null): void {
  installed = source;
}

/** Reads the browser's answer into a profile list; anything else is not one. */
export function profileListOf(answer: unknown): ProfileList {
  const o = (answer && typeof answer === "object" ? answer : null) as { profiles?: unknown; defaultProfile?: unknown } | null;
  if (!o || !Array.isArray(o.profiles)) throw new Error("the browser profiles could not be read");
  const profiles = o.profiles.flatMap((p): BrowserProfile[] => {
    const r = (p && typeof p === "object" ? p : {}) as Record<string, unknown>;
    return typeof r.id === "string" && r.id !== ""
      ? [{ id: r.id, name: typeof r.name === "string" ? r.name : r.id, color: typeof r.color === "string" ? r.color : "#888888" }]
      : [];
  });
  const defaultProfile = typeof o.defaultProfile === "string" ? o.defaultProfile : null;
  return { profiles, defaultProfile, room: Math.max(0, MAX_PROFILES - profiles.length) };
}

const commandSource: BrowserProfilesSource = {
  list: async () => profileListOf(await invokeCommand("browser_state" as never)),
  async create(name, color) {
    const answer = (await invokeCommand("browser_profile_add" as never, { name, color } as never)) as unknown;
    const o = (answer && typeof answer === "object" ? answer : {}) as { id?: unknown; profile?: { id?: unknown } };
    const id = typeof o.id === "string" ? o.id : typeof o.profile?.id === "string" ? o.profile.id : null;
    if (!id) throw new Error("the browser did not name the new profile");
    return { id };
  },
};

/** The source of browser profiles, or null where there is no browser. */
export function browserProfiles(): BrowserProfilesSource | null {
  return installed ?? (inDesktopShell ? commandSource : null);
}

/** The label of the default choice: "Default (name)", or "Default" when the default profile has no name. */
export function defaultChoiceLabel(list: ProfileList): string {
  const d = list.profiles.find((p) => p.id === list.defaultProfile);
  return d?.name ? `Default (${d.name})` : "Default";
}
