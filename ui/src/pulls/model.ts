/**
 * The pull-requests app's view state and its pure operations: the open tabs with their
 * most-recently-used order and per-tab state, the short label of a key, the reading of a
 * back-end error text, and the grouping of an inbox by the open projects' repositories.
 */

/** At most this many pull requests are open as tabs in one view. */
export const MAX_TABS = 12;

export type DetailTab = "overview" | "files" | "commits" | "checks";
export type Scope = { kind: "all" } | { kind: "everywhere" } | { kind: "project"; root: string };
export type ListState = "open" | "closed" | "merged" | "all";

export interface TabUi {
  tab: DetailTab;
  file: string | null;
  scroll: Record<string, number>;
  reviewedHead?: string;
  range?: "all" | "since" | "new";
  newFrom?: string;
  focusThread?: string;
  commit?: string;
  unresolvedOnly?: boolean;
}

export interface ListSpec {
  host: string;
  project: string;
  state: ListState;
  query: string;
  author: string;
}

export interface PullsViewState {
  tabs: string[];
  active: string | null;
  recent: string[];
  scope: Scope;
  ui: Record<string, TabUi>;
  list?: ListSpec;
  mode: "inbox" | "project";
  activeByRoot: Record<string, string | null>;
  autoShown: Record<string, string>;
  repoByRoot: Record<string, string>;
  creating: { root: string; repo: string } | null;
}

const TABS: readonly DetailTab[] = ["overview", "files", "commits", "checks"];
const LIST_STATES: readonly ListState[] = ["open", "closed", "merged", "all"];

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function defaultUi(): TabUi {
  return { tab: "files", file: null, scroll: {} };
}

function readUi(v: unknown): TabUi {
  const o = isObject(v) ? v : {};
  const ui: TabUi = {
    tab: TABS.includes(o.tab as DetailTab) ? (o.tab as DetailTab) : "files",
    file: typeof o.file === "string" ? o.file : null,
    scroll: isObject(o.scroll) ? (Object.fromEntries(Object.entries(o.scroll).filter(([, n]) => typeof n === "number")) as Record<string, number>) : {},
  };
  if (typeof o.reviewedHead === "string") ui.reviewedHead = o.reviewedHead;
  if (typeof o.newFrom === "string" && o.newFrom) ui.newFrom = o.newFrom;
  if (o.range === "all" || o.range === "since" || (o.range === "new" && ui.newFrom)) ui.range = o.range;
  if (typeof o.focusThread === "string") ui.focusThread = o.focusThread;
  if (typeof o.commit === "string") ui.commit = o.commit;
  if (typeof o.unresolvedOnly === "boolean") ui.unresolvedOnly = o.unresolvedOnly;
  return ui;
}

/**
 * A stored scope: {kind "all"} when there is none; the older workspace scope is its project's.
 * Any other record stays as it stands (one written by another build survives being saved back
 * here); the inbox then keeps no row for it and presses none of its chips until one is picked.
 */
function readScope(v: unknown): Scope {
  if (!isObject(v)) return { kind: "all" };
  if (v.kind === "workspace") return { kind: "project", root: v.root as string };
  return v as Scope;
}

function readList(v: unknown): ListSpec | undefined {
  if (!isObject(v) || typeof v.host !== "string" || typeof v.project !== "string") return undefined;
  return {
    host: v.host,
    project: v.project,
    state: LIST_STATES.includes(v.state as ListState) ? (v.state as ListState) : "open",
    query: typeof v.query === "string" ? [...v.query].slice(0, 256).join("") : "",
    author: typeof v.author === "string" ? v.author : "any",
  };
}

