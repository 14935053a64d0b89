/** The agent actions the areas push while installed; the catalogue merges them as they load. */
import type { AreaId } from "../shell/slots";
import type { ActionDescriptor } from "./registry";

/** An area's agent actions: loaded with the agent layer, not with the window. */
export interface ActionContribution {
  area: AreaId;
  load: () => Promise<ActionDescriptor[]>;
  /** Whether the catalogue's tool and ask-every-time marks apply; else the descriptors keep their own. */
  flagged: boolean;
  /**
   * The ids it may load: an entry ending in "." is a prefix ("files."), any other one id. A
   * call of an action waits only for the contributions that may hold it; one that names none
   * may hold any, and every call waits for it.
   */
  provides?: readonly string[];
}

/** Whether contribution `c` may hold the action `id`. */
export function mayProvide(c: Pick<ActionContribution, "provides">, id: string): boolean {
  if (!c.provides) return true;
  return c.provides.some((p) => (p.endsWith(".") ? id.startsWith(p) : id === p));
}

const contributions: ActionContribution[] = [];
const loaded = new Map<ActionContribution, ActionDescriptor[]>();
/** Loads under way: a second caller waits for the same load instead of running it again. */
const loading = new Map<ActionContribution, Promise<void>>();
const listeners = new Set<(c: ActionContribution, actions: ActionDescriptor[]) => void>();

/** An area pushes its agent actions while installed; answers their removal from the list. */
export function contributeAgentActions(
  area: AreaId,
  load: () => Promise<ActionDescriptor[]>,
  options: { flagged?: boolean; provides?: readonly string[] } = {},
): () => void {
  const c: ActionContribution = { area, load, flagged: options.flagged ?? true, ...(options.provides ? { provides: options.provides } : {}) };
  contributions.push(c);
  return () => {
    const i = contributions.indexOf(c);
    if (i >= 0) contributions.splice(i, 1);
    loaded.delete(c);
    loading.delete(c);
  };
}

/**
 * Loads every contribution's actions, or those `which` picks (a failing one is left out); the
 * catalogue merges them.
 */
export async function loadContributedActions(which: (c: ActionContribution) => boolean = () => true): Promise<void> {
  await Promise.all(
    contributions.filter(which).map((c) => {
      if (loaded.has(c)) return undefined;
      let load = loading.get(c);
      if (!load) {
        load = (async () => {
          try {
            const actions = await c.load();
            if (!contributions.includes(c)) return;
            loaded.set(c, actions);
            for (const l of listeners) l(c, actions);
          } catch (failure) {
            console.warn(`kivo: the agent actions of ${c.area} did not load`, failure);
          } finally {
            loading.delete(c);
          }
        })();
        loading.set(c, load);
      }
      return load;
    }),
  );
}

/** The loaded contributions in the order the areas pushed them. */
export function contributedActions(): { contribution: ActionContribution; actions: ActionDescriptor[] }[] {
  return contributions.flatMap((c) => (loaded.has(c) ? [{ contribution: c, actions: loaded.get(c)! }] : []));
}

/** Calls `listener` for each contribution that loads from now on. */
export function onContributedActions(listener: (c: ActionContribution, actions: ActionDescriptor[]) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
