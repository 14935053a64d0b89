/**
 * Tracker and ad blocking as the interface sees it: the preferences read from the browser
 * settings, site keys and how a stored entry covers a site, the label of a tab's blocking, the
 * back end's blocking report and per-site switch, and the relative age of a filter list.
 *
 * Site keys and matches follow the back end's rules with two differences kept on purpose: a
 * host here loses only one trailing dot, and an entry at most one leading "www.".
 */
import type { SessionSpec } from "./api";
import { blockingCommand, browserApi } from "./api";

export interface PrivacyPrefs {
  blockTrackers: boolean;
  httpsUpgrade: boolean;
  offSites: string[];
  offProfiles: string[];
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);

/** The blocking preferences of the browser settings: both switches are on unless stored false. */
export function privacyPrefs(browser: unknown): PrivacyPrefs {
  const b = browser && typeof browser === "object" && !Array.isArray(browser) ? (browser as Record<string, unknown>) : {};
  return {
    blockTrackers: b.blockTrackers !== false,
    httpsUpgrade: b.httpsUpgrade !== false,
    offSites: strings(b.blockingOffSites),
    offProfiles: strings(b.blockingOffProfiles),
  };
}

/** The site key of an http or https address: its host in lower case, one trailing dot and one leading "www." removed; null for anything else. */
export function siteOf(address: string): string | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  let host = url.hostname;
  if (host === "") return null;
  if (host.endsWith(".")) host = host.slice(0, -1);
  host = host.replace(/[A-Z]/g, (c) => c.toLowerCase());
  if (host.startsWith("www.")) host = host.slice(4);
  return host;
}

/** Whether a stored entry covers the site: the site itself or one of its subdomains. */
export function siteMatches(site: string, entry: string): boolean {
  let e = entry.trim();
  if (e.startsWith("www.")) e = e.slice(4);
  e = e.replace(/[A-Z]/g, (c) => c.toLowerCase());
  return e !== "" && (site === e || site.endsWith(`.${e}`));
}

/** The list after switching a site on (its own and its parents' entries go) or off (the same, then the site added last). */
export function withSite(list: readonly string[], site: string, on: boolean): string[] {
  const kept = list.filter((entry) => !siteMatches(site, entry));
  return on ? kept : [...kept, site];
}

export type BlockingLabel = "webApp" | "off" | "profile" | "site" | "on" | "page";

/** How blocking stands for a tab of this session showing this address, the first rule that applies. */
export function blockingLabel(prefs: PrivacyPrefs, session: SessionSpec, url: string): BlockingLabel {
  if (session.kind === "app") return "webApp";
  if (!prefs.blockTrackers) return "off";
  if (session.kind === "profile" && prefs.offProfiles.includes(session.id)) return "profile";
  const site = siteOf(url);
  if (site !== null && prefs.offSites.some((entry) => siteMatches(site, entry))) return "site";
  if (site !== null || url === "" || url.startsWith("about:")) return "on";
  return "page";
}

export interface BlockingList {
  id: string;
  title: string;
  url?: string;
  rules: number;
  ready: boolean;
  updatedAt: number | null;
  error: string | null;
}

export interface BlockingReport {
  available: boolean;
  checkedAt: number | null;
  httpsUpgrade: boolean;
  lists: BlockingList[];
  offProfiles: string[];
  offSites: string[];
  on: boolean;
  rules: number;
  state: string;
  tab?: { id: string; url: string; site: string | null; reason: string; blocking: boolean; blocked: number };
}

/** The blocking report, with the tab's own state when a tab is given. */
export function blockingStatus(tab: string | null = null): Promise<BlockingReport> {
  return blockingCommand<BlockingReport>({ op: "status", tab });
}

/** Asks for the filter lists to be updated. */
export function updateBlockingLists(): Promise<unknown> {
  return blockingCommand({ op: "update" });
}

/**
 * Turns blocking on or off for a site (reloading `tab` when one is given). Without the desktop
 * back end there is no command: the stored list is changed here by the same rule, through `save`.
 */
export function switchSite(site: string, on: boolean, tab: string | null, offSites: readonly string[], save: (blockingOffSites: string[]) => void): Promise<unknown> {
  if (browserApi().native) return blockingCommand({ op: "site", site, on, tab });
  save(withSite(offSites, site, on));
  return Promise.resolve(null);
}

/** A list's last update: "never", "just now", then minutes, hours (under 48) and days ago. */
export function updatedAgo(at: number | null, now: number = Date.now()): string {
  if (at === null) return "never";
  const s = (now - at) / 1000;
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.round(s / 60)} min ago`;
  if (s < 48 * 3600) {
    const h = Math.round(s / 3600);
    return `${h} hour${h === 1 ? "" : "s"} ago`;
  }
  return `${Math.round(s / 86400)} days ago`;
}