/** Reads a stored view state, repairing whatever does not fit. */
export function normalizeViewState(raw: unknown): PullsViewState {
  const o = isObject(raw) ? raw : {};
  // One tab per pull request: a key stored twice would show two tabs for one pull request.
  const tabs = [...new Set(strings(o.tabs))].slice(0, MAX_TABS);
  const active = typeof o.active === "string" && tabs.includes(o.active) ? o.active : null;
  // The open tabs by use, each once: a key of no open tab chosen as the least recently used
  // would close another tab in its place, and a tab left out could never be the one to go.
  const storedRecent = strings(o.recent).filter((k) => tabs.includes(k));
  const recent = [...new Set([...storedRecent, ...tabs])];
  const uiIn = isObject(o.ui) ? o.ui : {};
  const ui: Record<string, TabUi> = {};
  for (const [k, v] of Object.entries(uiIn)) ui[k] = readUi(v);
  const activeByRoot: Record<string, string | null> = {};
  if (isObject(o.activeByRoot))
    for (const [root, k] of Object.entries(o.activeByRoot)) if (k === null || (typeof k === "string" && tabs.includes(k))) activeByRoot[root] = k;
  const map = (v: unknown) => (isObject(v) ? (Object.fromEntries(Object.entries(v).filter(([, x]) => typeof x === "string")) as Record<string, string>) : {});
  const c = o.creating;
  const state: PullsViewState = {
    tabs,
    active,
    recent,
    scope: readScope(o.scope),
    ui,
    mode: o.mode === "inbox" ? "inbox" : "project",
    activeByRoot,
    autoShown: map(o.autoShown),
    repoByRoot: map(o.repoByRoot),
    creating: isObject(c) && typeof c.root === "string" && typeof c.repo === "string" ? { root: c.root, repo: c.repo } : null,
  };
  const list = readList(o.list);
  if (list) state.list = list;
  return state;
}

/** Opens (or shows again) a pull request's tab; past 12 the least recently used other tab goes. */
export function openTab(s: PullsViewState, key: string, { background = false }: { background?: boolean } = {}): PullsViewState {
  const tabs = s.tabs.includes(key) ? [...s.tabs] : [...s.tabs, key];
  let recent = s.recent.filter((k) => k !== key);
  recent = background ? [...recent, key] : [key, ...recent];
  const ui = { ...s.ui };
  if (!ui[key]) ui[key] = defaultUi();
  // A tab opened behind another keeps that one in front; with none in front it is shown itself.
  const active = background && s.active !== null ? s.active : key;
  while (tabs.length > MAX_TABS) {
    let victim: string | undefined;
    for (let i = recent.length - 1; i >= 0; i--) {
      const k = recent[i]!;
      if (k !== key && k !== active) {
        victim = k;
        break;
      }
    }
    victim ??= recent[recent.length - 1]!;
    tabs.splice(tabs.indexOf(victim), 1);
    recent = recent.filter((k) => k !== victim);
    delete ui[victim];
  }
  return { ...s, tabs, recent, ui, active };
}

/** Closes a tab; a closed active tab hands over to the most recently used one left. */
export function closeTab(s: PullsViewState, key: string): PullsViewState {
  const at = s.tabs.indexOf(key);
  if (at < 0) return s;
  const tabs = s.tabs.filter((k) => k !== key);
  const recent = s.recent.filter((k) => k !== key);
  const ui = { ...s.ui };
  delete ui[key];
  let active = s.active;
  if (s.active === key) active = recent[0] ?? tabs[Math.min(at, tabs.length - 1)] ?? null;
  const activeByRoot = Object.fromEntries(Object.entries(s.activeByRoot).filter(([, k]) => k !== key));
  return { ...s, tabs, recent, ui, active, activeByRoot };
}

/** Shows the list (null) or an open tab. */
export function focusTab(s: PullsViewState, key: string | null): PullsViewState {
  if (key === null) return { ...s, active: null };
  if (!s.tabs.includes(key)) return s;
  return { ...s, active: key, recent: [key, ...s.recent.filter((k) => k !== key)] };
}

export function patchUi(s: PullsViewState, key: string, patch: Partial<TabUi>): PullsViewState {
  return { ...s, ui: { ...s.ui, [key]: { ...(s.ui[key] ?? defaultUi()), ...patch } } };
}

export interface ParsedKey {
  host: string;
  project: string;
  number: number;
}

