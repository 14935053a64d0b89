/**
 * What a first call of one action stands on, ahead of the rest of the catalogue: the areas'
 * contributions that may hold it and, for a browser action, the browser's records. The rest
 * of the catalogue's own entries load after the answer; the entries' ranks leave the call the
 * descriptor the whole catalogue gives it.
 */
import { contributedActions, mayProvide } from "./contributions";
import { flagged } from "./flags";
import { RANKS, catalogStarted, rankOf, registerActions } from "./registry";

export { ASK_EVERY_TIME, TOOL_IDS, flagged } from "./flags";

/**
 * Registers the loaded contributions that may hold `id` (once the whole catalogue is loading it
 * merges them itself) and answers whether one of them holds it: nothing else can replace it.
 */
export function areaHolds(id: string): boolean {
  if (!catalogStarted()) {
    for (const { contribution, actions } of contributedActions())
      if (mayProvide(contribution, id)) registerActions(contribution.flagged ? flagged(actions) : actions, RANKS.area);
  }
  return rankOf(id) === RANKS.area;
}

/** Whether the browser's records hold `id` (no area holding it, nothing else can replace it). */
export function browserHolds(id: string): boolean {
  return rankOf(id) === RANKS.browser;
}
