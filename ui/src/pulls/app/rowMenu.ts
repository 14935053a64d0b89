/**
 * The context menu of a pull request's row in the inbox or a repository's list. The web
 * address is the one the back end builds for the key, so a stranger's `url` field never
 * decides where a click goes.
 */
import type { MenuItem } from "../../lib/ContextMenu";
import { copyWithToast } from "../../shell/clipboard";
import { openLink } from "../../shell/links/links";
import { useSettings } from "../../shell/stores/settings";
import { toast } from "../../shell/stores/ui";
import { pullsClient } from "../client";
import { markdownLink, parseForgeError } from "../model";
import { markSeen } from "../inbox/seen";
import { ON_WEB } from "../linkKeys";
import { toggleMuted } from "./tabMenu";

export interface RowMenuContext {
  key: string;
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

const withUrl = (key: string, run: (url: string) => unknown) => () =>
  void pullsClient.webUrl(key).then(run, (e) => toast(parseForgeError(e).message, "error"));

export function rowMenuItems(c: RowMenuContext, more?: RowActions): MenuItem[] {
  const muted = ((useSettings.getState().settings.pullsMuted as string[] | undefined) ?? []).includes(c.key);
  const items: MenuItem[] = [
    { label: "Open", shortcut: "Enter", run: () => c.onOpen(c.key, false) },
    { label: "Open in background", shortcut: "Alt+Enter", run: () => c.onOpen(c.key, true) },
    ...(more ? [{ label: "Open in new pane", run: more.onNewPane }] : []),
    { label: "Open on web", separatorBefore: true, run: withUrl(c.key, (url) => openLink(url, ON_WEB)) },
    { label: "Copy link", run: withUrl(c.key, (url) => copyWithToast(url, "Link copied")) },
    { label: "Copy link as Markdown", run: withUrl(c.key, (url) => copyWithToast(markdownLink(c.key, c.title, url), "Copied as Markdown")) },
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
