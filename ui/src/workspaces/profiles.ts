/**
 * The browser profiles a new workspace can use, from the browser area; where there is no
 * browser there are none.
 */
import { peek } from "../shell/slots";
import type { ProfileList } from "../shell/slots/contracts";

export type { BrowserProfile, BrowserProfilesSource, ProfileList } from "../shell/slots/contracts";

/** The choice that makes a profile of its own for the new workspace. */
export const NEW_PROFILE = "\u0000new";

/** The source of browser profiles, or null where there is no browser. */
export function browserProfiles() {
  return peek("browserProfiles") ?? null;
}

/** The label of the default choice: "Default (name)", or "Default" when the default profile has no name. */
export function defaultChoiceLabel(list: ProfileList): string {
  const d = list.profiles.find((p) => p.id === list.defaultProfile);
  return d?.name ? `Default (${d.name})` : "Default";
}
