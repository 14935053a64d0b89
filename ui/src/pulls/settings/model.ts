/** What Settings › Code hosting shows of the accounts the back end lists, and what it sends. */

export type ForgeKind = "github" | "gitlab" | "gitea" | "bitbucket" | "azure" | "bitbucket-dc";
export type TokenKind = ForgeKind | "azure-server";

export interface Account {
  id: string;
  kind: ForgeKind;
  host: string;
  org?: string;
  basePath?: string;
  login: string;
  authUser?: string;
  authMethod: "pat" | "ghCli" | "device" | "oauth";
  readOnly: boolean;
  scopes: string[];
  health: string;
}

export const KIND_NAMES: Record<ForgeKind, string> = {
  github: "GitHub",
  gitlab: "GitLab",
  gitea: "Gitea / Forgejo",
  bitbucket: "Bitbucket",
  azure: "Azure DevOps",
  "bitbucket-dc": "Bitbucket Data Center",
};

/** The public service of each kind; a Bitbucket Data Center server is always the user's own. */
export const DEFAULT_HOSTS: Partial<Record<ForgeKind, string>> = {
  github: "github.com",
  gitlab: "gitlab.com",
  gitea: "gitea.com",
  bitbucket: "bitbucket.org",
  azure: "dev.azure.com",
};

export const TOKEN_KINDS: readonly { value: TokenKind; label: string }[] = [
  { value: "github", label: "GitHub" },
  { value: "gitlab", label: "GitLab" },
  { value: "gitea", label: "Gitea / Forgejo" },
  { value: "bitbucket", label: "Bitbucket Cloud" },
  { value: "bitbucket-dc", label: "Bitbucket Data Center" },
  { value: "azure", label: "Azure DevOps" },
  { value: "azure-server", label: "Azure DevOps Server" },
];

export const TOKEN_HELP: Record<TokenKind, string> = {
  github: "Classic token with repo and read:org, or a fine-grained token with Pull requests and Contents read access (write access to merge).",
  gitlab: "Personal access token with the api scope (read_api gives read-only review).",
  gitea: "Access token with read:user, write:repository and write:issue (pull request comments use the issue scope).",
  bitbucket:
    "Atlassian API token with scopes: read:user, read:workspace, read:repository, read:pullrequest, write:pullrequest and read:pipeline (all for Bitbucket). App passwords are no longer accepted by Bitbucket.",
  "bitbucket-dc":
    "HTTP access token (Profile › Manage account › HTTP access tokens) with Project read and Repository write. Project or repository tokens can comment as the token’s service user, but approving needs a personal token.",
  azure:
    "Personal access token for this organization with Code (Read & write), Code (Status), Pull Request Threads (Read & write) and Project and Team (Read). PATs expire and your organization may limit their lifetime.",
  "azure-server":
    "The server must be reached over https; enter the collection address. The token needs the same scopes as on Azure DevOps. Windows sign-in (NTLM / Kerberos) is not supported; Azure DevOps Server 2020 or newer is needed.",
};

const METHOD_LABELS: Record<Account["authMethod"], string> = { pat: "token", ghCli: "GitHub CLI", device: "browser sign-in", oauth: "OAuth" };

/** host followed by its server path, else host "/" organisation, else the host. */
export function displayName(a: Pick<Account, "host" | "basePath" | "org">): string {
  if (a.basePath) return `${a.host}${a.basePath}`;
  if (a.org != null) return `${a.host}/${a.org}`;
  return a.host;
}

/** The line under an account's name. */
export function detailLine(a: Account): string {
  let line = `@${a.login}`;
  if (a.authUser) line += ` (${a.authUser})`;
  line += ` · ${METHOD_LABELS[a.authMethod] ?? a.authMethod}`;
  if (a.readOnly) line += " · read-only";
  if (a.scopes.length > 0) line += ` · ${a.scopes.join(", ")}`;
  return line;
}

export function healthBadge(health: string): string {
  if (health === "ok") return "Connected";
  if (health === "reauth") return "Re-auth needed";
  return "Unknown";
}

/**
 * The line a check of an account leaves: connected as the login the host named; a sign-in the
 * host refused (or a check that failed) needs renewing. A host that did not answer, or limited
 * the rate, said nothing about the sign-in: the check tells that it could not look, not that
 * the sign-in is dead (the badge reads "Unknown").
 */
export function checkLine(name: string, checked: Pick<Account, "health" | "login"> | null): string {
  if (checked?.health === "ok") return `${name}: connected as ${checked.login}`;
  if (checked && checked.health !== "reauth") return `${name}: the sign-in could not be checked now; try again later`;
  return `${name}: sign-in needs to be renewed`;
}

/** The confirmation's message before disconnecting an account with unsent comments. */
export function unsentMessage(count: number | null): string {
  if (count === null) return "Unsent review comments saved on this computer for this account are deleted too.";
  const one = count === 1;
  return `${count} unsent review comment${one ? "" : "s"} saved on this computer for this account ${one ? "is" : "are"} deleted too. Send or copy ${one ? "it" : "them"} first to keep ${one ? "it" : "them"}.`;
}

/**
 * The Azure DevOps organisation in what was typed, or null: the text trimmed, a leading
 * "https://" and trailing "/" dropped, lower-cased; then the first path part after the cloud
 * host, the subdomain of the older per-organisation host, or the whole text when it holds no
 * "/", "." or ":". A name is 1 to 50 lower-case letters, digits and "-", with a letter or digit
 * at each end.
 */
