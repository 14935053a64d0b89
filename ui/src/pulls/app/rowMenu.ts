/**
 * The context menu of a pull request's row in the inbox or a repository's list. The web
 * address is the row's own only when it lies on the key's host over http(s), else the one the
 * back end builds for the key, so a stranger's `url` field never decides where a click goes.
 */
import type { MenuItem } from "../../lib/ContextMenu";
import { copyWithToast } from "../../shell/clipboard";
import { useSettings } from "../../shell/stores/settings";
import { toast } from "../../shell/stores/ui";
import { pullsClient } from "../client";
import { markdownLink, parseForgeError, parseKey } from "../model";
import { markSeen } from "../inbox/seen";
import { toggleMuted, webEntries, webEntriesLater } from "./tabMenu";

export interface RowMenuContext {
  key: string;
  /** The row's own web address when it can be trusted; null: the back end builds one on demand. */
  url: string | null;
  title: string | null;
  updatedAt: string | null;
  unread: boolean;
  headRef?: string | null;
  onOpen: (key: string, background: boolean) => void;
}

/** What the view holding the row can do with its pull request beyond opening it. */
export interface RowActions {
  onNewPane: () => void;
  /** Present when the pull request's repository is in an open project. */
  onCheckout?: () => void;
}

/** The pull request's own address when it is on the key's host over http(s); null when it is not to be trusted. */
export function ownAddress(pr: { key: string; url?: unknown }): string | null {
  try {
    const u = new URL(String(pr.url ?? ""));
    if ((u.protocol === "https:" || u.protocol === "http:") && u.host === parseKey(pr.key)?.host) return String(pr.url);
  } catch {
    // Not an address at all.
  }
  return null;
}

/** The pull request's own address when it can be trusted, else the one the back end builds. */
export async function webAddress(pr: { key: string; url?: unknown }): Promise<string> {
  return ownAddress(pr) ?? pullsClient.webUrl(pr.key);
}

type MenuAt = { clientX: number; clientY: number; type?: string; currentTarget?: EventTarget | null };
type MenuOpener = { open: (at: MenuAt, items: MenuItem[]) => void; replace: (from: MenuItem[], to: MenuItem[]) => void };

/**
 * Opens a row's menu at once, in the press that asked for it: a menu that came later would let
 * the end of that press land on the row. Without a trustworthy address of its own the row's
 * address is asked of the back end at the same time; once it answers, the menu still open gets
 * the entries that depend on it (the web apps that take it, the one that would open it), and until
 * then the web entries ask for it themselves when chosen.
 */
export function openRowMenu(menu: MenuOpener, e: MenuAt & { preventDefault: () => void }, row: { url?: unknown } & Omit<RowMenuContext, "url">, more?: RowActions): void {
  e.preventDefault();
  const own = ownAddress(row);
  const first = rowMenuItems({ ...row, url: own }, more);
  menu.open(e, first);
  if (own) return;
  // A failure is told when an entry that needs the address is chosen.
  pullsClient.webUrl(row.key).then((url) => menu.replace(first, rowMenuItems({ ...row, url }, more)), () => undefined);
}

export function rowMenuItems(c: RowMenuContext, more?: RowActions): MenuItem[] {
  const address = () => (c.url ? Promise.resolve(c.url) : pullsClient.webUrl(c.key));
  const failed = (e: unknown) => toast(parseForgeError(e).message, "error");
  const withUrl = (run: (url: string) => unknown) => () => void address().then(run, failed);
  const muted = ((useSettings.getState().settings.pullsMuted as string[] | undefined) ?? []).includes(c.key);
  const items: MenuItem[] = [
    { label: "Open", shortcut: "Enter", run: () => c.onOpen(c.key, false) },
    { label: "Open in background", shortcut: "Alt+Enter", run: () => c.onOpen(c.key, true) },
    ...(more ? [{ label: "Open in new pane", run: more.onNewPane }] : []),
    ...(c.url ? webEntries(c.url) : webEntriesLater(parseKey(c.key)?.host ?? "", address, failed)),
    { label: "Copy link", separatorBefore: true, run: withUrl((url) => copyWithToast(url, "Link copied")) },
    { label: "Copy link as Markdown", run: withUrl((url) => copyWithToast(markdownLink(c.key, c.title, url), "Copied as Markdown")) },
  ];
  if (c.headRef) items.push({ label: "Copy branch name", run: () => void copyWithToast(c.headRef!, "Branch name copied") });
  if (more?.onCheckout) items.push({ label: "Check out…", run: more.onCheckout });
  if (c.unread && c.updatedAt) items.push({ label: "Mark as read", separatorBefore: true, run: () => void markSeen([{ key: c.key, updatedAt: c.updatedAt! }]) });
  items.push({
    label: muted ? "Unmute notifications" : "Mute notifications",
    separatorBefore: !(c.unread && c.updatedAt),
    run: () => useSettings.getState().update((s) => ({ pullsMuted: toggleMuted((s.pullsMuted as string[] | undefined) ?? [], c.key) })),
  });
  return items;
}
