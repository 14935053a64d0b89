/**
 * The context menu of an open pull request's tab in the strip. The web address is the pull
 * request's own when it lies on its host, else the one the back end builds, so a stranger's
 * `url` field never decides where a click goes.
 */
import type { MenuItem } from "../../lib/ContextMenu";
import { copyWithToast } from "../../shell/clipboard";
import { defaultAppFor, defaultBrowserFor, linkHandlersFor, openLinkNow, otherBrowser } from "../../shell/links/links";
import { openLink } from "../../shell/links/open";
import { useSettings } from "../../shell/stores/settings";
import { markdownLink } from "../model";
import { ON_WEB } from "../linkKeys";

const browserName = (place: "builtin" | "system") => (place === "builtin" ? "kivo browser" : "system browser");

export interface TabMenuContext {
  key: string;
  tabs: readonly string[];
  url: string;
  title: string | null;
  headRef: string | null;
  onNewPane: () => void;
  onRefresh: () => void;
  /** Present when the pull request's repository is in an open project. */
  onCheckout?: () => void;
  onClose: (keys: string[]) => void;
}

/** Muting keeps the newest 500 keys. */
export function toggleMuted(list: readonly string[], key: string): string[] {
  return list.includes(key) ? list.filter((k) => k !== key) : [...list, key].slice(-500);
}

/**
 * The "Open on web" entries of a pull request's menus: where the web opens it by default, the
 * other browser, and each web app that takes the address. The Pull Requests app's own handler
 * is skipped: the user asked for the web.
 */
export function webEntries(url: string): MenuItem[] {
  const def = defaultBrowserFor(url);
  const app = defaultAppFor(url, false, ON_WEB.skipHandlers);
  const other = otherBrowser(def);
  return [
    { label: "Open on web", hint: app?.label ?? browserName(def), separatorBefore: true, run: () => void openLink(url, ON_WEB) },
    { label: `Open in ${browserName(other)}`, run: () => void openLinkNow(url, { source: "ui", target: other, skipApps: true }) },
    ...linkHandlersFor(url, ON_WEB.skipHandlers).map((h) => ({ label: h.label, run: () => void h.open() })),
  ];
}

/**
 * The same entries before the address is known: each asks for it when chosen. The browser the
 * web would use is judged by the pull request's host, which the address shares; web apps are
 * matched by the whole address, so none can be offered yet.
 */
export function webEntriesLater(host: string, address: () => Promise<string>, onError: (e: unknown) => void): MenuItem[] {
  const def = defaultBrowserFor(`https://${host}/`);
  const other = otherBrowser(def);
  const later = (go: (url: string) => unknown) => () => void address().then(go, onError);
  return [
    { label: "Open on web", hint: browserName(def), separatorBefore: true, run: later((url) => openLink(url, ON_WEB)) },
    { label: `Open in ${browserName(other)}`, run: later((url) => openLinkNow(url, { source: "ui", target: other, skipApps: true })) },
  ];
}

export function tabMenuItems(c: TabMenuContext): MenuItem[] {
  const muted = ((useSettings.getState().settings.pullsMuted as string[] | undefined) ?? []).includes(c.key);
  const at = c.tabs.indexOf(c.key);
  const items: MenuItem[] = [
    { label: "Open in new pane", run: c.onNewPane },
    ...webEntries(c.url),
    { label: "Copy link", separatorBefore: true, run: () => void copyWithToast(c.url, "Link copied") },
    { label: "Copy link as Markdown", run: () => void copyWithToast(markdownLink(c.key, c.title, c.url), "Copied as Markdown") },
  ];
  if (c.headRef) items.push({ label: "Copy branch name", run: () => void copyWithToast(c.headRef!, "Branch name copied") });
  if (c.onCheckout) items.push({ label: "Check out…", run: c.onCheckout });
  items.push(
    { label: "Refresh", separatorBefore: true, run: c.onRefresh },
    {
      label: muted ? "Unmute notifications" : "Mute notifications",
      run: () => useSettings.getState().update((s) => ({ pullsMuted: toggleMuted((s.pullsMuted as string[] | undefined) ?? [], c.key) })),
    },
    { label: "Close", separatorBefore: true, run: () => c.onClose([c.key]) },
    { label: "Close others", disabled: c.tabs.length < 2, run: () => c.onClose(c.tabs.filter((k) => k !== c.key)) },
    { label: "Close to the right", disabled: at < 0 || at === c.tabs.length - 1, run: () => c.onClose(c.tabs.slice(at + 1)) },
  );
  return items;
}