export function azureOrg(typed: string): string | null {
  let rest = typed.trim();
  if (rest.startsWith("https://")) rest = rest.slice("https://".length);
  rest = rest.replace(/\/+$/, "").toLowerCase();
  const cloud = `${DEFAULT_HOSTS.azure}/`;
  const legacy = ".visualstudio.com";
  const head = rest.split("/")[0] ?? "";
  let org: string;
  if (rest.startsWith(cloud)) org = rest.slice(cloud.length).split("/")[0] ?? "";
  else if (head.endsWith(legacy)) org = head.slice(0, head.length - legacy.length);
  else if (!/[/.:]/.test(rest)) org = rest;
  else return null;
  return /^[a-z0-9]([a-z0-9-]{0,48}[a-z0-9])?$/.test(org) ? org : null;
}

/** An Atlassian account e-mail as the back end takes it: one "@" inside, no blank and no ":". */
export function validEmail(s: string): boolean {
  const t = s.trim();
  const at = t.indexOf("@");
  return at > 0 && at === t.lastIndexOf("@") && at < t.length - 1 && !/[\s:]/.test(t);
}

/** The text after the kind's prefix of a back-end error ("bad:", "auth:" and so on). */
export function errorMessage(e: unknown): string {
  const text = e instanceof Error ? e.message : typeof e === "string" ? e : JSON.stringify(e);
  return text.replace(/^(auth|scope|rate:\d+|notfound|network|tls|git|bad|stale):/, "");
}

/** What `pr_server_probe` answers. */
export interface ServerProbe {
  apiBase: string;
  version?: string;
  deviceFlow: boolean;
  flavor?: "gitea" | "forgejo";
}

const FLAVOR_NAMES: Record<string, string> = { gitea: "Gitea", forgejo: "Forgejo" };

/** "Forgejo 8.0.0" for a probed Gitea server, "Bitbucket Data Center 8.19" for a Data Center one; null otherwise. */
export function probeLabel(kind: ForgeKind, probe: ServerProbe): string | null {
  const version = probe.version?.split("+")[0];
  if (probe.flavor) return version ? `${FLAVOR_NAMES[probe.flavor] ?? probe.flavor} ${version}` : (FLAVOR_NAMES[probe.flavor] ?? probe.flavor);
  if (kind === "bitbucket-dc" && version) return `Bitbucket Data Center ${version}`;
  return null;
}

/**
 * The host to store for a probed server: its API base without the scheme (and the Data Center
 * REST path), else the API base's host.
 *
 * GitHub is the one exception. Its public service and its data-residency hosts keep the API on
 * an "api." sub-domain with no path, while a GitHub Enterprise server keeps it under "/api/v3"
 * on its own host. The back end turns a stored GitHub host into an API base the same way, so
 * storing "api.github.com" would send every request to "https://api.github.com/api/v3", which
 * does not exist, and the account could never be added. For GitHub an API base without a path
 * therefore stores the host it was made from: the API host without its "api." label.
 */
export function probedHost(kind: ForgeKind, probe: ServerProbe): string {
  const base = probe.apiBase.replace(/^[a-z]+:\/\//i, "");
  if (kind === "bitbucket-dc") return base.replace(/\/rest\/api\/latest$/, "");
  const host = base.split("/")[0] ?? base;
  const pathless = base.replace(/\/+$/, "") === host;
  if (kind === "github" && pathless && host.startsWith("api.") && host.length > "api.".length) return host.slice("api.".length);
  return host;
}

/** The Gitea / Forgejo server typed into the OAuth form: trimmed, without scheme or trailing "/", lower case; empty is the default host. */
export function oauthServer(typed: string): string {
  const t = typed.trim().replace(/^https?:\/\//i, "").replace(/\/+$/, "").toLowerCase();
  return t === "" ? (DEFAULT_HOSTS.gitea ?? "") : t;
}

/** A fixed loopback port: a whole number from 1024 to 65535. */
export function validOAuthPort(port: string): boolean {
  if (!/^\d+$/.test(port)) return false;
  const n = Number(port);
  return n >= 1024 && n <= 65535;
}

export function oauthRedirectUri(port: string | null): string {
  return port === null ? "http://127.0.0.1/callback" : `http://127.0.0.1:${port}/callback`;
}

/** The Atlassian account's page where API tokens are made. */
export const ATLASSIAN_TOKEN_PAGE = "https://id.atlassian.com/manage-profile/security/api-tokens";

/**
 * The page where a token of the kind is made, when one is known: a Gitea / Forgejo server's
 * applications page, an Azure DevOps organisation's token page on the cloud host, the
 * Atlassian token page. Self-hosted Bitbucket and Azure DevOps servers place their token pages
 * differently from one install to the next, so their help text alone tells the way. The
 * server typed is only ever used as a host over https.
 */
export function tokenPage(kind: TokenKind, second: string): string | null {
  if (kind === "bitbucket") return ATLASSIAN_TOKEN_PAGE;
  if (kind === "azure") {
    const org = azureOrg(second);
    return org ? `https://${DEFAULT_HOSTS.azure}/${encodeURIComponent(org)}/_usersSettings/tokens` : null;
  }
  if (kind === "gitea") {
    const server = oauthServer(second);
    try {
      const u = new URL(`https://${server}`);
      if (u.host !== server.split("/")[0]) return null;
      return `https://${server}/user/settings/applications`;
    } catch {
      return null;
    }
  }
  return null;
}

/** "{n} muted pull request{s}". */
export function mutedText(n: number): string {
  return `${n} muted pull request${n === 1 ? "" : "s"}`;
}
