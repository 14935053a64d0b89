/**
 * Web addresses of pull requests on the connected code hosts, so a click on one anywhere in
 * the window opens it in Pull Requests. Only the hosts of connected accounts are recognised:
 * any other address keeps going to the browser. Light on purpose: the link opener asks it on
 * every link before the app's own code has loaded.
 */
import { pullsClient } from "./client";
import { accountsAskedAt, knownAccounts, markAccountsAsked, type LinkAccount } from "./knownAccounts";

export { noteAccounts, type LinkAccount } from "./knownAccounts";

/** The link handler's id: the app's own "Open on web" passes it over, so the web is where it goes. */
export const PULLS_LINK_HANDLER = "pulls";
/** How the app opens a pull request's page on the web: never back into the app itself. */
export const ON_WEB = { source: "ui", skipHandlers: [PULLS_LINK_HANDLER] } as const;

// The pull request's page on each kind of host; the number may be followed by more of its pages.
const PAGES: Record<string, RegExp> = {
  github: /^\/([^/]+\/[^/]+)\/pull\/(\d+)(\/.*)?$/,
  gitlab: /^\/(.+?)\/-\/merge_requests\/(\d+)(\/.*)?$/,
  gitea: /^\/([^/]+\/[^/]+)\/pulls\/(\d+)(\/.*)?$/,
  bitbucket: /^\/([^/]+\/[^/]+)\/pull-requests\/(\d+)(\/.*)?$/,
};

/**
 * The key of the pull request an address shows, built from the account's own host, and whether
 * the address points below the pull request's page (more path, a query or a fragment). Azure
 * DevOps and Bitbucket Data Center addresses never map: their pages do not name the project
 * the way their keys do.
 */
export function keyOfAddress(address: string, accounts: readonly LinkAccount[]): { key: string; below: boolean } | null {
  let u: URL;
  try {
    u = new URL(address);
  } catch {
    return null;
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") return null;
  const path = u.pathname.replace(/\/+$/, "");
  for (const a of accounts) {
    const page = PAGES[a.kind];
    if (!page || a.host.toLowerCase() !== u.host.toLowerCase()) continue;
    const m = page.exec(path);
    if (!m) continue;
    let project: string;
    try {
      project = decodeURIComponent(m[1]!);
    } catch {
      continue;
    }
    // A key is read back by its last "#": a project that holds one, or odd characters, is no key.
    if (!/^[^#?\s\p{Cc}]+$/u.test(project) || project.split("/").some((p) => p === "" || p === "." || p === "..")) continue;
    return { key: `${a.host}/${project}#${Number(m[2])}`, below: m[3] !== undefined || u.search !== "" || u.hash !== "" };
  }
  return null;
}

/** The connected accounts as last answered; asked again when older than this. */
const STALE_MS = 30_000;
export function linkAccounts(): readonly LinkAccount[] {
  // A sign-in added or removed since is known by the next click.
  if (Date.now() - accountsAskedAt() > STALE_MS) {
    markAccountsAsked();
    // The client notes every answer of the account list.
    pullsClient.accounts().catch(() => undefined);
  }
  return knownAccounts();
}

/** The pull requests whose detail this window has read. */
const loaded = new Set<string>();

export function noteLoaded(key: string): void {
  loaded.add(key);
}

/**
 * The "Open in Pull Requests" offer for an address, when it shows a pull request of a
 * connected account. A link within a pull request already read here (a comment's anchor, one
 * of its pages) is left to the browser.
 */
export function pullRequestLink(address: string): string | null {
  const hit = keyOfAddress(address, linkAccounts());
  if (!hit || (hit.below && loaded.has(hit.key))) return null;
  return hit.key;
}
