/**
 * The inbox column: the scope chips, one banner per account that could not be read, the five
 * sections grouped by repository with an unread dot on every row that changed since the
 * user looked, and the list of linked repositories.
 */
import { useEffect, useMemo, useState, type MouseEvent as ReactMouseEvent } from "react";
import { openSettings } from "../../shell/commands/registry";
import type { Account } from "../client";
import { decodedProject, groupInbox, linkedRepos, parseForgeError, unknownHostLabel, unknownHosts, type PrSummary, type RepoLink, type Scope } from "../model";
import { isUnread, markSeen, useSeen } from "./seen";
import { refreshInbox, useInbox } from "./store";
import { primaryRepo, useProjectStatus } from "../project/status";
import { useContextMenu } from "../../lib/ContextMenu";
import { Spinner } from "../../lib/primitives";
import { openRowMenu, type RowActions } from "../app/rowMenu";

export const SECTION_LABELS: Record<string, string> = {
  needsReview: "Needs my review",
  returned: "Returned to me",
  approved: "Approved",
  waiting: "Waiting for review",
  drafts: "Drafts",
};

const clock = (ms: number) => new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });

function ago(ms: number | null, now: number): string {
  if (ms === null) return "never";
  const s = Math.max(0, Math.round((now - ms) / 1000));
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86_400) return `${Math.floor(s / 3600)} h ago`;
  return new Date(ms).toLocaleDateString([], { month: "short", day: "numeric" });
}

/** A listed pull request's author, how long ago it changed and its checks, as every list shows them. */
export function RowFacts({ pr, now }: { pr: PrSummary; now: number }) {
  const author = (pr.author as { login?: string } | undefined)?.login;
  return (
    <>
      {author && <span>{author}</span>}
      {typeof pr.updatedAt === "string" && <span>{ago(Date.parse(pr.updatedAt), now)}</span>}
      {pr.checks === "success" && <span title="Checks passed" className="text-green-600">✓</span>}
      {pr.checks === "failure" && <span title="Checks failed" className="text-red-600">✗</span>}
      {pr.checks === "pending" && <span title="Checks running" className="text-amber-600">●</span>}
    </>
  );
}

/** The banner text of an account whose share failed. */
export function accountBanner(host: string, error: string, now = Date.now()): { text: string; reconnect: boolean } {
  const e = parseForgeError(error, now);
  if (e.code === "rate") {
    const at = (e as { resetAt?: number }).resetAt;
    return { text: `${host}: rate limit · resumes ${at && at > now ? clock(at) : "soon"}`, reconnect: false };
  }
  if (e.code === "auth") return { text: `${host}: sign-in expired`, reconnect: true };
  return { text: `${host}: ${e.message}`, reconnect: false };
}

