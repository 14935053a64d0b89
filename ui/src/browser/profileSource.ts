// The browser's profiles as the back end's browser commands answer them, for the window's
// other areas (a new workspace can take a profile of its own).
import type { BrowserProfile, BrowserProfilesSource, ProfileList } from "../shell/slots/contracts";

/** The browser keeps at most this many profiles. */
export const MAX_PROFILES = 16;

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

/** The profiles through the back end's browser commands. */
export const commandProfiles: BrowserProfilesSource = {
  list: async () => profileListOf(await (await import("./api")).browserApi().state()),
  async create(name, color) {
    const answer = (await (await import("./api")).browserApi().profileAdd(name, color)) as unknown;
    const o = (answer && typeof answer === "object" ? answer : {}) as { id?: unknown; profile?: { id?: unknown } };
    const id = typeof o.id === "string" ? o.id : typeof o.profile?.id === "string" ? o.profile.id : null;
    if (!id) throw new Error("the browser did not name the new profile");
    return { id };
  },
};

