/**
 * The map of actions by area that `app.help` answers: an overview of every
 * area, or one area's actions with their arguments.
 */
import { getAction, isAvailable, listActions, onActionsChanged, staticEffect, type ActionDescriptor } from "./registry";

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

// Which area an id's first segment belongs to, looked up once per segment rather than by
// scanning every area's prefixes for each action of each answer.
const AREA_OF_SEGMENT = new Map<string, string>();
for (const a of AREAS) for (const p of a.prefixes) if (!AREA_OF_SEGMENT.has(p)) AREA_OF_SEGMENT.set(p, a.id);

export function areaOf(id: string): string | undefined {
  const dot = id.indexOf(".");
  return AREA_OF_SEGMENT.get(dot < 0 ? id : id.slice(0, dot));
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

/** What an action's row says of it whatever the moment: its effect and whether it destroys. */
function fixedFlags(action: ActionDescriptor): string[] {
  const flags: string[] = [];
  const effect = staticEffect(action);
  if (effect !== "read") flags.push(effect === "change" ? "changes" : effect);
  if (action.destructive === true || typeof action.destructive === "function") flags.push("destructive");
  return flags;
}

function firstLine(text: string | undefined, fallback: string): string {
  const line = (text ?? "").split(/(?<=\.)\s|\n/)[0].trim();
  return line || fallback;
}

interface AreaRow {
  action: ActionDescriptor;
  args: string;
  summary: string;
  flags: string[];
}

interface AreaListing {
  actions: AreaRow[];
  commands: { id: string; title: string }[];
  all: ActionDescriptor[];
}

// The parts of the map that change only with the registry, worked out at the first question
// after each change: an agent reads the map before most calls it has not made yet, and
// sorting, sorting out and summing up every action again each time is most of its answer's
// time. Only whether an action is available now is read at each answer.
let areas: Map<string, AreaListing> | null = null;
let overview: Record<string, unknown> | null = null;
onActionsChanged(() => {
  areas = null;
  overview = null;
});

function areaListings(): Map<string, AreaListing> {
  if (areas) return areas;
  const byArea = new Map<string, ActionDescriptor[]>(AREAS.map((a) => [a.id, []]));
  for (const x of listActions()) {
    const area = areaOf(x.id);
    if (area !== undefined) byArea.get(area)!.push(x);
  }
  areas = new Map();
  for (const [id, mine] of byArea) {
    areas.set(id, {
      all: mine,
      actions: mine
        .filter((x) => !COMMAND_GROUP.test(x.group ?? ""))
        .map((x) => ({ action: x, args: argsText(x), summary: firstLine(x.description, x.title), flags: fixedFlags(x) })),
      commands: mine.filter((x) => COMMAND_GROUP.test(x.group ?? "")).map((x) => ({ id: x.id, title: x.title })),
    });
  }
  return areas;
}

export function helpAnswer(area?: string): Record<string, unknown> {
  const listings = areaListings();
  if (area === undefined || area === "") {
    overview ??= {
      areas: AREAS.map((a) => {
        const mine = listings.get(a.id)!.all;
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
    return overview;
  }
  const found = AREAS.find((a) => a.id === area || a.prefixes.includes(area));
  if (!found) return { error: `no area “${area}”`, areas: AREAS.map((a) => a.id) };
  const listing = listings.get(found.id)!;
  return {
    area: found.id,
    title: found.title,
    summary: found.summary,
    tips: found.tips,
    start: running(found.start),
    actions: listing.actions.map(({ action: x, args, summary, flags: fixed }) => {
      const row: Record<string, unknown> = { id: x.id, args, summary };
      const flags = isAvailable(x) ? fixed : [...fixed, x.needs ? `needs ${x.needs}` : "not available now"];
      if (flags.length > 0) row.flags = flags.join(", ");
      if (x.tool) row.tool = true;
      return row;
    }),
    commands: listing.commands,
  };
}
