/**
 * The last pages of the repositories' pull-request lists, kept so that coming back to a list
 * shows it at once. Something that changes a repository's pull requests from here (a new one
 * made by the form or an agent) forgets that repository's pages, and the lists on screen read
 * it again. The view's "Refresh" forgets every kept list and reads again each list on screen.
 */
import type { ListPage } from "./client";

/** How many lists are kept, most recent first. */
const CACHE_LISTS = 10;

const pages = new Map<string, ListPage[]>();
/** Told a repository's host and path, or nulls when every list is to be read again. */
type Reload = (host: string | null, project: string | null) => void;
const listeners = new Set<Reload>();

/** A list's id: its repository first, then what it shows. */
export function listId(host: string, project: string, ...rest: unknown[]): string {
  return JSON.stringify([host, project, ...rest]);
}

export function cachedPages(id: string): ListPage[] | undefined {
  return pages.get(id);
}

export function keepPages(id: string, all: ListPage[]): void {
  pages.delete(id);
  pages.set(id, all);
  while (pages.size > CACHE_LISTS) pages.delete(pages.keys().next().value!);
}

/** Forgets every kept list of one repository and asks the lists on screen to read it again. */
export function reloadLists(host: string, project: string): void {
  for (const id of [...pages.keys()]) {
    const [h, p] = JSON.parse(id) as unknown[];
    if (h === host && p === project) pages.delete(id);
  }
  for (const f of [...listeners]) f(host, project);
}

/** Forgets every kept list and asks each list on screen to read its repository again. */
export function reloadEveryList(): void {
  pages.clear();
  for (const f of [...listeners]) f(null, null);
}

/** Calls `f` when a repository's lists (both nulls: every list) are to be read again; answers the way to stop. */
export function onListsReload(f: Reload): () => void {
  listeners.add(f);
  return () => listeners.delete(f);
}
