/** The terminal app's own texts, built in one place. */
import type { KeptProcess } from "./client";

export const STOP_THEM = "Stop them";
/** How many program names the running text lists before it says "and N more". */
const MAX_LISTED = 4;
/** Commands in kept-process notices are cut to this many characters. */
const COMMAND_MAX = 60;

const ESC = "\x1b";

/** The line written when a session ends: "[Process exited with code N] Press Enter to restart." dimmed. */
export function exitLine(code: number | null | undefined): string {
  const withCode = code === null || code === undefined ? "" : ` with code ${code}`;
  return `\r\n${ESC}[2m[Process exited${withCode}] Press Enter to restart.${ESC}[0m\r\n`;
}

export function redLine(text: string): string {
  return `\r\n${ESC}[31m${text}${ESC}[0m`;
}

export interface TitleFacts {
  customTitle?: string | null;
  oscTitle?: string | null;
  cwd: string;
  root: string;
  shell: string;
}

const lastSegment = (path: string) => path.replace(/\/+$/, "").split("/").filter(Boolean).at(-1) ?? path;

/**
 * A tab's title: the user's name for it; else the title the shell (or a program) set; else the
 * folder the shell is in, when it is not the project's root; else the shell's name.
 */
export function tabTitle(tab: TitleFacts): string {
  const custom = tab.customTitle?.trim();
  if (custom) return custom;
  const osc = tab.oscTitle?.trim();
  if (osc) return osc;
  if (tab.cwd && tab.cwd !== tab.root) return lastSegment(tab.cwd);
  if (tab.shell) return lastSegment(tab.shell);
  return "terminal";
}

/** What runs in a live tab: the program in front, else its shell; null while the shell is not known yet. */
export function programOf(tab: { program?: string | null; shell: string }): string | null {
  if (tab.program) return tab.program;
  return tab.shell ? lastSegment(tab.shell) : null;
}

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

export function keptSummary(list: readonly KeptProcess[]): string {
  // Counted in code points, so an emoji or other astral character is one character and is never split in half.
  const cut = (c: string) => {
    const chars = [...c];
    return chars.length > COMMAND_MAX ? `${chars.slice(0, COMMAND_MAX).join("")}…` : c;
  };
  const shown = list.slice(0, 2).map((p) => `${cut(p.command)} (pid ${p.pid})`).join(", ");
  return list.length > 2 ? `${shown} and ${list.length - 2} more` : shown;
}

export const processCount = (n: number) => (n === 1 ? "1 process" : `${n} processes`);

export function keptMessage(list: readonly KeptProcess[], restarting: boolean, title: string): string {
  return `${processCount(list.length)} kept running after ${restarting ? "restarting" : "closing"} “${title}”: ${keptSummary(list)}`;
}
