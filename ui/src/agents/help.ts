/**
 * The map of actions by area that `app.help` answers: an overview of every
 * area, or one area's actions with their arguments.
 */
import { getAction, isAvailable, listActions, staticEffect, type ActionDescriptor } from "./registry";

export interface Area {
  id: string;
  title: string;
  /** First segments of the ids that belong to this area. */
  prefixes: string[];
  summary: string;
  start: string[];
  tips: string[];
}

export const AREAS: readonly Area[] = [
  {
    id: "browser", title: "Browser", prefixes: ["browser", "bookmarks"],
    summary: "The built-in engineering browser: tabs, page snapshots with refs, clicks and typing, console, network, screenshots, bookmarks.",
    start: ["browser.open", "browser.snapshot", "browser.click"],
    tips: ["Snapshot once, then act by ref.", "Open tabs with a clean session unless the user shares a profile."],
  },
  {
    id: "webapps", title: "Web apps", prefixes: ["webapps"],
    summary: "Installed web apps: the browser's page actions, with `app` in place of `tab`.",
    start: ["webapps.list", "webapps.read"],
    tips: ["Agents never type passwords: use `webapps.handoff`."],
  },
  {
    id: "terminals", title: "Terminals", prefixes: ["terminal"],
    summary: "kivo's terminals: create, run commands, send input, wait for output, read it back.",
    start: ["terminal.list", "terminal.run", "terminal.read"],
    tips: ["`terminal.send` returns a cursor; `terminal.read {since}` reads from it."],
  },
  {
    id: "files", title: "Files and projects", prefixes: ["files", "project", "file", "untitled"],
    summary: "Project files and untitled buffers: list, read, write, search; open and close projects.",
    start: ["project.list", "files.search", "files.read"],
    tips: ["Paths are relative to the project root; any open project can be named by its root path."],
  },
  {
    id: "git", title: "Git and pull requests", prefixes: ["git", "pulls"],
    summary: "Repositories, status, diffs, commits and pull requests.",
    start: ["git.status", "git.diff", "pulls.inbox"],
    tips: ["Code-host writes (comments, reviews, merges) are seen by other people."],
  },
  {
    id: "layout", title: "Workspaces, views and windows", prefixes: ["workspace", "stage", "view", "canvas", "window"],
    summary: "What the user sees: views on the stage and in the panel, the free layout, windows and workspaces.",
    start: ["stage.views", "stage.open"],
    tips: ["Do not take the user's focus unless asked."],
  },
  {
    id: "boards", title: "Boards", prefixes: ["board"],
    summary: "Boards of cards and edges: read them, edit them in one undoable step, arrange cards.",
    start: ["board.read", "board.edit"],
    tips: ["`board.edit` applies all ops or none."],
  },
  {
    id: "settings", title: "Settings", prefixes: ["settings", "pref", "voice"],
    summary: "kivo's preferences and its Settings pages.",
    start: ["settings.open"],
    tips: ["Access switches for agents are the user's alone."],
  },
  {
    id: "app", title: "App", prefixes: ["app", "state", "help", "ai"],
    summary: "kivo itself: the window's state, this map, notifications, screenshots of kivo.",
    start: ["state.snapshot", "app.help"],
    tips: ["`state.snapshot` tells what is open."],
  },
];

export function areaOf(id: string): string | undefined {
  const first = id.split(".")[0];
  return AREAS.find((a) => a.prefixes.includes(first))?.id;
}

const COMMAND_GROUP = /^Command · /;

/** The ids of a list that name actions this kivo runs (no stand-ins). */
const running = (ids: readonly string[]) => ids.filter((id) => {
  const action = getAction(id);
  return !!action && !action.planned;
});

function argsText(action: ActionDescriptor): string {
  const params = (action.params ?? {}) as { properties?: Record<string, unknown>; required?: string[] };
  const required = new Set(params.required ?? []);
  return Object.keys(params.properties ?? {})
    .map((k) => (required.has(k) ? k : `${k}?`))
    .join(", ");
}

function flagsOf(action: ActionDescriptor): string | undefined {
  const flags: string[] = [];
  const effect = staticEffect(action);
  if (effect !== "read") flags.push(effect === "change" ? "changes" : effect);
  if (action.destructive === true || typeof action.destructive === "function") flags.push("destructive");
  if (!isAvailable(action)) flags.push(action.needs ? `needs ${action.needs}` : "not available now");
  return flags.length > 0 ? flags.join(", ") : undefined;
}

function firstLine(text: string | undefined, fallback: string): string {
  const line = (text ?? "").split(/(?<=\.)\s|\n/)[0].trim();
  return line || fallback;
}

export function helpAnswer(area?: string): Record<string, unknown> {
  const all = listActions();
  if (area === undefined || area === "") {
    return {
      areas: AREAS.map((a) => {
        const mine = all.filter((x) => areaOf(x.id) === a.id);
        return {
          area: a.id,
          title: a.title,
          summary: a.summary,
          actions: mine.length,
          typedTools: mine.filter((x) => x.tool && !x.planned).map((x) => x.id),
          start: running(a.start),
        };
      }),
      next: "One area in detail: `kivo help <area>` (MCP: kivo_actions {area}). One action's schema: `kivo describe <id>`.",
    };
  }
  const found = AREAS.find((a) => a.id === area || a.prefixes.includes(area));
  if (!found) return { error: `no area “${area}”`, areas: AREAS.map((a) => a.id) };
  const mine = all.filter((x) => areaOf(x.id) === found.id);
  const actions = mine.filter((x) => !COMMAND_GROUP.test(x.group ?? ""));
  const commands = mine.filter((x) => COMMAND_GROUP.test(x.group ?? ""));
  return {
    area: found.id,
    title: found.title,
    summary: found.summary,
    tips: found.tips,
    start: running(found.start),
    actions: actions.map((x) => {
      const row: Record<string, unknown> = { id: x.id, args: argsText(x), summary: firstLine(x.description, x.title) };
      const flags = flagsOf(x);
      if (flags) row.flags = flags;
      if (x.tool) row.tool = true;
      return row;
    }),
    commands: commands.map((x) => ({ id: x.id, title: x.title })),
  };
}
