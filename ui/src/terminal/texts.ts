/** The terminal app's own texts, built in one place. */
import type { KeptProcess } from "./client";

export const STOP_THEM = "Stop them";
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

export { runningText, stopsRunningText } from "../lib/runningPrograms";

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