export function parseKey(key: string): ParsedKey | null {
  const slash = key.indexOf("/");
  const hash = key.lastIndexOf("#");
  if (slash <= 0 || hash <= slash + 1 || !/^\d+$/.test(key.slice(hash + 1))) return null;
  return { host: key.slice(0, slash), project: key.slice(slash + 1, hash), number: Number(key.slice(hash + 1)) };
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** A project path as people read it: each segment percent-decoded (Azure and Bitbucket paths may hold "%20"). */
export function decodedProject(project: string): string {
  return project.split("/").map(decode).join("/");
}

/** "name #7" for a key, or the key itself when it does not parse. */
export function shortLabel(key: string): string {
  const k = parseKey(key);
  if (!k) return key;
  return `${decode(k.project.split("/").at(-1) ?? k.project)} #${k.number}`;
}

export interface ForgeError {
  code: string;
  message: string;
  resetAt?: number;
  detail?: string;
}

const CODES = new Set(["auth", "scope", "rate", "notfound", "network", "tls", "git", "bad", "stale"]);

/** Reads a back-end error ("kind:text") into a code and the message shown. */
/**
 * A code-host failure ("{kind}:{text}") as a sentence for a person, worded as the back end
 * words its project status rows: the kind picks the sentence, compared exactly; any other
 * kind leaves its text alone; a text without a colon comes back unchanged.
 */
export function explainFailure(error: unknown): string {
  const t = error instanceof Error ? error.message : typeof error === "string" ? error : String(error);
  const colon = t.indexOf(":");
  if (colon < 0) return t;
  const kind = t.slice(0, colon);
  const rest = t.slice(colon + 1);
  switch (kind) {
    case "auth":
      return `Sign-in rejected: ${rest}. Reconnect in Settings \u203a Code hosting.`;
    case "rate":
      return "Rate limit reached; it resumes shortly.";
    case "scope":
      return `Missing permission: ${rest}`;
    case "network":
      return `Network: ${rest}`;
    case "notfound":
      return `Not found: ${rest}. The account may not have access to this repository.`;
    default:
      return rest;
  }
}

export function parseForgeError(error: unknown, now = Date.now()): ForgeError {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : String(error);
  const m = /^([a-z]+):([\s\S]*)$/.exec(text);
  if (!m || !CODES.has(m[1]!)) return { code: "unknown", message: text };
  const code = m[1]!;
  const rest = m[2]!;
  if (code === "rate") {
    const r = /^(\d+):([\s\S]*)$/.exec(rest);
    if (r) {
      const n = Number(r[1]);
      return { code, resetAt: n === 0 ? now + 60_000 : n * 1000, message: r[2]!.trim() };
    }
  }
  if (code === "tls") {
    const detail = rest.trim();
    const t = detail.toLowerCase();
    let message = "Secure connection (TLS) failed";
    if (t.includes("unknownissuer") || t.includes("unknown ca") || t.includes("untrusted") || /self[- ]?signed/.test(t))
      message = "Certificate not trusted (self-signed or from a private certificate authority)";
    else if (t.includes("expired") || t.includes("notvalidyet") || t.includes("not valid yet")) message = "Certificate expired or not yet valid";
    else if (t.includes("notvalidforname") || t.includes("hostname") || t.includes("name mismatch") || t.includes("not valid for"))
      message = "Certificate does not match the server name";
    return { code, message, detail };
  }
  return { code, message: rest.trim() };
}

export interface RepoLink {
  root: string;
  repo: string;
  remote: string;
  host: string;
  kind: string | null;
  accountId: string | null;
  project: string;
  org?: string;
}

export interface PrSummary {
  key: string;
  host: string;
  project: string;
  number: number;
  title: string;
  headRef?: string;
  state?: string;
  draft?: boolean;
  [more: string]: unknown;
}

export interface InboxSection {
  id: string;
  items: PrSummary[];
  total: number;
  truncated: boolean;
  notes?: { text: string; at?: number }[];
}

export interface InboxRow {
  pr: PrSummary;
  roots: string[];
  root: string | null;
}

export interface InboxGroup {
  host: string;
  project: string;
  rows: InboxRow[];
}

export interface GroupedSection {
  id: string;
  groups: InboxGroup[];
  shown: number;
  truncated: boolean;
}

/**
 * An inbox grouped for the view: each pull request placed in the open projects whose
 * links name its repository (the one checked out on its head branch first), kept by the
 * scope, and grouped by repository in order of first appearance.
 */
export function groupInbox(sections: InboxSection[], links: Record<string, RepoLink[]>, scope: Scope,
  headBranches: Record<string, string | null | undefined> = {}): GroupedSection[] {
  return sections.map((section) => {
    const groups: InboxGroup[] = [];
    let kept = 0;
    for (const pr of section.items) {
      const project = pr.project.toLowerCase();
      const roots = Object.keys(links).filter((root) => links[root]!.some((l) => l.host === pr.host && l.project.toLowerCase() === project));
      const root = roots.find((r) => pr.headRef !== undefined && headBranches[r] === pr.headRef) ?? roots[0] ?? null;
      const keep = scope.kind === "everywhere" || (scope.kind === "all" ? roots.length > 0 : roots.includes(scope.root));
      if (!keep) continue;
      kept += 1;
      let group = groups.find((g) => g.project === pr.project && g.host === pr.host);
      if (!group) {
        group = { host: pr.host, project: pr.project, rows: [] };
        groups.push(group);
      }
      group.rows.push({ pr, roots, root });
    }
    const everywhere = scope.kind === "everywhere";
    return { id: section.id, groups, shown: everywhere ? section.total : kept, truncated: everywhere && section.truncated };
  });
}

/** The repositories linked to an account in the given projects, one per host and project, sorted by project. */
export function linkedRepos(links: Record<string, RepoLink[]>, roots: readonly string[]): RepoLink[] {
  const seen = new Map<string, RepoLink>();
  for (const root of roots)
    for (const l of links[root] ?? []) {
      if (!l.accountId) continue;
      const id = `${l.host.toLowerCase()}\n${l.project.toLowerCase()}`;
      if (!seen.has(id)) seen.set(id, l);
    }
  return [...seen.values()].sort((a, b) => a.project.localeCompare(b.project));
}

/**
 * Hosts whose repositories in these projects have no connected account, each with the number of
 * (project, repository) pairs it would bring in. A repository that another remote already links to
 * a connected account is not counted: its pull requests show already.
 */
export function unknownHosts(links: Record<string, RepoLink[]>, roots: readonly string[]): { host: string; count: number }[] {
  const served = new Set<string>();
  const pending = new Map<string, Set<string>>();
  for (const root of roots)
    for (const l of links[root] ?? []) {
      const pair = `${root}\n${l.repo}`;
      if (l.accountId) {
        served.add(pair);
        continue;
      }
      const host = l.org ? `${l.host}/${l.org}` : l.host;
      if (!host) continue;
      if (!pending.has(host)) pending.set(host, new Set());
      pending.get(host)!.add(pair);
    }
  const out: { host: string; count: number }[] = [];
  for (const [host, pairs] of pending) {
    const count = [...pairs].filter((p) => !served.has(p)).length;
    if (count > 0) out.push({ host, count });
  }
  return out;
}

/** The button text that offers to connect a host: "Connect {host} to see {n} repo's / repos' merge requests". */
export function unknownHostLabel(host: string, count: number): string {
  return `Connect ${host} to see ${count} repo${count === 1 ? "'s" : "s'"} merge requests`;
}

/** The rows of a list whose provider ignores search text: titles containing it, or the number typed. */
export function filterLoaded<T extends { title: string; number: number }>(rows: T[], query: string): T[] {
  const q = query.trim();
  if (!q) return rows;
  // A number typed finds that pull request and any title that holds the text too.
  const n = /^#?(\d+)$/.exec(q);
  const lower = q.toLowerCase();
  return rows.filter((r) => (n !== null && r.number === Number(n[1])) || r.title.toLowerCase().includes(lower));
}

/** "[name #7: title](address)", brackets of the title escaped so the link stays one link. */
export function markdownLink(key: string, title: string | null | undefined, url: string): string {
  const label = title ? `${shortLabel(key)}: ${title.replace(/[[\]]/g, (c) => `\\${c}`)}` : shortLabel(key);
  return `[${label}](${url})`;
}
