/**
 * After the application starts again a Browser view still lists its tabs, but none is open:
 * each is reopened once, asleep and under its old id, so the view's layout and the tab's saved
 * record stay valid. Its page loads only when the tab is shown and wakes. Tabs that show no page
 * get their saved picture for the column's previews.
 */
import { browserApi, type SessionSpec } from "./api";
import { applyTab, browserViews, useBrowser, viewStateOf } from "./store";

// Tabs already handed to the back end in this window: each is asked for once.
const sent = new Set<string>();

/** Reopens, in one batch, the listed tabs of the given views that are not open and were not sent yet. */
async function restoreListed(viewIds: readonly string[]): Promise<void> {
  const live = useBrowser.getState().tabs;
  const list: { id: string; url: string; title: string; session: SessionSpec; pinned?: true }[] = [];
  for (const viewId of viewIds)
    for (const t of viewStateOf(viewId).tabs) {
      if (live[t.id] || sent.has(t.id) || !t.session || !t.url) continue;
      sent.add(t.id);
      list.push({ id: t.id, url: t.url, title: t.title ?? "", session: t.session, ...(t.pinned ? { pinned: true as const } : {}) });
    }
  if (list.length === 0) return;
  try {
    for (const tab of await browserApi().restoreTabs(list)) applyTab(tab);
  } catch {
    // A failed call reopens nothing: the tabs open one by one when shown.
  }
}

/**
 * At start, the tabs every Browser view of the window lists (in any workspace) come back asleep,
 * so that they are open tabs for the back end and for agents before their view is shown.
 */
export async function registerRestoredTabs(): Promise<void> {
  await restoreListed(browserViews());
}

/** The saved pictures of every listed tab that shows no page, one Browser view after another. */
export async function loadRestoredPictures(): Promise<void> {
  for (const view of browserViews()) await loadViewPictures(view);
}

// Tabs whose picture was asked for in this window.
const pictured = new Set<string>();

/** The saved pictures of the view's tabs that show no page (not live, or asleep), one tab after
 *  another; clean tabs keep none. A picture that arrives after a newer one is dropped. */
async function loadViewPictures(viewId: string): Promise<void> {
  for (const t of viewStateOf(viewId).tabs) {
    const s = useBrowser.getState();
    const info = s.tabs[t.id];
    if (pictured.has(t.id) || s.thumbs[t.id] || (info && !info.asleep)) continue;
    if ((info?.session ?? t.session)?.kind === "clean") continue;
    pictured.add(t.id);
    let picture: string | null = null;
    try {
      picture = await browserApi().picture(t.id);
    } catch {
      // No picture: the preview shows the favicon and host.
    }
    if (picture && !useBrowser.getState().thumbs[t.id]) useBrowser.getState().setThumb(t.id, picture);
  }
}
