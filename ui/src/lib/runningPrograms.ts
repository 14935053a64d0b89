/**
 * The sentence about busy terminals, one text for every question that asks before terminals
 * stop: closing a tab's project, a workspace, a window, a restart for an update.
 */

/** How many program names the running text lists before it says "and N more". */
const MAX_LISTED = 4;

/** "A terminal is running vim", "3 terminals are running: vim ×2, node", … */
export function runningText(names: readonly (string | null | undefined)[]): string {
  const counts = new Map<string, number>();
  let unnamed = 0;
  for (const name of names) {
    if (!name || name === "?") unnamed += 1;
    else counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  const distinct = [...counts.entries()];
  const listed = distinct.slice(0, MAX_LISTED).map(([name, n]) => (n > 1 ? `${name} ×${n}` : name));
  const total = names.length;
  if (listed.length === 0) return total === 1 ? "A terminal is running a program" : `${total} terminals are running programs`;
  const more = distinct.length - listed.length + unnamed;
  const list = listed.join(", ") + (more > 0 ? ` and ${more} more` : "");
  return total === 1 ? `A terminal is running ${list}` : `${total} terminals are running: ${list}`;
}

export function stopsRunningText(names: readonly (string | null | undefined)[]): string {
  return `${runningText(names)}. ${names.length === 1 ? "It stops." : "They stop."}`;
}