export function InboxView(props: {
  accounts: Account[];
  links: Record<string, RepoLink[]>;
  linkErrors: Record<string, string>;
  roots: string[];
  project: (root: string) => { name: string; color: string };
  scope: Scope;
  onScope: (scope: Scope) => void;
  onOpen: (key: string, background: boolean) => void;
  /** A row's further actions (a new pane, the checkout). */
  rowActions?: (key: string) => RowActions;
  onList: (host: string, project: string) => void;
  /** Whether the view showing this inbox is on screen. */
  visible: boolean;
}) {
  const { accounts, links, linkErrors, roots, project, scope, onScope, onOpen, onList, visible, rowActions } = props;
  const { inbox, inboxError: error, loading, lastOk } = useInbox();
  const doc = useSeen((s) => s.doc);
  const [collapsed, setCollapsed] = useState<Record<string, boolean>>({ approved: true });
  const [reposOpen, setReposOpen] = useState(false);
  const [now, setNow] = useState(Date.now());

  // The relative time of the last fetch moves on by itself while the view is on screen.
  useEffect(() => {
    if (!visible) return;
    const tick = window.setInterval(() => setNow(Date.now()), 30_000);
    return () => window.clearInterval(tick);
  }, [visible]);

  // Two projects holding one repository: a row belongs to the one that has its branch checked out.
  const statusByRoot = useProjectStatus((s) => s.byRoot);
  const headBranches = useMemo(() => Object.fromEntries(roots.map((r) => [r, primaryRepo(statusByRoot[r])?.branch ?? null])), [roots, statusByRoot]);
  const grouped = inbox ? groupInbox(inbox.sections, links, scope, headBranches) : [];
  const shownRows = grouped.flatMap((s) => s.groups.flatMap((g) => g.rows.map((r) => r.pr)));
  const repos = linkedRepos(links, scope.kind === "project" ? [scope.root] : roots);
  const unlinked = unknownHosts(links, scope.kind === "project" ? [scope.root] : roots);
  const hostOf = (id: string) => accounts.find((a) => a.id === id)?.host ?? id;
  const seenEntry = (pr: PrSummary) => ({ key: pr.key, updatedAt: String(pr.updatedAt ?? "") });
  const menu = useContextMenu();
  const open = (e: ReactMouseEvent | KeyboardEvent, pr: PrSummary, background: boolean) => {
    e.preventDefault();
    if (typeof pr.updatedAt === "string") void markSeen([seenEntry(pr)]);
    onOpen(pr.key, background);
  };
  const chip = (label: string, s: Scope, pressed: boolean, color?: string) => (
    <button key={label} type="button" aria-pressed={pressed} data-inbox-scope={s.kind === "project" ? s.root : s.kind} onClick={() => onScope(s)}
      className={`flex shrink-0 items-center gap-1 rounded px-2 text-xs ${pressed ? "bg-selected" : "hover:bg-hover"}`}>
      {color && <span className="h-2 w-2 rounded-full" style={{ background: color }} aria-hidden />}
      {label}
    </button>
  );
  const allEmpty = inbox !== null && grouped.every((s) => s.groups.length === 0);

  return (
    <div data-pulls-inbox className="flex flex-col gap-1 p-2">
      {menu.node}
      <div className="flex flex-wrap items-center gap-1" role="group" aria-label="Scope">
        {chip("All", { kind: "all" }, scope.kind === "all")}
        {roots.map((r) => chip(project(r).name, { kind: "project", root: r }, scope.kind === "project" && scope.root === r, project(r).color))}
        {chip("Everywhere", { kind: "everywhere" }, scope.kind === "everywhere")}
        <span className="flex-1" />
        <button type="button" data-inbox-mark-all onClick={() => void markSeen(shownRows.filter((p) => typeof p.updatedAt === "string").map(seenEntry))}
          className="rounded px-1 text-xs text-muted hover:bg-hover">
          Mark all as read
        </button>
        <button type="button" data-inbox-refresh title="Refresh" onClick={() => {
          setNow(Date.now());
          void refreshInbox(true);
        }} className="rounded px-1 text-xs text-muted hover:bg-hover">
          {loading ? <Spinner className="h-3 w-3 align-middle" /> : ago(lastOk, now)}
        </button>
      </div>
      {error && (
        <div role="alert" className="rounded bg-red-500/10 px-2 py-1 text-xs">
          {parseForgeError(error).code === "network" ? `Offline · showing ${lastOk ? clock(lastOk) : "nothing yet"}` : parseForgeError(error).message}
        </div>
      )}
      {Object.entries(linkErrors).map(([r, e]) => (
        <div key={r} role="alert" className="rounded bg-red-500/10 px-2 py-1 text-xs">
          {project(r).name}: remotes not read — {e}
        </div>
      ))}
      {inbox?.accounts.filter((a) => a.error).map((a) => {
        const b = accountBanner(hostOf(a.accountId), a.error!, now);
        return (
          <div key={a.accountId} role="alert" data-inbox-account-error={a.accountId} className="flex items-center gap-2 rounded bg-amber-500/10 px-2 py-1 text-xs">
            <span className="min-w-0 flex-1">{b.text}</span>
            {b.reconnect && <button type="button" onClick={() => openSettings("codeHosting")} className="rounded px-1 hover:bg-hover">Reconnect</button>}
          </div>
        );
      })}
      {unlinked.map((u) => (
        <button key={u.host} type="button" data-inbox-unknown-host={u.host} onClick={() => openSettings("codeHosting")}
          className="rounded bg-accent/10 px-2 py-1 text-left text-xs hover:bg-hover">
          {unknownHostLabel(u.host, u.count)}
        </button>
      ))}
      {grouped.map((s) => {
        const label = SECTION_LABELS[s.id] ?? s.id;
        const shut = collapsed[s.id] ?? false;
        const notes = inbox?.sections.find((x) => x.id === s.id)?.notes ?? [];
        return (
          <section key={s.id} data-inbox-section={s.id} className="flex flex-col">
            <button type="button" aria-expanded={!shut} onClick={() => setCollapsed((c) => ({ ...c, [s.id]: !shut }))}
              className="rounded px-1 py-0.5 text-left font-semibold hover:bg-hover">
              {label} ({s.shown}{s.truncated ? "+" : ""})
            </button>
            {!shut && (
              <>
                {notes.map((n) => (
                  <div key={n.text} className="px-2 text-xs text-muted">{n.text}{n.at ? ` · updated ${clock(n.at)}` : ""}</div>
                ))}
                {s.groups.map((g) => (
                  <div key={`${g.host}/${g.project}`} className="flex flex-col">
                    <button type="button" onClick={() => onList(g.host, g.project)} className="truncate px-2 text-left text-xs text-muted hover:underline">
                      {decodedProject(g.project)}
                    </button>
                    {g.rows.map(({ pr, root }) => {
                      const unread = isUnread(pr, doc);
                      const color = root ? project(root).color : undefined;
                      return (
                        <button key={pr.key} type="button" data-pr-row={pr.key} data-unread={unread ? "true" : "false"}
                          onClick={(e) => open(e, pr, e.altKey || e.ctrlKey || e.metaKey)}
                          onAuxClick={(e) => e.button === 1 && open(e, pr, true)}
                          onContextMenu={(e) => openRowMenu(menu, e, {
                            key: pr.key, url: pr.url, title: pr.title ?? null, updatedAt: typeof pr.updatedAt === "string" ? pr.updatedAt : null, unread, onOpen,
                            headRef: typeof pr.headRef === "string" ? pr.headRef : null,
                          }, rowActions?.(pr.key))}
                          className="flex flex-col rounded px-1 py-1 text-left hover:bg-hover">
                          <span className="flex min-w-0 items-baseline gap-1.5">
                            <span className="h-2 w-2 shrink-0 self-center rounded-full" title={color ? undefined : "Not in an open project"}
                              style={{ background: color ?? "#8884" }} aria-hidden />
                            <span data-unread-dot={unread || undefined} className={`h-1.5 w-1.5 shrink-0 self-center rounded-full ${unread ? "bg-accent" : ""}`}
                              aria-label={unread ? "Unread" : undefined} />
                            <span className="text-muted">#{pr.number}</span>
                            <span className={`min-w-0 flex-1 truncate ${unread ? "font-semibold" : ""}`} title={pr.title}>{pr.title}</span>
                          </span>
                          <span className="flex items-center gap-1.5 overflow-hidden whitespace-nowrap pl-5 text-xs text-muted">
                            <RowFacts pr={pr} now={now} />
                            {Number(pr.comments) > 0 && <span title="Comments">{String(pr.comments)} comment{Number(pr.comments) === 1 ? "" : "s"}</span>}
                            {pr.draft && <span>Draft</span>}
                            {typeof pr.via === "string" && <span>via {pr.via}</span>}
                          </span>
                        </button>
                      );
                    })}
                  </div>
                ))}
                {s.groups.length === 0 && <div className="px-2 text-xs text-muted">Nothing here.</div>}
              </>
            )}
          </section>
        );
      })}
      {scope.kind === "all" && allEmpty && (
        <div className="flex flex-col items-start gap-1 px-1 text-muted">
          <span>No pull requests in your open projects.</span>
          <button type="button" onClick={() => onScope({ kind: "everywhere" })} className="rounded px-1 text-xs hover:bg-hover">Show everywhere</button>
        </div>
      )}
      <button type="button" data-pulls-repos aria-expanded={reposOpen} onClick={() => setReposOpen((o) => !o)} className="rounded px-1 py-1 text-left font-semibold hover:bg-hover">
        Repositories ({repos.length})
      </button>
      {reposOpen &&
        repos.map((l) => (
          <button key={`${l.host}/${l.project}`} type="button" data-pulls-repo={`${l.host}/${l.project}`} onClick={() => onList(l.host, l.project)}
            className="truncate rounded px-3 py-0.5 text-left hover:bg-hover" title={l.host}>
            {decodedProject(l.project)}
          </button>
        ))}
    </div>
  );
}
